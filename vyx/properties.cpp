/*
 * Holds the untemplated parts of typed property access: the check made before a read or write, and
 * the wiping of secret text afterwards.
 */
#include "vyx/properties.hpp"

#include <fmt/format.h>

#include <cstring>

#include "common/fatal.hpp"

namespace vyx::detail {

GParamSpec* checked_property(gpointer object, const char* name, GType expected) {
  if (!G_IS_OBJECT(object)) corvanes::fatal(fmt::format("Property '{}' read from a non-object", name));
  GParamSpec* pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(object), name);
  if (!pspec) {
    corvanes::fatal(fmt::format("Property '{}' not found on type {}", name, G_OBJECT_TYPE_NAME(object)));
  }
  // The types must be identical, not merely related: the callers initialise their GValue with this
  // type and then use the accessor for the expected one. An enum property read as a plain integer
  // stops here.
  if (pspec->value_type != expected) {
    corvanes::fatal(fmt::format("Property '{}' of type {} is of type {}, not {}", name, G_OBJECT_TYPE_NAME(object),
                                g_type_name(pspec->value_type), g_type_name(expected)));
  }
  return pspec;
}

void wipe_string_value(GValue* value) noexcept {
  if (!G_VALUE_HOLDS_STRING(value)) return;
  // GLib marks a string it does not own (g_value_set_static_string) with this flag in data[1].
  if (value->data[1].v_uint & G_VALUE_NOCOPY_CONTENTS) return;
  auto* text = static_cast<char*>(value->data[0].v_pointer);
  // Clears the characters up to the terminating NUL, so this has to run before g_value_unset frees
  // the text.
  if (text) corvanes::wipe(text, std::strlen(text));
}

}  // namespace vyx::detail
