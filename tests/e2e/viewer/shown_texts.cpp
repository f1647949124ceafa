/*
 * Reads what applications show on the screen through the accessibility tree, and presses buttons
 * by name. Both shown_texts and press_button first go through the AccessibilityBus singleton,
 * which starts the bus launcher if the session has none and initialises AT-SPI. They then walk
 * from the desktop over each application down its widgets, skipping what is not showing. The
 * waiting call repeats the whole walk until the text turns up or time runs out.
 */
#include "tests/e2e/viewer/shown_texts.hpp"

#include <atspi/atspi.h>
#include <gio/gio.h>
#include <signal.h>

#include "common/glib/unique.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/subprocess.hpp"

namespace corvanes::e2e::viewer {

namespace {

constexpr char kLauncher[] = "/usr/libexec/at-spi-bus-launcher";
constexpr auto kStartLimit = std::chrono::seconds(20);
// A window's tree is small; anything deeper is a cycle or a runaway tree.
constexpr int kMaxDepth = 40;

// Also serves as the polling condition while the launcher starts. NameHasOwner just asks and does
// not activate the service, so the answer tells whether the bus is already there.
bool bus_registered() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* owner = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.a11y.Bus"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(bus);
  if (!owner) return false;
  // g_variant_get writes a gboolean, which is wider than a C++ bool, so the variable must have
  // this type.
  gboolean has = FALSE;
  g_variant_get(owner, "(b)", &has);
  g_variant_unref(owner);
  return has;
}

bool showing(AtspiAccessible* node) {
  // A node whose states cannot be read counts as hidden, which drops its subtree from both walks.
  AtspiStateSet* states = atspi_accessible_get_state_set(node);
  if (!states) return false;
  const bool shown = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
  g_object_unref(states);
  return shown;
}

// Below the application (depth 0), only what is on the screen: a hidden widget's subtree is
// skipped, as a popover's or a stack's other pages.
void collect(AtspiAccessible* node, int depth, std::vector<std::string>& texts) {
  // Depth 40 is still read and depth 41 is not. Null children are passed in by the loop below and
  // end here.
  if (!node || depth > kMaxDepth) return;
  if (depth > 0 && !showing(node)) return;
  if (gchar* name = atspi_accessible_get_name(node, nullptr)) {
    // Texts are added parent first, then children in index order. A widget with both a name and
    // text content adds two entries, so the same words can appear twice.
    if (*name) texts.emplace_back(name);
    g_free(name);
  }
  if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
    // The count is also the end offset of the read; zero or a negative value from a failed call
    // skips it.
    const gint count = atspi_text_get_character_count(text, nullptr);
    if (gchar* content = count > 0 ? atspi_text_get_text(text, 0, count, nullptr) : nullptr) {
      if (*content) texts.emplace_back(content);
      g_free(content);
    }
    g_object_unref(text);
  }
  const gint children = atspi_accessible_get_child_count(node, nullptr);
  for (gint i = 0; i < children; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
    collect(child, depth + 1, texts);
    if (child) g_object_unref(child);
  }
}

// The first showing push button named `name` below `node`, a new reference; none: nullptr.
AtspiAccessible* find_button(AtspiAccessible* node, int depth, const std::string& name) {
  if (!node || depth > kMaxDepth) return nullptr;
  if (depth > 0 && !showing(node)) return nullptr;
  // The whole name must be equal, including case, unlike the substring search in text_shown. A
  // push button with another name is still searched for buttons inside it.
  if (atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_PUSH_BUTTON) {
    glib::Unique<gchar> own(atspi_accessible_get_name(node, nullptr));
    // The extra reference keeps the button alive after the callers up the recursion release their
    // child references. The final caller has to release it.
    if (own && name == own.get()) return ATSPI_ACCESSIBLE(g_object_ref(node));
  }
  const gint children = atspi_accessible_get_child_count(node, nullptr);
  for (gint i = 0; i < children; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
    AtspiAccessible* found = find_button(child, depth + 1, name);
    if (child) g_object_unref(child);
    if (found) return found;
  }
  return nullptr;
}

}  // namespace

AccessibilityBus& AccessibilityBus::get() {
  // Built on first use and kept until the program exits, so the launcher is started at most once
  // and its failure is remembered rather than tried again.
  static AccessibilityBus bus;
  return bus;
}

AccessibilityBus::AccessibilityBus() {
  if (!g_file_test(kLauncher, G_FILE_TEST_IS_EXECUTABLE)) {
    why_ = std::string("no ") + kLauncher;
    return;
  }
  // A bus that is already registered is used as it is. launcher_ is set just for a process spawned
  // here, so the destructor leaves another's bus running.
  if (!bus_registered()) {
    auto launcher = corvanes::testing::subprocess_launcher(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), {});
    const char* argv[] = {kLauncher, "--launch-immediately", nullptr};
    launcher_ = g_subprocess_launcher_spawnv(launcher.get(), argv, nullptr);
    // If the wait times out, launcher_ stays set and the destructor still ends the process.
    if (!launcher_ || !corvanes::testing::run_until(bus_registered, kStartLimit)) {
      why_ = "the accessibility bus did not start";
      return;
    }
  }
  // atspi_init returns 0 on success and 1 when it was already initialised; both are fine here.
  if (atspi_init() > 1) why_ = "at-spi did not initialise";
}

AccessibilityBus::~AccessibilityBus() {
  if (!launcher_) return;
  auto* process = static_cast<GSubprocess*>(launcher_);
  g_subprocess_send_signal(process, SIGTERM);
  // Waiting reaps the process, so it does not outlive the test program.
  g_subprocess_wait(process, nullptr, nullptr);
  g_object_unref(process);
}

std::vector<std::string> shown_texts() {
  std::vector<std::string> texts;
  // An unavailable bus gives the same empty list as a screen without text, so a caller that must
  // tell them apart has to check the bus itself.
  if (!AccessibilityBus::get().ready()) return texts;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return texts;
  const gint apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint i = 0; i < apps; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    // Applications start at depth 0, where the showing test is left out; their windows come at
    // depth 1 and must be showing.
    collect(app, 0, texts);
    if (app) g_object_unref(app);
  }
  g_object_unref(desktop);
  return texts;
}

bool text_shown(const std::string& part) {
  for (const auto& text : shown_texts())
    if (text.find(part) != std::string::npos) return true;
  return false;
}

bool wait_for_shown_text(const std::string& part, std::chrono::milliseconds timeout) {
  // Each check takes a fresh snapshot of the tree, so text that appears and vanishes between two
  // checks can be missed.
  return corvanes::testing::run_until([&] { return text_shown(part); }, timeout);
}

}  // namespace corvanes::e2e::viewer

namespace corvanes::e2e::viewer {

bool press_button(const std::string& name) {
  if (!AccessibilityBus::get().ready()) return false;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return false;
  AtspiAccessible* button = nullptr;
  const gint apps = atspi_accessible_get_child_count(desktop, nullptr);
  // Stops at the first application with a matching button, so with equal names the order of
  // applications on the desktop decides.
  for (gint i = 0; i < apps && !button; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    button = find_button(app, 0, name);
    if (app) g_object_unref(app);
  }
  g_object_unref(desktop);
  if (!button) return false;
  bool pressed = false;
  if (AtspiAction* action = atspi_accessible_get_action_iface(button)) {
    // Action 0 is the first one the button offers. The result tells whether that call succeeded,
    // not whether the application has finished reacting, so wait for the effect separately.
    pressed = atspi_action_do_action(action, 0, nullptr);
    g_object_unref(action);
  }
  g_object_unref(button);
  return pressed;
}

}  // namespace corvanes::e2e::viewer
