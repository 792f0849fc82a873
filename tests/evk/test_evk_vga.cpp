// The simulated 640 x 480 family: geometry and mode through the kit's C
// interface, the add-info lines decoded the way the processing library reads
// them, image formation (phase per frequency, no saturation, usable signal),
// noise against its model, whole-capture faults, and the normal generator's
// distribution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "VeltorAddInfo.h"
#include "evk_config.h"
#include "evk_ini.h"
#include "evk_normal.h"
#include "evk_sim.h"
#include "evk_test_util.h"
#include "oryn_lens.h"

using namespace veltor_evk;
using evktest::Kit;
using evktest::TempDir;

namespace {

constexpr size_t kLine = kVgaWidth;
constexpr size_t kSubFrameWords = kLine * kVgaLinesPerSubFrame;
constexpr size_t kImageWords = kLine * kVgaHeight;

// Values the library takes from one add-info line (bytes are the low 8 bits
// of the words, after undoing the bit-width alignment).
struct Decoded {
    int maxMHz = 0;
    float freqMHz = 0;
    int intTimeUs = 0;
    int xStart = -1, yStart = -1, xStep = -1, yStep = -1, ySize = -1;
    int mirror = -1;
    int frame = -1, subFrame = -1;
    int sensorCode = -1;
    float driverDeg = 0;
};

Decoded decodeLine(const uint16_t* line, int shift) {
    uint8_t r[Veltor::kAddInfoRecordBytes];
    for (int j = 0; j < Veltor::kAddInfoRecordBytes; ++j) r[j] = static_cast<uint8_t>((line[j] >> shift) & 0xFF);
    auto u16 = [&](int at) { return r[at] | (r[at + 1] << 8); };
    const uint32_t ana = uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16 | uint32_t(r[3]) << 24;
    const int prediv = (ana >> 13) & 3, fbdiv = (ana >> 16) & 0x7F;
    const uint8_t* spi = r + 52;
    const int ref = ((spi[34] & 0x0F) << 7) | (spi[35] >> 1);
    Decoded d;
    const float f = float(ref) / 10.0f / float(prediv + 1) * float(fbdiv) * 2.0f;
    d.maxMHz = int(std::round(f));
    if (d.maxMHz == 0) d.maxMHz = 960;
    const int workMode = r[17] & 0x0F, sel = (r[21] >> 4) & 7, mod = r[21] & 0x0F;
    if (workMode == 0)
        d.freqMHz = sel == 3 ? (mod ? float(d.maxMHz) * 0.25f / float(mod) : 0.0f)
                             : float(d.maxMHz) / float((1 << (sel + 1)) + 2);
    const int duty = r[20] * 256 + r[19];
    d.intTimeUs = int(float(duty) * (40.0f / float(d.maxMHz) * 1000.0f) / 1000.0f + 0.5f);
    d.xStart = u16(26);
    d.yStart = u16(30);
    d.xStep = r[29];
    d.yStep = r[34];
    d.ySize = u16(32);
    d.mirror = (r[35] & 1) + 2 * ((r[35] >> 1) & 1);
    d.frame = u16(4);
    d.subFrame = u16(10);
    d.sensorCode = u16(36) & 0x0FFF;
    d.driverDeg = float(((spi[32] << 8) | spi[33]) & 0x3FF) * 0.1852f - 29.815f;
    return d;
}

SimConfig vgaPlane(double distanceMm, bool dual = true) {
    SimConfig cfg;
    cfg.family = "vga";
    cfg.dualFrequency = dual;
    cfg.exposureUs = 1000;
    cfg.frameRate = dual ? 20 : 40;
    cfg.type = SceneType::Plane;
    cfg.distanceMm = distanceMm;
    cfg.noise = 0.0;
    cfg.ambient = 0.0;
    return cfg;
}

std::vector<uint16_t> renderVga(const SimConfig& cfg, uint64_t seq = 0) {
    SimCamera cam(cfg);
    std::string error;
    EXPECT_EQ(cam.init(error), VELTOR_EVK_OK) << error;
    std::vector<uint16_t> out(kSubFrameWords * size_t(vgaSubFrames(cfg.dualFrequency)));
    cam.renderCapture(seq, reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

// Phase (0..2 pi) and amplitude of pixel i from the four phase sub-frames
// starting at sub-frame k0.
void phaseAt(const std::vector<uint16_t>& cap, int k0, size_t i, double& phase, double& amplitude) {
    auto p = [&](int j) { return double(cap[size_t(k0 + j) * kSubFrameWords + i]); };
    const double x = p(0) - p(2), y = p(3) - p(1);
    phase = std::atan2(y, x);
    if (phase < 0) phase += 2 * M_PI;
    amplitude = std::sqrt(x * x + y * y) / 2.0;
}

double expectedPhase(double mm, double mhz) {
    return std::fmod(4 * M_PI * mhz * 1e6 * mm / 1000.0 / kSpeedOfLight, 2 * M_PI);
}

double angleDiff(double a, double b) {
    double d = std::fabs(a - b);
    return std::min(d, 2 * M_PI - d);
}

}  // namespace

// What the kit reports and delivers per mode: one kit frame per capture.
TEST(EvkVga, ReportsTheCaptureGeometryOfEachMode) {
    struct Case {
        const char* camera;
        uint32_t height;
        uint16_t frameRate, mode;
    } cases[] = {
        {"family = vga\n", 4810, 20, VELTOR_EVK_MODE_TUNNEL},
        {"family = vga\nmode = dual\nbypass = 1\n", 4810, 20, VELTOR_EVK_MODE_BYPASS},
        {"family = vga\nmode = single\n", 2405, 40, VELTOR_EVK_MODE_TUNNEL},
        {"family = vga\nmode = single\nframe_rate = 10\n", 2405, 10, VELTOR_EVK_MODE_TUNNEL},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.camera);
        Kit k(dir.write("v.ini", std::string("[camera]\n") + c.camera + "realtime = 0\n[scene]\ntype = boxes\n"));
        ASSERT_EQ(k.status, VELTOR_EVK_OK);
        VeltorCameraConfig cfg = k.config();
        EXPECT_EQ(cfg.width, 640u);
        EXPECT_EQ(cfg.height, c.height);
        EXPECT_EQ(cfg.bit_width, 12);
        EXPECT_EQ(cfg.sub_frames, 1);
        EXPECT_EQ(cfg.frame_rate, c.frameRate);
        EXPECT_EQ(cfg.mode, c.mode);
        VeltorFrame f;
        ASSERT_EQ(VeltorCaptureImage(k.h, &f, 2000), VELTOR_EVK_OK);
        EXPECT_EQ(f.width, 640u);
        EXPECT_EQ(f.height, c.height);
        EXPECT_EQ(f.data_size, 640u * c.height * 2u);
        VeltorFreeImage(k.h, f);
    }
}

// Every sub-frame's add-info line says what the sensor was set to: exactly
// the configured frequencies, the exposure, the full 640 x 480 window, the
// capture and sub-frame numbers, the temperatures.
TEST(EvkVga, AddInfoLinesDecodeToTheSensorSettings) {
    for (bool dual : {true, false}) {
        for (int bits : {12, 14}) {
            SCOPED_TRACE(std::string(dual ? "dual " : "single ") + std::to_string(bits));
            SimConfig cfg = vgaPlane(1500, dual);
            cfg.bitWidth = bits;
            cfg.exposureUs = 700;
            const std::vector<uint16_t> cap = renderVga(cfg, 37);
            // Sub-frame roles: 0 phase f0, 1 gray, 2 phase f1, 3 background.
            const std::vector<int> role =
                dual ? std::vector<int>{0, 0, 0, 0, 1, 2, 2, 2, 2, 3} : std::vector<int>{0, 0, 0, 0, 1};
            for (size_t k = 0; k < role.size(); ++k) {
                const Decoded d = decodeLine(cap.data() + k * kSubFrameWords + kImageWords, bits - 12);
                EXPECT_EQ(d.maxMHz, 960);
                if (role[k] == 0 || role[k] == 2) {
                    EXPECT_EQ(d.freqMHz, role[k] == 0 ? 120.0f : 20.0f) << k;
                }
                EXPECT_EQ(d.intTimeUs, 700);
                EXPECT_EQ(d.xStart, 0);
                EXPECT_EQ(d.yStart, 0);
                EXPECT_EQ(d.xStep, 1);
                EXPECT_EQ(d.yStep, 1);
                EXPECT_EQ(d.ySize, 480);
                EXPECT_EQ(d.mirror, 0);
                EXPECT_EQ(d.frame, 37);
                EXPECT_EQ(d.subFrame, int(k));
                EXPECT_EQ(d.sensorCode, 0x200);
                EXPECT_NEAR(d.driverDeg, 40.0f, 0.1f);
                // The rest of the line is zero.
                const uint16_t* line = cap.data() + k * kSubFrameWords + kImageWords;
                EXPECT_TRUE(
                    std::all_of(line + Veltor::kAddInfoRecordBytes, line + kLine, [](uint16_t w) { return w == 0; }));
            }
            // Samples and line words carry the same alignment.
            const uint16_t mask = static_cast<uint16_t>((1u << (bits - 12)) - 1u);
            EXPECT_TRUE(
                std::all_of(cap.begin(), cap.end(), [&](uint16_t w) { return (w & mask) == 0 && (w >> bits) == 0; }));
        }
    }
}

// A flipped read-out is reported as mirrored.
TEST(EvkVga, FlipsShowInTheMirrorBits) {
    SimCamera cam(vgaPlane(1500));
    std::string error;
    ASSERT_EQ(cam.init(error), VELTOR_EVK_OK);
    ASSERT_EQ(cam.writeReg(reg::kReadout, reg::kHflipBit | reg::kVflipBit), VELTOR_EVK_OK);
    std::vector<uint16_t> cap(kSubFrameWords * 10);
    cam.renderCapture(0, reinterpret_cast<uint8_t*>(cap.data()));
    EXPECT_EQ(decodeLine(cap.data() + kImageWords, 0).mirror, 3);
}

// A noise-free plane: each frequency's phase at the centre is the distance's,
// no sample of the capture touches either end of the 12-bit range, and the
// centre keeps a usable amplitude out to 5.5 m.
TEST(EvkVga, NoiseFreePlaneGivesItsPhaseWithoutSaturating) {
    const size_t centre = size_t(kVgaHeight / 2) * kLine + kVgaWidth / 2;
    for (double mm : {300.0, 700.0, 1500.0, 3000.0, 4500.0, 5500.0}) {
        SCOPED_TRACE(mm);
        const std::vector<uint16_t> cap = renderVga(vgaPlane(mm));
        for (int f = 0; f < 2; ++f) {
            double phase = 0, amplitude = 0;
            phaseAt(cap, f * 5, centre, phase, amplitude);
            // Rounding moves each difference by at most one count.
            EXPECT_LT(angleDiff(phase, expectedPhase(mm, kVgaFrequencyMHz[f])), 0.75 / amplitude + 1e-3);
            EXPECT_GE(amplitude, 5.0);
        }
        for (int k = 0; k < 10; ++k) {
            const auto first = cap.begin() + long(k) * long(kSubFrameWords);
            EXPECT_TRUE(std::none_of(first, first + long(kImageWords), [](uint16_t w) { return w == 0 || w >= 4095; }));
        }
    }
}

// A vga scene encodes the path along each ray unless it says otherwise, and
// the rays go through the lens the processing library assumes: every pixel
// of a plane (centre, edges, corners) holds the phase of the distance along
// its ray through that lens.
TEST(EvkVga, PlanePhaseFollowsThePathThroughTheLibraryLens) {
    for (const char* radialLine : {"", "radial = 0\n"}) {
        SCOPED_TRACE(radialLine);
        IniFile ini;
        std::string error;
        ASSERT_TRUE(ini.parse(std::string("[camera]\nfamily = vga\n") + radialLine +
                                  "[scene]\ntype = plane\ndistance_mm = 1100\nnoise = 0\nambient = 0\n",
                              error))
            << error;
        SimConfig cfg;
        ASSERT_TRUE(configFromIni(ini, "", cfg, error)) << error;
        const bool radial = *radialLine == '\0';
        EXPECT_EQ(cfg.radial, radial);
        const std::vector<uint16_t> cap = renderVga(cfg);
        for (const auto& uv : {std::pair<int, int>{320, 240}, {0, 0}, {639, 479}, {0, 240}, {320, 0}, {600, 400}}) {
            SCOPED_TRACE(::testing::Message() << uv.first << "," << uv.second);
            const double dx = (uv.first - 320.0) / ORYN_DEFAULT_FOCAL_PX,
                         dy = (uv.second - 240.0) / ORYN_DEFAULT_FOCAL_PX;
            const double mm = radial ? 1100.0 * std::sqrt(1.0 + dx * dx + dy * dy) : 1100.0;
            double phase = 0, amplitude = 0;
            phaseAt(cap, 0, size_t(uv.second) * kLine + size_t(uv.first), phase, amplitude);
            EXPECT_LT(angleDiff(phase, expectedPhase(mm, kVgaFrequencyMHz[0])), 0.75 / amplitude + 1e-3);
        }
    }
}

// The noise of every sub-frame kind matches its model: residuals against the
// noise-free capture, divided by the modelled sigma, have mean 0 and
// variance 1. Same seed and capture number, same capture; another, not.
TEST(EvkVga, NoiseFollowsTheModelAndTheSeed) {
    SimConfig quiet = vgaPlane(1200);
    quiet.ambient = 300;
    SimConfig noisy = quiet;
    noisy.noise = 1.0;
    const std::vector<uint16_t> ref = renderVga(quiet);
    const std::vector<uint16_t> a = renderVga(noisy, 5);
    EXPECT_EQ(a, renderVga(noisy, 5));
    EXPECT_NE(a, renderVga(noisy, 6));

    const size_t centre = size_t(kVgaHeight / 2) * kLine + kVgaWidth / 2;
    for (int k : {0, 3, 4, 9}) {
        SCOPED_TRACE(k);
        // Signal at the centre row, where a is nearly constant; the modelled
        // sigma from the same terms the kit uses.
        const double exposure = 1.0;
        const double aAmp = 2000.0 * 0.09 / 0.5 * 0.5 * exposure / (1.2 * 1.2);
        const double amb = 300 * 0.5;
        const double sigma = k == 4   ? std::sqrt((amb + 0.5 * aAmp) / 2.0 + 4.0)
                             : k == 9 ? std::sqrt(amb / 2.0 + 4.0)
                                      : std::sqrt((2 * amb + aAmp) / 2.0 + 4.0);
        double sum = 0, sum2 = 0;
        int n = 0;
        for (size_t i = centre - 200; i < centre + 200; ++i) {
            const double r = double(a[size_t(k) * kSubFrameWords + i]) - double(ref[size_t(k) * kSubFrameWords + i]);
            sum += r;
            sum2 += r * r;
            ++n;
        }
        // Over 400 samples (rounding adds 1/12 of a count squared).
        const double mean = sum / n, var = sum2 / n - mean * mean;
        EXPECT_NEAR(mean / sigma, 0.0, 0.2);
        EXPECT_NEAR(var / (sigma * sigma + 1.0 / 12.0), 1.0, 0.25);
    }
}

// Faults hit whole captures: what arrives is a whole capture (or one row
// short, which the host drops), its sub-frames all of one capture number.
TEST(EvkVga, FaultsHitWholeCaptures) {
    TempDir dir;
    Kit k(dir.write("f.ini",
                    "[camera]\nfamily = vga\nrealtime = 0\n[scene]\ntype = plane\nnoise = 0\n"
                    "[faults]\ndrop_rate = 0.2\ntimeout_rate = 0.1\nwrong_size_rate = 0.2\nseed = 3\n"));
    ASSERT_EQ(k.status, VELTOR_EVK_OK);
    const uint32_t whole = 640u * 4810u * 2u;
    int good = 0, shortOnes = 0, timeouts = 0;
    uint32_t lastSeq = 0;
    bool first = true, skipped = false;
    for (int i = 0; i < 60; ++i) {
        VeltorFrame f;
        const int status = VeltorCaptureImage(k.h, &f, 2000);
        if (status == VELTOR_EVK_ERR_TIMEOUT) {
            ++timeouts;
            continue;
        }
        ASSERT_EQ(status, VELTOR_EVK_OK);
        if (!first && f.sequence > lastSeq + 1) skipped = true;
        first = false;
        lastSeq = f.sequence;
        if (f.data_size == whole) {
            ++good;
            const uint16_t* w = static_cast<const uint16_t*>(f.data);
            for (int s = 0; s < 10; ++s) {
                const Decoded d = decodeLine(w + size_t(s) * kSubFrameWords + kImageWords, 0);
                EXPECT_EQ(d.subFrame, s);
                EXPECT_EQ(d.frame, int(f.sequence & 0xFFFF));
            }
        } else {
            EXPECT_EQ(f.data_size, whole - 640u * 2u);
            ++shortOnes;
        }
        VeltorFreeImage(k.h, f);
    }
    EXPECT_GT(good, 10);
    EXPECT_GT(shortOnes, 3);
    EXPECT_GT(timeouts, 1);
    EXPECT_TRUE(skipped);  // dropped captures leave gaps in the numbering
}

// The ziggurat's draws have the moments and tail mass of a standard normal.
TEST(EvkVga, FastNormalHasTheNormalDistribution) {
    FastNormal rng(12345);
    const int n = 4000000;
    double m1 = 0, m2 = 0, m3 = 0, m4 = 0;
    const double cuts[] = {0.5, 1.0, 2.0, 3.0, FastNormal::kR, 4.0};
    int beyond[6] = {};
    for (int i = 0; i < n; ++i) {
        const double x = rng();
        m1 += x;
        m2 += x * x;
        m3 += x * x * x;
        m4 += x * x * x * x;
        for (int c = 0; c < 6; ++c)
            if (std::fabs(x) > cuts[c]) ++beyond[c];
    }
    m1 /= n;
    m2 /= n;
    m3 /= n;
    m4 /= n;
    // Standard errors over 4e6 draws: mean 5e-4, variance 7e-4, third 1.2e-3,
    // fourth 4.9e-3; allow about five of them.
    EXPECT_NEAR(m1, 0.0, 0.0025);
    EXPECT_NEAR(m2, 1.0, 0.0035);
    EXPECT_NEAR(m3, 0.0, 0.006);
    EXPECT_NEAR(m4, 3.0, 0.025);
    for (int c = 0; c < 6; ++c) {
        const double p = std::erfc(cuts[c] / std::sqrt(2.0));
        const double se = std::sqrt(p * (1 - p) / n);
        EXPECT_NEAR(double(beyond[c]) / n, p, 5 * se + 1e-7) << "beyond " << cuts[c];
    }
    // Both signs in the tail.
    FastNormal again(12345);
    int tailPos = 0, tailNeg = 0;
    for (int i = 0; i < 2000000; ++i) {
        const double x = again();
        if (x > FastNormal::kR) ++tailPos;
        if (x < -FastNormal::kR) ++tailNeg;
    }
    EXPECT_GT(tailPos, 200);
    EXPECT_GT(tailNeg, 200);
}
