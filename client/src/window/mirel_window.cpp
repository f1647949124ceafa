/*
 * Defines the main window's class: its properties, its actions, how it closes, and access to the
 * private record that the window's other methods share. A new window passes through fixed stages:
 * the private record starts with usable defaults, the template's widgets are made, the
 * construct-only properties overwrite the defaults, and only then does the constructed step build
 * the web view from the result. Later changes go through the setters here, straight into the
 * record. Whether a streaming child is set in that record decides if a close request minimises the
 * window or ends it.
 */
#include "client/src/window/mirel_window.hpp"

#include "client/src/dialogs/cv_about_dialog.hpp"
#include "client/src/dialogs/cv_connection_settings_dialog.hpp"
#include "client/src/dialogs/cv_display_certificates_pin_dialog.hpp"
#include "client/src/logging/log.hpp"
#include "client/src/window/mirel_window_private.hpp"
#include "common/glib/actions.hpp"
#include "common/glib/connect.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/value.hpp"
#include "common/glib/widget_template.hpp"
#include "protocol/viewer_child.hpp"

namespace corvanes::window {
namespace {

constexpr auto kLog = logging::LogTarget::client("client::window");

constexpr const char* kTemplate = "/com/ostrel/corvanesclient/ui/window.ui";

using Props = glib::Properties<MirelWindow>;
using glib::Param;

// GObject accepts a value for such a property only while the object is being made and refuses any
// later write.
constexpr Param kConstructOnly = Param::read_write | Param::construct_only;

// GObject calls this after the construct-only properties are set, so build_web_view finds the
// final configuration, launcher channel and codes.
void constructed(GObject* object) { build_web_view(reinterpret_cast<MirelWindow*>(object)); }

// A closed window stops watching the sign-in page at once, before its web view goes, without a
// word; whatever still holds the window then finds no watch.
void dispose(GObject* object) {
  drop_page_load_watch(reinterpret_cast<MirelWindow*>(object));
  // Nobody waits at a pipe of a window that has gone.
  reinterpret_cast<MirelWindow*>(object)->stop_sso_info_wait();
  // GTK takes down the child widgets in the parent's dispose, so the watch and the wait have to
  // end before this call.
  WindowDef::parent_class()->dispose(object);
}

// Closing: while a desktop is streamed the window only goes to the task bar.
gboolean delete_event(GtkWidget* widget, GdkEventAny* event) {
  auto* self = reinterpret_cast<MirelWindow*>(widget);
  // Taken once, so that minimising the window and the value returned at the end rest on the same
  // answer.
  bool streaming = priv(self).streaming_child != nullptr;
  if (streaming) {
    if (const auto& channel = priv(self).launcher_channel) {
      // The launcher hears of the close request although the window stays; a failed send is only
      // logged, and the window is minimised all the same.
      if (auto sent = channel->notify_streaming_event(protocol::StreamingEvent::MyCorVaneControlClosed); !sent)
        logging::warn(kLog, "Could not send 'MyCorVaneControlClosed' streaming event: {}", sent.error().message);
    }
    gtk_window_iconify(GTK_WINDOW(self));
  }
  // The wait ends in both cases, so a window that is merely minimised stops waiting for a desktop
  // browser sign-in too.
  self->stop_sso_info_wait();
  if (streaming) return GDK_EVENT_STOP;
  // A parent class may leave this slot empty; GDK_EVENT_PROPAGATE then lets GTK carry on and
  // destroy the window.
  auto* parent = GTK_WIDGET_CLASS(WindowDef::parent_class())->delete_event;
  return parent ? parent(widget, event) : GDK_EVENT_PROPAGATE;
}

// A shared record handed over at construction replaces the window's own; none keeps it.
template <class T>
void replace_unless_null(glib::Shared<T>& member, const GValue* value) {
  // GObject also sets the construct properties that a caller left out, and a boxed one defaults to
  // null. Without this test that null would displace the record made by the WindowPrivate
  // constructor.
  if (auto record = glib::value_shared<T>(value)) member = std::move(record);
}

// Runs once, before the first window is made, and fills the class slots through which GTK
// constructs, disposes of and closes a window. The handlers for the last two reach the replaced
// functions through WindowDef::parent_class().
void class_init(MirelWindowClass* klass) {
  G_OBJECT_CLASS(klass)->constructed = constructed;
  G_OBJECT_CLASS(klass)->dispose = dispose;
  // The entries have to stay in the order of MirelWindow::Property, which counts from 1:
  // "web-client-stage" stands third and has the id 3. In each entry the getter comes before the
  // setter.
  Props::install(
      klass,
      {
          {glib::boxed_param("connection-config", config::connection_config_get_type(), kConstructOnly),
           [](MirelWindow* self, GValue* v) { glib::set_value(v, priv(self).connection_config); },
           [](MirelWindow* self, const GValue* v) { replace_unless_null(priv(self).connection_config, v); }},
          {glib::boxed_param("cli-args", config::cli_args_get_type(), kConstructOnly),
           [](MirelWindow* self, GValue* v) { glib::set_value(v, priv(self).cli_args); },
           [](MirelWindow* self, const GValue* v) { replace_unless_null(priv(self).cli_args, v); }},
          {glib::enum_param("web-client-stage", config::web_client_stage_get_type(),
                            static_cast<gint>(config::WebClientStage::Prod), kConstructOnly),
           [](MirelWindow* self, GValue* v) { g_value_set_enum(v, static_cast<gint>(priv(self).web_client_stage)); },
           [](MirelWindow* self, const GValue* v) {
             priv(self).web_client_stage = static_cast<config::WebClientStage>(g_value_get_enum(v));
           }},
          {glib::object_param("main-menu", G_TYPE_MENU_MODEL, kConstructOnly),
           [](MirelWindow* self, GValue* v) { glib::set_value(v, priv(self).main_menu); },
           [](MirelWindow* self, const GValue* v) { priv(self).main_menu = glib::value_object<GMenuModel>(v); }},
          {glib::string_param("reg-code", nullptr, kConstructOnly),
           [](MirelWindow* self, GValue* v) { glib::set_value(v, priv(self).reg_code); },
           [](MirelWindow* self, const GValue* v) { priv(self).reg_code = glib::value_string(v); }},
          {glib::string_param("username", nullptr, kConstructOnly),
           [](MirelWindow* self, GValue* v) { glib::set_value(v, priv(self).username); },
           [](MirelWindow* self, const GValue* v) { priv(self).username = glib::value_string(v); }},
          {glib::string_param("mfa-code", nullptr, kConstructOnly),
           [](MirelWindow* self, GValue* v) {
             // The text is copied by its length, and the GValue takes over the copy and frees it.
             const auto& code = priv(self).mfa_code;
             if (code)
               g_value_take_string(v, g_strndup(code->as_str().data(), code->as_str().size()));
             else
               g_value_set_string(v, nullptr);
           },
           [](MirelWindow* self, const GValue* v) {
             const char* code = g_value_get_string(v);
             // Null leaves the window with no code at all, which differs from holding an empty
             // one.
             if (code)
               priv(self).mfa_code.emplace(code);
             else
               priv(self).mfa_code.reset();
           }},
          {glib::object_param("launcher-channel", launcher::mirel_launcher_channel_get_type(), kConstructOnly),
           [](MirelWindow* self, GValue* v) { glib::set_value(v, priv(self).launcher_channel); },
           [](MirelWindow* self, const GValue* v) {
             priv(self).launcher_channel = glib::value_object<launcher::MirelLauncherChannel>(v);
           }},
          {glib::bool_param("is-smartcard-authentication", false, kConstructOnly),
           [](MirelWindow* self, GValue* v) { g_value_set_boolean(v, priv(self).is_smartcard_authentication); },
           [](MirelWindow* self, const GValue* v) { priv(self).is_smartcard_authentication = g_value_get_boolean(v); }},
          {glib::bool_param("is-smartcard-manager-initialized", false, kConstructOnly),
           [](MirelWindow* self, GValue* v) { g_value_set_boolean(v, priv(self).is_smartcard_manager_initialized); },
           [](MirelWindow* self, const GValue* v) {
             priv(self).is_smartcard_manager_initialized = g_value_get_boolean(v);
           }},
          {glib::string_param("regionalized-webclient-url", nullptr, kConstructOnly),
           [](MirelWindow* self, GValue* v) { glib::set_value(v, priv(self).regionalized_webclient_url); },
           [](MirelWindow* self, const GValue* v) { priv(self).regionalized_webclient_url = glib::value_string(v); }},
          {glib::object_param("display-certificate-pin-dialog", dialogs::cv_display_certificates_pin_dialog_get_type(),
                              kConstructOnly),
           [](MirelWindow* self, GValue* v) { glib::set_value(v, priv(self).display_certificate_pin_dialog); },
           [](MirelWindow* self, const GValue* v) {
             priv(self).display_certificate_pin_dialog = glib::value_object<GtkWidget>(v);
           }},
      });
  GTK_WIDGET_CLASS(klass)->delete_event = delete_event;
  // The template belongs to the class and must be in place before an instance calls
  // gtk_widget_init_template. The name "main_menu_button" has to match the widget's id in the UI
  // file.
  glib::set_template<WindowDef>(GTK_WIDGET_CLASS(klass), kTemplate,
                                {{"main_menu_button", &WindowPrivate::main_menu_button}});
}

// Creates the template's widgets before the construct-only properties are set, so main_menu_button
// is already bound when the constructed step runs.
void instance_init(MirelWindow* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

// --- window actions ----------------------------------------------------------------------------

void on_connection_settings_dialog_action(MirelWindow* self, GVariant*) {
  // The window holds one settings dialog and uses it again: activating the action while the dialog
  // exists brings the same one forward.
  WindowPrivate& p = priv(self);
  if (!p.connection_settings_dialog) {
    p.connection_settings_dialog = dialogs::CvConnectionSettingsDialog::create().cast<GtkWidget>();
    // A destroyed dialog is forgotten: the next activation makes a new one.
    glib::connect(p.connection_settings_dialog, "destroy", self,
                  [self]() { priv(self).connection_settings_dialog = nullptr; });
  }
  // A reference of its own keeps the dialog alive through the calls below, even if its "destroy"
  // handler clears the member meanwhile.
  glib::Ref<GtkWidget> dialog = p.connection_settings_dialog;
  logging::info(kLog, "Inside the dialog");
  gtk_window_set_transient_for(GTK_WINDOW(dialog.get()), GTK_WINDOW(self));
  logging::info(kLog, "Presenting the dialog");
  gtk_window_present(GTK_WINDOW(dialog.get()));
}

void on_reset_action(MirelWindow* self, GVariant*) {
  // Both end before anything is loaded, so that neither the watch's time-out nor a late sign-in
  // result can replace the page chosen below. They end even when there is no web view.
  self->stop_page_load_monitoring();
  self->stop_sso_info_wait();
  if (!self->web_view()) return;
  // With no registration saved (a first start, or a first registration that did not complete)
  // there is no web client to return to: the user registers.
  if (self->saved_registration().registration_code.empty()) {
    self->load_registration_page();
    return;
  }
  load_uri_unchecked(self, self->saved_web_client_url());
}

void on_about_dialog_action(MirelWindow* self, GVariant*) {
  // Unlike the settings dialog, this one is made anew on each activation and not kept by the
  // window. GTK holds its own reference to a toplevel until it is destroyed, so the dialog
  // outlives this function.
  auto dialog = dialogs::CvAboutDialog::create();
  gtk_window_set_transient_for(GTK_WINDOW(dialog.get()), GTK_WINDOW(self));
  gtk_window_present(GTK_WINDOW(dialog.get()));
}

// The names carry no prefix here; GtkApplicationWindow exposes its actions under "win", so
// "about-dialog" is reached from a menu as "win.about-dialog".
constexpr glib::ActionEntry<MirelWindow*> kActions[] = {
    {kConnectionSettingsDialogAction, on_connection_settings_dialog_action},
    {kResetButtonAction, on_reset_action},
    {kAboutDialogAction, on_about_dialog_action},
};

}  // namespace

// A child's input and output are pipes, and its error output is merged into the standard output,
// so a single reader receives both. The configuration and the arguments begin as records of the
// window's own, so a creator that passes none still gets a working window.
WindowPrivate::WindowPrivate()
    : subprocess_launcher(glib::adopt_ref(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
          G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE)))),
      proxy_settings(glib::open_settings(config::settings::kProxySchema)),
      registration_settings(glib::open_settings(config::settings::kRegistrationDetailsSchema)),
      service_settings(glib::open_settings(kServiceSchema)),
      connection_config(config::ConnectionConfig::create()),
      cli_args(glib::Shared<config::CliArgs>::make()) {
  // Every child of the window carries the marker, so that a viewer started here runs as a
  // process of its own.
  g_subprocess_launcher_setenv(subprocess_launcher.get(), protocol::kViewerChildVariable, protocol::kViewerChildValue,
                               TRUE);
}

// Needs the launcher channel, so it can only run once the properties are set. Without a launcher
// the settings dialog's action stays enabled; with one it is enabled only in the Normal
// presentation mode. The actions are added first because set_action_enabled looks them up by name.
void setup_actions(MirelWindow* self) {
  glib::add_actions(G_ACTION_MAP(self), self, kActions);
  const WindowPrivate& p = priv(self);
  if (p.launcher_channel)
    self->set_action_enabled(kConnectionSettingsDialogAction,
                             p.launcher_channel->presentation_mode() == protocol::PresentationMode::Normal);
}

void MirelWindow::set_action_enabled(std::string_view name, bool enabled) {
  // A string_view need not end in a null character, which the lookup relies on, hence the copy.
  std::string text(name);
  GAction* action = g_action_map_lookup_action(G_ACTION_MAP(this), text.c_str());
  // Only a GSimpleAction can be switched from outside, so an action of another kind ends in the
  // warning, just as a missing one does.
  if (action && G_IS_SIMPLE_ACTION(action)) {
    g_simple_action_set_enabled(G_SIMPLE_ACTION(action), enabled);
    return;
  }
  logging::warn(kLog, "Unable to find {} to set to {}.", name, enabled ? "true" : "false");
}

GtkWidget* MirelWindow::connection_settings_dialog() const { return priv(this).connection_settings_dialog.get(); }

glib::Ref<MirelWindow> MirelWindow::create(const Setup& setup) {
  // `setup.launch` must not be null, as it is read at once.
  const config::LaunchValues& launch = *setup.launch;
  // An absent value becomes null, which leaves the property without a text. The pointer is
  // borrowed from the optional, which therefore has to live until the window is built.
  auto text = [](const std::optional<std::string>& value) { return value ? value->c_str() : nullptr; };
  // The "mfa-code" property takes a null-terminated text, so the code needs a plain string for the
  // length of the call.
  std::optional<std::string> mfa_code;
  if (launch.mfa_code) mfa_code.emplace(launch.mfa_code->as_str());

  // The stage goes in as a gint because GObject collects an enum property's argument as an int.
  auto window = glib::new_object<MirelWindow>(
      mirel_window_get_type(), "application", setup.application, "main-menu", setup.main_menu.get(), "username",
      text(launch.user_name), "reg-code", text(launch.registration_code), "mfa-code", text(mfa_code),
      "launcher-channel", setup.launcher_channel.get(), "connection-config", setup.connection_config.get(), "cli-args",
      setup.cli_args.get(), "web-client-stage", static_cast<gint>(setup.web_client_stage));
  // Not before this point: the argument list above points into this text until new_object returns.
  if (mfa_code) wipe(*mfa_code);
  logging::info(kLog, "window created");
  return window;
}

glib::Shared<config::ConnectionConfig> MirelWindow::connection_config() const { return priv(this).connection_config; }
glib::Shared<config::CliArgs> MirelWindow::cli_args() const { return priv(this).cli_args; }
config::WebClientStage MirelWindow::web_client_stage() const { return priv(this).web_client_stage; }
glib::Ref<launcher::MirelLauncherChannel> MirelWindow::launcher_channel() const { return priv(this).launcher_channel; }
// This and username() return references into the window's private record, so they must not be used
// after the window is gone.
const std::optional<std::string>& MirelWindow::reg_code() const { return priv(this).reg_code; }
const std::optional<std::string>& MirelWindow::username() const { return priv(this).username; }
GtkMenuButton* MirelWindow::main_menu_button() const { return priv(this).main_menu_button; }
bool MirelWindow::is_smartcard_authentication() const { return priv(this).is_smartcard_authentication; }
void MirelWindow::set_is_smartcard_authentication(bool value) { priv(this).is_smartcard_authentication = value; }
std::optional<std::string> MirelWindow::regionalized_webclient_url() const {
  return priv(this).regionalized_webclient_url;
}
// A borrowed pointer: a caller that keeps it beyond the window's life needs a reference of its
// own.
WebKitWebView* MirelWindow::web_view() const { return priv(this).web_view.get(); }
WebKitWebContext* MirelWindow::web_context() const { return priv(this).web_context.get(); }

std::pair<SecretText, SecretText> MirelWindow::captured_credentials() const {
  const SecureCredentials& c = priv(this).credentials;
  return {c.user_name(), c.password()};
}
SecretText MirelWindow::captured_domain() const { return priv(this).credentials.domain(); }
// The captured values are stored one at a time, so a reader may find a user name while the
// password is not there yet.
void MirelWindow::set_captured_user_name(std::string_view value) { priv(this).credentials.set_user_name(value); }
void MirelWindow::set_captured_password(std::string_view value) { priv(this).credentials.set_password(value); }
void MirelWindow::set_captured_domain(std::string_view value) { priv(this).credentials.set_domain(value); }
std::optional<std::string> MirelWindow::forgot_password_link() const { return priv(this).forgot_password_link; }
void MirelWindow::set_forgot_password_link(std::string_view link) {
  priv(this).forgot_password_link = std::string(link);
}
// Replaces the value given at construction by writing the field directly, since the construct-only
// property would refuse the change; no "notify" signal is sent. An empty address is stored as a
// present value, not as none.
void MirelWindow::set_regionalized_webclient_url(std::string_view address) {
  priv(this).regionalized_webclient_url = std::string(address);
}
std::optional<std::string> MirelWindow::posted_registration_code() const { return priv(this).posted_registration_code; }
void MirelWindow::set_posted_registration_code(std::string_view code) {
  priv(this).posted_registration_code = std::string(code);
}

GSubprocess* MirelWindow::streaming_child() const { return priv(this).streaming_child.get(); }
// Once this is null again, delete_event lets a close request go through instead of minimising the
// window.
void MirelWindow::set_streaming_child(GSubprocess* child) { priv(this).streaming_child = glib::retain_ref(child); }

GType mirel_window_get_type() {
  // GObject allows a type name to be registered only once per process, so the id is kept here and
  // later calls return it.
  static glib::TypeId id;
  return id.get([] {
    return WindowDef::register_type({"MirelWindow", GTK_TYPE_APPLICATION_WINDOW, class_init, instance_init});
  });
}

}  // namespace corvanes::window
