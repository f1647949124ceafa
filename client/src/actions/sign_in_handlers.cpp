/*
 * Carries out the page's sign-in messages. Each handler first checks that the message holds the
 * payload type it expects and otherwise logs it and stops; after that it works through the window
 * or the window's launcher. For the SAML and UZT redirections, the state parameter is read from
 * the redirect URL, the URL is opened externally, and the window then waits for the answer that
 * belongs to that state. A later settings update carrying a registration code ends such a wait.
 */
#include "client/src/actions/sign_in_handlers.hpp"

#include <glib.h>

#include <string>
#include <utility>

#include "client/src/actions/handler_support.hpp"
#include "client/src/logging/log.hpp"
#include "client/src/telemetry/endpoints_and_platform.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::actions {
namespace {

constexpr std::string_view kUnknownErrorPage = "AuthPortalUnknownError";

// The warnings that differ between the two hand-overs; everything else in the hand-over is shared.
// The format string is checked at compile time against one std::string argument, so the caller
// must pass exactly that type.
struct HandOverTexts {
  fmt::format_string<std::string> unparsable;
  std::string_view no_state;
};

constexpr HandOverTexts kSamlTexts{"IdP URL received from Web Client could not be parsed: {}",
                                   "IdP URL received from Web Client did not contain state parameter!"};
constexpr HandOverTexts kUztTexts{"UZT URL received from Web Client could not be parsed: {}",
                                  "UZT URL received from Web Client did not contain state parameter!"};

// Gives 0 to 15 for a hex digit of either case and -1 for any other character, which form_decode
// uses as its test for a valid escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      // Only a literal "+" becomes a blank; an escaped one, "%2B", takes the next branch and stays
      // a plus sign.
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // For "%2F" this is 2 * 16 + 15 = 47, the character "/". The index then skips both digits,
      // so a decoded "%" never starts another escape: "%2541" gives "%41", not "A".
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Hands the sign-in over to the identity provider in the desktop browser and waits for the
// result a second client instance receives from it.
void hand_over_to_identity_provider(const protocol::AuthRedirectConfig& config, const HandOverTexts& texts,
                                    PageWindow& window) {
  GError* raw_error = nullptr;
  // The encoded flag keeps percent escapes in the query as they are. Were they decoded here, an
  // escaped "&" or "=" inside a value would split the pair in the wrong place.
  glib::Unique<GUri> uri(g_uri_parse(config.auth_redirect_url.c_str(), G_URI_FLAGS_ENCODED, &raw_error));
  if (!uri) {
    glib::Unique<GError> error(raw_error);
    logging::warn(kHandlerLog, texts.unparsable, std::string(error ? error->message : ""));
    return;
  }
  const char* query = g_uri_get_query(uri.get());
  // A URL without a query yields null; the empty text gives an empty map, which ends in the
  // missing-state branch below.
  std::map<std::string, std::string> params = parse_form_urlencoded(query ? query : "");
  auto state = params.find("state");
  if (state == params.end()) {
    logging::text(logging::Level::Warn, kHandlerLog, texts.no_state);
    window.load_service_error_page(config.failed_redirect_fallback_url, kUnknownErrorPage);
    return;
  }
  // The wait starts only once the window reports that the URL was opened, so a failed opening
  // leaves no wait behind.
  if (!window.open_external_url(config.auth_redirect_url, config.failed_redirect_fallback_url)) return;
  window.start_sso_info_wait(state->second, config.failed_redirect_fallback_url);
}

}  // namespace

// Pairs are split before they are decoded, so escaped separators remain part of the data. For
// "a=1&&b=x=y" the loop stores a as "1", skips the empty pair, and stores b as "x=y", because only
// the first "=" divides a pair.
std::map<std::string, std::string> parse_form_urlencoded(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string name = form_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    out.insert_or_assign(std::move(name), std::move(value));
  }
  return out;
}

void SettingsUpdateHandler::handle(const protocol::RTCChannelMessage& message, PageWindow& window) {
  const auto* request = message.payload.get_if<protocol::UpdateSettingsRequest>();
  if (!request) return log_unknown_payload(message);
  const protocol::UserSettings& settings = request->user_settings;
  telemetry::store_endpoints(settings);
  // Each optional setting acts on its own; an absent one leaves the window as it is.
  if (settings.web_client_endpoint) window.set_regionalized_webclient_url(*settings.web_client_endpoint);
  if (settings.registration_code) {
    // The wait for the earlier sign-in ends before the window turns to the page for the new code.
    window.stop_sso_info_wait();
    window.show_web_client_for_registration_code(*settings.registration_code, false);
  }
}

void StateChangeHandler::handle(const protocol::RTCChannelMessage& message, PageWindow& window) {
  const auto* change = message.payload.get_if<protocol::StateChangeResult>();
  if (!change) return log_unknown_payload(message);
  logging::info(kHandlerLog, "State changed to {}", change->state);
  const auto& config = change->state_result.value;
  // Customization comes first because its result is a different alternative of the variant; the
  // states after it need a redirect configuration, and without one they do nothing beyond the log
  // line.
  if (change->state == "CUSTOMIZATION") {
    if (const auto* customization = std::get_if<protocol::CustomizationResult>(&config))
      window.set_forgot_password_link(customization->customer_branding.forgot_password_link);
    return;
  }
  const auto* redirect = std::get_if<protocol::AuthRedirectConfig>(&config);
  if (!redirect) return;
  if (change->state == "QUEN_NOCH_REDIRECTION_START") {
    window.monitor_quen_noch_page_load(redirect->failed_redirect_fallback_url,
                                       redirect->use_broker_protocol_v2.value_or(false));
  } else if (change->state == "SAML_QVM_REDIRECTION_START") {
    hand_over_to_identity_provider(*redirect, kSamlTexts, window);
  } else if (change->state == "UZT_QVM_REDIRECTION_START") {
    hand_over_to_identity_provider(*redirect, kUztTexts, window);
  }
}

void AuthContextHandler::handle(const protocol::RTCChannelMessage& message, PageWindow& window) {
  if (!message.payload.get_if<protocol::AuthContextRequest>()) return log_unknown_payload(message);
  auto [user_name, password] = window.captured_credentials();
  protocol::AuthContextResponse response;
  response.username.assign(user_name.as_str());
  // The password is moved into the response instead of being copied out as text like the user
  // name.
  response.password = std::move(password);
  send_reply(window, message.action, protocol::Payload{std::move(response)});
}

void DisplayQuenNochUrlHandler::handle(const protocol::RTCChannelMessage& message, PageWindow& window) {
  const auto* result = message.payload.get_if<protocol::DisplayQuenNochURLResult>();
  if (!result) return log_unknown_payload(message);
  // Without a launcher there is nobody to hand the address to, and the message is dropped
  // silently.
  LauncherHandOff* launcher = window.launcher();
  if (!launcher) return;
  launcher->set_web_client_url(window.current_uri());
  launcher->set_authentication_uri(result->url);
}

void BrokerAuthenticationResultHandler::handle(const protocol::RTCChannelMessage& message, PageWindow& window) {
  const auto* result = message.payload.get_if<protocol::BrokerAuthenticationResult>();
  if (!result) return log_unknown_payload(message);
  LauncherHandOff* launcher = window.launcher();
  if (!launcher) return;
  // A failed send is only logged; the page is not told.
  Result<void> sent = launcher->send_authentication_result(result->is_authenticated);
  if (!sent) logging::warn(kHandlerLog, "Could not send Authentication Status: {}", sent.error().message);
}

}  // namespace corvanes::actions
