#pragma once

// The dialog "Full Screen Across Selected Monitors" (class "VyxMonitorSelectionDialog", a
// GtkDialog with its composite template): the local monitors as a scaled-down map of toggle
// tiles in the fixed container "area". The user picks a connected group of two or more monitors;
// Apply stores the choice for this arrangement of monitors and makes the window fullscreen
// across it.
//
//   auto dialog = VyxMonitorSelectionDialog::create();
//   dialog->setup(window);                 // again on an open dialog: everything anew
//   ... on Apply: dialog->save_selection(window);
//
// The geometry, adjacency, connectivity and preselection rules are plain functions below.

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/glib/ref.hpp"
#include "vyx/rect.hpp"

namespace viewer::window {

struct VyxWindow;

namespace monitor_selection {

// A tile's text: "{name} ({width}x{height})", "(NULL)" for a monitor without a name.
std::string entry_text(const std::optional<std::string>& name, const vyx::Rect& rect);
// A rectangle as stored in the settings: "x,y,width,height".
std::string rect_text(const vyx::Rect& rect);

// What a screen reader says for a tile: "Monitor {id}, {width} by {height}", translated.
std::string tile_name(std::uint32_t id, const vyx::Rect& rect);

// The indices of the rectangles in reading order, the order in which Tab visits their tiles:
// row by row from the top, each row from left to right. A row is the topmost rectangle left and
// every other one that starts above its bottom edge; so monitors side by side form one row
// whatever their heights, and a monitor below them starts the next.
std::vector<std::size_t> reading_order(const std::vector<vyx::Rect>& rects);

// For each rectangle, the ids (index + 1, ascending) of the other rectangles that touch or
// overlap it; a shared edge or a single shared corner counts. Compared as unsigned 32-bit values.
std::vector<std::vector<std::uint32_t>> adjacent_ids(const std::vector<vyx::Rect>& rects);

// A float as a pixel count: truncated toward zero, saturated at the 32-bit limits, NaN gives 0.
std::int32_t to_pixels(float value) noexcept;

// Where the map of monitors is drawn inside an area of aw x ah pixels: the bounding rectangle
// scaled to fit with 20 pixels to spare on each side, centred.
struct DrawingBox {
  float width = 0;
  float height = 0;
  float offset_x = 0;
  float offset_y = 0;
};
DrawingBox drawing_box(std::int32_t area_width, std::int32_t area_height, std::uint32_t bounding_width,
                       std::uint32_t bounding_height);

struct Tile {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const Tile&, const Tile&) = default;
};
// One tile per rectangle; none when the bounding rectangle has no width or no height.
std::vector<Tile> tile_geometry(std::int32_t area_width, std::int32_t area_height, std::uint32_t bounding_width,
                                std::uint32_t bounding_height, const std::vector<vyx::Rect>& rects);

// Which rectangles the saved choice preselects: only when `saved_layout` (rectangle texts
// separated by single spaces) describes exactly these rectangles; then those in `saved_selection`.
std::vector<bool> preselection(const std::vector<vyx::Rect>& rects, std::string_view saved_layout,
                               std::string_view saved_selection);

// One tile's state for the selection rules.
struct SelectionEntry {
  std::uint32_t id = 0;
  std::vector<std::uint32_t> adjacent;
  bool selected = false;
};
// Whether the selected entries other than `entry` still form one connected group.
bool selection_is_connected(const SelectionEntry& entry, const std::vector<SelectionEntry>& entries,
                            std::size_t n_selected);
// Whether the tile with `id` may be toggled now: with nothing selected every tile; a selected
// one when the rest stays connected without it; an unselected one next to a selected one.
bool tile_sensitive(std::uint32_t id, const std::vector<SelectionEntry>& entries);
// Apply needs two monitors or more.
bool apply_sensitive(const std::vector<SelectionEntry>& entries);

}  // namespace monitor_selection

struct VyxMonitorSelectionDialog {
  GtkDialog parent_instance;

  // A new dialog with "use-header-bar" 1; not shown.
  static corvanes::glib::Ref<VyxMonitorSelectionDialog> create();

  // Fills the dialog from the window's current client display layout, anew on every call.
  void setup(VyxWindow* window);
  // Recomputes Apply's sensitivity and every tile's.
  void update_selection();
  // Stores the choice in the settings and makes `window` fullscreen across it.
  void save_selection(VyxWindow* window);
  // The settings store the saved choice is read from and written to: GSettings' default one
  // until another is given.
  void use_settings_backend(GSettingsBackend* backend);

  // The tiles in the area, in their order.
  std::vector<GtkWidget*> tiles() const;
};

struct VyxMonitorSelectionDialogClass {
  GtkDialogClass parent_class;
};

GType vyx_monitor_selection_dialog_get_type();

}  // namespace viewer::window
