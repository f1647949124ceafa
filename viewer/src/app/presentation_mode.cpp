/*
 * Builds the GObject enum type from the C++ enum's own numbers, so both sides agree on each value,
 * and keeps the type id in a function-local static between calls.
 */
#include "viewer/src/app/presentation_mode.hpp"

#include <array>

#include "common/glib/type_registration.hpp"

namespace viewer {

GType presentation_mode_get_type() {
  static corvanes::glib::TypeId id;
  return id.get([] {
    static constexpr std::array<corvanes::glib::EnumValue, 2> values{{
        {static_cast<gint>(PresentationMode::Normal), "Normal", "normal"},
        {static_cast<gint>(PresentationMode::Kiosk), "Kiosk", "kiosk"},
    }};
    return corvanes::glib::register_enum("PresentationMode", values);
  });
}

}  // namespace viewer
