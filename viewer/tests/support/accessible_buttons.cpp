/*
 * Walks the accessibility tree below a widget and lists what it finds together with the accessible
 * names. Both walks start at the widget's own accessible object, go depth first and append to a
 * vector owned by the public function that started them. One keeps buttons whether or not they
 * show; the other keeps focusable controls that are drawn, with their role. The naming check is
 * built on the second walk.
 */
#include "viewer/tests/support/accessible_buttons.hpp"

#include <atk/atk.h>
#include <gtest/gtest.h>

#include <map>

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
    // The child's reference is dropped only after its whole subtree has been walked, since the
    // recursion still uses it.
    collect(child, out);
    g_object_unref(child);
  }
}

void collect_controls(AtkObject* object, std::vector<AccessibleControl>& out) {
  if (GTK_IS_ACCESSIBLE(object)) {
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(object));
    // A combo box takes the focus through its own button, which the tree does not list; a
    // scrolled window takes it only when nothing inside it can.
    const bool control =
        widget && (gtk_widget_get_can_focus(widget) || GTK_IS_COMBO_BOX(widget)) && !GTK_IS_SCROLLED_WINDOW(widget);
    // Drawable means visible and mapped. A widget left out here is still descended into below, so
    // controls inside a notebook are found.
    if (control && gtk_widget_is_drawable(widget) && !GTK_IS_NOTEBOOK(widget)) {
      const char* name = atk_object_get_name(object);
      out.push_back({widget, name ? name : "", atk_role_get_name(atk_object_get_role(object))});
    }
  }
  for (int i = 0, n = atk_object_get_n_accessible_children(object); i < n; ++i) {
    AtkObject* child = atk_object_ref_accessible_child(object, i);
    if (!child) continue;
    collect_controls(child, out);
    g_object_unref(child);
  }
}

}  // namespace

std::vector<AccessibleControl> showing_controls(GtkWidget* root) {
  std::vector<AccessibleControl> out;
  collect_controls(gtk_widget_get_accessible(root), out);
  return out;
}

void expect_controls_named_apart(GtkWidget* root) {
  const std::vector<AccessibleControl> controls = showing_controls(root);
  EXPECT_FALSE(controls.empty()) << "no control shows below " << G_OBJECT_TYPE_NAME(root);
  std::map<std::string, const AccessibleControl*> seen;
  for (const AccessibleControl& c : controls) {
    EXPECT_NE(c.name, "") << "a " << c.role << " (" << G_OBJECT_TYPE_NAME(c.widget) << ") without a name";
    // The empty name has failed already; in the map, a second unnamed control would also be
    // reported as a duplicate.
    if (c.name.empty()) continue;
    // The map keeps the first holder of a name: for two controls named "Open", the second gets
    // added == false and `at` leads to the first. The pointers stay valid because `controls` is
    // not changed.
    auto [at, added] = seen.emplace(c.name, &c);
    EXPECT_TRUE(added) << "a " << c.role << " and a " << at->second->role << " both named \"" << c.name << "\"";
  }
}

std::vector<AccessibleButton> accessible_buttons(GtkWidget* root) {
  std::vector<AccessibleButton> out;
  collect(gtk_widget_get_accessible(root), out);
  return out;
}

}  // namespace viewer::testing
