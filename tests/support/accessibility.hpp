#pragma once

// What the tests of both programs read of the accessibility tree (ATK, in the test's process) and
// of where widgets lie: an accessible's name as a screen reader is handed it, the label tied to
// it, whether one rectangle lies wholly inside another, and a rectangle as text for a failure.
//
//   EXPECT_EQ(corvanes::testing::accessible_name(entry), "PIN");
//   EXPECT_TRUE(corvanes::testing::inside(menu_area, work_area));

#include <atk/atk.h>
#include <gtk/gtk.h>

#include <string>

namespace corvanes::testing {

// The accessible name of `widget` ("" when it has none).
inline std::string accessible_name(gpointer widget) {
  const char* name = atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(widget)));
  return name ? name : "";
}

// The name of the accessible that labels `widget` (its labelled-by relation: a label tied to it);
// "" when none does.
inline std::string labelled_by(gpointer widget) {
  AtkRelationSet* set = atk_object_ref_relation_set(gtk_widget_get_accessible(GTK_WIDGET(widget)));
  AtkRelation* relation = set ? atk_relation_set_get_relation_by_type(set, ATK_RELATION_LABELLED_BY) : nullptr;
  std::string name;
  if (GPtrArray* targets = relation ? atk_relation_get_target(relation) : nullptr; targets && targets->len > 0) {
    const char* text = atk_object_get_name(ATK_OBJECT(g_ptr_array_index(targets, 0)));
    name = text ? text : "";
  }
  if (set) g_object_unref(set);
  return name;
}

// Whether `inner` lies wholly inside `outer` (touching its edges counts as inside).
inline bool inside(const GdkRectangle& inner, const GdkRectangle& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

// "WxH+X+Y".
inline std::string rectangle_text(const GdkRectangle& r) {
  return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
         std::to_string(r.y);
}

}  // namespace corvanes::testing
