// The camera side and the SDK number work modes and sub-work modes the same
// way (the camera passes its MODE / FRAME_MODE values to the SDK as they
// are). Both enumerations are listed here once more, so that a value changed
// on one side alone stops the build.
#include <cstdint>

#include "VeltorTypes.h"
#include "algo_config.h"

namespace {

// Both sides are cast to int64_t, so scoped enumerations, which do not convert implicitly, and
// enumerations with different underlying types compare by numeric value. constexpr lets the result
// feed static_assert.
template <typename Camera, typename Sdk>
constexpr bool same(Camera camera, Sdk sdk) {
  return static_cast<int64_t>(camera) == static_cast<int64_t>(sdk);
}

using CamMode = Veltor::TofWorkMode;
// Each assertion stops compilation when the camera value and the SDK value differ; a renamed or
// removed enumerator on either side stops it too.
static_assert(same(CamMode::SINGLE_FREQ, OrynSdk::SINGLE_FREQ));
static_assert(same(CamMode::DOUBLE_FREQ, OrynSdk::DOUBLE_FREQ));
static_assert(same(CamMode::TRIPLE_FREQ, OrynSdk::TRIPLE_FREQ));
static_assert(same(CamMode::QUAD_FREQ, OrynSdk::QUAD_FREQ));
static_assert(same(CamMode::DISTANCE, OrynSdk::DISTANCE));
static_assert(same(CamMode::HDR, OrynSdk::HDR));
static_assert(same(CamMode::AE, OrynSdk::AE));
static_assert(same(CamMode::BG_OUTDOOR, OrynSdk::BG_OUTDOOR));
static_assert(same(CamMode::GRAY_ONLY, OrynSdk::GRAY_ONLY));
static_assert(same(CamMode::CUSTOM1, OrynSdk::CUSTOM1));
static_assert(same(CamMode::CUSTOM2, OrynSdk::CUSTOM2));
static_assert(same(CamMode::CUSTOM3, OrynSdk::CUSTOM3));

using CamFrame = Veltor::TofFrameWorkMode;
// The sub-work modes are compared one by one in the same way; only the enumerators listed here are
// checked.
static_assert(same(CamFrame::SINGLE_FREQ_2PHASE, OrynSdk::SINGLE_FREQ_2PHASE));
static_assert(same(CamFrame::SINGLE_FREQ_4PHASE, OrynSdk::SINGLE_FREQ_4PHASE));
static_assert(same(CamFrame::SINGLE_FREQ_4PHASE_GRAY, OrynSdk::SINGLE_FREQ_4PHASE_GRAY));
static_assert(same(CamFrame::SINGLE_FREQ_4PHASE_BG, OrynSdk::SINGLE_FREQ_4PHASE_BG));
static_assert(same(CamFrame::SINGLE_FREQ_4PHASE_4BG, OrynSdk::SINGLE_FREQ_4PHASE_4BG));
static_assert(same(CamFrame::SINGLE_FREQ_4PHASE_GRAY_5BG, OrynSdk::SINGLE_FREQ_4PHASE_GRAY_5BG));
static_assert(same(CamFrame::SINGLE_FREQ_GRAY_BG_4PHASE_GRAY_BG,
                   OrynSdk::SINGLE_FREQ_GRAY_BG_4PHASE_GRAY_BG));
static_assert(same(CamFrame::SINGLE_FREQ_GRAY_BG_4PHASE_BG, OrynSdk::SINGLE_FREQ_GRAY_BG_4PHASE_BG));
static_assert(same(CamFrame::SINGLE_FREQ_BG_GRAY_BG_4PHASE, OrynSdk::SINGLE_FREQ_BG_GRAY_BG_4PHASE));
static_assert(same(CamFrame::SINGLE_FREQ_BG_4PHASE_BG_GRAY, OrynSdk::SINGLE_FREQ_BG_4PHASE_BG_GRAY));
static_assert(same(CamFrame::DOUBLE_FREQ_4PHASE, OrynSdk::DOUBLE_FREQ_4PHASE));
static_assert(same(CamFrame::DOUBLE_FREQ_4PHASE_GRAY_4PHASE_BG, OrynSdk::DOUBLE_FREQ_4PHASE_GRAY_4PHASE_BG));
static_assert(same(CamFrame::DOUBLE_FREQ_4PHASE_4BG, OrynSdk::DOUBLE_FREQ_4PHASE_4BG));
static_assert(same(CamFrame::DOUBLE_FREQ_4PHASE_GRAY_5BG, OrynSdk::DOUBLE_FREQ_4PHASE_GRAY_5BG));
static_assert(same(CamFrame::TRIPLE_FREQ_4PHASE, OrynSdk::TRIPLE_FREQ_4PHASE));
static_assert(same(CamFrame::TRIPLE_FREQ_4PHASE_GRAY_4PHASE_GRAY_4PHASE_BG,
                   OrynSdk::TRIPLE_FREQ_4PHASE_GRAY_4PHASE_GRAY_4PHASE_BG));
static_assert(same(CamFrame::QUAD_FREQ_4PHASE, OrynSdk::QUAD_FREQ_4PHASE));
static_assert(same(CamFrame::QUAD_FREQ_4PHASE_GRAY_4PHASE_BG_4PHASE_GRAY_4PHASE_BG,
                   OrynSdk::QUAD_FREQ_4PHASE_GRAY_4PHASE_BG_4PHASE_GRAY_4PHASE_BG));
// The SDK spells these three frame values with a FRAME_ prefix, since its unprefixed BG_OUTDOOR
// and GRAY_ONLY are work modes, already compared above.
static_assert(same(CamFrame::BG_OUTDOOR, OrynSdk::FRAME_BG_OUTDOOR));
static_assert(same(CamFrame::GRAY_ONLY, OrynSdk::FRAME_GRAY_ONLY));
static_assert(same(CamFrame::CUSTOM, OrynSdk::FRAME_CUSTOM));

}  // namespace
