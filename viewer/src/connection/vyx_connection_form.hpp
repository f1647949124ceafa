#pragma once

// The form that asks for the server to connect to (class "VyxConnectionForm", a GtkBin with its
// composite template). Enter in the destination entry or the Connect button emits "connect"
// with the entry's text trimmed of white space; the explanation label shows errors and
// disconnection reasons. The destination history follows the settings key "connect-history";
// a destination remembered once it proved useful is written to that key.

#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/glib/rt/task.hpp"
#include "vyx/enums.hpp"

namespace viewer::connection {

struct VyxHistoryEntry;

struct VyxConnectionForm {
  GtkBin parent_instance;

  // Shows `message` in the error colour; the message is shown as it is (markup escaped).
  void set_error(std::string_view message);
  // Shows the reason's text as plain text; 0 and unknown values warn and show the text of a
  // normal close.
  void set_disconnection_reason(vyx::DisconnectionReason reason);
  // Adds the destination entry's text, trimmed, to its history and stores the history in the
  // key "connect-history".
  void remember_destination();
  // Puts `destination` into the destination entry.
  void set_destination(std::string_view destination);
  // Opens the connection-settings dialog, transient for the form's window and modal, and closes
  // it at its first "response".
  corvanes::rt::Task<void> open_connection_settings_task();

  VyxHistoryEntry* destination_entry() const;
};

struct VyxConnectionFormClass {
  GtkBinClass parent_class;
};

GType vyx_connection_form_get_type();

// Writes the entry's history to the string-list `key` of `settings` (a key that cannot be written
// is logged).
void store_history(GSettings* settings, const char* key, const VyxHistoryEntry& entry);

// The markup the forms show an error with: `message` escaped inside the error colour.
std::string error_markup(std::string_view message);

}  // namespace viewer::connection
