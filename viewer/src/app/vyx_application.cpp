#include "viewer/src/app/vyx_application.hpp"

#include <fmt/format.h>
#include <glib/gi18n.h>
#include <pango/pangocairo.h>

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/fatal.hpp"
#include "common/glib/actions.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"
#include "viewer/src/app/application_id.hpp"
#include "viewer/src/app/object_types.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/base/status_lines.hpp"
#include "viewer/src/config/option_table.hpp"
#include "viewer/src/config/proxy_password_store.hpp"
#include "viewer/src/config/settings_schemas.hpp"
#include "viewer/src/connection/vyx_connection_viewer.hpp"
#include "viewer/src/dialogs/vyx_about_dialog.hpp"
#include "viewer/src/logging/log.hpp"
#include "viewer/src/widgets/dialog_keeper.hpp"
#include "vyx/global.hpp"
#include "vyx/metrics.hpp"
#include "vyx/system_resource_monitor.hpp"

namespace viewer::app {
namespace {

namespace glib = corvanes::glib;
namespace protocol = corvanes::protocol;

constexpr auto kLog = logging::Target::application("viewer::application");

// Hands the configuration to a window's connection viewer (none: the viewer keeps what it holds).
void set_connection_config(connection::VyxConnectionViewer* viewer, std::unique_ptr<config::ConnectionConfig> config) {
  if (config)
    logging::debug(kLog, "Connection configuration handed over{}",
                   config->fields.host ? fmt::format(" for {}", *config->fields.host) : std::string(" without target"));
  else
    logging::debug(kLog, "No connection configuration handed over");
  viewer->set_config(std::move(config));
}

// Why a connection file could not be read, for the log. A file that could not be opened has the
// SDK's message (its path and the system's reason); for one whose contents did not parse, the
// SDK's message may quote the line it stopped at, which can hold the file's password or tokens:
// only the error's domain and code are given.
std::string unreadable_file_reason(const corvanes::Error& error) {
  if (error.domain == G_IO_ERROR || error.domain == G_FILE_ERROR) return error.message;
  return fmt::format("not a valid connection file ({}, code {})",
                     error.domain ? g_quark_to_string(error.domain) : "no domain", error.code);
}

// Starts the viewer's connection; the viewer takes the road its configuration names.
void start_connection(connection::VyxConnectionViewer* viewer) {
  const config::ConnectionConfig* config = viewer->config();
  if (config && config->fields.host && config->fields.session_id)
    logging::debug(kLog, "Connecting to session {} on {}", *config->fields.session_id, *config->fields.host);
  else
    logging::debug(kLog, "Starting the connection flow");
  viewer->start();
}

constexpr const char kStyleSheet[] = "resource:///com/ostrel/corvanesclient/css/style.css";
constexpr const char kUserGuide[] = "https://docs.ostrel.com/corvanes/vyx-viewer/user-guide/";
constexpr const char kSaslFoldersMissing[] = "SASL plug-in or configuration folder not available";

// Geometry hints of every window: base size 0 by 1, resize increments 2 by 2.
constexpr int kBaseWidth = 0;
constexpr int kBaseHeight = 1;
constexpr int kResizeIncrement = 2;

std::chrono::milliseconds statistics_interval{std::chrono::seconds(300)};

struct Private {
  std::optional<std::string> log_level;
  std::optional<std::string> metrics;
  std::vector<glib::Ref<GFile>> target_files;
  glib::Ref<GSettings> window_state;
  glib::Ref<GApplicationCommandLine> command_line;
  widgets::DialogKeeper<dialogs::VyxAboutDialog> about_dialog;
  std::optional<vyx::SystemResourceMonitor> resource_monitor;
  glib::Ref<GMenuModel> main_menu;
  std::uint64_t log_max_file_size = 0;
  vyx::LogRotationSuffix log_rotation_suffix = vyx::LogRotationSuffix::Index;
  guint statistics_timer = 0;
  protocol::PresentationMode presentation_mode = protocol::PresentationMode::Normal;
  widgets::DialogKeeper<session::VyxNotificationDialog> notification_dialog;
  widgets::DialogKeeper<session::VyxCollaboratorDialog> collaborator_dialog;

  // Made by VyxApplication::create: brings up the process-wide services.
  bool process_services = false;
  // Started by the client as its streaming child.
  bool viewer_child = false;
  // Start-up could not bring the viewer up: no invocation opens anything.
  bool failed = false;
  // The proxy-password store's first load is over; connections wait for it.
  bool proxy_password_loaded = true;
  std::vector<glib::WeakRef<connection::VyxConnectionViewer>> waiting_connections;
  glib::Ref<GSettings> proxy_settings;
};

using Def = glib::ClassDef<VyxApplication, VyxApplicationClass, Private>;

GApplicationClass* parent_application_class() { return reinterpret_cast<GApplicationClass*>(Def::parent_class()); }

VyxApplication* self_of(gpointer object) { return reinterpret_cast<VyxApplication*>(object); }
Private& priv(gpointer object) { return Def::priv(self_of(object)); }

// Settings of `schema` when the schema is installed; a viewer without its schemas still runs.
glib::Ref<GSettings> settings_if_installed(const char* schema) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return {};
  GSettingsSchema* found = g_settings_schema_source_lookup(source, schema, TRUE);
  if (!found) {
    logging::debug(kLog, "Settings schema {} not installed", schema);
    return {};
  }
  g_settings_schema_unref(found);
  return glib::open_settings(schema);
}

// ---- logging and metrics

// The names of the "metrics" option, split at every ","; not trimmed, so " console" is a name of
// its own, and an empty option is one empty name.
std::set<std::string> split_reporters(std::string_view text) {
  std::set<std::string> names;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    names.emplace(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return names;
}

void setup_logging_and_metrics(VyxApplication* self) {
  Private& p = Def::priv(self);
  auto log_settings = glib::open_settings(config::kLogSchema);
  const guint32 rotate = g_settings_get_uint(log_settings.get(), "rotate");
  std::string folder = glib::string_setting(log_settings.get(), "directory");
  if (folder.empty()) {
    glib::Unique<gchar> path(
        g_build_filename(g_get_user_data_dir(), "Ostrel Web Services", "Ostrel Corvanes", "logs", "YRP", nullptr));
    folder = path.get();
  }
  const std::string level = p.log_level ? *p.log_level : glib::string_setting(log_settings.get(), "level");
  // handle-local-options refused anything larger.
  const auto max_file_size = static_cast<std::uint32_t>(p.log_max_file_size);
  (void)vyx::log_setup("viewer", folder, level, max_file_size, rotate, p.log_rotation_suffix, vyx::LogLevel::Trace,
                       true, vyx::LogTimestamps::Local);
  vyx::metrics_rotate_files("viewer-metrics.csv", folder, vyx::LogRotationSuffix::Index, rotate);
  vyx::metrics_rotate_files("viewer-metrics.json", folder, vyx::LogRotationSuffix::Index, rotate);

  // The entry sent GLib's default writer to standard error before any thread existed.
  logging::install_logger(false);
  logging::info(kLog, "Starting VYX viewer version {} - {}", kViewerVersion, source_revision());

  std::set<std::string> names;
  if (p.metrics) {
    names = split_reporters(*p.metrics);
  } else {
    auto metrics_settings = glib::open_settings(config::kMetricsSchema);
    for (std::string& name : glib::string_list_setting(metrics_settings.get(), "reporters"))
      names.emplace(std::move(name));
  }

  auto registry = vyx::MetricRegistry::default_();
  bool registered = false;
  if (names.contains("carbon")) {
    auto carbon = glib::open_settings(config::kMetricsCarbonSchema);
    registry.register_reporter(vyx::MetricCarbonReporter::new_(
        glib::string_setting(carbon.get(), "prefix"), glib::string_setting(carbon.get(), "server-address"),
        config::settings_u16(carbon.get(), "server-port", 2003)));
    logging::info(kLog, "Registered carbon metric reporter");
    registered = true;
  }
  if (names.contains("logfile")) {
    registry.register_reporter(vyx::MetricLogReporter::new_("viewer-metrics", folder));
    logging::info(kLog, "Registered logfile metric reporter");
    registered = true;
  }
  if (names.contains("jsonlogfile")) {
    registry.register_reporter(vyx::MetricJsonLogReporter::new_("viewer-metrics", folder, "vyxclient", rotate, rotate,
                                                                vyx::LogRotationSuffix::Index));
    logging::info(kLog, "Registered jsonlogfile metric reporter");
    registered = true;
  }
  if (names.contains("console")) {
    registry.register_reporter(vyx::MetricConsoleReporter::new_());
    logging::info(kLog, "Registered console metric reporter");
    registered = true;
  }
  if (!registered) logging::info(kLog, "No metrics reporter available, metrics will be ignored");
  (void)vyx::log_setup_metrics("viewer", std::nullopt);
}

// ---- start-up pieces

void load_style_sheet() {
  auto provider = glib::adopt_ref(gtk_css_provider_new());
  glib::Unique<GError> error;
  glib::Ref<GFile> file = glib::adopt_ref(g_file_new_for_uri(kStyleSheet));
  if (!gtk_css_provider_load_from_file(provider.get(), file.get(), error.out())) {
    logging::warn(kLog, "Failed to load CSS: '{}'", error ? error->message : "");
    return;
  }
  logging::info(kLog, "Loaded CSS");
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen) corvanes::fatal("screen not available");
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Set also when empty: the TLS backend reads it when it is first asked for. Set before the font
// configuration is read on a thread of its own, which reads the environment.
void set_tls_cipher_list() {
  auto security = glib::open_settings(config::kSecuritySchema);
  g_setenv("G_TLS_OPENSSL_CIPHER_LIST", glib::string_setting(security.get(), "ciphers").c_str(), TRUE);
}

void set_up_tls() {
  GTlsBackend* backend = g_tls_backend_get_default();
  if (!backend || !g_tls_backend_supports_tls(backend)) logging::warn(kLog, "No TLS support available");
}

// The first window's text needs the font configuration, which takes a while to read and does
// not need the main thread: the font map reads it on a thread of its own from the moment the map
// exists, so made here it is read beside the rest of the start-up instead of holding up the
// window's first text. GTK lays out its widgets with this same map (the main thread's default).
void warm_up_fonts() { (void)pango_cairo_font_map_get_default(); }

// ---- statistics timer

gboolean on_statistics_due(gpointer data) {
  auto application = static_cast<glib::WeakRef<VyxApplication>*>(data)->lock();
  if (!application) return G_SOURCE_REMOVE;
  application->report_statistics();
  return G_SOURCE_CONTINUE;
}

void delete_weak_application(gpointer data) { delete static_cast<glib::WeakRef<VyxApplication>*>(data); }

// ---- actions

void on_new_window(VyxApplication* self, GVariant*) {
  window::VyxWindow* window = self->create_window();
  if (auto* viewer = window->connection_viewer()) set_connection_config(viewer, self->build_connection_config(nullptr));
}

void on_help(VyxApplication* self, GVariant*) {
  GtkWindow* parent = gtk_application_get_active_window(GTK_APPLICATION(self));
  glib::Unique<GError> error;
  if (!gtk_show_uri_on_window(parent, kUserGuide, 0, error.out()))
    logging::warn(kLog, "Failed to show help: '{}'", error ? error->message : "");
}

window::VyxWindow* as_vyx_window(gpointer widget) {
  if (!widget || !G_TYPE_CHECK_INSTANCE_TYPE(widget, window::vyx_window_get_type())) return nullptr;
  return reinterpret_cast<window::VyxWindow*>(widget);
}

std::optional<vyx::Client> client_of(window::VyxWindow* window) {
  if (!window) return std::nullopt;
  auto* viewer = window->connection_viewer();
  return viewer ? viewer->client() : std::nullopt;
}

void on_about(VyxApplication* self, GVariant*) {
  GtkWindow* active = gtk_application_get_active_window(GTK_APPLICATION(self));
  // Only a streaming window has a session whose details the dialog can show; any other active
  // window still parents it.
  priv(self).about_dialog.open(
      active, [] { return dialogs::VyxAboutDialog::create(); },
      [&](dialogs::VyxAboutDialog* dialog) {
        if (active) dialog->set_connection_info(client_of(as_vyx_window(active)));
      });
}

void on_quit(VyxApplication* self, GVariant*) { g_application_quit(G_APPLICATION(self)); }

void on_reset_idle_timeout(VyxApplication* self, GVariant*) {
  for (GList* item = gtk_application_get_windows(GTK_APPLICATION(self)); item; item = item->next) {
    if (auto client = client_of(as_vyx_window(item->data))) client->reset_idle_timeout();
  }
}

void on_my_corvane(VyxApplication* self, GVariant*) { self->send_open_my_corvane(); }

constexpr glib::ActionEntry<VyxApplication*> kActions[] = {
    {"new-window", on_new_window},
    {"help", on_help},
    {"about", on_about},
    {"quit", on_quit},
    {"reset-idle-timeout", on_reset_idle_timeout},
    {"my-corvane", on_my_corvane},
};

void install_actions(VyxApplication* self) {
  glib::add_actions(G_ACTION_MAP(self), self, kActions);
  Private& p = Def::priv(self);
  const auto interval = static_cast<guint>(statistics_interval.count());
  p.statistics_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, interval, on_statistics_due,
                                          new glib::WeakRef<VyxApplication>(self), delete_weak_application);
}

void set_action_states(VyxApplication* self) {
  g_simple_action_set_enabled(self->lookup_simple_action("my-corvane"),
                              self->presentation_mode() == protocol::PresentationMode::Normal);
  for (const char* name : {"new-window", "help", "about"})
    g_simple_action_set_enabled(self->lookup_simple_action(name), FALSE);
}

// Connections wait for the proxy password of the first load; those handed a target meanwhile
// start once it is over.
void on_proxy_password_loaded(glib::WeakRef<VyxApplication> weak) {
  auto self = weak.lock();
  if (!self) return;
  Private& p = Def::priv(self.get());
  p.proxy_password_loaded = true;
  auto waiting = std::exchange(p.waiting_connections, {});
  for (auto& viewer : waiting) {
    if (auto alive = viewer.lock()) start_connection(alive.get());
  }
}

// ---- GObject and GApplication operations

void constructed(GObject* object) noexcept {
  Def::parent_class()->constructed(object);
  // GLib takes the name once per process (a second application object warns).
  if (g_strcmp0(g_get_application_name(), "vyxclient") != 0) g_set_application_name("vyxclient");
  register_template_types();
  config::add_main_options(G_APPLICATION(object));
  // The window-state settings are opened at start-up: a second process that only forwards its
  // command line never needs them, and this process starts no settings thread before it has
  // chosen its notification backend.
}

gint handle_local_options(GApplication* application, GVariantDict* options) noexcept {
  Private& p = priv(application);
  if (g_variant_dict_contains(options, "version")) {
    std::fputs(fmt::format("TRAVO VYX Viewer - version {}\n", kViewerVersion).c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (glib::Unique<GVariant> level{g_variant_dict_lookup_value(options, "log-level", G_VARIANT_TYPE_STRING)})
    p.log_level = g_variant_get_string(level.get(), nullptr);
  if (glib::Unique<GVariant> size{g_variant_dict_lookup_value(options, "log-max-file-size", G_VARIANT_TYPE_INT64)}) {
    const gint64 value = g_variant_get_int64(size.get());
    if (value < 0 || value > static_cast<gint64>(std::numeric_limits<std::uint32_t>::max())) {
      const std::string message = fmt::format("Log max file size out of range: '{}'", value);
      logging::error(kLog, "{}", message);
      std::fprintf(stderr, "%s\n", message.c_str());
      return 0;
    }
    p.log_max_file_size = static_cast<std::uint64_t>(value);
  }
  // Registered as a flag, so GLib stores a boolean here and the suffix never changes.
  if (glib::Unique<GVariant> suffix{
          g_variant_dict_lookup_value(options, "log-rotation-suffix", G_VARIANT_TYPE_INT64)}) {
    const gint64 value = g_variant_get_int64(suffix.get());
    if (value == 0) {
      p.log_rotation_suffix = vyx::LogRotationSuffix::Index;
    } else if (value == 1) {
      p.log_rotation_suffix = vyx::LogRotationSuffix::Timestamp;
    } else {
      const std::string message = fmt::format("Unknown rotation suffix: '{}'", value);
      logging::error(kLog, "{}", message);
      std::fprintf(stderr, "%s\n", message.c_str());
      return 0;
    }
  }
  if (glib::Unique<GVariant> mode{g_variant_dict_lookup_value(options, "presentation-mode", G_VARIANT_TYPE_STRING)}) {
    const std::string_view text = g_variant_get_string(mode.get(), nullptr);
    if (text == "normal") {
      p.presentation_mode = protocol::PresentationMode::Normal;
    } else if (text == "kiosk") {
      p.presentation_mode = protocol::PresentationMode::Kiosk;
    } else {
      const std::string message = fmt::format("Unknown presentation mode: '{}'", text);
      logging::error(kLog, "{}", message);
      std::fprintf(stderr, "%s\n", message.c_str());
      return 0;
    }
  }
  if (glib::Unique<GVariant> metrics{g_variant_dict_lookup_value(options, "metrics", G_VARIANT_TYPE_STRING)})
    p.metrics = g_variant_get_string(metrics.get(), nullptr);
  if (g_variant_dict_contains(options, "standalone") || p.viewer_child) {
    auto flags = g_application_get_flags(application);
    flags = static_cast<GApplicationFlags>((flags & ~G_APPLICATION_NON_UNIQUE) | G_APPLICATION_NON_UNIQUE);
    g_application_set_flags(application, flags);
    // Another process may own the application id: notification actions must come back to this
    // one, which the freedesktop backend does by its own connection. Set before registration
    // starts any thread.
    if (p.process_services) g_setenv("GNOTIFICATION_BACKEND", "freedesktop", FALSE);
  }
  return -1;
}

void startup(GApplication* application) noexcept {
  parent_application_class()->startup(application);
  auto* self = self_of(application);
  Private& p = priv(application);
  if (p.process_services) {
    set_tls_cipher_list();
    warm_up_fonts();
    setup_logging_and_metrics(self);
  }
  logging::info(kLog, "Starting up application");
  load_style_sheet();

  std::optional<std::string> sasl_plugin_dir;
  std::optional<std::string> sasl_config_dir;
  if (p.process_services) {
    sasl_plugin_dir = vyx::dirs_get_sasl_plugin_dir();
    sasl_config_dir = vyx::dirs_get_sasl_config_dir();
    if (!sasl_plugin_dir || !sasl_config_dir) {
      // The viewer cannot connect without SASL: end the run without a window.
      logging::error(kLog, kSaslFoldersMissing);
      p.failed = true;
      g_application_quit(application);
      return;
    }
  }

  install_actions(self);

  if (p.process_services) {
    if (auto initialised = vyx::sasl_init_client(*sasl_plugin_dir, *sasl_config_dir); !initialised)
      logging::warn(kLog, "Failed to init SASL: '{}'", initialised.error().message);
    set_up_tls();
  }

  if (GMenu* menu = gtk_application_get_menu_by_id(GTK_APPLICATION(application), "main-menu"))
    p.main_menu = glib::retain_ref(G_MENU_MODEL(menu));

  if (p.process_services) {
    vyx::root_certificates_init();
    p.resource_monitor.reset();
    p.resource_monitor = vyx::SystemResourceMonitor::new_("viewer");
  }

  set_action_states(self);

  p.window_state = settings_if_installed(config::kStateWindowSchema);
  if (p.process_services) {
    p.proxy_settings = settings_if_installed(config::kProxySchema);
    if (p.proxy_settings) {
      p.proxy_password_loaded = false;
      config::ProxyPasswordStore::instance().load(
          p.proxy_settings.get(), [weak = glib::WeakRef<VyxApplication>(self)] { on_proxy_password_loaded(weak); });
    }
  }
}

gint command_line(GApplication* application, GApplicationCommandLine* command_line) noexcept {
  Private& p = priv(application);
  if (p.failed) return 0;
  p.command_line = glib::retain_ref(command_line);
  GVariantDict* options = g_application_command_line_get_options_dict(command_line);
  if (glib::Unique<GVariant> remaining{g_variant_dict_lookup_value(options, G_OPTION_REMAINING, nullptr)}) {
    if (g_variant_is_of_type(remaining.get(), G_VARIANT_TYPE_BYTESTRING_ARRAY)) {
      gsize count = 0;
      // The array is ours, its texts belong to the variant.
      std::unique_ptr<const gchar*, decltype(&g_free)> arguments(
          g_variant_get_bytestring_array(remaining.get(), &count), &g_free);
      for (gsize i = 0; i < count; ++i)
        p.target_files.push_back(
            glib::adopt_ref(g_application_command_line_create_file_for_arg(command_line, arguments.get()[i])));
    } else {
      logging::error(kLog, "error retrieving the filenames: '{}'",
                     fmt::format("expected type 'aay' but found '{}'", g_variant_get_type_string(remaining.get())));
    }
  }
  g_application_activate(application);
  p.command_line.reset();
  p.target_files.clear();
  return 0;
}

void activate(GApplication* application) noexcept {
  parent_application_class()->activate(application);
  auto* self = self_of(application);
  Private& p = priv(application);
  if (p.failed) return;
  if (!p.target_files.empty()) {
    std::vector<GFile*> files;
    for (const auto& file : p.target_files) files.push_back(file.get());
    self->open_targets(files.data(), static_cast<int>(files.size()));
    return;
  }
  window::VyxWindow* window = self->idle_or_new_window();
  if (auto* viewer = window->connection_viewer()) set_connection_config(viewer, self->build_connection_config(nullptr));
}

void open(GApplication* application, GFile** files, gint count, const gchar*) noexcept {
  if (priv(application).failed) return;
  self_of(application)->open_targets(files, count);
}

void shutdown(GApplication* application) noexcept {
  Private& p = priv(application);
  logging::debug(kLog, "Shutting down application");
  if (p.process_services && !p.failed) {
    vyx::MetricRegistry::set_default(std::nullopt);
    vyx::sasl_shutdown();
  }
  if (p.statistics_timer) {
    g_source_remove(p.statistics_timer);
    p.statistics_timer = 0;
  }
  logging::debug(kLog, "Viewer application shut down");
  parent_application_class()->shutdown(application);
}

void dispose(GObject* object) noexcept {
  logging::debug(kLog, "Disposing application");
  Private& p = priv(object);
  p.about_dialog.destroy();
  p.notification_dialog.destroy();
  p.collaborator_dialog.destroy();
  p.resource_monitor.reset();
  p.waiting_connections.clear();
  Def::parent_class()->dispose(object);
}

void class_init(VyxApplicationClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = dispose;
  G_OBJECT_CLASS(klass)->constructed = constructed;
  auto* application_class = G_APPLICATION_CLASS(klass);
  application_class->handle_local_options = handle_local_options;
  application_class->startup = startup;
  application_class->command_line = command_line;
  application_class->activate = activate;
  application_class->open = open;
  application_class->shutdown = shutdown;
  base::class_setup::no_properties(klass);
  // The windows' "notifications" and "collaborators" open the application's single dialogs.
  window::set_application_dialogs(
      {[](GtkApplication* application, GtkWindow* parent, const vyx::Client& client) {
         Def::priv(reinterpret_cast<VyxApplication*>(application))
             .notification_dialog.open(
                 parent, [] { return session::VyxNotificationDialog::create(); },
                 [&client](session::VyxNotificationDialog* dialog) { dialog->set_client(client); });
       },
       [](GtkApplication* application, GtkWindow* parent, const vyx::Client& client) {
         Def::priv(reinterpret_cast<VyxApplication*>(application))
             .collaborator_dialog.open(
                 parent, [] { return session::VyxCollaboratorDialog::create(); },
                 [&client](session::VyxCollaboratorDialog* dialog) { dialog->set_client(client); });
       }});
  auto* parent = Def::parent_class();
  if (!parent->constructed || !parent->dispose)
    corvanes::fatal("VyxApplication: the parent class lacks an operation it chains up to");
  auto* parent_application = reinterpret_cast<GApplicationClass*>(parent);
  if (!parent_application->startup || !parent_application->activate || !parent_application->shutdown)
    corvanes::fatal("VyxApplication: the parent class lacks an operation it chains up to");
}

}  // namespace

corvanes::glib::Ref<VyxApplication> VyxApplication::create(bool viewer_child) {
  auto application = corvanes::glib::new_object<VyxApplication>(vyx_application_get_type(), "application-id",
                                                                kApplicationId, "flags", kApplicationFlags);
  Private& p = Def::priv(application.get());
  p.process_services = true;
  p.viewer_child = viewer_child;
  return application;
}

protocol::PresentationMode VyxApplication::presentation_mode() const {
  return Def::priv(const_cast<VyxApplication*>(this)).presentation_mode;
}

GSimpleAction* VyxApplication::lookup_simple_action(const char* name) {
  GAction* action = g_action_map_lookup_action(G_ACTION_MAP(this), name);
  if (!action || !G_IS_SIMPLE_ACTION(action)) corvanes::fatal(fmt::format("missing action {}", name));
  return G_SIMPLE_ACTION(action);
}

void VyxApplication::open_targets(GFile** files, int count) {
  Private& p = Def::priv(this);
  for (int i = 0; i < count; ++i) {
    window::VyxWindow* window = idle_or_new_window();
    auto* viewer = window->connection_viewer();
    if (!viewer) continue;
    set_connection_config(viewer, build_connection_config(files[i]));
    if (p.proxy_password_loaded) {
      start_connection(viewer);
    } else {
      // Busy already: the next target of this command line takes another window.
      viewer->reserve();
      p.waiting_connections.emplace_back(viewer);
    }
  }
}

window::VyxWindow* VyxApplication::idle_or_new_window() {
  for (GList* item = gtk_application_get_windows(GTK_APPLICATION(this)); item; item = item->next) {
    window::VyxWindow* window = as_vyx_window(item->data);
    if (!window || !gtk_widget_get_realized(GTK_WIDGET(window))) continue;
    auto* viewer = window->connection_viewer();
    if (viewer && (viewer->client() || viewer->started())) continue;
    gtk_window_present(GTK_WINDOW(window));
    return window;
  }
  return create_window();
}

window::VyxWindow* VyxApplication::create_window() {
  Private& p = Def::priv(this);
  auto window = window::VyxWindow::create(GTK_APPLICATION(this), p.presentation_mode, p.main_menu.get());
  gint state = 0;
  gint width = -1;
  gint height = -1;
  if (p.window_state) {
    state = g_settings_get_int(p.window_state.get(), "state");
    g_settings_get(p.window_state.get(), "size", "(ii)", &width, &height);
  }
  // Whole resize steps above the base size, never below it.
  auto restored = [](gint saved, gint base) {
    gint extra = saved - base + 1;
    if (extra < 0) extra = 0;
    return base + extra / kResizeIncrement * kResizeIncrement;
  };
  gtk_window_set_default_size(GTK_WINDOW(window.get()), restored(width, kBaseWidth), restored(height, kBaseHeight));
  GdkGeometry hints{};
  hints.base_width = kBaseWidth;
  hints.base_height = kBaseHeight;
  hints.width_inc = kResizeIncrement;
  hints.height_inc = kResizeIncrement;
  hints.win_gravity = GDK_GRAVITY_NORTH_WEST;
  gtk_window_set_geometry_hints(GTK_WINDOW(window.get()), nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_BASE_SIZE | GDK_HINT_RESIZE_INC));
  if (state & GDK_WINDOW_STATE_MAXIMIZED)
    gtk_window_maximize(GTK_WINDOW(window.get()));
  else
    gtk_window_unmaximize(GTK_WINDOW(window.get()));
  if (state & GDK_WINDOW_STATE_STICKY)
    gtk_window_stick(GTK_WINDOW(window.get()));
  else
    gtk_window_unstick(GTK_WINDOW(window.get()));
  gtk_window_present(GTK_WINDOW(window.get()));
  // The application keeps the window from here on.
  return window.get();
}

std::unique_ptr<config::ConnectionConfig> VyxApplication::build_connection_config(GFile* file) {
  Private& p = Def::priv(this);
  auto config = std::make_unique<config::ConnectionConfig>();
  bool file_failed = false;
  if (file) {
    // Only a local file is looked at here; anything else (a connection URI, a remote location)
    // is taken as URI text, so no network request runs on the main thread.
    if (g_file_is_native(file) && g_file_query_exists(file, nullptr)) {
      if (auto applied = config->apply_connection_file(file); !applied.ok()) {
        // Its values stay out of the configuration; the log says which file it was and why.
        file_failed = true;
        glib::Unique<gchar> name(g_file_get_parse_name(file));
        logging::warn(kLog, "Failed to read connection file '{}': {}", name.get(),
                      unreadable_file_reason(applied.error()));
      }
    } else {
      glib::Unique<gchar> uri(g_file_get_uri(file));
      config->apply_uri(uri ? uri.get() : "");
    }
  }
  if (p.command_line) {
    config->apply_command_line(p.command_line.get());
    return config;
  }
  if (file_failed) return nullptr;
  return config;
}

void VyxApplication::send_open_my_corvane() {
  GtkWindow* active = gtk_application_get_active_window(GTK_APPLICATION(this));
  if (!active) return;
  gint x = 0;
  gint y = 0;
  gint width = 0;
  gint height = 0;
  gtk_window_get_position(active, &x, &y);
  gtk_window_get_size(active, &width, &height);
  (void)base::status_lines::send_window_geometry(x, y, width, height);
}

void VyxApplication::report_statistics() {
  for (GList* item = gtk_application_get_windows(GTK_APPLICATION(this)); item; item = item->next) {
    auto client = client_of(as_vyx_window(item->data));
    if (!client) continue;
    const vyx::Stats stats = client->stats();
    (void)base::status_lines::send_in_session_statistics(stats.fps(), static_cast<double>(stats.latency()) / 1000.0);
    return;
  }
}

session::VyxNotificationDialog* VyxApplication::notification_dialog() {
  return Def::priv(this).notification_dialog.get([] { return session::VyxNotificationDialog::create(); }).get();
}

session::VyxCollaboratorDialog* VyxApplication::collaborator_dialog() {
  return Def::priv(this).collaborator_dialog.get([] { return session::VyxCollaboratorDialog::create(); }).get();
}

GType vyx_application_get_type() {
  static glib::TypeId id;
  return id.get([] { return Def::register_type({"VyxApplication", GTK_TYPE_APPLICATION, class_init, nullptr}); });
}

void set_statistics_interval(std::chrono::milliseconds interval) { statistics_interval = interval; }

}  // namespace viewer::app
