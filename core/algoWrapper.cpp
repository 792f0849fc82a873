/*
 * Runs one caller's side of a shared calibration and post-processing pipeline. The constructor
 * wires both stage singletons to the shared algoCommon, once per process. SetFrameProfile and
 * setWorkMode record the geometry, configAlg reads the configuration and allocates the buffer
 * pool, and startAlg starts the stages. processFrame copies one capture into a work buffer's raw
 * plane, marks it pending and pushes it to the raw queue. GetAlgoData then waits for the result
 * whose sequence id matches the last push, copies its planes into a process-wide output buffer and
 * returns a pointer to one plane; ReadyNextAlgo re-arms that wait. The remaining functions are
 * standalone raw-frame utilities that rewrite 16-bit words in place or into a second buffer.
 */
#include "algoWrapper.h"

#include <omp.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "cali_algo.h"
#include "log_wrapper.h"
#include "pp_algo.h"
#include "sdk_kernels.h"
#include "stage_cost.h"

namespace OrynSdk {

namespace {

// Logged by setWorkMode each time a work mode is set.
constexpr const char* kSdkVersion = "v2.0.250109";
// Thread count set by processFrame for later OpenMP parallel regions on the calling thread.
constexpr int kCallerThreads = 4;

// fetch_add gives each capture a distinct sequence id, wrapping after 2^32 captures; GetAlgoData
// matches results against it.
std::atomic<uint32_t> cnt{0};           // capture counter of the process
// Refilled by PpGetOutBufs on every GetAlgoData call, and shared by all instances; the plane
// pointers handed to the caller point into the buffer it holds.
std::shared_ptr<ImageBuffer> ppOutTmp;  // the caller's copy of the result

// Reads two bytes as little-endian whatever the host order, e.g. bytes 0x34, 0x12 give 0x1234.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Logs the add-info fields of a packed add-info line.
void logAddInfo(unsigned phase, const uint8_t* b, bool info) {
  // info picks the log level: reduceResolution logs at info, formatFrameData at debug.
  if (info) {
    ORYN_LOG_INFO("CaliAlgo phase{}: depth id = {}, frame id = {}, subframe id = {}, phase_cnt id = {}",
                  phase, le16(b + 4), le16(b + 8), le16(b + 10), b[12]);
    ORYN_LOG_INFO(
        "burst_num = {}, x_start = {}, x_size = {}, x_step = {}, y_start = {}, y_size = {}, y_step = {}",
        le16(b + 24), le16(b + 26), b[28], b[29], le16(b + 30), le16(b + 32), b[34]);
  } else {
    ORYN_LOG_DEBUG("CaliAlgo phase{}: depth id = {}, frame id = {}, subframe id = {}, phase_cnt id = {}",
                   phase, le16(b + 4), le16(b + 8), le16(b + 10), b[12]);
    ORYN_LOG_DEBUG(
        "burst_num = {}, x_start = {}, x_size = {}, x_step = {}, y_start = {}, y_size = {}, y_step = {}",
        le16(b + 24), le16(b + 26), b[28], b[29], le16(b + 30), le16(b + 32), b[34]);
  }
}

// Packs words [s, s + 116) into bytes 2s .. 2s + 115, one low byte each,
// after shifting each word right by shift (increasing j keeps it safe).
void packAddInfo(uint16_t* words, uint64_t s, unsigned shift, bool storeWord) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(words);
  for (uint64_t j = 0; j < 116; ++j) {
    const uint16_t v = static_cast<uint16_t>(words[s + j] >> shift);
    // With storeWord the shifted value is also written back; the packed bytes end inside word
    // s+57, so words s+58 to s+115 keep that shifted value.
    if (storeWord) words[s + j] = v;
    // Byte 2s+j lies in word s+j/2, which was already read; e.g. j = 5 writes into word s+2 while
    // word s+5 is read intact.
    bytes[2 * s + j] = static_cast<uint8_t>(v & 0xFF);
  }
}

// Milliseconds elapsed since t0 on the monotonic clock, with the fractional part kept.
double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

// Sub-work modes 1 and 10 give 4 phases, 2, 3 and 11 give 5, and 7 to 9 give 7. Any other value
// gives 0, which CheckGeometry rejects and which makes RawBytes 0, so processFrame refuses the
// capture.
unsigned PhasesPerFrame(uint32_t sub) {
  if (sub == 1 || sub == 10) return 4;
  if (sub == 2 || sub == 3 || sub == 11) return 5;
  if (sub >= 7 && sub <= 9) return 7;
  return 0;
}

Status ConvertDataEndian(FrameDetail d, void* data) {
  // Lines per phase image, e.g. height 484 with 4 phases gives 121. A phase count of 0 gives 0
  // instead of dividing by zero, and it also turns packing off below.
  const uint32_t phaseH = d.numPhases == 0 ? 0 : d.imageHeight / d.numPhases;
  ORYN_LOG_DEBUG("ConvertDataEndian imageWidth:{}, imageHeight:{}, numPhases:{}, addInfoLines:{},phaseH:{}",
                 d.imageWidth, d.imageHeight, d.numPhases, d.addInfoLines, phaseH);
  const auto t0 = std::chrono::steady_clock::now();
  if (data == nullptr) {
    ORYN_LOG_ERROR("ConvertDataEndian: data is null");
    return STATUS_INVALID_ARGUMENT;
  }
  // Packing runs only with at least one phase and one add-info line; otherwise only the word
  // reordering happens.
  const bool pack = d.numPhases > 0 && d.addInfoLines > 0;
  // All checks come before any write, so a refused call leaves the buffer unchanged. The add-info
  // area is the last addInfoLines lines of each phase image.
  if (pack && d.addInfoLines > phaseH) {
    ORYN_LOG_ERROR("ConvertDataEndian: {} add-info lines do not fit a phase image of {} lines",
                   d.addInfoLines, phaseH);
    return STATUS_INVALID_ARGUMENT;
  }
  if (pack && d.imageWidth < 116) {
    ORYN_LOG_ERROR("ConvertDataEndian: width {} cannot hold the 116 add-info values", d.imageWidth);
    return STATUS_INVALID_ARGUMENT;
  }
  // Computed in 64 bits so width × height cannot overflow.
  const uint64_t words = static_cast<uint64_t>(d.imageWidth) * d.imageHeight;
  uint16_t* w = static_cast<uint16_t*>(data);
  // Every word is rewritten before packing, because packAddInfo reads the reordered words.
  Kernels::reorderWordsFast(w, words, true, 4, 0);
  if (pack) {
    for (uint64_t p = 0; p < d.numPhases; ++p) {
      // Start of phase p's add-info area: skip p whole phase images, then all but the last
      // addInfoLines lines. E.g. width 320, phaseH 241 and one add-info line put phase 1 at
      // 320×240 + 320×241 = 153920.
      const uint64_t s = static_cast<uint64_t>(d.imageWidth) * (phaseH - d.addInfoLines) +
                         p * static_cast<uint64_t>(d.imageWidth) * phaseH;
      // Shift 0 and no write-back, since the words were already reordered; only the packed bytes
      // change.
      packAddInfo(w, s, 0, false);
    }
  }
  ORYN_LOG_DEBUG("---------- Covert Data cost:{}ms", msSince(t0));
  return STATUS_OK;
}

// call_once makes only the first algoWrapper of the process register the two config receivers and
// the stage steps on the shared algoCommon. Later instances reuse them, so creating more wrappers
// adds no duplicate receivers.
algoWrapper::algoWrapper() : common(algoCommon::GetInstance()) {
  static std::once_flag wired;
  std::call_once(wired, [this] {
    common->AddConfigReceiver(
        [](TofConfig c, AlgoCfgParams p) { return CaliAlgo::GetInstance()->ConfigParams(c, p); });
    common->AddConfigReceiver(
        [](TofConfig c, AlgoCfgParams p) { return PpAlgo::GetInstance()->ConfigParams(c, p); });
    (void)common->SetStageSteps([] { return CaliAlgo::GetInstance()->ProcCaliAlgo(); },
                                [] { return PpAlgo::GetInstance()->ProcPpAlgo(); });
  });
}

algoWrapper::~algoWrapper() {
  (void)common->clear();
  ORYN_LOG_INFO("~algoWrapper success");
}

Status algoWrapper::SetFrameProfile(const FrameProfile* profile) {
  // A null profile is accepted and leaves the stored profile as it was.
  if (profile != nullptr) frameProfile = *profile;
  return STATUS_OK;
}

Status algoWrapper::setWorkMode(WorkModeConfig mode) {
  ORYN_LOG_INFO("ORYN SDK Version: {}", kSdkVersion);
  workModeConfig = mode;
  return STATUS_OK;
}

Status algoWrapper::setCaliData(unsigned char* data, unsigned size) {
  // Forwards to the shared algoCommon and casts its integer result to Status.
  return static_cast<Status>(common->setCaliData(data, size));
}

Status algoWrapper::CheckGeometry(const FrameProfile& profile, const WorkModeConfig& mode) {
  const ROI& r = profile.roi;
  // Zero sizes are refused before any further check, and the width must divide by 4, e.g. 320
  // passes and 322 is refused.
  if (r.xSize == 0 || r.ySize == 0 || r.xSize % 4 != 0) {
    ORYN_LOG_ERROR("unsupported geometry {}x{}: the width must be a non-zero multiple of 4", r.xSize,
                   r.ySize);
    return STATUS_INVALID_ARGUMENT;
  }
  if (profile.binningMode != BINNING_MODE_OFF) {
    ORYN_LOG_ERROR("unsupported geometry: binning mode {} is not supported by the buffer pool",
                   static_cast<uint32_t>(profile.binningMode));
    return STATUS_INVALID_ARGUMENT;
  }
  // Any non-zero result from CheckRoiBinning becomes STATUS_INVALID_ARGUMENT.
  if (CaliAlgo::CheckRoiBinning(r, profile.binningMode) != 0) return STATUS_INVALID_ARGUMENT;
  const unsigned lines = CaliAlgo::CalcAddInfoLines(r.xSize, r.ySize);
  // RawBytes, formatFrameData and reduceResolution size frames with exactly one add-info line per
  // phase image (the + 1 on the height), so any other count is refused.
  if (lines != 1) {
    ORYN_LOG_ERROR(
        "unsupported geometry {}x{}: needs {} add-info lines per phase image, the buffer pool takes 1",
        r.xSize, r.ySize, lines);
    return STATUS_INVALID_ARGUMENT;
  }
  // RawBytes multiplies the frame count by the phase count, so zero from either one marks the mode
  // as unknown.
  const unsigned frames = algoCommon::CalcFrameNumPerDepth(mode.workMode, mode.subWorkMode);
  if (frames == 0 || PhasesPerFrame(mode.subWorkMode) == 0) {
    ORYN_LOG_ERROR("unsupported work mode {}/{}", static_cast<uint32_t>(mode.workMode),
                   static_cast<uint32_t>(mode.subWorkMode));
    return STATUS_INVALID_ARGUMENT;
  }
  // Last check, against the pool layout; its status is returned unchanged, STATUS_OK included.
  const Status fits = ImageBufferManager::GetInstance()->CheckImageGroupFits(profile, mode, frames);
  if (fits != STATUS_OK) {
    ORYN_LOG_ERROR("unsupported geometry {}x{}: the buffer pool cannot hold it", r.xSize, r.ySize);
  }
  return fits;
}

// Bytes = width × (height + 1 add-info line) × phases × frames × 2 bytes per word, in 64 bits.
// E.g. 320×240 with 4 phases and 2 frames gives 320 × 241 × 4 × 2 × 2 = 1233920. An unknown mode
// gives 0.
uint64_t algoWrapper::RawBytes() const {
  const uint64_t w = frameProfile.roi.xSize;
  const uint64_t h = frameProfile.roi.ySize + 1ull;
  const uint64_t frames =
      algoCommon::CalcFrameNumPerDepth(workModeConfig.workMode, workModeConfig.subWorkMode);
  return w * h * PhasesPerFrame(workModeConfig.subWorkMode) * frames * 2;
}

Status algoWrapper::configAlg(AlgoParamsCfgByUser* user) {
  // The camera status is not returned on its own. When the camera step fails, the pool check's
  // result is ignored too, and the outcome rests on FillAlgoParas.
  const Status cam = common->FillCameraParas(user, workModeConfig, frameProfile);
  const unsigned frames =
      algoCommon::CalcFrameNumPerDepth(workModeConfig.workMode, workModeConfig.subWorkMode);
  ImageBufferManager* mgr = ImageBufferManager::GetInstance();
  // Refused before the stages are re-initialised for a layout the pool
  // does not have.
  const Status fits = mgr->CheckImageGroupFits(frameProfile, workModeConfig, frames);
  if (cam == STATUS_OK && fits != STATUS_OK) {
    ORYN_LOG_ERROR("configuration refused: the buffer pool cannot hold this profile");
    return fits;
  }
  const Status algo = common->FillAlgoParas(user);
  if (algo != STATUS_OK) return algo;
  // Reached only after FillAlgoParas succeeds; the pool is allocated for the same profile, mode
  // and frame count that were just checked.
  return mgr->AllocImageGroupBuffer(frameProfile, workModeConfig, frames);
}

Status algoWrapper::startAlg() {
  ORYN_LOG_INFO("open thread pool");
  const Status st = common->startAlg();
  // A failed start leaves started_ as it was.
  if (st == STATUS_OK) started_ = true;
  return st;
}

Status algoWrapper::processFrame(const void* raw) {
  timespec ts{};
  // Monotonic milliseconds, e.g. 12 s and 345678901 ns give 12345; written to the timestamp plane
  // only when the buffer has one.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t timestamp =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  std::shared_ptr<ImageBuffer> buf;
  ImageBufferManager* mgr = ImageBufferManager::GetInstance();
  // A non-zero pool code is returned as the Status, and nothing is copied.
  const int code = mgr->GetInBufsVector(BUFFER_USE_WORK, buf);
  if (code != 0) return static_cast<Status>(code);
  CaliAlgo* cali = CaliAlgo::GetInstance();
  // Checked before the sequence counter advances, so a dropped capture uses up no sequence id.
  if (cali->RawPlanePending()) {
    ORYN_LOG_WARN("raw buffer still holds a capture the correction has not taken, capture dropped");
    return STATUS_BUSY;
  }
  const uint64_t bytes = RawBytes();
  // An unknown mode (0 bytes) or a capture larger than the raw plane is refused before anything is
  // copied.
  if (bytes == 0 || bytes > buf->planes[PLANE_RAW].size) {
    ORYN_LOG_ERROR("capture of {} bytes does not fit the raw plane of {} bytes", bytes,
                   buf->planes[PLANE_RAW].size);
    return STATUS_INVALID_ARGUMENT;
  }
  const uint32_t seq = cnt.fetch_add(1);
  ORYN_LOG_INFO("*************capture {} ***************", seq);
  omp_set_num_threads(kCallerThreads);
  const auto t0 = std::chrono::steady_clock::now();
  std::memcpy(buf->planes[PLANE_RAW].data, raw, bytes);
  if (buf->planes[PLANE_TIMESTAMP].data != nullptr) {
    std::memcpy(buf->planes[PLANE_TIMESTAMP].data, &timestamp, sizeof(timestamp));
  }
  buf->seqId = seq;
  buf->inUse = 1;
  // Raised before the push and lowered again if the push fails; processFrame refuses new captures
  // while it is up.
  cali->MarkRawPlanePending(true);
  // Measured before the push: from the push on the correction thread may run.
  StageCost::Get().Set(StageCost::kRawCopy, std::chrono::steady_clock::now() - t0);
  // The sequence id is already taken, so a refused push leaves a gap in the ids, while submitted_
  // and lastSubmittedSeq_ still describe the previous capture.
  if (!mgr->WaitAndPush_raw(*buf)) {
    cali->MarkRawPlanePending(false);
    ORYN_LOG_WARN("raw data full,waiting...");
    return STATUS_BUSY;
  }
  submitted_ = true;
  // GetAlgoData waits for this id and discards results of earlier captures.
  lastSubmittedSeq_ = seq;
  return STATUS_OK;
}

Status algoWrapper::GetAlgoData(FrameDataType type, OutputImage** out, std::chrono::milliseconds timeout) {
  ImageBufferManager* mgr = ImageBufferManager::GetInstance();
  // Runs on every call, including those that only return the cached planes, so a pool failure is
  // always reported first.
  const int code = mgr->PpGetOutBufs(BUFFER_USE_OUTPUT, ppOutTmp);
  if (code != 0) return static_cast<Status>(code);
  // readyForNext starts true and is cleared once a result is copied. Until ReadyNextAlgo sets it
  // again, calls only hand out planes of the copy already made.
  if (readyForNext) {
    if (!submitted_) {
      ORYN_LOG_WARN("no capture submitted, no result to wait for");
      return STATUS_UNAVAILABLE;
    }
    // One deadline covers the whole loop, so discarded late results cannot stretch the wait beyond
    // timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::shared_ptr<ImageBuffer> res;
    ImageBufferManager::Clock::duration queued{};
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        ORYN_LOG_WARN("no pp out data for capture {} within {}ms", lastSubmittedSeq_, timeout.count());
        return STATUS_UNAVAILABLE;
      }
      res = mgr->PpOutQueue().PopFor(deadline - now, &queued);
      // An empty pop retries, and the deadline check at the top of the loop ends it.
      if (!res) continue;
      if (res->seqId != lastSubmittedSeq_) {
        ORYN_LOG_WARN("late result of capture {} discarded, waiting for {}", res->seqId, lastSubmittedSeq_);
        continue;
      }
      break;
    }
    // Records the queued duration PopFor reported for the accepted result.
    StageCost::Get().Set(StageCost::kOutHandoff, queued);
    // Returns with readyForNext still set, so the next call waits for a result again.
    if (res->planes[PLANE_DEPTH].data == nullptr) {
      ORYN_LOG_INFO("no pp out data waiting...");
      return STATUS_DATA_IGNORE;
    }
    const auto t0 = std::chrono::steady_clock::now();
    // Only these five planes are copied, so the other planes of ppOutTmp keep whatever they held.
    // Each copy takes the smaller of the two sizes, so a size mismatch copies only the common
    // part.
    for (PlaneIndex p : {PLANE_DEPTH, PLANE_GRAY, PLANE_BG, PLANE_AMPLITUDE, PLANE_CONFIDENCE}) {
      const OutputImage& src = res->planes[p];
      const OutputImage& dst = ppOutTmp->planes[p];
      if (src.data != nullptr && dst.data != nullptr)
        std::memcpy(dst.data, src.data, std::min(src.size, dst.size));
    }
    ppOutTmp->seqId = res->seqId;
    StageCost::Get().Set(StageCost::kResultCopy, std::chrono::steady_clock::now() - t0);
    ORYN_LOG_DEBUG("----------GetAlgoData memcpy cost:{}ms", msSince(t0));
    readyForNext = false;
  }
  // The result above is consumed and readyForNext is cleared even when out is null.
  if (out == nullptr) return STATUS_OK;
  PlaneIndex plane = PLANE_COUNT;
  // Maps the public type to a plane index. Values not listed, such as 3 or anything above 9, fall
  // to default and leave PLANE_COUNT.
  switch (type) {
    case FRAME_DATA_RAW:
      plane = PLANE_RAW;
      break;
    case FRAME_DATA_REG_RGB:
      plane = PLANE_REG_RGB;
      break;
    case FRAME_DATA_DEPTH:
      plane = PLANE_DEPTH;
      break;
    case FRAME_DATA_CONFIDENCE:
      plane = PLANE_CONFIDENCE;
      break;
    case FRAME_DATA_POINT_CLOUD:
      plane = PLANE_POINT_CLOUD;
      break;
    case FRAME_DATA_GRAY:
      plane = PLANE_GRAY;
      break;
    case FRAME_DATA_BG:
      plane = PLANE_BG;
      break;
    case FRAME_DATA_AMPLITUDE:
      plane = PLANE_AMPLITUDE;
      break;
    case FRAME_DATA_FLAG:
      plane = PLANE_FLAG;
      break;
    default:
      break;
  }
  // An unsupported type still returns STATUS_OK; the null *out is the only signal.
  if (plane == PLANE_COUNT) {
    ORYN_LOG_ERROR("unsupported data type!");
    *out = nullptr;
    return STATUS_OK;
  }
  *out = &ppOutTmp->planes[plane];
  return STATUS_OK;
}

Status algoWrapper::getAEIntTime(unsigned short* out, unsigned char count) {
  return CaliAlgo::GetInstance()->getCurrIntTime(out, count);
}

Status algoWrapper::fmtDepthByConfid(OutputImage* depth, OutputImage* conf, unsigned char threshold) {
  if (depth == nullptr || conf == nullptr) {
    ORYN_LOG_ERROR("NULL == depth || NULL == conf");
    return STATUS_INVALID_ARGUMENT;
  }
  if (depth->data == nullptr || conf->data == nullptr) {
    ORYN_LOG_ERROR("NULL == depth->data || NULL == conf->data");
    return STATUS_INVALID_ARGUMENT;
  }
  // Pixel count in 64 bits; depth needs 2 bytes per pixel and confidence 1, e.g. 320×240 needs
  // 153600 and 76800 bytes.
  const uint64_t n = static_cast<uint64_t>(frameProfile.roi.xSize) * frameProfile.roi.ySize;
  if (depth->size < 2 * n || conf->size < n) {
    ORYN_LOG_ERROR("invalid buffer size!");
    return STATUS_INVALID_ARGUMENT;
  }
  Kernels::maskDepthFast(static_cast<uint16_t*>(depth->data), static_cast<const uint8_t*>(conf->data), n,
                         threshold);
  return STATUS_OK;
}

Status algoWrapper::convert10BitCSI2To16Bit(void* src, unsigned srcSize, void* dst, unsigned dstSize) {
  // Each 5-byte group yields four 16-bit words, i.e. 8 bytes, hence srcSize × 16 = dstSize × 10
  // (e.g. 5 in, 8 out), with the products in 64 bits.
  if (static_cast<uint64_t>(srcSize) * 16 != static_cast<uint64_t>(dstSize) * 10) {
    ORYN_LOG_ERROR("input size:{} * 16 != output size:{} * 10", srcSize, dstSize);
    return STATUS_INVALID_ARGUMENT;
  }
  if (srcSize % 5 != 0) {
    ORYN_LOG_ERROR("input size:{} % packSize != 0", srcSize);
    return STATUS_INVALID_ARGUMENT;
  }
  // A zero size passes even with null pointers, and the kernel is then called with zero groups.
  if (srcSize != 0 && (src == nullptr || dst == nullptr)) {
    ORYN_LOG_ERROR("rawBuf is NULL");
    return STATUS_INVALID_ARGUMENT;
  }
  Kernels::unpackRaw10Fast(static_cast<const uint8_t*>(src), srcSize / 5, static_cast<uint16_t*>(dst));
  return STATUS_OK;
}

Status algoWrapper::formatFrameData(void* data, unsigned size, FrameResolution res, bool swapBytes,
                                    PixelFormat format) {
  const unsigned phases = PhasesPerFrame(workModeConfig.subWorkMode);
  // Expected bytes = width × 2 × phases × (height + 1), the extra line per phase holding add-info.
  // E.g. 640×480 with 4 phases gives 640 × 2 × 4 × 481 = 2462720.
  const uint64_t expected =
      static_cast<uint64_t>(res.width) * 2 * phases * (static_cast<uint64_t>(res.height) + 1);
  ORYN_LOG_DEBUG("size = {}, numPhases = {}", size, phases);
  if (data == nullptr) {
    ORYN_LOG_ERROR("rawBuf is NULL");
    return STATUS_INVALID_ARGUMENT;
  }
  if (size != expected) {
    ORYN_LOG_ERROR("size:{} != frameSize:{}", size, expected);
    return STATUS_INVALID_ARGUMENT;
  }
  if (phases > 0 && res.width < 116) {
    ORYN_LOG_ERROR("width {} cannot hold the 116 add-info values", res.width);
    return STATUS_INVALID_ARGUMENT;
  }
  unsigned shift = 0;
  // RAW10 words are shifted right by 2, both in the reorder and in packAddInfo; RAW12 uses shift
  // 0.
  if (format == PIXEL_FORMAT_RAW10) {
    shift = 2;
  } else if (format != PIXEL_FORMAT_RAW12) {
    ORYN_LOG_ERROR("Unsupported pixel format:{}", static_cast<uint32_t>(format));
  }
  uint16_t* words = static_cast<uint16_t*>(data);
  if (format == PIXEL_FORMAT_RAW10 || format == PIXEL_FORMAT_RAW12) {
    Kernels::reorderWordsFast(words, size / 2, swapBytes, 0, shift);
  } else if (swapBytes) {
    Kernels::reorderWordsFast(words, size / 2, true, 0, 0);
  }
  for (unsigned p = 0; p < phases; ++p) {
    // The add-info line of phase p follows p blocks of height+1 lines plus height image lines.
    // E.g. width 640, height 480 and p = 1 give (481 + 480) × 640 = 615040.
    const uint64_t s = ((static_cast<uint64_t>(res.height) + 1) * p + res.height) * res.width;
    packAddInfo(words, s, shift, true);
    logAddInfo(p, reinterpret_cast<const uint8_t*>(words + s), false);
  }
  return STATUS_OK;
}

Status algoWrapper::reduceResolution(void* src, unsigned srcSize, FrameResolution res, void* dst,
                                     unsigned dstSize, BinningMode mode) {
  const unsigned phases = PhasesPerFrame(workModeConfig.subWorkMode);
  const uint64_t W = res.width;
  const uint64_t H = res.height;
  // Same size rule as formatFrameData: one add-info line per phase.
  const uint64_t expected = W * 2 * phases * (H + 1);
  ORYN_LOG_DEBUG("size = {}, numPhases = {}, phaseW = {}, phaseH = {}", srcSize, phases, W, H);
  if (src == nullptr || dst == nullptr) {
    ORYN_LOG_ERROR("rawBuf is NULL");
    return STATUS_INVALID_ARGUMENT;
  }
  if (srcSize != expected) {
    ORYN_LOG_ERROR("size:{} != frameSize:{}", srcSize, expected);
    return STATUS_INVALID_ARGUMENT;
  }
  // s is the sampling step; w and h are the output width and height per phase, with h counting the
  // add-info line. E.g. W 640, H 480 with 2×2 give w 320 and h 241.
  uint64_t s = 1;
  uint64_t w = W;
  uint64_t h = H + 1;
  if (mode == BINNING_MODE_2X2) {
    s = 2, w = W / 2, h = H / 2 + 1;
  } else if (mode == BINNING_MODE_4X4) {
    s = 4, w = W / 4, h = H / 4 + 1;
  } else {
    ORYN_LOG_ERROR("Unsupported binning mode:{}", static_cast<uint32_t>(mode));
  }
  // The output size must match exactly, e.g. 4 phases of 320×241 words need 4 × 2 × 320 × 241 =
  // 616960 bytes.
  if (dstSize != phases * 2 * w * h) {
    ORYN_LOG_ERROR("outSize:{}, numPhases:{}, x_step:{}, y_step:{}, addInfoLines:{}, pixelBytes:{}", dstSize,
                   phases, s, s, 1, 2);
    return STATUS_INVALID_ARGUMENT;
  }
  const uint16_t* in = static_cast<const uint16_t*>(src);
  uint16_t* out = static_cast<uint16_t*>(dst);
  for (uint64_t p = 0; p < phases; ++p) {
    const uint16_t* pin = in + p * W * (H + 1);
    uint16_t* pout = out + p * w * h;
    // Keeps the top-left pixel of each s×s block, with no averaging. The bounds test drops a
    // trailing row or column when W or H is not a multiple of s; e.g. H 482 with s 4 drops row
    // 480.
    for (uint64_t y = 0; y < H; y += s) {
      for (uint64_t x = 0; x < W; x += s) {
        if (x / s < w && y / s < h - 1) pout[(y / s) * w + x / s] = pin[y * W + x];
      }
    }
    // The add-info line, w bytes of it, at the start of output line H / s.
    uint8_t* line = reinterpret_cast<uint8_t*>(pout + (H / s) * w);
    std::memcpy(line, pin + H * W, std::min<uint64_t>(w, 2 * w));
    // The patched bytes reach offset 34, so a line shorter than 35 bytes stays as copied and is
    // not logged.
    if (w >= 35) {
      // Rewrites the copied add-info to describe the reduced frame: both step bytes become s, and
      // x_size (byte 28) and y_size (bytes 32–33) are divided by s, e.g. y_size 240 with s = 2
      // becomes 120.
      line[29] = static_cast<uint8_t>(s);
      line[34] = static_cast<uint8_t>(s);
      line[28] = static_cast<uint8_t>(line[28] / s);
      const uint16_t ys = static_cast<uint16_t>(le16(line + 32) / s);
      // Written back low byte first, the same order le16 reads.
      line[32] = static_cast<uint8_t>(ys & 0xFF);
      line[33] = static_cast<uint8_t>(ys >> 8);
      logAddInfo(static_cast<unsigned>(p), line, true);
    }
  }
  ORYN_LOG_DEBUG("exit: outSize = {}, numPhases = {}", dstSize, phases);
  return STATUS_OK;
}

}  // namespace OrynSdk
