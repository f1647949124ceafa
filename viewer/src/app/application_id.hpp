#pragma once

// The viewer's application id and GApplication flags. The id is the client program's own; the
// flags are G_APPLICATION_HANDLES_OPEN | G_APPLICATION_HANDLES_COMMAND_LINE (12).

#include <gio/gio.h>

namespace viewer::app {

inline constexpr const char* kApplicationId = "com.ostrel.corvanesclient";
inline constexpr GApplicationFlags kApplicationFlags =
    static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN | G_APPLICATION_HANDLES_COMMAND_LINE);

}  // namespace viewer::app
