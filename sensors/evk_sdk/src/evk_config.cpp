/*
 * Turns a parsed scene file into a SimConfig and checks it. A static table maps each section name
 * to its keys, and each key to a handler that parses the value, checks its range and writes one
 * SimConfig field. The small factories intKey, boolKey, doubleKey and seedKey build those handlers
 * from a range and a member pointer. configFromIni walks the sections in file order and dispatches
 * each item through the table. It then runs cross-key checks and fills defaults that depend on the
 * camera family. loadSceneFile reads the file and supplies the directory that a relative playback
 * path is resolved against.
 */
#include "evk_config.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

#include "VeltorRangeTable.h"
#include "evk_ini.h"

namespace veltor_evk {

namespace {

std::string where(const IniItem& item, const std::string& section) {
    return "line " + std::to_string(item.line) + ": [" + section + "] " + item.key;
}

// Accepts only a value that strtod consumes to the very end and that is finite and within double
// range, so "1.5mm", "inf" and "nan" all fail as not numbers. The bounds are inclusive, and out is
// written only on success, so a failed value leaves the field as it was.
bool parseDouble(const IniItem& item, const std::string& section, double lo, double hi, double& out,
                 std::string& error) {
    const char* s = item.value.c_str();
    char* end = nullptr;
    // strtod reports overflow only through errno, so errno is cleared first; otherwise a stale
    // ERANGE left by earlier code would reject a good value.
    errno = 0;
    double v = std::strtod(s, &end);
    if (item.value.empty() || end == s || *end != '\0' || errno == ERANGE || !std::isfinite(v)) {
        error = where(item, section) + ": \"" + item.value + "\" is not a number";
        return false;
    }
    if (v < lo || v > hi) {
        error = where(item, section) + ": " + item.value + " is outside " + std::to_string(lo) + " .. " +
                std::to_string(hi);
        return false;
    }
    out = v;
    return true;
}

// Same scheme as parseDouble, using strtol in base 10. "0x10" stops at the x and is rejected, and
// a value beyond long is caught by ERANGE before the inclusive range test.
bool parseInt(const IniItem& item, const std::string& section, long lo, long hi, long& out, std::string& error) {
    const char* s = item.value.c_str();
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (item.value.empty() || end == s || *end != '\0' || errno == ERANGE) {
        error = where(item, section) + ": \"" + item.value + "\" is not a whole number";
        return false;
    }
    if (v < lo || v > hi) {
        error = where(item, section) + ": " + item.value + " is outside " + std::to_string(lo) + " .. " +
                std::to_string(hi);
        return false;
    }
    out = v;
    return true;
}

bool parseSeed(const IniItem& item, const std::string& section, uint64_t& out, std::string& error) {
    const char* s = item.value.c_str();
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(s, &end, 10);
    // strtoull accepts a leading minus and negates the result into a huge unsigned value, so a
    // first character of '-' is refused explicitly. There is no range test beyond what fits in
    // unsigned long long.
    if (item.value.empty() || item.value[0] == '-' || end == s || *end != '\0' || errno == ERANGE) {
        error = where(item, section) + ": \"" + item.value + "\" is not a seed (a whole number >= 0)";
        return false;
    }
    out = v;
    return true;
}

using Handler = std::function<bool(const IniItem&, const std::string&, SimConfig&, std::string&)>;

// Handler for an int field: the value is parsed as a long against [lo, hi] and then narrowed,
// which loses nothing because every bound used in the table fits in int.
Handler intKey(long lo, long hi, int SimConfig::*field) {
    return [=](const IniItem& it, const std::string& sec, SimConfig& c, std::string& e) {
        long v = 0;
        if (!parseInt(it, sec, lo, hi, v, e)) return false;
        c.*field = static_cast<int>(v);
        return true;
    };
}

// Booleans are written as 0 or 1 only; "true", "yes" or 2 are rejected by the 0..1 range.
Handler boolKey(bool SimConfig::*field) {
    return [=](const IniItem& it, const std::string& sec, SimConfig& c, std::string& e) {
        long v = 0;
        if (!parseInt(it, sec, 0, 1, v, e)) return false;
        c.*field = v != 0;
        return true;
    };
}

Handler doubleKey(double lo, double hi, double SimConfig::*field) {
    return [=](const IniItem& it, const std::string& sec, SimConfig& c, std::string& e) {
        // Parses straight into the field; parseDouble leaves the field untouched on failure.
        return parseDouble(it, sec, lo, hi, c.*field, e);
    };
}

Handler seedKey(uint64_t SimConfig::*field) {
    return [=](const IniItem& it, const std::string& sec, SimConfig& c, std::string& e) {
        return parseSeed(it, sec, c.*field, e);
    };
}

// Built once on first use and shared by every call; the outer key is the section name and the
// inner key is the setting name. A key missing from its section's inner map is reported as unknown
// by configFromIni, so a new setting needs an entry here.
const std::map<std::string, std::map<std::string, Handler>>& keyTable() {
    static const std::map<std::string, std::map<std::string, Handler>> table = {
        {"camera",
         {
             {"family",
              [](const IniItem& it, const std::string& sec, SimConfig& c, std::string& e) {
                  // Only the name is stored here. Family-dependent defaults and checks run in
                  // configFromIni after all keys are read, so the order of keys in the file does
                  // not matter.
                  if (it.value == "hqvga" || it.value == "vga") {
                      c.family = it.value;
                      return true;
                  }
                  e = where(it, sec) + ": unknown family \"" + it.value + "\" (expected hqvga or vga)";
                  return false;
              }},
             {"mode",
              [](const IniItem& it, const std::string& sec, SimConfig& c, std::string& e) {
                  if (it.value == "dual" || it.value == "single") {
                      // mode only sets dualFrequency; configFromIni rejects the key for the hqvga
                      // family.
                      c.dualFrequency = it.value == "dual";
                      return true;
                  }
                  e = where(it, sec) + ": unknown mode \"" + it.value + "\" (expected dual or single)";
                  return false;
              }},
             {"frame_rate", intKey(1, 50, &SimConfig::frameRate)},
             {"bypass", boolKey(&SimConfig::bypass)},
             {"bit_width",
              [](const IniItem& it, const std::string& sec, SimConfig& c, std::string& e) {
                  long v = 0;
                  // The range 8..14 catches non-numbers and far-off values; the set test that
                  // follows rejects widths in between, such as 9 or 11.
                  if (!parseInt(it, sec, 8, 14, v, e)) return false;
                  if (v != 8 && v != 10 && v != 12 && v != 14) {
                      e = where(it, sec) + ": bit width must be 8, 10, 12 or 14";
                      return false;
                  }
                  c.bitWidth = static_cast<int>(v);
                  return true;
              }},
             {"exposure_us", intKey(1, 65523, &SimConfig::exposureUs)},
             {"range_mm",
              [](const IniItem& it, const std::string& sec, SimConfig& c, std::string& e) {
                  long v = 0;
                  if (!parseInt(it, sec, 2000, 4000, v, e)) return false;
                  // Values inside 2000..4000 for which Veltor::findRange returns null are refused,
                  // so rangeMm only ever holds a range that SimCamera::init can look up.
                  if (Veltor::findRange(v) == nullptr) {
                      e = where(it, sec) + ": range must be 2000 or 4000";
                      return false;
                  }
                  c.rangeMm = static_cast<int>(v);
                  return true;
              }},
             {"sub_frame_ms", intKey(1, 100, &SimConfig::subFrameMs)},
             {"realtime", boolKey(&SimConfig::realtime)},
             {"radial", boolKey(&SimConfig::radial)},
         }},
        {"scene",
         {
             {"type",
              [](const IniItem& it, const std::string& sec, SimConfig& c, std::string& e) {
                  // Maps the file's spelling to the enum; sceneTypeName gives the same four names
                  // back.
                  static const std::map<std::string, SceneType> types = {{"plane", SceneType::Plane},
                                                                         {"tilted_plane", SceneType::TiltedPlane},
                                                                         {"boxes", SceneType::Boxes},
                                                                         {"sphere", SceneType::Sphere}};
                  auto found = types.find(it.value);
                  if (found == types.end()) {
                      e = where(it, sec) + ": unknown scene type \"" + it.value +
                          "\" (expected plane, tilted_plane, boxes or sphere)";
                      return false;
                  }
                  c.type = found->second;
                  return true;
              }},
             {"distance_mm", doubleKey(50.0, 20000.0, &SimConfig::distanceMm)},
             {"tilt_deg", doubleKey(-80.0, 80.0, &SimConfig::tiltDeg)},
             {"radius_mm", doubleKey(10.0, 5000.0, &SimConfig::radiusMm)},
             {"background_mm", doubleKey(0.0, 20000.0, &SimConfig::backgroundMm)},
             {"reflectivity", doubleKey(0.0, 1.0, &SimConfig::reflectivity)},
             {"ambient", doubleKey(0.0, 100000.0, &SimConfig::ambient)},
             {"noise", doubleKey(0.0, 100.0, &SimConfig::noise)},
             {"seed", seedKey(&SimConfig::seed)},
         }},
        {"playback",
         {
             {"file",
              [](const IniItem& it, const std::string& sec, SimConfig& c, std::string& e) {
                  // An empty value is refused, so a file key under [playback] always yields a
                  // non-empty path.
                  if (it.value.empty()) {
                      e = where(it, sec) + ": empty file name";
                      return false;
                  }
                  c.playbackFile = it.value;
                  return true;
              }},
         }},
        {"faults",
         {
             {"drop_rate", doubleKey(0.0, 1.0, &SimConfig::dropRate)},
             {"timeout_rate", doubleKey(0.0, 1.0, &SimConfig::timeoutRate)},
             {"wrong_size_rate", doubleKey(0.0, 1.0, &SimConfig::wrongSizeRate)},
             {"timeout_ms", intKey(0, 10000, &SimConfig::timeoutMs)},
             {"seed", seedKey(&SimConfig::faultSeed)},
         }},
    };
    return table;
}

}  // namespace

// Inverse of the scene type map in keyTable; "?" is returned only for a value outside the four
// enumerators.
const char* sceneTypeName(SceneType t) {
    switch (t) {
        case SceneType::Plane: return "plane";
        case SceneType::TiltedPlane: return "tilted_plane";
        case SceneType::Boxes: return "boxes";
        case SceneType::Sphere: return "sphere";
    }
    return "?";
}

// Handlers write into cfg as they go, so after a failure cfg may already hold some of the file's
// values. Keys absent from the file keep whatever cfg held before the call. The checks after the
// loop ask ini whether a key was written, rather than comparing cfg with its defaults, because a
// value given in the file may equal a default.
bool configFromIni(const IniFile& ini, const std::string& baseDir, SimConfig& cfg, std::string& error) {
    const auto& table = keyTable();
    for (const auto& section : ini.sections()) {
        // The unnamed section holds keys written before the first header; it is allowed only when
        // it is empty.
        if (section.name.empty()) {
            if (!section.items.empty()) {
                error = "line " + std::to_string(section.items.front().line) + ": key \"" + section.items.front().key +
                        "\" before the first [section]";
                return false;
            }
            continue;
        }
        auto keys = table.find(section.name);
        if (keys == table.end()) {
            error = "line " + std::to_string(section.line) + ": unknown section [" + section.name +
                    "] (expected camera, scene, playback or faults)";
            return false;
        }
        // Repeats are caught per section entry by a linear scan, which is cheap for the few keys a
        // section has. A repeat fails at its first occurrence instead of letting the later value
        // win.
        std::vector<std::string> seen;
        for (const auto& item : section.items) {
            auto handler = keys->second.find(item.key);
            if (handler == keys->second.end()) {
                error = "line " + std::to_string(item.line) + ": unknown key \"" + item.key + "\" in section [" +
                        section.name + "]";
                return false;
            }
            for (const auto& k : seen)
                if (k == item.key) {
                    error = "line " + std::to_string(item.line) + ": key \"" + item.key + "\" repeated in [" +
                            section.name + "]";
                    return false;
                }
            seen.push_back(item.key);
            // The handler fills error itself, so its message is passed on unchanged.
            if (!handler->second(item, section.name, cfg, error)) return false;
        }
    }

    // family has a default in SimConfig, but a file must still name it.
    if (ini.find("camera", "family") == nullptr) {
        error = "missing key \"family\" in section [camera]";
        return false;
    }
    // A [playback] section replaces rendering, so it requires file but not a scene type; without
    // it, the scene type is required.
    const bool hasPlayback = ini.section("playback") != nullptr;
    if (hasPlayback) {
        if (ini.find("playback", "file") == nullptr) {
            error = "missing key \"file\" in section [playback]";
            return false;
        }
        // A relative path is joined to the scene file's directory: baseDir "scenes" and file
        // "a.raw" give "scenes/a.raw". An absolute path, or an empty baseDir, leaves the path as
        // written.
        if (!cfg.playbackFile.empty() && cfg.playbackFile[0] != '/' && !baseDir.empty())
            cfg.playbackFile = baseDir + "/" + cfg.playbackFile;
    } else if (ini.find("scene", "type") == nullptr) {
        error = "missing key \"type\" in section [scene] (or a [playback] file)";
        return false;
    }
    // The three rates share one uniform draw per sub-frame in SimCamera::capture, each taking its
    // own band of [0, 1), so together they must fit within 1; for example 0.5 + 0.4 + 0.2 fails.
    if (cfg.dropRate + cfg.timeoutRate + cfg.wrongSizeRate > 1.0) {
        error = "[faults] drop_rate + timeout_rate + wrong_size_rate exceed 1";
        return false;
    }
    if (isVga(cfg)) {
        // One kit frame is a whole capture; the sensor runs at 20 captures
        // per second with two frequencies, 40 with one, by default.
        if (ini.find("camera", "frame_rate") == nullptr) cfg.frameRate = cfg.dualFrequency ? 20 : 40;
        // Defaults are applied only for keys the file did not give, so an explicit value always
        // wins.
        if (ini.find("camera", "exposure_us") == nullptr) cfg.exposureUs = 1000;
        // The module measures the path along each ray; the processing
        // library turns it into axial depth.
        if (ini.find("camera", "radial") == nullptr) cfg.radial = true;
        // Checked after the defaults, so the SimConfig default of 12 passes; 8 and 10 fail for
        // vga.
        if (cfg.bitWidth != 12 && cfg.bitWidth != 14) {
            error = "[camera] the vga family sends 12-bit samples (bit_width 12, or 14 left-aligned)";
            return false;
        }
        // Only keys written in the file are refused; the SimConfig defaults of these two fields
        // remain in cfg.
        if (ini.find("camera", "range_mm") != nullptr || ini.find("camera", "sub_frame_ms") != nullptr) {
            error = "[camera] range_mm and sub_frame_ms belong to the hqvga family";
            return false;
        }
        return true;
    }
    // From here on the family is hqvga.
    if (ini.find("camera", "mode") != nullptr) {
        error = "[camera] mode belongs to the vga family";
        return false;
    }
    // The last sub-frame of a capture must end at least 6 ms before the next
    // capture starts, so a host can tell captures apart by the gap.
    if (cfg.subFrameMs * 3 + 6 > 1000 / cfg.frameRate) {
        error = "[camera] sub-frames " + std::to_string(cfg.subFrameMs) + " ms apart do not fit in a frame at " +
                std::to_string(cfg.frameRate) + " frames per second";
        return false;
    }
    return true;
}

bool loadSceneFile(const std::string& path, SimConfig& cfg, std::string& error) {
    IniFile ini;
    // IniFile already names the parse failure; only the messages from configFromIni get the path
    // prefixed below.
    if (!ini.load(path, error)) return false;
    std::string baseDir;
    size_t slash = path.find_last_of('/');
    // baseDir is the part before the last slash, kept as "/" for a file in the root:
    // "scenes/a.ini" gives "scenes" and "/a.ini" gives "/". A bare file name leaves baseDir empty,
    // so a playback path stays relative to the working directory.
    if (slash != std::string::npos) baseDir = path.substr(0, slash == 0 ? 1 : slash);
    if (!configFromIni(ini, baseDir, cfg, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace veltor_evk
