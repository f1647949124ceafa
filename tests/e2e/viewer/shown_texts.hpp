#pragma once

// What the viewer's windows show, read as a user's screen reader reads it: through the
// accessibility bus (at-spi), which the binary starts once on its private session bus. A viewer
// run with `RoadOptions::accessible` joins it.

#include <chrono>
#include <string>
#include <vector>

namespace corvanes::e2e::viewer {

class AccessibilityBus {
 public:
  static AccessibilityBus& get();
  // Whether the bus answers; why not.
  bool ready() const { return why_.empty(); }
  const std::string& why() const { return why_; }

  ~AccessibilityBus();
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;

 private:
  AccessibilityBus();
  std::string why_;
  void* launcher_ = nullptr;  // the bus launcher's GSubprocess
};

// The texts every accessible application on the bus shows on the screen: each showing object's
// name (a label's text, a button's label, a window's title) and its text's content, in tree order.
std::vector<std::string> shown_texts();
// Waits until some shown text holds `part`.
bool wait_for_shown_text(const std::string& part, std::chrono::milliseconds timeout);
// Whether some shown text holds `part` now.
bool text_shown(const std::string& part);
// Clicks the shown button named `name` (its label without the mnemonic's underscore) as a screen
// reader's user does, through its action; false when there is no such button.
bool press_button(const std::string& name);

}  // namespace corvanes::e2e::viewer
