// cali_writer: writes a correction-neutral calibration blob, or wraps a blob
// into a module EEPROM image with its header and CRC-32.
//
//   cali_writer blob [--version v3|v3_1] [--freqs 100,80] [--size 640x480]
//                    [--raw 640x480] [--sensor-id TEXT] [--max-freq MHZ]
//                    [--fppn int8|int16|float] [--wig table|fit] [--mask rows|image]
//                    [--lens fx,fy,cx,cy,k1,k2,p1,p2,k3] [--bad-pixels LIST] --out FILE
//   cali_writer eeprom --blob FILE [--chip KRX5830] [--offset 80] --out FILE
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cali_writer.h"

namespace {

// Prints the synopsis to stderr and returns exit status 2, so each caller can report a bad
// argument with `return usage();`.
int usage() {
  std::cerr << "usage:\n"
               "  cali_writer blob [--version v3|v3_1] [--freqs 100,80] [--size 640x480]\n"
               "                   [--raw 640x480] [--sensor-id TEXT] [--max-freq MHZ]\n"
               "                   [--fppn int8|int16|float] [--wig table|fit] [--mask rows|image]\n"
               "                   [--lens fx,fy,cx,cy,k1,k2,p1,p2,k3] [--bad-pixels "
               "X:Y:CLASS,row:Y:CLASS,col:X:CLASS]\n"
               "                   --out FILE\n"
               "  cali_writer eeprom --blob FILE [--chip KRX5830] [--offset 80] --out FILE\n";
  return 2;
}

// Accepts only a whole base-10 number up to `max`: "12x" fails because `end` stops at the 'x', and
// the empty string is rejected before strtoul. `out` is written even when the result is false.
bool parseNumber(const std::string& s, unsigned long max, unsigned long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  out = std::strtoul(s.c_str(), &end, 10);
  return end && *end == '\0' && out <= max;
}

// Splits at the first 'x', so "640x480" gives w 640 and h 480. Zero passes here; the caller checks
// the range. w and h are left untouched on failure.
bool parseSize(const std::string& s, uint16_t& w, uint16_t& h) {
  const auto x = s.find('x');
  unsigned long a, b;
  if (x == std::string::npos || !parseNumber(s.substr(0, x), 65535, a) ||
      !parseNumber(s.substr(x + 1), 65535, b))
    return false;
  w = static_cast<uint16_t>(a);
  h = static_cast<uint16_t>(b);
  return true;
}

// Each item must be 1..65535, and the list must hold one to four entries. "100,,80" fails on its
// empty item, and an empty string yields no items, so it fails too.
bool parseFreqs(const std::string& s, std::vector<uint16_t>& out) {
  std::stringstream in(s);
  std::string item;
  out.clear();
  while (std::getline(in, item, ',')) {
    unsigned long v;
    if (!parseNumber(item, 65535, v) || v == 0) return false;
    out.push_back(static_cast<uint16_t>(v));
  }
  return !out.empty() && out.size() <= 4;
}

// Nine comma-separated floats of a lens record.
bool parseLens(const std::string& s, std::array<float, 9>& out) {
  std::stringstream in(s);
  std::string item;
  size_t n = 0;
  while (std::getline(in, item, ',')) {
    char* end = nullptr;
    const float f = std::strtof(item.c_str(), &end);
    // The `n >= out.size()` test rejects a tenth value before it is stored, so `out` is never
    // written past its nine slots.
    if (item.empty() || !end || *end != '\0' || n >= out.size()) return false;
    out[n++] = f;
  }
  // Fewer than nine values fail as well. "528,528,320,240,0,0,0,0,0" fills fx, fy, cx, cy and the
  // five distortion terms.
  return n == out.size();
}

// Bad-pixel list: X:Y:CLASS for a pixel, row:Y:CLASS and col:X:CLASS for a
// whole row or column (class 1 depth and amplitude, 2 gray and background, 3 both).
bool parseBadPixels(const std::string& s, std::vector<cali_writer::BadPixelEntry>& out) {
  // Each item needs two colons. The coordinate is capped at 999 to match the coordinate-below-1000
  // coding, and the class is capped at 32. An empty string gives an empty list and true.
  std::stringstream in(s);
  std::string item;
  out.clear();
  while (std::getline(in, item, ',')) {
    const auto a = item.find(':');
    // When the first colon is missing, npos is passed through unchanged rather than as npos + 1,
    // which would wrap to 0 and search from the start.
    const auto b = item.find(':', a == std::string::npos ? a : a + 1);
    if (a == std::string::npos || b == std::string::npos) return false;
    const std::string first = item.substr(0, a);
    unsigned long v, cls;
    if (!parseNumber(item.substr(a + 1, b - a - 1), 999, v) || !parseNumber(item.substr(b + 1), 32, cls))
      return false;
    const int c = static_cast<int>(cls);
    if (first == "row") {
      out.push_back(cali_writer::badRow(static_cast<int>(v), c));
    } else if (first == "col") {
      out.push_back(cali_writer::badColumn(static_cast<int>(v), c));
    } else {
      unsigned long x;
      // A pixel column is capped at 32767 so it fits the int16_t `x` of BadPixelEntry. Anything
      // other than "row", "col" or a number fails.
      if (!parseNumber(first, 32767, x)) return false;
      out.push_back(cali_writer::badPixel(static_cast<int>(x), static_cast<int>(v), c));
    }
  }
  return true;
}

// The stream state after the write reports both a file that could not be opened and a failed
// write.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Options as "--name value" pairs.
bool parseOptions(int argc, char** argv, std::map<std::string, std::string>& opts) {
  for (int i = 2; i < argc; i += 2) {
    const std::string name = argv[i];
    if (name.rfind("--", 0) != 0 || i + 1 >= argc) return false;
    opts[name.substr(2)] = argv[i + 1];
  }
  return true;
}

int cmdBlob(std::map<std::string, std::string>& opts) {
  cali_writer::Version version = cali_writer::Version::V3_1;
  if (opts.count("version")) {
    if (opts["version"] == "v3")
      version = cali_writer::Version::V3;
    else if (opts["version"] != "v3_1")
      return usage();
  }
  std::vector<uint16_t> freqs{100, 80};
  if (opts.count("freqs") && !parseFreqs(opts["freqs"], freqs)) return usage();
  uint16_t w = 640, h = 480;
  if (opts.count("size") && !parseSize(opts["size"], w, h)) return usage();
  // The size is checked before neutralContents, because the contents are sized from w, h and
  // freqs.
  if (w == 0 || w > 640 || h == 0 || h > 480) {
    std::cerr << "cali_writer: calibration size must be 1..640 x 1..480\n";
    return 2;
  }
  // The output path is required before anything is built, so a missing --out fails without doing
  // any work.
  if (!opts.count("out")) return usage();
  cali_writer::Contents c = cali_writer::neutralContents(version, freqs, w, h);
  // The raw size goes straight into the header, and unlike the calibration size it has no range
  // check.
  if (opts.count("raw") && !parseSize(opts["raw"], c.header.rawWidth, c.header.rawHeight)) return usage();
  if (opts.count("sensor-id")) c.header.sensorId = opts["sensor-id"];
  if (opts.count("max-freq")) {
    unsigned long mhz;
    if (!parseNumber(opts["max-freq"], 65535, mhz)) return usage();
    c.header.maxFreqMHz = static_cast<float>(mhz);
  }
  // Record variants (all still correction-neutral).
  const size_t pixels = static_cast<size_t>(w) * h;
  if (opts.count("fppn")) {
    const std::string& t = opts["fppn"];
    if (t == "int16") {
      // The FPPN image is replaced by W x H zero elements of the chosen type, so the record stays
      // correction-neutral. "int8" keeps the image from neutralContents.
      c.fppn->imageType = 1;
      c.fppn->image = cali_writer::fppnImage(std::vector<int16_t>(pixels, 0));
    } else if (t == "float") {
      c.fppn->imageType = 2;
      c.fppn->image = cali_writer::fppnImage(std::vector<float>(pixels, 0.0f));
    } else if (t != "int8") {
      return usage();
    }
  }
  if (opts.count("wig")) {
    if (opts["wig"] == "fit") {
      // Every frequency's wiggling record is switched from a table to a zero fit with four
      // coefficients.
      for (auto& wig : c.wig) {
        wig->type = 2;
        wig->fitMode = 1;
        wig->fit.assign(4, 0.0f);
      }
    } else if (opts["wig"] != "table") {
      return usage();
    }
  }
  // When the contents carry no mask, the option is ignored and its value is not even validated.
  if (opts.count("mask") && c.mask) {
    if (opts["mask"] == "image") {
      c.mask->type = 2;
      c.mask->pixelSet.assign(pixels, 1);  // every pixel valid
    } else if (opts["mask"] != "rows") {
      return usage();
    }
  }
  // Prescribed corrections.
  if (opts.count("lens")) {
    std::array<float, 9> paras{};
    if (!parseLens(opts["lens"], paras)) return usage();
    // Only the nine parameters are replaced; zoom and skew keep their neutral values.
    c.len->paras = paras;
  }
  if (opts.count("bad-pixels")) {
    std::vector<cali_writer::BadPixelEntry> bp;
    if (!parseBadPixels(opts["bad-pixels"], bp)) return usage();
    // Replaces the bad-pixel list from neutralContents, which is empty, with the parsed entries.
    c.bp = bp;
  }
  const std::vector<uint8_t> blob = cali_writer::buildBlob(c);
  if (!writeFile(opts["out"], blob)) {
    std::cerr << "cali_writer: cannot write " << opts["out"] << "\n";
    return 1;
  }
  std::cout << "wrote " << blob.size() << " bytes to " << opts["out"] << "\n";
  return 0;
}

// The offset must leave room for the 80-byte header and fit the uint16_t dataOffset, so the range
// is 80..65535.
int cmdEeprom(std::map<std::string, std::string>& opts) {
  if (!opts.count("blob") || !opts.count("out")) return usage();
  std::ifstream in(opts["blob"], std::ios::binary);
  if (!in) {
    std::cerr << "cali_writer: cannot read " << opts["blob"] << "\n";
    return 1;
  }
  // The extra parentheses around the first iterator stop this line from being parsed as a function
  // declaration.
  const std::vector<uint8_t> blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  cali_writer::EepromHeader header;
  if (opts.count("chip")) header.chipName = opts["chip"];
  if (opts.count("offset")) {
    unsigned long off;
    if (!parseNumber(opts["offset"], 65535, off) || off < cali_writer::kEepromHeaderBytes) return usage();
    header.dataOffset = static_cast<uint16_t>(off);
  }
  const std::vector<uint8_t> image = cali_writer::writeEeprom(header, blob);
  if (!writeFile(opts["out"], image)) {
    std::cerr << "cali_writer: cannot write " << opts["out"] << "\n";
    return 1;
  }
  // The CRC is computed here directly over the blob, so it matches the header's default CRC field.
  std::printf("wrote %zu bytes to %s (crc32 0x%08x)\n", image.size(), opts["out"].c_str(),
              cali_writer::crc32Of(blob));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::map<std::string, std::string> opts;
  // Options are parsed before the command is dispatched, so a malformed option fails for any
  // command, even an unknown one.
  if (!parseOptions(argc, argv, opts)) return usage();
  const std::string cmd = argv[1];
  if (cmd == "blob") return cmdBlob(opts);
  if (cmd == "eeprom") return cmdEeprom(opts);
  return usage();
}
