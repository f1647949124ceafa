#pragma once

// The page bridge: the two inbound script-message channels and the outbound call.
//
// The page posts its requests as RTCChannelMessage JSON texts to "MirelBrowserCall"; the
// client's own scripts and built-in pages post short command texts to "MirelSelfCall"; the
// client answers by running "window.BrowserMirelCall.onMessage('{}');" with its JSON text as
// the body of the single-quoted string. Messages are taken, and replies sent, only while the
// view shows a built-in page or an https page of the service's domains.

#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>

#include "common/glib/ref.hpp"
#include "common/secret/secret_text.hpp"

namespace corvanes::window {

struct MirelWindow;

inline constexpr const char* kBrowserCallChannel = "MirelBrowserCall";
inline constexpr const char* kSelfCallChannel = "MirelSelfCall";

// What a channel does with each message posted to it.
using ScriptChannelReceiver = void (*)(MirelWindow& window, WebKitJavascriptResult* result);

// Registers the script-message channel `channel` ("window.webkit.messageHandlers.<channel>") on
// the user content manager and hands every message posted to it to `receiver`, holding the
// window weakly. Returns the "script-message-received::<channel>" handler id.
gulong connect_script_channel(WebKitUserContentManager* manager, const char* channel, MirelWindow* window,
                              ScriptChannelReceiver receiver);

// The receivers of the two channels. One page request: text, envelope, action lookup, the
// handler's handle().
void on_browser_call_message(MirelWindow& window, WebKitJavascriptResult* result);
// One command text of the client's own scripts and pages.
void on_self_call_message(MirelWindow& window, WebKitJavascriptResult* result);
// The same for a text already converted (the channel receivers end here).
void handle_browser_call_text(MirelWindow& window, std::string_view text);
void handle_self_call_text(MirelWindow& window, std::string_view text);

// Runs the outbound call with `json` in the window's web view; nothing without a web view.
void send_to_web_page(MirelWindow& window, std::string_view json);

// "window.BrowserMirelCall.onMessage('" + json as a single-quoted string body + "');": every
// backslash doubled, every single quote preceded by a backslash, line feeds and carriage returns
// written as "\n" and "\r".
SecretText outbound_call_text(std::string_view json);

// The launcher channel's authentication blob, sent to the page as the STREAM_CONTEXT reply.
void on_auth_blob_received(MirelWindow& window, const char* blob);

// The text of a posted value by JavaScript's string conversion; none when the conversion
// throws or the text is not UTF-8.
std::optional<SecretText> posted_text(WebKitJavascriptResult* result);

}  // namespace corvanes::window
