#pragma once

// The sign-in actions: SETTINGS_UPDATE, STATE_CHANGE, AUTH_CONTEXT, and the launcher hand-offs
// DISPLAY_QUENNOCH_URL and BROKER_AUTHENTICATION_RESULT. Only AUTH_CONTEXT answers the page.

#include <map>
#include <string>
#include <string_view>

#include "client/src/actions/action_handler.hpp"

namespace corvanes::actions {

class SettingsUpdateHandler final : public ActionHandler {
 public:
  void handle(const protocol::RTCChannelMessage& message, PageWindow& window) override;
};

class StateChangeHandler final : public ActionHandler {
 public:
  void handle(const protocol::RTCChannelMessage& message, PageWindow& window) override;
};

class AuthContextHandler final : public ActionHandler {
 public:
  void handle(const protocol::RTCChannelMessage& message, PageWindow& window) override;
};

class DisplayQuenNochUrlHandler final : public ActionHandler {
 public:
  void handle(const protocol::RTCChannelMessage& message, PageWindow& window) override;
};

class BrokerAuthenticationResultHandler final : public ActionHandler {
 public:
  void handle(const protocol::RTCChannelMessage& message, PageWindow& window) override;
};

// An application/x-www-form-urlencoded text as name/value pairs: "+" is a blank, "%XX" the
// byte XX (a "%" not followed by two hex digits stays as it is), a pair without "=" has an
// empty value, empty pairs are skipped; of repeated names the last value counts.
std::map<std::string, std::string> parse_form_urlencoded(std::string_view text);

}  // namespace corvanes::actions
