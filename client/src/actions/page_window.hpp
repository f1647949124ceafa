#pragma once

// What the page-action handlers may do with the window that received the message. The window
// implements it through an adapter (a GObject instance struct cannot derive from a C++ class),
// which keeps the handlers out of the window's library; tests pass a fake.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "client/src/credentials/user_creds.hpp"
#include "common/result.hpp"
#include "common/secret/secret_text.hpp"
#include "protocol/bridge_enums.hpp"
#include "protocol/launcher_protocol.hpp"

namespace corvanes::actions {

// The hand-off side of an attached launcher.
class LauncherHandOff {
 public:
  virtual ~LauncherHandOff() = default;
  virtual void set_web_client_url(std::string_view url) = 0;
  virtual void set_authentication_uri(std::string_view uri) = 0;
  virtual Result<void> send_authentication_result(bool success) = 0;
};

// The stream set-up side of an attached launcher.
class LauncherStreamSetUp {
 public:
  virtual ~LauncherStreamSetUp() = default;
  virtual Result<void> send_connection_abort(protocol::AbortReason reason) = 0;
  virtual void set_error_status() = 0;
  virtual Result<void> abort_endpoint_unavailable() = 0;
  virtual void set_auth_blob_generation_params(std::string modulus, std::string exponent, std::string domain_name,
                                               std::uint64_t expiry_time) = 0;
};

class PageWindow {
 public:
  virtual ~PageWindow() = default;

  // Runs the compact JSON of a reply in the page (when the page may still use the bridge).
  virtual void send_to_web_page(std::string_view json) = 0;

  // Copies of the user name and password captured from the sign-in page (empty when none).
  virtual std::pair<SecretText, SecretText> captured_credentials() const = 0;
  // The web view's current address, or empty.
  virtual std::string current_uri() const = 0;
  // Loads an absolute http or https address; other texts are logged and ignored.
  virtual void load_http_url(std::string_view address) = 0;
  // Loads the service's error page: the page-supplied fallback address with `word` appended,
  // only when that makes an absolute http or https address; anything else is logged and not
  // loaded.
  virtual void load_service_error_page(std::string_view fallback, std::string_view word) = 0;
  virtual void set_regionalized_webclient_url(std::string_view address) = 0;
  virtual void show_web_client_for_registration_code(std::string_view code, bool load_now) = 0;
  virtual void set_forgot_password_link(std::string_view link) = 0;
  virtual void monitor_quen_noch_page_load(std::string fallback, bool remove_scripts) = 0;
  // Opens an address in the desktop browser; on failure the window shows the fallback's error
  // page itself and the error is returned.
  virtual Result<void> open_external_url(std::string_view address, std::string_view fallback) = 0;
  virtual void start_sso_info_wait(std::string_view sso_state, std::string_view fallback) = 0;
  virtual void stop_sso_info_wait() = 0;

  // The kind of proxy the connection configuration resolves to.
  virtual protocol::ProxyType proxy_type() const = 0;

  // The attached launcher's channel, or null when the window has none. Valid for the handler's
  // call only.
  virtual LauncherHandOff* launcher() = 0;

  // Streaming. The window that has no streaming side keeps these defaults: nothing to launch,
  // no launcher, no captured credentials.
  virtual LauncherStreamSetUp* launcher_stream() { return nullptr; }
  // The captured user name and password with the given domain and expiry.
  virtual credentials::UserCreds user_creds(std::string_view domain, std::uint64_t expiry) const {
    return credentials::UserCreds(domain, "", "", expiry);
  }
  virtual bool is_smartcard_authentication() const { return false; }
  virtual void set_is_smartcard_authentication(bool) {}
  virtual Result<void> launch_pcoip_client(std::string_view, std::string_view, std::string_view) {
    return Error("No streaming side");
  }
  virtual Result<void> launch_streaming_viewer(std::string_view) { return Error("No streaming side"); }
  virtual bool has_child_process() const { return false; }
  virtual void disconnect_streaming() {}
};

}  // namespace corvanes::actions
