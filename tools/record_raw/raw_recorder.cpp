#include "raw_recorder.h"

#include <vector>

#include "VeltorDevice.h"
#include "veltor_evk_recording.h"

namespace Veltor {

RawRecordingResult recordRawCaptures(VeltorTOFCamera& camera, const std::string& path, int captures,
                                     int16_t frameTimeoutMs) {
    RawRecordingResult result;
    const CameraInfo info = camera.getCameraInfo();
    // Four-phase family: four sub-frames of 240 x 180 (RAW interleaves their
    // rows). VGA family: one kit frame is a whole capture of width x rawHeight
    // 12-bit samples (sub-frames and their add-info lines one after another),
    // which RAW hands over as they are.
    const bool vga = info.device_type == VGA;
    if (!vga && info.device_type != HQVGA) {
        result.error = "unknown camera family";
        return result;
    }
    if (vga && (info.width == 0 || info.height == 0)) {
        result.error = "the camera reports no capture size";
        return result;
    }
    // A single-frequency sensor (five sub-frames of 480 or 240 rows plus
    // their add-info lines): the VGA model must expect that mode before it
    // starts.
    if (vga && (info.height == (480 + 1) * 5 || info.height == (240 + 1) * 5) && camera.setControl(MODE, 0) != 0) {
        result.error = "cannot select single frequency for a " + std::to_string(info.width) + " x " +
                       std::to_string(info.height) + " capture";
        return result;
    }
    const uint32_t W = vga ? info.width : kHqvgaWidth;
    const uint32_t H = vga ? info.height : kHqvgaHeight;
    const uint32_t P = vga ? 1 : kHqvgaSubFrames;

    int fps = 0;
    if (camera.getControl(FRAME_RATE, &fps) != 0 || fps <= 0) fps = 30;

    veltor_evk::RecordingHeader header;
    header.width = W;
    header.height = H;
    header.bitWidth = 12;
    header.subFrames = P;
    header.frameRate = static_cast<uint32_t>(fps);
    veltor_evk::RecordingWriter writer;
    if (!writer.open(path, header, result.error)) return result;

    int rc = camera.start(RAW);
    if (rc != 0) {
        result.error = "start failed: " + std::string(to_str(rc));
        return result;
    }
    std::vector<uint16_t> capture(size_t{W} * H * P);
    while (result.captures < captures) {
        VeltorFrameBuffer* frame = camera.requestFrame(frameTimeoutMs);
        if (frame == nullptr) {
            result.error = "no frame within " + std::to_string(frameTimeoutMs) + " ms";
            break;
        }
        FrameFormat fmt;
        const int16_t* raw = static_cast<const int16_t*>(frame->getData(RAW));
        if (raw == nullptr || frame->getFormat(RAW, fmt) != 0 || fmt.width != W || fmt.height != H * P) {
            camera.releaseFrame(frame);
            result.error = "unexpected raw frame geometry";
            break;
        }
        if (vga) {
            for (size_t i = 0; i < capture.size(); ++i)
                capture[i] = static_cast<uint16_t>(static_cast<uint16_t>(raw[i]) & 0xFFFu);
        } else {
            // RAW row 4r + p is row r of sub-frame p, each sample the signed
            // 11-bit value times 16: back to the sensor's 12-bit container.
            for (uint32_t r = 0; r < H; ++r)
                for (uint32_t p = 0; p < P; ++p)
                    for (uint32_t c = 0; c < W; ++c) {
                        const int value = raw[(size_t{P} * r + p) * W + c] / 16;
                        capture[(size_t{p} * H + r) * W + c] = static_cast<uint16_t>(value & 0xFFF);
                    }
        }
        camera.releaseFrame(frame);
        if (!writer.append(capture.data(), capture.size() * sizeof(uint16_t))) {
            result.error = "cannot write \"" + path + "\"";
            break;
        }
        ++result.captures;
    }
    camera.stop();
    if (!writer.finish() && result.error.empty()) result.error = "cannot finish \"" + path + "\"";
    return result;
}

}  // namespace Veltor
