/*
 * Reads and drives another program's widgets through its accessibility tree, using libatspi. Each
 * query goes through `each_showing`, which finds the application by its exact accessible name and
 * hands it to the recursive `walk`; that builds a `UiElement` snapshot per node and passes it to
 * the caller's lambda, whose true ends the search. Nothing is kept between calls, so each query
 * walks the live tree again and may see a different state from the one before.
 */
#include "tests/e2e/viewer/accessible_ui.hpp"

#include <atspi/atspi.h>

#include <functional>
#include <optional>

#include "common/glib/ref.hpp"
#include "tests/e2e/viewer/shown_texts.hpp"

namespace corvanes::testing {
namespace {

// Takes ownership of `text` and frees it. Null, as from a failed call, becomes an empty string, so
// callers can pass null for the error and need no check.
std::string owned_text(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

using Visit = std::function<bool(AtspiAccessible*, const UiElement&)>;

// Walks the elements under `node`, the showing ones only unless `all`; `visit` answers whether to
// stop.
bool walk(AtspiAccessible* node, const Visit& visit, int depth, bool all = false) {
  // Bounds the recursion: elements at depth 64 are still visited, anything deeper is skipped while
  // the siblings' walk goes on.
  if (depth > 64) return false;
  AtspiStateSet* states = atspi_accessible_get_state_set(node);
  const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
  if (states) g_object_unref(states);
  // A hidden element hides its whole subtree from the walk. The root at depth 0 is exempt, so an
  // application object without the showing state is still searched.
  if (!showing && !all && depth > 0) return false;
  UiElement element;
  element.role = owned_text(atspi_accessible_get_role_name(node, nullptr));
  element.name = owned_text(atspi_accessible_get_name(node, nullptr));
  element.description = owned_text(atspi_accessible_get_description(node, nullptr));
  if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
    element.text = owned_text(atspi_text_get_text(text, 0, -1, nullptr));
    g_object_unref(text);
  }
  // The root itself is never visited, and a parent comes before its children, which is what makes
  // "first" in the lookups mean depth-first order.
  if (depth > 0 && visit(node, element)) return true;
  const gint children = atspi_accessible_get_child_count(node, nullptr);
  for (gint i = 0; i < children; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
    if (!child) continue;
    const bool stop = walk(child, visit, depth + 1, all);
    g_object_unref(child);
    if (stop) return true;
  }
  return false;
}

// Runs `visit` over the showing elements of the application named `app`.
void each_showing(const std::string& app, const Visit& visit, bool all = false) {
  if (!corvanes::e2e::viewer::AccessibilityBus::get().ready()) return;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return;
  // libatspi caches names, states and children; without this a polling caller could keep reading a
  // tree that has since changed.
  atspi_accessible_clear_cache(desktop);
  const gint apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint i = 0; i < apps; ++i) {
    AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!application) continue;
    // The search goes on to further applications of the same name until `visit` answers true.
    const bool stop =
        owned_text(atspi_accessible_get_name(application, nullptr)) == app && walk(application, visit, 0, all);
    g_object_unref(application);
    if (stop) break;
  }
  g_object_unref(desktop);
}

}  // namespace

bool AccessibleUi::start(std::string* why) {
  // The binary's one accessibility bus, which the roads' shown texts read too.
  auto& bus = corvanes::e2e::viewer::AccessibilityBus::get();
  if (why) *why = bus.why();
  return bus.ready();
}

std::vector<UiElement> AccessibleUi::showing(const std::string& app) {
  std::vector<UiElement> elements;
  each_showing(app, [&](AtspiAccessible*, const UiElement& element) {
    elements.push_back(element);
    return false;
  });
  return elements;
}

std::optional<UiElement> AccessibleUi::find(const std::string& app, const std::string& role, const std::string& part) {
  std::optional<UiElement> found;
  each_showing(app, [&](AtspiAccessible*, const UiElement& element) {
    if (element.role != role) return false;
    // A substring match on either field, so an empty `part` accepts any showing element of the
    // role.
    if (element.name.find(part) == std::string::npos && element.text.find(part) == std::string::npos) return false;
    found = element;
    return true;
  });
  return found;
}

std::vector<std::string> AccessibleUi::items(const std::string& app, const std::string& role) {
  std::vector<std::string> names;
  each_showing(app, [&](AtspiAccessible* node, const UiElement& element) {
    if (element.role != role) return false;
    const gint children = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < children; ++i) {
      AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
      if (!child) continue;
      // Starting at depth 1 makes `walk` visit `child` itself, which depth 0 would skip; `all` is
      // needed because the items of a closed list are not showing.
      walk(
          child,
          [&](AtspiAccessible*, const UiElement& item) {
            if (!item.name.empty()) names.push_back(item.name);
            return false;
          },
          1, true);
      g_object_unref(child);
    }
    // Ends at the first element of the role even when it gave no names.
    return true;
  });
  return names;
}

bool AccessibleUi::focus(const std::string& app, const std::string& role, const std::string& part) {
  bool done = false;
  each_showing(app, [&](AtspiAccessible* node, const UiElement& element) {
    if (element.role != role) return false;
    if (element.name.find(part) == std::string::npos && element.text.find(part) == std::string::npos) return false;
    if (AtspiComponent* component = atspi_accessible_get_component_iface(node)) {
      done = atspi_component_grab_focus(component, nullptr);
      g_object_unref(component);
    }
    // The first match ends the search even if it has no component interface or refuses the focus;
    // the result is then false.
    return true;
  });
  return done;
}

bool AccessibleUi::activate(const std::string& app, const std::string& role, const std::string& name) {
  bool done = false;
  each_showing(app, [&](AtspiAccessible* node, const UiElement& element) {
    // Unlike `find` and `focus`, this compares whole strings: "Connect" does not match a button
    // named "Trust & Connect".
    if (element.role != role || (element.name != name && element.description != name)) return false;
    if (AtspiAction* action = atspi_accessible_get_action_iface(node)) {
      done = atspi_action_do_action(action, 0, nullptr);
      g_object_unref(action);
    }
    return true;
  });
  return done;
}

// Empty descriptions and texts are left out, but the name's quotes stay: an unnamed entry holding
// 4172 gives `text "" [4172]`.
std::string AccessibleUi::describe(const std::vector<UiElement>& elements) {
  std::string out;
  for (const auto& e : elements) {
    out += e.role + " \"" + e.name + "\"";
    if (!e.description.empty()) out += " (" + e.description + ")";
    if (!e.text.empty()) out += " [" + e.text + "]";
    out += "\n";
  }
  return out;
}

}  // namespace corvanes::testing
