/*
 * Turns the text of an enumerated setting into the number a bound widget property expects. Both
 * mappings read the text through text_of, translate it to an SDK number and write it with store,
 * whose answer they pass back to the binding.
 */
#include "viewer/src/config/settings_nicks.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

#include "vyx/enums.hpp"
#include "vyx/proxy.hpp"

namespace viewer::config {

namespace {

// The view points into the variant's own memory and is valid only while the variant lives.
std::optional<std::string_view> text_of(GVariant* variant) {
  if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE_STRING)) return std::nullopt;
  gsize length = 0;
  const char* text = g_variant_get_string(variant, &length);
  return std::string_view(text, length);
}

// Stores `number` in a value of an integer or enumeration type; false for any other type.
gboolean store(GValue* value, std::int32_t number) {
  if (!value) return FALSE;
  if (G_VALUE_HOLDS_INT(value)) {
    g_value_set_int(value, number);
  } else if (G_VALUE_HOLDS_ENUM(value)) {
    // Negative numbers fit the integer and enumeration types but are refused for an unsigned one:
    // -1 would otherwise turn into a huge index.
    g_value_set_enum(value, number);
  } else if (G_VALUE_HOLDS_UINT(value) && number >= 0) {
    g_value_set_uint(value, static_cast<guint>(number));
  } else {
    return FALSE;
  }
  return TRUE;
}

}  // namespace

gboolean transport_selection_from_settings_nick(GValue* value, GVariant* variant, gpointer) {
  const auto text = text_of(variant);
  if (!text) return FALSE;
  vyx::TransportSelection selection;
  if (*text == "auto") {
    selection = vyx::TransportSelection::Auto;
  } else if (*text == "websocket") {
    selection = vyx::TransportSelection::Websocket;
  } else if (*text == "quic") {
    selection = vyx::TransportSelection::Quic;
  } else {
    return FALSE;
  }
  return store(value, selection.raw());
}

gboolean proxy_type_from_settings_nick(GValue* value, GVariant* variant, gpointer) {
  const auto text = text_of(variant);
  if (!text) return FALSE;
  // No text is refused here; FALSE can only come from store.
  return store(value, vyx::Proxy::parse_proxy_type(*text).raw());
}

}  // namespace viewer::config
