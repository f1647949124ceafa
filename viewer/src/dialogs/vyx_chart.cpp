#include "viewer/src/dialogs/vyx_chart.hpp"

#include <fmt/format.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/fatal.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/dialogs/chart_geometry.hpp"
#include "viewer/src/logging/log.hpp"

template <>
struct corvanes::glib::FreeTraits<cairo_surface_t> : corvanes::glib::FreeWith<cairo_surface_t, cairo_surface_destroy> {
};

namespace viewer::dialogs {
namespace {

namespace glib = corvanes::glib;
using glib::Param;

constexpr auto kChartLog = logging::Target::viewer("viewer::chart");

constexpr guint kTimerPeriodMs = 100;
constexpr std::int64_t kSamplingInterval = G_USEC_PER_SEC;
constexpr double kLabelScale = 0.6;
// The widest value label the chart expects; its size sets the margins.
constexpr const char* kLabelSample = "99999 Mb/s";
constexpr int kBottomMarginExtra = 9;
constexpr int kPreferredWidth = 420;
constexpr int kPlotMinimumHeight = 60;

// Labels kept laid out between draws; more distinct texts than this start the cache afresh.
constexpr std::size_t kLabelCacheSize = 64;

std::int64_t monotonic_now() { return g_get_monotonic_time(); }

// The style's colours the painter uses.
struct Colours {
  GdkRGBA grid;
  GdkRGBA average;
  GdkRGBA outline;
  GdkRGBA fill;
};

// What the grid's lines and labels were laid out for. The serial of the widget's Pango context
// changes with its font, resolution and font options, which move the labels.
struct GridKey {
  int width = 0;
  int height = 0;
  int text_width = 0;
  int text_height = 0;
  int bottom_margin = 0;
  std::uint32_t axis_max = 0;
  guint font_serial = 0;
  bool operator==(const GridKey&) const = default;
};

// What the average line and the curve were laid out for.
struct DataKey {
  int width = 0;
  int height = 0;
  int text_width = 0;
  int text_height = 0;
  int bottom_margin = 0;
  std::uint32_t axis_max = 0;
  std::uint32_t average = 0;
  std::int64_t since_last_sample = 0;
  ChartModel::Ring samples{};
  bool operator==(const DataKey&) const = default;
};

bool same_colour(const GdkRGBA& a, const GdkRGBA& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

// What the parts under the curve (the grid and the average line) were drawn for, besides the
// grid's layout, whose every change drops them: the size, the colours, the average line (none
// while the chart is insensitive), and the target's kind, scale and rendering settings.
struct UnderlayKey {
  int width = 0;
  int height = 0;
  GdkRGBA grid{};
  GdkRGBA average{};
  std::optional<ChartSegment> average_line;
  cairo_surface_type_t type = CAIRO_SURFACE_TYPE_IMAGE;
  double scale_x = 1;
  double scale_y = 1;
  cairo_antialias_t antialias = CAIRO_ANTIALIAS_DEFAULT;
  double tolerance = 0;
  bool operator==(const UnderlayKey& o) const {
    return width == o.width && height == o.height && same_colour(grid, o.grid) && same_colour(average, o.average) &&
           average_line == o.average_line && type == o.type && scale_x == o.scale_x && scale_y == o.scale_y &&
           antialias == o.antialias && tolerance == o.tolerance;
  }
};

// One part of what lies under the curve, drawn once into a surface of its own. Drawings that cross
// (the value lines, the time lines, the average line) are in different parts, so that each pixel
// of a part holds what a single stroke or label left there: painted over the target it composites
// once, as drawing directly does, with the same rounding, which gives the same pixels. `bounds` is
// where the surface lies in the widget, `boxes` (within it, in whole pixels) what the drawing may
// touch, which is all that is painted.
struct UnderlayPart {
  glib::Unique<cairo_surface_t> surface;
  cairo_rectangle_int_t bounds{};
  std::vector<cairo_rectangle_int_t> boxes;
};

struct Underlay {
  UnderlayKey key;
  // The value lines with their labels, the time lines with theirs, the average line.
  std::array<UnderlayPart, 3> parts;
};

struct ChartPrivate {
  std::optional<vyx::Stats> stats;
  glib::Ref<PangoLayout> layout;
  VyxChart::Clock clock = monotonic_now;
  std::int64_t last_sample_time = monotonic_now();
  std::int64_t since_last_sample = 0;
  ChartModel model;
  int text_width = 0;
  int text_height = 0;
  int bottom_margin = 0;
  guint timer = 0;
  // Each label's text laid out with the chart's layout, by text.
  std::unordered_map<std::string, glib::Ref<PangoLayout>> labels;
  // Kept between draws, each part until what it comes from changes: the grid (and the layouts of
  // its labels, in the order of its labels) until its GridKey does or the style changes, the
  // average line and the curve until their DataKey does.
  std::optional<GridKey> grid_key;
  std::optional<DataKey> data_key;
  ChartGeometry geometry;
  std::vector<glib::Ref<PangoLayout>> value_layouts;
  std::vector<glib::Ref<PangoLayout>> time_layouts;
  // Whether the labels are drawn in subpixel colours, which a surface with one alpha per pixel
  // cannot keep: then the grid is drawn at each draw. Set with the grid's layout.
  bool subpixel_labels = false;
  // The grid and the average line drawn once, painted at each draw until what they show changes
  // (see paint_underlay).
  std::optional<Underlay> underlay;
};

using ChartDef = glib::ClassDef<VyxChart, VyxChartClass, ChartPrivate>;
using Props = glib::Properties<VyxChart>;

enum : guint { kPropBandwidth = 1, kPropAverage, kPropPeak, kPropCount = kPropPeak };

// The figures are the chart's own: GObject refuses g_object_set on them, and a write that
// reaches the class anyway is a programming error.
void set_property(GObject*, guint id, const GValue*, GParamSpec* pspec) noexcept {
  if (id == 0 || id > kPropCount) base::class_setup::detail::fatal_undefined_property(pspec);
  corvanes::fatal(fmt::format("missing setter for property {}", pspec ? pspec->name : "(none)"));
}

void sample(VyxChart* self) {
  ChartPrivate& p = ChartDef::priv(self);
  const double interval = static_cast<double>(p.since_last_sample) / G_USEC_PER_SEC;
  std::optional<std::uint64_t> counter;
  if (p.stats) counter = p.stats->bytes_received();
  const ChartModel::Outcome outcome = p.model.sample(counter, interval);
  switch (outcome.result) {
    case ChartModel::SampleResult::invalid_interval:
      logging::warn(kChartLog, "Invalid chart sampling interval");
      return;
    case ChartModel::SampleResult::no_stats:
      logging::warn(kChartLog, "Chart stats not available");
      return;
    case ChartModel::SampleResult::taken:
      break;
  }
  if (outcome.bandwidth_changed) Props::notify(self, kPropBandwidth);
  if (outcome.average_changed) Props::notify(self, kPropAverage);
  if (outcome.peak_rose) Props::notify(self, kPropPeak);
}

// The style context's colour in `state`, with `style_class` added when given.
GdkRGBA style_colour(GtkStyleContext* context, const char* style_class, GtkStateFlags state) {
  gtk_style_context_save(context);
  if (style_class) gtk_style_context_add_class(context, style_class);
  gtk_style_context_set_state(context, state);
  GdkRGBA colour;
  gtk_style_context_get_color(context, state, &colour);
  gtk_style_context_restore(context);
  return colour;
}

// The label's text laid out with the chart's layout (its font scale).
PangoLayout* label_layout(ChartPrivate& p, std::string_view text) {
  std::string key(text);
  auto it = p.labels.find(key);
  if (it != p.labels.end()) return it->second.get();
  if (p.labels.size() >= kLabelCacheSize) p.labels.clear();
  auto layout = glib::Ref<PangoLayout>::adopt(pango_layout_copy(p.layout.get()));
  pango_layout_set_text(layout.get(), key.data(), static_cast<int>(key.size()));
  return p.labels.emplace(std::move(key), std::move(layout)).first->second.get();
}

// The painter's colours. They are looked up at every draw: a new style provider takes effect
// before the widget hears of it, and a draw right after it shows the new colours.
Colours colours(GtkStyleContext* context) {
  Colours c;
  c.grid = style_colour(context, nullptr, GTK_STATE_FLAG_NORMAL);
  c.average = style_colour(context, "average", GTK_STATE_FLAG_NORMAL);
  c.outline = style_colour(context, "bandwidth", GTK_STATE_FLAG_NORMAL);
  c.fill = style_colour(context, "bandwidth", GTK_STATE_FLAG_PRELIGHT);
  return c;
}

void draw_label(cairo_t* cr, const ChartLabel& label, PangoLayout* layout) {
  cairo_move_to(cr, label.at.x, label.at.y);
  pango_cairo_show_layout(cr, layout);
}

// One set of the grid's dashed lines and their labels, the dashes starting `dash_offset` in.
void paint_grid_lines(cairo_t* cr, const Colours& colours, const std::vector<ChartSegment>& lines,
                      const std::vector<ChartLabel>& labels, const std::vector<glib::Ref<PangoLayout>>& layouts,
                      double dash_offset) {
  cairo_save(cr);
  gdk_cairo_set_source_rgba(cr, &colours.grid);
  cairo_set_line_width(cr, 1.0);
  const double dash = 2.0;
  cairo_set_dash(cr, &dash, 1, dash_offset);
  for (const ChartSegment& line : lines) {
    cairo_move_to(cr, line.from.x, line.from.y);
    cairo_line_to(cr, line.to.x, line.to.y);
  }
  cairo_stroke(cr);
  for (std::size_t i = 0; i < labels.size(); ++i) draw_label(cr, labels[i], layouts[i].get());
  cairo_restore(cr);
}

void paint_value_grid(cairo_t* cr, const ChartPrivate& p, const Colours& colours) {
  paint_grid_lines(cr, colours, p.geometry.value_lines, p.geometry.value_labels, p.value_layouts, 0);
}

void paint_time_grid(cairo_t* cr, const ChartPrivate& p, const Colours& colours) {
  paint_grid_lines(cr, colours, p.geometry.time_lines, p.geometry.time_labels, p.time_layouts, 1.5);
}

void paint_grid(cairo_t* cr, const ChartPrivate& p, const Colours& colours) {
  paint_value_grid(cr, p, colours);
  paint_time_grid(cr, p, colours);
}

void set_data_line(cairo_t* cr) {
  cairo_set_line_width(cr, 1.0);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
}

void paint_average(cairo_t* cr, const ChartGeometry& g, const Colours& colours) {
  cairo_save(cr);
  set_data_line(cr);
  gdk_cairo_set_source_rgba(cr, &colours.average);
  const double dashes[] = {5.0, 5.0};
  cairo_set_dash(cr, dashes, 2, 0);
  cairo_move_to(cr, g.average.from.x, g.average.from.y);
  cairo_line_to(cr, g.average.to.x, g.average.to.y);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void paint_curve(cairo_t* cr, const ChartGeometry& g, const Colours& colours) {
  cairo_save(cr);
  set_data_line(cr);
  cairo_rectangle(cr, g.clip.x, g.clip.y, g.clip.width, g.clip.height);
  cairo_clip(cr);
  cairo_move_to(cr, g.curve_start.x, g.curve_start.y);
  for (const ChartCurveStep& step : g.curve) {
    cairo_curve_to(cr, step.control1.x, step.control1.y, step.control2.x, step.control2.y, step.end.x, step.end.y);
  }
  cairo_line_to(cr, g.bottom_right.x, g.bottom_right.y);
  cairo_line_to(cr, g.bottom_left.x, g.bottom_left.y);
  gdk_cairo_set_source_rgba(cr, &colours.fill);
  cairo_fill_preserve(cr);
  gdk_cairo_set_source_rgba(cr, &colours.outline);
  cairo_stroke(cr);
  cairo_restore(cr);
}

// Room left around a line's or a label's extents for its width, caps and antialiasing: a box
// may take in pixels the drawing leaves clear, never miss one it touches.
constexpr int kInkMargin = 2;

// The whole-pixel box of the widget's pixels within kInkMargin of the rectangle from (x0, y0) to
// (x1, y1); empty when none is.
cairo_rectangle_int_t ink_box(double x0, double y0, double x1, double y1, int width, int height) {
  const int left = std::max(static_cast<int>(std::floor(std::min(x0, x1))) - kInkMargin, 0);
  const int top = std::max(static_cast<int>(std::floor(std::min(y0, y1))) - kInkMargin, 0);
  const int right = std::min(static_cast<int>(std::ceil(std::max(x0, x1))) + kInkMargin, width);
  const int bottom = std::min(static_cast<int>(std::ceil(std::max(y0, y1))) + kInkMargin, height);
  return {left, top, std::max(right - left, 0), std::max(bottom - top, 0)};
}

void add_line_box(std::vector<cairo_rectangle_int_t>& boxes, const ChartSegment& line, int width, int height) {
  const cairo_rectangle_int_t box = ink_box(line.from.x, line.from.y, line.to.x, line.to.y, width, height);
  if (box.width > 0 && box.height > 0) boxes.push_back(box);
}

void add_label_box(std::vector<cairo_rectangle_int_t>& boxes, const ChartLabel& label, PangoLayout* layout, int width,
                   int height) {
  PangoRectangle ink;
  pango_layout_get_pixel_extents(layout, &ink, nullptr);
  const double x = label.at.x + ink.x;
  const double y = label.at.y + ink.y;
  const cairo_rectangle_int_t box = ink_box(x, y, x + ink.width, y + ink.height, width, height);
  if (box.width > 0 && box.height > 0) boxes.push_back(box);
}

// Draws `part` like `target`: `paint` into a surface over the boxes' bounds. The boxes become
// the rectangles of their union, which do not overlap.
template <class Paint>
bool draw_part(UnderlayPart& part, cairo_surface_t* target, const UnderlayKey& key, Paint paint) {
  if (part.boxes.empty()) return true;
  cairo_region_t* region = cairo_region_create_rectangles(part.boxes.data(), static_cast<int>(part.boxes.size()));
  cairo_region_get_extents(region, &part.bounds);
  part.boxes.resize(static_cast<std::size_t>(cairo_region_num_rectangles(region)));
  for (std::size_t i = 0; i < part.boxes.size(); ++i)
    cairo_region_get_rectangle(region, static_cast<int>(i), &part.boxes[i]);
  cairo_region_destroy(region);
  part.surface.reset(
      cairo_surface_create_similar(target, CAIRO_CONTENT_COLOR_ALPHA, part.bounds.width, part.bounds.height));
  if (cairo_surface_status(part.surface.get()) != CAIRO_STATUS_SUCCESS) return false;
  cairo_t* cr = cairo_create(part.surface.get());
  cairo_set_antialias(cr, key.antialias);
  cairo_set_tolerance(cr, key.tolerance);
  cairo_translate(cr, -part.bounds.x, -part.bounds.y);
  paint(cr);
  const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  return drawn;
}

// Draws the parts of what lies under the curve for `key`: the grid, and the average line while
// the chart is sensitive.
std::optional<Underlay> draw_underlay(cairo_surface_t* target, const UnderlayKey& key, const ChartPrivate& p,
                                      const Colours& colours) {
  const ChartGeometry& g = p.geometry;
  Underlay underlay{key, {}};
  auto& [values, times, average] = underlay.parts;
  for (const ChartSegment& line : g.value_lines) add_line_box(values.boxes, line, key.width, key.height);
  for (std::size_t i = 0; i < g.value_labels.size(); ++i)
    add_label_box(values.boxes, g.value_labels[i], p.value_layouts[i].get(), key.width, key.height);
  for (const ChartSegment& line : g.time_lines) add_line_box(times.boxes, line, key.width, key.height);
  for (std::size_t i = 0; i < g.time_labels.size(); ++i)
    add_label_box(times.boxes, g.time_labels[i], p.time_layouts[i].get(), key.width, key.height);
  if (key.average_line) add_line_box(average.boxes, *key.average_line, key.width, key.height);

  if (!draw_part(values, target, key, [&](cairo_t* cr) { paint_value_grid(cr, p, colours); }) ||
      !draw_part(times, target, key, [&](cairo_t* cr) { paint_time_grid(cr, p, colours); }) ||
      !draw_part(average, target, key, [&](cairo_t* cr) { paint_average(cr, g, colours); }))
    return std::nullopt;
  return underlay;
}

// Paints what lies under the curve from its parts (see UnderlayPart), drawing them first when what
// they show changed. That gives the pixels of drawing it directly as long as each pixel of a part
// lands on one of the target's. Where it would not (a user space scaled, rotated or shifted by part
// of a pixel, a target scale that is not whole), where the drawing does not simply cover (another
// operator than OVER), on a target that is not made of pixels (a recording, a document), and for
// labels in subpixel colours, it paints nothing and returns false.
bool paint_underlay(cairo_t* cr, ChartPrivate& p, const Colours& colours, bool sensitive, int width, int height) {
  if (p.subpixel_labels || cairo_get_operator(cr) != CAIRO_OPERATOR_OVER) return false;
  cairo_surface_t* target = cairo_get_group_target(cr);
  switch (cairo_surface_get_type(target)) {
    case CAIRO_SURFACE_TYPE_IMAGE:
    case CAIRO_SURFACE_TYPE_XLIB:
    case CAIRO_SURFACE_TYPE_XCB:
      break;
    default:
      return false;
  }
  UnderlayKey key{width, height, colours.grid, {}, std::nullopt, cairo_surface_get_type(target)};
  cairo_surface_get_device_scale(target, &key.scale_x, &key.scale_y);
  key.antialias = cairo_get_antialias(cr);
  key.tolerance = cairo_get_tolerance(cr);
  if (sensitive) {
    key.average = colours.average;
    key.average_line = p.geometry.average;
  }
  double offset_x = 0;
  double offset_y = 0;
  cairo_surface_get_device_offset(target, &offset_x, &offset_y);
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  auto whole = [](double v) { return v == std::round(v); };
  if (!whole(key.scale_x) || !whole(key.scale_y) || m.xx != 1 || m.yy != 1 || m.xy != 0 || m.yx != 0 ||
      !whole(m.x0 * key.scale_x + offset_x) || !whole(m.y0 * key.scale_y + offset_y))
    return false;

  if (!p.underlay || !(p.underlay->key == key)) {
    p.underlay = draw_underlay(target, key, p, colours);
    if (!p.underlay) return false;
  }
  cairo_save(cr);
  for (const UnderlayPart& part : p.underlay->parts) {
    if (part.boxes.empty()) continue;
    cairo_set_source_surface(cr, part.surface.get(), part.bounds.x, part.bounds.y);
    cairo_new_path(cr);
    for (const cairo_rectangle_int_t& box : part.boxes) cairo_rectangle(cr, box.x, box.y, box.width, box.height);
    cairo_fill(cr);
  }
  cairo_restore(cr);
  return true;
}

// Where the chart draws what at this size and with the model's figures: the kept geometry, with
// the grid and the data laid out again where what they come from changed since the last draw.
const ChartGeometry& lay_out(ChartPrivate& p, int width, int height) {
  ChartInput input;
  input.width = width;
  input.height = height;
  input.text_width = p.text_width;
  input.text_height = p.text_height;
  input.bottom_margin = p.bottom_margin;
  input.axis_max = p.model.axis_max();
  input.average = p.model.average();
  input.samples = p.model.samples();
  input.since_last_sample = static_cast<double>(p.since_last_sample) / G_USEC_PER_SEC;

  const GridKey grid_key{width,
                         height,
                         p.text_width,
                         p.text_height,
                         p.bottom_margin,
                         input.axis_max,
                         pango_context_get_serial(pango_layout_get_context(p.layout.get()))};
  if (p.grid_key != grid_key) {
    chart_grid(
        input,
        [&p](std::string_view text) {
          ChartLabelSize size;
          pango_layout_get_pixel_size(label_layout(p, text), &size.width, &size.height);
          return size;
        },
        p.geometry);
    p.value_layouts.clear();
    for (const ChartLabel& label : p.geometry.value_labels)
      p.value_layouts.push_back(glib::Ref<PangoLayout>::retain(label_layout(p, label.text)));
    p.time_layouts.clear();
    for (const ChartLabel& label : p.geometry.time_labels)
      p.time_layouts.push_back(glib::Ref<PangoLayout>::retain(label_layout(p, label.text)));
    const cairo_font_options_t* options =
        pango_cairo_context_get_font_options(pango_layout_get_context(p.layout.get()));
    p.subpixel_labels = options && cairo_font_options_get_antialias(options) == CAIRO_ANTIALIAS_SUBPIXEL;
    p.underlay.reset();
    p.grid_key = grid_key;
  }

  const DataKey data_key{width,          height,        p.text_width,        p.text_height,    p.bottom_margin,
                         input.axis_max, input.average, p.since_last_sample, p.model.samples()};
  if (p.data_key != data_key) {
    chart_data(input, p.geometry);
    p.data_key = data_key;
  }
  return p.geometry;
}

gboolean draw(GtkWidget* widget, cairo_t* cr) noexcept {
  if (!gtk_widget_get_realized(widget) || !gtk_widget_is_drawable(widget)) return TRUE;
  auto* self = reinterpret_cast<VyxChart*>(widget);
  ChartPrivate& p = ChartDef::priv(self);
  GtkStyleContext* context = gtk_widget_get_style_context(widget);
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  gtk_render_background(context, cr, 0, 0, width, height);

  const ChartGeometry& geometry = lay_out(p, width, height);
  const Colours c = colours(context);
  const bool sensitive = gtk_widget_is_sensitive(widget);
  if (!paint_underlay(cr, p, c, sensitive, width, height)) {
    paint_grid(cr, p, c);
    if (sensitive) paint_average(cr, geometry, c);
  }
  if (sensitive) paint_curve(cr, geometry, c);
  return TRUE;
}

// A new style may bring another font: the next draw lays the grid out again.
void style_updated(GtkWidget* widget) noexcept {
  ChartDef::parent_class<GtkWidgetClass>()->style_updated(widget);
  ChartDef::priv(widget).grid_key.reset();
}

// The parts' surfaces are like the targets of the display the widget leaves.
void unrealize(GtkWidget* widget) noexcept {
  ChartPrivate& p = ChartDef::priv(widget);
  p.underlay.reset();
  ChartDef::parent_class<GtkWidgetClass>()->unrealize(widget);
}

gboolean configure_event(GtkWidget* widget, GdkEventConfigure* event) noexcept {
  auto* parent = ChartDef::parent_class<GtkWidgetClass>();
  const gboolean answer = parent->configure_event ? parent->configure_event(widget, event) : FALSE;
  gtk_widget_queue_draw(widget);
  return answer;
}

void get_preferred_width(GtkWidget*, int* minimum, int* natural) noexcept {
  *minimum = kPreferredWidth;
  *natural = kPreferredWidth;
}

void get_preferred_height(GtkWidget* widget, int* minimum, int* natural) noexcept {
  const ChartPrivate& p = ChartDef::priv(widget);
  *minimum = p.text_height + p.bottom_margin + kPlotMinimumHeight;
  *natural = *minimum;
}

void chart_constructed(GObject* object) noexcept {
  ChartDef::parent_class()->constructed(object);
  auto* widget = GTK_WIDGET(object);
  gtk_widget_set_has_window(widget, FALSE);
  ChartPrivate& p = ChartDef::priv(object);
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_scale_new(kLabelScale));
  p.layout = glib::Ref<PangoLayout>::adopt(gtk_widget_create_pango_layout(widget, kLabelSample));
  pango_layout_set_attributes(p.layout.get(), attributes);
  pango_attr_list_unref(attributes);
  int width = 0;
  int height = 0;
  pango_layout_get_size(p.layout.get(), &width, &height);
  p.text_width = width / PANGO_SCALE;
  p.text_height = height / PANGO_SCALE;
  p.bottom_margin = p.text_height + kBottomMarginExtra;
}

gboolean on_timer(gpointer data) {
  auto chart = static_cast<glib::WeakRef<VyxChart>*>(data)->lock();
  if (!chart) return G_SOURCE_REMOVE;
  chart->tick();
  return G_SOURCE_CONTINUE;
}

void class_init(VyxChartClass* klass) {
  base::class_setup::require_gtk();
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->constructed = chart_constructed;
  base::class_setup::install_properties<VyxChart>(
      klass, {
                 {glib::uint_param("bandwidth", 0, G_MAXUINT, 0, Param::readable),
                  [](VyxChart* self, GValue* v) { g_value_set_uint(v, ChartDef::priv(self).model.bandwidth()); }},
                 {glib::uint_param("average", 0, G_MAXUINT, 0, Param::readable),
                  [](VyxChart* self, GValue* v) { g_value_set_uint(v, ChartDef::priv(self).model.average()); }},
                 {glib::uint_param("peak", 0, G_MAXUINT, 0, Param::readable),
                  [](VyxChart* self, GValue* v) { g_value_set_uint(v, ChartDef::priv(self).model.peak()); }},
             });
  object_class->set_property = set_property;
  auto* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->draw = draw;
  widget_class->style_updated = style_updated;
  widget_class->unrealize = unrealize;
  widget_class->configure_event = configure_event;
  widget_class->get_preferred_width = get_preferred_width;
  widget_class->get_preferred_height = get_preferred_height;
  gtk_widget_class_set_css_name(widget_class, "chart");
}

void instance_init(VyxChart* self) { gtk_widget_set_has_window(GTK_WIDGET(self), FALSE); }

}  // namespace

corvanes::glib::Ref<VyxChart> VyxChart::create() { return corvanes::glib::new_object<VyxChart>(vyx_chart_get_type()); }

void VyxChart::start_sampling(const vyx::Stats& stats) {
  ChartPrivate& p = ChartDef::priv(this);
  const bool same = p.stats && p.stats->raw() == stats.raw();
  p.stats = stats;
  if (same) return;
  p.model.start(stats.bytes_received());
  p.last_sample_time = p.clock();
  logging::debug(kChartLog, "Starting to sample data for chart");
  const guint previous = std::exchange(
      p.timer, g_timeout_add_full(G_PRIORITY_DEFAULT, kTimerPeriodMs, on_timer, new glib::WeakRef<VyxChart>(this),
                                  [](gpointer data) { delete static_cast<glib::WeakRef<VyxChart>*>(data); }));
  if (previous) g_source_remove(previous);
}

void VyxChart::tick() {
  ChartPrivate& p = ChartDef::priv(this);
  p.since_last_sample = p.clock() - p.last_sample_time;
  if (p.since_last_sample >= kSamplingInterval) {
    sample(this);
    p.last_sample_time = p.clock();
    p.since_last_sample = 0;
  }
  gtk_widget_queue_draw(GTK_WIDGET(this));
}

void VyxChart::use_clock(Clock clock) {
  ChartPrivate& p = ChartDef::priv(this);
  p.clock = std::move(clock);
  p.last_sample_time = p.clock();
  p.since_last_sample = 0;
}

const ChartModel& VyxChart::model() const { return ChartDef::priv(this).model; }
std::int64_t VyxChart::since_last_sample() const { return ChartDef::priv(this).since_last_sample; }
bool VyxChart::sampling() const { return ChartDef::priv(this).timer != 0; }
int VyxChart::text_width() const { return ChartDef::priv(this).text_width; }
int VyxChart::text_height() const { return ChartDef::priv(this).text_height; }
int VyxChart::bottom_margin() const { return ChartDef::priv(this).bottom_margin; }

GType vyx_chart_get_type() {
  static glib::TypeId id;
  return id.get([] { return ChartDef::register_type({"VyxChart", GTK_TYPE_WIDGET, class_init, instance_init}); });
}

}  // namespace viewer::dialogs
