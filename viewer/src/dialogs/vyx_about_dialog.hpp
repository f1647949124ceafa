#pragma once

// The about dialog (class "VyxAboutDialog", a GtkDialog with a header bar and its composite
// template): the program's version and the local system, the session's connection and server
// information, the server's extensions, the licence notices and the licence agreement.
//
// The application keeps one and fills its connection page each time it is opened. While shown,
// the extensions page follows the client once a second. Closing or answering the dialog hides it
// and brings its first page back.

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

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

  // A fresh list of the client's extensions, refreshed every second from now on ("show").
  void bind_extensions_info();
  // Fills the list from the client, sorted by name; false (with the reason) without a list or a
  // client, the list then empty.
  bool update_extensions_info(std::string* error = nullptr);
  // Whether the one-second refresh runs.
  bool refreshing() const;
};

struct VyxAboutDialogClass {
  GtkDialogClass parent_class;
};

GType vyx_about_dialog_get_type();

// The proxy URI as the connection page shows it: a password in its user information removed,
// the user name kept ("http://u:secret@h:8080" gives "http://u@h:8080").
std::string proxy_uri_for_display(std::string_view uri);

}  // namespace viewer::dialogs
