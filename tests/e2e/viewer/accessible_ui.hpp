#pragma once

// The viewer's window as a user reads it, element by element: the labels, entries, buttons and
// combo boxes that show, with their roles, taken from the accessibility tree (AT-SPI) on the
// binary's one accessibility bus (shown_texts.hpp); a viewer run with `RoadOptions::accessible`
// joins it. Lets a road type into one entry, press an icon button by its tooltip and read a combo
// box's items.

#include <optional>
#include <string>
#include <vector>

namespace corvanes::testing {

// One element that shows on the screen: its role ("label", "push button", "text", "combo box",
// ...), its name (a label's or a button's text, without markup), its description (a tooltip) and,
// for text elements, their text.
struct UiElement {
  std::string role;
  std::string name;
  std::string description;
  std::string text;
};

class AccessibleUi {
 public:
  // Whether the binary's accessibility bus answers; false with the reason.
  static bool start(std::string* why);

  // The showing elements of the program whose accessible name is `app` ("vyxclient"), depth first;
  // empty while it has not joined the tree.
  static std::vector<UiElement> showing(const std::string& app);
  // The first showing element of that role whose name or text contains `part`.
  static std::optional<UiElement> find(const std::string& app, const std::string& role, const std::string& part);
  // The names of every element under the first showing element of that role (a combo box's
  // items, whether its list is open or not).
  static std::vector<std::string> items(const std::string& app, const std::string& role);
  // Gives the keyboard focus to the first showing element of that role whose name or text
  // contains `part`; false when there is none.
  static bool focus(const std::string& app, const std::string& role, const std::string& part);
  // Carries out the first action (click, press) of the first showing element of that role whose
  // name or description (an icon button's tooltip) is `name`; false when there is none.
  static bool activate(const std::string& app, const std::string& role, const std::string& name);

  // The elements as text, one per line, for a failure message.
  static std::string describe(const std::vector<UiElement>& elements);
};

}  // namespace corvanes::testing
