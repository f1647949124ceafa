#pragma once

// The connection-settings dialog (class "CvConnectionSettingsDialog", a GtkDialog with its
// composite template and its own settings objects of the proxy and streaming schemas).
//
// The widgets follow the stored keys (settings to widgets only, also while the dialog is open);
// nothing is written until "_Save" (response "apply"), which stores the proxy mode, the custom
// proxy's address and port and the two streaming options and then closes the dialog. A custom
// proxy's port that is neither empty nor 1 to 65535 is not saved: the dialog stays open with the
// port field marked and the range said below it until the field is edited. "_Cancel"
// closes it without writing; closing it from the title bar writes nothing either. A closed
// dialog is destroyed.

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/glib/ref.hpp"

namespace corvanes::dialogs {

struct CvConnectionSettingsDialog {
  GtkDialog parent_instance;

  // A new dialog with "_Cancel" and "_Save" in a header bar; not shown yet.
  static glib::Ref<CvConnectionSettingsDialog> create();
  // A new dialog, transient for `parent` (for none when null) and presented.
  static glib::Ref<CvConnectionSettingsDialog> open(GtkWindow* parent);
};

struct CvConnectionSettingsDialogClass {
  GtkDialogClass parent_class;
};

GType cv_connection_settings_dialog_get_type();

// The port the dialog stores for the text of its port entry: 0 (no port) for an empty text or a
// text of zeros only (the entry shows a stored "no port" as "0"), the value when the text is ASCII
// digits only (leading zeros allowed) and the value is 1 to 65535; none for anything else (a sign,
// a larger value), which is no port the dialog can store.
std::optional<std::uint16_t> proxy_port_from_text(std::string_view text);

}  // namespace corvanes::dialogs
