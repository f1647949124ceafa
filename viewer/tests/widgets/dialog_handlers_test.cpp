// The three shared dialog handlers on real dialogs on the test display, and the list boxes'
// separator headers.

#include "viewer/src/widgets/dialog_handlers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "common/glib/connect.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/weak_ref.hpp"
#include "viewer/src/widgets/list_box_separator.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"

namespace viewer::widgets {
namespace {

namespace glib = corvanes::glib;
using corvanes::testing::drain;
using corvanes::testing::run_until;
using ::testing::ElementsAre;

// A real dialog with one button, and what happened to it.
struct Watched {
  GtkWidget* dialog = nullptr;
  // Empties once the widget is finalised, so `lock()` tells a dialog that was only hidden from one
  // that is really gone. The raw `dialog` pointer above cannot tell that.
  glib::WeakRef<GtkWidget> alive;
  std::vector<std::string> events;
  // Counts "destroy" emissions instead of keeping a flag, so an expected 1 also rules out a second
  // destruction.
  int destroyed = 0;
};

// Runs the handlers under test against real dialogs and records what each dialog emitted. A test
// calls `new_dialog`, installs the handlers it is about, calls `show`, then triggers a close, a
// response or a status change and reads the record. The recorders must be connected before the
// handlers under test, which is why `new_dialog` connects them itself.
class DialogHandlers : public viewer::testing::SessionDialogTest {
 protected:
  // A dialog whose "response" and "delete-event" are recorded by handlers connected before any
  // handler under test.
  Watched& new_dialog() {
    // Each record has its own allocation because the signal handlers below keep its address.
    // Growing the vector moves only the pointers, so references returned earlier stay valid in
    // tests that make many dialogs.
    auto& watched = watched_.emplace_back(std::make_unique<Watched>());
    watched->dialog = adopt_toplevel(
        gtk_dialog_new_with_buttons("Test", nullptr, GTK_DIALOG_USE_HEADER_BAR, "_Close", GTK_RESPONSE_CLOSE, nullptr));
    watched->alive.reset(watched->dialog);
    auto* w = watched.get();
    g_signal_connect(w->dialog, "response", G_CALLBACK(+[](GtkDialog*, int id, gpointer data) {
                       static_cast<Watched*>(data)->events.push_back("response " + std::to_string(id));
                     }),
                     w);
    g_signal_connect(w->dialog, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       static_cast<Watched*>(data)->events.push_back("delete-event");
                       // FALSE passes the event on to the handlers connected later. TRUE would end
                       // the emission here, and a hide-on-delete handler under test would never
                       // run.
                       return FALSE;
                     }),
                     w);
    g_signal_connect(w->dialog, "destroy",
                     G_CALLBACK(+[](GtkWidget*, gpointer data) { ++static_cast<Watched*>(data)->destroyed; }), w);
    return *w;
  }

  // Waits for the map because `gtk_window_close` does nothing on a window that is not realized. It
  // returns void because ASSERT_TRUE requires that, and a failed wait leaves only this helper, not
  // the calling test.
  static void show(Watched& w) {
    gtk_widget_show_all(w.dialog);
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(w.dialog) != FALSE; }));
  }

  void TearDown() override {
    // The records are freed last: a dialog that is destroyed during the base teardown still writes
    // to its record through the "destroy" handler.
    SessionDialogTest::TearDown();
    watched_.clear();
  }

 private:
  std::vector<std::unique_ptr<Watched>> watched_;
};

TEST_F(DialogHandlers, ClosingADialogWithHideOnDeleteHidesItAfterItsDeleteEventResponse) {
  make_warnings_fatal();
  auto& w = new_dialog();
  install_hide_on_delete(w.dialog);
  show(w);

  // `gtk_window_close` only queues the delete-event, so the hiding has to be awaited in the main
  // loop. The drain after it gives a wrongly queued destruction the chance to show up in the
  // count.
  gtk_window_close(GTK_WINDOW(w.dialog));
  ASSERT_TRUE(run_until([&] { return !gtk_widget_get_visible(w.dialog); }));
  drain();

  // GtkDialog connects its own delete-event handler when it is constructed, ahead of the recorder,
  // and that handler emits the response. So the response is recorded before the delete-event that
  // caused it.
  EXPECT_THAT(w.events, ElementsAre("response " + std::to_string(GTK_RESPONSE_DELETE_EVENT), "delete-event"));
  EXPECT_EQ(w.destroyed, 0);
  EXPECT_TRUE(w.alive.lock());

  // Shown again it is the same dialog, and a second close hides it again.
  show(w);
  gtk_window_close(GTK_WINDOW(w.dialog));
  ASSERT_TRUE(run_until([&] { return !gtk_widget_get_visible(w.dialog); }));
  EXPECT_EQ(w.destroyed, 0);
}

TEST_F(DialogHandlers, ClosingADialogWithoutHideOnDeleteDestroysIt) {
  // The contrast that shows the close above really went through the delete-event.
  auto& w = new_dialog();
  // This handler hides the dialog on the response but does not answer the delete-event, so GTK
  // goes on to its default and destroys the window. The recorded events are the same as with
  // hide-on-delete; only the outcome differs.
  install_hide_on_response(w.dialog);
  show(w);
  gtk_window_close(GTK_WINDOW(w.dialog));
  ASSERT_TRUE(run_until([&] { return w.destroyed == 1; }));
  EXPECT_THAT(w.events, ElementsAre("response " + std::to_string(GTK_RESPONSE_DELETE_EVENT), "delete-event"));
}

TEST_F(DialogHandlers, EveryResponseIdHidesADialogWithHideOnResponse) {
  make_warnings_fatal();
  // Mixes GTK's predefined negative ids with zero, positive, arbitrary and extreme values, so a
  // handler that filtered on certain ids would fail here.
  const int ids[] = {GTK_RESPONSE_ACCEPT,
                     GTK_RESPONSE_REJECT,
                     GTK_RESPONSE_CANCEL,
                     GTK_RESPONSE_CLOSE,
                     GTK_RESPONSE_DELETE_EVENT,
                     GTK_RESPONSE_OK,
                     GTK_RESPONSE_YES,
                     GTK_RESPONSE_NO,
                     GTK_RESPONSE_APPLY,
                     GTK_RESPONSE_HELP,
                     GTK_RESPONSE_NONE,
                     0,
                     1,
                     42,
                     -100,
                     G_MININT,
                     G_MAXINT};
  for (int id : ids) {
    SCOPED_TRACE("response " + std::to_string(id));
    // A fresh dialog for each id keeps the record down to that one response, which the exact match
    // below relies on.
    auto& w = new_dialog();
    install_hide_on_response(w.dialog);
    show(w);
    // The response is emitted synchronously, so visibility can be checked without turning the main
    // loop. Passing GTK_RESPONSE_DELETE_EVENT here is just another number: no window is closed, so
    // no "delete-event" is recorded.
    gtk_dialog_response(GTK_DIALOG(w.dialog), id);
    EXPECT_FALSE(gtk_widget_get_visible(w.dialog));
    EXPECT_THAT(w.events, ElementsAre("response " + std::to_string(id)));
    drain();
    EXPECT_EQ(w.destroyed, 0);
  }
}

TEST_F(DialogHandlers, EscapeHidesADialogWithBothHandlers) {
  make_warnings_fatal();
  auto& w = new_dialog();
  // Closing by Escape takes both paths: the dialog closes its window, the delete-event first
  // produces a response, which hides it, and then the delete-event itself must be stopped or GTK
  // would destroy the dialog.
  install_hide_on_delete(w.dialog);
  install_hide_on_response(w.dialog);
  show(w);

  // Escape is bound to the dialog's "close" keybinding signal.
  g_signal_emit_by_name(w.dialog, "close");
  ASSERT_TRUE(run_until([&] { return !gtk_widget_get_visible(w.dialog); }));
  drain();
  EXPECT_EQ(w.events.front(), "response " + std::to_string(GTK_RESPONSE_DELETE_EVENT));
  EXPECT_EQ(w.destroyed, 0);
  EXPECT_TRUE(w.alive.lock());
}

TEST_F(DialogHandlers, EscapeKeyPressReachesHideOnResponse) {
  auto& w = new_dialog();
  install_hide_on_delete(w.dialog);
  install_hide_on_response(w.dialog);
  show(w);

  GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
  // The event owns a reference to its window and `gdk_event_free` drops it, hence the extra
  // `g_object_ref`.
  key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w.dialog)));
  key->key.send_event = TRUE;
  key->key.keyval = GDK_KEY_Escape;
  GdkKeymapKey* keys = nullptr;
  gint n_keys = 0;
  // Key bindings are matched through the hardware keycode and group, not the keyval alone, so both
  // are looked up in the display's keymap. Without an Escape entry the test cannot press the key
  // and is skipped.
  if (!gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(w.dialog)), GDK_KEY_Escape,
                                         &keys, &n_keys) ||
      n_keys == 0) {
    gdk_event_free(key);
    GTEST_SKIP() << "the test display's keymap has no Escape key";
  }
  key->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  key->key.group = static_cast<guint8>(keys[0].group);
  g_free(keys);
  key->key.time = GDK_CURRENT_TIME;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.dialog));
  gdk_event_set_device(key, gdk_seat_get_keyboard(seat));
  // Delivers the key straight to the dialog, without the display server. The close it leads to is
  // still queued, so the result is awaited below.
  gtk_widget_event(w.dialog, key);
  gdk_event_free(key);

  ASSERT_TRUE(run_until([&] { return !gtk_widget_get_visible(w.dialog); }));
  EXPECT_THAT(w.events, ::testing::Contains("response " + std::to_string(GTK_RESPONSE_DELETE_EVENT)));
  EXPECT_EQ(w.destroyed, 0);
}

struct StatusChange {
  int from;
  int to;
  bool destroyed;
};

TEST_F(DialogHandlers, StatusChangesDestroyTheDialogUnlessConnectingOrConnected) {
  make_warnings_fatal();
  // Only `to` decides the outcome: {3, 2} and {8, 3} keep the dialog, while {3, 4} destroys it.
  // The pairs ending in 42 and -1 show that values outside the known range destroy it as well.
  const StatusChange changes[] = {
      {2, 3, false}, {3, 2, false}, {3, 0, true},  {3, 1, true},  {2, 4, true},
      {3, 4, true},  {3, 5, true},  {3, 6, true},  {3, 7, true},  {3, 8, true},
      {3, 42, true}, {2, -1, true}, {0, 2, false}, {5, 3, false}, {8, 3, false},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(std::to_string(change.from) + " -> " + std::to_string(change.to));
    auto client = new_client(change.from);
    auto& w = new_dialog();
    EXPECT_NE(connect_close_on_client_status(w.dialog, client), 0u);
    show(w);
    set_status(client, change.to);
    drain();
    EXPECT_EQ(w.destroyed, change.destroyed ? 1 : 0);
    // Checks finalisation on top of destruction: a leftover strong reference would keep `alive`
    // locked although "destroy" had been emitted.
    EXPECT_EQ(!w.alive.lock(), change.destroyed);
  }
}

TEST_F(DialogHandlers, OneStatusChangeDestroysEveryDialogBoundToThatClientOnly) {
  auto client = new_client(3);
  auto other = new_client(3);
  auto& first = new_dialog();
  auto& second = new_dialog();
  auto& bystander = new_dialog();
  connect_close_on_client_status(first.dialog, client);
  connect_close_on_client_status(second.dialog, client);
  connect_close_on_client_status(bystander.dialog, other);

  // Both dialogs must be gone when this returns, with no main loop turn. The first one's
  // destruction ends its own connection in the middle of the emission, and the second handler must
  // still run.
  set_status(client, 5);
  EXPECT_EQ(first.destroyed, 1);
  EXPECT_EQ(second.destroyed, 1);
  EXPECT_EQ(bystander.destroyed, 0);
}

TEST_F(DialogHandlers, AStatusChangeAfterTheDialogWasFinalisedDoesNothing) {
  auto client = new_client(3);
  glib::WeakRef<GtkWidget> gone;
  gulong handler = 0;
  {
    auto& w = new_dialog();
    handler = connect_close_on_client_status(w.dialog, client);
    gone.reset(w.dialog);
    gtk_widget_destroy(w.dialog);
  }
  drain();
  // A precondition for the rest: were the dialog still alive, the checks below would not show what
  // happens after finalisation.
  ASSERT_FALSE(gone.lock()) << "the dialog was not finalised";
  // The connection ended with the dialog, and a status change finds nothing to act on.
  EXPECT_FALSE(g_signal_handler_is_connected(client.raw(), handler));
  set_status(client, 5);
  set_status(client, 42);
  drain();
}

TEST_F(DialogHandlers, HandlersWhoseObjectsAreGoneDoNothing) {
  auto& w = new_dialog();
  show(w);
  glib::WeakRef<GtkWidget> dialog(w.dialog);
  glib::WeakRef<VyxClient> finalised_client;
  {
    auto client = new_client(3);
    // The inner scope drops the only strong reference, which leaves a weak reference that once
    // pointed to a client, unlike one that was never set.
    finalised_client.reset(client.raw());
  }
  ASSERT_FALSE(finalised_client.lock()) << "the client was not finalised";

  // A notification that arrives for a client already gone leaves the dialog alone.
  dialog_close_on_client_status(dialog, finalised_client);
  EXPECT_EQ(w.destroyed, 0);
  EXPECT_TRUE(gtk_widget_get_visible(w.dialog));

  // With the dialog gone: delete-event answers "stop", the others do nothing.
  const glib::WeakRef<GtkWidget> no_dialog;
  EXPECT_TRUE(hide_on_delete_handler(no_dialog));
  dialog_hide_on_response(no_dialog, GTK_RESPONSE_CLOSE);
  auto client = new_client(5);
  // Status 5 would destroy a living dialog, so the empty dialog reference is the only thing that
  // makes this call do nothing.
  dialog_close_on_client_status(no_dialog, glib::WeakRef<VyxClient>(client.raw()));
}

TEST(DialogStatus, OnlyConnectingAndConnectedKeepADialogOpen) {
  for (int raw : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 1000}) {
    EXPECT_EQ(keeps_dialog_open(vyx::ClientStatus::from_raw(raw)), raw == 2 || raw == 3) << raw;
  }
}

// ---- Separator headers ----------------------------------------------------------------------

class ListBoxSeparators : public viewer::testing::SessionDialogTest {};

// Whether each row of the list box has a shown horizontal separator as its header.
std::vector<bool> separators(GtkListBox* list) {
  std::vector<bool> result;
  // The loop ends when the index passes the last row and GTK returns null, so an empty list gives
  // an empty result.
  for (int i = 0; GtkListBoxRow* row = gtk_list_box_get_row_at_index(list, i); ++i) {
    GtkWidget* header = gtk_list_box_row_get_header(row);
    const bool separator = header && GTK_IS_SEPARATOR(header) &&
                           gtk_orientable_get_orientation(GTK_ORIENTABLE(header)) == GTK_ORIENTATION_HORIZONTAL &&
                           gtk_widget_get_visible(header);
    // A header of another kind, or a hidden separator, fails here instead of passing as "no
    // separator".
    EXPECT_TRUE(!header || separator) << "row " << i << " has a header that is not a shown separator";
    result.push_back(separator);
  }
  return result;
}

TEST_F(ListBoxSeparators, EveryRowButTheFirstHasASeparatorAbove) {
  make_warnings_fatal();
  GtkWidget* window = adopt_toplevel(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  auto* list = GTK_LIST_BOX(gtk_list_box_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(list));
  set_separator_headers(list);

  gtk_container_add(GTK_CONTAINER(list), gtk_label_new("one"));
  EXPECT_THAT(separators(list), ElementsAre(false));
  gtk_container_add(GTK_CONTAINER(list), gtk_label_new("two"));
  gtk_container_add(GTK_CONTAINER(list), gtk_label_new("three"));
  gtk_widget_show_all(window);
  drain();
  EXPECT_THAT(separators(list), ElementsAre(false, true, true));

  // The row that becomes first loses its separator; a row put in front of it gives it one back.
  gtk_widget_destroy(GTK_WIDGET(gtk_list_box_get_row_at_index(list, 0)));
  drain();
  EXPECT_THAT(separators(list), ElementsAre(false, true));
  gtk_list_box_prepend(list, gtk_label_new("zero"));
  drain();
  EXPECT_THAT(separators(list), ElementsAre(false, true, true));

  // A row that keeps its place keeps the separator it had.
  GtkWidget* kept = gtk_list_box_row_get_header(gtk_list_box_get_row_at_index(list, 2));
  // Runs the header function again for the rows. The same pointer afterwards shows that an
  // existing separator is reused; a new one for each update would fail the comparison.
  gtk_list_box_invalidate_headers(list);
  EXPECT_EQ(gtk_list_box_row_get_header(gtk_list_box_get_row_at_index(list, 2)), kept);
}

}  // namespace
}  // namespace viewer::widgets
