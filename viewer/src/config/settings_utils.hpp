#pragma once

// The display quality the user chose, as the SDK's record.

#include "vyx/display.hpp"

namespace viewer::settings_utils {

// The settings that hold the mode ("quality": 0 smooth, 1 sharp) and the ranges of the modes
// ("smooth-range", "sharp-range").
inline constexpr const char kConnectionSchema[] = "com.ostrel.corvanesclient.vyx.state.connection";
inline constexpr const char kQualitySchema[] = "com.ostrel.corvanesclient.vyx.quality";

// A new record of the stored mode with its mode's range, the two numbers in their stored order.
// A mode the viewer does not know is passed on with its raw value and the smooth range, after a
// warning. The settings are opened anew on every call, so a change between calls is seen.
vyx::DisplayQuality display_quality();

}  // namespace viewer::settings_utils
