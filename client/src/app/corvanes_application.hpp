#pragma once

// The client's application object (class "CorvanesApplication", a GtkApplication): reads the
// command line, hands an SSO result over to a waiting instance, binds to an outside launcher in
// embedded mode or opens a main window, and owns what outlives a window.

#include <gtk/gtk.h>

#include <array>
#include <optional>
#include <string_view>

#include "client/src/config/cli_args.hpp"
#include "client/src/config/connection_config.hpp"
#include "client/src/config/launch_uri.hpp"
#include "client/src/config/object_types.hpp"
#include "client/src/launcher/mirel_launcher_channel.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/shared.hpp"
#include "protocol/sso_info.hpp"

namespace corvanes::app {

inline constexpr const char* kApplicationId = "com.ostrel.corvanesclient";
inline constexpr const char* kApplicationName = "CorVanesClient";

struct CorvanesApplication {
  GtkApplication parent_instance;

  // The application object: id "com.ostrel.corvanesclient", G_APPLICATION_HANDLES_COMMAND_LINE.
  static glib::Ref<CorvanesApplication> create();

  // Stores the values of `text` when it is a launch URI of this client; false otherwise.
  bool parse_launch_uri(std::string_view text);
  // The SSO record when all four SSO values are stored and none is empty.
  std::optional<protocol::SsoInfo> sso_info() const;

  // What a new main window takes over (and what tests look at).
  const config::LaunchValues& launch_values() const;
  glib::Shared<config::CliArgs> cli_args() const;
  config::WebClientStage web_client_stage() const;
  glib::Ref<GMenuModel> main_menu() const;
  glib::Shared<config::ConnectionConfig> connection_config() const;
  glib::Ref<launcher::MirelLauncherChannel> launcher_channel() const;
  // Whether the application holds itself while it waits for a launcher.
  bool is_held_for_launcher() const;
};

struct CorvanesApplicationClass {
  GtkApplicationClass parent_class;
};

GType corvanes_application_get_type();

// The application's command-line options in registration order, terminated by an all-zero
// entry; descriptions translated through the "corvanesclient" text domain. All hidden.
std::array<GOptionEntry, 7> application_option_entries();

}  // namespace corvanes::app
