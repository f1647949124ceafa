// The main window's wait for the result of a sign-in in the desktop browser: the pipe a second
// client instance hands the result over through, the task that reads it, and the web-client
// address the result is loaded at.

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "client/src/logging/log.hpp"
#include "client/src/sso/sso_pipe_path.hpp"
#include "client/src/window/mirel_window_private.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"

namespace corvanes::window {
namespace {

constexpr auto kSsoWaitLog = logging::LogTarget::client("client::window");

// Appends `value` serialised as application/x-www-form-urlencoded does it: ASCII letters,
// digits and "*-._" as they are, a blank as "+", every other byte as %XX.
void append_form_encoded(SecretText& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (g_ascii_isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
}

// Appends a path segment: after a "/" of its own, except to the bare root path "/".
void append_segment(std::string& path, std::string_view segment) {
  if (path != "/") path += '/';
  path += segment;
}

enum class AddressProblem { NotAUrl, NoSegments };

// The address the sign-in result is loaded at: `base` with "auth" and "saml" appended to its
// path, its query replaced by the result's state, code and provider, its fragment kept. Secret,
// as it carries the authorisation code.
std::variant<SecretText, AddressProblem> sso_result_address(const std::string& base, const protocol::SsoInfo& info) {
  constexpr auto kFlags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED);
  glib::Unique<GUri> uri(g_uri_parse(base.c_str(), kFlags, nullptr));
  if (!uri) return AddressProblem::NotAUrl;
  std::string path = g_uri_get_path(uri.get());
  const char* host = g_uri_get_host(uri.get());
  // An address with a host has a hierarchical path, "/" when it is empty; without a host only a
  // path that starts with "/" is one ("mailto:x" has none).
  if (path.empty() && host) path.push_back('/');
  if (!path.starts_with('/')) return AddressProblem::NoSegments;
  append_segment(path, "auth");
  append_segment(path, "saml");

  glib::Unique<gchar> prefix(g_uri_join(kFlags, g_uri_get_scheme(uri.get()), g_uri_get_userinfo(uri.get()), host,
                                        g_uri_get_port(uri.get()), path.c_str(), nullptr, nullptr));
  SecretText address(prefix.view());
  address.append("?state=");
  append_form_encoded(address, info.sso_state);
  address.append("&code=");
  append_form_encoded(address, info.sso_auth_code.as_str());
  address.append("&authProvider=");
  append_form_encoded(address, info.auth_provider);
  if (const char* fragment = g_uri_get_fragment(uri.get())) {
    address.push_back('#');
    address.append(fragment);
  }
  return address;
}

// Destroys a task from the main loop, once it has returned: a task that ends the wait itself is
// still running when it does.
void drop_later(rt::Task<> task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT, [](gpointer) { return G_SOURCE_REMOVE; }, new rt::Task<>(std::move(task)),
      [](gpointer task) { delete static_cast<rt::Task<>*>(task); });
}

// The wait: reads the pipe until a second instance has written its result into it, loads the
// result and ends the wait. The window owns the task and drops it when the wait stops, which
// stops the read.
rt::Task<> sso_pipe_task(glib::WeakRef<MirelWindow> window, sso::SsoResumeServer server, std::string fallback,
                         unsigned number) {
  if (!window.lock()) co_return;
  logging::info(kSsoWaitLog, "Waiting in local task for SSO Info");
  Result<protocol::SsoInfo> info = co_await server.retrieve();
  glib::Ref<MirelWindow> self = window.lock();
  if (!self) co_return;
  // From here on stopping the wait must not destroy this task.
  priv(self.get()).sso_running_number = number;
  if (info)
    self->on_sso_info_received(*info, fallback);
  else
    logging::warn(kSsoWaitLog, "Could not retrieve SSO Info from Server: {}", info.error().message);
  self->stop_sso_info_wait();
  priv(self.get()).sso_running_number = 0;
}

}  // namespace

void MirelWindow::start_sso_info_wait(std::string_view sso_state, std::string_view fallback) {
  logging::info(kSsoWaitLog, "Starting wait for SSO Info");
  WindowPrivate& p = priv(this);
  if (p.sso_wait_active) {
    logging::info(kSsoWaitLog, "Client already waiting for SSO Info, cancelling existing wait!");
    stop_sso_info_wait();
  }
  sso::SsoResumeServer server(sso::sso_pipe_path(sso_state));
  logging::info(kSsoWaitLog, "Created new SSO Info Server");
  if (auto opened = server.open(); !opened) {
    logging::warn(kSsoWaitLog, "Could not start SSO Info Server: {}", opened.error().message);
    return;
  }
  logging::info(kSsoWaitLog, "Started SSO Info Server");
  unsigned number = ++p.sso_wait_number;
  if (number == 0) number = ++p.sso_wait_number;  // 0 means no task
  p.sso_wait_active = true;
  p.sso_server = server;
  p.sso_wait_task = sso_pipe_task(glib::WeakRef<MirelWindow>(this), std::move(server), std::string(fallback), number);
  // Runs up to its read, which always answers from the main loop later.
  p.sso_wait_task->start();
}

void MirelWindow::stop_sso_info_wait() {
  WindowPrivate& p = priv(this);
  if (std::optional<rt::Task<>> task = std::exchange(p.sso_wait_task, std::nullopt)) {
    if (p.sso_running_number != 0 && p.sso_running_number == p.sso_wait_number)
      drop_later(std::move(*task));
    else
      task.reset();
    logging::info(kSsoWaitLog, "Aborted local task that was waiting for SSO Info");
  }
  if (std::optional<sso::SsoResumeServer> server = std::exchange(p.sso_server, std::nullopt)) {
    if (auto closed = server->close())
      logging::info(kSsoWaitLog, "Closed SSO Info server");
    else
      logging::warn(kSsoWaitLog, "Could not close existing SSO Info Server: {}", closed.error().message);
  }
  p.sso_wait_active = false;
}

bool MirelWindow::is_waiting_for_sso_info() const { return priv(this).sso_wait_active; }

bool MirelWindow::is_waiting_for_sso_state(std::string_view sso_state) const {
  // The pipe is named after the state: the window keeps no copy of the state itself.
  const WindowPrivate& p = priv(this);
  return p.sso_wait_active && p.sso_server && p.sso_server->path() == sso::sso_pipe_path(sso_state);
}

void MirelWindow::on_sso_answer_without_code() {
  logging::warn(kSsoWaitLog, "The sign-in in the desktop browser ended without an authorisation code");
  stop_page_load_monitoring();
  stop_sso_info_wait();
  bring_to_front(this);
  load_sign_in_start_page();
}

void MirelWindow::on_sso_info_received(const protocol::SsoInfo& info, std::string_view fallback) {
  logging::info(kSsoWaitLog, "Retrieved SSO Info Successfully!");
  bring_to_front(this);

  std::string base = saved_web_client_url();
  auto address = sso_result_address(base, info);
  if (auto* problem = std::get_if<AddressProblem>(&address)) {
    if (*problem == AddressProblem::NotAUrl)
      logging::warn(kSsoWaitLog, "Could not parse base web client URL to load with SSO params! Received: {}", base);
    else
      logging::warn(kSsoWaitLog, "Cannot build segments for url!");
    load_service_error_page(fallback, "AuthPortalUnknownError");
    return;
  }
  logging::info(kSsoWaitLog, "Loading Web Client URL with SSO Information in it");
  load_http_url(std::get<SecretText>(address).as_str());
}

}  // namespace corvanes::window
