#pragma once

// The about dialog (class "VyxAboutDialog", a GtkDialog with a header bar and its composite
// template): the program's information, the session's connection and server information and the
// server's extensions.

#include <gtk/gtk.h>

#include <optional>

#include "common/glib/ref.hpp"
#include "vyx/client.hpp"

namespace viewer::dialogs {

struct VyxAboutDialog {
  GtkDialog parent_instance;

  // A new about dialog with its title in a header bar; not shown.
  static corvanes::glib::Ref<VyxAboutDialog> create();

  // Keeps `client` and fills the connection page from it: the server's software, then the
  // session, host, port and proxy; with none, the page says that there is no connection.
  void set_connection_info(const std::optional<vyx::Client>& client);
  // The client whose information is shown, or none.
  std::optional<vyx::Client> client() const;
};

struct VyxAboutDialogClass {
  GtkDialogClass parent_class;
};

// Registers the type on first use (without setting up its class) and returns it.
GType vyx_about_dialog_get_type();

}  // namespace viewer::dialogs
