#pragma once

// Settings-to-widget mappings of the viewer's two enumerated connection settings, for read-only
// bindings (g_settings_bind_with_mapping) of a combo box's "active" index. A binding hands an
// enumerated key over as its nick; each mapping fills `value` (initialised by the binding to the
// property's type: a 32-bit integer, an unsigned one or an enumeration) with the number and
// answers TRUE, or answers FALSE. On FALSE GSettings' binding maps the key's schema default
// instead (whose nick both mappings accept).

#include <gio/gio.h>

namespace viewer::config {

// "transport": "auto" 0, "websocket" 1, "quic" 2, compared exactly (the SDK's
// TransportSelection numbers). Any other text, or a value that is not a text, gives none.
gboolean transport_selection_from_settings_nick(GValue* value, GVariant* variant, gpointer user_data);

// Proxy "type": the text as the SDK's proxy-type parser reads it: 0 to 4 for None, System,
// Socksv5, Http and Https, the parser's raw answer for any other text. A value that is not a
// text gives none.
gboolean proxy_type_from_settings_nick(GValue* value, GVariant* variant, gpointer user_data);

}  // namespace viewer::config
