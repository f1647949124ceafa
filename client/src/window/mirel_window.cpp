#include "client/src/window/mirel_window.hpp"

#include "client/src/app/corvanes_application.hpp"
#include "client/src/app/settings_schemas.hpp"
#include "client/src/dialogs/cv_display_certificates_pin_dialog.hpp"
#include "client/src/logging/log.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/value.hpp"
#include "common/glib/widget_template.hpp"
#include "common/secret/secret_text.hpp"

namespace corvanes::window {
namespace {

constexpr auto kLog = logging::LogTarget::client("client::window");

constexpr const char* kTemplate = "/com/ostrel/corvanesclient/ui/window.ui";
// What the streaming child last reported; "200" until it reports.
constexpr const char* kInitialStreamingStatus = "200";

struct WindowPrivate {
  glib::Ref<GSubprocessLauncher> subprocess_launcher = glib::adopt_ref(g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                    G_SUBPROCESS_FLAGS_STDERR_MERGE)));
  glib::Ref<GSettings> proxy_settings = glib::adopt_ref(g_settings_new(app::settings::kProxySchema));
  glib::Ref<GSettings> registration_settings =
      glib::adopt_ref(g_settings_new(app::settings::kRegistrationDetailsSchema));
  std::string streaming_status = kInitialStreamingStatus;

  // The construct-only properties.
  glib::Shared<app::ConnectionConfig> connection_config = app::ConnectionConfig::create();
  glib::Shared<app::CliArgs> cli_args = glib::Shared<app::CliArgs>::make();
  app::WebClientStage web_client_stage = app::WebClientStage::Prod;
  glib::Ref<GMenuModel> main_menu;
  std::optional<std::string> reg_code;
  std::optional<std::string> username;
  std::optional<SecretText> mfa_code;
  glib::Ref<app::MirelLauncherChannel> launcher_channel;
  bool is_smartcard_authentication = false;
  bool is_smartcard_manager_initialized = false;
  std::optional<std::string> regionalized_webclient_url;
  glib::Ref<GtkWidget> display_certificate_pin_dialog;

  // Template child.
  GtkMenuButton* main_menu_button = nullptr;
};

using Def = glib::ClassDef<MirelWindow, MirelWindowClass, WindowPrivate>;
using Props = glib::Properties<MirelWindow>;
using glib::Param;

constexpr Param kConstructOnly = Param::read_write | Param::construct_only;

WindowPrivate& priv(const MirelWindow* self) { return Def::priv(self); }

void constructed(GObject* object) {
  Def::parent_class()->constructed(object);
  auto* self = reinterpret_cast<MirelWindow*>(object);
  WindowPrivate& p = priv(self);
  gtk_menu_button_set_menu_model(p.main_menu_button, p.main_menu.get());
  bool kiosk = p.launcher_channel && p.launcher_channel->presentation_mode() == protocol::PresentationMode::Kiosk;
  if (!kiosk) gtk_window_present(GTK_WINDOW(self));
}

gboolean delete_event(GtkWidget* widget, GdkEventAny* event) {
  auto* parent = GTK_WIDGET_CLASS(Def::parent_class())->delete_event;
  return parent ? parent(widget, event) : GDK_EVENT_PROPAGATE;
}

// A shared record handed over at construction replaces the window's own; none keeps it.
template <class T>
void replace_unless_null(glib::Shared<T>& member, const GValue* value) {
  if (auto record = glib::value_shared<T>(value)) member = std::move(record);
}

void class_init(MirelWindowClass* klass) {
  G_OBJECT_CLASS(klass)->constructed = constructed;
  Props::install(klass, {
      {glib::boxed_param("connection-config", app::connection_config_get_type(), kConstructOnly),
       [](MirelWindow* self, GValue* v) { glib::set_value(v, priv(self).connection_config); },
       [](MirelWindow* self, const GValue* v) { replace_unless_null(priv(self).connection_config, v); }},
      {glib::boxed_param("cli-args", app::cli_args_get_type(), kConstructOnly),
       [](MirelWindow* self, GValue* v) { glib::set_value(v, priv(self).cli_args); },
       [](MirelWindow* self, const GValue* v) { replace_unless_null(priv(self).cli_args, v); }},
      {glib::enum_param("web-client-stage", app::web_client_stage_get_type(),
                        static_cast<gint>(app::WebClientStage::Prod), kConstructOnly),
       [](MirelWindow* self, GValue* v) { g_value_set_enum(v, static_cast<gint>(priv(self).web_client_stage)); },
       [](MirelWindow* self, const GValue* v) {
         priv(self).web_client_stage = static_cast<app::WebClientStage>(g_value_get_enum(v));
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
         const auto& code = priv(self).mfa_code;
         if (code)
           g_value_take_string(v, g_strndup(code->as_str().data(), code->as_str().size()));
         else
           g_value_set_string(v, nullptr);
       },
       [](MirelWindow* self, const GValue* v) {
         const char* code = g_value_get_string(v);
         if (code)
           priv(self).mfa_code.emplace(code);
         else
           priv(self).mfa_code.reset();
       }},
      {glib::object_param("launcher-channel", app::mirel_launcher_channel_get_type(), kConstructOnly),
       [](MirelWindow* self, GValue* v) { glib::set_value(v, priv(self).launcher_channel); },
       [](MirelWindow* self, const GValue* v) {
         priv(self).launcher_channel = glib::value_object<app::MirelLauncherChannel>(v);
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
  glib::set_template<Def>(GTK_WIDGET_CLASS(klass), kTemplate, {{"main_menu_button", &WindowPrivate::main_menu_button}});
}

void instance_init(MirelWindow* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

glib::Ref<MirelWindow> MirelWindow::create(app::CorvanesApplication* application) {
  const app::LaunchValues& launch = application->launch_values();
  auto text = [](const std::optional<std::string>& value) { return value ? value->c_str() : nullptr; };
  std::optional<std::string> mfa_code;
  if (launch.mfa_code) mfa_code.emplace(launch.mfa_code->as_str());
  auto main_menu = application->main_menu();
  auto channel = application->launcher_channel();
  auto connection_config = application->connection_config();
  auto cli_args = application->cli_args();

  auto window = glib::new_object<MirelWindow>(
      mirel_window_get_type(), "application", application, "main-menu", main_menu.get(), "username",
      text(launch.user_name), "reg-code", text(launch.registration_code), "mfa-code", text(mfa_code),
      "launcher-channel", channel.get(), "connection-config", connection_config.get(), "cli-args", cli_args.get(),
      "web-client-stage", static_cast<gint>(application->web_client_stage()));
  if (mfa_code) wipe(*mfa_code);
  log::info(kLog, "window created");
  return window;
}

glib::Shared<app::ConnectionConfig> MirelWindow::connection_config() const { return priv(this).connection_config; }
glib::Shared<app::CliArgs> MirelWindow::cli_args() const { return priv(this).cli_args; }
app::WebClientStage MirelWindow::web_client_stage() const { return priv(this).web_client_stage; }
glib::Ref<app::MirelLauncherChannel> MirelWindow::launcher_channel() const { return priv(this).launcher_channel; }
const std::optional<std::string>& MirelWindow::reg_code() const { return priv(this).reg_code; }
const std::optional<std::string>& MirelWindow::username() const { return priv(this).username; }
GtkMenuButton* MirelWindow::main_menu_button() const { return priv(this).main_menu_button; }

GType mirel_window_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return Def::register_type({"MirelWindow", GTK_TYPE_APPLICATION_WINDOW, class_init, instance_init});
  });
}

}  // namespace corvanes::window
