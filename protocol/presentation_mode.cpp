/*
 * Registers the presentation modes with GLib and gives their log names.
 */
#include "protocol/presentation_mode.hpp"

#include <array>

#include "common/glib/type_registration.hpp"

namespace corvanes::protocol {

GType presentation_mode_get_type() {
  static glib::TypeId id;
  return id.get([] {
    // Static storage keeps the table alive after the lambda returns.
    static constexpr std::array<glib::EnumValue, 2> values{{
        {static_cast<gint>(PresentationMode::Normal), "Normal", "normal"},
        {static_cast<gint>(PresentationMode::Kiosk), "Kiosk", "kiosk"},
    }};
    return glib::register_enum("PresentationMode", values);
  });
}

// Any value other than Kiosk reads as "normal".
std::string_view fmt_display(PresentationMode mode) { return mode == PresentationMode::Kiosk ? "kiosk" : "normal"; }

}  // namespace corvanes::protocol
