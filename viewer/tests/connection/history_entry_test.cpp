// The history entry as a widget: its store behind "history", "history-length", and the
// completion popup and inline completion while the user types.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "tests/support/notify_counter.hpp"
#include "viewer/src/connection/vyx_history_entry.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"

namespace viewer::connection {
namespace {
namespace history_entry_test {

namespace glib = corvanes::glib;
using corvanes::testing::drain;
using corvanes::testing::run_until;
using Rows = std::vector<std::string>;

// Checks the widget first through its data, by writing and reading the history as a GObject
// property and through C++ calls, and then through the keyboard, by typing into a window and
// watching GTK's completion. The typing part depends on order: the window has to be mapped and
// hold the focus before the first key is sent. Popup and inline completion are then awaited in the
// main loop, not expected at once.
class HistoryEntryTest : public viewer::testing::SessionDialogTest {
 protected:
  // g_object_get hands over a new array, freed here after its texts are copied. A null array
  // counts as no rows, and g_strfreev accepts it.
  static Rows history_property(gpointer entry) {
    gchar** texts = nullptr;
    g_object_get(entry, "history", &texts, nullptr);
    Rows rows;
    for (gchar** t = texts; t && *t; ++t) rows.emplace_back(*t);
    g_strfreev(texts);
    return rows;
  }

  // One key pressed and released in `window`, from the seat's keyboard.
  static void type_key(GtkWidget* window, guint keyval) { ASSERT_TRUE(viewer::testing::press_key(window, keyval)); }

  // Tells GTK that the window has the input focus without relying on a window manager to give it.
  // gtk_widget_has_focus() is true only for a widget whose toplevel is focused, so grabbing the
  // focus alone would not be enough.
  static void focus_in(GtkWidget* window) {
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    // gdk_event_free() drops a reference to the event's window, so the event needs one of its own.
    event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->focus_change.send_event = TRUE;
    event->focus_change.in = TRUE;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(window))));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }

  // The list shown in the completion's popup.
  static GtkTreeModel* find_offered(GtkWidget* widget) {
    // Accepts null so that the result of mapped_popup() can be passed straight in. The search goes
    // depth first and stops at the first tree view; that test comes before the container test
    // because a GtkTreeView is a container too.
    if (!widget) return nullptr;
    if (GTK_IS_TREE_VIEW(widget)) return gtk_tree_view_get_model(GTK_TREE_VIEW(widget));
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkTreeModel* found = nullptr;
    for (GList* l = children; l && !found; l = l->next) found = find_offered(GTK_WIDGET(l->data));
    g_list_free(children);
    return found;
  }

  // The completion's popup window, once mapped.
  static GtkWidget* mapped_popup() {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = toplevels; l; l = l->next) {
      GtkWidget* w = GTK_WIDGET(l->data);
      // The combo hint tells the completion's popup from other popup windows, such as tooltips.
      if (gtk_window_get_window_type(GTK_WINDOW(w)) == GTK_WINDOW_POPUP && gtk_widget_get_mapped(w) &&
          gtk_window_get_type_hint(GTK_WINDOW(w)) == GDK_WINDOW_TYPE_HINT_COMBO)
        found = w;
    }
    g_list_free(toplevels);
    return found;
  }
};

TEST_F(HistoryEntryTest, TheStoreBehindTheProperties) {
  auto entry = glib::new_object<VyxHistoryEntry>(vyx_history_entry_get_type());
  EXPECT_TRUE(history_property(entry.get()).empty());
  corvanes::testing::NotifyCounter notified(entry.get(), "history");
  // Two bytes are below the minimum of three, so the text is refused and no change is announced.
  // The two accented letters further down are four bytes and pass.
  entry->add_to_history("ab");
  EXPECT_EQ(notified.count(), 0u);
  entry->add_to_history("abc");
  entry->add_to_history("\xc3\xa9\xc3\xa9");
  EXPECT_EQ(notified.count(), 2u);
  EXPECT_EQ(history_property(entry.get()), (Rows{"\xc3\xa9\xc3\xa9", "abc"}));

  // Writing the property replaces the rows, skips the empty texts and keeps the given order,
  // whereas adding puts the newest text first.
  const char* list[] = {"", "a1x", "", "b2y", nullptr};
  g_object_set(entry.get(), "history", list, nullptr);
  EXPECT_EQ(history_property(entry.get()), (Rows{"a1x", "b2y"}));
  EXPECT_EQ(entry->history(), (Rows{"a1x", "b2y"}));
  // The completion offers the store's rows.
  GtkEntryCompletion* completion = gtk_entry_get_completion(GTK_ENTRY(entry.get()));
  ASSERT_EQ(completion, entry->completion());
  // The minimum of 3 matches the shortest text that can be added. A single match opens no popup
  // and is left to inline completion.
  EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_entry_completion_get_model(completion), nullptr), 2);
  EXPECT_EQ(gtk_entry_completion_get_minimum_key_length(completion), 3);
  EXPECT_TRUE(gtk_entry_completion_get_popup_completion(completion));
  EXPECT_TRUE(gtk_entry_completion_get_inline_completion(completion));
  EXPECT_FALSE(gtk_entry_completion_get_popup_single_match(completion));
  EXPECT_EQ(gtk_entry_completion_get_text_column(completion), 0);

  // With a length of 0, neither writing a list nor adding a text leaves a row.
  auto none = glib::new_object<VyxHistoryEntry>(vyx_history_entry_get_type(), "history-length", 0u);
  g_object_set(none.get(), "history", list, nullptr);
  none->add_to_history("abcdef");
  EXPECT_TRUE(none->history().empty());
}

TEST_F(HistoryEntryTest, ThePopupOffersRememberedTextsAfterThreeCharactersAndAUniqueMatchCompletesInline) {
  GtkWidget* window = adopt_toplevel(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  auto entry = glib::new_object<VyxHistoryEntry>(vyx_history_entry_get_type());
  // "se" is the longest common start of all three: nothing to complete inline at two characters.
  const char* list[] = {"server.example", "service.example", "sea.example", nullptr};
  g_object_set(entry.get(), "history", list, nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(entry.get()));
  gtk_widget_show_all(window);
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(entry.get())); }));
  // Both steps are needed for the check below: this one focuses the window, the next picks the
  // entry inside it.
  focus_in(window);
  gtk_widget_grab_focus(GTK_WIDGET(entry.get()));
  ASSERT_TRUE(gtk_widget_has_focus(GTK_WIDGET(entry.get())));

  type_key(window, GDK_KEY_s);
  type_key(window, GDK_KEY_e);
  type_key(window, GDK_KEY_r);
  ASSERT_TRUE(run_until([] { return mapped_popup() != nullptr; }));
  // The popup lists the two remembered texts that start with "ser".
  GtkTreeModel* offered = gtk_entry_completion_get_model(entry->completion());
  ASSERT_NE(offered, nullptr);
  // The store still holds three rows, so the count is taken from the popup's own tree view, which
  // shows only the matches.
  EXPECT_TRUE(run_until([&] { return gtk_tree_model_iter_n_children(find_offered(mapped_popup()), nullptr) == 2; }));
  // "server.example" and "service.example" match; typing on to "serve" leaves one.
  EXPECT_EQ(std::string(gtk_entry_get_text(GTK_ENTRY(entry.get()))).substr(0, 3), "ser");
  type_key(window, GDK_KEY_v);
  type_key(window, GDK_KEY_e);
  ASSERT_TRUE(run_until([&] { return std::string(gtk_entry_get_text(GTK_ENTRY(entry.get()))) == "server.example"; }));
  gint start = 0;
  gint end = 0;
  ASSERT_TRUE(gtk_editable_get_selection_bounds(GTK_EDITABLE(entry.get()), &start, &end));
  // The completed part is selected, so typing on replaces it.
  EXPECT_EQ(start, 5);
  EXPECT_EQ(end, 14);
  type_key(window, GDK_KEY_Escape);
  drain();
}

}  // namespace history_entry_test
}  // namespace
}  // namespace viewer::connection
