#include "viewer/src/dialogs/vyx_chart.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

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

constexpr auto kLog = log::Target::viewer("viewer::chart");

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

struct Private {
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
};

using Def = glib::ClassDef<VyxChart, VyxChartClass, Private>;
using Props = glib::Properties<VyxChart>;

enum : guint { kPropBandwidth = 1, kPropAverage, kPropPeak, kPropCount = kPropPeak };

// The figures are the chart's own: GObject refuses g_object_set on them, and a write that
// reaches the class anyway is a programming error.
void set_property(GObject*, guint id, const GValue*, GParamSpec* pspec) noexcept {
  if (id == 0 || id > kPropCount) class_setup::detail::fatal_undefined_property(pspec);
  corvanes::fatal(fmt::format("missing setter for property {}", pspec ? pspec->name : "(none)"));
}

void sample(VyxChart* self) {
  Private& p = Def::priv(self);
  const double interval = static_cast<double>(p.since_last_sample) / G_USEC_PER_SEC;
  std::optional<std::uint64_t> counter;
  if (p.stats) counter = p.stats->bytes_received();
  const ChartModel::Outcome outcome = p.model.sample(counter, interval);
  switch (outcome.result) {
    case ChartModel::SampleResult::invalid_interval:
      log::warn(kLog, "Invalid chart sampling interval");
      return;
    case ChartModel::SampleResult::no_stats:
      log::warn(kLog, "Chart stats not available");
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
PangoLayout* label_layout(Private& p, std::string_view text) {
  std::string key(text);
  auto it = p.labels.find(key);
  if (it != p.labels.end()) return it->second.get();
  if (p.labels.size() >= kLabelCacheSize) p.labels.clear();
  auto layout = glib::Ref<PangoLayout>::adopt(pango_layout_copy(p.layout.get()));
  pango_layout_set_text(layout.get(), key.data(), static_cast<int>(key.size()));
  return p.labels.emplace(std::move(key), std::move(layout)).first->second.get();
}

void draw_label(cairo_t* cr, Private& p, const ChartLabel& label) {
  cairo_move_to(cr, label.at.x, label.at.y);
  pango_cairo_show_layout(cr, label_layout(p, label.text));
}

void paint_grid(cairo_t* cr, GtkStyleContext* context, Private& p, const ChartGeometry& g) {
  gtk_style_context_save(context);
  cairo_save(cr);
  const GdkRGBA colour = style_colour(context, nullptr, GTK_STATE_FLAG_NORMAL);
  gdk_cairo_set_source_rgba(cr, &colour);
  cairo_set_line_width(cr, 1.0);

  const double dash = 2.0;
  cairo_set_dash(cr, &dash, 1, 0);
  for (const ChartSegment& line : g.value_lines) {
    cairo_move_to(cr, line.from.x, line.from.y);
    cairo_line_to(cr, line.to.x, line.to.y);
  }
  cairo_stroke(cr);
  for (const ChartLabel& label : g.value_labels) draw_label(cr, p, label);

  cairo_set_dash(cr, &dash, 1, 1.5);
  for (const ChartSegment& line : g.time_lines) {
    cairo_move_to(cr, line.from.x, line.from.y);
    cairo_line_to(cr, line.to.x, line.to.y);
  }
  cairo_stroke(cr);
  for (const ChartLabel& label : g.time_labels) draw_label(cr, p, label);

  cairo_restore(cr);
  gtk_style_context_restore(context);
}

void paint_data(cairo_t* cr, GtkStyleContext* context, const ChartGeometry& g) {
  cairo_save(cr);
  cairo_set_line_width(cr, 1.0);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);

  const GdkRGBA average = style_colour(context, "average", GTK_STATE_FLAG_NORMAL);
  gdk_cairo_set_source_rgba(cr, &average);
  const double dashes[] = {5.0, 5.0};
  cairo_set_dash(cr, dashes, 2, 0);
  cairo_move_to(cr, g.average.from.x, g.average.from.y);
  cairo_line_to(cr, g.average.to.x, g.average.to.y);
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);

  const GdkRGBA outline = style_colour(context, "bandwidth", GTK_STATE_FLAG_NORMAL);
  const GdkRGBA fill = style_colour(context, "bandwidth", GTK_STATE_FLAG_PRELIGHT);
  cairo_rectangle(cr, g.clip.x, g.clip.y, g.clip.width, g.clip.height);
  cairo_clip(cr);
  cairo_move_to(cr, g.curve_start.x, g.curve_start.y);
  for (const ChartCurveStep& step : g.curve) {
    cairo_curve_to(cr, step.control1.x, step.control1.y, step.control2.x, step.control2.y, step.end.x, step.end.y);
  }
  cairo_line_to(cr, g.bottom_right.x, g.bottom_right.y);
  cairo_line_to(cr, g.bottom_left.x, g.bottom_left.y);
  gdk_cairo_set_source_rgba(cr, &fill);
  cairo_fill_preserve(cr);
  gdk_cairo_set_source_rgba(cr, &outline);
  cairo_stroke(cr);
  cairo_restore(cr);
}

gboolean draw(GtkWidget* widget, cairo_t* cr) noexcept {
  if (!gtk_widget_get_realized(widget) || !gtk_widget_is_drawable(widget)) return TRUE;
  auto* self = reinterpret_cast<VyxChart*>(widget);
  Private& p = Def::priv(self);
  GtkStyleContext* context = gtk_widget_get_style_context(widget);
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  gtk_render_background(context, cr, 0, 0, width, height);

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
  const ChartGeometry geometry = chart_geometry(input, [&p](std::string_view text) {
    ChartLabelSize size;
    pango_layout_get_pixel_size(label_layout(p, text), &size.width, &size.height);
    return size;
  });

  paint_grid(cr, context, p, geometry);
  if (gtk_widget_is_sensitive(widget)) paint_data(cr, context, geometry);
  return TRUE;
}

gboolean configure_event(GtkWidget* widget, GdkEventConfigure* event) noexcept {
  auto* parent = Def::parent_class<GtkWidgetClass>();
  const gboolean answer = parent->configure_event ? parent->configure_event(widget, event) : FALSE;
  gtk_widget_queue_draw(widget);
  return answer;
}

void get_preferred_width(GtkWidget*, int* minimum, int* natural) noexcept {
  *minimum = kPreferredWidth;
  *natural = kPreferredWidth;
}

void get_preferred_height(GtkWidget* widget, int* minimum, int* natural) noexcept {
  const Private& p = Def::priv(widget);
  *minimum = p.text_height + p.bottom_margin + kPlotMinimumHeight;
  *natural = *minimum;
}

void constructed(GObject* object) noexcept {
  Def::parent_class()->constructed(object);
  auto* widget = GTK_WIDGET(object);
  gtk_widget_set_has_window(widget, FALSE);
  Private& p = Def::priv(object);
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
  class_setup::require_gtk();
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->constructed = constructed;
  class_setup::install_properties<VyxChart>(
      klass, {
                 {glib::uint_param("bandwidth", 0, G_MAXUINT, 0, Param::readable),
                  [](VyxChart* self, GValue* v) { g_value_set_uint(v, Def::priv(self).model.bandwidth()); }},
                 {glib::uint_param("average", 0, G_MAXUINT, 0, Param::readable),
                  [](VyxChart* self, GValue* v) { g_value_set_uint(v, Def::priv(self).model.average()); }},
                 {glib::uint_param("peak", 0, G_MAXUINT, 0, Param::readable),
                  [](VyxChart* self, GValue* v) { g_value_set_uint(v, Def::priv(self).model.peak()); }},
             });
  object_class->set_property = set_property;
  auto* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->draw = draw;
  widget_class->configure_event = configure_event;
  widget_class->get_preferred_width = get_preferred_width;
  widget_class->get_preferred_height = get_preferred_height;
  gtk_widget_class_set_css_name(widget_class, "chart");
}

void instance_init(VyxChart* self) { gtk_widget_set_has_window(GTK_WIDGET(self), FALSE); }

}  // namespace

corvanes::glib::Ref<VyxChart> VyxChart::create() {
  return corvanes::glib::new_object<VyxChart>(vyx_chart_get_type());
}

void VyxChart::start_sampling(const vyx::Stats& stats) {
  Private& p = Def::priv(this);
  const bool same = p.stats && p.stats->raw() == stats.raw();
  p.stats = stats;
  if (same) return;
  p.model.start(stats.bytes_received());
  p.last_sample_time = p.clock();
  log::debug(kLog, "Starting to sample data for chart");
  const guint previous = std::exchange(
      p.timer, g_timeout_add_full(G_PRIORITY_DEFAULT, kTimerPeriodMs, on_timer, new glib::WeakRef<VyxChart>(this),
                                  [](gpointer data) { delete static_cast<glib::WeakRef<VyxChart>*>(data); }));
  if (previous) g_source_remove(previous);
}

void VyxChart::tick() {
  Private& p = Def::priv(this);
  p.since_last_sample = p.clock() - p.last_sample_time;
  if (p.since_last_sample >= kSamplingInterval) {
    sample(this);
    p.last_sample_time = p.clock();
    p.since_last_sample = 0;
  }
  gtk_widget_queue_draw(GTK_WIDGET(this));
}

void VyxChart::use_clock(Clock clock) {
  Private& p = Def::priv(this);
  p.clock = std::move(clock);
  p.last_sample_time = p.clock();
  p.since_last_sample = 0;
}

const ChartModel& VyxChart::model() const { return Def::priv(this).model; }
std::int64_t VyxChart::since_last_sample() const { return Def::priv(this).since_last_sample; }
bool VyxChart::sampling() const { return Def::priv(this).timer != 0; }
int VyxChart::text_width() const { return Def::priv(this).text_width; }
int VyxChart::text_height() const { return Def::priv(this).text_height; }
int VyxChart::bottom_margin() const { return Def::priv(this).bottom_margin; }

GType vyx_chart_get_type() {
  static glib::TypeId id;
  return id.get([] { return Def::register_type({"VyxChart", GTK_TYPE_WIDGET, class_init, instance_init}); });
}

}  // namespace viewer::dialogs
