// A menu button's popover at the session's end: closed once the client's status leaves
// connecting and connected, and nothing once the button or the client is gone.

#include "viewer/src/widgets/menu_button_handlers.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "common/glib/weak_ref.hpp"
#include "tests/support/main_loop.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"

namespace viewer::widgets {
namespace {

namespace glib = corvanes::glib;
using corvanes::testing::run_until;

// Checks the popover through the button's toggle state: activating the button opens it, and a
// status other than 2 or 3 must deactivate the button again.
class MenuButtonUntoggleTest : public viewer::testing::SessionDialogTest {
 protected:
  // A shown menu button with a popover, in a window of its own.
  GtkMenuButton* shown_menu_button() {
    GtkWidget* window = adopt_toplevel(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWidget* button = gtk_menu_button_new();
    GtkWidget* popover = gtk_popover_new(button);
    gtk_container_add(GTK_CONTAINER(popover), gtk_label_new("content"));
    gtk_menu_button_set_popover(GTK_MENU_BUTTON(button), popover);
    gtk_container_add(GTK_CONTAINER(window), button);
    // Showing the window leaves the popover closed; it opens only when a test activates the
    // button.
    gtk_widget_show_all(window);
    return GTK_MENU_BUTTON(button);
  }
  static bool active(GtkMenuButton* button) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button)) != FALSE; }
};

TEST_F(MenuButtonUntoggleTest, ThePopoverClosesWhenTheStatusLeavesTwoAndThree) {
  const struct {
    int from;
    int to;
    bool stays_open;
  } cases[] = {{3, 2, true},  {2, 3, true},  {3, 4, false}, {3, 5, false}, {3, 0, false},
               {3, 1, false}, {3, 7, false}, {3, 8, false}, {3, 42, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    GtkMenuButton* button = shown_menu_button();
    auto client = new_client(c.from);
    // Connected while the client already has its `from` status, so only the later change to `to`
    // can reach the handler.
    const gulong id = connect_untoggle_on_disconnect(button, client);
    EXPECT_NE(id, 0u);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), TRUE);
    GtkWidget* popover = GTK_WIDGET(gtk_menu_button_get_popover(button));
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_visible(popover) != FALSE; }));
    set_status(client, c.to);
    // The toggle state changes during the status notification and is checked at once, whereas the
    // popover may take main loop turns to disappear and is awaited. For 3 -> 2 the button stays
    // active; for 3 -> 4 it does not.
    EXPECT_EQ(active(button), c.stays_open);
    if (!c.stays_open) {
      EXPECT_TRUE(run_until([&] { return !gtk_widget_get_visible(popover); }));
    }
  }
}

TEST_F(MenuButtonUntoggleTest, NothingHappensOnceTheButtonOrTheClientIsGone) {
  GtkMenuButton* button = shown_menu_button();
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), TRUE);
  {
    auto client = new_client(5);
    // Calls the handler directly with one side empty at a time. Without a client there is no
    // status to judge, so the open popover stays; without a button there is nothing to close, even
    // at status 5.
    menu_button_untoggle_on_disconnect(glib::WeakRef<GtkMenuButton>(button), glib::WeakRef<VyxClient>());
    EXPECT_TRUE(active(button)) << "no client";
    menu_button_untoggle_on_disconnect(glib::WeakRef<GtkMenuButton>(), glib::WeakRef<VyxClient>(client.raw()));
  }
  // A button destroyed before the client's status changes: its handler went with it.
  auto client = new_client(3);
  GtkMenuButton* gone = shown_menu_button();
  connect_untoggle_on_disconnect(gone, client);
  // Destroying the window takes the button with it. The handler count must be zero right away,
  // without a main loop turn, so the change from 3 to 5 reaches nothing.
  gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(gone)));
  EXPECT_EQ(handler_count(client.raw(), "notify::status"), 0u);
  set_status(client, 5);
}

}  // namespace
}  // namespace viewer::widgets
