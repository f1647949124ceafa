#include "protocol/presentation_mode.hpp"

namespace corvanes::protocol {

std::string_view fmt_display(PresentationMode mode) { return mode == PresentationMode::Kiosk ? "kiosk" : "normal"; }

}  // namespace corvanes::protocol
