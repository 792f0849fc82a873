/*
 * Runs the post-processing library over each corrected frame. ConfigParams creates a new library
 * handle sized from the ROI and binning. When not streaming it then applies the dynamic settings
 * at once. While streaming it compares the post-processing settings byte by byte and only marks an
 * update as pending. ProcPpAlgo runs on the post-processing thread: it pops a corrected frame,
 * applies any pending update, copies the planes into a work output buffer, runs the library in
 * place, converts depth to millimetres, rewrites the trailer record and pushes the result.
 * stageMutex_ keeps configuration out of the frame section. Every failure after a frame is taken
 * forwards a record marked with kNoDataDepthId.
 */
#include "pp_algo.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "cali_algo.h"
#include "log_wrapper.h"
#include "sdk_kernels.h"
#include "stage_cost.h"

namespace OrynSdk {

using namespace NAMESPACE_PP;
using namespace NAMESPACE_CORR;

namespace {

// Elapsed steady-clock time since t0, in fractional milliseconds, for the cost logs.
double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The post-processing settings of AlgoCfgParams: 23 fields from
// OutPutParamsPP/OutPointCloud to ConfidenceParams/ValidDistMax.
constexpr size_t kPpSettingsOffset = offsetof(AlgoCfgParams, ppOutPointCloud);
// The static_assert checks that the span from ppOutPointCloud to the end of validDistMax (counted
// as 4 bytes) is exactly 92 bytes. Adding or reordering fields in that range then fails the build
// instead of silently changing what the streaming comparison covers.
constexpr size_t kPpSettingsBytes = 92;
static_assert(offsetof(AlgoCfgParams, validDistMax) + 4 - kPpSettingsOffset == kPpSettingsBytes,
              "post-processing settings span");

// Copies min(dst.size, src.size) bytes. A larger destination keeps its old tail bytes, a smaller
// one receives a truncated copy, and a null plane on either side copies nothing.
void copyPlane(const OutputImage& dst, const OutputImage& src) {
  if (dst.data == nullptr || src.data == nullptr) return;
  std::memcpy(dst.data, src.data, std::min(dst.size, src.size));
}

}  // namespace

// Built on the first call; initialising a function-local static is thread-safe, and the instance
// is not freed here.
PpAlgo* PpAlgo::GetInstance() {
  static PpAlgo* impl = new PpAlgo();
  return impl;
}

PpAlgo::~PpAlgo() {
  ReleaseLibrary();
  ORYN_LOG_INFO("~PpAlgo success");
}

// Clears the pointer and the flag after releasing, so a second call releases nothing.
void PpAlgo::ReleaseLibrary() {
  if (pGlbBuffer_ != nullptr) oryntppRelease(&pGlbBuffer_, 0);
  pGlbBuffer_ = nullptr;
  initialized_.store(false);
}

// Holds stageMutex_ for the whole call, so it waits for a frame in progress in ProcPpAlgo and a
// new frame cannot start mid-configuration.
Status PpAlgo::ConfigParams(TofConfig cfg, AlgoCfgParams params) {
  std::lock_guard<std::mutex> lock(stageMutex_);
  char version[ORYNTPP_VERSION_BYTES] = {0};
  oryntppGetVersion(version);
  ORYN_LOG_INFO("Using PostProc Algorithm Library version {}", version);
  // Each call rebuilds the library handle. On failure tofConfig_ keeps its previous value.
  if (ConfigInitalParams(cfg, params) != STATUS_OK) return STATUS_GENERIC_ERROR;
  tofConfig_ = cfg;
  if (params.usePostProcParams != 0) {
    ORYN_LOG_DEBUG("PpAlgo configure dynamic parameters, isStreaming {}", isStreaming_);
    if (!isStreaming_) {
      // When not streaming the settings go to the new handle at once. On failure the handle is
      // released, so IsInitialized reports false.
      if (ConfigDynamicParams(params) != STATUS_OK) {
        ORYN_LOG_ERROR("update ppalgo algorithn dynamic parameter failed");
        ReleaseLibrary();
        return STATUS_GENERIC_ERROR;
      }
      algoCfgParams_ = params;
      ORYN_LOG_INFO("PpAlgo ConfigDynamicParams success");
    } else if (std::memcmp(reinterpret_cast<const char*>(&params) + kPpSettingsOffset,
                           reinterpret_cast<const char*>(&algoCfgParams_) + kPpSettingsOffset,
                           kPpSettingsBytes) != 0) {
      // While streaming, only the 92-byte post-processing span is compared. A change is stored and
      // applied by the next ProcPpAlgo call under the same lock, before that frame's pass.
      ORYN_LOG_INFO("need to update PpAlgo parameters");
      algoCfgParams_ = params;
      dynUpdatePending_ = true;
    } else {
      ORYN_LOG_INFO("No need to update PpAlgo parameters");
      dynUpdatePending_ = false;
    }
  }
  ORYN_LOG_DEBUG("PpAlgo ConfigParams finish!!");
  return STATUS_OK;
}

// The settings argument is unused; only the ROI and binning matter here. Width and height come
// from the single-phase resolution, minus the extra info lines.
Status PpAlgo::ConfigInitalParams(const TofConfig& cfg, const AlgoCfgParams&) {
  (void)AlgoShare::GetInstance()->GetOpenclBuf();
  unsigned short w = 0;
  unsigned short h = 0;
  const unsigned addInfoLines =
      CaliAlgo::CalcSinglePhaseResolution(cfg.roi, static_cast<BinningMode>(cfg.binningMode), w, h);
  width_ = w;
  // The min keeps the unsigned subtraction from wrapping. For example, h = 481 with 1 info line
  // gives 480, and more info lines than h gives 0.
  height_ = static_cast<uint16_t>(h - std::min<unsigned>(addInfoLines, h));
  roiX_ = cfg.roi.xStart;
  roiY_ = cfg.roi.yStart;
  // The old handle is freed before a new one is made. If Init then fails, the object stays
  // uninitialised with a null handle.
  ReleaseLibrary();
  unsigned succFlag = 0;
  void* handle = oryntppInit(&succFlag, width_, height_, 0, 0);
  ORYN_LOG_INFO("PostProc algorithm initialization done, succ flag = {}", succFlag);
  if (succFlag != 0 || handle == nullptr) {
    // A handle whose Init failed is never run.
    if (handle != nullptr) oryntppRelease(&handle, 0);
    return STATUS_GENERIC_ERROR;
  }
  pGlbBuffer_ = handle;
  initialized_.store(true);
  return STATUS_OK;
}

// Both callers hold stageMutex_ and a non-null handle. The record starts zeroed, so fields not set
// here go to the library as 0. For example, width_ 640 gives sXR 639.
Status PpAlgo::ConfigDynamicParams(const AlgoCfgParams& p) {
  PP_DYNPARA dyn;
  std::memset(&dyn, 0, sizeof(dyn));
  dyn.sXL = static_cast<int16_t>(roiX_);
  dyn.sYT = static_cast<int16_t>(roiY_);
  dyn.sXR = static_cast<int16_t>(width_ - 1);
  dyn.sYB = static_cast<int16_t>(height_ - 1);
  dyn.ucEnableOutPointCloud = static_cast<uint8_t>(p.ppOutPointCloud);
  dyn.eTDenoiseLvl_Depth = static_cast<PP_DENOISE_LEVEL>(p.tDenoiseLevelDepth);
  dyn.eSDenoiseLvl_Depth = static_cast<PP_DENOISE_LEVEL>(p.sDenoiseLevelDepth);
  dyn.eTDenoiseMethod_Depth = static_cast<PP_TDENOISE_METHOD>(p.tDenoiseMethodDepth);
  dyn.eSDenoiseMethod_Depth = static_cast<PP_SDENOISE_METHOD>(p.sDenoiseMethodDepth);
  dyn.eTDenoiseLvl_Gray = static_cast<PP_DENOISE_LEVEL>(p.tDenoiseLevelGray);
  dyn.eSDenoiseLvl_Gray = static_cast<PP_DENOISE_LEVEL>(p.sDenoiseLevelGray);
  dyn.eTDenoiseMethod_Gray = static_cast<PP_TDENOISE_METHOD>(p.tDenoiseMethodGray);
  dyn.eSDenoiseMethod_Gray = static_cast<PP_SDENOISE_METHOD>(p.sDenoiseMethodGray);
  dyn.eRDOLvl = static_cast<PP_DENOISE_LEVEL>(p.erdoLvl);
  dyn.ucEnableDeFlyPixelStyle = static_cast<uint8_t>(p.deFlyPixelStyle);
  dyn.ucEnableDeHoles = static_cast<uint8_t>(p.deHoles);
  dyn.ucThRepairLowConfidence = static_cast<uint8_t>(p.thRepairLowConfidence);
  dyn.ucEnableAntiALI = static_cast<uint8_t>(p.antiALI);
  dyn.ucEnableAntiMCI = static_cast<uint8_t>(p.antiMCI);
  dyn.usValidDistMinMM = static_cast<uint16_t>(p.validDistMin);
  dyn.usValidDistMaxMM = static_cast<uint16_t>(p.validDistMax);
  unsigned succFlag = 0;
  unsigned abnormalFlag = 0;
  oryntppSetDynamicConfig(pGlbBuffer_, &dyn, width_, height_, &succFlag, &abnormalFlag, 0);
  ORYN_LOG_INFO(
      "post proc algorithm dynamic parameter configuration done, succ flag = {}, abnormal flag = {}",
      succFlag, abnormalFlag);
  // Only succFlag decides the result; abnormalFlag is just logged. lastDyn_ changes only on
  // success.
  if (succFlag != 0) return STATUS_GENERIC_ERROR;
  lastDyn_ = dyn;
  return STATUS_OK;
}

// Returns a copy taken under the lock, so it never sees a half-written record.
PP_DYNPARA PpAlgo::LastDynamicParams() const {
  std::lock_guard<std::mutex> lock(stageMutex_);
  return lastDyn_;
}

// Returns 0 when no usable frame arrives as well as after a successful pass.
int PpAlgo::ProcPpAlgo() {
  ImageBufferManager* mgr = ImageBufferManager::GetInstance();
  ImageBufferManager::Clock::duration queued{};
  // The blocking pop happens before taking stageMutex_, so ConfigParams can run while this thread
  // waits for a frame.
  std::shared_ptr<ImageBuffer> in = mgr->WaitAndPop_cali(&queued);  // never under stageMutex_
  StageCost::Get().Set(StageCost::kCaliHandoff, queued);
  if (!in || in->planes[PLANE_DEPTH].data == nullptr) {
    // A failed correction arrives without a depth plane but with kNoDataDepthId. It is passed on
    // unchanged so the caller can match the failure to its capture.
    if (in && in->depthId == CaliAlgo::kNoDataDepthId) {
      // The correction of this capture failed: tell the caller.
      if (!mgr->WaitAndPush_ppOut(*in)) ORYN_LOG_WARN("pp output data full,waiting...");
    } else {
      ORYN_LOG_WARN("no cali data waiting...");
    }
    return 0;
  }
  std::lock_guard<std::mutex> lock(stageMutex_);
  // Builds an empty record that carries the input's bufId and seqId with the no-data depthId, so
  // every frame taken from the queue produces exactly one output record.
  auto forwardNoData = [&] {
    ImageBuffer none{};
    none.bufId = in->bufId;
    none.seqId = in->seqId;
    none.depthId = CaliAlgo::kNoDataDepthId;
    if (!mgr->WaitAndPush_ppOut(none)) ORYN_LOG_WARN("pp output data full,waiting...");
  };
  // A pending update is applied before the pass. The flag is cleared even on failure, so the
  // failed settings are not retried until a later ConfigParams sets the flag again.
  if (dynUpdatePending_ && pGlbBuffer_ != nullptr) {
    if (ConfigDynamicParams(algoCfgParams_) != STATUS_OK) {
      ORYN_LOG_WARN("update ProcPpAlgo algorithm dynamic parameter failed");
    }
    dynUpdatePending_ = false;
  }

  // The library works in place on the planes of the output buffer, which
  // the caller copies its result from: the corrected planes are copied in
  // once and nothing has to be copied out after the pass.
  std::shared_ptr<ImageBuffer> out;
  // A non-zero buffer code goes back to the caller unchanged. A missing handle becomes
  // STATUS_GENERIC_ERROR.
  const int code = mgr->PpGetOutBufs(BUFFER_USE_WORK, out);
  if (code != 0 || pGlbBuffer_ == nullptr) {
    ORYN_LOG_ERROR("post-processing not ready, capture {} not processed", in->seqId);
    forwardNoData();
    return code != 0 ? code : static_cast<int>(STATUS_GENERIC_ERROR);
  }

  auto t0 = std::chrono::steady_clock::now();
  out->numInputFrames = in->numInputFrames;
  out->frameDetail = in->frameDetail;
  copyPlane(out->planes[PLANE_DEPTH], in->planes[PLANE_DEPTH]);
  // Gray and background are copied only when their bits in kEnablePpFmtFlag are set. Depth, flag
  // and amplitude are always copied.
  if (kEnablePpFmtFlag & 0x02) copyPlane(out->planes[PLANE_GRAY], in->planes[PLANE_GRAY]);
  if (kEnablePpFmtFlag & 0x04) copyPlane(out->planes[PLANE_BG], in->planes[PLANE_BG]);
  copyPlane(out->planes[PLANE_FLAG], in->planes[PLANE_FLAG]);
  copyPlane(out->planes[PLANE_AMPLITUDE], in->planes[PLANE_AMPLITUDE]);
  // No confidence goes in: the library writes every pixel of its own
  // confidence from the depth, amplitude and flags (255 everywhere when it
  // cannot compute one).
  out->bufId = in->bufId;
  out->seqId = in->seqId;
  out->depthId = in->depthId;
  StageCost::Get().Set(StageCost::kPpInput, std::chrono::steady_clock::now() - t0);
  ORYN_LOG_INFO("---------- oryntppRunPostProcess memcpy cost:{}ms", msSince(t0));

  DepthParam published{};
  (void)AlgoShare::GetInstance()->GetDepthParam(published);
  // There is one slot per output bit from 0x01 to 0x40. bind fills a slot only when its bit is
  // set, so with 0x3F the point-cloud slot stays zeroed and pstPointCloud stays null.
  PP_IMG images[7];
  std::memset(images, 0, sizeof(images));
  PP_DATAS datas;
  std::memset(&datas, 0, sizeof(datas));
  // Each bound image points straight at an output plane, with the same input and output data type,
  // and is hooked into its field of datas.
  auto bind = [&](uint32_t bit, int idx, OUT_IMAGE_NAME name, void* buffer, OUT_IMAGE_DATA_TYPE type,
                  PP_IMG** slot) {
    if ((kEnablePpFmtFlag & bit) == 0) return;
    PP_IMG* img = &images[idx];
    img->eName = name;
    img->pcBuffer = static_cast<char*>(buffer);
    img->usWidth = width_;
    img->usHeight = height_;
    img->eInDataType = type;
    img->eOutDataType = type;
    *slot = img;
  };
  bind(0x01, 0, OIMG_NAME_DEPTH, out->planes[PLANE_DEPTH].data, OIMG_DTYPE_UINT16, &datas.pstDepth);
  bind(0x02, 1, OIMG_NAME_GRAY, out->planes[PLANE_GRAY].data, OIMG_DTYPE_UINT16, &datas.pstGray);
  bind(0x04, 2, OIMG_NAME_BG, out->planes[PLANE_BG].data, OIMG_DTYPE_UINT16, &datas.pstBg[0]);
  bind(0x08, 3, OIMG_NAME_AMP, out->planes[PLANE_AMPLITUDE].data, OIMG_DTYPE_UINT16, &datas.pstAmp);
  bind(0x10, 4, OIMG_NAME_CONFIDENCE, out->planes[PLANE_CONFIDENCE].data, OIMG_DTYPE_UINT8,
       &datas.pstConfidence);
  bind(0x20, 5, OIMG_NAME_FLAG, out->planes[PLANE_FLAG].data, OIMG_DTYPE_UINT8, &datas.pstFlag);
  bind(0x40, 6, OIMG_NAME_POINTCLOUD, out->planes[PLANE_POINT_CLOUD].data, OIMG_DTYPE_PC32F,
       &datas.pstPointCloud);
  // The depth info is filled only when depth is bound. It takes the published unit, frequencies
  // and lens parameters and sets the output value type to XYZ.
  if (datas.pstDepth != nullptr) {
    PP_DEPTH_INFO& di = datas.pstDepth->stInfo.stDepthInfo;
    di.eInDepthValueType = static_cast<DEPTH_VALUE_TYPE>(published.outDepthValueType);
    di.eOutDepthValueType = NAMESPACE_CORR::DEPTH_VALUE_XYZ;
    di.fUnitOfDepthMM = published.unitOfDepth;
    std::memcpy(di.fModFreqMHZ, published.modFreqMHZ, sizeof(di.fModFreqMHZ));
    std::memcpy(di.fLensParas, published.lensParas, sizeof(di.fLensParas));
  }

  ORYN_LOG_INFO("Run oryntppRunPostProcess, enalbePpFmtFlag:0x{:02x}, bufId:{}, seqId:{}, depthId:{}",
                kEnablePpFmtFlag, out->bufId, out->seqId, out->depthId);
  t0 = std::chrono::steady_clock::now();
  unsigned succFlag = 0;
  unsigned abnormalFlag = 0;
  // Runs in place on the output planes bound above.
  oryntppRunPostProcess(pGlbBuffer_, &datas, &succFlag, &abnormalFlag, 0);
  if (succFlag != 0) {
    ORYN_LOG_WARN("runSuccFlag:0x{:x},runAbnormalFlag:0x{:x}", succFlag, abnormalFlag);
    // On failure the output buffer is not pushed. The caller gets a no-data record for this
    // capture instead.
    forwardNoData();
    return STATUS_GENERIC_ERROR;
  }
  StageCost::Get().Set(StageCost::kPpRun, std::chrono::steady_clock::now() - t0);
  ORYN_LOG_INFO("---------- oryntppRunPostProcess cost:{}ms", msSince(t0));

  t0 = std::chrono::steady_clock::now();
  // Computed in size_t so the product cannot overflow 16 bits; 640 x 480 gives 307200.
  const size_t pixels = static_cast<size_t>(width_) * height_;
  if (datas.pstDepth != nullptr) {
    // Team size of the library's regions on this thread; the conversion
    // itself is one pass at memory speed and runs on this thread alone.
    omp_set_num_threads(kPpThreads);
    const PP_DEPTH_INFO& di = datas.pstDepth->stInfo.stDepthInfo;
    // threads = 1 keeps the conversion on this thread. The unit is read back from the depth info
    // after the pass; a value of 1500 with unit 0.5 becomes 750.
    Kernels::depthToMmFast(static_cast<uint16_t*>(out->planes[PLANE_DEPTH].data), pixels, di.fUnitOfDepthMM,
                           1);
    DepthParam line{};
    // A DepthParam record sits directly after the 2 * pixels bytes of 16-bit depth.
    char* trailer = static_cast<char*>(out->planes[PLANE_DEPTH].data) + 2 * pixels;
    // The trailer is rewritten only when the plane has room for it. The existing record is read
    // first, so fields not set from the depth info keep their values.
    if (2 * pixels + sizeof(DepthParam) <= out->planes[PLANE_DEPTH].size) {
      std::memcpy(&line, trailer, sizeof(line));
      std::memcpy(line.modFreqMHZ, di.fModFreqMHZ, sizeof(line.modFreqMHZ));
      line.outDepthValueType = static_cast<uint32_t>(di.eOutDepthValueType);
      line.unitOfDepth = di.fUnitOfDepthMM;
      std::memcpy(line.lensParas, di.fLensParas, sizeof(line.lensParas));
      std::memcpy(trailer, &line, sizeof(line));
    }
  }
  out->inUse = 1;
  StageCost::Get().Set(StageCost::kPpOutput, std::chrono::steady_clock::now() - t0);
  // A full queue is only logged, and the frame still counts as processed (return 0).
  if (!mgr->WaitAndPush_ppOut(*out)) ORYN_LOG_WARN("pp output data full,waiting...");
  ORYN_LOG_DEBUG("---------- pp copy cost:{}ms", msSince(t0));
  return 0;
}

}  // namespace OrynSdk
