// The page-bridge envelope, which carries every message the web page sends the client. Beyond a
// rejected text's failure position, an accepted text gets these checks:
//  - it is JSON: nlohmann accepts it too (the typed reader skips nothing unchecked);
//  - the envelope written back is JSON, reads back holding the same payload alternative and
//    writes identically. One alternative cannot: a ResolveDnsResponse, written, reads as a
//    ResolveDnsRequest (the union tries the request first and records skip unknown keys) with
//    the same domain and record type; that request then writes and reads as itself.
//  - the diagnostic forms of the envelope and of the payload show no secret (the Password of
//    AuthContextResponse, the AuthBlob of StreamContextResponse, the Blob of
//    StreamContextRequest): clearing every secret leaves both forms unchanged.
//  - an allocation result (in a STREAM_CONTEXT request, or in a STATE_CHANGE) written on its own
//    reads back and writes identically, and the three ResultValues accessors return a value or
//    an error; for the viewer's values the error's position lies inside the text read, for the
//    other alternatives every accessor fails.
//  - the page actions that act on the window alone (sign-in states, stream context and stream
//    start, the page's own log lines, the launcher hand-offs) handle it through the real
//    dispatch against a window of the target's own, with a launcher attached every other time,
//    and every line they make the client log is one line of its own as the client's writer
//    writes it (fuzz_log.hpp), whatever the page sent.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "client/src/actions/action_handler.hpp"
#include "client/src/actions/install_handlers.hpp"
#include "client/src/actions/page_window.hpp"
#include "protocol/rtc_channel_message.hpp"
#include "tests/fuzz/fuzz_log.hpp"
#include "tests/fuzz/fuzz_record.hpp"

using namespace corvanes;
using namespace corvanes::protocol;

namespace {

std::string write(const RTCChannelMessage& message) {
  return std::string(serialize_rtc_channel_message(message).as_str());
}

RTCChannelMessage read_back(const std::string& written) {
  auto again = parse_rtc_channel_message_json(written);
  FUZZ_CHECK(again.ok(), "envelope written as " + written + " does not read back: " + again.error().message);
  return std::move(again).value();
}

void check_same_header(const RTCChannelMessage& a, const RTCChannelMessage& b, const std::string& written) {
  FUZZ_CHECK(a.version == b.version && a.action == b.action && a.action_type == b.action_type,
             "envelope header changed on the way through " + written);
}

// The accessor's result: a value, or an error whose text is well formed. `text` is what the
// accessor read, or nullptr when the values are not the viewer's (no text was read).
template <class T>
void check_accessor(const Result<T>& result, const std::string* text, const char* name) {
  if (!text) {
    FUZZ_CHECK(!result.ok(), std::string(name) + " gave a value for result values that are not the viewer's");
    FUZZ_CHECK(!result.error().message.empty(), std::string(name) + ": empty failure text");
    return;
  }
  if (!result.ok()) fuzz::check_failure_position(*text, result.error().message);
}

void check_allocation(const RawResponse& allocation) {
  // The STREAM_CONTEXT handler writes the allocation result on its own.
  std::string written = serialize_raw_response(allocation);
  auto again = json::from_text<RawResponse>(written);
  FUZZ_CHECK(again.ok(), "allocation result written as " + written + " does not read back: " + again.error().message);
  FUZZ_CHECK(serialize_raw_response(*again) == written,
             "allocation result written: " + written + "\n  rewritten: " + serialize_raw_response(*again));

  const ResultValues& values = allocation.ActionResult.ResultValues;
  const auto* vyx = std::get_if<VYXResultValues>(&values.value);
  check_accessor(values.auth_blob_expiry_time(), vyx ? &vyx->authBlobExpiryTime : nullptr, "auth_blob_expiry_time");
  check_accessor(values.destination_public_key(), vyx ? &vyx->destinationEncryptionPublicKey : nullptr,
                 "destination_public_key");
  check_accessor(values.quic_endpoint(), vyx ? &vyx->vyxEndpoints : nullptr, "quic_endpoint");
}

void check_secrets_hidden(const RTCChannelMessage& message) {
  RTCChannelMessage cleared = fuzz::without_secrets(message);
  std::string debug = fmt_debug_rtc_channel_message(message);
  FUZZ_CHECK(debug == fmt_debug_rtc_channel_message(cleared), "diagnostic form shows a secret: " + debug);
  std::string payload_debug = fmt_debug_payload(message.payload);
  FUZZ_CHECK(payload_debug == fmt_debug_payload(cleared.payload),
             "payload diagnostic form shows a secret: " + payload_debug);
}

// A window that does nothing but answer: no page, no child process, no settings.
class QuietLauncher final : public actions::LauncherHandOff, public actions::LauncherStreamSetUp {
 public:
  void set_web_client_url(std::string_view) override {}
  void set_authentication_uri(std::string_view) override {}
  Result<void> send_authentication_result(bool) override { return {}; }
  Result<void> send_connection_abort(AbortReason) override { return {}; }
  void set_error_status() override {}
  Result<void> abort_endpoint_unavailable() override { return {}; }
  void set_auth_blob_generation_params(std::string, std::string, std::string, std::uint64_t) override {}
};

class QuietWindow final : public actions::PageWindow {
 public:
  explicit QuietWindow(bool with_launcher) : with_launcher_(with_launcher) {}
  void send_to_web_page(std::string_view) override {}
  std::pair<SecretText, SecretText> captured_credentials() const override { return {}; }
  std::string current_uri() const override { return "https://prod.client.corvanes.example/"; }
  void load_http_url(std::string_view) override {}
  void load_service_error_page(std::string_view, std::string_view) override {}
  void set_regionalized_webclient_url(std::string_view) override {}
  void show_web_client_for_registration_code(std::string_view, bool) override {}
  void set_forgot_password_link(std::string_view) override {}
  void monitor_quen_noch_page_load(std::string, bool) override {}
  Result<void> open_external_url(std::string_view, std::string_view) override { return Error("no browser"); }
  void start_sso_info_wait(std::string_view, std::string_view) override {}
  void stop_sso_info_wait() override {}
  ProxyType proxy_type() const override { return ProxyType::NoProxy; }
  actions::LauncherHandOff* launcher() override { return with_launcher_ ? &launcher_ : nullptr; }
  actions::LauncherStreamSetUp* launcher_stream() override { return with_launcher_ ? &launcher_ : nullptr; }

 private:
  bool with_launcher_;
  QuietLauncher launcher_;
};

// The actions whose handlers touch nothing outside the window: no network, no files, no
// settings, no programs.
bool acts_on_the_window_alone(std::string_view action) {
  for (std::string_view name : {"STATE_CHANGE", "STREAM_CONTEXT", "STREAM", "DISCONNECT", "PUBLISH_LOG", "AUTH_CONTEXT",
                                "DISPLAY_QUENNOCH_URL", "BROKER_AUTHENTICATION_RESULT"})
    if (action == name) return true;
  return false;
}

void dispatch(const RTCChannelMessage& message) {
  static const bool installed = [] {
    actions::install_page_action_handlers();
    return true;
  }();
  static_cast<void>(installed);
  static bool with_launcher = false;
  with_launcher = !with_launcher;
  if (!acts_on_the_window_alone(message.action)) return;
  std::unique_ptr<actions::ActionHandler> handler = actions::find_action_handler(message.action);
  FUZZ_CHECK(handler != nullptr, "no handler for " + message.action);
  QuietWindow window(with_launcher);
  handler->handle(message, window);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::install_checking_log();
  std::string_view text = fuzz::as_text(data, size);
  auto message = parse_rtc_channel_message_json(text);
  if (!message) {
    fuzz::check_failure_position(text, message.error().message);
    return 0;
  }
  dispatch(*message);
  FUZZ_CHECK(nlohmann::json::accept(text), "accepted a text that is not JSON");

  std::string written = write(*message);
  FUZZ_CHECK(nlohmann::json::accept(written), "wrote a text that is not JSON: " + written);
  RTCChannelMessage again = read_back(written);
  check_same_header(*message, again, written);
  if (const auto* response = message->payload.get_if<ResolveDnsResponse>()) {
    const auto* request = again.payload.get_if<ResolveDnsRequest>();
    FUZZ_CHECK(request && request->domain == response->domain && request->record_type == response->record_type,
               "ResolveDnsResponse written as " + written + " reads back as " + fmt_debug_payload(again.payload));
    std::string rewritten = write(again);
    RTCChannelMessage third = read_back(rewritten);
    FUZZ_CHECK(third.payload.get_if<ResolveDnsRequest>() && write(third) == rewritten,
               "ResolveDnsRequest written: " + rewritten + "\n  rewritten: " + write(third));
  } else {
    FUZZ_CHECK(again.payload.value.index() == message->payload.value.index(),
               std::string(message->payload.alternative_name()) + " written as " + written + " reads back as " +
                   std::string(again.payload.alternative_name()));
    std::string rewritten = write(again);
    FUZZ_CHECK(rewritten == written, "written: " + written + "\n  rewritten: " + rewritten);
  }

  check_secrets_hidden(*message);

  if (const auto* request = message->payload.get_if<StreamContextRequest>())
    check_allocation(request->allocated_resource);
  if (const auto* change = message->payload.get_if<StateChangeResult>())
    if (const auto* allocation = std::get_if<AllocateResourceResult>(&change->state_result.value))
      check_allocation(allocation->RawResponse);
  return 0;
}
