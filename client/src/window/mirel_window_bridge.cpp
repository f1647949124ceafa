/*
 * Carries texts both ways between the web page in the window's view and the client. An inbound
 * script message becomes a SecretText, passes the window's rule on which pages may use the bridge,
 * and only then is parsed: JSON envelopes go to a handler found by action name, short command
 * texts go straight to window methods. Handlers work on the window through an adapter that lives
 * for one message, and answer through that same adapter. Outbound JSON is wrapped in a script
 * call, after the page rule has been applied afresh, so a reply is dropped if the view has since
 * moved to a page outside it.
 */
#include "client/src/window/mirel_window_bridge.hpp"

#include <optional>
#include <string>
#include <utility>

#include "client/src/actions/action_handler.hpp"
#include "client/src/logging/log.hpp"
#include "client/src/window/mirel_window.hpp"
#include "client/src/window/mirel_window_run_script.hpp"
#include "client/src/window/mirel_window_streaming.hpp"
#include "common/glib/connect.hpp"
#include "common/glib/unique.hpp"
#include "common/text/outside_text.hpp"
#include "protocol/rtc_channel_message.hpp"

namespace corvanes::window {
namespace {

constexpr auto kBridgeLog = logging::LogTarget::client("client::window");

// The prefix ends inside an open single-quoted literal and the suffix closes it, so whatever goes
// between them has to be escaped first.
constexpr std::string_view kOutboundPrefix = "window.BrowserMirelCall.onMessage('";
constexpr std::string_view kOutboundSuffix = "');";

// The host (or the scheme, for addresses without one) of the page now shown, for log lines:
// the whole address may carry codes and tokens.
std::string shown_page_for_log(const MirelWindow& window) {
  std::string uri = window.current_uri();
  // A string that is not an absolute URI gives null here. That includes the empty string
  // current_uri() returns when there is no web view.
  glib::Unique<GUri> parsed(g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!parsed) return "an unreadable address";
  if (const char* host = g_uri_get_host(parsed.get()); host && *host)
    return fmt::format("{}://{}", g_uri_get_scheme(parsed.get()), host);
  return fmt::format("a {} address", g_uri_get_scheme(parsed.get()));
}

// One object stands behind both launcher interfaces. It holds its own reference to the channel, so
// the channel stays alive as long as the adapter does.
class LauncherAdapter final : public actions::LauncherHandOff, public actions::LauncherStreamSetUp {
 public:
  explicit LauncherAdapter(glib::Ref<launcher::MirelLauncherChannel> channel) : channel_(std::move(channel)) {}
  void set_web_client_url(std::string_view url) override { channel_->set_web_client_url(url); }
  void set_authentication_uri(std::string_view uri) override { channel_->set_authentication_uri(uri); }
  Result<void> send_authentication_result(bool success) override {
    return channel_->send_authentication_result(success);
  }
  Result<void> send_connection_abort(protocol::AbortReason reason) override {
    return channel_->send_connection_abort(reason);
  }
  void set_error_status() override { channel_->set_status(MIREL_LAUNCHER_STATUS_ERROR); }
  Result<void> abort_endpoint_unavailable() override { return channel_->abort_endpoint_unavailable(); }
  void set_auth_blob_generation_params(std::string modulus, std::string exponent, std::string domain_name,
                                       std::uint64_t expiry_time) override {
    channel_->set_auth_blob_generation_params(launcher::AuthBlobGenerationParams{
        std::move(modulus), std::move(exponent), std::move(domain_name), expiry_time});
  }

 private:
  glib::Ref<launcher::MirelLauncherChannel> channel_;
};

// The window as the page-action handlers see it, for one handler call.
class WindowAdapter final : public actions::PageWindow {
 public:
  explicit WindowAdapter(MirelWindow& window) : window_(window) {}

  // The qualified name is needed: this member hides the free function of the same name.
  void send_to_web_page(std::string_view json) override { window::send_to_web_page(window_, json); }
  std::pair<SecretText, SecretText> captured_credentials() const override { return window_.captured_credentials(); }
  std::string current_uri() const override { return window_.current_uri(); }
  void load_http_url(std::string_view address) override { window_.load_http_url(address); }
  void load_service_error_page(std::string_view fallback, std::string_view word) override {
    window_.load_service_error_page(fallback, word);
  }
  void set_regionalized_webclient_url(std::string_view address) override {
    window_.set_regionalized_webclient_url(address);
  }
  void show_web_client_for_registration_code(std::string_view code, bool load_now) override {
    window_.show_web_client_for_registration_code(code, load_now);
  }
  void set_forgot_password_link(std::string_view link) override { window_.set_forgot_password_link(link); }
  void monitor_quen_noch_page_load(std::string fallback, bool remove_scripts) override {
    window_.monitor_quen_noch_page_load(std::move(fallback), remove_scripts);
  }
  Result<void> open_external_url(std::string_view address, std::string_view fallback) override {
    return window_.open_external_url(address, fallback);
  }
  void start_sso_info_wait(std::string_view sso_state, std::string_view fallback) override {
    window_.start_sso_info_wait(sso_state, fallback);
  }
  void stop_sso_info_wait() override { window_.stop_sso_info_wait(); }
  protocol::ProxyType proxy_type() const override {
    glib::Shared<config::ConnectionConfig> config = window_.connection_config();
    // With no connection config there is nothing to resolve, and the handler is told there is no
    // proxy.
    return config ? protocol::proxy_type_of(config->resolve_proxy().kind) : protocol::ProxyType::NoProxy;
  }
  // The adapter is made on the first request and kept, so later calls return the same pointer.
  // Null means the window has no launcher channel; nothing is stored then, and the next call asks
  // again. The pointer refers into this object and must not be kept after the handler call.
  actions::LauncherHandOff* launcher() override {
    if (!launcher_) {
      glib::Ref<launcher::MirelLauncherChannel> channel = window_.launcher_channel();
      if (!channel) return nullptr;
      launcher_.emplace(std::move(channel));
    }
    return &*launcher_;
  }
  // launcher() has to run first, as it is what fills launcher_ before the dereference.
  actions::LauncherStreamSetUp* launcher_stream() override { return launcher() ? &*launcher_ : nullptr; }
  credentials::UserCreds user_creds(std::string_view domain, std::uint64_t expiry) const override {
    // The domain is the caller's; only the user name and password come from what the window
    // captured.
    auto [user_name, password] = window_.captured_credentials();
    return credentials::UserCreds(domain, user_name.as_str(), password.as_str(), expiry);
  }
  bool is_smartcard_authentication() const override { return window_.is_smartcard_authentication(); }
  void set_is_smartcard_authentication(bool value) override { window_.set_is_smartcard_authentication(value); }
  Result<void> launch_pcoip_client(std::string_view session_id, std::string_view connection_info,
                                   std::string_view blob) override {
    auto launched = window::launch_pcoip_client(&window_, session_id, connection_info, blob);
    // Only the message of the launch error is carried over into the handler's error type.
    if (!launched) return Error(launched.error().message);
    return {};
  }
  Result<void> launch_streaming_viewer(std::string_view stream_inputs) override {
    auto launched = window::launch_streaming_viewer(&window_, stream_inputs);
    if (!launched) return Error(launched.error().message);
    return {};
  }
  bool has_child_process() const override { return window_.streaming_child() != nullptr; }
  void disconnect_streaming() override { window_.disconnect_streaming(); }

 private:
  // Not owned: the window has to outlive the adapter, which holds because the adapter is a local
  // of one message's processing.
  MirelWindow& window_;
  std::optional<LauncherAdapter> launcher_;
};

}  // namespace

std::optional<SecretText> posted_text(WebKitJavascriptResult* result) {
  if (!result) return std::nullopt;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value) return std::nullopt;
  // Null when the conversion throws. The bytes keep any NUL characters the text has.
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (!bytes) return std::nullopt;
  // The bytes as a buffer of our own, so that they can be wiped (the text may be a password).
  gsize size = 0;
  // This call gives up the reference to `bytes`, so there is no separate unref, and the buffer it
  // returns is released by the smart pointer.
  glib::Unique<gchar> data(static_cast<gchar*>(g_bytes_unref_to_data(bytes, &size)));
  std::optional<SecretText> out;
  // The check also fails on a NUL byte, so a text holding one is refused whole instead of being
  // cut there: "USER:ab", NUL, "c" gives none, not "USER:ab".
  if (g_utf8_validate_len(data.get(), size, nullptr)) out.emplace(std::string_view(data.get(), size));
  // Runs whether or not the text was valid, and before the buffer is freed on return. The buffer
  // can be null when the text is empty.
  if (data) wipe(data.get(), size);
  return out;
}

gulong connect_script_channel(WebKitUserContentManager* manager, const char* channel, MirelWindow* window,
                              ScriptChannelReceiver receiver) {
  webkit_user_content_manager_register_script_message_handler(manager, channel);
  // The signal detail is the channel name, so a receiver hears its own channel and not the other
  // one registered on the same manager.
  std::string signal = fmt::format("script-message-received::{}", channel);
  return glib::connect(manager, signal.c_str(), window,
                       [window, receiver](WebKitJavascriptResult* result) { receiver(*window, result); });
}

void on_browser_call_message(MirelWindow& window, WebKitJavascriptResult* result) {
  // Kept in a local until the call below returns, since the view passed down points into it. A
  // message that yields no text is dropped without a log line.
  std::optional<SecretText> text = posted_text(result);
  if (!text) return;
  handle_browser_call_text(window, text->as_str());
}

void on_self_call_message(MirelWindow& window, WebKitJavascriptResult* result) {
  std::optional<SecretText> text = posted_text(result);
  if (!text) return;
  handle_self_call_text(window, text->as_str());
}

void handle_browser_call_text(MirelWindow& window, std::string_view text) {
  // Tested before parsing, so text from a page outside the rule never reaches the parser or a
  // handler.
  if (!window.page_may_use_bridge()) {
    logging::warn(kBridgeLog, "Dropping a page message from {}: not a page of the service", shown_page_for_log(window));
    return;
  }
  // A text that is not an envelope may hold anything the page had (a blob, a password): its
  // failure names the kind, the position and the length, never the content.
  Result<protocol::RTCChannelMessage> message =
      protocol::parse_rtc_channel_message_json(text, json::FailureText::plain);
  if (!message) {
    logging::error(kBridgeLog, "Unable to parse incoming message {} ({} bytes)", message.error().message, text.size());
    return;
  }
  std::unique_ptr<actions::ActionHandler> handler = actions::find_action_handler(message->action);
  if (!handler) {
    logging::error(kBridgeLog, "No handler available for type {}", corvanes::text::outside_text(message->action));
    return;
  }
  // Made afresh for each message, so a launcher channel the window gains later is seen by the next
  // request. The adapter and the message both end with this function; a handler must not hold on
  // to either.
  WindowAdapter adapter(window);
  handler->handle(*message, adapter);
}

void handle_self_call_text(MirelWindow& window, std::string_view text) {
  if (!window.page_may_use_bridge()) {
    logging::warn(kBridgeLog, "Dropping a page command from {}: not a page of the service", shown_page_for_log(window));
    return;
  }
  // Only the first colon splits, so a value may contain more: "PASS:a:b" gives kind "PASS" and
  // value "a:b". Without a colon the whole text is the kind and there is no value, whereas "USER:"
  // has a value that is present but empty.
  std::size_t colon = text.find(':');
  std::string_view kind = text.substr(0, colon);
  std::optional<std::string_view> value;
  if (colon != std::string_view::npos) value = text.substr(colon + 1);

  // This kind and the next two match with or without a value, and a value is ignored.
  if (kind == "RETRY_CONNECTION") {
    window.retry_connection();
  } else if (kind == "RESET_SAVED_SETTINGS") {
    window.reset_saved_settings();
  } else if (kind == "LOGIN_BUTTON_PRESENT_FOR_URI") {
    // The window acts on this once: repeated reports do nothing while its auto_login_done flag is
    // set.
    window.redirect_to_quen_noch_page();
  } else if (value && kind == "USER") {
    window.set_captured_user_name(*value);
  } else if (value && kind == "PASS") {
    window.set_captured_password(*value);
  } else if (value && kind == "DOMAIN") {
    window.set_captured_domain(*value);
  } else if (value && kind == "REG_CODE") {
    // The code is stored before the load starts. The load below does not save it to the settings,
    // so if the service cannot be reached, RETRY_CONNECTION relies on this stored copy.
    window.set_posted_registration_code(*value);
    window.show_web_client_for_registration_code(*value, true);
  } else if (value && kind == "FORGOT_PASS_LINK") {
    window.set_forgot_password_link(*value);
  } else {
    // The kinds that need a value are not recognised without one.
    logging::warn(kBridgeLog, "Invalid token: {}", corvanes::text::outside_text(kind));
  }
}

SecretText outbound_call_text(std::string_view json) {
  SecretText script;
  // Leaves room for one escape per eight bytes: 80 bytes of JSON reserve 35 + 80 + 10 + 3 = 128.
  // More escapes than that make the text grow.
  script.reserve(kOutboundPrefix.size() + json.size() + json.size() / 8 + kOutboundSuffix.size());
  script.append(kOutboundPrefix);
  std::size_t start = 0;
  // Unescaped runs are copied whole and only four characters interrupt them. For it's, the quote
  // at index 2 appends "it", a backslash and the quote, then start becomes 3 and the tail adds
  // "s". Backslashes are doubled because the script literal removes one layer, which leaves the
  // JSON's own escapes intact for the page. Multi-byte UTF-8 never matches, as all its bytes are
  // above the ASCII range.
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (c != '\\' && c != '\'' && c != '\n' && c != '\r') continue;
    script.append(json.substr(start, i - start));
    script.push_back('\\');
    // A line end may not stand in a string literal as it is.
    script.push_back(c == '\n' ? 'n' : c == '\r' ? 'r' : c);
    start = i + 1;
  }
  // If the last character was escaped, start equals the size and this appends nothing.
  script.append(json.substr(start));
  script.append(kOutboundSuffix);
  return script;
}

void send_to_web_page(MirelWindow& window, std::string_view json) {
  WebKitWebView* view = window.web_view();
  if (!view) return;
  // For the launcher's blob this is the only page check, as no page request is being processed
  // when it arrives.
  if (!window.page_may_use_bridge()) {
    logging::warn(kBridgeLog, "Not sending a message to {}: not a page of the service", shown_page_for_log(window));
    return;
  }
  run_javascript_ignoring_result(view, outbound_call_text(json).as_str());
}

void on_auth_blob_received(MirelWindow& window, const char* blob) {
  protocol::StreamContextResponse response;
  // A null blob becomes an empty one, so the page still gets a STREAM_CONTEXT reply.
  response.stream_attributes.auth_blob.assign(blob ? std::string_view(blob) : std::string_view());
  protocol::RTCChannelMessage message =
      protocol::make_response("STREAM_CONTEXT", protocol::Payload{std::move(response)});
  send_to_web_page(window, serialize_rtc_channel_message(message).as_str());
}

}  // namespace corvanes::window
