#include "viewer/src/dialogs/vyx_chart.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/fatal.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/weak_ref.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/dialogs/chart_geometry.hpp"
#include "viewer/src/logging/log.hpp"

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

void paint_grid(cairo_t* cr, const ChartPrivate& p, const Colours& colours) {
  const ChartGeometry& g = p.geometry;
  cairo_save(cr);
  gdk_cairo_set_source_rgba(cr, &colours.grid);
  cairo_set_line_width(cr, 1.0);

  const double dash = 2.0;
  cairo_set_dash(cr, &dash, 1, 0);
  for (const ChartSegment& line : g.value_lines) {
    cairo_move_to(cr, line.from.x, line.from.y);
    cairo_line_to(cr, line.to.x, line.to.y);
  }
  cairo_stroke(cr);
  for (std::size_t i = 0; i < g.value_labels.size(); ++i) draw_label(cr, g.value_labels[i], p.value_layouts[i].get());

  cairo_set_dash(cr, &dash, 1, 1.5);
  for (const ChartSegment& line : g.time_lines) {
    cairo_move_to(cr, line.from.x, line.from.y);
    cairo_line_to(cr, line.to.x, line.to.y);
  }
  cairo_stroke(cr);
  for (std::size_t i = 0; i < g.time_labels.size(); ++i) draw_label(cr, g.time_labels[i], p.time_layouts[i].get());

  cairo_restore(cr);
}

void paint_data(cairo_t* cr, const ChartGeometry& g, const Colours& colours) {
  cairo_save(cr);
  cairo_set_line_width(cr, 1.0);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);

  gdk_cairo_set_source_rgba(cr, &colours.average);
  const double dashes[] = {5.0, 5.0};
  cairo_set_dash(cr, dashes, 2, 0);
  cairo_move_to(cr, g.average.from.x, g.average.from.y);
  cairo_line_to(cr, g.average.to.x, g.average.to.y);
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);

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
  paint_grid(cr, p, c);
  if (gtk_widget_is_sensitive(widget)) paint_data(cr, geometry, c);
  return TRUE;
}

// A new style may bring another font: the next draw lays the grid out again.
void style_updated(GtkWidget* widget) noexcept {
  ChartDef::parent_class<GtkWidgetClass>()->style_updated(widget);
  ChartDef::priv(widget).grid_key.reset();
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
