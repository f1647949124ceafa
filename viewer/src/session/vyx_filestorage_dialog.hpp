#pragma once

// The file-storage browser (class "VyxFilestorageDialog", a GtkDialog with its composite
// template).

#include <gtk/gtk.h>

#include <optional>

#include "common/glib/ref.hpp"
#include "vyx/client.hpp"

namespace viewer::session {

struct VyxFilestorageDialog {
  GtkDialog parent_instance;

  // A new dialog with "use-header-bar" 1; not shown.
  static corvanes::glib::Ref<VyxFilestorageDialog> create();
  // Binds the dialog to `client` (or to none).
  void set_client(const std::optional<vyx::Client>& client);
};

struct VyxFilestorageDialogClass {
  GtkDialogClass parent_class;
};

// Registers the type on first use (without setting up its class) and returns it.
GType vyx_filestorage_dialog_get_type();

}  // namespace viewer::session
