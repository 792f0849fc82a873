// The exported OrynSDK functions and the handle behind them.
#include "oryn4c.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "algoWrapper.h"
#include "algo_share.h"
#include "log_wrapper.h"
#include "sdk_kernels.h"
#include "stage_cost.h"

using namespace OrynSdk;

namespace {

// Maps each Status value to its enumerator name for err; an unlisted value falls through to
// "UNKNOWN STATUS", so a new Status enumerator needs a case here.
const char* StatusText(Status s) {
    switch (s) {
    case STATUS_OK:
        return "STATUS_OK";
    case STATUS_BUSY:
        return "STATUS_BUSY";
    case STATUS_UNREACHABLE:
        return "STATUS_UNREACHABLE";
    case STATUS_INVALID_ARGUMENT:
        return "STATUS_INVALID_ARGUMENT";
    case STATUS_UNAVAILABLE:
        return "STATUS_UNAVAILABLE";
    case STATUS_GENERIC_ERROR:
        return "STATUS_GENERIC_ERROR";
    case STATUS_IOCTL_ERROR:
        return "STATUS_IOCTL_ERROR";
    case STATUS_DATA_IGNORE:
        return "STATUS_DATA_IGNORE";
    }
    return "UNKNOWN STATUS";
}

// Empty configuration directory the defaults point at.
char reg_config[60] = {0};

}  // namespace

// The handle behind every exported OrynSDK call: the algoWrapper pipeline, the geometry and work
// mode that init hands to it, the user settings that start and setDeFlyPixel pass to configAlg,
// and the depth parameters of the last frame. The order the code expects is init, then start, then
// getPhaseImage once per capture.
struct OrynSDKWrapper {
    algoWrapper algo;
    FrameProfile frameProfile{};
    WorkModeConfig workModeConfig{DOUBLE_FREQ, DOUBLE_FREQ_4PHASE_GRAY_4PHASE_BG};
    AlgoParamsCfgByUser userConfig{};
    uint32_t resultPollCount = 10;
    int32_t width = 0;
    int32_t height = 0;
    // Stays zero until the first successful getPhaseImage copies it from behind the depth values;
    // OrynSDKGetIntrinsic reads the first four floats of its lensParas.
    DepthParam lastDepthParam{};
    std::string configDir;
    std::function<void(const char*)> error = [](const char*) {};
    // userConfig and the pipeline configuration: the caller's thread and a
    // thread that changes the de-fly-pixel level meet here.
    std::mutex configMutex;

    OrynSDKWrapper() { writeUserDefaults(); }

    // Resets every user setting, including eRDOLvl to DENOISE_LEVEL_3 and a valid range of 0 to
    // 4500 mm. pcConfigDir points into configDir when OrynSDKSetConfig set one, else at the empty
    // reg_config; it is taken again on each call because reassigning configDir can move its text.
    void writeUserDefaults() {
        userConfig.bEnableAE = 0;
        userConfig.eTDenoiseLvl_Depth = DENOISE_LEVEL_0;
        userConfig.eSDenoiseLvl_Depth = DENOISE_LEVEL_3;
        userConfig.eTDenoiseLvl_Gray = DENOISE_LEVEL_0;
        userConfig.eSDenoiseLvl_Gray = DENOISE_LEVEL_0;
        userConfig.eRDOLvl = DENOISE_LEVEL_3;
        userConfig.bDeFlyPixelStyle = 1;
        userConfig.bDeHoles = 0;
        userConfig.usValidDistMinMM = 0;
        userConfig.usValidDistMaxMM = 4500;
        userConfig.pcConfigDir = configDir.empty() ? reg_config : configDir.c_str();
    }

    // snprintf cuts any text past 256 bytes; nothing is sent once error is empty.
    void err(Status status, const char* step) {
        if (!error) return;
        char text[256];
        std::snprintf(text, sizeof(text), "%s: %s", step, StatusText(status));
        error(text);
    }

    // Computes width × (height + 1) × 5 bytes, doubled unless the single-frequency mode is set:
    // 640×480 gives 1,539,200 bytes single and 3,078,400 double. The 64-bit casts keep sizes up to
    // 65535 from overflowing.
    uint64_t getRawSize() const {
        const uint64_t perFrame = static_cast<uint64_t>(width) * (static_cast<uint64_t>(height) + 1) * 5;
        return workModeConfig.subWorkMode == SINGLE_FREQ_4PHASE_GRAY ? perFrame : perFrame * 2;
    }

    // Checks the size against 1 to 65535, the range of the uint16_t ROI fields, then with
    // CheckGeometry against the current work mode, before storing anything. Returns 1 only when
    // the pipeline accepted both the profile and the work mode.
    int init(int w, int h) {
        if (w <= 0 || h <= 0 || w > 0xFFFF || h > 0xFFFF) {
            ORYN_LOG_ERROR("invalid frame size {}x{}", w, h);
            err(STATUS_INVALID_ARGUMENT, "SetFrameProfile");
            return 0;
        }
        FrameProfile profile{};
        profile.fps = 60;
        profile.roi = {static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0, 0, 1, 1};
        profile.binningMode = BINNING_MODE_OFF;
        if (algoWrapper::CheckGeometry(profile, workModeConfig) != STATUS_OK) {
            err(STATUS_INVALID_ARGUMENT, "SetFrameProfile");
            return 0;
        }
        std::lock_guard<std::mutex> lock(configMutex);
        frameProfile = profile;
        width = w;
        height = h;
        Status st = algo.SetFrameProfile(&frameProfile);
        if (st != STATUS_OK) {
            err(st, "SetFrameProfile");
            return 0;
        }
        st = algo.setWorkMode(workModeConfig);
        if (st != STATUS_OK) {
            err(st, "setWorkMode");
            if (st == STATUS_UNAVAILABLE) error("Please check the config files are exist!");
            return 0;
        }
        // This also puts a level set earlier through OrynSDKSetDeFlyPixel back to DENOISE_LEVEL_3;
        // the config directory survives.
        writeUserDefaults();
        return 1;
    }

    // configAlg must succeed before startAlg runs, so settings stored before start, such as the
    // de-fly-pixel level, take effect here.
    int start() {
        std::lock_guard<std::mutex> lock(configMutex);
        if (algo.configAlg(&userConfig) != STATUS_OK) return 0;
        return algo.startAlg() == STATUS_OK ? 1 : 0;
    }

    // Refused once the pipeline is started. Otherwise the mode is only stored; the pipeline
    // receives it through setWorkMode at the next init, whose geometry check also uses it.
    void setSingleFreq(bool single) {
        std::lock_guard<std::mutex> lock(configMutex);
        if (algo.Started()) {
            ORYN_LOG_ERROR("setSingleFreq refused: the pipeline runs with the buffer layout of the current mode");
            err(STATUS_BUSY, "setSingleFreq");
            return;
        }
        workModeConfig = single ? WorkModeConfig{SINGLE_FREQ, SINGLE_FREQ_4PHASE_GRAY}
                                : WorkModeConfig{DOUBLE_FREQ, DOUBLE_FREQ_4PHASE_GRAY_4PHASE_BG};
    }

    // The unsigned cast lets one comparison reject negatives too: -1 becomes 4294967295. Before
    // start the level is only stored; after start the whole userConfig goes to configAlg again.
    int setDeFlyPixel(int level) {
        if (static_cast<unsigned>(level) > 5u) {
            error("Invalid level!");
            return 0;
        }
        std::lock_guard<std::mutex> lock(configMutex);
        userConfig.eRDOLvl = static_cast<DENOISE_LEVEL>(level);
        if (!algo.Started()) return 1;  // applied at Start
        return algo.configAlg(&userConfig) == STATUS_OK ? 1 : 0;
    }

    int getDeFlyPixel() {
        std::lock_guard<std::mutex> lock(configMutex);
        return static_cast<int>(userConfig.eRDOLvl);
    }

    // Widens one capture's depth, amplitude and confidence results into the caller's float arrays,
    // each width × height long. Returns 1 only when all three were converted; every path that
    // holds the depth result ends with ReadyNextAlgo.
    int getPhaseImage(const unsigned char* raw, float* depth, float* amplitude, float* confidence) {
        if (raw == nullptr || depth == nullptr || amplitude == nullptr || confidence == nullptr) {
            error("Invalid Data!");
            return 0;
        }
        if (algo.processFrame(raw) != STATUS_OK) return 0;
        OutputImage* d = nullptr;
        OutputImage* a = nullptr;
        OutputImage* c = nullptr;
        // One bounded wait for this capture's result; a capture without a
        // result is a failure, never a reason to wait for the next one.
        if (algo.GetAlgoData(FRAME_DATA_DEPTH, &d) != STATUS_OK || d == nullptr) return 0;
        if (algo.GetAlgoData(FRAME_DATA_AMPLITUDE, &a) != STATUS_OK || a == nullptr ||
            algo.GetAlgoData(FRAME_DATA_CONFIDENCE, &c) != STATUS_OK || c == nullptr) {
            algo.ReadyNextAlgo();
            return 0;
        }
        const uint64_t n = static_cast<uint64_t>(width) * height;
        // Depth needs 2·width·(height + 1) bytes: n values plus one line, whose start holds
        // lastDepthParam. Amplitude needs 2 bytes and confidence 1 byte per pixel. At 640×480 that
        // is 615,680, 614,400 and 307,200 bytes.
        if (d->size < 2 * static_cast<uint64_t>(width) * (height + 1ull) || a->size < 2 * n || c->size < n) {
            error("Invalid Result!");
            algo.ReadyNextAlgo();
            return 0;
        }
        const auto t0 = std::chrono::steady_clock::now();
        Kernels::u16ToFloatFast(static_cast<const uint16_t*>(d->data), n, depth);
        std::memcpy(&lastDepthParam, static_cast<const char*>(d->data) + 2 * n, sizeof(lastDepthParam));
        Kernels::u16ToFloatFast(static_cast<const uint16_t*>(a->data), n, amplitude);
        Kernels::u8ToFloatFast(static_cast<const uint8_t*>(c->data), n, confidence);
        StageCost::Get().Set(StageCost::kFloatOut, std::chrono::steady_clock::now() - t0);
        algo.ReadyNextAlgo();
        return 1;
    }
};

extern "C" {

// *out is written only on success. Each creation switches the shared Logger off, which overrides a
// level set earlier through OrynSDKSetLogLevel.
ORYN4C_API int OrynSDKCreate(OrynSDKWrapper** out) {
    if (out == nullptr) return 0;
    try {
        OrynSDKWrapper* h = new OrynSDKWrapper();
        Logger::GetInstance()->SetLogLevel("off", true);
        *out = h;
        return 1;
    } catch (...) {
        return 0;
    }
}

// Clears the caller's pointer first, so a repeated call with it does nothing. While the pipeline
// is started and algoCommon runs, one all-zero frame, sized from a work buffer's raw plane, goes
// through processFrame. Exceptions are swallowed so the handle is always deleted.
ORYN4C_API void OrynSDKDestroy(OrynSDKWrapper** handle) {
    if (handle == nullptr) return;
    OrynSDKWrapper* h = *handle;
    *handle = nullptr;
    if (h == nullptr) return;
    try {
        if (h->algo.Started() && algoCommon::GetInstance()->IsRunning()) {
            // A last frame for a correction worker that waits for captures; the
            // shutdown below wakes every stage queue as well.
            std::shared_ptr<ImageBuffer> raw;
            if (ImageBufferManager::GetInstance()->GetInBufsVector(BUFFER_USE_WORK, raw) == 0) {
                std::vector<unsigned char> scratch(raw->planes[PLANE_RAW].size, 0);
                (void)h->algo.processFrame(scratch.data());
            }
        }
    } catch (...) {
    }
    h->error = nullptr;
    delete h;
}

ORYN4C_API int OrynSDKInit(OrynSDKWrapper* handle, int width, int height) {
    return handle != nullptr ? handle->init(width, height) : 0;
}

// A negative size is rejected before the unsigned cast; 1 means setCaliData returned 0.
ORYN4C_API int OrynSDKSetCaliData(OrynSDKWrapper* handle, const unsigned char* data, int size) {
    if (handle == nullptr || data == nullptr || size < 0) return 0;
    return handle->algo.setCaliData(const_cast<unsigned char*>(data), static_cast<unsigned>(size)) == 0 ? 1 : 0;
}

// A null directory keeps the current one and still returns 1; configAlg sees a new one from its
// next call, at start or in setDeFlyPixel.
ORYN4C_API int OrynSDKSetConfig(OrynSDKWrapper* handle, const char* configDir) {
    if (handle == nullptr) return 0;
    if (configDir != nullptr) {
        std::lock_guard<std::mutex> lock(handle->configMutex);
        handle->configDir = configDir;
        handle->userConfig.pcConfigDir = handle->configDir.c_str();
    }
    return 1;
}

ORYN4C_API int OrynSDKStart(OrynSDKWrapper* handle) { return handle != nullptr ? handle->start() : 0; }

ORYN4C_API void OrynSDKSetSingleFreq(OrynSDKWrapper* handle, bool single) {
    if (handle != nullptr) handle->setSingleFreq(single);
}

ORYN4C_API bool OrynSDKIsSingleFreq(OrynSDKWrapper* handle) {
    return handle != nullptr && handle->workModeConfig.subWorkMode == SINGLE_FREQ_4PHASE_GRAY;
}

ORYN4C_API int OrynSDKSetDeFlyPixel(OrynSDKWrapper* handle, int level) {
    return handle != nullptr ? handle->setDeFlyPixel(level) : 0;
}

ORYN4C_API int OrynSDKGetDeFlyPixel(OrynSDKWrapper* handle) { return handle != nullptr ? handle->getDeFlyPixel() : -1; }

ORYN4C_API int OrynSDKGetPhaseImage(OrynSDKWrapper* handle, const unsigned char* raw, float* depth, float* amplitude,
                                    float* confidence) {
    return handle != nullptr ? handle->getPhaseImage(raw, depth, amplitude, confidence) : 0;
}

// out needs room for four floats; before any successful GetPhaseImage they are zero.
ORYN4C_API int OrynSDKGetIntrinsic(OrynSDKWrapper* handle, float* out) {
    if (handle == nullptr || out == nullptr) return 0;
    std::memcpy(out, handle->lastDepthParam.lensParas, 4 * sizeof(float));
    return 1;
}

ORYN4C_API void OrynSDKSetLogLevel(const char* level, int toConsole) {
    if (level == nullptr) return;
    Logger::GetInstance()->SetLogLevel(level, toConsole != 0);
}

// numPhases and addInfoLines are narrowed to uint16_t, hence the 0xFFFF bound; width and height
// only need to be non-negative.
ORYN4C_API int OrynSDKConvertEndian(unsigned short* data, int numPhases, int width, int height, int addInfoLines) {
    if (numPhases < 0 || width < 0 || height < 0 || addInfoLines < 0 || numPhases > 0xFFFF || addInfoLines > 0xFFFF) {
        ORYN_LOG_ERROR("ConvertEndian: invalid geometry {} phases, {}x{}, {} add-info lines", numPhases, width, height,
                       addInfoLines);
        return 0;
    }
    FrameDetail detail{};
    detail.imageWidth = static_cast<uint32_t>(width);
    detail.imageHeight = static_cast<uint32_t>(height);
    detail.addInfoLines = static_cast<uint16_t>(addInfoLines);
    detail.numPhases = static_cast<uint16_t>(numPhases);
    return ConvertDataEndian(detail, data) == STATUS_OK ? 1 : 0;
}

}  // extern "C"
