// The display's GTK side on a real display: views mapped to heads, the renderer set-up with a
// view or a render window, and capture protection handles.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tests/support/display_required.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/standin.hpp"
#include "vyx/client.hpp"
#include "vyx/display.hpp"
#include "vyx/gtk.hpp"
#include "vyx/tests/test_support.hpp"

namespace {

using corvanes::testing::last_call;

// Each test gets a client, its display and a toplevel window that is built but not shown, with a
// horizontal box holding two frames, one parent for each view. The widget pointers start null so
// that TearDown can tell whether SetUp got as far as making the window.
class DisplayGtkTest : public corvanes::testing::StandinTest {
 protected:
  void SetUp() override {
    // Stands before the base set-up and the first GTK call, so if it ends SetUp early there is no
    // widget, client or display to undo.
    CORVANES_REQUIRE_DISPLAY();
    StandinTest::SetUp();
    client_.emplace(vyx::Client::builder().build());
    display_.emplace(client_->display());
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    // Adding a child hands its floating reference to the container, so destroying the window later
    // releases the box and both frames as well.
    gtk_container_add(GTK_CONTAINER(window), box);
    left = gtk_frame_new(nullptr);
    right = gtk_frame_new(nullptr);
    gtk_container_add(GTK_CONTAINER(box), left);
    gtk_container_add(GTK_CONTAINER(box), right);
  }
  void TearDown() override {
    // The widgets go while the display and client still exist, then the display before the client
    // it came from. The drain runs whatever these steps left on the main loop before the base
    // class finishes.
    if (window) gtk_widget_destroy(window);
    display_.reset();
    client_.reset();
    corvanes::testing::drain();
    StandinTest::TearDown();
  }

  const vyx::Display& display() const { return *display_; }
  static std::string describe(const void* view, bool render_window = false) {
    char text[64];
    // Builds the text the call log uses for a view argument, such as view@ or render-window@
    // followed by the address. g_snprintf cuts at 64 bytes and still terminates.
    g_snprintf(text, sizeof text, "%s@%p", render_window ? "render-window" : "view", view);
    return text;
  }

  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* left = nullptr;
  GtkWidget* right = nullptr;

 private:
  std::optional<vyx::Client> client_;
  std::optional<vyx::Display> display_;
};

TEST_F(DisplayGtkTest, TwoViewsMapTwoHeadsWithANullTerminatedArrayAndItsLength) {
  auto first = vyx::DisplayView::adopt(vyx_gtk_display_view_new(left));
  auto second = vyx::DisplayView::adopt(vyx_gtk_display_view_new(right));
  auto mapper = display().mapper();
  {
    // The records live in this inner scope only, so they are gone before the display is asked for
    // its mappings below.
    auto head0 = vyx::DisplayMapping::new_(first, 0);
    auto head1 = vyx::DisplayMapping::new_(second, 1);
    ASSERT_TRUE(mapper.map({&head0, &head1}).ok());
  }
  auto call = last_call("vyx_display_mapper_map");
  EXPECT_EQ(call.arg("n_mappings"), "2");
  EXPECT_EQ(call.arg("terminated"), "true");
  EXPECT_EQ(call.arg("mappings"), "[0->" + describe(first.raw()) + ", 1->" + describe(second.raw()) + "]");

  // An assertion, because the lookup of index 1 below needs two entries.
  ASSERT_EQ(vyx_standin_display_get_n_mappings(display().raw()), 2u) << "the mappings outlive the records";
  // Null and 0 differ from the expected second view and head 1, so both results must have been
  // written by the call.
  VyxDisplayView* view = nullptr;
  guint32 head = 0;
  ASSERT_TRUE(vyx_standin_display_get_mapping(display().raw(), 1, &view, &head));
  EXPECT_EQ(view, second.raw());
  EXPECT_EQ(head, 1u);

  // Replaces the mappings and does not add to them: the count goes from 2 to 1.
  ASSERT_TRUE(mapper.map_all(first).ok());
  EXPECT_EQ(vyx_standin_display_get_n_mappings(display().raw()), 1u);
  EXPECT_EQ(last_call("vyx_display_mapper_map_all").arg("view"), describe(first.raw()));
}

// The colour at the centre of a widget as it draws itself, 0xRRGGBB.
std::uint32_t centre_colour(GtkWidget* widget) {
  // Draws the widget into an image of its own allocated size, so the result doesn't depend on what
  // the screen shows or on a repaint having happened.
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  // Cairo requires a flush before the pixels are read directly.
  cairo_surface_flush(surface);
  // The stride counts bytes, so the row offset is applied to the byte pointer before the cast to
  // 32-bit pixels. A widget of 160 by 120 is read at row 60, column 80.
  const auto* row = cairo_image_surface_get_data(surface) + (height / 2) * cairo_image_surface_get_stride(surface);
  // RGB24 keeps each pixel in 32 bits with the top 8 unused, hence the mask. The value is copied
  // out before the surface and its data go.
  const std::uint32_t pixel = reinterpret_cast<const std::uint32_t*>(row)[width / 2] & 0xFFFFFF;
  cairo_surface_destroy(surface);
  return pixel;
}

TEST_F(DisplayGtkTest, EachMappedViewDrawsItsHead) {
  auto first = vyx::DisplayView::adopt(vyx_gtk_display_view_new(left));
  auto second = vyx::DisplayView::adopt(vyx_gtk_display_view_new(right));
  auto layout = vyx::DisplayLayout::new_({vyx::DisplayHead::new_("primary", vyx::Rect{0, 0, 640, 480}, true, 96),
                                          vyx::DisplayHead::new_("right", vyx::Rect{640, 0, 640, 480}, false, 96)});
  // Property names and values in pairs, closed by a null pointer.
  vyx_standin_set(display().raw(), "layout", layout.raw(), nullptr);
  gtk_widget_set_size_request(left, 160, 120);
  gtk_widget_set_size_request(right, 160, 120);
  gtk_widget_show_all(window);
  GtkWidget* first_widget = vyx_standin_display_view_get_widget(first.raw());
  GtkWidget* second_widget = vyx_standin_display_view_get_widget(second.raw());
  // Sizes are allocated from the main loop once the window is shown. GTK reports a width of 1 for
  // a widget not yet allocated, so anything above 1 means layout has happened.
  ASSERT_TRUE(corvanes::testing::run_until([&] {
    return gtk_widget_get_allocated_width(first_widget) > 1 && gtk_widget_get_allocated_width(second_widget) > 1;
  }));
  // Taken before any mapping, as the reference for the unmapped view at the end.
  const std::uint32_t background = centre_colour(first_widget);

  auto mapper = display().mapper();
  auto head0 = vyx::DisplayMapping::new_(first, 0);
  auto head1 = vyx::DisplayMapping::new_(second, 1);
  ASSERT_TRUE(mapper.map({&head0, &head1}).ok());
  EXPECT_EQ(centre_colour(first_widget), 0xE03030u) << "head 0";
  EXPECT_EQ(centre_colour(second_widget), 0x30C040u) << "head 1";

  // An empty list is a valid mapping that removes the two set before.
  ASSERT_TRUE(mapper.map({}).ok());
  EXPECT_EQ(centre_colour(first_widget), background) << "unmapped, only the background";
}

// The pixels of a widget's strip under the head's index, where the clock, the frame counter and
// the last input event are written.
std::string overlay_strip(GtkWidget* widget) {
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  std::string strip;
  const int stride = cairo_image_surface_get_stride(surface);
  // Takes rows 36 to 57, at most 22, and stops at the widget's bottom edge; a widget of 36 rows or
  // fewer gives an empty string. At 640 wide the full strip is 22 * 640 * 4 = 56320 bytes.
  for (int y = 36; y < 58 && y < height; ++y) {
    // Steps by the stride but copies only width * 4 bytes, so row padding would not enter the
    // comparison.
    strip.append(reinterpret_cast<const char*>(cairo_image_surface_get_data(surface)) + y * stride, width * 4);
  }
  cairo_surface_destroy(surface);
  return strip;
}

TEST_F(DisplayGtkTest, TheDrawnDesktopShowsTheLastKeyAndPointerEvent) {
  auto view = vyx::DisplayView::adopt(vyx_gtk_display_view_new(left));
  auto layout = vyx::DisplayLayout::new_({vyx::DisplayHead::new_("primary", vyx::Rect{0, 0, 640, 480}, true, 96)});
  vyx_standin_set(display().raw(), "layout", layout.raw(), nullptr);
  gtk_widget_set_size_request(left, 640, 480);
  gtk_widget_show_all(window);
  GtkWidget* widget = vyx_standin_display_view_get_widget(view.raw());
  // Being realized matters as well as having a size: the events below need the widget's GdkWindow,
  // which is null until then.
  ASSERT_TRUE(corvanes::testing::run_until(
      [&] { return gtk_widget_get_allocated_width(widget) > 1 && gtk_widget_get_realized(widget); }));
  auto mapper = display().mapper();
  auto head0 = vyx::DisplayMapping::new_(view, 0);
  ASSERT_TRUE(mapper.map({&head0}).ok());
  const std::string before = overlay_strip(widget);

  GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free drops the event's reference to its window, so the event must be given one of
  // its own.
  key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  key->key.keyval = GDK_KEY_a;
  // Delivers the event straight to the widget, with no need for keyboard focus or a turn of the
  // main loop.
  gtk_widget_event(widget, key);
  gdk_event_free(key);
  const std::string after_key = overlay_strip(widget);
  EXPECT_NE(after_key, before) << "the key is written over the head";

  GdkEvent* button = gdk_event_new(GDK_BUTTON_PRESS);
  button->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  button->button.button = 1;
  button->button.x = 100;
  button->button.y = 50;
  gtk_widget_event(widget, button);
  gdk_event_free(button);
  // Compared with the strip after the key, not with the first one, so an overlay that still showed
  // the key would fail.
  EXPECT_NE(overlay_strip(widget), after_key) << "the pointer event replaces it";
}

TEST_F(DisplayGtkTest, TheRenderConfigTakesAViewARenderWindowOrNone) {
  auto view = vyx::DisplayView::adopt(vyx_gtk_display_view_new(left));
  // Three different numbers, so fields passed in the wrong order would show in the logged text.
  auto on_view = vyx::RenderConfig::new_(view.raw(), vyx::RendererType::from_raw(1), 2, 3);
  display().set_render_config(&on_view);
  EXPECT_EQ(last_call("vyx_display_set_render_config").arg("config"),
            "renderer 1 flags 2 debug 3 view " + describe(view.raw()));

  auto render_window = vyx::RenderWindow::adopt(vyx_gtk_render_window_new(right));
  // A render window goes in through the same view parameter, and the log still tells it apart by
  // its render-window prefix.
  auto on_window = vyx::RenderConfig::new_(render_window.as_view(), vyx::RendererType::from_raw(7), 0, 0);
  display().set_render_config(&on_window);
  EXPECT_EQ(last_call("vyx_display_set_render_config").arg("config"),
            "renderer 7 flags 0 debug 0 view " + describe(render_window.raw(), true))
      << "an unknown renderer goes through raw";

  auto without = vyx::RenderConfig::new_(nullptr, vyx::RendererType::from_raw(0), 0, 0);
  display().set_render_config(&without);
  EXPECT_EQ(last_call("vyx_display_set_render_config").arg("config"), "renderer 0 flags 0 debug 0 view none");
  display().set_render_config(nullptr);
}

TEST_F(DisplayGtkTest, CaptureHandlesDetachTheirOwnWindowOnce) {
  // Not a child of the fixture's window, so the test destroys it itself at the end.
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  {
    auto first = vyx::GtkCaptureProtector::attach(window);
    auto second = vyx::GtkCaptureProtector::attach(other);
    EXPECT_TRUE(vyx_standin_is_capture_protected(window));
    EXPECT_TRUE(vyx_standin_is_capture_protected(other));

    // The handle belongs to the fixture's window, so naming the other one must leave both attached
    // and make no detach call.
    vyx::GtkCaptureProtector::detach(first, other);
    EXPECT_TRUE(vyx_standin_is_capture_protected(other)) << "another window's handle does nothing";
    EXPECT_EQ(vyx_standin_count_calls("vyx_gtk_capture_protector_detach"), 0u);

    // The first call uses the handle up; the second finds nothing to detach, which keeps the count
    // at 1.
    vyx::GtkCaptureProtector::detach(first, window);
    vyx::GtkCaptureProtector::detach(first, window);
    EXPECT_FALSE(vyx_standin_is_capture_protected(window));
    EXPECT_EQ(vyx_standin_count_calls("vyx_gtk_capture_protector_detach"), 1u) << "once";

    // Moved handles keep the one attachment.
    vyx::CaptureProtection moved = std::move(second);
    // The source is emptied by the move, so when both objects leave the scope only the moved one
    // detaches.
    EXPECT_EQ(second.window(), nullptr);
    EXPECT_EQ(moved.window(), other);
  }
  EXPECT_FALSE(vyx_standin_is_capture_protected(other)) << "dropped undetached";
  // One explicit detach of the first window and one from dropping the moved handle.
  EXPECT_EQ(vyx_standin_count_calls("vyx_gtk_capture_protector_detach"), 2u);
  gtk_widget_destroy(other);
}

TEST_F(DisplayGtkTest, AHandleOfADestroyedWindowDetachesNothing) {
  GtkWidget* doomed = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto handle = vyx::GtkCaptureProtector::attach(doomed);
  gtk_widget_destroy(doomed);
  // The handle notices the destruction and reports no window, so neither the detach below nor its
  // own end has anything to detach.
  EXPECT_EQ(handle.window(), nullptr);
  vyx::GtkCaptureProtector::detach(handle, doomed);
  EXPECT_EQ(vyx_standin_count_calls("vyx_gtk_capture_protector_detach"), 0u);
}

}  // namespace
