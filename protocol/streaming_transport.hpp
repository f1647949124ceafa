#pragma once

// The streaming transport choice and its mappings to and from the stored setting.

#include <glib.h>

namespace corvanes::protocol {

// Only WebSocket changes the viewer's command line ("--transport websocket").
enum class StreamingTransport { Auto = 0, Other = 1, WebSocket = 2 };

// From the stored streaming "type" as a nick: "auto" Auto, "websocket" WebSocket, anything
// else (or a value that is not a text) Other.
StreamingTransport streaming_transport_from_settings_value(GVariant* value);
// From the stored integer: 0 Auto, 1 WebSocket, anything else Other.
StreamingTransport streaming_transport_from_settings_enum(int value);
// The stored integer for a choice: Auto 0, Other 2, WebSocket 1.
int streaming_transport_to_settings_enum(StreamingTransport transport);

}  // namespace corvanes::protocol
