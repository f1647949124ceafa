#pragma once

// The buttons a screen reader meets below a widget: the accessibility tree (ATK, in the process)
// walked from the widget's accessible object, with each button's accessible name.
//
//   for (const AccessibleButton& b : accessible_buttons(header_bar)) EXPECT_NE(b.name, "");

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace viewer::testing {

struct AccessibleButton {
  GtkWidget* widget = nullptr;  // a GtkButton or a kind of one (toggle, menu, volume buttons)
  std::string name;             // "" when it has none
};

// Every button below `root` (itself included) in the accessibility tree, depth first, in the
// tree's order; hidden ones too (the tree lists them, without the showing state).
std::vector<AccessibleButton> accessible_buttons(GtkWidget* root);

// The accessible name of `widget` ("" when it has none).
std::string accessible_name(GtkWidget* widget);

}  // namespace viewer::testing
