// The display channel.
#include <cairo.h>
#include <vyx/vyx.h>

#include <algorithm>
#include <memory>
#include <string>

#include "internal.hpp"
#include "records.hpp"
#include "scheduler.hpp"
#include "vyx-standin/control.h"

using namespace vyx::standin;

// Plays the display of a session: it keeps the display's properties, answers layout requests,
// draws screenshots and counts simulated frames. The vyx_display setters record the call before
// they store its value. A layout request is answered later through the scheduler, while
// display_follow_client_status starts and ends the frame count with the connection. From then on
// display_tick works out the frames due from the clock, feeds the weakly held statistics and
// queues a redraw of the views. The vyx_standin functions at the end script the caps and answers
// and read the mapper's state.
struct _VyxDisplay {
  GObject parent_instance;
};

namespace {

// The values serve both as GObject property ids and as indexes into display_pspecs. Id 0 is
// reserved by GObject, and DISPLAY_N_PROPS must stay last because it gives the array its size.
enum {
  DISPLAY_PROP_0,
  DISPLAY_PROP_READY,
  DISPLAY_PROP_LAYOUT,
  DISPLAY_PROP_ADAPTIVE_RESOLUTION,
  DISPLAY_PROP_PROTECT_CAPTURES,
  DISPLAY_PROP_SCREENSHOT_DOWNLOAD_STATUS,
  DISPLAY_PROP_SUPPORTS_RECONFIGURE,
  DISPLAY_PROP_PAUSED,
  DISPLAY_PROP_ENABLE_HARDWARE_DECODER,
  DISPLAY_PROP_ENABLE_QU,
  DISPLAY_PROP_ENABLE_YUV444,
  DISPLAY_PROP_ENABLED_CODECS,
  DISPLAY_PROP_LOSSLESS_COLORSPACE,
  DISPLAY_N_PROPS
};

// Filled in class_init, which GObject runs before it makes the first instance, so the property bag
// of an instance finds the specs in place.
GParamSpec *display_pspecs[DISPLAY_N_PROPS];

enum { DISPLAY_SIGNAL_LAYOUT_RECEIVED, DISPLAY_N_SIGNALS };

guint display_signals[DISPLAY_N_SIGNALS];

}  // namespace

struct VyxDisplayPrivate {
  PropertyBag props{display_pspecs, DISPLAY_N_PROPS};
  // Given to each mapper that vyx_display_get_mapper makes. A holder of the shared pointer can
  // keep the state beyond the display, so the destructor clears its contents instead of relying on
  // the pointer's release.
  std::shared_ptr<MapperState> mapper = new_mapper_state();
  VyxDisplayCaps *caps = nullptr;
  VyxDisplayQuality *quality = nullptr;
  VyxRenderConfig *render_config = nullptr;
  // The server's scripted answer to every layout request; NULL: the request held to the caps.
  VyxDisplayLayout *layout_answer = nullptr;
  // Answers list the requested heads in another order.
  bool permute_answers = false;
  // Frames: the statistics they feed (weak), the SDK's clock when the client began connecting
  // and when the first frame came (-1: none), the frames so far, the real timer that ticks
  // them while connected, and the last input event a view received.
  GWeakRef stats;
  gint64 connecting_at = -1;
  gint64 first_frame_at = -1;
  guint64 frames = 0;
  // Set exactly while first_frame_at is not -1. This reference is separate from the one the main
  // context holds while the source is attached.
  GSource *ticker = nullptr;
  std::string last_input;

  VyxDisplayPrivate() { g_weak_ref_init(&stats, nullptr); }
  // Destroying the source detaches it from its context, so on_ticker no longer runs with the
  // display's pointer; the unref then drops the reference kept here. A second call finds NULL and
  // returns.
  void stop_ticker() {
    if (!ticker) return;
    g_source_destroy(ticker);
    g_source_unref(ticker);
    ticker = nullptr;
  }

  // The ticker goes first, because its callback uses the display without holding a reference to
  // it.
  ~VyxDisplayPrivate() {
    stop_ticker();
    g_weak_ref_clear(&stats);
    if (layout_answer) vyx_display_layout_unref(layout_answer);
    mapper_state_clear(*mapper);
    if (caps) vyx_display_caps_free(caps);
    if (quality) vyx_display_quality_free(quality);
    if (render_config) vyx_render_config_unref(render_config);
  }
};

VYX_STANDIN_DEFINE_FINAL(VyxDisplay, vyx_display, G_TYPE_OBJECT)

static void vyx_display_class_init(VyxDisplayClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_display_finalize;
  object_class->get_property = bag_get_property<vyx_display_bag>;
  object_class->set_property = bag_set_property<vyx_display_bag>;
  display_pspecs[DISPLAY_PROP_READY] =
      g_param_spec_boolean("ready", nullptr, nullptr, FALSE, kReadOnly);
  display_pspecs[DISPLAY_PROP_LAYOUT] =
      g_param_spec_boxed("layout", nullptr, nullptr, VYX_TYPE_DISPLAY_LAYOUT, kReadOnly);
  display_pspecs[DISPLAY_PROP_ADAPTIVE_RESOLUTION] =
      g_param_spec_boolean("adaptive-resolution", nullptr, nullptr, FALSE, kReadWrite);
  display_pspecs[DISPLAY_PROP_PROTECT_CAPTURES] =
      g_param_spec_boolean("protect-captures", nullptr, nullptr, FALSE, kReadOnly);
  // No function here changes this property. The demo does so by name through vyx_standin_set,
  // although it is declared read-only.
  display_pspecs[DISPLAY_PROP_SCREENSHOT_DOWNLOAD_STATUS] =
      g_param_spec_enum("screenshot-download-status", nullptr, nullptr, VYX_TYPE_FEATURE_STATUS,
                        VYX_FEATURE_STATUS_NOT_AVAILABLE, kReadOnly);
  display_pspecs[DISPLAY_PROP_SUPPORTS_RECONFIGURE] =
      g_param_spec_boolean("supports-reconfigure", nullptr, nullptr, FALSE, kReadOnly);
  display_pspecs[DISPLAY_PROP_PAUSED] =
      g_param_spec_boolean("paused", nullptr, nullptr, FALSE, kReadOnly);
  display_pspecs[DISPLAY_PROP_ENABLE_HARDWARE_DECODER] =
      g_param_spec_boolean("enable-hardware-decoder", nullptr, nullptr, FALSE, kReadWrite);
  display_pspecs[DISPLAY_PROP_ENABLE_QU] =
      g_param_spec_boolean("enable-qu", nullptr, nullptr, FALSE, kReadWrite);
  display_pspecs[DISPLAY_PROP_ENABLE_YUV444] =
      g_param_spec_boolean("enable-yuv444", nullptr, nullptr, FALSE, kReadWrite);
  display_pspecs[DISPLAY_PROP_ENABLED_CODECS] =
      g_param_spec_boxed("enabled-codecs", nullptr, nullptr, G_TYPE_STRV, kReadWrite);
  display_pspecs[DISPLAY_PROP_LOSSLESS_COLORSPACE] =
      g_param_spec_string("lossless-colorspace", nullptr, nullptr, nullptr, kReadWrite);
  // GObject takes the specs from index 1 on and uses each index as the property id, so slot 0
  // stays NULL and every other slot must be filled by now.
  g_object_class_install_properties(object_class, DISPLAY_N_PROPS, display_pspecs);

  // Carries the answered layout as its one argument. It is emitted before the "layout" property
  // takes the same value.
  display_signals[DISPLAY_SIGNAL_LAYOUT_RECEIVED] =
      g_signal_new("layout-received", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr,
                   nullptr, nullptr, G_TYPE_NONE, 1, VYX_TYPE_DISPLAY_LAYOUT);
}

namespace {

// A GWeakRef is registered with its object by address, so it must not be copied or moved. The
// layout request therefore keeps this in a shared_ptr, and copies of its callback share the one
// reference.
struct WeakDisplay {
  GWeakRef ref;
  explicit WeakDisplay(VyxDisplay *display) { g_weak_ref_init(&ref, display); }
  ~WeakDisplay() { g_weak_ref_clear(&ref); }
};

// Records the value under the argument name "enable" whichever flag is set, then stores it. The
// record comes first, so it precedes any call that a handler of the property change makes.
void set_flag(VyxDisplay *display, const char *operation, guint id, gboolean value) {
  Args args;
  args.boolean("enable", value);
  record(operation, display, args);
  vyx_display_priv(display)->props.set_boolean(G_OBJECT(display), id, value);
}

// Cairo hands over the PNG in pieces, so each call adds to the end of the array.
cairo_status_t append_png(void *closure, const unsigned char *data, unsigned int length) {
  g_byte_array_append(static_cast<GByteArray *>(closure), data, length);
  return CAIRO_STATUS_SUCCESS;
}

// A small PNG of the session background colour, the screenshot of a display with nothing on it.
GBytes *blank_screenshot() {
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 64, 48);
  cairo_t *cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0x0B / 255.0, 0x2F / 255.0, 0x40 / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  GByteArray *png = g_byte_array_new();
  cairo_surface_write_to_png_stream(surface, append_png, png);
  cairo_surface_destroy(surface);
  // The bytes take over the array's buffer without a copy and the array itself is freed; the
  // caller owns the returned reference.
  return g_byte_array_free_to_bytes(png);
}

// The largest screenshot drawn, in pixels; a larger desktop gives the blank picture.
constexpr gint64 kMaxScreenshotPixels = gint64{16} * 1024 * 1024;

// A PNG of the desktop at the layout's bounding rectangle: each head filled with its colour
// and labelled with its index. The blank picture without heads or when too large.
GBytes *desktop_screenshot(VyxDisplayLayout *layout, const std::string &overlay) {
  // Stays empty without a layout, which leads to the blank picture below.
  VyxRect bounds{0, 0, 0, 0};
  if (layout) vyx_display_layout_get_bounding_rect(layout, &bounds);
  // The product is taken in 64 bits, as large sides could overflow 32. The limit is 16,777,216
  // pixels: 7680 x 2160 (16,588,800) is drawn, 8192 x 2160 (17,694,720) gives the blank picture.
  if (bounds.width <= 0 || bounds.height <= 0 ||
      gint64{bounds.width} * bounds.height > kMaxScreenshotPixels) {
    return blank_screenshot();
  }
  cairo_surface_t *surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, bounds.width, bounds.height);
  cairo_t *cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0x0B / 255.0, 0x2F / 255.0, 0x40 / 255.0);
  cairo_paint(cr);
  // The layout cannot be NULL from here on: without one the bounds were empty and the function has
  // returned.
  const guint n = vyx_display_layout_get_n_heads(layout);
  for (guint i = 0; i < n; ++i) {
    VyxRect rect;
    vyx_display_head_get_rect(vyx_display_layout_get_head(layout, i), &rect);
    double r, g, b;
    display_head_colour(i, &r, &g, &b);
    cairo_set_source_rgb(cr, r, g, b);
    // Head positions are made relative to the bounding rectangle, whose corner need not be at 0,0.
    // With bounds.x at 100, a head at x 2020 is drawn from x 1920.
    cairo_rectangle(cr, rect.x - bounds.x, rect.y - bounds.y, rect.width, rect.height);
    cairo_fill(cr);
    // The head's index in its top-left corner, clear of the centre.
    char label[16];
    g_snprintf(label, sizeof label, "%u", i);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_font_size(cr, 24);
    // Cairo places text by its baseline, so the offsets of 32 and 52 leave room above for letters
    // of size 24 and 14. The overlay is repeated on every head.
    cairo_move_to(cr, rect.x - bounds.x + 8, rect.y - bounds.y + 32);
    cairo_show_text(cr, label);
    cairo_set_font_size(cr, 14);
    cairo_move_to(cr, rect.x - bounds.x + 8, rect.y - bounds.y + 52);
    cairo_show_text(cr, overlay.c_str());
  }
  cairo_destroy(cr);
  GByteArray *png = g_byte_array_new();
  cairo_surface_write_to_png_stream(surface, append_png, png);
  cairo_surface_destroy(surface);
  return g_byte_array_free_to_bytes(png);
}

}  // namespace

gboolean vyx_display_get_ready(VyxDisplay *display) {
  g_return_val_if_fail(VYX_IS_DISPLAY(display), FALSE);
  return vyx_display_priv(display)->props.get_boolean(DISPLAY_PROP_READY);
}

VyxDisplayLayout *vyx_display_get_layout(VyxDisplay *display) {
  g_return_val_if_fail(VYX_IS_DISPLAY(display), nullptr);
  auto *layout = static_cast<VyxDisplayLayout *>(
      vyx_display_priv(display)->props.get_boxed(DISPLAY_PROP_LAYOUT));
  // The caller gets a reference of its own and must unref it, as the screenshot code does; NULL
  // until a layout has been set.
  return layout ? vyx_display_layout_ref(layout) : nullptr;
}

VyxDisplayCaps *vyx_display_get_caps(VyxDisplay *display) {
  g_return_val_if_fail(VYX_IS_DISPLAY(display), nullptr);
  auto *caps = vyx_display_priv(display)->caps;
  return caps ? display_caps_copy(caps) : nullptr;
}

VyxDisplayMapper *vyx_display_get_mapper(VyxDisplay *display) {
  g_return_val_if_fail(VYX_IS_DISPLAY(display), nullptr);
  // Every mapper is made over the same state, which is also what the vyx_standin mapping functions
  // at the end read.
  return new_mapper(display, vyx_display_priv(display)->mapper);
}

VyxDisplayQuality *vyx_display_get_quality(VyxDisplay *display) {
  g_return_val_if_fail(VYX_IS_DISPLAY(display), nullptr);
  auto *quality = vyx_display_priv(display)->quality;
  return quality ? display_quality_copy(quality) : nullptr;
}

void vyx_display_set_quality(VyxDisplay *display, VyxDisplayQuality *quality) {
  g_return_if_fail(VYX_IS_DISPLAY(display));
  Args args;
  args.pointer("quality", quality, describe_quality(quality));
  record("vyx_display_set_quality", display, args);
  auto *priv = vyx_display_priv(display);
  if (priv->quality) vyx_display_quality_free(priv->quality);
  priv->quality = quality ? display_quality_copy(quality) : nullptr;
}

gboolean vyx_display_get_adaptive_resolution(VyxDisplay *display) {
  g_return_val_if_fail(VYX_IS_DISPLAY(display), FALSE);
  return vyx_display_priv(display)->props.get_boolean(DISPLAY_PROP_ADAPTIVE_RESOLUTION);
}

void vyx_display_set_adaptive_resolution(VyxDisplay *display, gboolean enabled) {
  g_return_if_fail(VYX_IS_DISPLAY(display));
  set_flag(display, "vyx_display_set_adaptive_resolution", DISPLAY_PROP_ADAPTIVE_RESOLUTION,
           enabled);
}

void vyx_display_request_layout(VyxDisplay *display, VyxDisplayLayout *layout) {
  g_return_if_fail(VYX_IS_DISPLAY(display));
  Args args;
  args.pointer("layout", layout, describe_layout(layout));
  record("vyx_display_request_layout", display, args);
  // A NULL layout is recorded but gets no answer, even when one is scripted.
  if (!layout) return;

  // The server answers on its own time: a call of the SDK's clock, whose scripted delay is
  // the server's, and whose scripted error is a request it never answers.
  auto *priv = vyx_display_priv(display);
  // The answer is settled at the time of the request, so caps, order or a scripted answer changed
  // while it is pending affect later requests only. Both branches give a reference that must be
  // released.
  VyxDisplayLayout *answer =
      priv->layout_answer ? vyx_display_layout_ref(priv->layout_answer)
                          : display_layout_clamped(layout, priv->caps, priv->permute_answers);
  // Held weakly, so a pending answer does not keep the display alive.
  auto weak = std::make_shared<WeakDisplay>(display);
  // Takes over the reference from above and drops it when the last copy of the callback goes,
  // whether or not the answer was delivered.
  auto held = std::shared_ptr<VyxDisplayLayout>(answer, vyx_display_layout_unref);
  Args answer_args;
  answer_args.pointer("display", display, "display")
      .pointer("layout", answer, describe_layout(answer));
  Hooks hooks;
  hooks.on_complete = [weak, held](const GError *error) {
    // With a scripted error neither the signal nor the property change happens, and the old layout
    // stays.
    if (error) return;
    // Gives a full reference, or NULL when the display is gone. It is held over both steps below,
    // as a signal handler may drop the last other reference.
    auto *target = static_cast<VyxDisplay *>(g_weak_ref_get(&weak->ref));
    if (!target) return;
    // The signal comes before the property, so a handler that calls vyx_display_get_layout still
    // gets the previous layout and must use the signal's argument for the new one.
    g_signal_emit(target, display_signals[DISPLAY_SIGNAL_LAYOUT_RECEIVED], 0, held.get());
    vyx_display_priv(target)->props.set_boxed(G_OBJECT(target), DISPLAY_PROP_LAYOUT, held.get());
    g_object_unref(target);
  };
  start("vyx_standin_layout_answer", nullptr, nullptr, nullptr, nullptr, nullptr, answer_args,
        nullptr, {}, std::move(hooks));
}

void vyx_display_request_configuration(VyxDisplay *display, gboolean high_color_accuracy) {
  g_return_if_fail(VYX_IS_DISPLAY(display));
  Args args;
  args.boolean("high_color_accuracy", high_color_accuracy);
  record("vyx_display_request_configuration", display, args);
}

gboolean vyx_display_get_supports_reconfigure(VyxDisplay *display) {
  g_return_val_if_fail(VYX_IS_DISPLAY(display), FALSE);
  return vyx_display_priv(display)->props.get_boolean(DISPLAY_PROP_SUPPORTS_RECONFIGURE);
}

gboolean vyx_display_get_protect_captures(VyxDisplay *display) {
  g_return_val_if_fail(VYX_IS_DISPLAY(display), FALSE);
  return vyx_display_priv(display)->props.get_boolean(DISPLAY_PROP_PROTECT_CAPTURES);
}

void vyx_display_pause(VyxDisplay *display) {
  g_return_if_fail(VYX_IS_DISPLAY(display));
  Args args;
  record("vyx_display_pause", display, args);
  vyx_display_priv(display)->props.set_boolean(G_OBJECT(display), DISPLAY_PROP_PAUSED, TRUE);
}

void vyx_display_resume(VyxDisplay *display) {
  g_return_if_fail(VYX_IS_DISPLAY(display));
  Args args;
  record("vyx_display_resume", display, args);
  vyx_display_priv(display)->props.set_boolean(G_OBJECT(display), DISPLAY_PROP_PAUSED, FALSE);
}

void vyx_display_set_enable_hardware_decoder(VyxDisplay *display, gboolean enable) {
  g_return_if_fail(VYX_IS_DISPLAY(display));
  set_flag(display, "vyx_display_set_enable_hardware_decoder", DISPLAY_PROP_ENABLE_HARDWARE_DECODER,
           enable);
}

void vyx_display_set_enable_qu(VyxDisplay *display, gboolean enable) {
  g_return_if_fail(VYX_IS_DISPLAY(display));
  set_flag(display, "vyx_display_set_enable_qu", DISPLAY_PROP_ENABLE_QU, enable);
}

void vyx_display_set_enable_yuv444(VyxDisplay *display, gboolean enable) {
  g_return_if_fail(VYX_IS_DISPLAY(display));
  set_flag(display, "vyx_display_set_enable_yuv444", DISPLAY_PROP_ENABLE_YUV444, enable);
}

void vyx_display_set_enabled_codecs(VyxDisplay *display, const char *const *codecs) {
  g_return_if_fail(VYX_IS_DISPLAY(display));
  Args args;
  args.strv("codecs", codecs);
  record("vyx_display_set_enabled_codecs", display, args);
  // NULL is stored as an empty list, so the property tells "set to nothing" from "never set",
  // where it is still NULL.
  static const char *const kNone[] = {nullptr};
  vyx_display_priv(display)->props.set_boxed(G_OBJECT(display), DISPLAY_PROP_ENABLED_CODECS,
                                             codecs ? codecs : kNone);
}

void vyx_display_set_lossless_colorspace(VyxDisplay *display, const char *colorspace) {
  g_return_if_fail(VYX_IS_DISPLAY(display));
  Args args;
  args.text("colorspace", colorspace);
  record("vyx_display_set_lossless_colorspace", display, args);
  vyx_display_priv(display)->props.set_string(G_OBJECT(display), DISPLAY_PROP_LOSSLESS_COLORSPACE,
                                              colorspace);
}

void vyx_display_set_render_config(VyxDisplay *display, VyxRenderConfig *config) {
  g_return_if_fail(VYX_IS_DISPLAY(display));
  Args args;
  args.pointer("config", config, describe_render_config(config));
  record("vyx_display_set_render_config", display, args);
  auto *priv = vyx_display_priv(display);
  if (priv->render_config) vyx_render_config_unref(priv->render_config);
  priv->render_config = config ? render_config_ref(config) : nullptr;
}

void vyx_display_get_screenshot_async(VyxDisplay *display, GCancellable *cancellable,
                                      GAsyncReadyCallback callback, gpointer user_data) {
  g_return_if_fail(VYX_IS_DISPLAY(display));
  Args args;
  args.boolean("cancellable", cancellable != nullptr);
  // The picture's overlay reads the SDK's clock: taken before the call holds the scheduler.
  std::string overlay = display_overlay_text(display);
  // The address of this function is passed as a tag; the finish function passes the same address,
  // which ties a result to the kind of call it came from.
  start("vyx_display_get_screenshot_async",
        reinterpret_cast<gpointer>(vyx_display_get_screenshot_async), display, cancellable,
        callback, user_data, args, nullptr, [display, overlay = std::move(overlay)] {
          // Computed as the call starts, while the caller holds the display.
          VyxDisplayLayout *layout = vyx_display_get_layout(display);
          OwnedBytes png(desktop_screenshot(layout, overlay));
          if (layout) vyx_display_layout_unref(layout);
          return Value::of_bytes(png.get());
        });
}

GBytes *vyx_display_get_screenshot_finish(VyxDisplay *display, GAsyncResult *result,
                                          GError **error) {
  return static_cast<GBytes *>(finish_pointer(
      display, result, reinterpret_cast<gpointer>(vyx_display_get_screenshot_async), error));
}

gint vyx_display_get_screenshot_download_status(VyxDisplay *display) {
  g_return_val_if_fail(VYX_IS_DISPLAY(display), VYX_FEATURE_STATUS_NOT_AVAILABLE);
  return static_cast<gint>(
      vyx_display_priv(display)->props.get_enum(DISPLAY_PROP_SCREENSHOT_DOWNLOAD_STATUS));
}

void vyx::standin::display_head_colour(guint index, double *r, double *g, double *b) {
  // Red, green, blue, yellow, magenta, cyan.
  static constexpr guint8 kColours[][3] = {{0xE0, 0x30, 0x30}, {0x30, 0xC0, 0x40},
                                           {0x30, 0x50, 0xE0}, {0xE0, 0xC0, 0x20},
                                           {0xC0, 0x30, 0xC0}, {0x20, 0xC0, 0xC0}};
  // The index wraps around the six colours, so any head has one: head 7 takes colour 1, green, the
  // same as head 1.
  const auto &c = kColours[index % G_N_ELEMENTS(kColours)];
  *r = c[0] / 255.0;
  *g = c[1] / 255.0;
  *b = c[2] / 255.0;
}

namespace {

// The real timer that asks for due frames; the frames themselves follow the SDK's clock.
constexpr guint kTickerIntervalMs = 100;

gboolean on_ticker(gpointer data) {
  // The display is a plain pointer without a reference, which holds because stop_ticker removes
  // the source before the private data goes. Only stop_ticker ends the timer, as this callback
  // asks to go on each time.
  display_tick(static_cast<VyxDisplay *>(data));
  return G_SOURCE_CONTINUE;
}

// Bytes a frame of the desktop costs on the wire: a compressed picture of its bounding rectangle.
guint64 frame_bytes(VyxDisplay *display) {
  // Stays empty without a layout, and the cost is then the fixed 1024 bytes.
  VyxRect bounds{0, 0, 0, 0};
  if (auto *layout = static_cast<VyxDisplayLayout *>(
          vyx_display_priv(display)->props.get_boxed(DISPLAY_PROP_LAYOUT))) {
    vyx_display_layout_get_bounding_rect(layout, &bounds);
  }
  // Each side is widened before the multiplication, so that the product is not computed in 32
  // bits.
  const guint64 pixels =
      bounds.width > 0 && bounds.height > 0 ? guint64(bounds.width) * guint64(bounds.height) : 0;
  // A 1920 x 1080 desktop has 2,073,600 pixels and costs 1024 + 129,600 = 130,624 bytes. The fixed
  // part keeps the result above zero, which display_tick needs to divide by it.
  return 1024 + pixels / 16;
}

}  // namespace

void vyx::standin::display_follow_client_status(VyxDisplay *display, gint status) {
  g_return_if_fail(VYX_IS_DISPLAY(display));
  auto *priv = vyx_display_priv(display);
  const bool connected = status == VYX_CLIENT_STATUS_CONNECTED;
  // Caps set before the connection are kept, and so are those of an earlier connection. Caps
  // removed by vyx_standin_display_set_caps count as missing, so the next connected status brings
  // the defaults back.
  if (connected && !priv->caps)
    priv->caps = display_caps_new(kDefaultMaxHeadWidth, kDefaultMaxHeadHeight);
  auto *stats = static_cast<VyxStats *>(g_weak_ref_get(&priv->stats));
  // These two states restart the connecting time but leave the ticker and first_frame_at alone. A
  // display that goes from suspended back to connected therefore goes on with the same frame count
  // and does not measure a first frame again.
  if (status == VYX_CLIENT_STATUS_CONNECTING || status == VYX_CLIENT_STATUS_SUSPENDED) {
    priv->connecting_at = clock_now();
  } else if (connected && priv->first_frame_at < 0) {
    // The first frame comes with the connection.
    priv->first_frame_at = clock_now();
    priv->frames = 0;
    if (stats) {
      // The time is 0 when the connected status came without a connecting one before it.
      stats_measure_time_to_first_frame(
          stats, priv->connecting_at >= 0 ? priv->first_frame_at - priv->connecting_at : 0);
    }
    // No earlier ticker can be lost here: it is set and cleared together with first_frame_at,
    // which was -1 on entry to this branch.
    priv->ticker = g_timeout_source_new(kTickerIntervalMs);
    g_source_set_name(priv->ticker, "vyx-standin display frames");
    g_source_set_callback(priv->ticker, on_ticker, display, nullptr);
    // The timer runs on the calling thread's default context, or on the global one when the thread
    // has none.
    g_source_attach(priv->ticker, g_main_context_get_thread_default());
  } else if (!connected) {
    priv->stop_ticker();
    if (stats) {
      // This branch also sees states that come before any connection, so a connection is ended
      // only if its first frame came. The zero frame rate is reported either way.
      if (priv->first_frame_at >= 0) stats_end_connection(stats);
      stats_add_frames(stats, 0, 0);
    }
    // The frame count is left as it is until the next connection resets it, so the overlay then
    // shows 00:00:00 with the last count.
    priv->first_frame_at = -1;
  }
  if (stats) g_object_unref(stats);
  // Changes after the frame state above is in place, so a handler that reads the overlay text sees
  // the new connection's start.
  priv->props.set_boolean(G_OBJECT(display), DISPLAY_PROP_READY, connected);
  // Counts and draws the first frame at once instead of after the first timer interval.
  if (connected) display_tick(display);
}

void vyx::standin::display_set_stats(VyxDisplay *display, VyxStats *stats) {
  g_return_if_fail(VYX_IS_DISPLAY(display));
  g_weak_ref_set(&vyx_display_priv(display)->stats, stats);
}

void vyx::standin::display_tick(VyxDisplay *display) {
  g_return_if_fail(VYX_IS_DISPLAY(display));
  auto *priv = vyx_display_priv(display);
  // Without a connection there is nothing to count, so a tick from elsewhere has no effect.
  if (priv->first_frame_at < 0) return;
  // Held to the first frame's time, so that a clock behind it cannot give a negative difference,
  // which would turn into a huge unsigned count.
  const gint64 now = std::max(clock_now(), priv->first_frame_at);
  // Frame k (from 0) is due at first_frame_at + k * interval.
  const guint64 due = guint64((now - priv->first_frame_at) / kFrameIntervalUs) + 1;
  // The count comes from the clock and not from the number of ticks: a late tick adds all missed
  // frames at once, and an early one ends here. With an interval of 20,000 us, 50,000 us after the
  // first frame make 50,000 / 20,000 + 1 = 3 frames due.
  if (due <= priv->frames) return;
  const guint64 added = due - priv->frames;
  // Stored before the statistics and views are called, so a tick that they set off at the same
  // clock time returns at the check above.
  priv->frames = due;
  // Frames of the last second of the clock.
  const gint64 window_start = now - G_USEC_PER_SEC;
  // Frames due up to and including the window's start. With an interval of 20,000 us and 2 s gone,
  // 101 frames are due and 51 lie before the window, which gives 50 per second. During the first
  // second none do, and the rate is the count so far.
  const guint64 before_window =
      window_start < priv->first_frame_at
          ? 0
          : guint64((window_start - priv->first_frame_at) / kFrameIntervalUs) + 1;
  const guint fps = static_cast<guint>(std::min<guint64>(due - before_window, G_MAXUINT));
  if (auto *stats = static_cast<VyxStats *>(g_weak_ref_get(&priv->stats))) {
    const guint64 bytes = frame_bytes(display);
    // Dividing first shows whether the product would overflow; if so, the largest value is
    // reported instead of a wrapped one.
    stats_add_frames(stats, fps, added > G_MAXUINT64 / bytes ? G_MAXUINT64 : added * bytes);
    g_object_unref(stats);
  }
  display_views_queue_draw(display);
}

std::string vyx::standin::display_overlay_text(VyxDisplay *display) {
  if (!VYX_IS_DISPLAY(display)) return {};
  auto *priv = vyx_display_priv(display);
  // Zero without a connection, and also when the clock is behind the first frame.
  const gint64 connected_for =
      priv->first_frame_at < 0 ? 0 : std::max<gint64>(0, clock_now() - priv->first_frame_at);
  const gint64 seconds = connected_for / G_USEC_PER_SEC;
  char text[96];
  // The time is hours, minutes and seconds: 3725 seconds read 01:02:05. Hours are not wrapped at
  // 24 and may take more than two digits.
  g_snprintf(text, sizeof text,
             "%02" G_GINT64_FORMAT ":%02" G_GINT64_FORMAT ":%02" G_GINT64_FORMAT
             " frame %" G_GUINT64_FORMAT,
             seconds / 3600, seconds / 60 % 60, seconds % 60, priv->frames);
  std::string out = text;
  if (!priv->last_input.empty()) out += " " + priv->last_input;
  return out;
}

void vyx::standin::display_note_input(VyxDisplay *display, const std::string &event) {
  g_return_if_fail(VYX_IS_DISPLAY(display));
  // Bounded: a key name or a pointer position.
  vyx_display_priv(display)->last_input = event.substr(0, 64);
  // Shows the input without waiting for the next frame, and also while no frames are being
  // counted.
  display_views_queue_draw(display);
}

// ---- Control --------------------------------------------------------------------------------

void vyx_standin_display_set_caps(VyxDisplay *display, gboolean present, guint32 max_head_width,
                                  guint32 max_head_height) {
  g_return_if_fail(VYX_IS_DISPLAY(display));
  auto *priv = vyx_display_priv(display);
  if (priv->caps) vyx_display_caps_free(priv->caps);
  // Without caps the sizes given are ignored, and a later layout request is worked out with NULL
  // caps.
  priv->caps = present ? display_caps_new(max_head_width, max_head_height) : nullptr;
}

void vyx_standin_display_set_layout_answer(VyxDisplay *display, VyxDisplayLayout *answer) {
  g_return_if_fail(VYX_IS_DISPLAY(display));
  auto *priv = vyx_display_priv(display);
  // The new answer is referenced before the old one is released, so setting the same layout again
  // cannot free it in between. NULL goes back to answers made from the request.
  if (answer) vyx_display_layout_ref(answer);
  if (priv->layout_answer) vyx_display_layout_unref(priv->layout_answer);
  priv->layout_answer = answer;
}

void vyx_standin_display_set_permute_answers(VyxDisplay *display, gboolean permute) {
  g_return_if_fail(VYX_IS_DISPLAY(display));
  // Read when a layout is requested, and without effect while a scripted answer is set.
  vyx_display_priv(display)->permute_answers = permute;
}

guint vyx_standin_display_get_n_mappings(VyxDisplay *display) {
  g_return_val_if_fail(VYX_IS_DISPLAY(display), 0);
  return mapper_state_size(*vyx_display_priv(display)->mapper);
}

gboolean vyx_standin_display_get_mapping(VyxDisplay *display, guint index, VyxDisplayView **view,
                                         guint32 *head_index) {
  g_return_val_if_fail(VYX_IS_DISPLAY(display), FALSE);
  return mapper_state_get(*vyx_display_priv(display)->mapper, index, view, head_index);
}

gboolean vyx_standin_display_get_scaling(VyxDisplay *display) {
  g_return_val_if_fail(VYX_IS_DISPLAY(display), FALSE);
  return mapper_state_scaling(*vyx_display_priv(display)->mapper);
}
