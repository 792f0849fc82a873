#pragma once
/// @file VeltorRangeTable.h
/// The measuring ranges of the ToF sensor and what each one sets: the
/// modulation frequency, the divider and timing registers behind it, and the
/// value of the CSI driver's range control. The back-ends, the four-phase
/// model and the evaluation kit's simulated sensor all read them from here;
/// the header needs nothing but <cstdint>, so the kit can include it.

#include <cstdint>

namespace Veltor {

/// Modulation clock of the sensor: the modulation frequency is this divided
/// by the divider register.
inline constexpr uint32_t kSensorModClockHz = 600000000;
/// Divider register and the three timing registers that follow a range.
inline constexpr uint32_t kRegModDivider = 0x216C;
inline constexpr uint32_t kRegModTiming[3] = {0x2179, 0x217A, 0x217B};

struct RangeSetting {
    uint32_t rangeMm;       ///< unambiguous range, millimetres
    float modulationHz;     ///< modulation frequency of the range
    uint32_t modDivider;    ///< value of kRegModDivider
    uint32_t modTiming[3];  ///< values of kRegModTiming, in order
    int csiDriverValue;     ///< value of the CSI driver's range control
};

inline constexpr RangeSetting kShortRange{2000, 75000000.0f, 0x08, {0x0A, 0x0E, 0x12}, 1};
inline constexpr RangeSetting kLongRange{4000, 37500000.0f, 0x10, {0x0E, 0x16, 0x1E}, 0};

static_assert(kShortRange.modulationHz == float(kSensorModClockHz / kShortRange.modDivider) &&
                  kLongRange.modulationHz == float(kSensorModClockHz / kLongRange.modDivider),
              "each range's frequency is the clock over its divider");

/// The setting of a range in millimetres, or null for a range the sensor
/// does not have.
constexpr const RangeSetting* findRange(int64_t rangeMm) {
    if (rangeMm == kShortRange.rangeMm) return &kShortRange;
    if (rangeMm == kLongRange.rangeMm) return &kLongRange;
    return nullptr;
}

/// The range a CSI driver range-control value selects: any non-zero value
/// is the short range.
constexpr const RangeSetting& rangeOfCsiValue(int value) {
    return value != kLongRange.csiDriverValue ? kShortRange : kLongRange;
}

/// The range a divider register value selects: dividers up to the short
/// range's run the short range's phase order.
constexpr bool isShortRangeDivider(uint32_t divider) { return divider <= kShortRange.modDivider; }

}  // namespace Veltor
