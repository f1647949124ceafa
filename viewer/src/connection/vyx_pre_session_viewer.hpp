#pragma once

// The pre-session screens (class "VyxPreSessionViewer", a GtkBin with its composite template):
// the connection form, the connecting spinner, the login form and the session selector. It
// takes a destination (from the configuration or typed into the connection form), signs in
// with an SDK authenticator and picks the session; its results leave through
// "session-target-available" (a session target) and "tls-certificate-errors" (host, port,
// certificate, flags). It never creates the SDK client.

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/secret/secret_text.hpp"
#include "viewer/src/config/connection_config.hpp"
#include "vyx/authenticator.hpp"
#include "vyx/proxy.hpp"

namespace viewer::connection {

struct VyxConnectionForm;
struct VyxLoginForm;
struct VyxSessionSelector;

// What the user asked to connect to.
struct ConnectionData {
  vyx::Proxy proxy;
  std::optional<std::string> host;
  std::optional<std::string> web_url_path;
  std::optional<std::string> session_id;
  std::optional<corvanes::SecretText> auth_token;
  std::optional<std::string> username;
  // Wiped when replaced or dropped; gone after every sign-in attempt.
  std::optional<corvanes::SecretText> password;
  // The destination as typed; only for data built from the connection form.
  std::optional<std::string> typed_url;
  // The server's web (HTTPS) port.
  std::optional<std::uint16_t> port;
};

struct VyxPreSessionViewer {
  GtkBin parent_instance;

  // Replaces the connection data with the configuration's target (none: no data); a target with
  // a host is shown in the connection form's entry (see destination_text).
  void set_connection_data(const config::ConnectionConfig* config);
  // Copies a typed destination, and the user name and password that went with it, into
  // `config`; data that came from a configuration changes nothing.
  void store_into_config(config::ConnectionConfig& config) const;
  // Shows `message` as an error on the connection form.
  void show_connection_error(std::string_view message);
  // Releases the authenticator and returns to the connection form.
  void reset();
  // Validates the connection data and starts signing in.
  void connect();

  VyxConnectionForm* connection_form() const;
  VyxLoginForm* login_form() const;
  VyxSessionSelector* session_selector() const;
  // The connection data, if any.
  const ConnectionData* connection_data() const;
  // The authenticator of the running sign-in, if any.
  std::optional<vyx::Authenticator> authenticator() const;
};

struct VyxPreSessionViewerClass {
  GtkBinClass parent_class;
};

GType vyx_pre_session_viewer_get_type();

// A configured target as the connection form takes it: "host:port/path#session" (an IPv6 host in
// brackets; no port when 0; path and session escaped, each only when not empty). Never a token,
// a user name or a password.
std::string destination_text(std::string_view host, std::uint16_t port, const std::optional<std::string>& path,
                             const std::optional<std::string>& session_id);

}  // namespace viewer::connection
