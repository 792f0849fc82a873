/*
 * Simulates the depth camera kit: SimCamera either renders synthetic raw sub-frames of a
 * ray-traced scene or replays a recorded file. It hands frames out through a capture/release
 * buffer protocol and offers register and control access. Rendering runs in two stages. An update
 * step traces every pixel against the scene once and caches per-pixel phase, amplitude and noise
 * terms, rebuilding them only when geometryDirty_ is set by an exposure, range, divider or flip
 * change. A render step then adds noise seeded per sub-frame and packs the samples to the bit
 * width. Public methods take mutex_ and the *Locked helpers assume it is held; init must precede
 * start, start must precede capture, and stop or shutdown wakes any capture waiting on the clock.
 */
#include "evk_sim.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "VeltorAddInfo.h"
#include "evk_normal.h"
#include "oryn_lens.h"

namespace veltor_evk {

namespace {

// Lens of the 240 x 180 module (pixels).
constexpr double kFx = 190.92;
constexpr double kFy = 191.25;
// Principal point at the image centre: pixel (u, v) looks along ((u - kCx) / kFx, (v - kCy) / kFy,
// 1), so a hit's ray parameter equals its z.
constexpr double kCx = 120.0;
constexpr double kCy = 90.0;

// Radiometry, in ADC counts of one tap: a grey surface (reflectivity 0.5)
// facing the camera at 1.5 m gives an amplitude of 500 counts at 400 us.
constexpr double kSignalAt1m = 500.0 * 2.25 / 0.5;
// Signal and ambient both scale linearly with exposure relative to this value, so 800 us doubles
// them.
constexpr double kNominalExposureUs = 400.0;
constexpr double kElectronsPerCount = 2.0;  // shot-noise variance = counts / 2
constexpr double kReadNoise = 2.0;          // counts, on the difference of the taps
constexpr double kFullWell = 2600.0;        // counts per tap
// A tap difference is held to this signed span of 2048 codes before it is packed as a 12-bit
// two's-complement code.
constexpr int kSampleMin = -1024;
constexpr int kSampleMax = 1023;
constexpr double kBaseClockHz = Veltor::kSensorModClockHz;
constexpr double kTwoPi = 6.283185307179586;

// Lens of the 640 x 480 module (pixels): the one the processing library
// assumes without calibrated lens data, so its axial depth and point cloud
// match the rendered scene across the image.
constexpr double kVgaFx = ORYN_DEFAULT_FOCAL_PX;
constexpr double kVgaFy = ORYN_DEFAULT_FOCAL_PX;
constexpr double kVgaCx = 320.0;
constexpr double kVgaCy = 240.0;
// Radiometry of the 640 x 480 module, in counts of one sample: a grey
// surface (reflectivity 0.5) facing the camera at 300 mm gives a = 2000 at
// 1000 us, just inside the 12-bit range around 2048; at 5500 mm a is about 6.
constexpr double kVgaSignalAt1m = 2000.0 * 0.09 / 0.5;
constexpr double kVgaNominalExposureUs = 1000.0;
// vga samples are offset binary: a phase term of zero reads 2048, and every sample is held to
// 0..4095.
constexpr int kVgaZero = 2048;
constexpr int kVgaMaxSample = 4095;

// Derives a 64-bit seed from two values. It gives each (seed, seq) sub-frame, and the fault
// stream, its own noise sequence, so a sequence number renders the same bytes however captures are
// interleaved.
uint64_t mix(uint64_t a, uint64_t b) {
    uint64_t z = a ^ (b + 0x9E3779B97F4A7C15ull + (a << 6) + (a >> 2));
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Result of one ray test; t and cosIncidence have meaning only when found is set.
struct Hit {
    bool found = false;
    double t = 0.0;  // ray parameter: z of the hit point
    // Cosine between the ray and the surface normal; it scales the returned signal.
    double cosIncidence = 1.0;
};

struct Vec {
    double x, y, z;
};

double dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Ray p = t * dir against the plane n . p = n . p0.
Hit hitPlane(const Vec& dir, const Vec& normal, const Vec& p0) {
    Hit h;
    // A ray parallel to the plane misses, and so does a plane behind the camera (t <= 0). The ray
    // starts at the origin, so p0 enters only through n . p0.
    double denom = dot(normal, dir);
    if (std::fabs(denom) < 1e-12) return h;
    double t = dot(normal, p0) / denom;
    if (t <= 0.0) return h;
    h.found = true;
    h.t = t;
    // Computes |n . d| / (|n| |d|), so neither dir nor normal needs unit length.
    h.cosIncidence = std::fabs(denom) / std::sqrt(dot(dir, dir) * dot(normal, normal));
    return h;
}

// Solves |t dir - centre|^2 = radius^2, that is a t^2 - 2 b t + c = 0, and takes the nearer root
// (b - sqrt(disc)) / a. A negative disc misses, and a nearer root at or behind the camera reports
// no hit. The incidence cosine uses the vector p from the centre to the hit point as the normal.
Hit hitSphere(const Vec& dir, const Vec& centre, double radius) {
    Hit h;
    double a = dot(dir, dir);
    double b = dot(dir, centre);
    double c = dot(centre, centre) - radius * radius;
    double disc = b * b - a * c;
    if (disc < 0.0) return h;
    double t = (b - std::sqrt(disc)) / a;
    if (t <= 0.0) return h;
    Vec p{t * dir.x - centre.x, t * dir.y - centre.y, t * dir.z - centre.z};
    h.found = true;
    h.t = t;
    h.cosIncidence = std::fabs(dot(p, dir)) / std::sqrt(dot(p, p) * a);
    return h;
}

// Axis-aligned box by the slab method; the normal is that of the entry face.
Hit hitBox(const Vec& dir, const Vec& lo, const Vec& hi) {
    Hit h;
    // tEnter starts at 0, so only intersections in front of the camera count. axis records which
    // slab set the entry, and that axis is the entry face's normal.
    double tEnter = 0.0, tExit = 1e300;
    int axis = -1;
    const double d[3] = {dir.x, dir.y, dir.z};
    const double l[3] = {lo.x, lo.y, lo.z};
    const double u[3] = {hi.x, hi.y, hi.z};
    for (int i = 0; i < 3; ++i) {
        // A ray parallel to a slab never crosses its faces, so it can hit only if the camera
        // origin, coordinate 0, lies between them.
        if (std::fabs(d[i]) < 1e-12) {
            if (0.0 < l[i] || 0.0 > u[i]) return h;
            continue;
        }
        double t0 = l[i] / d[i], t1 = u[i] / d[i];
        if (t0 > t1) std::swap(t0, t1);
        if (t0 > tEnter) {
            tEnter = t0;
            axis = i;
        }
        tExit = std::min(tExit, t1);
        if (tEnter > tExit) return h;
    }
    // axis stays -1 when no slab raised tEnter above 0, which happens when the origin is inside
    // every slab; that case is reported as no hit.
    if (axis < 0) return h;
    h.found = true;
    h.t = tEnter;
    h.cosIncidence = std::fabs(d[axis]) / std::sqrt(dot(dir, dir));
    return h;
}

// Keeps the closer of two hits; on a tie the first argument wins.
Hit nearer(const Hit& a, const Hit& b) {
    if (!a.found) return b;
    if (!b.found) return a;
    return a.t <= b.t ? a : b;
}

// A negative backgroundMm puts the wall one metre behind the object, so distance 1500 gives a wall
// at 2500. A value of 0 is returned as is, and traceScene treats it as no wall.
double backgroundOf(const SimConfig& cfg) {
    return cfg.backgroundMm < 0.0 ? cfg.distanceMm + 1000.0 : cfg.backgroundMm;
}

// Rays start at the origin along dir with dir.z = 1, so Hit::t is the z of the hit point in
// millimetres. The background wall is used only by the sphere and boxes scenes; the two plane
// scenes ignore it.
Hit traceScene(const SimConfig& cfg, const Vec& dir) {
    const double d = cfg.distanceMm;
    const Vec towards{0.0, 0.0, -1.0};
    Hit wall;
    double bg = backgroundOf(cfg);
    if (bg > 0.0) wall = hitPlane(dir, towards, Vec{0.0, 0.0, bg});
    switch (cfg.type) {
        case SceneType::Plane: return hitPlane(dir, towards, Vec{0.0, 0.0, d});
        case SceneType::TiltedPlane: {
            // Turned about the vertical axis: positive tilt moves the right side away.
            double a = cfg.tiltDeg * kTwoPi / 360.0;
            // The normal (sin a, 0, -cos a), with the plane passing through (0, 0, d), turns the
            // plane about the vertical line through the centre of view; at 0 degrees it is the
            // plain front plane.
            return hitPlane(dir, Vec{std::sin(a), 0.0, -std::cos(a)}, Vec{0.0, 0.0, d});
        }
        case SceneType::Sphere: return nearer(hitSphere(dir, Vec{0.0, 0.0, d}, cfg.radiusMm), wall);
        case SceneType::Boxes: {
            // Three boxes, 300 mm deep, placed by fractions of the distance so
            // they stay in view at any distance; image y grows downwards.
            Hit h = wall;
            // Each call keeps whichever is nearer, the wall or the boxes so far, so boxes hide
            // each other and the wall in depth order. At d = 1500 this first box spans x from -750
            // to -225 and z from 1500 to 1800.
            h = nearer(h, hitBox(dir, Vec{-0.50 * d, -0.05 * d, d}, Vec{-0.15 * d, 0.45 * d, d + 300.0}));
            h = nearer(h, hitBox(dir, Vec{-0.10 * d, -0.30 * d, 1.3 * d}, Vec{0.20 * d, 0.45 * d, 1.3 * d + 300.0}));
            h = nearer(h, hitBox(dir, Vec{0.25 * d, 0.10 * d, 0.7 * d}, Vec{0.55 * d, 0.45 * d, 0.7 * d + 300.0}));
            return h;
        }
    }
    // Reached only for a SceneType value outside the four enumerators, and reports no hit.
    return Hit{};
}

}  // namespace

// A splitmix-style step: the state advances by a fixed increment and the output is a mixed copy of
// it, so the seed alone determines the stream.
uint64_t NoiseSource::next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The top 53 bits scaled into [0, 1). The result can be 0, which gaussian guards against before
// taking a logarithm.
double NoiseSource::uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

// Box-Muller: each pair of uniforms yields two normals. The sine one is kept in spare_ for the
// next call, so calls alternate between computing a pair and returning the spare.
double NoiseSource::gaussian() {
    if (haveSpare_) {
        haveSpare_ = false;
        return spare_;
    }
    double u1 = uniform();
    double u2 = uniform();
    // Clamps u1 so that log(u1) stays finite when uniform returns 0.
    if (u1 < 1e-300) u1 = 1e-300;
    double r = std::sqrt(-2.0 * std::log(u1));
    spare_ = r * std::sin(kTwoPi * u2);
    haveSpare_ = true;
    return r * std::cos(kTwoPi * u2);
}

// exposureUs_ and frameRate_ start from the config but are afterwards changed by the register and
// control paths; init applies them to the registers.
SimCamera::SimCamera(const SimConfig& cfg) : cfg_(cfg), exposureUs_(cfg.exposureUs), frameRate_(cfg.frameRate) {}

// Marks the camera shut down and wakes any waiter before the members are destroyed.
SimCamera::~SimCamera() { shutdown(); }

double SimCamera::nowMs() const {
    return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

// Bytes of one sub-frame as handed out. A loaded recording decides first; rendered vga uses 16-bit
// words over vgaRawHeight rows; hqvga uses one byte per sample at 8 bits and two otherwise.
uint64_t SimCamera::frameBytes() const {
    if (!recordingData_.empty()) return recording_.subFrameBytes();
    if (isVga(cfg_)) return uint64_t{kVgaWidth} * static_cast<uint64_t>(vgaRawHeight(cfg_.dualFrequency)) * 2;
    return uint64_t{kWidth} * kHeight * (cfg_.bitWidth <= 8 ? 1 : 2);
}

// For hqvga and for playback, the limit follows from the sub-frame spacing: at 4 ms, 1000 / (3 x 4
// + 6) = 55, capped to 50 when rendering, while playback allows up to 1000. Rendered vga allows 50
// regardless of spacing.
int SimCamera::maxFrameRate() const {
    if (isVga(cfg_) && recordingData_.empty()) return 50;
    int m = 1000 / (cfg_.subFrameMs * 3 + 6);
    return std::max(1, std::min(m, recordingData_.empty() ? 50 : 1000));
}

// The recording is loaded only if none is held yet, and the registers get their initial values
// only while the register map is empty, so a repeated init keeps values the host has written. The
// buffer slots are reset on every call.
int SimCamera::init(std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!cfg_.playbackFile.empty() && recordingData_.empty()) {
        std::ifstream f(cfg_.playbackFile, std::ios::binary);
        if (!f) {
            error = "cannot open recording \"" + cfg_.playbackFile + "\"";
            return VELTOR_EVK_ERR_IO;
        }
        // One sized read into the buffer the captures are replayed from: a
        // recording of VGA captures is tens of megabytes.
        f.seekg(0, std::ios::end);
        const std::streamoff end = f.tellg();
        f.seekg(0, std::ios::beg);
        if (end < 0 || !f) {
            error = "cannot read recording \"" + cfg_.playbackFile + "\"";
            return VELTOR_EVK_ERR_IO;
        }
        const uint64_t fileBytes = static_cast<uint64_t>(end);
        uint8_t head[RecordingHeader::kBytes] = {};
        // A file shorter than the header is read only as far as it goes, and decode gets the real
        // length to judge it by.
        const size_t headBytes = static_cast<size_t>(std::min<uint64_t>(fileBytes, RecordingHeader::kBytes));
        f.read(reinterpret_cast<char*>(head), static_cast<std::streamsize>(headBytes));
        RecordingHeader h;
        if (!f || !h.decode(head, headBytes, error)) {
            // When the stream failed, decode was never called and error holds nothing useful, so a
            // fixed message is used instead.
            error = cfg_.playbackFile + ": " + (f ? error : std::string("cannot read the header"));
            return VELTOR_EVK_ERR_IO;
        }
        // The file must hold exactly the header plus all announced captures; a truncated or padded
        // file is refused rather than partly replayed.
        uint64_t want = RecordingHeader::kBytes + h.captureBytes() * h.captures;
        if (fileBytes != want) {
            error = cfg_.playbackFile + ": " + std::to_string(fileBytes) + " bytes, the header announces " +
                    std::to_string(want);
            return VELTOR_EVK_ERR_IO;
        }
        std::vector<uint8_t> data(static_cast<size_t>(want - RecordingHeader::kBytes));
        f.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
        if (!f) {
            error = cfg_.playbackFile + ": cannot read the captures";
            return VELTOR_EVK_ERR_IO;
        }
        // The recording is committed only after every check and read has succeeded, so a failed
        // init leaves no recording behind and a later init tries again.
        recording_ = h;
        recordingData_.swap(data);
        // The recording's own frame rate replaces the configured one; it is capped to maxFrameRate
        // below.
        frameRate_ = static_cast<int>(h.frameRate);
    }
    // Each address inserted here, or by the set* helpers, becomes a valid register for readReg and
    // writeReg; any other address gets VELTOR_EVK_ERR_REGISTER.
    if (regs_.empty()) {
        regs_[reg::kCtrlSelect] = 0;
        regs_[reg::kReadout] = 0;
        regs_[reg::kCtrlValue] = 0;
        // Zeroed first because setExposureLocked keeps the upper 16 bits of each exposure register
        // and replaces only the lower half.
        regs_[reg::kExposure0] = regs_[reg::kExposure1] = regs_[reg::kExposure2] = regs_[reg::kExposure3] = 0;
        const Veltor::RangeSetting* range = Veltor::findRange(cfg_.rangeMm);
        // Falls back to the long range if rangeMm has no table entry.
        setRangeLocked(range != nullptr ? *range : Veltor::kLongRange);
        setExposureLocked(exposureUs_);
        setFrameRateLocked(std::min(frameRate_, maxFrameRate()));
    }
    // Buffers are sized when first used: a whole vga capture is 6 MB.
    buffers_.assign(kBufferCount, std::vector<uint8_t>());
    initialised_ = true;
    return VELTOR_EVK_OK;
}

// Reports the geometry of the sub-frames the host will receive. A recording supplies its header
// values. For rendered vga a whole capture is one kit frame, so sub_frames is 1. The model name
// starts as the hqvga one and is overwritten for playback and vga.
int SimCamera::getConfig(VeltorCameraConfig* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialised_) return VELTOR_EVK_ERR_STATE;
    std::memset(out, 0, sizeof *out);
    std::snprintf(out->model, sizeof out->model, "%s", "Veltor EVK simulator (hqvga)");
    // The serial comes from the scene seed, so two simulators with the same seed report the same
    // serial.
    std::snprintf(out->serial, sizeof out->serial, "SIM-%llu", static_cast<unsigned long long>(cfg_.seed));
    if (!recordingData_.empty()) {
        std::snprintf(out->model, sizeof out->model, "%s", "Veltor EVK playback");
        out->width = recording_.width;
        out->height = recording_.height;
        out->bit_width = static_cast<uint8_t>(recording_.bitWidth);
        out->sub_frames = static_cast<uint8_t>(recording_.subFrames);
    } else if (isVga(cfg_)) {
        std::snprintf(out->model, sizeof out->model, "%s", "Veltor EVK simulator (vga)");
        out->width = kVgaWidth;
        out->height = static_cast<uint32_t>(vgaRawHeight(cfg_.dualFrequency));
        out->bit_width = static_cast<uint8_t>(cfg_.bitWidth);
        out->sub_frames = 1;
    } else {
        out->width = kWidth;
        out->height = kHeight;
        out->bit_width = static_cast<uint8_t>(cfg_.bitWidth);
        out->sub_frames = kPhaseSubFrames;
    }
    out->frame_rate = static_cast<uint16_t>(frameRate_);
    out->mode = cfg_.bypass ? VELTOR_EVK_MODE_BYPASS : VELTOR_EVK_MODE_TUNNEL;
    return VELTOR_EVK_OK;
}

// A second start without a stop in between is refused. Starting resets the sequence counter, the
// position within a capture, the capture clock and the fault stream, so a run with the same seeds
// replays the same faults from its beginning.
int SimCamera::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialised_ || shutdown_) return VELTOR_EVK_ERR_STATE;
    if (started_) return VELTOR_EVK_ERR_STATE;
    started_ = true;
    seq_ = 0;
    position_ = 0;
    captureStartMs_ = std::floor(nowMs());
    // A faultSeed of 0 means the fault seed is derived from the scene seed, which keeps faults
    // reproducible without a separate setting.
    faults_ = NoiseSource(cfg_.faultSeed != 0 ? cfg_.faultSeed : mix(cfg_.seed, 0xFA17ull));
    return VELTOR_EVK_OK;
}

// Only clears started_. Buffers already handed out stay held until released, and a capture waiting
// on the clock wakes and returns VELTOR_EVK_ERR_STATE.
int SimCamera::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = false;
    wake_.notify_all();
    return VELTOR_EVK_OK;
}

// Unlike stop, this also sets shutdown_, so start is refused from then on.
void SimCamera::shutdown() {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = false;
    shutdown_ = true;
    wake_.notify_all();
}

// Maps a sub-frame's position within a capture to the phase step it carries. With a short-range
// divider the two match; otherwise the order is rotated back by one, so position 0 carries step
// kPhaseSubFrames - 1 and position 1 carries step 0.
int SimCamera::phaseStepOf(int position) const {
    const bool shortRange = Veltor::isShortRangeDivider(regs_.at(reg::kModDivider));
    return shortRange ? position : (position + kPhaseSubFrames - 1) % kPhaseSubFrames;
}

// Number of calls currently inside capture, including those waiting on the clock.
int SimCamera::waitingCaptures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return capturing_;
}

// A call picks a free buffer and, when realtime, waits until the next sub-frame slot is due. It
// then advances seq_ and position_ and draws once from the fault stream to choose between a drop,
// a timeout, a short transfer and a normal frame. The frame stays held until release is called
// with it.
int SimCamera::capture(VeltorFrame* frame, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts this call in capturing_ for waitingCaptures on every return path, including the early
    // error returns.
    struct Inside {
        int& n;
        ~Inside() { --n; }  // before the lock is given back
    } inside{++capturing_};
    if (!started_) return VELTOR_EVK_ERR_STATE;
    const bool vga = isVga(cfg_) && recordingData_.empty();
    // A recording sets its own sub-frame count; rendered vga delivers a whole capture as one
    // sub-frame.
    const int subFrames =
        !recordingData_.empty() ? static_cast<int>(recording_.subFrames) : (vga ? 1 : kPhaseSubFrames);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto stopped = [this] { return !started_ || shutdown_; };
    auto toTimePoint = [](double ms) {
        return Clock::time_point(
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms)));
    };
    int dropsInARow = 0;
    for (;;) {
        int slot = -1;
        for (int i = 0; i < kBufferCount; ++i)
            if (!bufferInUse_[i]) {
                slot = i;
                break;
            }
        // With every buffer held by the host, the call fails at once without consuming a slot, so
        // the host must release a frame before capturing again.
        if (slot < 0) return VELTOR_EVK_ERR_NO_BUFFER;

        const double periodMs = 1000.0 / frameRate_;
        // Checked only at the start of a capture, so a capture already under way keeps its
        // sub-frames together. At 30 fps (33.3 ms period) and 100 ms late, three periods are
        // skipped.
        if (cfg_.realtime && position_ == 0) {
            // A host that fell behind gets the newest capture; older ones are lost.
            double late = nowMs() - captureStartMs_;
            if (late > periodMs) captureStartMs_ += std::floor(late / periodMs) * periodMs;
        }
        // The sub-frames of one capture are subFrameMs apart, counted from the capture's start.
        const double dueMs = captureStartMs_ + position_ * cfg_.subFrameMs;
        if (cfg_.realtime) {
            Clock::time_point due = toTimePoint(dueMs);
            // If the slot falls due after the caller's deadline, the call waits only until the
            // deadline and returns a timeout without consuming the slot.
            if (due > deadline) {
                wake_.wait_until(lock, deadline, stopped);
                return stopped() ? VELTOR_EVK_ERR_STATE : VELTOR_EVK_ERR_TIMEOUT;
            }
            // wait_until with a predicate returns true only when stopped, so false means the due
            // time has arrived.
            if (wake_.wait_until(lock, due, stopped)) return VELTOR_EVK_ERR_STATE;
        }

        // The slot is consumed here, before the fault draw, so dropped and timed-out sub-frames
        // still use up sequence numbers and leave gaps the host can see.
        const int position = position_;
        const uint64_t seq = seq_++;
        // Finishing the last position moves the capture start on by one period; with the virtual
        // clock this is the only thing that advances time.
        if (++position_ == subFrames) {
            position_ = 0;
            captureStartMs_ += periodMs;
        }

        // One uniform splits into the fault bands: with drop 0.1, timeout 0.05 and wrong size
        // 0.05, u = 0.12 becomes a timeout and u = 0.17 a short transfer.
        const double u = faults_.uniform();
        if (u < cfg_.dropRate) {
            // Lost on the way: the next sub-frame comes one slot late.
            if (++dropsInARow >= 64 && !cfg_.realtime) return VELTOR_EVK_ERR_TIMEOUT;
            continue;
        }
        if (u < cfg_.dropRate + cfg_.timeoutRate) {
            if (cfg_.realtime) {
                // Waits as a stalled transfer would, but never beyond the caller's deadline; with
                // the virtual clock the timeout returns immediately.
                Clock::time_point until = std::min(deadline, Clock::now() + std::chrono::milliseconds(cfg_.timeoutMs));
                if (wake_.wait_until(lock, until, stopped)) return VELTOR_EVK_ERR_STATE;
            }
            return VELTOR_EVK_ERR_TIMEOUT;
        }
        const bool wrongSize = u < cfg_.dropRate + cfg_.timeoutRate + cfg_.wrongSizeRate;

        // The reported phase is the raw position for replay, 0 for a vga capture and the mapped
        // step for hqvga.
        int phaseStep = position;
        uint8_t* data = nullptr;
        const uint64_t bytes = frameBytes();
        if (!recordingData_.empty()) {
            // Replay hands out the recording's own bytes, which the host
            // reads and never writes: no copy per sub-frame, so a replay
            // without pacing costs the host what a board's kit would.
            uint64_t total = uint64_t{recording_.captures} * recording_.subFrames;
            // seq wraps over every sub-frame in the recording, so replay loops; dropped seq values
            // skip the matching recorded sub-frames.
            data = recordingData_.data() + (seq % total) * recording_.subFrameBytes();
        } else {
            std::vector<uint8_t>& buf = buffers_[static_cast<size_t>(slot)];
            // Resized only when the size has changed, so steady capture reuses the same
            // allocation.
            if (buf.size() != bytes) buf.resize(bytes);
            data = buf.data();
            if (vga) {
                phaseStep = 0;
                renderVgaLocked(seq, data);
            } else {
                phaseStep = phaseStepOf(position);
                renderLocked(phaseStep, seq, data);
            }
        }
        // slotData_ remembers the pointer handed out, so release can check that the frame it
        // receives is the one issued from this slot.
        bufferInUse_[slot] = true;
        slotData_[slot] = data;
        std::memset(frame, 0, sizeof *frame);
        frame->sequence = static_cast<uint32_t>(seq);
        frame->phase = static_cast<uint32_t>(phaseStep);
        // The timestamp is the scheduled due time rounded down, not the moment the data was made,
        // so timestamps stay regular when the host is late or the clock is virtual.
        frame->timestamp = static_cast<uint64_t>(std::floor(dueMs));
        frame->width = !recordingData_.empty() ? recording_.width : (vga ? kVgaWidth : kWidth);
        frame->height = !recordingData_.empty()
                            ? recording_.height
                            : (vga ? static_cast<uint32_t>(vgaRawHeight(cfg_.dualFrequency)) : kHeight);
        frame->bit_width = recordingData_.empty() ? cfg_.bitWidth : recording_.bitWidth;
        // A short transfer: one row missing.
        const uint64_t rowBytes = bytes / frame->height;
        // A frame of H rows loses bytes / H, one row's worth, while height still reports H.
        frame->data_size = static_cast<uint32_t>(wrongSize ? bytes - rowBytes : bytes);
        frame->data = data;
        frame->buffer_id = static_cast<uint64_t>(slot);
        return VELTOR_EVK_OK;
    }
}

// Rejects an id out of range, a slot not in use (such as a second release of the same frame) and a
// data pointer that differs from the one handed out.
int SimCamera::release(const VeltorFrame& frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (frame.buffer_id >= static_cast<uint64_t>(kBufferCount)) return VELTOR_EVK_ERR_FRAME;
    const size_t slot = static_cast<size_t>(frame.buffer_id);
    if (slot >= buffers_.size() || !bufferInUse_[slot] || frame.data != slotData_[slot]) return VELTOR_EVK_ERR_FRAME;
    bufferInUse_[slot] = false;
    slotData_[slot] = nullptr;
    return VELTOR_EVK_OK;
}

// Writes 18 x us into the low 16 bits of all four exposure registers and keeps their upper halves,
// so 400 us becomes 7200; writeReg decodes kExposure0 by dividing by 18.
int SimCamera::setExposureLocked(int64_t us) {
    if (us < 1 || us > 65523) return VELTOR_EVK_ERR_PARAM;
    exposureUs_ = static_cast<int>(us);
    const uint32_t low = static_cast<uint32_t>(18 * us) & 0xFFFFu;
    for (uint32_t r : {reg::kExposure0, reg::kExposure1, reg::kExposure2, reg::kExposure3})
        regs_[r] = (regs_[r] & 0xFFFF0000u) | low;
    geometryDirty_ = true;
    return VELTOR_EVK_OK;
}

// The period register holds 90000000 / fps by integer division, so 30 fps gives 3000000; the upper
// limit comes from maxFrameRate.
int SimCamera::setFrameRateLocked(int64_t fps) {
    if (fps < 1 || fps > maxFrameRate()) return VELTOR_EVK_ERR_PARAM;
    frameRate_ = static_cast<int>(fps);
    regs_[reg::kFrameRate] = static_cast<uint32_t>(fps);
    regs_[reg::kFramePeriod] = static_cast<uint32_t>(90000000 / fps);
    return VELTOR_EVK_OK;
}

// Copies the divider and the three timing words of a range setting. phaseStepOf, modulationHz and
// the traced phase read the divider afterwards.
void SimCamera::setRangeLocked(const Veltor::RangeSetting& range) {
    regs_[reg::kModDivider] = range.modDivider;
    regs_[reg::kTiming0] = range.modTiming[0];
    regs_[reg::kTiming1] = range.modTiming[1];
    regs_[reg::kTiming2] = range.modTiming[2];
    geometryDirty_ = true;
}

// Applies a control chosen through kCtrlSelect and written through kCtrlValue; a flip changes a
// readout bit and therefore the traced geometry.
int SimCamera::writeCtrlLocked(uint32_t id, uint32_t value) {
    switch (id) {
        case reg::kCtrlExposure: return setExposureLocked(value);
        case reg::kCtrlFrameRate: return setFrameRateLocked(value);
        case reg::kCtrlHflip:
        case reg::kCtrlVflip: {
            uint32_t bit = id == reg::kCtrlHflip ? reg::kHflipBit : reg::kVflipBit;
            regs_[reg::kReadout] = value != 0 ? (regs_[reg::kReadout] | bit) : (regs_[reg::kReadout] & ~bit);
            geometryDirty_ = true;
            return VELTOR_EVK_OK;
        }
        case reg::kCtrlRange:
            // Only the control values 0 and 1 name a range.
            if (value > 1) return VELTOR_EVK_ERR_PARAM;
            setRangeLocked(Veltor::rangeOfCsiValue(static_cast<int>(value)));
            return VELTOR_EVK_OK;
        default: return VELTOR_EVK_ERR_PARAM;
    }
}

// Reads back the state the controls change. The range is found by classifying the current divider,
// so a divider written directly to kModDivider reads as whichever of the two ranges it falls into.
int SimCamera::readCtrlLocked(uint32_t id, uint32_t* value) {
    switch (id) {
        case reg::kCtrlExposure: *value = static_cast<uint32_t>(exposureUs_); return VELTOR_EVK_OK;
        case reg::kCtrlFrameRate: *value = static_cast<uint32_t>(frameRate_); return VELTOR_EVK_OK;
        case reg::kCtrlHflip: *value = (regs_[reg::kReadout] & reg::kHflipBit) != 0; return VELTOR_EVK_OK;
        case reg::kCtrlVflip: *value = (regs_[reg::kReadout] & reg::kVflipBit) != 0; return VELTOR_EVK_OK;
        case reg::kCtrlRange:
            *value = static_cast<uint32_t>(Veltor::isShortRangeDivider(regs_[reg::kModDivider])
                                               ? Veltor::kShortRange.csiDriverValue
                                               : Veltor::kLongRange.csiDriverValue);
            return VELTOR_EVK_OK;
        default: return VELTOR_EVK_ERR_PARAM;
    }
}

// Only the named controls for exposure and frame rate are supported; both go through the same
// checks as the register paths.
int SimCamera::setCtrl(const std::string& name, int64_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialised_) return VELTOR_EVK_ERR_STATE;
    if (name == "setExposure") return setExposureLocked(value);
    if (name == "setFramerate") return setFrameRateLocked(value);
    return VELTOR_EVK_ERR_UNKNOWN_CTRL;
}

int SimCamera::readReg(uint32_t address, uint32_t* value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialised_) return VELTOR_EVK_ERR_STATE;
    auto it = regs_.find(address);
    if (it == regs_.end()) return VELTOR_EVK_ERR_REGISTER;
    // Reading kCtrlValue returns not its stored word but the current value of the control selected
    // in kCtrlSelect.
    if (address == reg::kCtrlValue) return readCtrlLocked(regs_[reg::kCtrlSelect], value);
    *value = it->second;
    return VELTOR_EVK_OK;
}

// Writes are limited to addresses present in the map. Registers the simulator models update its
// state and may refuse a value; any other register stores the value as given.
int SimCamera::writeReg(uint32_t address, uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialised_) return VELTOR_EVK_ERR_STATE;
    auto it = regs_.find(address);
    if (it == regs_.end()) return VELTOR_EVK_ERR_REGISTER;
    switch (address) {
        case reg::kCtrlValue: return writeCtrlLocked(regs_[reg::kCtrlSelect], value);
        case reg::kModDivider:
            // The divider bounds keep the modulation frequency between kBaseClockHz / 64 and
            // kBaseClockHz / 4.
            if (value < 4 || value > 64) return VELTOR_EVK_ERR_PARAM;
            it->second = value;
            geometryDirty_ = true;
            return VELTOR_EVK_OK;
        case reg::kExposure0: {
            // Only kExposure0 is decoded: a low half of 7200 sets 400 us, and a low half below 18
            // gives 0 us and is refused.
            uint32_t us = (value & 0xFFFFu) / 18;
            if (us < 1) return VELTOR_EVK_ERR_PARAM;
            exposureUs_ = static_cast<int>(us);
            geometryDirty_ = true;
            it->second = value;
            return VELTOR_EVK_OK;
        }
        case reg::kFrameRate: return setFrameRateLocked(value);
        case reg::kFramePeriod:
            if (value == 0) return VELTOR_EVK_ERR_PARAM;
            // The frame rate follows from the period by integer division, so 3000000 gives 30; a
            // period long enough to give 0 is refused by setFrameRateLocked.
            return setFrameRateLocked(90000000 / value);
        case reg::kReadout:
            // Only a change in a flip bit invalidates the traced geometry.
            if ((it->second ^ value) & (reg::kHflipBit | reg::kVflipBit)) geometryDirty_ = true;
            it->second = value;
            return VELTOR_EVK_OK;
        default: it->second = value; return VELTOR_EVK_OK;
    }
}

double SimCamera::modulationHz() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kBaseClockHz / regs_.at(reg::kModDivider);
}

int SimCamera::exposureUs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return exposureUs_;
}

int SimCamera::frameRate() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frameRate_;
}

// Traces one ray per pixel of the kWidth x kHeight image and caches the cos and sin of its phase,
// its signal amplitude and its ambient level, so renderLocked only has to add noise. A flipped
// readout traces the mirrored pixel, so flips change the cache and not the render loop.
void SimCamera::updateGeometryLocked() {
    if (!geometryDirty_) return;
    const size_t n = size_t{kWidth} * kHeight;
    cosPhi_.resize(n);
    sinPhi_.resize(n);
    signal_.resize(n);
    ambient_.resize(n);
    const double f = kBaseClockHz / regs_.at(reg::kModDivider);
    const bool hflip = (regs_[reg::kReadout] & reg::kHflipBit) != 0;
    const bool vflip = (regs_[reg::kReadout] & reg::kVflipBit) != 0;
    const double exposure = exposureUs_ / kNominalExposureUs;
    for (int v = 0; v < kHeight; ++v) {
        for (int u = 0; u < kWidth; ++u) {
            const int su = hflip ? kWidth - 1 - u : u;
            const int sv = vflip ? kHeight - 1 - v : v;
            const Vec dir{(su - kCx) / kFx, (sv - kCy) / kFy, 1.0};
            const Hit hit = traceScene(cfg_, dir);
            const size_t i = size_t(v) * kWidth + u;
            // A ray that hits nothing gets zero signal and zero ambient, which renders as a zero
            // difference plus read noise.
            if (!hit.found) {
                cosPhi_[i] = 1.0f;
                sinPhi_[i] = 0.0f;
                signal_[i] = 0.0f;
                ambient_[i] = 0.0f;
                continue;
            }
            const double pathMm = hit.t * std::sqrt(dot(dir, dir));
            // radial uses the path length along the ray; otherwise z, the axial depth, is used.
            const double rangeMm = cfg_.radial ? pathMm : hit.t;
            // Out and back: the phase wraps every c / (2 f) of range.
            const double phi = std::fmod(2.0 * kTwoPi * f * (rangeMm / 1000.0) / kSpeedOfLight, kTwoPi);
            const double pathM = pathMm / 1000.0;
            cosPhi_[i] = static_cast<float>(std::cos(phi));
            sinPhi_[i] = static_cast<float>(std::sin(phi));
            // Falls off with the square of the path and scales with the incidence cosine:
            // reflectivity 0.5 at 1.5 m facing the camera gives 2250 x 0.5 / 2.25 = 500 counts at
            // 400 us.
            signal_[i] =
                static_cast<float>(kSignalAt1m * cfg_.reflectivity * hit.cosIncidence * exposure / (pathM * pathM));
            // Ambient does not fall off with distance; it scales only with reflectivity and
            // exposure.
            ambient_[i] = static_cast<float>(cfg_.ambient * cfg_.reflectivity * exposure);
        }
    }
    geometryDirty_ = false;
}

// Public entry that takes the lock to render one sub-frame outside capture.
void SimCamera::renderSubFrame(int phaseStep, uint64_t seq, uint8_t* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    renderLocked(phaseStep, seq, out);
}

void SimCamera::renderLocked(int phaseStep, uint64_t seq, uint8_t* out) {
    updateGeometryLocked();
    // Seeded from (seed, seq), so a sub-frame's noise depends only on its sequence number.
    NoiseSource rng(mix(cfg_.seed, seq));
    const double noise = cfg_.noise;
    const int bits = cfg_.bitWidth;
    const size_t n = size_t{kWidth} * kHeight;
    for (size_t i = 0; i < n; ++i) {
        double c;
        // Each step shifts the correlation by a quarter period: -cos, +sin, +cos, -sin for steps 0
        // to 3.
        switch (phaseStep & 3) {
            case 0: c = -cosPhi_[i]; break;
            case 1: c = sinPhi_[i]; break;
            case 2: c = cosPhi_[i]; break;
            default: c = -sinPhi_[i]; break;
        }
        const double s = signal_[i];
        // The two taps share the ambient and split the signal by the correlation, so tapA - tapB =
        // s x c and the ambient cancels apart from its noise.
        double tapA = ambient_[i] + s * (1.0 + c) * 0.5;
        double tapB = ambient_[i] + s * (1.0 - c) * 0.5;
        if (noise > 0.0) {
            // Half the read variance on each tap adds up to kReadNoise^2 on their difference.
            const double readVar = kReadNoise * kReadNoise * 0.5;
            tapA += noise * std::sqrt(tapA / kElectronsPerCount + readVar) * rng.gaussian();
            tapB += noise * std::sqrt(tapB / kElectronsPerCount + readVar) * rng.gaussian();
        }
        // Each tap saturates at the full well before the difference is taken, so a bright pixel
        // loses contrast rather than overflowing.
        tapA = std::clamp(tapA, 0.0, kFullWell);
        tapB = std::clamp(tapB, 0.0, kFullWell);
        const int diff = std::clamp(static_cast<int>(std::lround(tapA - tapB)), kSampleMin, kSampleMax);
        // The signed difference as a 12-bit two's-complement code: -1 becomes 0xFFF and 5 stays 5.
        const uint32_t code12 = static_cast<uint32_t>(diff) & 0xFFFu;
        // 8 bits keeps the top 8 of the 12, 10 keeps the top 10 and 14 left-aligns the 12 bits;
        // 12, and any other width, stores the code unchanged. Widths above 8 use two bytes per
        // sample in host byte order.
        switch (bits) {
            case 8: out[i] = static_cast<uint8_t>(code12 >> 4); break;
            case 10: {
                uint16_t v = static_cast<uint16_t>(code12 >> 2);
                std::memcpy(out + 2 * i, &v, 2);
                break;
            }
            case 14: {
                uint16_t v = static_cast<uint16_t>(code12 << 2);
                std::memcpy(out + 2 * i, &v, 2);
                break;
            }
            default: {
                uint16_t v = static_cast<uint16_t>(code12);
                std::memcpy(out + 2 * i, &v, 2);
                break;
            }
        }
    }
}

// Public entry that takes the lock to render one vga capture outside capture.
void SimCamera::renderCapture(uint64_t seq, uint8_t* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    renderVgaLocked(seq, out);
}

// vga counterpart of updateGeometryLocked. It caches a x cos and a x sin per pixel for each of the
// two modulation frequencies, plus the gray and background levels and the noise sigma of each kind
// of sample, so the render loop only combines precomputed terms. Both frequencies are cached even
// in single-frequency mode.
void SimCamera::updateVgaGeometryLocked() {
    if (!geometryDirty_) return;
    const size_t n = size_t{kVgaWidth} * kVgaHeight;
    for (int f = 0; f < 2; ++f) {
        vgaCos_[f].resize(n);
        vgaSin_[f].resize(n);
    }
    vgaPhaseSigma_.resize(n);
    vgaGray_.resize(n);
    vgaGraySigma_.resize(n);
    vgaBg_.resize(n);
    vgaBgSigma_.resize(n);
    const bool hflip = (regs_[reg::kReadout] & reg::kHflipBit) != 0;
    const bool vflip = (regs_[reg::kReadout] & reg::kVflipBit) != 0;
    const double exposure = exposureUs_ / kVgaNominalExposureUs;
    const double readVar = kReadNoise * kReadNoise;
    for (int v = 0; v < kVgaHeight; ++v) {
        for (int u = 0; u < kVgaWidth; ++u) {
            const int su = hflip ? kVgaWidth - 1 - u : u;
            const int sv = vflip ? kVgaHeight - 1 - v : v;
            const Vec dir{(su - kVgaCx) / kVgaFx, (sv - kVgaCy) / kVgaFy, 1.0};
            const Hit hit = traceScene(cfg_, dir);
            const size_t i = size_t(v) * kVgaWidth + u;
            double a = 0.0, ambient = 0.0, phi[2] = {0.0, 0.0};
            if (hit.found) {
                const double pathMm = hit.t * std::sqrt(dot(dir, dir));
                const double rangeMm = cfg_.radial ? pathMm : hit.t;
                for (int f = 0; f < 2; ++f)
                    phi[f] = std::fmod(2.0 * kTwoPi * kVgaFrequencyMHz[f] * 1e6 * (rangeMm / 1000.0) / kSpeedOfLight,
                                       kTwoPi);
                const double pathM = pathMm / 1000.0;
                // Reflectivity 0.5 at 0.3 m facing the camera at 1000 us gives 360 x 0.5 / 0.09 =
                // 2000.
                a = kVgaSignalAt1m * cfg_.reflectivity * hit.cosIncidence * exposure / (pathM * pathM);
                ambient = cfg_.ambient * cfg_.reflectivity * exposure;
            }
            for (int f = 0; f < 2; ++f) {
                vgaCos_[f][i] = static_cast<float>(a * std::cos(phi[f]));
                vgaSin_[f][i] = static_cast<float>(a * std::sin(phi[f]));
            }
            // A phase sample is the difference of the two taps, whose light
            // adds up to 2 ambient + a: shot noise of both, read noise once.
            vgaPhaseSigma_[i] =
                static_cast<float>(cfg_.noise * std::sqrt((2.0 * ambient + a) / kElectronsPerCount + readVar));
            // The gray sub-frame carries the ambient plus half the amplitude; the background
            // sub-frame carries the ambient alone.
            vgaGray_[i] = static_cast<float>(ambient + 0.5 * a);
            vgaGraySigma_[i] =
                static_cast<float>(cfg_.noise * std::sqrt((ambient + 0.5 * a) / kElectronsPerCount + readVar));
            vgaBg_[i] = static_cast<float>(ambient);
            vgaBgSigma_[i] = static_cast<float>(cfg_.noise * std::sqrt(ambient / kElectronsPerCount + readVar));
        }
    }
    geometryDirty_ = false;
}

namespace {

// One sub-frame's 480 image rows: level[i] + sign x term[i] + sigma[i] x normal
// draw, rounded and held to the 12-bit range, then aligned to the bit width.
template <bool Noisy>
void fillVgaImage(uint16_t* out, const float* term, float sign, const float* sigma, FastNormal& rng, int shift) {
    // v is clamped to 0..4095 before 0.5 is added and the result truncated, which rounds to
    // nearest; the shift then aligns the 12 bits to the bit width.
    const size_t n = size_t{kVgaWidth} * kVgaHeight;
    for (size_t i = 0; i < n; ++i) {
        float v = static_cast<float>(kVgaZero) + sign * term[i];
        if constexpr (Noisy) v += sigma[i] * static_cast<float>(rng());
        v = std::min(std::max(v, 0.0f), static_cast<float>(kVgaMaxSample));
        out[i] = static_cast<uint16_t>(static_cast<uint16_t>(v + 0.5f) << shift);
    }
}

// Level sub-frames have no sign term, so the same template runs with sign 1.
void fillVgaLevel(uint16_t* out, const float* level, const float* sigma, bool noisy, FastNormal& rng, int shift) {
    if (noisy)
        fillVgaImage<true>(out, level, 1.0f, sigma, rng, shift);
    else
        fillVgaImage<false>(out, level, 1.0f, sigma, rng, shift);
}

}  // namespace

// Writes one whole capture: for each frequency, four phase images and then one level image (gray
// after the first frequency, background after the second), so dual mode gives 10 sub-frames and
// single mode 5. Each sub-frame spans kVgaLinesPerSubFrame lines, and the line at row kVgaHeight,
// after the image, carries that sub-frame's encoded info record.
void SimCamera::renderVgaLocked(uint64_t seq, uint8_t* out) {
    updateVgaGeometryLocked();
    // One normal stream per capture, seeded from (seed, seq) and consumed in sub-frame order, so a
    // capture renders the same bytes whenever it is requested.
    FastNormal rng(mix(cfg_.seed, seq));
    const bool noisy = cfg_.noise > 0.0;
    // 14 bits left-aligns the 12-bit samples by 2; 12 bits stores them as they are, and
    // configFromIni allows only 12 or 14 for vga.
    const int shift = cfg_.bitWidth > 12 ? cfg_.bitWidth - 12 : 0;
    const bool dual = cfg_.dualFrequency;
    const size_t lineWords = kVgaWidth;
    const size_t subFrameWords = lineWords * kVgaLinesPerSubFrame;
    uint16_t* words = reinterpret_cast<uint16_t*>(out);

    Veltor::AddInfoFields info;
    const int maxMHz = Veltor::addInfoMaxFrequencyMHz(info.pllRef, info.pllPrediv, info.pllFbdiv);
    // The record carries seq truncated to 16 bits as its depth map count, together with the
    // current exposure and flips.
    info.depthMapCount = static_cast<uint16_t>(seq);
    info.intDuty = Veltor::addInfoDutyFor(exposureUs_, maxMHz);
    info.vMirror = (regs_[reg::kReadout] & reg::kVflipBit) != 0;
    info.hMirror = (regs_[reg::kReadout] & reg::kHflipBit) != 0;
    info.driverTempCode = Veltor::addInfoDriverCodeFor(40.0);

    // Phase step k: + cos, - sin, - cos, + sin times a.
    static constexpr float kSign[4] = {1.0f, -1.0f, -1.0f, 1.0f};
    int k = 0;
    // Sets the record's per-sub-frame fields and encodes it into the line after that sub-frame's
    // image; info is shared, so the fields set once above are the same in every line.
    auto finish = [&](int subFrame, uint8_t divider, uint8_t phase) {
        info.subFrameCount = static_cast<uint16_t>(subFrame);
        info.phaseCount = phase;
        info.modDivider = divider;
        Veltor::encodeAddInfoLine(Veltor::encodeAddInfoRecord(info),
                                  words + size_t(subFrame) * subFrameWords + size_t{kVgaHeight} * lineWords, kVgaWidth,
                                  shift);
    };
    const int frequencies = dual ? 2 : 1;
    for (int f = 0; f < frequencies; ++f) {
        // The divider recorded for each sub-frame is derived from this frequency and maxMHz.
        const uint8_t divider = Veltor::addInfoDividerFor(kVgaFrequencyMHz[f], maxMHz);
        for (int j = 0; j < 4; ++j, ++k) {
            // Even steps use the cosine cache and odd steps the sine cache; kSign supplies the
            // sign.
            const float* term = (j % 2 == 0 ? vgaCos_[f] : vgaSin_[f]).data();
            uint16_t* image = words + size_t(k) * subFrameWords;
            if (noisy)
                fillVgaImage<true>(image, term, kSign[j], vgaPhaseSigma_.data(), rng, shift);
            else
                fillVgaImage<false>(image, term, kSign[j], vgaPhaseSigma_.data(), rng, shift);
            // k counts sub-frames across both frequencies, so the second frequency's phases start
            // right after the first frequency's level image.
            finish(k, divider, static_cast<uint8_t>(j));
        }
        // Gray after the first frequency's phases, background after the second's.
        const bool gray = f == 0;
        fillVgaLevel(words + size_t(k) * subFrameWords, (gray ? vgaGray_ : vgaBg_).data(),
                     (gray ? vgaGraySigma_ : vgaBgSigma_).data(), noisy, rng, shift);
        // The level sub-frame records phase 0 in its info line.
        finish(k, divider, 0);
        ++k;
    }
}

}  // namespace veltor_evk
