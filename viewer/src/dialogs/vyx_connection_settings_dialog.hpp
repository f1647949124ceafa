#pragma once

// The connection-settings dialog (class "VyxConnectionSettingsDialog", a GtkDialog with a header
// bar and its composite template): proxy, transport and ports, shown from the viewer's settings
// and written back only by "_Apply". Like every dialog it emits "response" when the user closes
// it, whichever way; it neither hides nor closes itself (its opener does).
//
// The widgets follow the stored settings one way; nothing the user types reaches the settings
// before "_Apply". The proxy password is never kept in the settings: the dialog shows the one
// the keyring holds for the stored proxy, and "_Apply" hands a typed one to the keyring
// (config::ProxyPasswordStore) and leaves the "password" key empty.
//
// An "_Apply" that must first store a password in the keyring writes nothing until the keyring
// took it; its "apply" answer is held back meanwhile and given again once the keys are written,
// so an opener that closes the dialog on the answer finds everything saved. When the keyring
// does not take it, the dialog stays open with the reason shown in it, and nothing is written:
// the stored proxy and its password stay as they were.

#include <gtk/gtk.h>

#include "common/glib/ref.hpp"

namespace viewer::dialogs {

struct VyxConnectionSettingsDialog {
  GtkDialog parent_instance;

  // A new dialog with "use-header-bar" 1; not shown.
  static corvanes::glib::Ref<VyxConnectionSettingsDialog> create();

  // Writes what the dialog shows to the settings, as "_Apply" does, and returns true; returns
  // false when the writes wait for the keyring (see above) or an earlier wait is not over.
  bool apply();
};

struct VyxConnectionSettingsDialogClass {
  GtkDialogClass parent_class;
};

GType vyx_connection_settings_dialog_get_type();

// The description of the transport with this combo index (translated); none for another index.
const char* transport_description(int index);

}  // namespace viewer::dialogs
