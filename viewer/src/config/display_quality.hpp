#pragma once

// The display quality the user chose, as the SDK's record.

#include "vyx/display.hpp"

namespace viewer::config {

// The mode is state.connection's "quality" (0 smooth, 1 sharp); the ranges of the modes are the
// quality settings' "smooth-range" and "sharp-range".
// A new record of the stored mode with its mode's range, the two numbers in their stored order.
// A mode the viewer does not know is passed on with its raw value and the smooth range, after a
// warning. The settings are opened anew on every call, so a change between calls is seen.
vyx::DisplayQuality display_quality();

}  // namespace viewer::config
