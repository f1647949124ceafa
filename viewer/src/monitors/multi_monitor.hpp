#pragma once

// The local monitors as SDK display layouts. GDK reports monitors in application pixels with an
// integer scale factor each; the session display works in device pixels. `normalize_monitors`
// converts the first into the second: one shared scale factor is a multiplication, mixed scale
// factors grow each high-pixel-density monitor in place and push the monitors beyond it aside,
// and arrangements that push would tear apart are refused.
//
// The core works on plain monitor records from any `MonitorSource`; the operations without a
// source read the default GDK display afresh on every call and keep nothing between calls.
//
//   auto layout = multi_monitor::client_display_layout(window, display.caps());
//   auto rects = multi_monitor::monitor_topology(display.caps());   // one per head of the layout

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vyx/display.hpp"
#include "vyx/rect.hpp"

namespace viewer::monitors::multi_monitor {

// One local monitor.
struct MonitorRecord {
  // The monitor's model; "(NULL)" when it has none; empty in plain records.
  std::string name;
  // Application pixels as read, device pixels after normalisation.
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t scale = 1;
  // The screen's resolution; 0 in plain records.
  std::uint32_t dpi = 0;
  // The monitor holds the caller's window; false in plain records.
  bool is_current = false;

  friend bool operator==(const MonitorRecord&, const MonitorRecord&) = default;
};

// The largest head the session display accepts, in device pixels.
struct HeadCaps {
  std::uint32_t max_head_width = 0;
  std::uint32_t max_head_height = 0;
};

// The display's capabilities as head limits (none without capabilities).
std::optional<HeadCaps> head_caps(const std::optional<vyx::DisplayCaps>& caps);

// Where monitors come from: GDK's default display (`gdk_monitors`) or a test's fake.
class MonitorSource {
 public:
  struct Monitor {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::optional<std::string> model;
    std::int32_t scale = 1;
  };

  virtual ~MonitorSource() = default;
  // False when there is no default display; the operations then have nothing to read.
  virtual bool has_display() const = 0;
  virtual int n_monitors() const = 0;
  // The monitor at `index` (0 to n_monitors() - 1), in application pixels.
  virtual Monitor monitor(int index) const = 0;
  // The default screen's resolution in dots per inch as reported (-1 for none set); none when
  // there is no default screen.
  virtual std::optional<double> screen_resolution() const = 0;
  // The index of the monitor that holds `widget`'s window; none when the widget has no window or
  // no monitor holds it.
  virtual std::optional<int> current_monitor(GtkWidget* widget) const = 0;
};

// The monitors of GDK's default display.
const MonitorSource& gdk_monitors();

// ---- The core --------------------------------------------------------------------------------

// Where monitor j lies relative to monitor i.
enum Adjacency : std::uint8_t { kNotAdjacent = 0, kAbove = 1, kRight = 2, kBelow = 4, kLeft = 8 };

// n x n codes, row-major: entry (i, j) says where record j lies relative to record i. Monitors
// that touch only at a corner are not adjacent.
struct AdjacencyMatrix {
  std::size_t n = 0;
  std::vector<std::uint8_t> codes;

  std::uint8_t at(std::size_t i, std::size_t j) const { return codes[i * n + j]; }
};
AdjacencyMatrix adjacency_matrix(const std::vector<MonitorRecord>& records);

// Whether `start` reaches one of `targets` (ascending) without passing through `excluded`; true
// when `start` is a target itself.
bool check_adjacency(const AdjacencyMatrix& matrix, std::size_t start, const std::vector<std::size_t>& targets,
                     std::size_t excluded);

// Converts the records to device pixels against `caps`; true on success. A failure (no caps, a
// head too large for them, unequal high-pixel-density scales, a monitor whose neighbours on both
// sides are joined around it) leaves the records as they were.
bool normalize_monitors(std::vector<MonitorRecord>& records, const std::optional<HeadCaps>& caps);

// The record as a head, moved by (-min_x, -min_y), each value taken as 32 bits.
vyx::DisplayHead record_to_head(const MonitorRecord& record, std::int64_t min_x, std::int64_t min_y);

// The application-pixel rectangle of the monitor behind head `index` of `layout`: the plain head
// of the first normalised head with that head's origin. None when no normalised head has it.
std::optional<vyx::Rect> head_rect_at(const vyx::DisplayLayout& layout, std::uint32_t index,
                                      const std::vector<vyx::DisplayHead>& normalised,
                                      const std::vector<vyx::DisplayHead>& plain);

// The screen resolution as a head's dpi: truncated and saturated; negatives and NaN give 0.
std::uint32_t dpi_from_resolution(double resolution);

// The full record of the monitor at `index`, current when it is `current`.
MonitorRecord monitor_record(const MonitorSource& source, int index, std::optional<int> current, std::uint32_t dpi);
// Geometry and scale only.
MonitorRecord plain_monitor_record(const MonitorSource& source, int index);

// ---- The operations --------------------------------------------------------------------------

// One head per monitor in the source's order, the monitor that holds `widget` primary,
// normalised where possible (application pixels otherwise) and moved so that the smallest x and
// y are 0. None without a display, without a window for the widget, or when no monitor holds it.
std::optional<vyx::DisplayLayout> client_display_layout(const MonitorSource& source, GtkWidget* widget,
                                                        const std::optional<HeadCaps>& caps);
std::optional<vyx::DisplayLayout> client_display_layout(GtkWidget* widget, const std::optional<vyx::DisplayCaps>& caps);

// Whether the monitors normalise against the caps; false without a display or without caps.
bool supports_high_pixel_density(const MonitorSource& source, const std::optional<HeadCaps>& caps);
bool supports_high_pixel_density(const std::optional<vyx::DisplayCaps>& caps);

// For each head of the normalised client layout, in its order, the application-pixel rectangle
// of the same monitor relative to the arrangement's top-left corner. None without a display.
std::optional<std::vector<vyx::Rect>> monitor_topology(const MonitorSource& source,
                                                       const std::optional<HeadCaps>& caps);
std::optional<std::vector<vyx::Rect>> monitor_topology(const std::optional<vyx::DisplayCaps>& caps);

// A copy of `layout` moved to the origin with exactly one primary head (the last one flagged, or
// the top-left one) and "(NULL)" for a head without a name. Without a layout: a warning and an
// empty layout; a layout without heads also gives an empty one.
vyx::DisplayLayout adjust_layout(std::optional<vyx::DisplayLayout> layout);

}  // namespace viewer::monitors::multi_monitor
