// Correction stage of CaliAlgo: library parameter records from the
// configuration, Init with the calibration blob, one correction per raw
// capture on the correction thread.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "algo_share.h"
#include "cali_algo.h"
#include "log_wrapper.h"
#include "stage_cost.h"

namespace OrynSdk {

using namespace NAMESPACE_CORR;

namespace {

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Work modes 0 to 3 give one to four frequencies; every other mode gives 0, so ConfigInitalParams
// sets no modulation frequency for it. Example: DOUBLE_FREQ (1) gives 2.
unsigned freqCount(uint32_t workMode) { return workMode <= 3 ? workMode + 1 : 0; }

// The settings that concern the correction: the first 29 fields of
// AlgoCfgParams (OutPutParams/OutPointCloud to OthersParams/Registration).
constexpr size_t kCorrSettingsBytes = 116;

}  // namespace

CaliAlgo::~CaliAlgo() { ReleaseLibrary(); }

// This can run repeatedly: the handle is nulled and initialized_ cleared even when no instance
// exists. That lets every Init and every failure path call it first.
void CaliAlgo::ReleaseLibrary() {
  if (pGlbBuffer_ != nullptr) oryntcorrRelease(&pGlbBuffer_, 0);
  pGlbBuffer_ = nullptr;
  initialized_.store(false);
}

// Work modes 7 and 8 are answered before the range test; modes 4 to 6 and above 8 are refused. For
// modes 0 to 3, only the sub-work mode picks the use case, through a table indexed by
// TofFrameWorkMode values 0 to 17, so sub-modes 18 and up are refused. The work mode is not
// compared with the sub-mode. Sub-modes 0 and 1 share one use case; their phase count travels
// separately in depthPhaseNum_.
CORR_USECASE_ID CaliAlgo::UsecaseFor(uint32_t workMode, uint32_t subWorkMode) {
  if (workMode == 7) return CORR_USECASE_ID_BG;
  if (workMode == 8) return CORR_USECASE_ID_GRAY;
  if (workMode > 3) {
    ORYN_LOG_ERROR("unsupported work mode");
    return CORR_USECASE_ID_UNKNOWN;
  }
  static const CORR_USECASE_ID kBySub[18] = {
      CORR_USECASE_ID_SF,
      CORR_USECASE_ID_SF,
      CORR_USECASE_ID_SF_GRAY,
      CORR_USECASE_ID_SF_BG,
      CORR_USECASE_ID_SF_BGPH,
      CORR_USECASE_ID_SF_BGPH_GRAY,
      CORR_USECASE_ID_GRAY_BG_SF_GRAY_BG,
      CORR_USECASE_ID_GRAY_BG_SF_GRAY_BG,
      CORR_USECASE_ID_BG_GRAY_BG_SF,
      CORR_USECASE_ID_BG_SF_BG_GRAY,
      CORR_USECASE_ID_DF,
      CORR_USECASE_ID_DF_GRAY_BG,
      CORR_USECASE_ID_DF_BGPH,
      CORR_USECASE_ID_DF_BGPH_GRAY,
      CORR_USECASE_ID_TF,
      CORR_USECASE_ID_TF_GRAY_BG,
      CORR_USECASE_ID_FF,
      CORR_USECASE_ID_FF_GRAY_BG,
  };
  if (subWorkMode >= 18) {
    ORYN_LOG_ERROR("unsupported sub work mode {}", subWorkMode);
    return CORR_USECASE_ID_UNKNOWN;
  }
  return kBySub[subWorkMode];
}

// The binning mode is not consulted. Each step must lie in 1 to 32, and the region must fit a 640
// by 480 area: xStart 100 with xSize 560 ends at 660 and is refused. Zero sizes pass here and are
// refused later by ConfigInitalParams.
int CaliAlgo::CheckRoiBinning(ROI roi, BinningMode) {
  ORYN_LOG_INFO("xstart:{}, xstep:{},xsize:{}, ystart:{}, ystep:{}, ysize:{},", roi.xStart, roi.xStep,
                roi.xSize, roi.yStart, roi.yStep, roi.ySize);
  if (roi.xStep < 1 || roi.xStep > 32 || roi.yStep < 1 || roi.yStep > 32) {
    ORYN_LOG_ERROR("ROI step is out of range!");
    return -1;
  }
  if (static_cast<unsigned>(roi.xStart) + roi.xSize > 640 ||
      static_cast<unsigned>(roi.yStart) + roi.ySize > 480) {
    ORYN_LOG_ERROR("ROI region is too large!");
    return -1;
  }
  return 0;
}

// c is the smallest line count for which c times width reaches 116, and s is the plane size at 2
// bytes per pixel. If s is a multiple of 32, c is returned; otherwise height plus c is rounded up
// to a multiple of 16. Example: width 640, height 480 gives c 1 and s 615680, a multiple of 32, so
// 1. Width 100, height 60 gives c 2 and s 12400, which is not, so 64 minus 60 is 4. Width 0
// returns 0, which ConfigInitalParams treats as invalid.
unsigned CaliAlgo::CalcAddInfoLines(unsigned width, unsigned height) {
  if (width == 0) return 0;
  const unsigned c = (116 + width - 1) / width;
  const uint64_t s = static_cast<uint64_t>(height + c) * width * 2;
  ORYN_LOG_WARN("addInfoLinesWithout32BytesLimit={}, phaseDataSizeWithout32BytesLimit={}", c, s);
  if (s % 32 == 0) return c;
  return (height + c + 15) / 16 * 16 - height;
}

// The width is cut to a multiple of 4 (322 becomes 320), and the add-info lines are counted on the
// unbinned size. Only 4x4 binning then halves width and height. Example: 640 by 480 unbinned gives
// 640 by 481 and returns 1; with 4x4 it gives 320 by 241. A refused ROI zeroes both sizes and
// returns 0.
unsigned CaliAlgo::CalcSinglePhaseResolution(const ROI& roi, BinningMode binning, unsigned short& phaseW,
                                             unsigned short& phaseH) {
  if (CheckRoiBinning(roi, binning) != 0) {
    phaseW = phaseH = 0;
    return 0;
  }
  phaseW = static_cast<unsigned short>(roi.xSize / 4 * 4);
  phaseH = roi.ySize;
  const unsigned addInfoLines = CalcAddInfoLines(phaseW, phaseH);
  if (binning == BINNING_MODE_4X4) {
    phaseW = static_cast<unsigned short>(phaseW / 2);
    phaseH = static_cast<unsigned short>(roi.ySize / 2);
  }
  phaseH = static_cast<unsigned short>(phaseH + addInfoLines);
  ORYN_LOG_INFO("calcSinglePhaseResolution: PhaseW:{}, PhaseH:{}, addInfoLines:{}", phaseW, phaseH,
                addInfoLines);
  return addInfoLines;
}

// Slot 0 is redirected by the sub-work mode: 6 and 7 read slot 2, 8 reads slot 3, and 9 reads slot
// 1. The frequency is 360000 divided by the slot's first divider, then by 1000, both in integer
// arithmetic: divider 4 gives 90, divider 3 gives 120. A zero divider or a slot above 3 gives 0.
// The 24000 is only logged.
float GetModFreq(const TofConfig& cfg, unsigned index) {
  if (index == 0) {
    switch (cfg.subWorkMode) {
      case 6:
      case 7:
        index = 2;
        break;
      case 8:
        index = 3;
        break;
      case 9:
        index = 1;
        break;
      default:
        index = 0;
        break;
    }
  }
  if (index > 3) return 0.0f;
  const uint32_t div = cfg.pllDllDiv[index][0];
  const uint32_t freq = div == 0 ? 0 : (360000 / div) / 1000;
  ORYN_LOG_DEBUG("sysXtalClkKHz: {}, pll_dll_div: {}, freq: {}", 24000, div, freq);
  return static_cast<float>(freq);
}

// stageMutex_ is held for the whole call, so a reconfiguration lands between two frames of
// ProcCaliAlgo. The library instance is released and re-created on every call; dynamic settings
// follow only when useCorrParams is non-zero. Outside streaming they are sent at once. While
// streaming they are only stored, and dynUpdatePending_ makes the next frame send them.
Status CaliAlgo::ConfigParams(TofConfig cfg, AlgoCfgParams params) {
  std::lock_guard<std::mutex> lock(stageMutex_);
  ORYN_LOG_INFO("ConfigParams {}", statusFlag_);
  tofConfig_ = cfg;
  workMode_ = cfg.workMode;
  subWorkMode_ = cfg.subWorkMode;
  mipiFsFePos_ = cfg.mipiFsFePos;
  char version[ORYNTCORR_VERSION_BYTES] = {0};
  oryntcorrGetVersion(version);
  ORYN_LOG_INFO("Using Calibration Algorithm Library version {}", version);
  // ConfigInitalParams has already released the old instance before failing, so every later frame
  // yields a no-data record until a call succeeds.
  if (ConfigInitalParams(cfg, params) != STATUS_OK) return STATUS_GENERIC_ERROR;
  if (params.useCorrParams != 0) {
    ORYN_LOG_DEBUG("CaliAlgo configure dynamic parameters, isStreaming {}", isStreaming_);
    if (!isStreaming_) {
      if (ConfigDynamicParams(params) != STATUS_OK) {
        // A library that cannot take its settings is not run.
        ReleaseLibrary();
        return STATUS_GENERIC_ERROR;
      }
      algoCfgParams_ = params;
      ORYN_LOG_INFO("CaliAlgo ConfigDynamicParams success");
    } else if (std::memcmp(&params, &algoCfgParams_, kCorrSettingsBytes) != 0) {
      ORYN_LOG_INFO("need to update CaliAlgo parameters");
      algoCfgParams_ = params;
      dynUpdatePending_ = true;
    } else {
      ORYN_LOG_INFO("No need to update CaliAlgo parameters");
      dynUpdatePending_ = false;
    }
  }
  ORYN_LOG_DEBUG("ConfigParams finish!!");
  return STATUS_OK;
}

// Releasing first means every early return leaves no library instance and initialized_ false.
// fixed_ points at frame_, and both are members rather than locals, so that pointer stays valid as
// long as this non-copyable object lives. Sub-work mode 0 sets depthPhaseNum_ to 2; any other sets
// it to 4.
Status CaliAlgo::ConfigInitalParams(const TofConfig& cfg, const AlgoCfgParams& params) {
  ReleaseLibrary();
  std::memset(&fixed_, 0, sizeof(fixed_));
  std::memset(&frame_, 0, sizeof(frame_));
  usecase_ = UsecaseFor(cfg.workMode, cfg.subWorkMode);
  depthPhaseNum_ = cfg.subWorkMode == 0 ? 2 : 4;

  ROI roi = cfg.roi;
  const BinningMode binning = static_cast<BinningMode>(cfg.binningMode);
  unsigned short phaseW = 0;
  unsigned short phaseH = 0;
  const unsigned addInfoLines = CalcSinglePhaseResolution(roi, binning, phaseW, phaseH);

  CORR_PIXEL_BINNING_MODE corrBinning = CORR_PIXEL_BINNING_OFF;
  // Binned modes keep steps of 1; only with binning off do the ROI steps reach the library.
  frame_.ucPixelLowResoStepX = 1;
  frame_.ucPixelLowResoStepY = 1;
  switch (cfg.binningMode) {
    case 0:
      corrBinning = CORR_PIXEL_BINNING_OFF;
      frame_.ucPixelLowResoStepX = static_cast<uint8_t>(roi.xStep);
      frame_.ucPixelLowResoStepY = static_cast<uint8_t>(roi.yStep);
      break;
    case 1:
      corrBinning = CORR_PIXEL_BINNING_2x1;
      break;
    case 2:
      corrBinning = CORR_PIXEL_BINNING_1x2;
      break;
    case 3:
      corrBinning = CORR_PIXEL_BINNING_2x2;
      break;
    case 4:
      corrBinning = CORR_PIXEL_BINNING_4x4;
      break;
    default:
      ORYN_LOG_ERROR("unsupported binning mode");
      return STATUS_INVALID_ARGUMENT;
  }
  // This catches a ROI refused by CalcSinglePhaseResolution, which zeroes the sizes, as well as
  // sizes or line counts that come out as 0.
  if (phaseW == 0 || phaseH == 0 || addInfoLines == 0) {
    ORYN_LOG_ERROR("Invalid input resolution");
    return STATUS_INVALID_ARGUMENT;
  }
  phaseW_ = phaseW;
  // imageH_ is the phase height without the add-info lines: for a 640 by 480 ROI, 481 minus 1
  // gives 480.
  imageH_ = static_cast<uint16_t>(phaseH - addInfoLines);
  ORYN_LOG_INFO("Correction ebdType {}", cfg.ebdType);

  // The copy stops one byte short of the field, and the memset above supplies the terminating
  // zero.
  std::strncpy(fixed_.cSensorID, "KRX5830001001001", sizeof(fixed_.cSensorID) - 1);
  fixed_.eUsecaseID = usecase_;
  fixed_.usInImgWidth = fixed_.usOutImgWidth = phaseW_;
  fixed_.usInImgHeight = fixed_.usOutImgHeight = imageH_;
  fixed_.eIsHasEbd = static_cast<CORR_EBD_TYPE>(cfg.ebdType);
  // Add-info bytes per phase at 2 bytes per pixel: 640 times 2 times 1 line gives 1280.
  fixed_.uiEbdBytes = static_cast<uint32_t>(phaseW_) * 2u * addInfoLines;
  fixed_.ucEnableFixFrmPara = 1;
  fixed_.pstFixFrmPara = &frame_;
  fixed_.ePixelBinningMode = corrBinning;
  fixed_.ucDepthPhaseNum = static_cast<uint8_t>(depthPhaseNum_);
  fixed_.ePixelGrayBgMode = CORR_PIXEL_GRAYBG_MODE_2048UP;
  fixed_.usPixelGrayBgZeroValue = 2048;
  fixed_.eHDRMode = CORR_HDR_OFF;
  fixed_.ucEnableDataSwapHighLowBits = 0;
  fixed_.ucDataRightShiftBits = 0;
  fixed_.eOutBufferType_PointCloud = fixed_.eOutBufferType_Depth = fixed_.eOutBufferType_Amp =
      OIMG_BUFFER_USER;
  fixed_.eOutBufferType_Gray = fixed_.eOutBufferType_Bg = fixed_.eOutBufferType_Confidence = OIMG_BUFFER_USER;
  fixed_.eOutBufferType_Flag = fixed_.eOutBufferType_RegRgb = OIMG_BUFFER_USER;
  fixed_.eOutDepthValueType = static_cast<DEPTH_VALUE_TYPE>(params.outDepthValueType);
  fixed_.eOutDepthType = static_cast<DEPTH_DATA_TYPE>(params.outDepthDataType);
  // The point-cloud plane is carved for 12-byte points (x, y, z as float);
  // the 16-byte points of the other type would overrun it.
  if (params.outPointCloudType != PC_TYPE_PC32F) {
    ORYN_LOG_WARN("OutPointCloudType {} does not fit the point-cloud plane, using type 0",
                  params.outPointCloudType);
  }
  fixed_.eOutPointCloudType = PC_TYPE_PC32F;
  // The library gets a pointer into caliData_, not a copy made here, and size 0 when no blob was
  // set. A blob given later through setCaliData takes effect only through another Init.
  fixed_.pcInCaliParas = reinterpret_cast<char*>(caliData_.get());
  fixed_.uiInCaliParasBytes = caliData_ ? caliDataSize_ : 0;

  // Only slots 0 and 1 are filled, from freq0 and freq1; slots 2 and 3 keep the zero left by the
  // memset.
  const unsigned nFreq = freqCount(cfg.workMode);
  if (nFreq >= 1) frame_.fModFreqMHZ[0] = static_cast<float>(cfg.freq0);
  if (nFreq >= 2) frame_.fModFreqMHZ[1] = static_cast<float>(cfg.freq1);
  frame_.usPixelRoiStartX = roi.xStart;
  frame_.usPixelRoiStartY = roi.yStart;
  // Mirror values 1 to 3 pass through; 0 and anything above 3 mean off.
  frame_.ePixelMirrorMode = (cfg.mirrorMode >= 1 && cfg.mirrorMode <= 3)
                                ? static_cast<CORR_PIXEL_MIRROR_MODE>(cfg.mirrorMode)
                                : CORR_PIXEL_MIRROR_OFF;
  frame_.ePixelPhaseMode = CORR_PIXEL_PHASE_MODE_OFF;

  // depthParam_ keeps these frequencies so that each depth record appended by ProcCaliAlgo carries
  // them.
  std::memcpy(depthParam_.modFreqMHZ, frame_.fModFreqMHZ, sizeof(depthParam_.modFreqMHZ));
  ORYN_LOG_INFO("Correction algorithm depthParam_.modFreqMHZ {}MHz, {}MHz", depthParam_.modFreqMHZ[0],
                depthParam_.modFreqMHZ[1]);

  unsigned succFlag = 0;
  unsigned abnormalFlag = 0;
  void* handle = oryntcorrInit(&fixed_, &succFlag, &abnormalFlag, 0, 0);
  ORYN_LOG_INFO("Correction algorithm is initialized, succFlag {}, abnormalFlag {}", succFlag, abnormalFlag);
  // Success needs both a zero succFlag and a handle. A handle returned with a non-zero flag is
  // released at once, and pGlbBuffer_ is set only on success.
  if (succFlag != 0 || handle == nullptr) {
    ORYN_LOG_ERROR("failed to initailize correction algorithm, abnormalFlag:{}", abnormalFlag);
    // A handle that failed its Init is never run.
    if (handle != nullptr) oryntcorrRelease(&handle, 0);
    return STATUS_GENERIC_ERROR;
  }
  pGlbBuffer_ = handle;
  initialized_.store(true);
  return STATUS_OK;
}

// Each 32-bit setting is narrowed to 8 bits and each offset to 16 bits, so values outside those
// ranges do not keep their value. The method reads tofConfig_, so ConfigParams must have stored
// the configuration first. Registration is forced on and single-depth correction off, whatever the
// settings say.
Status CaliAlgo::ConfigDynamicParams(const AlgoCfgParams& p) {
  CORR_DYNPARA dyn;
  std::memset(&dyn, 0, sizeof(dyn));
  dyn.ucEnableCorrBP = static_cast<uint8_t>(p.corrBP);
  dyn.ucEnableCorrLen = static_cast<uint8_t>(p.corrLens);
  dyn.ucEnableCorrT = static_cast<uint8_t>(p.corrTemp);
  dyn.ucEnableCorrOFS = static_cast<uint8_t>(p.corrOffsetAuto);
  dyn.ucEnableCorrFPPN = static_cast<uint8_t>(p.corrFPPN);
  dyn.ucEnableCorrWig = static_cast<uint8_t>(p.corrWig);
  dyn.ucEnableCorrFPN = static_cast<uint8_t>(p.corrFPN);
  dyn.ucEnableCorrLUMA = static_cast<uint8_t>(p.corrLUMA);
  dyn.ucEnableCorrMask = static_cast<uint8_t>(p.corrMask);
  dyn.ucEnableLenFillInvalidPixels = static_cast<uint8_t>(p.fillInvalidPixels);
  dyn.ucEnableLenCutInalidPixels = static_cast<uint8_t>(p.cutInvalidPixels);
  dyn.ucEnableCorrOffset = static_cast<uint8_t>(p.corrOffsetManual);
  dyn.sOffsetCorretion[0] = static_cast<int16_t>(p.f1CorrOffset);
  dyn.sOffsetCorretion[1] = static_cast<int16_t>(p.f2CorrOffset);
  dyn.sOffsetCorretion[2] = static_cast<int16_t>(p.f3CorrOffset);
  dyn.sOffsetCorretion[3] = static_cast<int16_t>(p.f4CorrOffset);
  dyn.ucEnableCorrSingleDepth = 0;
  dyn.ucEnableAE = static_cast<uint8_t>(p.ae);
  // binningMode 3 is 2x2, and the AE window then spans x 0 to 319 and y 0 to 239. Otherwise it
  // spans x 160 to 480 and y 120 to 360.
  const bool binned = tofConfig_.binningMode == 3;
  dyn.usAERoiXMin = binned ? 0 : 160;
  dyn.usAERoiYMin = binned ? 0 : 120;
  dyn.usAERoiXMax = binned ? 319 : 480;
  dyn.usAERoiYMax = binned ? 239 : 360;
  dyn.usAEOverExposureThres = 240;
  dyn.usAEOptAmpThres = 200;
  dyn.usAEContrast = 100;
  dyn.ucEnableDeALI = static_cast<uint8_t>(p.antiAliCorr);
  dyn.usPresetMaxDist = static_cast<uint16_t>(p.presetMaxDist);
  dyn.fFusionErrorExpandMinTsh = static_cast<float>(p.fusErrExpMinTsh) / 100.0f;
  dyn.ucEnableDeMotionBlur = static_cast<uint8_t>(p.deMotionBlur);
  dyn.ucEnableRegistration = 1;

  unsigned succFlag = 0;
  unsigned abnormalFlag = 0;
  oryntcorrSetDynamicConfig(pGlbBuffer_, &dyn, &succFlag, &abnormalFlag, 0);
  // aeEnabled_ follows the request even when the call reports failure.
  aeEnabled_ = dyn.ucEnableAE != 0;
  ORYN_LOG_INFO("config dynamic parameter, enableAE_ {}", aeEnabled_);
  ORYN_LOG_INFO("config dynamic parameter, succFlag {}, abnormalFlag = {}", succFlag, abnormalFlag);
  if (succFlag != 0) {
    ORYN_LOG_ERROR("oryntcorrSetDynamicConfig failed!");
    return STATUS_GENERIC_ERROR;
  }
  return STATUS_OK;
}

// Points input slots minIdx up to maxIdx-1 (never past slot 17) at consecutive phases of the
// capture at frameOffset, starting at its phase startPhaseIdx. Each phase holds H lines, image
// first and add-info lines after, so its add-info data starts imageBytes into it. W and imageH_
// come from the configuration, a from the buffer. Example: start 0, min 4, offset f puts slot 5 on
// phase 1 at base plus f plus one phaseBytes.
void CaliAlgo::parseInputBuffer(CORR_INDATAS* in, const std::shared_ptr<ImageBuffer>& buf,
                                unsigned startPhaseIdx, unsigned minIdx, unsigned maxIdx,
                                uint64_t frameOffset) {
  const unsigned a = buf->frameDetail.addInfoLines;
  const unsigned W = phaseW_;
  const unsigned H = imageH_ + a;
  ORYN_LOG_DEBUG("num phase {} W {} H {} addinfo {}", buf->frameDetail.numPhases, W, H, a);
  ORYN_LOG_DEBUG("frameOffset {} startPhaseIdx {} maxIdx {} minIdx {}", frameOffset, startPhaseIdx, maxIdx,
                 minIdx);
  char* base = static_cast<char*>(buf->planes[PLANE_RAW].data) + frameOffset;
  const PixelFormat fmt = static_cast<PixelFormat>(buf->frameDetail.pixelFormat);
  const uint64_t phaseBytes = CalcFrameSize({W, H}, fmt);
  const uint64_t imageBytes = CalcFrameSize({W, H - a}, fmt);
  for (unsigned i = minIdx; i < maxIdx && i < 18; ++i) {
    const uint64_t p = startPhaseIdx + (i - minIdx);
    in->pcInSubframes[i] = base + p * phaseBytes;
    in->pcInEbds[i] = base + p * phaseBytes + imageBytes;
  }
}

// The raw plane holds numInputFrames captures of equal size f; with none, f is 0 and every slot
// reads the first capture. The library reports how many input images the use case takes. Work
// modes 7 and 8 take them as consecutive phases of the first capture. Other work modes above 3 are
// refused, as are sub-modes above 17.
int CaliAlgo::fillInputBuffers(CORR_INDATAS* in, const std::shared_ptr<ImageBuffer>& buf) {
  std::memset(in, 0, sizeof(*in));
  const unsigned n = oryntcorrGetUsecaseImagesCnt(static_cast<unsigned char>(usecase_),
                                                  static_cast<unsigned char>(depthPhaseNum_));
  in->ucInImagesNum = static_cast<uint8_t>(n);
  const uint64_t f = buf->numInputFrames == 0 ? 0 : buf->planes[PLANE_RAW].size / buf->numInputFrames;
  ORYN_LOG_DEBUG("workMode:{}, subWorkMode:{},ucInImagesNum:{},m_numInputFrames:{},frameOffset:{}", workMode_,
                 subWorkMode_, n, buf->numInputFrames, f);
  if (workMode_ == 7 || workMode_ == 8) {
    parseInputBuffer(in, buf, 0, 0, n, 0);
    return 0;
  }
  if (workMode_ > 3) {
    ORYN_LOG_ERROR("unsupported work mode");
    return STATUS_UNAVAILABLE;
  }
  // Each entry is the start phase within its capture, the first slot, the end slot (99 stands for
  // n) and the capture index. Example: sub-mode 4 or 10 fills slots 0 to 3 from phases 0 to 3 of
  // capture 0, and slots 4 to n-1 from phase 0 on of capture 1. Sub-mode 11 fills slot 4 from
  // phase 4 of capture 0 and slot 9 from phase 4 of capture 1.
  struct Call {
    unsigned start, min, max, frame;
  };
  const unsigned N = n;  // "n" in the table below
  auto run = [&](std::initializer_list<Call> calls) {
    for (const Call& c : calls)
      parseInputBuffer(in, buf, c.start, c.min, c.max == 99 ? N : c.max, c.frame * f);
  };
  switch (subWorkMode_) {
    case 0:
    case 1:
    case 2:
    case 3:
      run({{0, 0, 99, 0}});
      break;
    case 4:
    case 10:
      run({{0, 0, 4, 0}, {0, 4, 99, 1}});
      break;
    case 5:
      run({{0, 0, 4, 0}, {0, 4, 8, 0}, {4, 8, 99, 1}});
      break;
    case 6:
      // Sub-mode 6 takes one slot from phase 0 of each of eight captures.
      for (unsigned k = 0; k < 8; ++k) parseInputBuffer(in, buf, 0, k, k + 1, k * f);
      break;
    case 7:
      run({{0, 0, 1, 0}, {1, 1, 2, 0}, {2, 2, 7, 0}});
      break;
    case 8:
      run({{0, 0, 1, 0}, {1, 1, 2, 0}, {2, 2, 3, 0}, {3, 3, 7, 0}});
      break;
    case 9:
      run({{0, 0, 1, 0}, {1, 1, 6, 0}, {6, 6, 7, 0}});
      break;
    case 11:
      run({{0, 0, 4, 0}, {4, 4, 5, 0}, {0, 5, 9, 1}, {4, 9, 10, 1}});
      break;
    case 12:
    case 16:
      run({{0, 0, 4, 0}, {0, 4, 8, 1}, {0, 8, 12, 2}, {0, 12, 16, 3}});
      break;
    case 13:
      run({{0, 0, 4, 0}, {0, 4, 8, 0}, {0, 8, 12, 1}, {4, 12, 13, 1}, {0, 13, 17, 1}});
      break;
    case 14:
      run({{0, 0, 4, 0}, {0, 4, 8, 1}, {0, 8, 12, 2}});
      break;
    case 15:
      run({{0, 0, 4, 0}, {0, 4, 8, 1}, {4, 8, 9, 1}, {0, 9, 13, 2}, {4, 13, 14, 2}});
      break;
    case 17:
      run({{0, 0, 4, 0}, {0, 4, 8, 1}, {0, 8, 12, 2}, {4, 12, 13, 2}, {0, 13, 17, 3}, {4, 17, 18, 3}});
      break;
    default:
      ORYN_LOG_ERROR("unsupported sub work mode");
      return STATUS_UNAVAILABLE;
  }
  return 0;
}

// A count of 0 copies nothing. The copy is taken under aeMutex_, so a concurrent update from
// ProcCaliAlgo is seen whole. The times stay 0 until the first AE change.
Status CaliAlgo::getCurrIntTime(unsigned short* out, unsigned char count) {
  if (out == nullptr || count > 6) {
    ORYN_LOG_ERROR("num is too large");
    return STATUS_INVALID_ARGUMENT;
  }
  std::lock_guard<std::mutex> lock(aeMutex_);
  std::memcpy(out, currIntTime_, count * sizeof(unsigned short));
  return STATUS_OK;
}

// Every value is logged, but cfg changes only for six or more. Each time is multiplied by 1000
// into intTime, so 500 becomes 500000. t[0] and t[1] go to phase slots and t[4] and t[5] to the
// special-phase slot, placed per sub-work mode. Sub-modes not listed leave cfg unchanged. Only the
// given record is changed.
void CaliAlgo::updateAEIntTime(const unsigned short* t, unsigned count, TofConfig& cfg) {
  for (unsigned i = 0; i < count; ++i) ORYN_LOG_INFO("pIntTime{}:{}", i, t[i]);
  if (count < 6) return;
  auto set = [&](int frame, int slot, unsigned short v) {
    cfg.intTime[frame][slot] = static_cast<uint32_t>(v) * 1000u;
  };
  switch (cfg.subWorkMode) {
    case 0:
    case 1:
      set(0, 0, t[0]);
      break;
    case 2:
      set(0, 0, t[0]);
      set(0, 2, t[4]);
      break;
    case 6:
      set(0, 2, t[4]);
      set(1, 2, t[5]);
      set(2, 0, t[0]);
      set(2, 2, t[4]);
      set(3, 2, t[5]);
      break;
    case 7:
      set(0, 2, t[4]);
      set(1, 2, t[5]);
      set(2, 0, t[0]);
      set(2, 2, t[5]);
      break;
    case 8:
      set(0, 2, t[5]);
      set(1, 2, t[4]);
      set(2, 2, t[5]);
      set(2, 1, t[0]);
      break;
    case 9:
      set(0, 2, t[5]);
      set(1, 0, t[0]);
      set(1, 2, t[5]);
      set(2, 2, t[4]);
      break;
    case 10:
      set(0, 0, t[0]);
      set(1, 0, t[1]);
      break;
    case 11:
      set(0, 0, t[0]);
      set(0, 2, t[4]);
      set(1, 0, t[1]);
      set(1, 2, t[5]);
      break;
    case 18:
      set(0, 2, t[5]);
      break;
    case 19:
      set(0, 2, t[4]);
      break;
    default:
      break;
  }
}

// Null means the correction runs on the CPU, as the log line states.
void* CaliAlgo::getOpenCLBuf() {
  if (openclBuf_ != nullptr) {
    ORYN_LOG_INFO("CaliAlgo run GPU!");
  } else {
    ORYN_LOG_INFO("CaliAlgo run CPU!");
  }
  return openclBuf_;
}

// Copied under stageMutex_ so that a reconfiguration or frame in progress is not seen
// half-written. The copy's pointers still refer to this object's frame_ and blob.
CORR_FIXPARA CaliAlgo::LastFixedParams() const {
  std::lock_guard<std::mutex> lock(stageMutex_);
  return fixed_;
}

DepthParam CaliAlgo::LastDepthParam() const {
  std::lock_guard<std::mutex> lock(stageMutex_);
  return depthParam_;
}

// Waits for a raw capture without stageMutex_, so ConfigParams can run meanwhile, then holds the
// lock for the whole frame. After that point every failure clears the raw-plane flag and forwards
// a no-data record with STATUS_UNAVAILABLE. A missing capture returns 0 and leaves the flag as it
// is. On success the depth record is appended, new AE times are taken over and the work buffer is
// queued.
int CaliAlgo::ProcCaliAlgo() {
  ImageBufferManager* mgr = ImageBufferManager::GetInstance();
  ImageBufferManager::Clock::duration queued{};
  std::shared_ptr<ImageBuffer> raw = mgr->WaitAndPop_raw(&queued);  // never under stageMutex_
  if (!raw || raw->planes[PLANE_RAW].data == nullptr) {
    ORYN_LOG_WARN("no raw data waiting...");
    return 0;
  }
  StageCost::Get().Set(StageCost::kRawHandoff, queued);
  std::lock_guard<std::mutex> lock(stageMutex_);

  // Passes a "no data" record for this capture to the caller.
  auto forwardNoData = [&](const ImageBuffer& src) {
    // Only the ids and the sentinel depthId are set, and the planes stay empty. A false push
    // result is only logged.
    ImageBuffer none{};
    none.bufId = src.bufId;
    none.seqId = src.seqId;
    none.depthId = kNoDataDepthId;
    if (!mgr->WaitAndPush_cali(none)) ORYN_LOG_WARN("cali data full,waiting...");
  };

  // The library reads the capture straight from the raw plane, which stays
  // taken (processFrame refuses a new capture) until the run is over; the
  // flag is released before anything is queued, so the caller never finds it
  // set once it has this capture's result.
  std::shared_ptr<ImageBuffer> out;
  // Without a free work buffer the capture is dropped, and the caller gets a no-data record for
  // it.
  if (mgr->GetOutBufsVector(BUFFER_USE_WORK, out) != 0) {
    MarkRawPlanePending(false);
    ORYN_LOG_INFO("ProcCaliAlgo: pp data full, waiting!");
    forwardNoData(*raw);
    return STATUS_UNAVAILABLE;
  }
  const auto tIn = std::chrono::steady_clock::now();
  uint64_t timestamp = 0;
  // Takes the first 8 bytes of the timestamp plane; without that plane the timestamp is 0.
  if (raw->planes[PLANE_TIMESTAMP].data != nullptr) {
    std::memcpy(&timestamp, raw->planes[PLANE_TIMESTAMP].data, sizeof(timestamp));
  }
  const uint32_t bufId = raw->bufId;
  const uint32_t seqId = raw->seqId;
  const uint32_t depthId = raw->depthId;
  ORYN_LOG_INFO("ProcCaliAlgo raw:0x{:08x}, size:{}",
                reinterpret_cast<uintptr_t>(raw->planes[PLANE_RAW].data), raw->planes[PLANE_RAW].size);

  if (pGlbBuffer_ == nullptr || !initialized_.load()) {
    MarkRawPlanePending(false);
    ORYN_LOG_ERROR("correction library is not initialised, capture {} not processed", seqId);
    forwardNoData(*raw);
    return STATUS_UNAVAILABLE;
  }

  CORR_INDATAS inDatas;
  if (fillInputBuffers(&inDatas, raw) != 0) {
    MarkRawPlanePending(false);
    forwardNoData(*raw);
    return STATUS_UNAVAILABLE;
  }
  StageCost::Get().Set(StageCost::kCorrInput, std::chrono::steady_clock::now() - tIn);
  // A deferred settings change is sent here, between frames and under the lock. The flag is
  // cleared even on failure, so a failing change is tried only once.
  if (dynUpdatePending_) {
    if (ConfigDynamicParams(algoCfgParams_) != STATUS_OK)
      ORYN_LOG_WARN("update algorithm dynamic parameter failed");
    dynUpdatePending_ = false;
  }

  CORR_OIMG images[9];
  std::memset(images, 0, sizeof(images));
  CORR_OUTDATAS outDatas;
  std::memset(&outDatas, 0, sizeof(outDatas));
  // images is indexed by plane number, so every bound plane index must be below 9. The library
  // writes straight into the work buffer's planes. 0xFE sets bits 0x02 to 0x80, so all seven
  // outputs below are bound.
  auto bind = [&](uint32_t bit, PlaneIndex plane, CORR_OIMG** slot) {
    if ((kEnableCorrFlag & bit) == 0) return;
    CORR_OIMG* img = &images[plane];
    img->eBufferType = OIMG_BUFFER_USER;
    img->pcBuffer = static_cast<char*>(out->planes[plane].data);
    *slot = img;
  };
  bind(0x02, PLANE_DEPTH, &outDatas.pstOutDepth);
  bind(0x04, PLANE_GRAY, &outDatas.pstOutGray);
  bind(0x08, PLANE_BG, &outDatas.pstOutBg[0]);
  bind(0x10, PLANE_AMPLITUDE, &outDatas.pstOutAmp);
  bind(0x20, PLANE_CONFIDENCE, &outDatas.pstOutConfidence);
  bind(0x40, PLANE_FLAG, &outDatas.pstOutFlag);
  bind(0x80, PLANE_POINT_CLOUD, &outDatas.pstOutPointCloud);
  outDatas.pstOutRegRgb = nullptr;
  outDatas.pcOutParasLn = nullptr;
  ORYN_LOG_INFO("Run oryntcorrRunCorrection, enalbeCorrFlag:0x{:02x}, bufId:{}, seqId:{}, depthId:{}",
                kEnableCorrFlag, bufId, seqId, depthId);

  const auto t0 = std::chrono::steady_clock::now();
  unsigned succFlag = 0;
  unsigned abnormalFlag = 0;
  inDatas.ucIsInDatasUsed = 0;
  oryntcorrRunCorrection(pGlbBuffer_, &inDatas, &outDatas, &succFlag, &abnormalFlag, 0);
  // The caller may fill the raw plane again from here on.
  MarkRawPlanePending(false);
  // The capture's ids are copied onto the work buffer so that its result can be matched to the
  // capture.
  out->bufId = bufId;
  out->seqId = seqId;
  out->depthId = depthId;
  StageCost::Get().Set(StageCost::kCorrRun, std::chrono::steady_clock::now() - t0);
  ORYN_LOG_INFO("---------- oryntcorrRunCorrection cost:{}ms", msSince(t0));
  if (succFlag != 0) {
    ORYN_LOG_ERROR("oryntcorrRunCorrection failed, failed code 0x{:x}", succFlag);
    // A failed run has no valid depth: the caller gets "no data".
    forwardNoData(*raw);
    return STATUS_UNAVAILABLE;
  }

  if (outDatas.pstOutDepth != nullptr) {
    const CORR_OIMG& d = *outDatas.pstOutDepth;
    ORYN_LOG_DEBUG("depthImg height:{},width:{}", d.usHeight, d.usWidth);
    depthParam_.unitOfDepth = d.stInfo.stDepthInfo.fUnitOfDepth;
    depthParam_.outDepthValueType = static_cast<uint32_t>(d.stInfo.stDepthInfo.eOutDepthValueType);
    std::memcpy(depthParam_.lensParas, d.stInfo.stDepthInfo.fLensParas, sizeof(depthParam_.lensParas));
    depthParam_.reserved = 0;
    depthParam_.timestampMs = timestamp;
    ORYN_LOG_INFO("unitOfDepth:{}, outDepthValueType:{}, lens:{},{},{},{},{}", depthParam_.unitOfDepth,
                  depthParam_.outDepthValueType, depthParam_.lensParas[0], depthParam_.lensParas[1],
                  depthParam_.lensParas[2], depthParam_.lensParas[3], depthParam_.lensParas[4]);
    ORYN_LOG_DEBUG("modFreqMHZ:{},{},{},{}", depthParam_.modFreqMHZ[0], depthParam_.modFreqMHZ[1],
                   depthParam_.modFreqMHZ[2], depthParam_.modFreqMHZ[3]);
    // DepthParam is appended right after the depth image at 2 bytes per pixel: 640 by 480 puts it
    // at byte 614400. It is written only when the plane has room, while AlgoShare receives it in
    // either case.
    const uint64_t at = 2ull * phaseW_ * imageH_;
    if (at + sizeof(DepthParam) <= out->planes[PLANE_DEPTH].size) {
      std::memcpy(static_cast<char*>(out->planes[PLANE_DEPTH].data) + at, &depthParam_, sizeof(DepthParam));
    }
    (void)AlgoShare::GetInstance()->SetDepthParam(depthParam_);
  }

  // The library's six AE times are compared with the last ones, and a change updates tofConfig_
  // and currIntTime_. aeMutex_ is held only for the copies, not across the compare or the logging.
  if (aeEnabled_) {
    unsigned short current[6];
    {
      std::lock_guard<std::mutex> ae(aeMutex_);
      std::memcpy(current, currIntTime_, sizeof(current));
    }
    if (std::memcmp(current, outDatas.usAEIntTimeUS, sizeof(current)) != 0) {
      for (int i = 0; i < 6; ++i) {
        ORYN_LOG_INFO("integration time different, update! new AE{} time {} old time {}", i,
                      outDatas.usAEIntTimeUS[i], current[i]);
      }
      updateAEIntTime(outDatas.usAEIntTimeUS, 6, tofConfig_);
      std::lock_guard<std::mutex> ae(aeMutex_);
      std::memcpy(currIntTime_, outDatas.usAEIntTimeUS, sizeof(currIntTime_));
    }
  }

  ORYN_LOG_DEBUG("correction algorithm processing done, success flag = {}, abnormal flag = {}", succFlag,
                 abnormalFlag);
  out->inUse = 1;
  if (!mgr->WaitAndPush_cali(*out)) ORYN_LOG_WARN("cali data full,waiting...");
  return 0;
}

}  // namespace OrynSdk
