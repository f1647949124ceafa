#pragma once

// The widgets of another program on the test's display, as its accessibility tree shows them:
// found by role, name (a label) or description (a tooltip), read (text, showing, place on the
// screen) and pressed through their own actions, the way assistive technology drives a program.
// It reads the binary's one accessibility bus (AccessibilityBus), which a viewer joins when it
// runs without NO_AT_BRIDGE.

#include <atspi/atspi.h>

#include <chrono>
#include <optional>
#include <string>

#include "common/glib/ref.hpp"
#include "tests/support/main_loop.hpp"

namespace corvanes::testing {

using Accessible = glib::Ref<AtspiAccessible>;

// What a widget must be to match; an empty text matches anything.
struct WidgetQuery {
  // ATSPI_ROLE_INVALID: any role.
  AtspiRole role = ATSPI_ROLE_INVALID;
  std::string name;
  std::string description;
  // Only widgets that are on the screen now (the "showing" state).
  bool showing = true;
  // The name only has to hold this text.
  bool name_contains = false;
  // Only widgets that take input now (the "sensitive" state).
  bool sensitive = false;
};

class WidgetTree {
 public:
  // The reader of the binary's accessibility bus.
  static WidgetTree& get();
  // Whether the bus runs; why not, when it does not.
  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }

  // The first widget of the program (its accessible application name, the program's name)
  // that matches, in the tree's order; none when there is no such widget now.
  Accessible find(const std::string& program, const WidgetQuery& query) const;
  // Waits (bounded) for such a widget.
  Accessible wait_for(const std::string& program, const WidgetQuery& query,
                      std::chrono::milliseconds timeout = kWaitLimit) const;
  // Waits until no such widget shows; false when one still does at the end.
  bool wait_gone(const std::string& program, const WidgetQuery& query,
                 std::chrono::milliseconds timeout = kWaitLimit) const;
  // The first match below `root`.
  Accessible find_below(AtspiAccessible* root, const WidgetQuery& query) const;

  // The program's showing widgets, one a line (role, name, description), for failure messages.
  std::string dump(const std::string& program) const;

  // Runs the widget's "click" action (else its first action); false when it has none.
  static bool press(AtspiAccessible* widget);
  // The widget's text (labels, entries), or its name when it has no text.
  static std::string text(AtspiAccessible* widget);
  static bool showing(AtspiAccessible* widget);
  static bool checked(AtspiAccessible* widget);
  // Its place on the screen: x, y, width, height.
  struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    int center_x() const { return x + width / 2; }
    int center_y() const { return y + height / 2; }
  };
  static std::optional<Box> box(AtspiAccessible* widget);
  // Selects the child of a combo box (or list) by index.
  static bool select(AtspiAccessible* widget, int index);
  // Replaces an editable widget's text, as pasting over it does; false when it is not editable.
  static bool set_text(AtspiAccessible* widget, const std::string& text);
  // Gives the widget the keyboard focus.
  static bool focus(AtspiAccessible* widget);

  WidgetTree(const WidgetTree&) = delete;
  WidgetTree& operator=(const WidgetTree&) = delete;

 private:
  WidgetTree();
  bool ready_ = false;
  std::string why_;
};

}  // namespace corvanes::testing
