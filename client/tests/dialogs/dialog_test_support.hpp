#pragma once

// Shared pieces of the dialog tests: template children, destruction watches and the accessible
// side of widgets. The process set-up (private folders, build-tree schemas in memory, the
// resource bundle, GTK on the test display) is the application tests' GuiEnvironment.

#include <atk/atk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "client/tests/support/app_test_support.hpp"
#include "common/glib/ref.hpp"
#include "tests/support/accessibility.hpp"
#include "tests/support/main_loop.hpp"

namespace corvanes::dialogs::testing {

using corvanes::testing::drain;
using corvanes::testing::run_until;

// The template child `id` of `widget`'s class `type`, as a T.
template <class T = GtkWidget>
T* template_child(gpointer widget, GType type, const char* id) {
  GObject* child = gtk_widget_get_template_child(GTK_WIDGET(widget), type, id);
  EXPECT_TRUE(child) << "no template child " << id;
  return reinterpret_cast<T*>(child);
}

// Notes the "destroy" of a widget; the note outlives both the watch and the widget.
class DestroyWatch {
 public:
  DestroyWatch() = default;
  explicit DestroyWatch(gpointer widget) : destroyed_(std::make_shared<bool>(false)) {
    g_signal_connect_data(
        widget, "destroy",
        G_CALLBACK(+[](GtkWidget*, gpointer flag) { **static_cast<std::shared_ptr<bool>*>(flag) = true; }),
        new std::shared_ptr<bool>(destroyed_),
        [](gpointer flag, GClosure*) { delete static_cast<std::shared_ptr<bool>*>(flag); }, GConnectFlags{});
  }

  bool destroyed() const { return destroyed_ && *destroyed_; }
  // Iterates the main context until the widget is destroyed; false when that never happens.
  bool await() const {
    return run_until([this] { return destroyed(); });
  }

 private:
  std::shared_ptr<bool> destroyed_;
};

inline AtkObject* accessible(gpointer widget) { return gtk_widget_get_accessible(GTK_WIDGET(widget)); }

using corvanes::testing::accessible_name;

inline std::string role_name(gpointer widget) { return atk_role_get_name(atk_object_get_role(accessible(widget))); }

// The accessibles that `widget`'s relation of `type` points at.
inline std::vector<AtkObject*> relation_targets(gpointer widget, AtkRelationType type) {
  std::vector<AtkObject*> targets;
  auto set = glib::adopt_ref(atk_object_ref_relation_set(accessible(widget)));
  if (!set) return targets;
  AtkRelation* relation = atk_relation_set_get_relation_by_type(set.get(), type);
  if (!relation) return targets;
  GPtrArray* array = atk_relation_get_target(relation);
  for (guint i = 0; i < array->len; ++i) targets.push_back(static_cast<AtkObject*>(g_ptr_array_index(array, i)));
  return targets;
}

}  // namespace corvanes::dialogs::testing
