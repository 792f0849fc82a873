// Fuzz target of the configuration reader: arbitrary bytes are loaded from
// memory as a configuration text, every section and key is looked up through
// each typed getter, and the same reader goes through the camera and
// algorithm readers. Nothing touches the disk, so inputs run fast.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "algo_config.h"
#include "fileHelper.h"
#include "log_wrapper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    Logger::GetInstance()->SetLogLevel("off", true);
    return true;
  }();
  (void)quiet;

  OrynSdk::fileHelper reader;
  reader.LoadFromMemory(reinterpret_cast<const char*>(data), size, "fuzz.json");
  // Every key through each typed getter, up to a budget: a look-up scans
  // the sections and items, so all keys of a large input would cost time
  // quadratic in its size and the search would slow down to a crawl.
  constexpr int kLookups = 128;
  int lookups = 0;
  std::vector<std::string> names;
  reader.GetSections(names);
  for (const std::string& name : names) {
    const OrynSdk::fileSection* section = reader.getSection(name);
    if (section == nullptr) __builtin_trap();
    for (const OrynSdk::fileItem& item : section->items) {
      if (++lookups > kLookups) break;
      std::string s;
      int i = 0;
      double d = 0;
      char b = 0;
      if (reader.GetStringValue(name, item.key, &s) != 0) __builtin_trap();
      reader.GetIntValueOrDefault(name, item.key, &i, 1);
      reader.GetDoubleValueOrDefault(name, item.key, &d, 1.0);
      reader.GetBoolValueOrDefault(name, item.key, &b, 1);
    }
  }

  // The same text as both "ConfigCamera.json" and "ConfigAlgorithm.json".
  OrynSdk::AlgoParamsCfgByUser user{};
  user.pcConfigDir = "";
  OrynSdk::AlgoConfig cfg;
  OrynSdk::FrameProfile profile{};
  profile.roi = OrynSdk::ROI{640, 480, 0, 0, 1, 1};
  cfg.FillCameraParasFrom(&reader, {OrynSdk::DOUBLE_FREQ, OrynSdk::DOUBLE_FREQ_4PHASE_GRAY_4PHASE_BG},
                          profile);
  cfg.FillAlgoParasFrom(&reader, &user);
  OrynSdk::printSensorCfg(cfg.tofConfig);
  return 0;
}
