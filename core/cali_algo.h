// Calibration data of the correction stage: the private copy of the blob
// handed in by the caller, and the two self-service sources an integrator
// may use instead: the module EEPROM (an 80-byte header, then the blob with
// a CRC-32) and a "Cali_KRX58*.bin" file in the working directory.
//
// The correction stage: turns the configuration records into the correction
// library's parameter records, initialises the library with the blob, and
// runs one correction per raw capture on the correction thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "algo_config.h"
#include "algo_share.h"
#include "image_buffer.h"
#include "oryntcorr.h"

namespace OrynSdk {

/// EEPROM header: 80 bytes, little-endian, packed.
struct EepromHeader {
  char e2pName[16];
  char chipName[8];  ///< must begin with "KRX583"
  uint32_t waferId;
  uint32_t loftId;
  uint32_t crcCheckSum;  ///< CRC-32 of the calibration data
  uint16_t caliDataStartAddr;
  uint32_t caliDataLen;
  uint8_t workMode;
  uint8_t subWorkMode;
  uint8_t binningMode;
  uint32_t e2pTotalSize;
  uint8_t e2pPageSize;
  uint8_t reserved[30];
};

class CaliAlgo {
 public:
  /// Bytes of the buffer loadBinFile allocates: the largest blob it takes.
  static constexpr unsigned kCaliBinBufferBytes = 320000;
  static constexpr size_t kEepromHeaderBytes = 80;
  /// Result of setCaliData on failure (-1 as an unsigned value).
  static constexpr unsigned kSetCaliDataFailed = static_cast<unsigned>(-1);

  /// The process-wide instance, created on first use.
  static CaliAlgo* GetInstance();

  CaliAlgo() = default;
  ~CaliAlgo();
  CaliAlgo(const CaliAlgo&) = delete;
  CaliAlgo& operator=(const CaliAlgo&) = delete;

  /// Keeps a private copy of the blob (replacing an earlier one) and its
  /// size, so the loader never reads past it. 0, or kSetCaliDataFailed for
  /// null data or a failed allocation.
  unsigned setCaliData(unsigned char* data, unsigned size);

  /// Reads up to len bytes at offset of the file at path into buf. 0, or 2
  /// when the file cannot be opened. A short read is logged and still 0.
  /// bytesRead (optional) receives the bytes read.
  unsigned readNvm(const char* path, unsigned offset, unsigned len, unsigned char* buf,
                   size_t* bytesRead = nullptr);

  /// Reads the calibration data from the EEPROM named by the sensor
  /// configuration's eepromPath into dest (room for destSize bytes) and
  /// checks its CRC-32. 0, or 2 when the header, chip name, length (larger
  /// than destSize) or checksum is wrong or the device cannot be read.
  /// length (optional) receives caliDataLen on success.
  unsigned readFromEeprom(char* dest, unsigned destSize, unsigned* length = nullptr);

  /// Replaces *buf by a new buffer of kCaliBinBufferBytes (free with
  /// std::free) holding the blob from the EEPROM or, failing that, from the
  /// first "Cali_KRX58*.bin" file of the working directory. 3 for a null
  /// buf, else 0 (also when no blob was found: then length is 0). length
  /// (optional) receives the blob's size.
  unsigned loadBinFile(char** buf, unsigned* length = nullptr);

  /// Name of the first entry of the working directory that begins with
  /// "Cali_KRX58" and whose extension is "bin"; false when there is none.
  bool getCaliBinFileName(std::string& name);

  /// Whether a file name is a calibration file name.
  static bool isCaliBinFileName(const std::string& name);

  /// The owned copy of the blob (null until setCaliData) and its size.
  const unsigned char* getCaliData() const { return caliData_.get(); }
  unsigned getCaliDataSize() const { return caliDataSize_; }
  bool isCaliDataFromUser() const { return caliDataFromUser_; }

  /// The sensor configuration copy (its eepromPath names the EEPROM device).
  void setTofConfig(const TofConfig& config) { tofConfig_ = config; }
  const TofConfig& getTofConfig() const { return tofConfig_; }

  // ------------------------------------------------------ correction stage

  /// Output selection: depth, gray, background, amplitude, confidence, flag
  /// and point cloud.
  static constexpr uint32_t kEnableCorrFlag = 0xFE;
  /// depthId of a "no data" record: a capture whose correction failed. It
  /// travels through the stages without planes so that the caller learns of
  /// the failure instead of waiting.
  static constexpr uint32_t kNoDataDepthId = 0xFFFFFFFFu;

  /// Applies a configuration (caller's thread): re-initialises the library
  /// and applies the dynamic settings. 0 or STATUS_GENERIC_ERROR. Waits for
  /// a frame in progress to finish; never runs inside one.
  Status ConfigParams(TofConfig cfg, AlgoCfgParams params);
  /// 0, STATUS_INVALID_ARGUMENT or STATUS_GENERIC_ERROR. A failed Init
  /// leaves no library instance.
  Status ConfigInitalParams(const TofConfig& cfg, const AlgoCfgParams& params);
  Status ConfigDynamicParams(const AlgoCfgParams& params);

  /// One frame on the correction thread: 0, or STATUS_UNAVAILABLE after a
  /// failed correction (the caller then receives a "no data" record).
  int ProcCaliAlgo();

  /// Add-info lines of a phase image; phaseW, phaseH receive the phase
  /// size (phaseH with the add-info lines). 0 for a refused ROI.
  static unsigned CalcSinglePhaseResolution(const ROI& roi, BinningMode binning, unsigned short& phaseW,
                                            unsigned short& phaseH);
  static unsigned CalcAddInfoLines(unsigned width, unsigned height);
  static int CheckRoiBinning(ROI roi, BinningMode binning);
  static uint32_t CalcFrameSize(FrameResolution res, PixelFormat fmt) {
    return ImageBufferManager::CalcFrameSize(res, fmt);
  }
  static NAMESPACE_CORR::CORR_USECASE_ID UsecaseFor(uint32_t workMode, uint32_t subWorkMode);

  int fillInputBuffers(NAMESPACE_CORR::CORR_INDATAS* in, const std::shared_ptr<ImageBuffer>& buf);
  void parseInputBuffer(NAMESPACE_CORR::CORR_INDATAS* in, const std::shared_ptr<ImageBuffer>& buf,
                        unsigned startPhaseIdx, unsigned minIdx, unsigned maxIdx, uint64_t frameOffset);

  /// Current integration times (µs): 0, or STATUS_INVALID_ARGUMENT for a
  /// null out or count above 6.
  Status getCurrIntTime(unsigned short* out, unsigned char count);
  void updateAEIntTime(const unsigned short* times, unsigned count, TofConfig& cfg);

  void SetStreamingStatus(bool streaming) { isStreaming_ = streaming; }
  void* getOpenCLBuf();

  bool IsInitialized() const { return initialized_.load(); }
  /// The fixed record of the last Init (what the library was given).
  NAMESPACE_CORR::CORR_FIXPARA LastFixedParams() const;
  DepthParam LastDepthParam() const;

  /// The raw plane holds a capture the correction has not finished reading;
  /// the caller must not overwrite it.
  bool RawPlanePending() const { return rawPending_.load(std::memory_order_acquire); }
  void MarkRawPlanePending(bool pending) { rawPending_.store(pending, std::memory_order_release); }

 private:
  void ReleaseLibrary();

  std::unique_ptr<unsigned char[]> caliData_;
  unsigned caliDataSize_ = 0;
  bool caliDataFromUser_ = false;
  TofConfig tofConfig_{};

  // Guards everything below against the frame section of ProcCaliAlgo, so a
  // reconfiguration lands between two frames. Never held across a queue pop.
  mutable std::mutex stageMutex_;
  std::atomic<bool> initialized_{false};
  bool statusFlag_ = false;
  bool aeEnabled_ = false;
  bool isStreaming_ = false;
  bool dynUpdatePending_ = false;
  uint32_t depthPhaseNum_ = 4;
  uint32_t workMode_ = 0;
  uint32_t subWorkMode_ = 0;
  uint32_t mipiFsFePos_ = 0;
  DepthParam depthParam_{};
  void* pGlbBuffer_ = nullptr;
  void* openclBuf_ = nullptr;
  AlgoCfgParams algoCfgParams_{};
  uint16_t phaseW_ = 0;
  uint16_t imageH_ = 0;
  NAMESPACE_CORR::CORR_USECASE_ID usecase_ = NAMESPACE_CORR::CORR_USECASE_ID_UNKNOWN;
  NAMESPACE_CORR::CORR_FIXPARA fixed_{};
  NAMESPACE_CORR::CORR_FRMPARA_FIX frame_{};

  std::mutex aeMutex_;
  uint16_t currIntTime_[6] = {0, 0, 0, 0, 0, 0};

  std::atomic<bool> rawPending_{false};
};

/// Modulation frequency (MHz) of a configuration's frequency slot.
float GetModFreq(const TofConfig& cfg, unsigned index);

}  // namespace OrynSdk
