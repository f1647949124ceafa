// The main window on small screens, on the dummy multi-monitor X server with its window manager:
// where the monitor's work area is smaller than the whole window, its content (the web view) is
// made smaller so that the whole window, header bar included, fits; on a large screen the content
// keeps 1024 x 768. On a large screen, a 1366 x 768 laptop and an 800 x 600 screen, with and
// without a panel that takes its height off the work area: the page's exact size, the frame inside
// the work area, the header bar whole and its menu opened with a real click. With two monitors,
// the window fits the one it is shown on, and fits again when it is moved to the other. (The
// sizes as a table: window_rules_test.cpp.)

#include "client/src/window/window_fit.hpp"

#include <optional>
#include <string>
#include <vector>

#include "client/tests/support/window_test_support.hpp"
#include "tests/support/accessibility.hpp"
#include "tests/support/dummy_monitors.hpp"

namespace corvanes::window::testing {
namespace {
namespace window_fit_test {

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);

using corvanes::testing::inside;
using corvanes::testing::rectangle_text;

glib::Ref<GMenuModel> application_menu() {
  auto builder = glib::adopt_ref(gtk_builder_new_from_resource("/com/ostrel/corvanesclient/gtk/menus.ui"));
  return glib::retain_ref(G_MENU_MODEL(gtk_builder_get_object(builder.get(), "main-menu")));
}

// `widget`'s allocation on the screen.
GdkRectangle on_screen(GtkWidget* widget) {
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  int x = 0, y = 0, origin_x = 0, origin_y = 0;
  gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y);
  gdk_window_get_origin(gtk_widget_get_window(toplevel), &origin_x, &origin_y);
  return {origin_x + x, origin_y + y, allocation.width, allocation.height};
}

bool run_xdotool(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"xdotool"};
  for (const auto& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  gint status = 0;
  return g_spawn_sync(
             nullptr, const_cast<gchar**>(argv.data()), nullptr,
             static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
             nullptr, nullptr, nullptr, nullptr, &status, nullptr) &&
         g_spawn_check_wait_status(status, nullptr);
}

// The screen as the user sees it, kept for review in the test's working folder.
void keep_screen(const std::string& name) {
  GdkWindow* root = gdk_get_default_root_window();
  auto picture =
      glib::adopt_ref(gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root)));
  glib::Unique<gchar> folder(g_get_current_dir());
  glib::Unique<gchar> path(g_build_filename(folder.get(), name.c_str(), nullptr));
  if (picture && gdk_pixbuf_save(picture.get(), path.get(), "png", nullptr, nullptr)) {
    std::printf("the screen: %s\n", path.get());
  }
}

bool same(const GdkRectangle& a, const GdkRectangle& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// The work area GDK reports for the monitor at (x, y).
GdkRectangle reported_work_area(int x, int y) {
  GdkRectangle area{};
  if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(gdk_display_get_default(), x, y))
    gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// A desktop's panel along the bottom of a screen of `screen_width` x `screen_height`: a dock
// window `height` pixels high that reserves them (its strut), which the window manager then takes
// off the screen's work area.
class BottomPanel {
 public:
  BottomPanel(int screen_width, int screen_height, int height) {
    if (height <= 0) return;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DOCK);
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_default_size(window, screen_width, height);
    gtk_window_move(window, 0, screen_height - height);
    gtk_widget_realize(window_);
    // left, right, top, bottom; then the start and end of each along its edge
    const gulong strut[12] = {0, 0, 0, static_cast<gulong>(height),          0, 0, 0, 0,
                              0, 0, 0, static_cast<gulong>(screen_width - 1)};
    GdkWindow* surface = gtk_widget_get_window(window_);
    const GdkAtom cardinal = gdk_atom_intern_static_string("CARDINAL");
    gdk_property_change(surface, gdk_atom_intern_static_string("_NET_WM_STRUT_PARTIAL"), cardinal, 32,
                        GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(strut), 12);
    gdk_property_change(surface, gdk_atom_intern_static_string("_NET_WM_STRUT"), cardinal, 32, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(strut), 4);
    gtk_widget_show(window_);
  }
  ~BottomPanel() {
    if (window_) gtk_widget_destroy(window_);
  }
  BottomPanel(const BottomPanel&) = delete;
  BottomPanel& operator=(const BottomPanel&) = delete;

 private:
  GtkWidget* window_ = nullptr;
};

class WindowFitRig : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!corvanes::testing::on_dummy_xorg(&why)) GTEST_SKIP() << why;
    glib::Unique<gchar> xdotool(g_find_program_in_path("xdotool"));
    if (!xdotool) GTEST_SKIP() << "xdotool is not installed: the menu button cannot be clicked";
    reset_all_settings();
    use_proxy_port(service().port());
    service().clear_records();
  }
};

TEST_F(WindowFitRig, TheWholeWindowFitsTheWorkAreaAndItsMenuOpensThere) {
  // The window adds 10 x 56 around its content: its borders and its header bar.
  const struct {
    const char* name;
    int width, height;
    int panel;            // the height of a panel along the bottom, 0 for none
    ContentSize content;  // the page's size
  } screens[] = {
      {"1920x1080", 1920, 1080, 0, {1024, 768}},
      {"1366x768", 1366, 768, 0, {1024, 712}},
      {"800x600", 800, 600, 0, {790, 544}},
      {"1920x1080 under a panel", 1920, 1080, 32, {1024, 768}},
      {"1366x768 under a panel", 1366, 768, 32, {1024, 680}},
      {"800x600 under a panel", 800, 600, 32, {790, 512}},
      // The work area left by the panel holds the whole window exactly, or one pixel less.
      {"1366x856 under a panel", 1366, 856, 32, {1024, 768}},
      {"1366x855 under a panel", 1366, 855, 32, {1024, 767}},
  };
  for (const auto& screen : screens) {
    SCOPED_TRACE(screen.name);
    ASSERT_EQ(corvanes::testing::arrange_monitors({{0, 0, screen.width, screen.height}}), "");
    BottomPanel panel(screen.width, screen.height, screen.panel);
    const GdkRectangle work_area{0, 0, screen.width, screen.height - screen.panel};
    ASSERT_TRUE(run_until([&] { return same(reported_work_area(0, 0), work_area); }))
        << "the window manager's work area is " << rectangle_text(reported_work_area(0, 0)) << ", not "
        << rectangle_text(work_area);
    LogLines log;
    auto menu = application_menu();
    auto window = make_window("main-menu", menu.get());
    GtkWidget* toplevel = GTK_WIDGET(window.get());
    GtkWidget* view = GTK_WIDGET(window.view());
    // Shown once the window manager has placed and mapped it, and its content allocated.
    ASSERT_TRUE(run_until([&] {
      GdkWindow* surface = gtk_widget_get_window(toplevel);
      return surface && !(gdk_window_get_state(surface) & GDK_WINDOW_STATE_WITHDRAWN) &&
             gtk_widget_get_allocated_width(view) > 1;
    }));
    ASSERT_TRUE(wait_for_page(window.view(), "Registration Page"));

    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(toplevel), &frame);
    EXPECT_TRUE(inside(frame, work_area))
        << "frame " << rectangle_text(frame) << ", work area " << rectangle_text(work_area);
    const GdkRectangle content = on_screen(view);
    EXPECT_TRUE(inside(content, work_area)) << "content " << rectangle_text(content);
    EXPECT_EQ(content.width, screen.content.width);
    EXPECT_EQ(content.height, screen.content.height);
    if (screen.content == ContentSize{1024, 768}) {
      EXPECT_FALSE(log.contains("The window's content is"));
    } else {
      EXPECT_TRUE(log.contains("INFO The window's content is " + std::to_string(screen.content.width) + "x" +
                               std::to_string(screen.content.height) + " to fit the screen's work area of " +
                               std::to_string(work_area.width) + "x" + std::to_string(work_area.height)));
    }
    // The header bar is whole, as wide as the content, with its menu button on the screen.
    GtkWidget* header = gtk_window_get_titlebar(GTK_WINDOW(toplevel));
    const GdkRectangle header_area = on_screen(header);
    EXPECT_TRUE(inside(header_area, work_area)) << "header bar " << rectangle_text(header_area);
    EXPECT_EQ(header_area.width, content.width);
    GtkWidget* button = GTK_WIDGET(window->main_menu_button());
    const GdkRectangle button_area = on_screen(button);
    ASSERT_TRUE(gtk_widget_is_visible(button));
    ASSERT_TRUE(inside(button_area, work_area)) << "menu button " << rectangle_text(button_area);

    // A click on the menu button opens the menu, inside the work area.
    ASSERT_TRUE(run_xdotool({"mousemove", "--sync", std::to_string(button_area.x + button_area.width / 2),
                             std::to_string(button_area.y + button_area.height / 2), "click", "1"}));
    GtkPopover* popover = gtk_menu_button_get_popover(window->main_menu_button());
    ASSERT_NE(popover, nullptr);
    ASSERT_TRUE(run_until([&] {
      return gtk_widget_get_mapped(GTK_WIDGET(popover)) && gtk_widget_get_allocated_width(GTK_WIDGET(popover)) > 1;
    })) << "the menu did not open";
    const GdkRectangle menu_area = on_screen(GTK_WIDGET(popover));
    EXPECT_TRUE(inside(menu_area, work_area)) << "menu " << rectangle_text(menu_area);
    std::printf("%s: work area %s, frame %s, content %s, menu %s\n", screen.name, rectangle_text(work_area).c_str(),
                rectangle_text(frame).c_str(), rectangle_text(content).c_str(), rectangle_text(menu_area).c_str());
    // Once the menu has drawn itself.
    bool drawn = false;
    const gulong drawing = g_signal_connect_after(popover, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, bool* drawn) {
                                                    *drawn = true;
                                                    return FALSE;
                                                  }),
                                                  &drawn);
    gtk_widget_queue_draw(GTK_WIDGET(popover));
    EXPECT_TRUE(run_until([&] { return drawn; }));
    g_signal_handler_disconnect(popover, drawing);
    gdk_display_sync(gtk_widget_get_display(toplevel));
    keep_screen(std::string("window-fit-") + screen.name + ".png");
    gtk_popover_popdown(popover);
  }
}

// Two monitors, a 1920 x 1080 screen and a 1366 x 768 laptop, each in turn the primary one (the
// first), where this window manager places a new window, with the pointer on the other one, where
// GNOME places it. Before it is shown the window is fitted to the monitor that holds the pointer;
// placed on the primary one, it fits that one; moved to the other, it fits that one, and again
// the first when it is moved back: the whole window within the work area of the monitor it is on,
// the page no smaller than that leaves.
TEST_F(WindowFitRig, TheWindowFitsTheMonitorItIsShownOnAndAgainWhenMovedToAnother) {
  const struct {
    const char* name;
    std::vector<corvanes::testing::DummyMonitor> monitors;  // DUMMY0 (the primary), DUMMY1
    ContentSize on_first, on_second;                        // the page's size on each
  } rows[] = {
      {"a laptop beside a larger primary screen", {{0, 0, 1920, 1080}, {1920, 0, 1366, 768}}, {1024, 768}, {1024, 712}},
      {"a larger screen beside a primary laptop", {{0, 0, 1366, 768}, {1366, 0, 1920, 1080}}, {1024, 712}, {1024, 768}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(corvanes::testing::arrange_monitors(row.monitors), "");
    GdkMonitor* primary = gdk_display_get_primary_monitor(gdk_display_get_default());
    ASSERT_TRUE(primary && std::string(gdk_monitor_get_model(primary)) == "DUMMY0")
        << "the window manager places a new window on the primary monitor; DUMMY0 is not it";
    const auto& first = row.monitors[0];
    const auto& second = row.monitors[1];
    ASSERT_TRUE(run_xdotool({"mousemove", "--sync", std::to_string(second.x + second.width / 2),
                             std::to_string(second.y + second.height / 2)}));

    auto window = make_window();
    GtkWidget* toplevel = GTK_WIDGET(window.get());
    GtkWidget* view = GTK_WIDGET(window.view());
    ContentSize before_shown;
    gtk_window_get_default_size(GTK_WINDOW(toplevel), &before_shown.width, &before_shown.height);
    EXPECT_EQ(before_shown.width, row.on_second.width) << "before it is shown, fitted to the pointer's monitor";
    EXPECT_EQ(before_shown.height, row.on_second.height) << "before it is shown, fitted to the pointer's monitor";

    // Shown on the monitor `model` with a page of `page`, the whole window within its work area.
    auto shown_on = [&](const char* model, ContentSize page) {
      const bool shown = run_until([&] {
        GdkWindow* surface = gtk_widget_get_window(toplevel);
        return surface && !(gdk_window_get_state(surface) & GDK_WINDOW_STATE_WITHDRAWN) &&
               corvanes::testing::monitor_model(toplevel) == model &&
               gtk_widget_get_allocated_width(view) == page.width &&
               gtk_widget_get_allocated_height(view) == page.height;
      });
      GdkRectangle frame{};
      if (GdkWindow* surface = gtk_widget_get_window(toplevel)) gdk_window_get_frame_extents(surface, &frame);
      const GdkRectangle area = reported_work_area(frame.x + frame.width / 2, frame.y + frame.height / 2);
      const bool within = frame.width <= area.width && frame.height <= area.height;
      if (!shown || !within) {
        ADD_FAILURE() << "not shown on " << model << " with a page of " << page.width << "x" << page.height
                      << " within its work area: on " << corvanes::testing::monitor_model(toplevel) << ", page "
                      << gtk_widget_get_allocated_width(view) << "x" << gtk_widget_get_allocated_height(view)
                      << ", frame " << rectangle_text(frame) << ", work area " << rectangle_text(area);
        keep_screen(std::string("window-fit-") + model + ".png");
      }
    };
    shown_on("DUMMY0", row.on_first);
    gtk_window_move(GTK_WINDOW(toplevel), second.x + 10, second.y + 10);
    shown_on("DUMMY1", row.on_second);
    gtk_window_move(GTK_WINDOW(toplevel), first.x + 10, first.y + 10);
    shown_on("DUMMY0", row.on_first);
  }
}

}  // namespace window_fit_test
}  // namespace
}  // namespace corvanes::window::testing
