/*
 * Records what action handlers ask of the page window and its launcher as text that a test can
 * compare. dispatch() parses a posted text, finds the handler for its action and runs it on the
 * given window, so the handler's calls end up in the fakes' vectors. Fields set before the
 * dispatch choose the answers a handler gets back. JSON for the page, window calls and launcher
 * calls go to three separate vectors, so the order between them is not kept.
 */
#pragma once

// A stand-in for the window the handlers act on: it keeps every call, in order, as a line.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/actions/action_handler.hpp"
#include "client/src/actions/page_window.hpp"
#include "protocol/rtc_channel_message.hpp"

namespace corvanes::actions::testing {

class FakeLauncher final : public LauncherHandOff {
 public:
  void set_web_client_url(std::string_view url) override { calls.push_back(fmt::format("web_client_url {}", url)); }
  void set_authentication_uri(std::string_view uri) override {
    calls.push_back(fmt::format("authentication_uri {}", uri));
  }
  Result<void> send_authentication_result(bool success) override {
    // Recorded before the error check, so a failed send leaves its line too: with send_error set,
    // `true` still adds "authentication_result true".
    calls.push_back(fmt::format("authentication_result {}", success));
    if (send_error) return Error(*send_error);
    return {};
  }

  std::vector<std::string> calls;
  // While set, each send fails with this text; empty means success.
  std::optional<std::string> send_error;
};

class FakeWindow final : public PageWindow {
 public:
  void send_to_web_page(std::string_view json) override { sent.emplace_back(json); }
  std::pair<SecretText, SecretText> captured_credentials() const override {
    return {SecretText(user_name), SecretText(password)};
  }
  std::string current_uri() const override { return uri; }
  void load_http_url(std::string_view address) override { calls.push_back(fmt::format("load {}", address)); }
  void load_service_error_page(std::string_view fallback, std::string_view word) override {
    calls.push_back(fmt::format("error page {}{}", fallback, word));
  }
  void set_regionalized_webclient_url(std::string_view address) override {
    calls.push_back(fmt::format("regionalized {}", address));
  }
  void show_web_client_for_registration_code(std::string_view code, bool load_now) override {
    calls.push_back(fmt::format("show_for_code {} {}", code, load_now));
  }
  void set_forgot_password_link(std::string_view link) override { calls.push_back(fmt::format("forgot {}", link)); }
  void monitor_quen_noch_page_load(std::string fallback, bool remove_scripts) override {
    calls.push_back(fmt::format("monitor {} {}", fallback, remove_scripts));
  }
  Result<void> open_external_url(std::string_view address, std::string_view fallback) override {
    calls.push_back(fmt::format("open {} {}", address, fallback));
    if (open_fails) return Error("no browser");
    return {};
  }
  void start_sso_info_wait(std::string_view sso_state, std::string_view fallback) override {
    // The brackets keep an empty state visible, as "wait [] " and then the fallback.
    calls.push_back(fmt::format("wait [{}] {}", sso_state, fallback));
  }
  void stop_sso_info_wait() override { calls.push_back("stop_wait"); }
  protocol::ProxyType proxy_type() const override { return proxy; }
  // Null until a test sets `attached`; launcher_ itself exists either way, so its calls can be
  // checked to be empty.
  LauncherHandOff* launcher() override { return attached ? &launcher_ : nullptr; }

  std::vector<std::string> sent;
  std::vector<std::string> calls;
  std::string user_name;
  std::string password;
  std::string uri = "https://web.example.test/page";
  bool open_fails = false;
  bool attached = false;
  protocol::ProxyType proxy = protocol::ProxyType::NoProxy;
  FakeLauncher launcher_;
};

// What the window's bridge receiver does with a posted text. Unless `may_lack_handler`, the
// action must have a handler.
inline void dispatch(std::string_view text, PageWindow& window, bool may_lack_handler = false) {
  Result<protocol::RTCChannelMessage> message = protocol::parse_rtc_channel_message_json(text);
  // A failed ASSERT leaves only this function; the calling test runs on.
  ASSERT_TRUE(message) << message.error().message;
  std::unique_ptr<ActionHandler> handler = find_action_handler(message->action);
  if (!handler && may_lack_handler) return;
  ASSERT_TRUE(handler) << message->action;
  // The handler is destroyed when this function returns, while the window belongs to the caller.
  handler->handle(*message, window);
}

}  // namespace corvanes::actions::testing
