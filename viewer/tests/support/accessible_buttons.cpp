#include "viewer/tests/support/accessible_buttons.hpp"

#include <atk/atk.h>

namespace viewer::testing {
namespace {

void collect(AtkObject* object, std::vector<AccessibleButton>& out) {
  if (GTK_IS_ACCESSIBLE(object)) {
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(object));
    if (widget && GTK_IS_BUTTON(widget)) {
      const char* name = atk_object_get_name(object);
      out.push_back({widget, name ? name : ""});
    }
  }
  for (int i = 0, n = atk_object_get_n_accessible_children(object); i < n; ++i) {
    AtkObject* child = atk_object_ref_accessible_child(object, i);
    if (!child) continue;
    collect(child, out);
    g_object_unref(child);
  }
}

}  // namespace

std::vector<AccessibleButton> accessible_buttons(GtkWidget* root) {
  std::vector<AccessibleButton> out;
  collect(gtk_widget_get_accessible(root), out);
  return out;
}

std::string accessible_name(GtkWidget* widget) {
  const char* name = atk_object_get_name(gtk_widget_get_accessible(widget));
  return name ? name : "";
}

}  // namespace viewer::testing
