#pragma once

// The client's main window (class "MirelWindow", a GtkApplicationWindow) with its composite
// template and its twelve construct-only properties. The web view and the window's page flow
// are built on top of this.

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "client/src/app/cli_args.hpp"
#include "client/src/app/connection_config.hpp"
#include "client/src/app/mirel_launcher_channel.hpp"
#include "client/src/app/object_types.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/shared.hpp"

namespace corvanes::app {
struct CorvanesApplication;
}

namespace corvanes::window {

struct MirelWindow {
  GtkApplicationWindow parent_instance;

  // Property ids, in installation order.
  enum Property : guint {
    kConnectionConfig = 1,
    kCliArgs,
    kWebClientStage,
    kMainMenu,
    kRegCode,
    kUsername,
    kMfaCode,
    kLauncherChannel,
    kIsSmartcardAuthentication,
    kIsSmartcardManagerInitialized,
    kRegionalizedWebclientUrl,
    kDisplayCertificatePinDialog,
  };

  // A new window of `application`, carrying the application's current state; the window
  // presents itself.
  static glib::Ref<MirelWindow> create(app::CorvanesApplication* application);

  glib::Shared<app::ConnectionConfig> connection_config() const;
  glib::Shared<app::CliArgs> cli_args() const;
  app::WebClientStage web_client_stage() const;
  glib::Ref<app::MirelLauncherChannel> launcher_channel() const;
  const std::optional<std::string>& reg_code() const;
  const std::optional<std::string>& username() const;
  GtkMenuButton* main_menu_button() const;
};

struct MirelWindowClass {
  GtkApplicationWindowClass parent_class;
};

GType mirel_window_get_type();

}  // namespace corvanes::window
