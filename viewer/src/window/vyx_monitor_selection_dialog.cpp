/*
 * Lets the user choose several of the client's monitors, drawn as scaled toggle tiles, and puts
 * the window in full screen on them. `setup` turns the client's display layout into entries,
 * restores a saved choice that still fits and makes the tiles. A toggle changes its entry first,
 * then the sensitivity of the tiles and of the Apply response is worked out again from the
 * entries. `save_selection` reads the same entries, so it has to follow `setup`. The geometry and
 * the selection rules are plain functions that work without widgets.
 */
#include "viewer/src/window/vyx_monitor_selection_dialog.hpp"

#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <set>
#include <utility>

#include "common/glib/connect.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/weak_ref.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/base/translated_text.hpp"
#include "viewer/src/config/settings_schemas.hpp"
#include "viewer/src/logging/log.hpp"
#include "viewer/src/monitors/multi_monitor.hpp"
#include "viewer/src/monitors/vyx_monitor_bin.hpp"
#include "viewer/src/window/vyx_window.hpp"
#include "vyx/display.hpp"

namespace viewer::window {

namespace glib = corvanes::glib;

namespace monitor_selection {

// A head without a name still gets a text, such as "(NULL) (1920x1080)".
std::string entry_text(const std::optional<std::string>& name, const vyx::Rect& rect) {
  return fmt::format("{} ({}x{})", name ? *name : std::string("(NULL)"), rect.width, rect.height);
}

std::string tile_name(std::uint32_t id, const vyx::Rect& rect) {
  return base::translated_text("Monitor {}, {} by {}", id, rect.width, rect.height);
}

// Gives indexes into `rects`, not ids. Each pass takes the topmost rectangle left and puts in its
// row those that start above its bottom edge. With 1920x1080 monitors at (1920,0), (0,200) and
// (0,1280), the first row ends at 1080 and takes the first two, sorted by x; the third makes a row
// of its own: 1, 0, 2.
std::vector<std::size_t> reading_order(const std::vector<vyx::Rect>& rects) {
  std::vector<std::size_t> left(rects.size());
  std::iota(left.begin(), left.end(), std::size_t{0});
  // From the top, then from the left: each row starts with the first of those left.
  std::stable_sort(left.begin(), left.end(), [&](std::size_t a, std::size_t b) {
    return std::pair(rects[a].y, rects[a].x) < std::pair(rects[b].y, rects[b].x);
  });
  std::vector<std::size_t> order;
  while (!left.empty()) {
    const vyx::Rect& first = rects[left.front()];
    // In 64 bits, since y plus height can go past the 32-bit range.
    const std::int64_t bottom = std::int64_t{first.y} + first.height;
    std::vector<std::size_t> row;
    std::vector<std::size_t> rest;
    // The first index enters the row untested, so even a rectangle of no height leaves `left` and
    // the loop comes to an end.
    for (std::size_t index : left) (row.empty() || rects[index].y < bottom ? row : rest).push_back(index);
    std::stable_sort(row.begin(), row.end(), [&](std::size_t a, std::size_t b) { return rects[a].x < rects[b].x; });
    order.insert(order.end(), row.begin(), row.end());
    left = std::move(rest);
  }
  return order;
}

// The form in which a monitor is saved and later recognised, such as "1920,0,1920,1080". It must
// hold no space, because spaces separate the monitors in the saved lists, and a new form would no
// longer match what is already saved.
std::string rect_text(const vyx::Rect& rect) {
  return fmt::format("{},{},{},{}", rect.x, rect.y, rect.width, rect.height);
}

// Two monitors are adjacent unless a gap parts them on one of the axes. The comparisons are
// strict, so a shared edge or corner is enough: next to a monitor from x 0 with width 1920, one at
// x 1920 is adjacent and one at x 1921 is apart. The numbers given are positions in `rects` plus
// one.
std::vector<std::vector<std::uint32_t>> adjacent_ids(const std::vector<vyx::Rect>& rects) {
  auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
  std::vector<std::vector<std::uint32_t>> result(rects.size());
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const vyx::Rect& s = rects[i];
    for (std::size_t j = 0; j < rects.size(); ++j) {
      if (j == i) continue;
      const vyx::Rect& r = rects[j];
      const bool apart = u(r.x) > u(s.x) + u(s.width) || u(s.x) > u(r.x) + u(r.width) ||
                         u(r.y) > u(s.y) + u(s.height) || u(s.y) > u(r.y) + u(r.height);
      if (!apart) result[i].push_back(static_cast<std::uint32_t>(j + 1));
    }
  }
  return result;
}

// C++ leaves the conversion of a float outside the integer's range undefined, so NaN becomes 0 and
// values too large or too small become the nearest limit. Others lose their fraction toward zero:
// 107.5 gives 107.
std::int32_t to_pixels(float value) noexcept {
  if (std::isnan(value)) return 0;
  // The largest 32-bit integer has no exact float and rounds up to 2147483648, which no longer
  // fits; hence >= and not >.
  if (value >= static_cast<float>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (value <= static_cast<float>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// Fits the bounding rectangle into the area at its own aspect, takes 40 off each dimension and
// centres the result. An area of 800 by 400 with bounds of 3840 by 1080 (aspect 3.56) is limited
// by its width: 800 by 225, then 760 by 185, at offsets 20 and 107.5. The bounding height must not
// be 0, as it is a divisor here.
DrawingBox drawing_box(std::int32_t area_width, std::int32_t area_height, std::uint32_t bounding_width,
                       std::uint32_t bounding_height) {
  const auto aw = static_cast<float>(area_width);
  const auto ah = static_cast<float>(area_height);
  const float aspect = static_cast<float>(bounding_width) / static_cast<float>(bounding_height);
  DrawingBox box;
  // An area wider in proportion than the layout is limited by its height, otherwise by its width.
  if (aw / ah > aspect) {
    box.height = ah;
    box.width = aspect * ah;
  } else {
    box.width = aw;
    box.height = aw / aspect;
  }
  // Taken off after the fit; the offsets below share it out, which leaves at least 20 on each
  // side.
  box.width -= 40.0f;
  box.height -= 40.0f;
  box.offset_x = (aw - box.width) * 0.5f;
  box.offset_y = (ah - box.height) * 0.5f;
  return box;
}

// Scales each rectangle by its share of the bounding size; positions get the box's offset, sizes
// do not. In the 760 wide box at offset 20, a monitor at x 1920 and 1920 wide, out of 3840, lands
// at x 400 with width 380. The tiles keep the order of `rects`, by which `setup` pairs them with
// its entries. A bounding size of 0 gives no tiles, which also keeps the divisions valid.
std::vector<Tile> tile_geometry(std::int32_t area_width, std::int32_t area_height, std::uint32_t bounding_width,
                                std::uint32_t bounding_height, const std::vector<vyx::Rect>& rects) {
  std::vector<Tile> tiles;
  if (bounding_width == 0 || bounding_height == 0) return tiles;
  const DrawingBox box = drawing_box(area_width, area_height, bounding_width, bounding_height);
  const auto bw = static_cast<float>(bounding_width);
  const auto bh = static_cast<float>(bounding_height);
  for (const vyx::Rect& rect : rects) {
    tiles.push_back({to_pixels(static_cast<float>(rect.x) / bw * box.width + box.offset_x),
                     to_pixels(static_cast<float>(rect.y) / bh * box.height + box.offset_y),
                     to_pixels(static_cast<float>(rect.width) / bw * box.width),
                     to_pixels(static_cast<float>(rect.height) / bh * box.height)});
  }
  return tiles;
}

namespace {

// The texts between single spaces (an empty text between two spaces in a row included).
std::set<std::string> split_at_spaces(std::string_view text) {
  std::set<std::string> parts;
  while (true) {
    const std::size_t space = text.find(' ');
    // Without a further space the position is npos and substr takes all that is left, so the last
    // part is added before the loop stops.
    parts.emplace(text.substr(0, space));
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return parts;
}

// Null when no entry has the id. The pointer leads into `entries` and is good only while that
// vector stays unchanged.
const SelectionEntry* find_entry(const std::vector<SelectionEntry>& entries, std::uint32_t id) {
  for (const SelectionEntry& entry : entries) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

// Depth-first through selected monitors only, never through `excluded`.
void visit_adjacent(std::uint32_t id, std::uint32_t excluded, const std::vector<SelectionEntry>& entries,
                    std::set<std::uint32_t>& visited) {
  if (visited.contains(id) || id == excluded) return;
  const SelectionEntry* entry = find_entry(entries, id);
  if (!entry || !entry->selected) return;
  visited.insert(id);
  for (std::uint32_t next : entry->adjacent) visit_adjacent(next, excluded, entries, visited);
}

std::size_t selected_count(const std::vector<SelectionEntry>& entries) {
  std::size_t n = 0;
  for (const SelectionEntry& entry : entries) n += entry.selected ? 1 : 0;
  return n;
}

}  // namespace

// Restores the saved choice only if the saved layout has as many distinct monitors as there are
// now and holds each present one, in whatever order. A monitor moved, resized, added or removed
// leaves everything unselected. The result goes by the index of `rects`.
std::vector<bool> preselection(const std::vector<vyx::Rect>& rects, std::string_view saved_layout,
                               std::string_view saved_selection) {
  std::vector<bool> selected(rects.size(), false);
  const std::set<std::string> layout = split_at_spaces(saved_layout);
  if (layout.size() != rects.size()) return selected;
  for (const vyx::Rect& rect : rects) {
    if (!layout.contains(rect_text(rect))) return selected;
  }
  const std::set<std::string> selection = split_at_spaces(saved_selection);
  for (std::size_t i = 0; i < rects.size(); ++i) selected[i] = selection.contains(rect_text(rects[i]));
  return selected;
}

// Tells whether the other selected monitors still hang together without `entry`, which must itself
// be selected: the walk never enters it, and the plus one counts it. With 1, 2 and 3 in a row, all
// selected, the walk for 2 starts at 1 and reaches nothing else, so 1 + 1 is not 3; for 1 it
// starts at 2 and reaches 3, so 2 + 1 is 3.
bool selection_is_connected(const SelectionEntry& entry, const std::vector<SelectionEntry>& entries,
                            std::size_t n_selected) {
  if (entries.empty()) return n_selected == 1;
  const SelectionEntry* start = nullptr;
  for (const SelectionEntry& other : entries) {
    if (other.selected && other.id != entry.id) {
      start = &other;
      break;
    }
  }
  // No other monitor is selected, so a lone selected one can be switched off again.
  if (!start) return n_selected == 1;
  std::set<std::uint32_t> visited;
  visit_adjacent(start->id, entry.id, entries, visited);
  return visited.size() + 1 == n_selected;
}

// With nothing selected, a choice may start anywhere. From then on a selected tile can be switched
// off only if the rest stays connected, and another can be switched on only beside a selected one,
// so a toggle does not split a connected selection.
bool tile_sensitive(std::uint32_t id, const std::vector<SelectionEntry>& entries) {
  const std::size_t n_selected = selected_count(entries);
  if (n_selected == 0) return true;
  const SelectionEntry* entry = find_entry(entries, id);
  if (!entry) return false;
  if (entry->selected) return selection_is_connected(*entry, entries, n_selected);
  for (std::uint32_t next : entry->adjacent) {
    if (const SelectionEntry* neighbour = find_entry(entries, next); neighbour && neighbour->selected) return true;
  }
  return false;
}

bool apply_sensitive(const std::vector<SelectionEntry>& entries) { return selected_count(entries) >= 2; }

}  // namespace monitor_selection

namespace {

constexpr auto kMonitorSelectionDialogLog = logging::Target::viewer("viewer::monitor_selection_dialog");

// What the dialog keeps of a monitor. `head` stays here because saving builds the full screen
// layout from it; `adjacent` is filled in a second pass, once the rectangles are all known;
// `selected` follows the tile's toggle button.
struct MonitorEntry {
  std::string text;
  vyx::DisplayHead head;
  std::vector<std::uint32_t> adjacent;
  std::uint32_t id = 0;
  bool selected = false;
};

// Each set-up makes the entries, the bounding size and the Tab order anew, while the settings
// backend and the "focus" connection stay from one set-up to the next.
struct MonitorSelectionDialogPrivate {
  GtkFixed* area = nullptr;
  std::vector<MonitorEntry> entries;
  std::uint32_t bounding_width = 0;
  std::uint32_t bounding_height = 0;
  glib::Ref<GSettingsBackend> settings_backend;
  // The tiles in the order Tab visits them (reading order), and whether the area asks for it.
  std::vector<glib::WeakRef<GtkWidget>> tab_order;
  // Keeps a second set-up from connecting the "focus" handler again, which would run it twice for
  // each Tab.
  bool tab_order_connected = false;
};

using MonitorSelectionDialogDef =
    glib::ClassDef<VyxMonitorSelectionDialog, VyxMonitorSelectionDialogClass, MonitorSelectionDialogPrivate>;

void class_init(VyxMonitorSelectionDialogClass* klass) {
  base::class_setup::require_gtk();
  base::class_setup::no_properties(klass);
  glib::set_template<MonitorSelectionDialogDef>(GTK_WIDGET_CLASS(klass),
                                                "/com/ostrel/corvanesclient/ui/monitor_selection_dialog.ui",
                                                {{"area", &MonitorSelectionDialogPrivate::area}});
}

// Creates the template's children and thereby sets `area`, on which the other methods rely without
// a test for null.
void instance_init(VyxMonitorSelectionDialog* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

std::vector<monitor_selection::SelectionEntry> selection_entries(const std::vector<MonitorEntry>& entries) {
  std::vector<monitor_selection::SelectionEntry> result;
  for (const MonitorEntry& entry : entries) result.push_back({entry.id, entry.adjacent, entry.selected});
  return result;
}

// The list is a copy made by GTK, so the walk goes on undisturbed while each destroyed child
// leaves the area. Only the list is freed here.
void destroy_children(GtkFixed* area) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* child = children; child; child = child->next) gtk_widget_destroy(GTK_WIDGET(child->data));
  g_list_free(children);
}

// The entry has to change before the update, which reads the entries and not the buttons.
void on_monitor_toggled(VyxMonitorSelectionDialog* self, std::uint32_t id, bool active) {
  for (MonitorEntry& entry : MonitorSelectionDialogDef::priv(self).entries) {
    if (entry.id == id) entry.selected = active;
  }
  self->update_selection();
}

// Tab and Shift+Tab across the tiles in reading order (GTK's own order goes by the tiles'
// middles, so that a shorter monitor right of a taller one would come first). Other directions,
// the arrows, keep GTK's order by place.
bool on_area_focus(VyxMonitorSelectionDialog* self, GtkDirectionType direction) {
  if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) return false;
  MonitorSelectionDialogPrivate& p = MonitorSelectionDialogDef::priv(self);
  // Tiles destroyed since the last set-up drop out here; the references keep the others alive
  // while moving the focus runs other handlers.
  std::vector<glib::Ref<GtkWidget>> tiles;
  for (const auto& weak : p.tab_order) {
    if (auto tile = weak.lock()) tiles.push_back(std::move(tile));
  }
  if (direction == GTK_DIR_TAB_BACKWARD) std::reverse(tiles.begin(), tiles.end());
  auto next = tiles.begin();
  if (GtkWidget* focused = gtk_container_get_focus_child(GTK_CONTAINER(p.area))) {
    // The area's focus child is the tile itself, not the button inside it, so it can be compared
    // with the tiles directly.
    next = std::find_if(tiles.begin(), tiles.end(), [&](const auto& tile) { return tile.get() == focused; });
    if (next != tiles.end()) {
      // The tile that has the focus is asked first, as it may have a further place for it inside;
      // only when it declines is the next one tried.
      if (gtk_widget_child_focus(next->get(), direction)) return true;
      ++next;
    } else {
      next = tiles.begin();
    }
  }
  for (; next != tiles.end(); ++next) {
    if (gtk_widget_child_focus(next->get(), direction)) return true;
  }
  // Past the last tile: the focus leaves the area, without GTK's own order trying it again.
  g_signal_stop_emission_by_name(p.area, "focus");
  return false;
}

// A failure is logged and goes no further, so a read-only key does not keep `save_selection` from
// going on to full screen.
void write_setting(GSettings* settings, const char* key, const std::string& value) {
  if (!g_settings_is_writable(settings, key) || !g_settings_set_string(settings, key, value.c_str())) {
    // GSettings gives no reason when it refuses a value; a refused key is a read-only key.
    logging::warn(kMonitorSelectionDialogLog, "Unable to save the monitor {}: {}", key, "Can't set readonly key");
  }
}

}  // namespace

// "use-header-bar" can be set only while a GtkDialog is being constructed, so it is passed here.
corvanes::glib::Ref<VyxMonitorSelectionDialog> VyxMonitorSelectionDialog::create() {
  return glib::new_object<VyxMonitorSelectionDialog>(vyx_monitor_selection_dialog_get_type(), "use-header-bar", 1);
}

// Can be called again: entries, tiles and Tab order are then rebuilt from the present layout. When
// no layout can be had, the entries stay empty, no tile is made and the Apply response is
// insensitive.
void VyxMonitorSelectionDialog::setup(VyxWindow* window) {
  MonitorSelectionDialogPrivate& p = MonitorSelectionDialogDef::priv(this);
  p.entries.clear();
  p.bounding_width = p.bounding_height = 0;

  auto fill = [&]() -> bool {
    auto* viewer = window->connection_viewer();
    if (!viewer) return false;
    std::optional<vyx::Client> client = viewer->client();
    if (!client) return false;
    std::optional<vyx::DisplayCaps> caps;
    if (viewer->high_pixel_density()) caps = client->display().caps();
    std::optional<vyx::DisplayLayout> layout = monitors::multi_monitor::client_display_layout(GTK_WIDGET(window), caps);
    if (!layout) {
      logging::warn(kMonitorSelectionDialogLog, "Unable to obtain client display layout");
      return false;
    }
    std::vector<vyx::Rect> rects;
    for (std::uint32_t i = 0, n = layout->n_heads(); i < n; ++i) {
      std::optional<vyx::DisplayHead> head = layout->head(i);
      if (!head) continue;
      const vyx::Rect rect = head->rect();
      rects.push_back(rect);
      // Braces evaluate their parts from left to right, so the name is read before the head is
      // moved away.
      p.entries.push_back({monitor_selection::entry_text(head->name(), rect), std::move(*head), {}, i + 1, false});
    }
    const vyx::Rect bounds = layout->bounding_rect();
    p.bounding_width = static_cast<std::uint32_t>(bounds.width);
    p.bounding_height = static_cast<std::uint32_t>(bounds.height);
    // `rects` and the entries grew together, so one index means the same monitor in both, here and
    // for the preselection below.
    const auto adjacent = monitor_selection::adjacent_ids(rects);
    for (std::size_t i = 0; i < p.entries.size(); ++i) p.entries[i].adjacent = adjacent[i];

    const glib::Ref<GSettings> settings =
        glib::open_settings(config::kStateLatestMonitorsSchema, p.settings_backend.get());
    const std::vector<bool> preselected = monitor_selection::preselection(
        rects, glib::string_setting(settings.get(), "layout"), glib::string_setting(settings.get(), "selection"));
    for (std::size_t i = 0; i < p.entries.size(); ++i) p.entries[i].selected = preselected[i];
    return true;
  };
  const bool filled = fill();

  // Tiles of an earlier set-up never outlive their entries.
  destroy_children(p.area);
  p.tab_order.clear();
  if (!p.tab_order_connected) {
    p.tab_order_connected = true;
    glib::connect(p.area, "focus", this,
                  [this](GtkDirectionType direction) -> bool { return on_area_focus(this, direction); });
  }
  if (filled && p.bounding_width != 0 && p.bounding_height != 0) {
    gint area_width = 0;
    gint area_height = 0;
    // The size the area asks for, since it may have no allocation before the dialog is shown.
    // Measured after the old tiles are destroyed, because a GtkFixed asks for room for its
    // children too.
    gtk_widget_get_preferred_width(GTK_WIDGET(p.area), &area_width, nullptr);
    gtk_widget_get_preferred_height(GTK_WIDGET(p.area), &area_height, nullptr);
    std::vector<vyx::Rect> rects;
    for (const MonitorEntry& entry : p.entries) rects.push_back(entry.head.rect());
    const auto tiles =
        monitor_selection::tile_geometry(area_width, area_height, p.bounding_width, p.bounding_height, rects);
    // Indexed like `rects`, so that the indexes from `reading_order` can pick the tiles from it.
    std::vector<glib::WeakRef<GtkWidget>> made;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      const MonitorEntry& entry = p.entries[i];
      auto bin = monitors::VyxMonitorBin::create(entry.id, entry.text, tiles[i].width, tiles[i].height);
      made.emplace_back(GTK_WIDGET(bin.get()));
      // The label shows only the number: a screen reader says the number and the size.
      atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(bin->button())),
                          monitor_selection::tile_name(entry.id, rects[i]).c_str());
      // Set before "toggled" is connected: the entry already holds this state, and the handler
      // would otherwise run an update while tiles are still being made.
      gtk_toggle_button_set_active(bin->button(), entry.selected);
      // The handler keeps the id and not the entry, whose place in memory does not last when the
      // entries are filled again.
      const std::uint32_t id = entry.id;
      glib::connect(bin->button(), "toggled", this, [this, id](GtkToggleButton* button) {
        on_monitor_toggled(this, id, gtk_toggle_button_get_active(button) != FALSE);
      });
      gtk_widget_show(GTK_WIDGET(bin.get()));
      gtk_fixed_put(p.area, GTK_WIDGET(bin.get()), tiles[i].x, tiles[i].y);
    }
    for (std::size_t index : monitor_selection::reading_order(rects)) {
      if (index < made.size()) p.tab_order.push_back(made[index]);
    }
  }
  // Needed even without tiles, so that the Apply response is switched off.
  update_selection();
}

// Works from the entries alone and changes only what can be clicked, not which buttons are active,
// so it sets off no further "toggled".
void VyxMonitorSelectionDialog::update_selection() {
  MonitorSelectionDialogPrivate& p = MonitorSelectionDialogDef::priv(this);
  const auto entries = selection_entries(p.entries);
  std::vector<std::uint32_t> selected;
  for (const auto& entry : entries) {
    if (entry.selected) selected.push_back(entry.id);
  }
  logging::debug(kMonitorSelectionDialogLog, "Selected monitors: {}", selected);
  gtk_dialog_set_response_sensitive(GTK_DIALOG(this), GTK_RESPONSE_APPLY, monitor_selection::apply_sensitive(entries));
  for (GtkWidget* tile : tiles()) {
    // The cast relies on `setup`, which empties the area and then puts only VyxMonitorBin widgets
    // in it.
    const std::uint32_t id = reinterpret_cast<monitors::VyxMonitorBin*>(tile)->id();
    gtk_widget_set_sensitive(tile, monitor_selection::tile_sensitive(id, entries));
  }
}

// Saves the whole layout beside the choice, because `preselection` needs it to tell whether the
// choice still fits. Two chosen 1920x1080 monitors side by side are saved as "0,0,1920,1080
// 1920,0,1920,1080". The window gets the chosen heads in the order of the entries.
void VyxMonitorSelectionDialog::save_selection(VyxWindow* window) {
  std::vector<vyx::DisplayHead> heads;
  std::vector<std::string> selection;
  std::vector<std::string> layout;
  glib::Ref<GSettingsBackend> backend;
  {
    // The private data is read only in this block; the steps below use the values collected here,
    // whatever happens to the entries meanwhile.
    const MonitorSelectionDialogPrivate& p = MonitorSelectionDialogDef::priv(this);
    backend = p.settings_backend;
    for (const MonitorEntry& entry : p.entries) {
      const std::string text = monitor_selection::rect_text(entry.head.rect());
      layout.push_back(text);
      if (!entry.selected) continue;
      selection.push_back(text);
      heads.push_back(entry.head);
    }
  }
  const glib::Ref<GSettings> settings = glib::open_settings(config::kStateLatestMonitorsSchema, backend.get());
  write_setting(settings.get(), "selection", fmt::format("{}", fmt::join(selection, " ")));
  write_setting(settings.get(), "layout", fmt::format("{}", fmt::join(layout, " ")));
  window->fullscreen_on_layout(vyx::DisplayLayout::new_(heads));
}

// Has to come before `setup` if the saved choice is to be read from this backend; `save_selection`
// then writes to the same one. The dialog keeps its own reference.
void VyxMonitorSelectionDialog::use_settings_backend(GSettingsBackend* backend) {
  MonitorSelectionDialogDef::priv(this).settings_backend = glib::Ref<GSettingsBackend>::retain(backend);
}

// The pointers are borrowed: they hold until the tiles are destroyed, at the latest by the next
// `setup`. Only the list around them is freed.
std::vector<GtkWidget*> VyxMonitorSelectionDialog::tiles() const {
  std::vector<GtkWidget*> result;
  GList* children = gtk_container_get_children(GTK_CONTAINER(MonitorSelectionDialogDef::priv(this).area));
  for (GList* child = children; child; child = child->next) result.push_back(GTK_WIDGET(child->data));
  g_list_free(children);
  return result;
}

GType vyx_monitor_selection_dialog_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return MonitorSelectionDialogDef::register_type(
        {"VyxMonitorSelectionDialog", GTK_TYPE_DIALOG, class_init, instance_init});
  });
}

}  // namespace viewer::window
