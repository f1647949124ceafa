/*
 * Maps the stored streaming setting, given as text or integer, to the enum and back to the
 * integer.
 */
#include "protocol/streaming_transport.hpp"

#include <string>

#include "common/glib/unique.hpp"

namespace corvanes::protocol {

// The nick is lower-cased before the comparison, so "WebSocket" also matches.
StreamingTransport streaming_transport_from_settings_value(GVariant* value) {
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return StreamingTransport::Other;
  const gchar* nick = g_variant_get_string(value, nullptr);
  glib::Unique<gchar> lower(g_utf8_strdown(nick, -1));
  std::string_view word = lower.view();
  if (word == "auto") return StreamingTransport::Auto;
  if (word == "websocket") return StreamingTransport::WebSocket;
  return StreamingTransport::Other;
}

StreamingTransport streaming_transport_from_settings_enum(int value) {
  if (value == 0) return StreamingTransport::Auto;
  if (value == 1) return StreamingTransport::WebSocket;
  return StreamingTransport::Other;
}

// The enum and the stored numbers are ordered differently, so kStored is indexed by the enum
// value: WebSocket is 2 and gives 1.
int streaming_transport_to_settings_enum(StreamingTransport transport) {
  static constexpr int kStored[] = {0, 2, 1};
  return kStored[static_cast<int>(transport)];
}

}  // namespace corvanes::protocol
