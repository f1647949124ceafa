// The main window on small screens, on the dummy multi-monitor X server with its window manager:
// where the monitor's work area is smaller than the whole window, its content (the web view) is
// made smaller so that the whole window, header bar included, fits; on a large screen the content
// keeps 1024 x 768. On a large screen, a 1366 x 768 laptop and an 800 x 600 screen: the frame
// inside the work area, the header bar whole and its menu opened with a real click. (The sizes
// as a table: window_rules_test.cpp.)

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

std::string text(const GdkRectangle& r) {
  return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
         std::to_string(r.y);
}

using corvanes::testing::inside;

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
  const struct {
    const char* name;
    int width, height;
    bool whole_content;  // the content keeps 1024 x 768
  } screens[] = {
      {"1920x1080", 1920, 1080, true},
      {"1366x768", 1366, 768, false},
      {"800x600", 800, 600, false},
  };
  for (const auto& screen : screens) {
    SCOPED_TRACE(screen.name);
    ASSERT_EQ(corvanes::testing::arrange_monitors({{0, 0, screen.width, screen.height}}), "");
    GdkRectangle work_area{};
    ASSERT_TRUE(new_window_work_area(gdk_display_get_default(), &work_area));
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
    EXPECT_TRUE(inside(frame, work_area)) << "frame " << text(frame) << ", work area " << text(work_area);
    const GdkRectangle content = on_screen(view);
    EXPECT_TRUE(inside(content, work_area)) << "content " << text(content);
    if (screen.whole_content) {
      EXPECT_EQ(content.width, 1024);
      EXPECT_EQ(content.height, 768);
      EXPECT_FALSE(log.contains("The window's content is"));
    } else {
      EXPECT_LT(content.height, 768);
      EXPECT_LE(content.width, 1024);
      EXPECT_TRUE(log.contains("INFO The window's content is " + std::to_string(content.width) + "x" +
                               std::to_string(content.height) + " to fit the screen's work area of " +
                               std::to_string(work_area.width) + "x" + std::to_string(work_area.height)));
    }
    // The header bar is whole, as wide as the content, with its menu button on the screen.
    GtkWidget* header = gtk_window_get_titlebar(GTK_WINDOW(toplevel));
    const GdkRectangle header_area = on_screen(header);
    EXPECT_TRUE(inside(header_area, work_area)) << "header bar " << text(header_area);
    EXPECT_EQ(header_area.width, content.width);
    GtkWidget* button = GTK_WIDGET(window->main_menu_button());
    const GdkRectangle button_area = on_screen(button);
    ASSERT_TRUE(gtk_widget_is_visible(button));
    ASSERT_TRUE(inside(button_area, work_area)) << "menu button " << text(button_area);

    // A click on the menu button opens the menu, inside the work area.
    ASSERT_TRUE(run_xdotool({"mousemove", "--sync", std::to_string(button_area.x + button_area.width / 2),
                             std::to_string(button_area.y + button_area.height / 2), "click", "1"}));
    GtkPopover* popover = gtk_menu_button_get_popover(window->main_menu_button());
    ASSERT_NE(popover, nullptr);
    ASSERT_TRUE(run_until([&] {
      return gtk_widget_get_mapped(GTK_WIDGET(popover)) && gtk_widget_get_allocated_width(GTK_WIDGET(popover)) > 1;
    })) << "the menu did not open";
    const GdkRectangle menu_area = on_screen(GTK_WIDGET(popover));
    EXPECT_TRUE(inside(menu_area, work_area)) << "menu " << text(menu_area);
    std::printf("%s: work area %s, frame %s, content %s, menu %s\n", screen.name, text(work_area).c_str(),
                text(frame).c_str(), text(content).c_str(), text(menu_area).c_str());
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

}  // namespace window_fit_test
}  // namespace
}  // namespace corvanes::window::testing
