#pragma once

// The buttons a screen reader meets below a widget: the accessibility tree (ATK, in the process)
// walked from the widget's accessible object, with each button's accessible name.
//
//   for (const AccessibleButton& b : accessible_buttons(header_bar)) EXPECT_NE(b.name, "");

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "tests/support/accessibility.hpp"

namespace viewer::testing {

struct AccessibleButton {
  GtkWidget* widget = nullptr;  // a GtkButton or a kind of one (toggle, menu, volume buttons)
  std::string name;             // "" when it has none
};

// Every button below `root` (itself included) in the accessibility tree, depth first, in the
// tree's order; hidden ones too (the tree lists them, without the showing state).
std::vector<AccessibleButton> accessible_buttons(GtkWidget* root);

using corvanes::testing::accessible_name;

// A control a keyboard user reaches below a widget: a widget of the accessibility tree that can
// take the keyboard focus and shows, with its accessible name and role.
struct AccessibleControl {
  GtkWidget* widget = nullptr;
  std::string name;
  std::string role;
};

// Every control that shows below `root` (itself included), depth first in the tree's order.
std::vector<AccessibleControl> showing_controls(GtkWidget* root);

// Checks that every control that shows below `root` has a name and that no two are alike.
void expect_controls_named_apart(GtkWidget* root);

}  // namespace viewer::testing
