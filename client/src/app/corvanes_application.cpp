#include "client/src/app/corvanes_application.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/src/actions/install_handlers.hpp"
#include "client/src/config/option_names.hpp"
#include "client/src/config/version.hpp"
#include "client/src/logging/log.hpp"
#include "client/src/logging/log_config.hpp"
#include "client/src/logging/log_manager.hpp"
#include "client/src/logging/logger.hpp"
#include "client/src/logging/stderr_report.hpp"
#include "client/src/sso/sso_pipe_path.hpp"
#include "client/src/sso/sso_resume_client.hpp"
#include "client/src/window/mirel_window.hpp"
#include "common/glib/actions.hpp"
#include "common/glib/rt/task.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"

namespace corvanes::app {
namespace {

constexpr auto kLog = logging::LogTarget::client("client::corvanes_application");

constexpr const char* kTextDomain = "corvanesclient";
constexpr const char* kMainMenuId = "main-menu";

// A hold on the application (g_application_hold) that is released when dropped, as long as
// the application still exists.
class ApplicationHold {
 public:
  explicit ApplicationHold(GApplication* application) : application_(application) { g_application_hold(application); }
  ~ApplicationHold() {
    if (auto application = application_.lock()) g_application_release(application.get());
  }
  ApplicationHold(const ApplicationHold&) = delete;
  ApplicationHold& operator=(const ApplicationHold&) = delete;

 private:
  glib::WeakRef<GApplication> application_;
};

struct ApplicationPrivate {
  config::LaunchValues launch;
  glib::Shared<config::CliArgs> cli_args = glib::Shared<config::CliArgs>::make();
  config::WebClientStage web_client_stage = config::WebClientStage::Prod;
  glib::Ref<GMenuModel> main_menu;
  glib::Shared<config::ConnectionConfig> connection_config = config::ConnectionConfig::create();
  glib::Ref<launcher::MirelLauncherChannel> launcher_channel;
  std::unique_ptr<ApplicationHold> hold;
};

using Def = glib::ClassDef<CorvanesApplication, CorvanesApplicationClass, ApplicationPrivate>;

ApplicationPrivate& priv(const CorvanesApplication* self) { return Def::priv(self); }
CorvanesApplication* self_of(gpointer object) { return static_cast<CorvanesApplication*>(object); }

// A new main window carrying the application's current state.
void open_window(CorvanesApplication* self) {
  window::MirelWindow::create({
      .application = GTK_APPLICATION(self),
      .main_menu = self->main_menu(),
      .launch = &self->launch_values(),
      .launcher_channel = self->launcher_channel(),
      .connection_config = self->connection_config(),
      .cli_args = self->cli_args(),
      .web_client_stage = self->web_client_stage(),
  });
}

// The application's main window; none when every one has been closed.
window::MirelWindow* main_window(CorvanesApplication* self) {
  for (GList* item = gtk_application_get_windows(GTK_APPLICATION(self)); item; item = item->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, window::mirel_window_get_type()))
      return static_cast<window::MirelWindow*>(item->data);
  return nullptr;
}

// --- logging -------------------------------------------------------------------------------

void init_logging(CorvanesApplication* self) {
  const config::CliArgs& args = *priv(self).cli_args;
  logging::Level level = args.l3 || args.l4 ? logging::Level::Debug : logging::Level::Info;
  logging::LogConfig config;
  config.file_stem = "CorVanesClient";
  config.max_lines_per_file = 13000;
  config.retention_days = 30;

  if (auto set_up = logging::setup_logging(config, level); !set_up) {
    // Without a logger a log call goes nowhere: standard error is all there is.
    std::string text = "Unable to set up logging: " + set_up.error().message;
    if (logging::Logger::is_installed())
      logging::text(logging::Level::Warn, kLog, text);
    else
      logging::report_to_stderr(text);
    return;
  }
  logging::debug(kLog, "Log setup successful.");
  if (auto cleaned = logging::cleanup_logs(config); !cleaned)
    logging::warn(kLog, "Unable to clean up logs: {}", cleaned.error().message);
  else
    logging::debug(kLog, "Log cleanup successful.");
}

// --- application actions -------------------------------------------------------------------

void on_new_window(CorvanesApplication* self, GVariant*) {
  open_window(self);
  logging::info(kLog, "gio new window");
}

void on_quit(CorvanesApplication* self, GVariant*) {
  GtkWindow* active = gtk_application_get_active_window(GTK_APPLICATION(self));
  if (!active) {
    logging::warn(kLog, "No active windows found to close");
    return;
  }
  gtk_window_close(active);
}

constexpr glib::ActionEntry<CorvanesApplication*> kActions[] = {
    {"new-window", on_new_window},
    {"quit", on_quit},
};

void setup_actions(CorvanesApplication* self) { glib::add_actions(G_ACTION_MAP(self), self, kActions); }

// --- virtual methods -----------------------------------------------------------------------

void constructed(GObject* object) {
  Def::parent_class()->constructed(object);
  auto entries = application_option_entries();
  g_application_add_main_option_entries(G_APPLICATION(object), entries.data());
  // The name is the process's; GLib allows setting it once.
  static std::once_flag name_set;
  std::call_once(name_set, [] { g_set_application_name(kApplicationName); });
}

gint handle_local_options(GApplication* application, GVariantDict* options) {
  ApplicationPrivate& p = priv(self_of(application));
  p.cli_args = glib::Shared<config::CliArgs>::make(config::CliArgs::from_options(options));
  // A launcher speaks to this process alone: in embedded mode it neither hands its command line
  // to a client already running nor becomes the one that later clients hand theirs to. This is
  // settled here, before the application registers.
  if (p.cli_args->embedded_mode)
    g_application_set_flags(
        application, static_cast<GApplicationFlags>(g_application_get_flags(application) | G_APPLICATION_NON_UNIQUE));

  glib::Unique<GVariant> stage(g_variant_dict_lookup_value(options, config::option::kWebClient, G_VARIANT_TYPE_STRING));
  if (stage) {
    glib::Unique<gchar> lower(g_utf8_strdown(g_variant_get_string(stage.get(), nullptr), -1));
    if (lower.view() == "gamma")
      p.web_client_stage = config::WebClientStage::Gamma;
    else if (lower.view() == "beta")
      p.web_client_stage = config::WebClientStage::Beta;
  }
  return -1;
}

void startup(GApplication* application) {
  G_APPLICATION_CLASS(Def::parent_class())->startup(application);
  CorvanesApplication* self = self_of(application);
  init_logging(self);
  logging::info(kLog, "Starting up application {}{}", config::kProgramVersion,
                priv(self).cli_args->embedded_mode ? " in embedded mode" : "");
  setup_actions(self);
  actions::install_page_action_handlers();
  priv(self).main_menu =
      glib::retain_ref(G_MENU_MODEL(gtk_application_get_menu_by_id(GTK_APPLICATION(application), kMainMenuId)));
}

// Sends the SSO record and settles the invocation: its exit status is 0 when sent, 1 when not.
// The invocation is answered when the command line goes away, so that the invoking process
// waits for the outcome; the hold keeps the main loop of a primary without windows running
// until then.
rt::Task<> send_sso_info(sso::SsoResumeClient client, protocol::SsoInfo info,
                         glib::Ref<GApplicationCommandLine> command_line,
                         [[maybe_unused]] std::unique_ptr<ApplicationHold> hold) {
  auto sent = co_await client.send_task(info);
  if (!sent) {
    logging::warn(kLog, "Could not send SSO Info to server: {}", sent.error().message);
    g_application_command_line_set_exit_status(command_line.get(), 1);
  } else {
    logging::info(kLog, "Successfully sent SSO Info to server!");
    g_application_command_line_set_exit_status(command_line.get(), 0);
  }
}

// Hands the SSO record to the instance waiting at its pipe. False when no pipe waits there;
// otherwise the send runs on the main loop (a reader that does not read must not freeze this
// instance's windows) and settles the invocation's exit status when it ends.
bool hand_over_sso(CorvanesApplication* self, GApplicationCommandLine* command_line, protocol::SsoInfo info) {
  logging::info(kLog, "Instance is SSO Resume Use Case");
  sso::SsoResumeClient client(sso::sso_pipe_path(info.sso_state));
  if (!client.open()) return false;
  rt::spawn_local(send_sso_info(std::move(client), std::move(info), glib::retain_ref(command_line),
                                std::make_unique<ApplicationHold>(G_APPLICATION(self))));
  return true;
}

// An identity provider's answer without an authorisation code (its error answer) to a sign-in
// that a window of this instance waits for: those waits end and their windows go back to their
// sign-in page, and no window opens. False when no window waits for the URI's state: the launch
// is then an ordinary one.
bool end_sso_waits_without_code(CorvanesApplication* self) {
  std::optional<std::string_view> state = config::sso_state_without_code(priv(self).launch);
  if (!state) return false;
  std::vector<glib::Ref<window::MirelWindow>> waiting;
  for (GList* item = gtk_application_get_windows(GTK_APPLICATION(self)); item; item = item->next) {
    if (!G_TYPE_CHECK_INSTANCE_TYPE(item->data, window::mirel_window_get_type())) continue;
    auto* window = static_cast<window::MirelWindow*>(item->data);
    if (window->is_waiting_for_sso_state(*state)) waiting.push_back(glib::retain_ref(window));
  }
  if (waiting.empty()) return false;
  logging::info(kLog, "Instance answers a waiting sign-in that ended without an authorisation code");
  for (const auto& window : waiting) window->on_sso_answer_without_code();
  return true;
}

// Embedded mode: binds a launcher channel to the command line's standard input and waits,
// held, until the launcher asks for authentication.
int wait_for_launcher(CorvanesApplication* self, GApplicationCommandLine* command_line) {
  auto stdin_stream = glib::adopt_ref(g_application_command_line_get_stdin(command_line));
  if (!stdin_stream) {
    logging::warn(kLog, "Could not get the stdin stream");
    return 1;
  }
  auto channel = launcher::MirelLauncherChannel::create_for_stream(std::move(stdin_stream));
  channel->connect_registration_code_notify(self, [self](launcher::MirelLauncherChannel* channel) {
    if (auto code = channel->registration_code()) priv(self).launch.registration_code = std::move(code);
  });
  channel->connect_status_notify(self, [self](launcher::MirelLauncherChannel* channel) {
    if (channel->status() != MIREL_LAUNCHER_STATUS_AUTHENTICATION_REQUESTED) return;
    // Asked again (after a failed sign-in), the launcher keeps its window, which loads what the
    // request calls for itself; a window is built only when none is open.
    if (window::MirelWindow* window = main_window(self))
      window->present_for_launcher();
    else
      g_application_activate(G_APPLICATION(self));
    priv(self).hold.reset();
  });
  // A launcher that leaves (or fails) before it asked for authentication never will: the
  // application stops waiting for it instead of running on without a window.
  using launcher::ReaderEnd;
  channel->set_reader_finished_handler([weak = glib::WeakRef<GApplication>(G_APPLICATION(self))](ReaderEnd end) {
    auto application = weak.lock();
    if (!application) return;
    ApplicationPrivate& p = priv(self_of(application.get()));
    if (!p.hold) return;
    // Only an end of its input says so; after an abort of the client's own it is still there.
    if (end == ReaderEnd::input_ended) logging::info(kLog, "The launcher went away before it asked for authentication");
    p.hold.reset();
  });
  channel->start_stdin_reader();

  ApplicationPrivate& p = priv(self);
  p.launcher_channel = std::move(channel);
  p.hold = std::make_unique<ApplicationHold>(G_APPLICATION(self));
  return 0;
}

gint command_line(GApplication* application, GApplicationCommandLine* command_line) {
  CorvanesApplication* self = self_of(application);
  GVariantDict* options = g_application_command_line_get_options_dict(command_line);

  glib::Unique<GVariant> remaining(g_variant_dict_lookup_value(options, config::option::kRemaining, nullptr));
  glib::Unique<const gchar*, glib::FreeWith<const gchar*, g_free>> arguments;
  if (remaining) {
    if (g_variant_is_of_type(remaining.get(), G_VARIANT_TYPE_STRING_ARRAY))
      arguments.reset(g_variant_get_strv(remaining.get(), nullptr));
    else
      logging::warn(kLog, "Error retrieving the strings: '{}'",
                    fmt::format("Expected type 'as' but found '{}'", g_variant_get_type_string(remaining.get())));
  }

  bool accepted = false;
  for (const gchar* const* argument = arguments.get(); argument && *argument && !accepted; ++argument)
    accepted = self->parse_launch_uri(*argument);

  if (accepted) {
    logging::info(kLog, "The application is launched from URI");
    // A hand-over settles the exit status itself once the send has ended.
    if (auto info = self->sso_info()) {
      if (hand_over_sso(self, command_line, std::move(*info))) return 0;
    } else if (end_sso_waits_without_code(self)) {
      return 0;
    }
  }

  priv(self).connection_config = config::ConnectionConfig::from_command_line(command_line);

  if (priv(self).cli_args->embedded_mode) return wait_for_launcher(self, command_line);

  g_application_activate(application);
  return 0;
}

void activate(GApplication* application) {
  if (auto parent_activate = G_APPLICATION_CLASS(Def::parent_class())->activate) parent_activate(application);
  logging::info(kLog, "Activated");
  open_window(self_of(application));
}

void shutdown(GApplication* application) {
  logging::info(kLog, "ShutDown Initiated");
  G_APPLICATION_CLASS(Def::parent_class())->shutdown(application);
}

void class_init(CorvanesApplicationClass* klass) {
  G_OBJECT_CLASS(klass)->constructed = constructed;
  auto* application_class = G_APPLICATION_CLASS(klass);
  application_class->startup = startup;
  application_class->activate = activate;
  application_class->command_line = command_line;
  application_class->handle_local_options = handle_local_options;
  application_class->shutdown = shutdown;
}

}  // namespace

std::array<GOptionEntry, 7> application_option_entries() {
  auto tr = [](const char* text) { return g_dgettext(kTextDomain, text); };
  return {{
      {config::option::kL3, 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_NONE, nullptr,
       tr("Enable l3 logging for Corvanes Client"), nullptr},
      {config::option::kL4, 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_NONE, nullptr,
       tr("Enable l4 logging for Corvanes Client"), nullptr},
      {config::option::kWebClient, 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_STRING, nullptr,
       tr("Specify presession stage to be used. The argument is either 'beta' or 'gamma'"), tr("beta|gamma")},
      {config::option::kClientOptions, 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_STRING, nullptr,
       tr("Specify command line options to pass to the Streaming Client"), nullptr},
      {G_OPTION_REMAINING, 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_STRING_ARRAY, nullptr, "",
       tr("URI\u2026(corvanes://username@registration-code?MFACode=mfa-code). If the uri contains a registration "
          "code, it will take precedence over registration-code")},
      {config::option::kEmbeddedMode, 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_NONE, nullptr,
       tr("Talk to an outside launcher over standard input and output"), nullptr},
      {},
  }};
}

glib::Ref<CorvanesApplication> CorvanesApplication::create() {
  return glib::new_object<CorvanesApplication>(corvanes_application_get_type(), "application-id", kApplicationId,
                                               "flags", G_APPLICATION_HANDLES_COMMAND_LINE);
}

bool CorvanesApplication::parse_launch_uri(std::string_view text) {
  return config::parse_launch_uri(text, priv(this).launch);
}

std::optional<protocol::SsoInfo> CorvanesApplication::sso_info() const { return config::sso_info(priv(this).launch); }

const config::LaunchValues& CorvanesApplication::launch_values() const { return priv(this).launch; }
glib::Shared<config::CliArgs> CorvanesApplication::cli_args() const { return priv(this).cli_args; }
config::WebClientStage CorvanesApplication::web_client_stage() const { return priv(this).web_client_stage; }
glib::Ref<GMenuModel> CorvanesApplication::main_menu() const { return priv(this).main_menu; }
glib::Shared<config::ConnectionConfig> CorvanesApplication::connection_config() const {
  return priv(this).connection_config;
}
glib::Ref<launcher::MirelLauncherChannel> CorvanesApplication::launcher_channel() const {
  return priv(this).launcher_channel;
}
bool CorvanesApplication::is_held_for_launcher() const { return priv(this).hold != nullptr; }

GType corvanes_application_get_type() {
  static glib::TypeId id;
  return id.get([] { return Def::register_type({"CorvanesApplication", GTK_TYPE_APPLICATION, class_init}); });
}

}  // namespace corvanes::app
