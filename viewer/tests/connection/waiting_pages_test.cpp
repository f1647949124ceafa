// The connection viewer's waiting pages ("Disconnecting", "Reconnecting") as they are drawn with
// the viewer's style sheet on the screen, over the light and over the dark theme: each page's dim
// label must stand out from the frame's dark blue enough to be read, a contrast of at least 4.5:1
// between its strongest glyph pixel and the frame. Each rendering is kept as an artefact for
// review (VYX_TEST_ARTEFACT_DIR), and each contrast as a property of the test's report.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "tests/support/main_loop.hpp"
#include "viewer/src/connection/vyx_connection_viewer_private.hpp"
#include "viewer/tests/support/viewer_window_test.hpp"

namespace viewer::connection {
namespace {
namespace waiting_pages_test {

namespace glib = corvanes::glib;
using corvanes::testing::drain;
using corvanes::testing::run_until;

// The least contrast of text that must be read (the WCAG level for normal text).
constexpr double kReadable = 4.5;

// A colour as 0-255 channels.
struct Rgb {
  double r = 0;
  double g = 0;
  double b = 0;
};

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "rgb(" << std::lround(c.r) << ", " << std::lround(c.g) << ", " << std::lround(c.b) << ")";
}

Rgb rgb_of(const GdkRGBA& c) { return {c.red * 255, c.green * 255, c.blue * 255}; }

// The WCAG relative luminance of an sRGB colour, and the contrast of two colours (1 to 21).
double relative_luminance(const Rgb& c) {
  const auto linear = [](double channel) {
    const double v = channel / 255;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double contrast(const Rgb& a, const Rgb& b) {
  const double la = relative_luminance(a);
  const double lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double distance(const Rgb& a, const Rgb& b) { return std::hypot(a.r - b.r, a.g - b.g, a.b - b.b); }

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// The pixel at (x, y) of an ARGB32 image surface, its alpha undone.
Rgb pixel(cairo_surface_t* surface, int x, int y) {
  const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
  std::uint32_t argb = 0;
  std::memcpy(&argb, row + 4 * x, sizeof argb);
  const double alpha = (argb >> 24) & 0xff;
  if (alpha == 0) return {};
  const auto channel = [&](int shift) { return ((argb >> shift) & 0xff) * 255.0 / alpha; };
  return {channel(16), channel(8), channel(0)};
}

// Where `widget` lies in its toplevel.
GdkRectangle area_in_toplevel(GtkWidget* widget) {
  GdkRectangle area{0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
  gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &area.x, &area.y);
  return area;
}

struct Row {
  const char* gtk_theme;  // GTK_THEME while the page is drawn
  bool dark;
  const char* page;  // the stack's child
  const char* text;  // its label's
};

// A connection viewer in a window of a fixed size, with the viewer's style sheet given to the
// screen as the application gives it; the theme the viewer's tests use is put back at the end.
class WaitingPagesTest : public testing::ViewerWindowTest {
 protected:
  WaitingPagesTest() { default_size_ = {640, 480}; }

  void SetUp() override {
    ViewerWindowTest::SetUp();
    if (IsSkipped()) return;
    style_ = glib::adopt_ref(gtk_css_provider_new());
    glib::Ref<GFile> sheet = glib::adopt_ref(g_file_new_for_uri("resource:///com/ostrel/corvanesclient/css/style.css"));
    ASSERT_TRUE(gtk_css_provider_load_from_file(style_.get(), sheet.get(), nullptr));
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(style_.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  void TearDown() override {
    if (style_)
      gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(style_.get()));
    style_ = {};
    if (!IsSkipped()) load_theme("Adwaita");
    ViewerWindowTest::TearDown();
  }

  // GTK reads GTK_THEME each time it loads the theme, and naming the theme makes it load.
  static void load_theme(const char* gtk_theme) {
    g_setenv("GTK_THEME", gtk_theme, TRUE);
    g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita", nullptr);
    drain();
  }

  // The window drawn as it shows `page`, once the page's label has its place and the window has
  // been drawn on the screen (by then GTK has restyled it and laid it out).
  Surface drawn_page(const char* page, GtkWidget* label) {
    gtk_stack_set_visible_child_name(priv().stack, page);
    EXPECT_TRUE(run_until([&] { return gtk_widget_get_mapped(label) && gtk_widget_get_allocated_width(label) > 1; }))
        << "the label was never laid out";
    bool drawn = false;
    const gulong handler =
        g_signal_connect_after(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) -> gboolean {
                                 *static_cast<bool*>(flag) = true;
                                 return FALSE;
                               }),
                               &drawn);
    gtk_widget_queue_draw(window_);
    EXPECT_TRUE(run_until([&] { return drawn; })) << "the window was never drawn";
    g_signal_handler_disconnect(window_, handler);
    drain();
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gtk_widget_get_allocated_width(window_),
                                               gtk_widget_get_allocated_height(window_)),
                    cairo_surface_destroy);
    cairo_t* cr = cairo_create(surface.get());
    gtk_widget_draw(window_, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface.get());
    return surface;
  }

  glib::Ref<GtkCssProvider> style_;
};

TEST_F(WaitingPagesTest, EachLabelStandsOutFromItsFrameInTheLightAndTheDarkTheme) {
  const std::vector<Row> rows = {
      {"Adwaita", false, "disconnecting_spinner_frame", "Disconnecting"},
      {"Adwaita", false, "reconnecting_spinner_frame", "Reconnecting"},
      {"Adwaita:dark", true, "disconnecting_spinner_frame", "Disconnecting"},
      {"Adwaita:dark", true, "reconnecting_spinner_frame", "Reconnecting"},
  };
  g_mkdir_with_parents(VYX_TEST_ARTEFACT_DIR, 0755);
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.gtk_theme << ", " << row.text);
    load_theme(row.gtk_theme);
    // The theme really is the one of the row: its window background is light or dark.
    GdkRGBA theme_background{};
    ASSERT_TRUE(
        gtk_style_context_lookup_color(gtk_widget_get_style_context(window_), "theme_bg_color", &theme_background));
    const double background_luminance = relative_luminance(rgb_of(theme_background));
    if (row.dark)
      ASSERT_LT(background_luminance, 0.2) << "the dark theme is not in effect: " << rgb_of(theme_background);
    else
      ASSERT_GT(background_luminance, 0.5) << "the light theme is not in effect: " << rgb_of(theme_background);

    GtkWidget* frame = gtk_stack_get_child_by_name(priv().stack, row.page);
    ASSERT_NE(frame, nullptr);
    GtkWidget* label = find_child(frame, GTK_TYPE_LABEL);
    ASSERT_NE(label, nullptr);
    ASSERT_STREQ(gtk_label_get_text(GTK_LABEL(label)), row.text);
    Surface surface = drawn_page(row.page, label);
    ASSERT_EQ(cairo_surface_status(surface.get()), CAIRO_STATUS_SUCCESS);
    const std::string artefact =
        std::string(VYX_TEST_ARTEFACT_DIR) + "/waiting_page_" + (row.dark ? "dark_" : "light_") + row.text + ".png";
    EXPECT_EQ(cairo_surface_write_to_png(surface.get(), artefact.c_str()), CAIRO_STATUS_SUCCESS) << artefact;

    // The frame's colour, drawn next to its corner, is still the style sheet's dark blue.
    const GdkRectangle frame_area = area_in_toplevel(frame);
    const Rgb frame_colour = pixel(surface.get(), frame_area.x + 1, frame_area.y + 1);
    GdkRGBA darkest_blue{};
    ASSERT_TRUE(gtk_style_context_lookup_color(gtk_widget_get_style_context(frame), "vyx_darkest_blue", &darkest_blue));
    EXPECT_LE(distance(frame_colour, rgb_of(darkest_blue)), 1.0) << frame_colour;

    // The label's strongest pixel: the one inside its area farthest from the frame's colour.
    const GdkRectangle label_area = area_in_toplevel(label);
    ASSERT_GE(label_area.x, 0);
    ASSERT_GE(label_area.y, 0);
    ASSERT_LE(label_area.x + label_area.width, cairo_image_surface_get_width(surface.get()));
    ASSERT_LE(label_area.y + label_area.height, cairo_image_surface_get_height(surface.get()));
    Rgb strongest = frame_colour;
    for (int y = label_area.y; y < label_area.y + label_area.height; ++y)
      for (int x = label_area.x; x < label_area.x + label_area.width; ++x)
        if (const Rgb p = pixel(surface.get(), x, y); distance(p, frame_colour) > distance(strongest, frame_colour))
          strongest = p;
    const double ratio = contrast(strongest, frame_colour);
    RecordProperty(std::string("contrast ") + row.gtk_theme + " " + row.text, std::to_string(ratio));
    EXPECT_GE(ratio, kReadable) << "the glyphs' " << strongest << " on the frame's " << frame_colour;
  }
}

}  // namespace waiting_pages_test
}  // namespace
}  // namespace viewer::connection
