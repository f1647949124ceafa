#pragma once

// How the viewer presents its streaming windows: normally, or as a kiosk. The application keeps
// one value and hands it to every window as its "presentation-mode".

#include <glib-object.h>

namespace viewer {

enum class PresentationMode : gint { Normal = 0, Kiosk = 1 };

// The GEnum type "PresentationMode": 0 "Normal" (nick "normal"), 1 "Kiosk" (nick "kiosk").
// Registered on first use.
GType presentation_mode_get_type();

}  // namespace viewer
