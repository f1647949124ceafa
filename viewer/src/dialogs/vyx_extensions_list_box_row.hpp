#pragma once

// One server extension in the about dialog (class "VyxExtensionsListBoxRow", a GtkListBoxRow with
// its composite template), always made with its extension-info record ("info"): one line for each
// of its facts, then an indented block for each of its virtual channels. The record's values are
// the server's and are shown as text, never as markup.

#include <gtk/gtk.h>

#include "common/glib/ref.hpp"
#include "vyx/extension_info.hpp"

namespace viewer::dialogs {

struct VyxExtensionsListBoxRow {
  GtkListBoxRow parent_instance;

  static corvanes::glib::Ref<VyxExtensionsListBoxRow> create(const vyx::ExtensionInfo& info);
};

struct VyxExtensionsListBoxRowClass {
  GtkListBoxRowClass parent_class;
};

GType vyx_extensions_list_box_row_get_type();

}  // namespace viewer::dialogs
