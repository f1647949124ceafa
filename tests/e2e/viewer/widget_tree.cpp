/*
 * Finds, reads and drives another program's widgets over the accessibility bus. The single reader
 * asks AccessibilityBus once whether it answers; if not, lookups by program name return nothing
 * and dumps stay empty. A lookup goes from the desktop to the applications of that name and walks
 * each tree until a widget fits the query; waiting repeats it. The static methods act on a widget
 * already found and answer a null one with false, an empty text or no box.
 */
#include "tests/e2e/viewer/widget_tree.hpp"

#include <string>

#include "tests/e2e/viewer/shown_texts.hpp"

namespace corvanes::testing {

namespace {

// A widget tree deeper or larger than this is not walked further (a guard against loops).
constexpr int kMaxDepth = 60;
constexpr int kMaxNodes = 20000;

// Takes over a string the library allocated: copies it, then frees it. Null becomes an empty text.
std::string take(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

std::string name_of(AtspiAccessible* widget) { return take(atspi_accessible_get_name(widget, nullptr)); }

bool has_state(AtspiAccessible* widget, AtspiStateType state) {
  AtspiStateSet* states = atspi_accessible_get_state_set(widget);
  if (!states) return false;
  const bool held = atspi_state_set_contains(states, state);
  g_object_unref(states);
  return held;
}

bool matches(AtspiAccessible* widget, const WidgetQuery& query) {
  if (query.role != ATSPI_ROLE_INVALID && atspi_accessible_get_role(widget, nullptr) != query.role) return false;
  if (!query.name.empty()) {
    const std::string name = name_of(widget);
    // With name_contains, "Connect" matches a widget named "Connect now"; without it the names
    // must be equal.
    if (query.name_contains ? name.find(query.name) == std::string::npos : name != query.name) return false;
  }
  if (!query.description.empty() && take(atspi_accessible_get_description(widget, nullptr)) != query.description)
    return false;
  if (query.showing && !has_state(widget, ATSPI_STATE_SHOWING)) return false;
  if (query.sensitive && !has_state(widget, ATSPI_STATE_SENSITIVE)) return false;
  return true;
}

// Depth first, children in order; hidden subtrees are skipped when only showing widgets count.
Accessible search(AtspiAccessible* root, const WidgetQuery& query, int depth, int* budget) {
  // The whole walk shares one budget through the pointer: 20000 widgets are examined, the next one
  // takes it below zero, and every later branch ends at once. A null child costs nothing, as it is
  // tested first.
  if (!root || depth > kMaxDepth || --*budget < 0) return nullptr;
  // The handle that holds this widget is released as the recursion unwinds, so the result needs a
  // reference of its own.
  if (matches(root, query)) return Accessible::retain(root);
  // A window of a program is a child of its application; hidden ones are skipped too.
  if (query.showing && depth > 1) {
    // find starts the application at depth 1, which exempts it; its windows at depth 2 are the
    // first that can be cut off with their whole subtree.
    const AtspiRole role = atspi_accessible_get_role(root, nullptr);
    if (role != ATSPI_ROLE_APPLICATION && !has_state(root, ATSPI_STATE_SHOWING)) return nullptr;
  }
  const gint count = atspi_accessible_get_child_count(root, nullptr);
  for (gint i = 0; i < count; ++i) {
    Accessible child = Accessible::adopt(atspi_accessible_get_child_at_index(root, i, nullptr));
    if (auto found = search(child.get(), query, depth + 1, budget)) return found;
  }
  return nullptr;
}

void dump_below(AtspiAccessible* at, int depth, int* budget, std::string* out) {
  if (!at || depth > kMaxDepth || --*budget < 0) return;
  const bool shown = has_state(at, ATSPI_STATE_SHOWING);
  gchar* role = atspi_accessible_get_role_name(at, nullptr);
  out->append(static_cast<std::size_t>(depth) * 2, ' ');
  *out += std::string(shown ? "" : "(hidden) ") + (role ? role : "?") + " '" + name_of(at) + "' '" +
          take(atspi_accessible_get_description(at, nullptr)) + "'\n";
  g_free(role);
  // A hidden widget gets a line of its own but its children get none. The application at depth 1
  // is walked either way, so its hidden windows are still listed.
  if (!shown && depth > 1) return;
  const gint count = atspi_accessible_get_child_count(at, nullptr);
  for (gint i = 0; i < count; ++i) {
    Accessible child = Accessible::adopt(atspi_accessible_get_child_at_index(at, i, nullptr));
    dump_below(child.get(), depth + 1, budget, out);
  }
}

}  // namespace

std::string WidgetTree::dump(const std::string& program) const {
  std::string out;
  if (!ready_) return out;
  Accessible desktop = Accessible::adopt(atspi_get_desktop(0));
  const gint count = atspi_accessible_get_child_count(desktop.get(), nullptr);
  for (gint i = 0; i < count; ++i) {
    Accessible app = Accessible::adopt(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
    if (!app || name_of(app.get()) != program) continue;
    int budget = kMaxNodes;
    dump_below(app.get(), 1, &budget, &out);
  }
  return out;
}

WidgetTree& WidgetTree::get() {
  // Never deleted, so the reader stays usable while other static objects are destroyed at exit.
  static WidgetTree* ui = new WidgetTree();
  return *ui;
}

WidgetTree::WidgetTree() {
  // The binary's one accessibility bus, which the viewers of the roads join.
  auto& bus = corvanes::e2e::viewer::AccessibilityBus::get();
  if (!bus.ready()) {
    why_ = bus.why();
    return;
  }
  ready_ = true;
}

// The root is tested too and may itself be the match. Starting at depth 2 puts it under the
// showing rule, so a hidden root ends such a search at once.
Accessible WidgetTree::find_below(AtspiAccessible* root, const WidgetQuery& query) const {
  int budget = kMaxNodes;
  return search(root, query, 2, &budget);
}

Accessible WidgetTree::find(const std::string& program, const WidgetQuery& query) const {
  if (!ready_) return nullptr;
  Accessible desktop = Accessible::adopt(atspi_get_desktop(0));
  const gint count = atspi_accessible_get_child_count(desktop.get(), nullptr);
  for (gint i = 0; i < count; ++i) {
    Accessible app = Accessible::adopt(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
    if (!app || name_of(app.get()) != program) continue;
    int budget = kMaxNodes;
    if (auto found = search(app.get(), query, 1, &budget)) return found;
  }
  return nullptr;
}

Accessible WidgetTree::wait_for(const std::string& program, const WidgetQuery& query,
                                std::chrono::milliseconds timeout) const {
  Accessible found;
  // The assignment keeps the last attempt's result: the widget that ended the wait, or none after
  // a timeout.
  run_until([&] { return static_cast<bool>(found = find(program, query)); }, timeout);
  return found;
}

// No match counts as gone whatever the cause, so also when the program is not on the bus or
// ready() is false.
bool WidgetTree::wait_gone(const std::string& program, const WidgetQuery& query,
                           std::chrono::milliseconds timeout) const {
  return run_until([&] { return !find(program, query); }, timeout);
}

bool WidgetTree::press(AtspiAccessible* widget) {
  if (!widget) return false;
  AtspiAction* action = atspi_accessible_get_action_iface(widget);
  if (!action) return false;
  const gint count = atspi_action_get_n_actions(action, nullptr);
  // Starts at the first action, or at -1 when there is none, which prevents the call below. With
  // the actions "press" and "click", chosen goes from 0 to 1.
  gint chosen = count > 0 ? 0 : -1;
  for (gint i = 0; i < count; ++i)
    if (take(atspi_action_get_action_name(action, i, nullptr)) == "click") chosen = i;
  const bool done = chosen >= 0 && atspi_action_do_action(action, chosen, nullptr);
  g_object_unref(action);
  return done;
}

std::string WidgetTree::text(AtspiAccessible* widget) {
  if (!widget) return "";
  AtspiText* text = atspi_accessible_get_text_iface(widget);
  // Only a widget without the text interface falls back to its name; an empty entry gives an empty
  // text.
  if (!text) return name_of(widget);
  std::string out = take(atspi_text_get_text(text, 0, -1, nullptr));
  g_object_unref(text);
  return out;
}

bool WidgetTree::showing(AtspiAccessible* widget) { return widget && has_state(widget, ATSPI_STATE_SHOWING); }

bool WidgetTree::checked(AtspiAccessible* widget) { return widget && has_state(widget, ATSPI_STATE_CHECKED); }

std::optional<WidgetTree::Box> WidgetTree::box(AtspiAccessible* widget) {
  if (!widget) return std::nullopt;
  AtspiComponent* component = atspi_accessible_get_component_iface(widget);
  if (!component) return std::nullopt;
  AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr);
  g_object_unref(component);
  if (!rect) return std::nullopt;
  Box out{rect->x, rect->y, rect->width, rect->height};
  g_free(rect);
  return out;
}

// The widget must itself offer the selection interface; index counts its children from 0.
bool WidgetTree::select(AtspiAccessible* widget, int index) {
  if (!widget) return false;
  AtspiSelection* selection = atspi_accessible_get_selection_iface(widget);
  if (!selection) return false;
  const bool done = atspi_selection_select_child(selection, index, nullptr);
  g_object_unref(selection);
  return done;
}

bool WidgetTree::set_text(AtspiAccessible* widget, const std::string& text) {
  if (!widget) return false;
  AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(widget);
  if (!editable) return false;
  // Replaces the whole content in one call, without key presses, so the old text need not be
  // cleared first.
  const bool done = atspi_editable_text_set_text_contents(editable, text.c_str(), nullptr);
  g_object_unref(editable);
  return done;
}

bool WidgetTree::focus(AtspiAccessible* widget) {
  if (!widget) return false;
  AtspiComponent* component = atspi_accessible_get_component_iface(widget);
  if (!component) return false;
  const bool done = atspi_component_grab_focus(component, nullptr);
  g_object_unref(component);
  return done;
}

}  // namespace corvanes::testing
