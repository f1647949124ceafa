/*
 * Leads the user from a destination to a session target, switching a stack between the connection
 * form, a spinner, the login form and the session selector. A destination, typed or configured,
 * becomes ConnectionData; connect() builds an authenticator from it, and two coroutines wait for
 * its connection and its sign-in. Their results go to handlers that pick the next page, try again
 * or emit "session-target-available". A destination with both session id and token skips the
 * authenticator. The stored authenticator also tells current results from stale ones, so replacing
 * or releasing it is enough to abandon a running step.
 */
#include "viewer/src/connection/vyx_pre_session_viewer.hpp"

#include <charconv>
#include <string_view>
#include <utility>

#include "common/glib/connect.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/rt/future.hpp"
#include "common/glib/rt/task.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/base/task_error.hpp"
#include "viewer/src/base/translated_text.hpp"
#include "viewer/src/connection/vyx_connection_form.hpp"
#include "viewer/src/connection/vyx_history_entry.hpp"
#include "viewer/src/connection/vyx_login_form.hpp"
#include "viewer/src/connection/vyx_session_selector.hpp"
#include "viewer/src/logging/log.hpp"
#include "vyx/connection_url.hpp"
#include "vyx/error.hpp"
#include "vyx/session_target.hpp"

namespace viewer::connection {
namespace {

namespace glib = corvanes::glib;
namespace rt = corvanes::rt;
using corvanes::Error;
using corvanes::SecretText;

constexpr auto kPreSessionViewerLog = logging::Target::viewer("viewer::pre_session_viewer");
constexpr auto kImpLog = logging::Target::viewer("viewer::pre_session_viewer::imp");

// The web port of a typed destination that names none.
constexpr std::uint16_t kDefaultWebPort = 8443;

// The widget pointers are bound by the template and belong to the widget tree; the remaining
// fields are the state of the current attempt.
struct PreSessionViewerPrivate {
  GtkFrame* main_frame = nullptr;
  GtkStack* connect_stack = nullptr;
  GtkWidget* connection_form = nullptr;
  GtkGrid* connecting_spinner_grid = nullptr;
  GtkSpinner* connecting_spinner = nullptr;
  GtkWidget* login_form = nullptr;
  GtkWidget* session_selector = nullptr;

  // Destination and credentials of the current attempt; none until set_connection_data gives a
  // configuration. Its typed_url is set only when the destination came from the form, which
  // store_into_config relies on.
  std::optional<ConnectionData> data;
  // Every SDK wait of the widget runs under it; cancelled only when the widget is disposed.
  glib::Ref<GCancellable> cancellable;
  // Set by connect(), released by reset_widget and on disposal. Running steps hold their own copy,
  // so releasing this one does not pull the object from under them.
  std::optional<vyx::Authenticator> authenticator;
  bool disposed = false;
};

using PreSessionViewerDef = glib::ClassDef<VyxPreSessionViewer, VyxPreSessionViewerClass, PreSessionViewerPrivate>;
using Self = glib::Ref<VyxPreSessionViewer>;

guint session_target_available_signal = 0;
guint tls_certificate_errors_signal = 0;

VyxConnectionForm* form_of(VyxPreSessionViewer* self) {
  return reinterpret_cast<VyxConnectionForm*>(PreSessionViewerDef::priv(self).connection_form);
}
VyxLoginForm* login_of(VyxPreSessionViewer* self) {
  return reinterpret_cast<VyxLoginForm*>(PreSessionViewerDef::priv(self).login_form);
}
VyxSessionSelector* selector_of(VyxPreSessionViewer* self) {
  return reinterpret_cast<VyxSessionSelector*>(PreSessionViewerDef::priv(self).session_selector);
}

void show_page(VyxPreSessionViewer* self, GtkWidget* page) {
  gtk_stack_set_visible_child(PreSessionViewerDef::priv(self).connect_stack, page);
}

void show_spinner(VyxPreSessionViewer* self) {
  PreSessionViewerPrivate& p = PreSessionViewerDef::priv(self);
  show_page(self, GTK_WIDGET(p.connecting_spinner_grid));
  gtk_spinner_start(p.connecting_spinner);
}

void stop_spinner(VyxPreSessionViewer* self) { gtk_spinner_stop(PreSessionViewerDef::priv(self).connecting_spinner); }

void emit_target(VyxPreSessionViewer* self, const vyx::SessionTarget& target) {
  g_signal_emit(self, session_target_available_signal, 0, target.raw());
}

// Whether a completion of `step` for `authenticator` still concerns the widget: not after
// disposal (which cancels quietly), nor once reset() released that authenticator or connect()
// replaced it.
bool still_current(VyxPreSessionViewer* self, const vyx::Authenticator& authenticator, const char* step) {
  const PreSessionViewerPrivate& p = PreSessionViewerDef::priv(self);
  // Checked first, since disposal releases the authenticator too and the next test would then log
  // the wrong reason.
  if (p.disposed) {
    logging::debug(kPreSessionViewerLog, "Dropping the {} result of a disposed pre-session viewer", step);
    return false;
  }
  // The wrappers are copies, so the underlying objects are compared. If connect() runs twice, the
  // first step still holds the older object and its late result is dropped here.
  if (!p.authenticator || p.authenticator->raw() != authenticator.raw()) {
    logging::debug(kPreSessionViewerLog, "Dropping the {} result of an authenticator that is no longer in use", step);
    return false;
  }
  return true;
}

// A target needs both the session id and the token. An id alone gives none without a warning,
// because it is still used after sign-in to pick the session; a token alone cannot be used and is
// reported.
std::optional<vyx::SessionTarget> session_target_from_data(const ConnectionData& data) {
  if (data.session_id && data.auth_token) return vyx::SessionTarget::new_(*data.session_id, data.auth_token->as_str());
  if (!data.session_id && data.auth_token)
    logging::warn(kPreSessionViewerLog, "Ignoring authentication token in URL without session ID");
  return std::nullopt;
}

// Declared ahead because the handlers below call them, and authenticate in turn starts the step
// that ends in those handlers.
void authenticate(VyxPreSessionViewer* self);
void reset_widget(VyxPreSessionViewer* self);

// Runs once the server has answered. The login form is filled in before it is needed: the first
// sign-in goes out with whatever the data holds, and the form appears only if that does not
// suffice.
void on_authentication_requested(VyxPreSessionViewer* self, const vyx::Authenticator& authenticator) {
  PreSessionViewerPrivate& p = PreSessionViewerDef::priv(self);
  logging::debug(kPreSessionViewerLog, "Authentication requested");
  if (p.data && p.data->username && !p.data->username->empty()) login_of(self)->set_username(*p.data->username);
  login_of(self)->set_destination(fmt::format("{}:{}", authenticator.host().value_or(""), authenticator.port()));
  stop_spinner(self);
  // Done at this point so that only destinations that could be reached are remembered.
  form_of(self)->remember_destination();
  authenticate(self);
}

void on_connect_error(VyxPreSessionViewer* self, const vyx::Authenticator& authenticator, const Error& error) {
  if (error.matches(vyx_connection_error_quark(), static_cast<int>(vyx::ConnectionError::Certificate))) {
    // Without a certificate to present there is nothing to decide on, and the failure is reported
    // below like any other connection error.
    if (auto status = authenticator.https_status(); status && status->certificate) {
      const std::string host = authenticator.host().value_or("");
      // The spinner page stays until the connection viewer decides on the certificate.
      g_signal_emit(self, tls_certificate_errors_signal, 0, host.c_str(), authenticator.port(),
                    status->certificate.get(), status->flags);
      return;
    }
  }
  show_page(self, PreSessionViewerDef::priv(self).connection_form);
  stop_spinner(self);
  form_of(self)->set_error(base::translated_text("Unable to connect: {}", error.message));
}

// Chooses the session in three steps: the id the destination asked for, else the sole session on
// offer, else the user's pick in the selector. On emitting a target the spinner page is left as it
// is; the other outcomes stop the spinner and change the page.
void on_authenticated(VyxPreSessionViewer* self, const vyx::Authenticator& authenticator) {
  PreSessionViewerPrivate& p = PreSessionViewerDef::priv(self);
  logging::info(kPreSessionViewerLog, "Authenticated");
  // The entry holds the name even when it came from the configuration or the URL, as
  // on_authentication_requested put it there.
  login_of(self)->remember_username();
  std::optional<std::string> id;
  if (p.data && p.data->session_id) {
    id = p.data->session_id;
  } else if (authenticator.n_session_targets() == 1) {
    // A sole target without an id still sets `id`, to an empty string, so it goes to the lookup
    // below and not to the selector.
    if (auto only = authenticator.session_target(0)) id = only->session_id().value_or("");
  }
  if (!id) {
    selector_of(self)->populate(authenticator);
    stop_spinner(self);
    show_page(self, p.session_selector);
    return;
  }
  // The id may come from the user and name a session the server does not offer, in which case the
  // user returns to the connection form with a message.
  if (auto target = authenticator.session_target_by_id(*id)) {
    emit_target(self, *target);
    return;
  }
  stop_spinner(self);
  show_page(self, p.connection_form);
  form_of(self)->set_error(base::translated_text("Session '{}' is not available", *id));
}

// Works in two stages: the kind of error selects the message and the form that carries it, then
// the state of the authenticator selects what happens next. A message may thus be set on a form
// that is not in view yet.
void on_authentication_error(VyxPreSessionViewer* self, const vyx::Authenticator& authenticator, const Error& error) {
  stop_spinner(self);
  if (error.matches(vyx_protocol_error_quark(), static_cast<int>(vyx::ProtocolError::AccountLocked))) {
    logging::info(kPreSessionViewerLog, "Error authenticating: {}", error.message);
    form_of(self)->set_error(base::translate(
        "Your account is temporarily locked due to too many failed login attempts. Please retry in a few minutes"));
  } else if (error.matches(vyx_authentication_error_quark(),
                           static_cast<int>(vyx::AuthenticationError::InvalidCredentials))) {
    logging::info(kPreSessionViewerLog, "Wrong username or password");
    login_of(self)->set_error(base::translate("Wrong username or password"));
  } else if (error.matches(vyx_authentication_error_quark(),
                           static_cast<int>(vyx::AuthenticationError::CredentialsRequired))) {
    logging::info(kPreSessionViewerLog, "Authentication process stalled: {}", error.message);
    // The server merely wants credentials, so the login page opens without an error text.
    // Returning here also keeps the code below from signing in again before the user has answered.
    show_page(self, PreSessionViewerDef::priv(self).login_form);
    return;
  } else if (error.matches(vyx_connection_error_quark(), static_cast<int>(vyx::ConnectionError::NoSessions))) {
    logging::warn(kPreSessionViewerLog, "Error authenticating: {}", error.message);
    form_of(self)->set_error(base::translate("No sessions available"));
  } else {
    logging::warn(kPreSessionViewerLog, "Error authenticating: {}", error.message);
    form_of(self)->set_error(base::translate("Authentication failed"));
  }
  // The authenticator decides how it goes on; the stand-in and the SDK end the repeats by
  // reporting completion or a need for interaction.
  if (authenticator.completed()) {
    // Nothing more can be tried with this authenticator, so it is released and the user is back at
    // the connection form.
    reset_widget(self);
  } else if (authenticator.requires_interaction()) {
    logging::debug(kPreSessionViewerLog, "Prompting for user credentials");
    show_page(self, PreSessionViewerDef::priv(self).login_form);
  } else {
    logging::debug(kPreSessionViewerLog, "Authenticator not yet exhausted");
    // The previous call wiped the password from the data, so this repeat carries the user name, if
    // there is one, but no password.
    authenticate(self);
  }
}

// Taking both arguments by value keeps the widget and the authenticator alive in the coroutine
// while it waits, and with the widget the cancellable it owns.
rt::Task<void> connect_step(Self self, vyx::Authenticator authenticator) {
  GCancellable* cancellable = PreSessionViewerDef::priv(self.get()).cancellable.get();
  auto connected = co_await vyx::with_cancellable(cancellable, authenticator.connect_future());
  // The user may have gone back or started another attempt during the wait, so this check has to
  // come before any change to the widget.
  if (!still_current(self.get(), authenticator, "connect")) co_return;
  if (connected)
    on_authentication_requested(self.get(), authenticator);
  else
    on_connect_error(self.get(), authenticator, base::as_task_error(connected.error()));
}

// Receives a request that already exists instead of the credentials, so that the caller can wipe
// the password before this step is spawned.
rt::Task<void> authenticate_step(Self self, vyx::Authenticator authenticator, vyx::Future<void> request) {
  auto authenticated = co_await std::move(request);
  if (!still_current(self.get(), authenticator, "authentication")) co_return;
  if (authenticated)
    on_authenticated(self.get(), authenticator);
  else
    on_authentication_error(self.get(), authenticator, base::as_task_error(authenticated.error()));
}

// Starts one sign-in with the credentials in the data; either may be missing. The password is good
// for one request: afterwards it is gone from the data and the login form, while the user name
// stays for a repeat.
void authenticate(VyxPreSessionViewer* self) {
  PreSessionViewerPrivate& p = PreSessionViewerDef::priv(self);
  // Happens when a login response arrives after the authenticator was released.
  if (!p.authenticator) {
    logging::warn(kPreSessionViewerLog, "There is no authenticator to sign in with");
    reset_widget(self);
    return;
  }
  logging::debug(kPreSessionViewerLog, "Authenticating...");
  show_spinner(self);
  std::optional<std::string> username;
  std::optional<SecretText> password;
  if (p.data) {
    username = p.data->username;
    password = p.data->password;
  }
  // The request keeps its own wiping copy of the password until it ends.
  auto request = vyx::with_cancellable(
      p.cancellable.get(),
      p.authenticator->authenticate_future(username ? vyx::OptionalText(*username) : std::nullopt,
                                           password ? vyx::OptionalText(password->as_str()) : std::nullopt));
  // Wiping has to wait until the request is made, because its arguments read this text. Then the
  // local copy, the entry and the data are emptied in turn.
  password.reset();
  login_of(self)->clear_password();
  if (p.data) p.data->password.reset();
  rt::spawn_local(authenticate_step(Self::retain(self), *p.authenticator, std::move(request)));
}

// Brings the widget back to the connection form. The connection data stay, so connect() can be
// called again for the same destination.
void reset_widget(VyxPreSessionViewer* self) {
  PreSessionViewerPrivate& p = PreSessionViewerDef::priv(self);
  // This does not cancel a running step; its result no longer matches and still_current drops it.
  p.authenticator.reset();
  login_of(self)->clear_password();
  // The connecting page may be the one left: its spinner stops with it.
  stop_spinner(self);
  show_page(self, p.connection_form);
  gtk_widget_grab_focus(GTK_WIDGET(form_of(self)->destination_entry()));
}

// Turns the typed text into connection data and starts the attempt. Text that cannot be parsed
// leaves the previous data untouched.
void on_connection_form_connect(VyxPreSessionViewer* self, const char* text_arg) {
  PreSessionViewerPrivate& p = PreSessionViewerDef::priv(self);
  const std::string text = text_arg ? text_arg : "";
  // The proxy is taken over from the existing data, so a configuration must have been set before.
  if (!p.data) {
    logging::warn(kImpLog, "There is no connection config when trying to connect");
    return;
  }
  auto url = vyx::ConnectionUrl::parse(text);
  if (!url) {
    form_of(self)->set_error(base::translate("Could not parse URL"));
    return;
  }
  std::optional<std::string> path = url->path();
  // Trailing slashes are dropped: "/ext/" becomes "/ext", and "/" becomes an empty path.
  if (path) {
    while (!path->empty() && path->back() == '/') path->pop_back();
  }
  // The web port wins over the general port, and the default fills in when both are 0. A URL that
  // gives only a general port of 9000 yields 9000, and one that gives neither yields 8443.
  std::uint32_t port = url->web_port();
  if (port == 0) port = url->port();
  if (port == 0) port = kDefaultWebPort;
  // Apart from the proxy, every field comes from the new URL, so a user name or password meant for
  // an earlier destination is not carried to this one. The typed text is kept for
  // store_into_config.
  ConnectionData next{p.data->proxy,
                      url->host(),
                      std::move(path),
                      url->session_id(),
                      url->auth_token(),
                      url->username(),
                      url->password(),
                      text,
                      static_cast<std::uint16_t>(port)};
  // Worked out before `next` is moved from in the following line.
  auto target = session_target_from_data(next);
  p.data = std::move(next);
  // With id and token at hand there is nothing to authenticate, and the target goes out directly.
  if (target) {
    emit_target(self, *target);
  } else {
    self->connect();
  }
}

void on_login_form_response(VyxPreSessionViewer* self, int response) {
  PreSessionViewerPrivate& p = PreSessionViewerDef::priv(self);
  if (!p.data) {
    logging::warn(kImpLog, "There is no connection config when trying to store the credentials");
    return;
  }
  // Every response other than acceptance counts as giving up this sign-in.
  if (response != GTK_RESPONSE_ACCEPT) {
    reset_widget(self);
    return;
  }
  auto credentials = login_of(self)->credentials();
  // The data are merely the way to authenticate, which reads both values from there and wipes the
  // password again.
  p.data->username = std::move(credentials.username);
  p.data->password = std::move(credentials.password);
  authenticate(self);
}

void on_session_selector_response(VyxPreSessionViewer* self, const char* session_id) {
  PreSessionViewerPrivate& p = PreSessionViewerDef::priv(self);
  // A null id means that no session was chosen.
  if (!session_id) {
    reset_widget(self);
    return;
  }
  if (!p.authenticator) return;
  // An id the authenticator does not know emits nothing and leaves the selector in view.
  if (auto target = p.authenticator->session_target_by_id(session_id)) emit_target(self, *target);
}

// ---- The logo

constexpr const char kLogoResource[] = "/com/ostrel/corvanesclient/images/corvaneslogo.svg";

// The integer value of the attribute `name` in `tag`, if it has one.
std::optional<int> svg_attribute(std::string_view tag, std::string_view name) {
  // The name may also occur inside a longer one, so a match counts only after white space and
  // directly before an equals sign and a double quote. Looking for "width" in `<svg
  // stroke-width="2" width="64"`, the first match follows a hyphen and is passed over, and the
  // second gives 64.
  for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    const bool starts_word = at > 0 && g_ascii_isspace(tag[at - 1]);
    const std::string_view rest = tag.substr(at + name.size());
    if (!starts_word || rest.size() < 2 || rest[0] != '=' || rest[1] != '"') continue;
    int value = 0;
    const char* first = rest.data() + 2;
    const char* last = rest.data() + rest.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    // The number has to be positive and run up to the closing quote: "64" is accepted, while
    // "64px", "12.5" and "0" give none. Testing for `last` first keeps the read of *end inside the
    // tag.
    if (ec != std::errc() || end == last || *end != '"' || value <= 0) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// The logo's size in pixels as its picture states it (the width and height of its "svg"
// element), read without decoding the picture; none when the picture does not state it.
std::optional<std::pair<int, int>> logo_size() {
  glib::Unique<GBytes> bytes(g_resources_lookup_data(kLogoResource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
  if (!bytes) return std::nullopt;
  gsize length = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &length));
  const std::string_view text(data, length);
  const std::size_t open = text.find("<svg");
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = text.find('>', open);
  if (close == std::string_view::npos) return std::nullopt;
  // Limited to the opening tag, so that the sizes of shapes inside the picture are not taken for
  // its own.
  const std::string_view tag = text.substr(open, close - open);
  const auto width = svg_attribute(tag, "width");
  const auto height = svg_attribute(tag, "height");
  if (!width || !height) return std::nullopt;
  return std::pair{*width, *height};
}

void show_logo(GtkImage* logo) {
  gtk_image_set_from_resource(logo, kLogoResource);
  // Removes the fixed size that defer_logo may have requested, and the image measures itself
  // again.
  gtk_widget_set_size_request(GTK_WIDGET(logo), -1, -1);
}

gboolean on_logo_first_draw(GtkWidget* logo, cairo_t*, gpointer) {
  // The handler is needed once, so it removes itself before anything else; function and data have
  // to match those given to g_signal_connect in defer_logo.
  g_signal_handlers_disconnect_by_func(logo, reinterpret_cast<gpointer>(&on_logo_first_draw), nullptr);
  show_logo(GTK_IMAGE(logo));
  // FALSE lets the drawing go on to the image's own handler.
  return FALSE;
}

// The logo is decoded when it is first drawn: a viewer that goes straight to a session never
// shows this page, and decoding the picture (and loading the image loader that does it) would
// hold up its start. Until then the image asks for the logo's own size, so the page measures
// the same.
void defer_logo(GtkImage* logo) {
  const auto size = logo_size();
  // With no size to reserve, the page would change its measure on the first draw, so the picture
  // is loaded right away.
  if (!size) {
    show_logo(logo);
    return;
  }
  gtk_widget_set_size_request(GTK_WIDGET(logo), size->first, size->second);
  g_signal_connect(logo, "draw", G_CALLBACK(on_logo_first_draw), nullptr);
}

// The grid's first child, the logo.
GtkImage* logo_of(PreSessionViewerPrivate& p) {
  // The template decides what sits here, so a missing grid or a first child that is no image gives
  // null, and the caller then leaves the logo alone.
  GtkWidget* grid = gtk_bin_get_child(GTK_BIN(p.main_frame));
  GtkWidget* first = grid ? gtk_grid_get_child_at(GTK_GRID(grid), 0, 0) : nullptr;
  return first && GTK_IS_IMAGE(first) ? GTK_IMAGE(first) : nullptr;
}

void pre_session_viewer_constructed(GObject* object) noexcept {
  PreSessionViewerDef::parent_class()->constructed(object);
  auto* self = reinterpret_cast<VyxPreSessionViewer*>(object);
  PreSessionViewerPrivate& p = PreSessionViewerDef::priv(self);
  // Created before the handlers are connected, since each of them can lead to a step that waits
  // under it.
  p.cancellable = glib::Ref<GCancellable>::adopt(g_cancellable_new());
  if (GtkImage* logo = logo_of(p)) defer_logo(logo);
  glib::connect(p.connection_form, "connect", self,
                [self](const char* text) { on_connection_form_connect(self, text); });
  glib::connect(p.login_form, "response", self, [self](int response) { on_login_form_response(self, response); });
  glib::connect(p.session_selector, "response", self,
                [self](const char* session_id) { on_session_selector_response(self, session_id); });
}

void pre_session_viewer_dispose(GObject* object) noexcept {
  logging::debug(kImpLog, "Disposing pre session viewer");
  PreSessionViewerPrivate& p = PreSessionViewerDef::priv(object);
  // GObject may run dispose more than once, hence the guard. The flag is raised before the
  // cancellation so that a step ending because of it already finds the widget disposed.
  if (!p.disposed) {
    p.disposed = true;
    // Running steps end quietly: their completions are dropped (see still_current).
    if (p.cancellable) g_cancellable_cancel(p.cancellable.get());
  }
  p.authenticator.reset();
  PreSessionViewerDef::parent_class()->dispose(object);
}

void class_init(VyxPreSessionViewerClass* klass) {
  base::class_setup::require_gtk();
  // The builder can create the three child forms from the template only once their types are
  // registered.
  g_type_ensure(vyx_connection_form_get_type());
  g_type_ensure(vyx_login_form_get_type());
  g_type_ensure(vyx_session_selector_get_type());
  G_OBJECT_CLASS(klass)->constructed = pre_session_viewer_constructed;
  G_OBJECT_CLASS(klass)->dispose = pre_session_viewer_dispose;
  base::class_setup::no_properties(klass);
  session_target_available_signal = base::class_setup::new_signal(
      vyx_pre_session_viewer_get_type(), "session-target-available", {vyx::SessionTarget::static_type()});
  tls_certificate_errors_signal =
      base::class_setup::new_signal(vyx_pre_session_viewer_get_type(), "tls-certificate-errors",
                                    {G_TYPE_STRING, G_TYPE_UINT, G_TYPE_TLS_CERTIFICATE, G_TYPE_TLS_CERTIFICATE_FLAGS});
  glib::set_template<PreSessionViewerDef>(
      GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/pre_session_viewer.ui",
      {{"main_frame", &PreSessionViewerPrivate::main_frame},
       {"connect_stack", &PreSessionViewerPrivate::connect_stack},
       {"connection_form", &PreSessionViewerPrivate::connection_form},
       {"connecting_spinner_grid", &PreSessionViewerPrivate::connecting_spinner_grid},
       {"connecting_spinner", &PreSessionViewerPrivate::connecting_spinner},
       {"login_form", &PreSessionViewerPrivate::login_form},
       {"session_selector", &PreSessionViewerPrivate::session_selector}});
}

// Creates the children and binds their pointers, which pre_session_viewer_constructed then uses to
// find the logo and connect the forms.
void instance_init(VyxPreSessionViewer* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

void VyxPreSessionViewer::set_connection_data(const config::ConnectionConfig* config) {
  PreSessionViewerPrivate& p = PreSessionViewerDef::priv(this);
  // Without data, connect() reports invalid connection data and typed destinations are refused.
  if (!config) {
    p.data.reset();
    return;
  }
  const auto& f = config->fields;
  // typed_url stays empty, which marks the data as coming from a configuration; store_into_config
  // then has nothing to write back.
  p.data = ConnectionData{config->proxy(), f.host,     f.web_url_path, f.session_id,      f.auth_token,
                          f.username,      f.password, std::nullopt,   config->web_port()};
  // The form shows where the configuration leads, so that going back to it after a failure or a
  // lost session keeps the destination to try again.
  if (f.host && !f.host->empty())
    form_of(this)->set_destination(destination_text(*f.host, config->web_port(), f.web_url_path, f.session_id));
}

// Builds text that can be typed into the connection form again. Host "::1", port 8443, path "ext"
// and session "a b" give "[::1]:8443/ext#a%20b"; port 0 and empty parts are left out.
std::string destination_text(std::string_view host, std::uint16_t port, const std::optional<std::string>& path,
                             const std::optional<std::string>& session_id) {
  // A colon in the host means an IPv6 address, which needs brackets to keep its colons apart from
  // the one before the port.
  std::string text = host.find(':') != std::string_view::npos ? fmt::format("[{}]", host) : std::string(host);
  if (port != 0) text += fmt::format(":{}", port);
  if (path && !path->empty()) {
    // Slashes stay as they are, so a path of several segments survives, while a "#" is escaped and
    // cannot be taken for the start of the session id.
    glib::Unique<gchar> escaped(g_uri_escape_string(path->c_str(), G_URI_RESERVED_CHARS_ALLOWED_IN_PATH, FALSE));
    // The path may come with or without its leading slash; one is added only where it is missing.
    if (escaped.get()[0] != '/') text += '/';
    text += escaped.get();
  }
  if (session_id && !session_id->empty()) {
    glib::Unique<gchar> escaped(g_uri_escape_string(session_id->c_str(), G_URI_RESERVED_CHARS_ALLOWED_IN_PATH, FALSE));
    text += '#';
    text += escaped.get();
  }
  return text;
}

void VyxPreSessionViewer::store_into_config(config::ConnectionConfig& config) const {
  const PreSessionViewerPrivate& p = PreSessionViewerDef::priv(this);
  if (!p.data || !p.data->typed_url) return;
  // The old target is cleared first, so that parts the typed URL does not mention are not left
  // over from the previous destination.
  config.clear_target();
  config.apply_uri(*p.data->typed_url);
  // Applied after the URL, because the user may have signed in under another name than the one
  // typed there.
  if (p.data->username) config.fields.username = p.data->username;
  // authenticate removes the password it used from the data, so what is written here is one that
  // no sign-in has consumed.
  if (p.data->password) config.set_password(p.data->password->as_str());
}

void VyxPreSessionViewer::show_connection_error(std::string_view message) { form_of(this)->set_error(message); }

void VyxPreSessionViewer::reset() { reset_widget(this); }

// Checks the data in turn and reports the first thing missing on the connection form; no
// authenticator is built until host and port are both present.
void VyxPreSessionViewer::connect() {
  PreSessionViewerPrivate& p = PreSessionViewerDef::priv(this);
  VyxConnectionForm* form = form_of(this);
  if (!p.data) {
    form->set_error(base::translate("Invalid connection data"));
    return;
  }
  if (!p.data->host || p.data->host->empty()) {
    form->set_error(base::translate("Insert a server hostname/address"));
    return;
  }
  if (!p.data->port || *p.data->port == 0) {
    form->set_error(base::translate("Insert a server port"));
    return;
  }
  auto builder = vyx::Authenticator::builder();
  builder.property("host", *p.data->host).port(*p.data->port).proxy(p.data->proxy);
  if (p.data->web_url_path) builder.property("web-url-path", *p.data->web_url_path);
  // Replacing the previous authenticator also makes the result of a step still running for it
  // stale.
  p.authenticator = builder.build();
  show_spinner(this);
  // The step holds a reference to the widget, so the widget outlives the wait even if its owner
  // lets go of it.
  rt::spawn_local(connect_step(Self::retain(this), *p.authenticator));
}

VyxConnectionForm* VyxPreSessionViewer::connection_form() const {
  return form_of(const_cast<VyxPreSessionViewer*>(this));
}
VyxLoginForm* VyxPreSessionViewer::login_form() const { return login_of(const_cast<VyxPreSessionViewer*>(this)); }
VyxSessionSelector* VyxPreSessionViewer::session_selector() const {
  return selector_of(const_cast<VyxPreSessionViewer*>(this));
}
// Points into the widget's own state, so its contents change with the next configuration or typed
// destination; null while there are no data.
const ConnectionData* VyxPreSessionViewer::connection_data() const {
  const PreSessionViewerPrivate& p = PreSessionViewerDef::priv(this);
  return p.data ? &*p.data : nullptr;
}
// Returns a handle of its own, which stays usable after the widget has released the authenticator;
// none before connect() and after reset().
std::optional<vyx::Authenticator> VyxPreSessionViewer::authenticator() const {
  return PreSessionViewerDef::priv(this).authenticator;
}

GType vyx_pre_session_viewer_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return PreSessionViewerDef::register_type({"VyxPreSessionViewer", GTK_TYPE_BIN, class_init, instance_init});
  });
}

}  // namespace viewer::connection
