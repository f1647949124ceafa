// The end of the session for the two buttons with a popover and their dialogs (collaborators,
// notifications): bound to one client, the popover closes and the dialog goes once the client's
// status leaves connecting and connected, and both stay while it is in either.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <type_traits>

#include "common/glib/ref.hpp"
#include "common/glib/weak_ref.hpp"
#include "tests/support/main_loop.hpp"
#include "viewer/src/session/vyx_collaborator_button.hpp"
#include "viewer/src/session/vyx_collaborator_dialog.hpp"
#include "viewer/src/session/vyx_notification_button.hpp"
#include "viewer/src/session/vyx_notification_dialog.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"

namespace viewer::session {
namespace {
namespace session_end_test {

namespace glib = corvanes::glib;
using corvanes::testing::drain;

struct CollaboratorWidgets {
  using Button = VyxCollaboratorButton;
  using Dialog = VyxCollaboratorDialog;
  static void bind(Button* button, const vyx::Client& client) { button->bind_collaboration(client); }
};

struct NotificationWidgets {
  using Button = VyxNotificationButton;
  using Dialog = VyxNotificationDialog;
  static void bind(Button* button, const vyx::Client& client) { button->set_client(client); }
};

template <class Widgets>
class SessionEndTest : public viewer::testing::SessionDialogTest {
 protected:
  using Button = typename Widgets::Button;
  using Dialog = typename Widgets::Dialog;

  // A new button, shown in a window of its own.
  Button* shown_button() {
    auto button = Button::create();
    show_in_window(GTK_WIDGET(button.get()));
    return button.get();
  }

  // A new dialog, transient for a window of its own, presented.
  Dialog* shown_dialog() {
    auto dialog = Dialog::create();
    present_over_window(GTK_WINDOW(dialog.get()));
    return dialog.get();
  }
};

struct WidgetsName {
  template <class Widgets>
  static std::string GetName(int) {
    return std::is_same_v<Widgets, CollaboratorWidgets> ? "Collaborators" : "Notifications";
  }
};

using BothWidgets = ::testing::Types<CollaboratorWidgets, NotificationWidgets>;
TYPED_TEST_SUITE(SessionEndTest, BothWidgets, WidgetsName);

TYPED_TEST(SessionEndTest, ThePopoverClosesAndTheDialogGoesWhenTheSessionEnds) {
  const struct {
    int status;
    bool stays;
  } cases[] = {{2, true}, {3, true}, {4, false}, {5, false}, {42, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    auto client = this->new_client(3);
    auto* button = this->shown_button();
    TypeParam::bind(button, client);
    this->open_popover(GTK_MENU_BUTTON(button));
    auto* dialog = this->shown_dialog();
    dialog->set_client(client);
    glib::WeakRef<GtkWidget> dialog_alive(GTK_WIDGET(dialog));
    this->set_status(client, 2);
    this->set_status(client, 3);
    this->set_status(client, c.status);
    drain();
    EXPECT_EQ(this->popover_open(GTK_MENU_BUTTON(button)), c.stays);
    EXPECT_EQ(static_cast<bool>(dialog_alive.lock()), c.stays);
    if (auto alive = dialog_alive.lock()) gtk_widget_destroy(alive.get());
    gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(button)));
  }
}

}  // namespace session_end_test
}  // namespace
}  // namespace viewer::session
