#pragma once

#include <glib-object.h>

#include <string_view>

#include "common/json/codec.hpp"

namespace corvanes::protocol {

// How the streaming windows are presented; the launcher chooses it in its ConnectionConfirm.
// The numbers are those of the registered enumeration type of the same name.
CORVANES_JSON_ENUM(PresentationMode, (Normal, "Normal"), (Kiosk, "Kiosk"));

// The GEnum type "PresentationMode" both programs register: 0 "Normal" (nick "normal"), 1 "Kiosk"
// (nick "kiosk"). Registered on first use.
GType presentation_mode_get_type();

// The display form for log lines: "normal" or "kiosk".
std::string_view fmt_display(PresentationMode mode);

}  // namespace corvanes::protocol
