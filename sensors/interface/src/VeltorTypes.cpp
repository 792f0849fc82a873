/*
 * Text of the result codes, and classification of the board from its device-tree model string.
 */
#include "VeltorTypes.h"

#include <cstring>

namespace Veltor {

const char* to_str(TofErrorCode code) {
    switch (code) {
    case VeltorSuccess:
        return "Success";
    case VeltorInvalidParameter:
        return "Invalid parameter";
    case VeltorNoCache:
        return "No cache";
    case VeltorUnkownDevice:
        return "Unkown device";
    case VeltorNotImplemented:
        return "Not implemented";
    case VeltorSkipFrame:
        return "Skip frame";
    case VeltorSystemError:
        return "System error";
    // NoPermission and UnkownError share the fallback text with values outside the enum.
    case VeltorNoPermission:
    case VeltorUnkownError:
        break;
    }
    return "Unknown error";
}

PlatformKind classifyPlatform(const char* model) {
    if (model == nullptr) return PLATFORM_UNKNOWN;
    auto has = [model](const char* text) { return std::strstr(model, text) != nullptr; };
    // Matching is case-sensitive substring search, and the order matters: a Jetson string naming
    // Xavier is PLATFORM_JETSON even if it also names Orin, and TX1 or Nano wins over Orin.
    if (has("Jetson")) {
        if (has("Xavier")) return PLATFORM_JETSON;
        if (has("TX1") || has("Nano")) return PLATFORM_JETSON_NANO;
        if (has("Orin")) return PLATFORM_JETSON_ORIN;
        return PLATFORM_JETSON;
    }
    // An Orin model string without "Jetson" is classed as PLATFORM_JETSON, not
    // PLATFORM_JETSON_ORIN.
    if (has(" Orin")) return PLATFORM_JETSON;
    if (has("Raspberry")) {
        if (has("Pi 5") || has("Pi Compute Module 5")) return PLATFORM_RASPBERRY_PI_5;
        return PLATFORM_RASPBERRY_PI;
    }
    if (has("Radxa ROCK") || has("rv1126b")) return PLATFORM_ROCKCHIP;
    return PLATFORM_UNKNOWN;
}

}  // namespace Veltor
