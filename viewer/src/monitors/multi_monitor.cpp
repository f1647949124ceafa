/*
 * Turns the monitors that GDK reports into display layouts for the session and into rectangles for
 * the local side. Monitors are read through a MonitorSource into records, normalize_monitors
 * rescales these from application to device pixels where the caps and the arrangement allow it,
 * and heads_of shifts them so that the smallest coordinates become 0. A failed normalisation
 * leaves the records untouched, which is why callers may ignore its result. Overloads without a
 * source pass in the GDK one. adjust_layout works apart from this path, on a finished layout.
 */
#include "viewer/src/monitors/multi_monitor.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <utility>

#include "viewer/src/logging/log.hpp"

namespace viewer::monitors::multi_monitor {
namespace {

constexpr auto kLog = logging::Target::multi_monitor("viewer::multi_monitor");

// Holds no state: every call asks GDK again, so a monitor plugged in between two calls can change
// counts and indices.
class GdkMonitors final : public MonitorSource {
 public:
  bool has_display() const override { return gdk_display_get_default() != nullptr; }

  int n_monitors() const override {
    GdkDisplay* display = gdk_display_get_default();
    return display ? gdk_display_get_n_monitors(display) : 0;
  }

  Monitor monitor(int index) const override {
    Monitor out;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_monitor(display, index) : nullptr;
    // With no display or an index out of range the caller gets a default Monitor, not an error.
    if (!monitor) return out;
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    out.x = geometry.x;
    out.y = geometry.y;
    out.width = geometry.width;
    out.height = geometry.height;
    if (const char* model = gdk_monitor_get_model(monitor)) out.model = model;
    out.scale = gdk_monitor_get_scale_factor(monitor);
    return out;
  }

  std::optional<double> screen_resolution() const override {
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return std::nullopt;
    // GDK answers -1 when no resolution is set; dpi_from_resolution turns that into 0.
    return gdk_screen_get_resolution(screen);
  }

  std::optional<int> current_monitor(GtkWidget* widget) const override {
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
    // A widget has no GdkWindow until it is realized, so asking too early yields no monitor.
    if (!display || !window) return std::nullopt;
    GdkMonitor* current = gdk_display_get_monitor_at_window(display, window);
    if (!current) return std::nullopt;
    // GDK hands back a monitor object, not a number; the index is found by comparing pointers.
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      if (gdk_display_get_monitor(display, i) == current) return i;
    }
    return std::nullopt;
  }
};

// The code of `b` relative to `a`, tested in the order above, below, right, left.
std::uint8_t adjacency_of(const MonitorRecord& a, const MonitorRecord& b) {
  // The comparisons are strict, so monitors that merely touch at a corner are not adjacent. With a
  // at x 0, width 1920, and b at x 1920, 1920 < 1920 fails and there is no horizontal overlap; if
  // their heights overlap, b is to the right of a.
  const bool horizontal_overlap = b.x < a.x + a.width && a.x < b.x + b.width;
  const bool vertical_overlap = b.y < a.y + a.height && a.y < b.y + b.height;
  if (horizontal_overlap && b.y + b.height == a.y) return kAbove;
  if (horizontal_overlap && a.y + a.height == b.y) return kBelow;
  if (vertical_overlap && a.x + a.width == b.x) return kRight;
  if (vertical_overlap && a.x == b.x + b.width) return kLeft;
  return kNotAdjacent;
}

// Swaps the low two bits with the next two, which turns a side into its opposite: 1 becomes 4, 8
// becomes 2, and 0 stays 0.
std::uint8_t mirrored(std::uint8_t code) { return static_cast<std::uint8_t>(((code << 2) & 0xC) | (code >> 2)); }

// The indices whose code in row `i` is `code`, ascending.
std::vector<std::size_t> with_code(const AdjacencyMatrix& matrix, std::size_t i, std::uint8_t code) {
  // Ascending order is more than neatness: check_adjacency runs a binary search on this list.
  std::vector<std::size_t> out;
  for (std::size_t j = 0; j < matrix.n; ++j) {
    if (matrix.at(i, j) == code) out.push_back(j);
  }
  return out;
}

// True when a monitor on the `first` side of `i` reaches one on the `second` side around it.
bool joined_around(const AdjacencyMatrix& matrix, std::size_t i, std::uint8_t first, std::uint8_t second) {
  const std::vector<std::size_t> targets = with_code(matrix, i, second);
  for (std::size_t start : with_code(matrix, i, first)) {
    if (check_adjacency(matrix, start, targets, i)) return true;
  }
  return false;
}

// Grows every high-pixel-density monitor along one axis (`pos` and `size` pick x and width, or y
// and height) and moves what lies beyond its far edge, and what adjoins that, by the growth.
void grow(std::vector<MonitorRecord>& records, const AdjacencyMatrix& matrix, std::int64_t MonitorRecord::*pos,
          std::int64_t MonitorRecord::*size) {
  const std::size_t n = records.size();
  // Positions moved in one turn are what later turns read. A monitor's size changes only in its
  // own turn, so its growth is taken from its original size.
  for (std::size_t p = 0; p < n; ++p) {
    const std::int64_t scale = records[p].scale;
    if (scale < 2) continue;
    // For example, a monitor at x 0, width 1920, scale 2 has extra 1920 and edge 1920. A neighbour
    // at x 1920 moves to 3840, and the monitor ends up 3840 wide, so the two still touch.
    const std::int64_t extra = records[p].*size * (scale - 1);
    const std::int64_t edge = records[p].*pos + records[p].*size;
    std::vector<std::uint8_t> visited(n, 0);
    // Marking the growing monitor keeps it in place; the other marks make sure no monitor is moved
    // twice in one turn.
    visited[p] = 1;
    std::deque<std::size_t> queue;
    for (std::size_t k = 0; k < n; ++k) {
      if (!visited[k] && records[k].*pos >= edge) {
        visited[k] = 1;
        queue.push_back(k);
      }
    }
    // Neighbours of a moved monitor follow it even when they start before the edge, or they would
    // lose contact with it. Adjacency comes from the matrix built before any growth, not from the
    // shifted positions.
    while (!queue.empty()) {
      const std::size_t k = queue.front();
      queue.pop_front();
      records[k].*pos += extra;
      for (std::size_t c = 0; c < n; ++c) {
        if (!visited[c] && matrix.at(k, c) != kNotAdjacent) {
          visited[c] = 1;
          queue.push_back(c);
        }
      }
    }
    records[p].*size += extra;
  }
}

std::pair<std::int64_t, std::int64_t> minimum_origin(const std::vector<MonitorRecord>& records) {
  if (records.empty()) return {0, 0};
  std::int64_t min_x = records[0].x;
  std::int64_t min_y = records[0].y;
  for (const MonitorRecord& record : records) {
    min_x = std::min(min_x, record.x);
    min_y = std::min(min_y, record.y);
  }
  return {min_x, min_y};
}

// The shift uses the minimum over all records: monitors at x -1920 and 0 become heads at 0 and
// 1920.
std::vector<vyx::DisplayHead> heads_of(const std::vector<MonitorRecord>& records) {
  const auto [min_x, min_y] = minimum_origin(records);
  std::vector<vyx::DisplayHead> heads;
  heads.reserve(records.size());
  for (const MonitorRecord& record : records) heads.push_back(record_to_head(record, min_x, min_y));
  return heads;
}

std::vector<MonitorRecord> plain_records(const MonitorSource& source) {
  std::vector<MonitorRecord> records;
  for (int i = 0, n = source.n_monitors(); i < n; ++i) records.push_back(plain_monitor_record(source, i));
  return records;
}

}  // namespace

const MonitorSource& gdk_monitors() {
  static const GdkMonitors source;
  return source;
}

std::optional<HeadCaps> head_caps(const std::optional<vyx::DisplayCaps>& caps) {
  // Absent caps stay absent, which later makes normalize_monitors refuse.
  if (!caps) return std::nullopt;
  return HeadCaps{caps->max_head_width(), caps->max_head_height()};
}

AdjacencyMatrix adjacency_matrix(const std::vector<MonitorRecord>& records) {
  AdjacencyMatrix matrix;
  matrix.n = records.size();
  matrix.codes.assign(matrix.n * matrix.n, kNotAdjacent);
  // Only pairs with j above i are computed; the other half is mirrored. With three monitors, the
  // pair 0 and 2 fills codes[2] and codes[6]. The diagonal stays kNotAdjacent.
  for (std::size_t i = 0; i < matrix.n; ++i) {
    for (std::size_t j = i + 1; j < matrix.n; ++j) {
      const std::uint8_t code = adjacency_of(records[i], records[j]);
      matrix.codes[i * matrix.n + j] = code;
      matrix.codes[j * matrix.n + i] = mirrored(code);
    }
  }
  return matrix;
}

// Breadth-first search from `start` over adjacent monitors. `targets` must be sorted ascending.
// `excluded` is marked visited up front, so no route leads through it, and a start that is itself
// a target counts as reached.
bool check_adjacency(const AdjacencyMatrix& matrix, std::size_t start, const std::vector<std::size_t>& targets,
                     std::size_t excluded) {
  auto is_target = [&](std::size_t c) { return std::binary_search(targets.begin(), targets.end(), c); };
  if (is_target(start)) return true;
  std::vector<std::uint8_t> visited(matrix.n, 0);
  if (start < matrix.n) visited[start] = 1;
  if (excluded < matrix.n) visited[excluded] = 1;
  std::deque<std::size_t> queue;
  if (start < matrix.n) queue.push_back(start);
  while (!queue.empty()) {
    const std::size_t k = queue.front();
    queue.pop_front();
    for (std::size_t c = 0; c < matrix.n; ++c) {
      if (matrix.at(k, c) == kNotAdjacent) continue;
      if (is_target(c)) return true;
      if (!visited[c]) {
        visited[c] = 1;
        queue.push_back(c);
      }
    }
  }
  return false;
}

// Every check comes before the first write, so false means the records are as they were. True
// means they now describe device pixels, which for a uniform scale of 1 changes nothing.
bool normalize_monitors(std::vector<MonitorRecord>& records, const std::optional<HeadCaps>& caps) {
  if (!caps) return false;
  for (const MonitorRecord& record : records) {
    // Only monitors with scale 2 or more are held against the caps: 2560 x 1440 at scale 2 needs
    // room for 5120 x 2880. One that doesn't fit rejects the whole set.
    if (record.scale < 2) continue;
    std::int64_t width = 0;
    std::int64_t height = 0;
    if (__builtin_mul_overflow(record.width, record.scale, &width) ||
        __builtin_mul_overflow(record.height, record.scale, &height))
      return false;
    if (width > static_cast<std::int64_t>(caps->max_head_width) ||
        height > static_cast<std::int64_t>(caps->max_head_height))
      return false;
  }

  const bool one_scale = std::all_of(records.begin(), records.end(),
                                     [&](const MonitorRecord& r) { return r.scale == records.front().scale; });
  // A common scale multiplies positions and sizes alike, so edges that touched still touch and the
  // adjacency work below isn't needed. An empty list also ends here, with true.
  if (one_scale) {
    for (MonitorRecord& record : records) {
      record.x *= record.scale;
      record.y *= record.scale;
      record.width *= record.scale;
      record.height *= record.scale;
    }
    return true;
  }

  std::optional<std::int64_t> high_scale;
  for (const MonitorRecord& record : records) {
    if (record.scale < 2) continue;
    // Scales 1, 2 and 2 may be mixed; 1, 2 and 3 may not.
    if (high_scale && *high_scale != record.scale) return false;
    high_scale = record.scale;
  }
  if (!high_scale) return false;

  const AdjacencyMatrix matrix = adjacency_matrix(records);
  std::vector<std::size_t> vertical_sandwiches;
  std::vector<std::size_t> horizontal_sandwiches;
  // Collects the high-density monitors with neighbours on two opposite sides; OR-ing a row of the
  // matrix gives all the sides that are occupied.
  for (std::size_t i = 0; i < matrix.n; ++i) {
    if (records[i].scale < 2) continue;
    std::uint8_t sides = 0;
    for (std::size_t j = 0; j < matrix.n; ++j) sides |= matrix.at(i, j);
    if ((sides & kAbove) && (sides & kBelow)) vertical_sandwiches.push_back(i);
    if ((sides & kRight) && (sides & kLeft)) horizontal_sandwiches.push_back(i);
  }
  // Growing such a monitor must push one side away and leave the other. If a tall monitor beside
  // it touches both the upper and the lower neighbour, grow would carry the upper one down along
  // with the lower, onto the grown monitor, so the arrangement is refused.
  for (std::size_t i : vertical_sandwiches) {
    if (joined_around(matrix, i, kAbove, kBelow)) return false;
  }
  for (std::size_t i : horizontal_sandwiches) {
    if (joined_around(matrix, i, kRight, kLeft)) return false;
  }

  // The two passes don't affect each other: each changes one axis only, and both use the adjacency
  // from before the growth.
  grow(records, matrix, &MonitorRecord::x, &MonitorRecord::width);
  grow(records, matrix, &MonitorRecord::y, &MonitorRecord::height);
  return true;
}

// The origin is subtracted in 64 bits before narrowing to 32. The monitor holding the widget
// becomes the primary head.
vyx::DisplayHead record_to_head(const MonitorRecord& record, std::int64_t min_x, std::int64_t min_y) {
  const vyx::Rect rect =
      vyx::Rect::new_(static_cast<std::int32_t>(record.x - min_x), static_cast<std::int32_t>(record.y - min_y),
                      static_cast<std::int32_t>(record.width), static_cast<std::int32_t>(record.height));
  return vyx::DisplayHead::new_(record.name, rect, record.is_current, record.dpi);
}

std::optional<vyx::Rect> head_rect_at(const vyx::DisplayLayout& layout, std::uint32_t index,
                                      const std::vector<vyx::DisplayHead>& normalised,
                                      const std::vector<vyx::DisplayHead>& plain) {
  const std::optional<vyx::DisplayHead> head = layout.head(index);
  if (!head) return std::nullopt;
  const vyx::Rect origin = head->rect();
  // Matching is by top-left corner, and the first match wins. Both lists must be in the same
  // monitor order, since index j found in one is used in the other: a layout head at x 3840 can so
  // lead back to a plain rectangle at x 1920.
  for (std::size_t j = 0; j < normalised.size(); ++j) {
    const vyx::Rect rect = normalised[j].rect();
    if (rect.x == origin.x && rect.y == origin.y) {
      if (j >= plain.size()) return std::nullopt;
      return plain[j].rect();
    }
  }
  return std::nullopt;
}

std::uint32_t dpi_from_resolution(double resolution) {
  // Range checks come first because converting an out-of-range double to an unsigned integer is
  // undefined. Fractions are cut off: 96.7 gives 96.
  if (std::isnan(resolution) || resolution <= 0) return 0;
  if (resolution >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(resolution);
}

MonitorRecord monitor_record(const MonitorSource& source, int index, std::optional<int> current, std::uint32_t dpi) {
  const MonitorSource::Monitor monitor = source.monitor(index);
  MonitorRecord record;
  record.name = monitor.model ? *monitor.model : "(NULL)";
  record.x = monitor.x;
  record.y = monitor.y;
  record.width = monitor.width;
  record.height = monitor.height;
  record.scale = monitor.scale;
  record.dpi = dpi;
  record.is_current = current && *current == index;
  return record;
}

// Fills in geometry and scale only; name, dpi and the current flag keep their defaults, as the
// users of these records need just rectangles.
MonitorRecord plain_monitor_record(const MonitorSource& source, int index) {
  const MonitorSource::Monitor monitor = source.monitor(index);
  MonitorRecord record;
  record.x = monitor.x;
  record.y = monitor.y;
  record.width = monitor.width;
  record.height = monitor.height;
  record.scale = monitor.scale;
  return record;
}

std::optional<vyx::DisplayLayout> client_display_layout(const MonitorSource& source, GtkWidget* widget,
                                                        const std::optional<HeadCaps>& caps) {
  if (!source.has_display()) return std::nullopt;
  const std::optional<int> current = source.current_monitor(widget);
  if (!current) return std::nullopt;
  const std::optional<double> resolution = source.screen_resolution();
  // 96 applies only when there is no screen at all; a screen without a set resolution gives 0.
  const std::uint32_t dpi = resolution ? dpi_from_resolution(*resolution) : 96;

  std::vector<MonitorRecord> records;
  for (int i = 0, n = source.n_monitors(); i < n; ++i) records.push_back(monitor_record(source, i, current, dpi));
  // A failed normalisation leaves application pixels, which still describe the monitors.
  normalize_monitors(records, caps);
  return vyx::DisplayLayout::new_(heads_of(records));
}

std::optional<vyx::DisplayLayout> client_display_layout(GtkWidget* widget,
                                                        const std::optional<vyx::DisplayCaps>& caps) {
  return client_display_layout(gdk_monitors(), widget, head_caps(caps));
}

bool supports_high_pixel_density(const MonitorSource& source, const std::optional<HeadCaps>& caps) {
  if (!source.has_display()) return false;
  std::vector<MonitorRecord> records = plain_records(source);
  // Normalises a throwaway list; only whether it succeeds is of interest.
  return normalize_monitors(records, caps);
}

bool supports_high_pixel_density(const std::optional<vyx::DisplayCaps>& caps) {
  return supports_high_pixel_density(gdk_monitors(), head_caps(caps));
}

std::optional<std::vector<vyx::Rect>> monitor_topology(const MonitorSource& source,
                                                       const std::optional<HeadCaps>& caps) {
  if (!source.has_display()) return std::nullopt;
  // Both lists come from the same source in the same order, as head_rect_at requires. This one
  // keeps application pixels and supplies the rectangles returned.
  const std::vector<vyx::DisplayHead> plain = heads_of(plain_records(source));
  std::vector<MonitorRecord> records = plain_records(source);
  normalize_monitors(records, caps);
  const std::vector<vyx::DisplayHead> normalised = heads_of(records);
  const vyx::DisplayLayout layout = vyx::DisplayLayout::new_(normalised);

  std::vector<vyx::Rect> rects;
  for (std::uint32_t i = 0, n = layout.n_heads(); i < n; ++i) {
    std::optional<vyx::Rect> rect = head_rect_at(layout, i, normalised, plain);
    // All or nothing: a list with a gap would no longer line up with the layout's head indices.
    if (!rect) {
      logging::warn(kLog, "No monitor matches head {} of the layout", i);
      return std::nullopt;
    }
    rects.push_back(*rect);
  }
  return rects;
}

std::optional<std::vector<vyx::Rect>> monitor_topology(const std::optional<vyx::DisplayCaps>& caps) {
  return monitor_topology(gdk_monitors(), head_caps(caps));
}

// Rebuilds a layout so that its smallest x and y are 0 and exactly one head is primary. A missing
// layout, or one without heads, gives an empty layout.
vyx::DisplayLayout adjust_layout(std::optional<vyx::DisplayLayout> layout) {
  if (!layout) {
    logging::warn(kLog, "Unable to describe layout");
    return vyx::DisplayLayout::new_({});
  }
  std::vector<vyx::DisplayHead> heads;
  for (std::uint32_t i = 0, n = layout->n_heads(); i < n; ++i) {
    if (std::optional<vyx::DisplayHead> head = layout->head(i)) heads.push_back(std::move(*head));
  }
  if (heads.empty()) return vyx::DisplayLayout::new_({});

  // Coordinates compare as unsigned 32-bit values.
  auto ux = [](const vyx::Rect& r) { return static_cast<std::uint32_t>(r.x); };
  auto uy = [](const vyx::Rect& r) { return static_cast<std::uint32_t>(r.y); };
  std::vector<vyx::Rect> rects;
  for (const vyx::DisplayHead& head : heads) rects.push_back(head.rect());
  std::uint32_t min_x = ux(rects[0]);
  std::uint32_t min_y = uy(rects[0]);
  for (const vyx::Rect& rect : rects) {
    min_x = std::min(min_x, ux(rect));
    min_y = std::min(min_y, uy(rect));
  }

  // The loop doesn't stop at the first hit, so of several heads marked primary the last one is
  // kept.
  std::optional<std::size_t> primary;
  for (std::size_t i = 0; i < heads.size(); ++i) {
    if (heads[i].is_primary()) primary = i;
  }
  // Without a marked head the leftmost one is chosen, and the topmost among equals: of (0, 1080),
  // (0, 0) and (1920, 0) it is the second. Identical corners keep the lower index.
  if (!primary) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < rects.size(); ++i) {
      if (ux(rects[i]) < ux(rects[best]) || (ux(rects[i]) == ux(rects[best]) && uy(rects[i]) < uy(rects[best])))
        best = i;
    }
    primary = best;
  }

  std::vector<vyx::DisplayHead> adjusted;
  for (std::size_t i = 0; i < heads.size(); ++i) {
    const vyx::Rect& r = rects[i];
    // Subtracting the minimum can't go below zero in unsigned terms: x 3840 with a minimum of 1920
    // becomes 1920. Sizes are kept.
    const vyx::Rect rect = vyx::Rect::new_(static_cast<std::int32_t>(ux(r) - min_x),
                                           static_cast<std::int32_t>(uy(r) - min_y), r.width, r.height);
    const std::optional<std::string> name = heads[i].name();
    adjusted.push_back(
        vyx::DisplayHead::new_(name ? *name : std::string("(NULL)"), rect, i == *primary, heads[i].dpi()));
  }
  return vyx::DisplayLayout::new_(adjusted);
}

}  // namespace viewer::monitors::multi_monitor
