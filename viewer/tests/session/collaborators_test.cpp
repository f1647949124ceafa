// The collaborator button, the collaborator dialog and their rows, bound to stand-in clients:
// the owner rule of "Disconnect All" (the button following "is-owner", the dialog reading it once),
// a row's text and button, how the popover lays out texts of any length (the drawn popovers are
// kept in the build tree's artefacts folder), the disconnects reaching the SDK, the dialog's
// responses and window close, and a rebind (the end of the session: session_end_test.cpp).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"
#include "tests/support/accessibility.hpp"
#include "tests/support/gdk_events.hpp"
#include "tests/support/standin.hpp"
#include "viewer/src/session/vyx_collaborator_button.hpp"
#include "viewer/src/session/vyx_collaborator_dialog.hpp"
#include "viewer/src/session/vyx_collaborator_list_box_row.hpp"
#include "viewer/src/session/vyx_notification_button.hpp"
#include "viewer/tests/support/accessible_buttons.hpp"
#include "viewer/tests/support/popover_reading.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"
#include "vyx/collaboration.hpp"

namespace viewer::session {
namespace {
namespace collaborators_test {

namespace glib = corvanes::glib;
using corvanes::testing::drain;
using corvanes::testing::RecordedCall;
using corvanes::testing::run_until;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using viewer::testing::area_in;
using viewer::testing::expect_inside_window;
using viewer::testing::expect_reads_whole;
using viewer::testing::inside;
using viewer::testing::LogRecord;
using viewer::testing::long_word;
using viewer::testing::rectangle_text;
using viewer::testing::text_of;
using viewer::testing::warnings_of;

// Serves both as the argument to log().take() and as the domain in the record expected back, so
// the request and the expectation cannot drift apart.
constexpr const char kDomain[] = "VYX:viewer";

// A collaborator whose button disconnects it through the group "collaborators".
void join(const vyx::Client& client, const char* id, const char* text, const char* label = "Disconnect",
          GVariant* target = nullptr, const char* action = "collaborators.disconnect") {
  // With no target given, the button's action carries the id itself as a string, so join(client,
  // "b", "Bob") yields a row whose button asks to disconnect "b". A caller passes another variant
  // only to get a button whose target does not suit the action.
  if (!target) target = g_variant_new_string(id);
  VyxCollaborator* collaborator = vyx_standin_collaborator_new(id, text, label, action, target);
  vyx_standin_collaboration_join(client.collaboration().raw(), collaborator);
  // This gives up the only reference join holds. From here on the collaborator lives through
  // whoever else refers to it, so a test that needs the object later has to fetch it from its row.
  g_object_unref(collaborator);
}

// The fixture's helpers make the widgets and hand back plain pointers that own nothing. Such a
// pointer is good until its window, or the dialog itself, is destroyed. The tests bind a client
// themselves, because whether entries and ownership come before or after the binding is part of
// what they check.
class CollaboratorsTest : public viewer::testing::SessionDialogTest {
 protected:
  // A new collaborator button, shown in a window of its own.
  VyxCollaboratorButton* shown_button() {
    // The owning pointer ends with this function. The pointer returned stays valid because the
    // window now holds the button as its child, and destroying that window is also how a test gets
    // rid of the button.
    auto button = VyxCollaboratorButton::create();
    show_in_window(GTK_WIDGET(button.get()));
    return button.get();
  }
  static void open_popover(VyxCollaboratorButton* button) { SessionDialogTest::open_popover(GTK_MENU_BUTTON(button)); }
  static bool popover_open(VyxCollaboratorButton* button) {
    return SessionDialogTest::popover_open(GTK_MENU_BUTTON(button));
  }

  // A new collaborator dialog, transient for a window of its own, presented.
  VyxCollaboratorDialog* shown_dialog() {
    // A dialog is a toplevel, and GTK keeps its own reference to a toplevel until it is destroyed.
    // The returned pointer therefore outlives the local owner, and ends with gtk_widget_destroy()
    // or with the window being closed.
    auto dialog = VyxCollaboratorDialog::create();
    present_over_window(GTK_WINDOW(dialog.get()));
    return dialog.get();
  }

  // An index past the last row gives null, so callers that are not sure of the row assert on it
  // first. The cast checks no type: the list box passed in must hold only
  // VyxCollaboratorListBoxRow rows.
  static VyxCollaboratorListBoxRow* row_at(GtkListBox* list_box, int index) {
    GtkListBoxRow* row = gtk_list_box_get_row_at_index(list_box, index);
    return row ? reinterpret_cast<VyxCollaboratorListBoxRow*>(row) : nullptr;
  }
  // Reads the widget's own visible flag and ignores its parents, so a button inside a popover that
  // is still closed can be checked. gtk_widget_is_visible() would be false there.
  static bool visible(gpointer widget) { return gtk_widget_get_visible(GTK_WIDGET(widget)) != FALSE; }

  // Returns the recorded disconnects in the order they were made, each as text with its arguments.
  // Calls from earlier steps of a test stay in the result until vyx_standin_clear_calls(), so a
  // test that compares the whole list twice clears in between.
  static std::vector<std::string> collaboration_calls() {
    std::vector<std::string> out;
    for (guint i = 0, n = vyx_standin_count_calls(nullptr); i < n; ++i) {
      RecordedCall call(vyx_standin_get_call(nullptr, i));
      const std::string operation = vyx_standin_call_get_operation(call.get());
      // rfind with position 0 can match only at the start, which makes it a prefix test. The
      // prefix covers both vyx_collaboration_disconnect_collaborator and
      // vyx_collaboration_disconnect_all_collaborators, so a test expecting one of them also fails
      // when the other is called.
      if (operation.rfind("vyx_collaboration_disconnect", 0) == 0) out.push_back(call.str());
    }
    return out;
  }
};

TEST_F(CollaboratorsTest, DisconnectAllIsForTheOwnerWithAtLeastThreeEntries) {
  // The owner's cases with 2 and 3 entries stand on either side of the limit. The cases without
  // ownership reach 3 and 5 entries to show that no number of them makes up for it.
  const struct {
    bool owner;
    int entries;
    bool offered;
  } cases[] = {{true, 0, false}, {true, 2, false},  {true, 3, true},
               {true, 4, true},  {false, 3, false}, {false, 5, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "owner " << c.owner << ", " << c.entries << " entries");
    auto client = new_client();
    // Ownership has to be set before the binding below, because the dialog reads it only in
    // set_client(). Set afterwards, it would reach the button and leave the dialog with the old
    // answer.
    vyx_standin_collaboration_set_owner(client.collaboration().raw(), c.owner);
    VyxCollaboratorButton* button = shown_button();
    button->bind_collaboration(client);
    VyxCollaboratorDialog* dialog = shown_dialog();
    dialog->set_client(client);
    // Joining one by one: each step is checked on both sides of the limit.
    for (int i = 0; i < c.entries; ++i) {
      const std::string id = "id" + std::to_string(i);
      join(client, id.c_str(), ("<b>User " + std::to_string(i) + "</b>").c_str());
      // i counts from 0, so i + 1 is the number joined so far. For the owner's case with 4 entries
      // the expectation runs false, false, true, true. The case with 0 entries never enters this
      // loop and is covered by the two checks after it.
      const bool expected = c.owner && i + 1 >= 3;
      EXPECT_EQ(visible(button->disconnect_all_button()), expected) << "popover, after " << i + 1;
      EXPECT_EQ(visible(dialog->disconnect_all_button()), expected) << "dialog, after " << i + 1;
    }
    EXPECT_EQ(visible(button->disconnect_all_button()), c.offered);
    EXPECT_EQ(visible(dialog->disconnect_all_button()), c.offered);
    // Binding afresh applies the rule at once.
    VyxCollaboratorButton* late_button = shown_button();
    late_button->bind_collaboration(client);
    EXPECT_EQ(visible(late_button->disconnect_all_button()), c.offered);
    VyxCollaboratorDialog* late_dialog = shown_dialog();
    late_dialog->set_client(client);
    EXPECT_EQ(visible(late_dialog->disconnect_all_button()), c.offered);
    // The dialogs are toplevels and are destroyed directly, while a button goes with the window it
    // was placed in. Clearing up in each round keeps one case's widgets from staying around, still
    // bound, during the next.
    for (GtkWidget* w : {GTK_WIDGET(dialog), GTK_WIDGET(late_dialog), gtk_widget_get_toplevel(GTK_WIDGET(button)),
                         gtk_widget_get_toplevel(GTK_WIDGET(late_button))})
      gtk_widget_destroy(w);
  }
}

TEST_F(CollaboratorsTest, ALaterOwnershipChangeIsFollowedByTheButtonOnly) {
  auto client = new_client();
  // The three entries already satisfy the limit before anything is bound, so ownership is the only
  // thing that can change what the two buttons show in the steps below.
  for (int i = 0; i < 3; ++i) join(client, ("id" + std::to_string(i)).c_str(), "x");
  VyxCollaboratorButton* button = shown_button();
  button->bind_collaboration(client);
  VyxCollaboratorDialog* dialog = shown_dialog();
  dialog->set_client(client);
  EXPECT_FALSE(visible(button->disconnect_all_button()));
  EXPECT_FALSE(visible(dialog->disconnect_all_button()));
  vyx_standin_collaboration_set_owner(client.collaboration().raw(), TRUE);
  EXPECT_TRUE(visible(button->disconnect_all_button()));
  EXPECT_FALSE(visible(dialog->disconnect_all_button()));
  // A fourth entry makes the dialog apply its rule again while the collaboration does have an
  // owner. The button staying hidden shows that the dialog uses the value it stored at binding and
  // does not ask again when the list changes.
  join(client, "id3", "x");
  EXPECT_FALSE(visible(dialog->disconnect_all_button())) << "the ownership read at binding still holds";
  // Opening it again (a new binding) reads it afresh.
  dialog->set_client(client);
  EXPECT_TRUE(visible(dialog->disconnect_all_button()));
  // The same split in the other direction: the button drops "Disconnect All" at once, while the
  // dialog keeps the TRUE it read at its second binding.
  vyx_standin_collaboration_set_owner(client.collaboration().raw(), FALSE);
  EXPECT_FALSE(visible(button->disconnect_all_button()));
  EXPECT_TRUE(visible(dialog->disconnect_all_button()));
}

TEST_F(CollaboratorsTest, ThePopoverIsAsTallAsItsCollaboratorsUpToAMostThenScrolls) {
  auto client = new_client();
  // created keeps a reference for the whole test, so the plain pointer taken from it stays valid
  // throughout.
  auto created = VyxCollaboratorButton::create();
  VyxCollaboratorButton* button = created.get();
  show_at_top_of_window(GTK_WIDGET(button));
  button->bind_collaboration(client);
  struct Case {
    int collaborators;
    bool scrolls;
  };
  std::optional<int> most;
  // joined carries on from case to case, so the numbers in the table are totals: the rounds add 1,
  // 5, 2 and 4 collaborators to the same client.
  int joined = 0;
  for (const Case& c : std::vector<Case>{{1, false}, {6, false}, {8, true}, {12, true}}) {
    for (; joined < c.collaborators; ++joined) {
      const std::string id = "guest-" + std::to_string(joined);
      join(client, id.c_str(), ("<b>" + id + "</b> joined").c_str());
    }
    open_popover(button);
    const ListFit fit = list_fit(GTK_MENU_BUTTON(button), button->collaborators_list_box());
    EXPECT_EQ(fit.scrolls, c.scrolls) << c.collaborators << " collaborators";
    if (c.scrolls) {
      EXPECT_LT(fit.shown_height, fit.list_height) << c.collaborators << " collaborators";
      // The first case that scrolls, with 8 collaborators, only records its height. The one with
      // 12 is compared with it, which shows that the height has stopped growing with the list.
      if (most) {
        EXPECT_EQ(fit.shown_height, *most) << c.collaborators << " collaborators";
      }
      most = fit.shown_height;
    } else {
      // One row shows as one row, with no empty box below it.
      EXPECT_EQ(fit.shown_height, fit.list_height) << c.collaborators << " collaborators";
    }
    EXPECT_LE(fit.popover_bottom, fit.window_height)
        << c.collaborators << " collaborators: the popover leaves the window";
    // The next round has to begin with a closed popover, so that opening it lays it out for the
    // longer list. Closing may take some turns of the main loop, hence the wait.
    gtk_popover_popdown(gtk_menu_button_get_popover(GTK_MENU_BUTTON(button)));
    ASSERT_TRUE(run_until([&] { return !popover_open(button); }));
  }
}

// In a window shorter than the popover with its most, the list is as tall as keeps the popover
// inside the window, and scrolls to its last collaborator and that one's Disconnect button; a
// window that grows or shrinks while the popover is open refits it.
TEST_F(CollaboratorsTest, ThePopoverStaysInsideAShortWindowAndScrollsToItsLastRow) {
  auto client = new_client();
  constexpr int kCollaborators = 16;
  for (int i = 0; i < kCollaborators; ++i) {
    const std::string id = "guest-" + std::to_string(i);
    join(client, id.c_str(), ("<b>" + id + "</b> joined").c_str());
  }
  auto created = VyxCollaboratorButton::create();
  VyxCollaboratorButton* button = created.get();
  show_at_top_of_window(GTK_WIDGET(button));
  button->bind_collaboration(client);
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(button));
  GtkWidget* popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(button)));
  GtkListBox* list = button->collaborators_list_box();
  // Looks the row up at each call and keeps no pointer to it. Rows are numbered from 0, so the
  // last of the 16 is at index 15.
  const auto last_disconnect = [&] { return GTK_WIDGET(row_at(list, kCollaborators - 1)->primary_button()); };
  // The height returned here is the yardstick for the rest of the test: a window 768 high must
  // show the list at this height, both when the popover opens in it and when the window grows back
  // to it.
  const int tallest = expect_list_fits_window_heights(
      GTK_MENU_BUTTON(button), list, VYX_TEST_ARTEFACT_DIR, "collaborators_window",
      [&](GtkWidget* shown_in) { viewer::testing::expect_scrolls_to_last_row(shown_in, list, last_disconnect()); });
  // Open while the window shrinks and grows again.
  resize_window_of(GTK_WIDGET(button), 768);
  open_popover(button);
  EXPECT_EQ(list_fit(GTK_MENU_BUTTON(button), list).shown_height, tallest);
  // The popover stays open through both steps, so the refit has to come from the window's change
  // of size and not from a new opening.
  for (const int height : {420, 768}) {
    SCOPED_TRACE("resized to " + std::to_string(height) + " while open");
    resize_window_of(GTK_WIDGET(button), height);
    GtkWidget* scrolled = gtk_widget_get_ancestor(GTK_WIDGET(list), GTK_TYPE_SCROLLED_WINDOW);
    // A refit needs some turns of the main loop, so the condition is polled. At 420 it is enough
    // that the popover's bottom edge lies inside the window. At 768 the list must also be back at
    // its tallest, since a popover that had merely stayed small would meet the first condition
    // too.
    EXPECT_TRUE(run_until([&] {
      const GdkRectangle area = area_in(popover, window);
      return area.y + area.height <= gtk_widget_get_allocated_height(window) &&
             (height < 768 || gtk_widget_get_allocated_height(scrolled) == tallest);
    })) << "the popover "
        << rectangle_text(area_in(popover, window)) << " did not refit";
    viewer::testing::expect_scrolls_to_last_row(window, list, last_disconnect());
  }
}

// What the popover shows around its list is measured at each opening: "Disconnect All", which
// comes with the third collaborator, takes room that a list fitted to an earlier opening would
// leave no room for, in a short window.
TEST_F(CollaboratorsTest, ThePopoverMeasuresItsSurroundAgainWhenDisconnectAllComes) {
  auto client = new_client();
  vyx_standin_collaboration_set_owner(client.collaboration().raw(), TRUE);
  join(client, "guest-0", "<b>guest-0</b> joined");
  join(client, "guest-1", "<b>guest-1</b> joined");
  auto created = VyxCollaboratorButton::create();
  VyxCollaboratorButton* button = created.get();
  show_at_top_of_window(GTK_WIDGET(button));
  button->bind_collaboration(client);
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(button));
  GtkWidget* popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(button)));
  GtkListBox* list = button->collaborators_list_box();
  // The window is made short before the first opening, so both rounds are fitted to the same
  // height and differ only in their rows and in "Disconnect All".
  resize_window_of(GTK_WIDGET(button), 360);
  for (const int collaborators : {2, 16}) {
    SCOPED_TRACE(std::to_string(collaborators) + " collaborators");
    // Two collaborators joined before the binding, so i starts at 2: the first round adds nobody,
    // and the second adds guest-2 to guest-15.
    for (int i = 2; i < collaborators; ++i) {
      const std::string id = "guest-" + std::to_string(i);
      join(client, id.c_str(), ("<b>" + id + "</b> joined").c_str());
    }
    // The rest of the round rests on this: the first opening must lack "Disconnect All" and the
    // second must have it, or there would be no change in the surround to measure.
    ASSERT_EQ(visible(button->disconnect_all_button()), collaborators >= 3);
    open_popover(button);
    list_fit(GTK_MENU_BUTTON(button), list);
    const std::string picture = "collaborators_surround_" + std::to_string(collaborators);
    viewer::testing::keep_drawing(window, popover, VYX_TEST_ARTEFACT_DIR, picture);
    expect_inside_window(popover, window);
    // area_in() is asked for positions relative to the window, so the window's own rectangle
    // starts at 0, 0 for the comparison with the button.
    const GdkRectangle window_area{0, 0, gtk_widget_get_allocated_width(window),
                                   gtk_widget_get_allocated_height(window)};
    if (collaborators >= 3) {
      const GdkRectangle all = area_in(GTK_WIDGET(button->disconnect_all_button()), window);
      EXPECT_TRUE(inside(all, window_area)) << "Disconnect All " << rectangle_text(all);
    }
    gtk_popover_popdown(GTK_POPOVER(popover));
    ASSERT_TRUE(run_until([&] { return !popover_open(button); }));
  }
}

// ---- Reading every collaborator whole

// One collaborator of a popover's table: the SDK's text and how it reads.
struct ReadCollaborator {
  std::string text;
  std::string shown;  // as rendered(): bold runs of the markup in [..]
  int lines = 1;      // the text wraps to at least this many lines
};

// Whatever its collaborators' texts, the popover stays inside the window and shows each text
// whole at the list's width, with its Disconnect button: a word longer than a line breaks inside
// itself without a hyphen, a text that wraps is not cut to the height it would have on one line.
// Rows beyond the most the popover shows are read by scrolling to each.
TEST_F(CollaboratorsTest, ThePopoverShowsEveryCollaboratorWholeInsideTheWindow) {
  const std::string word = long_word();
  const ReadCollaborator short_one{"<b>Bob</b> joined", "[Bob] joined"};
  // The word carries no markup, so the text sent and the text expected are the same string. It
  // must fill at least 8 lines, which it can do only by breaking inside itself.
  const ReadCollaborator long_one{word, word, 8};
  const ReadCollaborator three_lines{
      "<b>A guest of the finance department with a long display name</b> joined the session and can see and "
      "control this desktop from now on",
      "[A guest of the finance department with a long display name] joined the session and can see and control "
      "this desktop from now on",
      3};
  const struct {
    const char* name;
    std::vector<ReadCollaborator> collaborators;
    bool scrolls;
  } cases[] = {
      {"short", {short_one}, false},
      {"long_word", {long_one}, false},
      {"three_lines", {three_lines}, false},
      {"several",
       {short_one, three_lines, long_one, short_one, three_lines, short_one, three_lines, short_one, long_one},
       true},
  };
  // One client and one button serve all the cases. Each round therefore closes the popover and
  // empties the collaboration before the next one joins its own entries.
  auto client = new_client();
  auto created = VyxCollaboratorButton::create();
  VyxCollaboratorButton* button = created.get();
  show_at_top_of_window(GTK_WIDGET(button));
  button->bind_collaboration(client);
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(button));
  GtkWidget* popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(button)));
  GtkListBox* list = button->collaborators_list_box();
  GtkWidget* scrolled = gtk_widget_get_ancestor(GTK_WIDGET(list), GTK_TYPE_SCROLLED_WINDOW);
  ASSERT_NE(scrolled, nullptr);
  // The list is scrolled by moving this adjustment. It belongs to the scrolled window and is used
  // for each row in turn.
  GtkAdjustment* range = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops what was logged before this case, so the check for warnings further down speaks only
    // of this case's texts and layout.
    log().take();
    for (std::size_t i = 0; i < c.collaborators.size(); ++i)
      join(client, ("guest-" + std::to_string(i)).c_str(), c.collaborators[i].text.c_str());
    open_popover(button);
    const ListFit fit = list_fit(GTK_MENU_BUTTON(button), list);
    viewer::testing::keep_drawing(window, popover, VYX_TEST_ARTEFACT_DIR, std::string("collaborators_") + c.name);

    expect_inside_window(popover, window);
    EXPECT_EQ(gtk_widget_get_allocated_width(GTK_WIDGET(list)), 350) << "the list's width";
    EXPECT_EQ(fit.scrolls, c.scrolls);
    if (!c.scrolls) {
      EXPECT_EQ(fit.shown_height, fit.list_height) << "every row whole, and no room below the last";
    }
    for (std::size_t i = 0; i < c.collaborators.size(); ++i) {
      SCOPED_TRACE("row " + std::to_string(i));
      VyxCollaboratorListBoxRow* row = row_at(list, static_cast<int>(i));
      ASSERT_NE(row, nullptr);
      const GdkRectangle in_list = area_in(GTK_WIDGET(row), GTK_WIDGET(list));
      // Scrolls just far enough to bring the row's span into the page. For example, with a page
      // 300 high standing at 0, a row at 400 that is 60 high ends at 460, so the value becomes
      // 160. A row already in the page moves nothing.
      gtk_adjustment_clamp_page(range, in_list.y, in_list.y + in_list.height);
      // The rectangle is that of the scrolled window, because the list itself reaches beyond it.
      // Text and button must lie in this part: a row scrolled out of it could still have a
      // position that falls inside the window.
      const GdkRectangle shown = area_in(scrolled, window);
      GtkLabel* label = row->label();
      EXPECT_EQ(viewer::testing::rendered(label), c.collaborators[i].shown);
      EXPECT_TRUE(gtk_label_get_use_markup(label));
      expect_reads_whole(label, window, shown);
      // The count is a lower bound, because the exact number of lines depends on the font in use.
      // A label cut to a single line would fail it for the longer texts.
      EXPECT_GE(pango_layout_get_line_count(gtk_label_get_layout(label)), c.collaborators[i].lines);
      GtkWidget* disconnect = GTK_WIDGET(row->primary_button());
      EXPECT_TRUE(gtk_widget_is_visible(disconnect));
      EXPECT_EQ(text_of(disconnect, "label"), "Disconnect");
      EXPECT_TRUE(inside(area_in(disconnect, window), shown))
          << "Disconnect " << rectangle_text(area_in(disconnect, window)) << " in the shown list "
          << rectangle_text(shown);
    }
    EXPECT_THAT(warnings_of(log().take()), ElementsAreArray(std::vector<LogRecord>{}));

    gtk_popover_popdown(GTK_POPOVER(popover));
    ASSERT_TRUE(run_until([&] { return !popover_open(button); }));
    // The next case uses the ids guest-0, guest-1 and so on again and reads its rows by index from
    // 0. Entries left over from this case would stand in front of them.
    vyx_standin_collaboration_set_collaborators(client.collaboration().raw(), nullptr, 0);
  }
}

TEST_F(CollaboratorsTest, ARowShowsTheSdksMarkupAndItsButtonOnlyWithALabel) {
  auto client = new_client();
  join(client, "a", "<b>Ann</b> &amp; co", "Remove");
  join(client, "b", "Bob", "");
  join(client, "c", "Cid", nullptr);
  VyxCollaboratorButton* button = shown_button();
  button->bind_collaboration(client);
  GtkListBox* list = button->collaborators_list_box();
  // An empty label and a null one both hide the button. The null in the last row also tells the
  // loop to skip the comparison of labels, so only its hidden state is checked there.
  const struct {
    const char* text;
    bool has_button;
    const char* label;
  } rows[] = {{"Ann & co", true, "Remove"}, {"Bob", false, ""}, {"Cid", false, nullptr}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    VyxCollaboratorListBoxRow* row = row_at(list, i);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(gtk_label_get_text(row->label()), rows[i].text);
    EXPECT_TRUE(gtk_label_get_use_markup(row->label()));
    EXPECT_EQ(visible(row->primary_button()), rows[i].has_button);
    if (rows[i].label) {
      EXPECT_STREQ(gtk_button_get_label(row->primary_button()), rows[i].label);
    }
    // This holds for the rows without a visible button as well: the action is set whether or not
    // the label gives the user something to press.
    EXPECT_STREQ(gtk_actionable_get_action_name(GTK_ACTIONABLE(row->primary_button())), "collaborators.disconnect");
    // Separators between rows only.
    GtkWidget* header = gtk_list_box_row_get_header(GTK_LIST_BOX_ROW(row));
    EXPECT_EQ(header != nullptr && GTK_IS_SEPARATOR(header), i > 0);
  }
}

// The SDK's text shows as markup only when it is markup; a name nobody escaped shows as it is.
TEST_F(CollaboratorsTest, ARowShowsTextThatIsNoMarkupAsPlainText) {
  // The UTF-8 form of U+FFFD, the replacement character. The lone byte \xe9 in the cases below is
  // not valid UTF-8 and is expected to turn into this one. A text with such a byte no longer
  // counts as markup, so its <b> tags are shown as they are written.
  const std::string fffd = "\xef\xbf\xbd";
  const struct {
    std::string text;
    std::string shown;  // as rendered(): bold in [..], red in {..}
  } cases[] = {
      {"<b>Ann</b> (owner)", "[Ann] (owner)"},
      {"<span foreground=\"red\">Eve</span>", "{Eve}"},
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"Tom & Jerry", "Tom & Jerry"},
      {"<b>Ann", "<b>Ann"},
      {"<span foreground=", "<span foreground="},
      {"a < b", "a < b"},
      {"caf\xe9", "caf" + fffd},
      {"<b>caf\xe9</b>", "<b>caf" + fffd + "</b>"},
      {"", ""},
  };
  auto client = new_client();
  VyxCollaboratorButton* button = shown_button();
  button->bind_collaboration(client);
  int id = 0;
  // Rows come in the order of joining, so the second loop can walk the same table with its own
  // index. The ids are just the running numbers from 0.
  for (const auto& c : cases) join(client, std::to_string(id++).c_str(), c.text.c_str());
  GtkListBox* list = button->collaborators_list_box();
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    VyxCollaboratorListBoxRow* row = row_at(list, index++);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(viewer::testing::rendered(row->label()), c.shown);
    // use-markup stays on even for the texts shown as plain ones. A text such as "<b>Ann" can
    // therefore appear literally only if it was escaped before it was given to the label.
    EXPECT_TRUE(gtk_label_get_use_markup(row->label()));
  }
  // The row follows a later text through the same check.
  VyxCollaboratorListBoxRow* first = row_at(list, 0);
  GObject* collaborator = nullptr;
  // g_object_get() hands out a new reference to the collaborator, which is released below once the
  // text has been changed. Changing the object already in the list, rather than joining a new one,
  // is what tests that the row follows the property.
  g_object_get(first, "collaborator", &collaborator, nullptr);
  ASSERT_NE(collaborator, nullptr);
  vyx_standin_set(collaborator, "text", "R&D <lead>", nullptr);
  g_object_unref(collaborator);
  EXPECT_EQ(viewer::testing::rendered(first->label()), "R&D <lead>");
}

TEST_F(CollaboratorsTest, ARowsButtonDisconnectsItsCollaboratorFromThePopoverAndTheDialog) {
  for (const bool in_dialog : {false, true}) {
    SCOPED_TRACE(in_dialog ? "dialog" : "popover");
    // Calls recorded in the popover's round would otherwise still be in the list when the dialog's
    // round compares it.
    vyx_standin_clear_calls();
    auto client = new_client();
    join(client, "first", "One");
    join(client, "second", "Two");
    // A target that is no text: the button cannot reach the action.
    join(client, "third", "Three", "Disconnect", g_variant_new_uint32(3));
    GtkListBox* list = nullptr;
    if (in_dialog) {
      VyxCollaboratorDialog* dialog = shown_dialog();
      dialog->set_client(client);
      list = dialog->collaborators_list_box();
    } else {
      VyxCollaboratorButton* button = shown_button();
      button->bind_collaboration(client);
      open_popover(button);
      list = button->collaborators_list_box();
    }
    // Binding and opening may log as well. Emptying the log here leaves only what the click writes
    // for the exact comparison below.
    log().take();
    gtk_button_clicked(row_at(list, 1)->primary_button());
    EXPECT_THAT(collaboration_calls(),
                ElementsAre("vyx_collaboration_disconnect_collaborator(collaborator_id=second)"));
    // Popover and dialog each answer the same action name with a handler of their own. The source
    // named in the record shows that the click was handled by the one the row sits in.
    EXPECT_THAT(log().take(kDomain), ElementsAre(LogRecord{kDomain, G_LOG_LEVEL_DEBUG,
                                                           in_dialog ? "viewer::collaborator_dialog::imp"
                                                                     : "viewer::collaborator_button::imp",
                                                           "Disconnecting collaborator second"}));
    // The stand-in removed it; the list follows.
    ASSERT_NE(row_at(list, 1), nullptr);
    // With "second" gone, "third" moves up from index 2 to index 1, so the same index now means
    // another row. Its target is a number where the action takes a string, and GTK keeps such a
    // button insensitive.
    EXPECT_STREQ(gtk_label_get_text(row_at(list, 1)->label()), "Three");
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(row_at(list, 1)->primary_button())));
    gtk_button_clicked(row_at(list, 1)->primary_button());
    // The one call counted is the earlier one for "second"; the click on the insensitive button
    // has added none.
    EXPECT_EQ(collaboration_calls().size(), 1u);
  }
}

// A screen reader hears which collaborator a row and its button are about; Disconnect pressed by
// keyboard leaves the focus on the row that takes the gone one's place (or the new last row), in
// the popover and in the dialog.
TEST_F(CollaboratorsTest, EachRowIsHeardByItsWordsAndADisconnectLeavesTheFocusOnTheNextRow) {
  for (const bool in_dialog : {false, true}) {
    SCOPED_TRACE(in_dialog ? "dialog" : "popover");
    auto client = new_client();
    join(client, "first", "<b>Ann</b> (viewing)");
    join(client, "second", "Bob");
    join(client, "third", "Cy");
    GtkListBox* list = nullptr;
    GtkWidget* shown = nullptr;
    if (in_dialog) {
      VyxCollaboratorDialog* dialog = shown_dialog();
      dialog->set_client(client);
      list = dialog->collaborators_list_box();
      shown = GTK_WIDGET(dialog);
    } else {
      VyxCollaboratorButton* button = shown_button();
      button->bind_collaboration(client);
      open_popover(button);
      list = button->collaborators_list_box();
      shown = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(button)));
    }
    // Pending main loop work is finished first, so the accessible names are read from rows that
    // have settled.
    corvanes::testing::drain();
    EXPECT_EQ(corvanes::testing::accessible_name(row_at(list, 0)), "Ann (viewing)");
    EXPECT_EQ(corvanes::testing::accessible_name(row_at(list, 0)->primary_button()), "Disconnect: Ann (viewing)");
    EXPECT_EQ(corvanes::testing::accessible_name(row_at(list, 2)->primary_button()), "Disconnect: Cy");
    viewer::testing::expect_controls_named_apart(shown);

    // A popover is no toplevel of its own, so in that round this is the window around the button.
    // In the dialog's round it is the dialog itself.
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(list));
    // The event is made by hand so that GTK treats the window as holding the keyboard focus,
    // whatever the display does with it. gdk_event_free() releases the event's window, which is
    // why the event is given a reference of its own below.
    GdkEvent* focus_in = gdk_event_new(GDK_FOCUS_CHANGE);
    focus_in->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    focus_in->focus_change.send_event = TRUE;
    focus_in->focus_change.in = TRUE;
    gtk_widget_send_focus_change(window, focus_in);
    gdk_event_free(focus_in);
    const auto focus = [&] { return gtk_window_get_focus(GTK_WINDOW(window)); };
    // Bob's button (the middle row): Cy's row takes its place. Then Cy's, now the last row: Ann's.
    for (const char* expected : {"Cy", "Ann (viewing)"}) {
      GtkWidget* disconnect = GTK_WIDGET(row_at(list, 1)->primary_button());
      // The button is looked up anew in each round, since the one pressed before has gone with its
      // row. It must really hold the focus, because the key press goes to the window and reaches
      // whichever widget is focused.
      gtk_widget_grab_focus(disconnect);
      ASSERT_EQ(focus(), disconnect);
      ASSERT_TRUE(corvanes::testing::press_key(window, GDK_KEY_Return));
      ASSERT_TRUE(run_until([&] {
        GtkWidget* now = focus();
        // The focus has to be on the row itself, not on its button, and that row has to belong to
        // this list. The name then tells which of the remaining collaborators it is.
        return now && GTK_IS_LIST_BOX_ROW(now) && gtk_widget_get_parent(now) == GTK_WIDGET(list) &&
               corvanes::testing::accessible_name(now) == expected;
      })) << "the focus after Disconnect is on "
          << (focus() ? G_OBJECT_TYPE_NAME(focus()) : "nothing");
    }
    if (!in_dialog) {
      EXPECT_TRUE(gtk_widget_get_visible(shown)) << "the popover stays open";
    }
    gtk_widget_destroy(in_dialog ? shown : window);
  }
}

TEST_F(CollaboratorsTest, TheActionNeedsATextParameterAndABoundClient) {
  auto client = new_client();
  join(client, "a", "A");
  VyxCollaboratorButton* button = shown_button();
  // The group is fetched from the button widget, under the prefix that the rows' action names use.
  // Activating it directly tests the action without a row in between.
  GActionGroup* group = gtk_widget_get_action_group(GTK_WIDGET(button), "collaborators");
  ASSERT_NE(group, nullptr);
  EXPECT_TRUE(
      g_variant_type_equal(g_action_group_get_action_parameter_type(group, "disconnect"), G_VARIANT_TYPE_STRING));
  // Unbound: nothing.
  g_action_group_activate_action(group, "disconnect", g_variant_new_string("a"));
  EXPECT_TRUE(collaboration_calls().empty());
  button->bind_collaboration(client);
  g_action_group_activate_action(group, "disconnect", g_variant_new_string("a"));
  EXPECT_THAT(collaboration_calls(), ElementsAre("vyx_collaboration_disconnect_collaborator(collaborator_id=a)"));
}

TEST_F(CollaboratorsTest, DisconnectAllFromThePopoverAndFromTheDialogsApplyWhichHides) {
  auto client = new_client();
  vyx_standin_collaboration_set_owner(client.collaboration().raw(), TRUE);
  for (int i = 0; i < 3; ++i) join(client, ("id" + std::to_string(i)).c_str(), "x");
  VyxCollaboratorButton* button = shown_button();
  button->bind_collaboration(client);
  gtk_button_clicked(button->disconnect_all_button());
  EXPECT_THAT(collaboration_calls(), ElementsAre("vyx_collaboration_disconnect_all_collaborators()"));
  EXPECT_FALSE(visible(button->disconnect_all_button())) << "nobody left";

  // Without this, the call made from the popover would still be in the list compared after the
  // dialog's click.
  vyx_standin_clear_calls();
  for (int i = 0; i < 3; ++i) join(client, ("id" + std::to_string(i)).c_str(), "x");
  VyxCollaboratorDialog* dialog = shown_dialog();
  dialog->set_client(client);
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(dialog)) != FALSE; }));
  // The dialog's button works through a response, not through a click handler checked on its own.
  // It is GTK_RESPONSE_APPLY that leads to the disconnect, and the response sent further down
  // shows that GTK_RESPONSE_CLOSE does not.
  EXPECT_EQ(gtk_dialog_get_response_for_widget(GTK_DIALOG(dialog), GTK_WIDGET(dialog->disconnect_all_button())),
            GTK_RESPONSE_APPLY);
  EXPECT_STREQ(gtk_button_get_label(dialog->disconnect_all_button()), "Disconnect _All");
  EXPECT_STREQ(gtk_button_get_label(button->disconnect_all_button()), "Disconnect All");
  // A plain pointer cannot tell whether the dialog has been destroyed. The weak reference does so
  // without keeping it alive: lock() yields the widget as long as it exists and nothing
  // afterwards.
  glib::WeakRef<GtkWidget> alive(GTK_WIDGET(dialog));
  gtk_button_clicked(dialog->disconnect_all_button());
  EXPECT_THAT(collaboration_calls(), ElementsAre("vyx_collaboration_disconnect_all_collaborators()"));
  EXPECT_FALSE(visible(dialog));
  EXPECT_TRUE(alive.lock()) << "hidden, kept";
  // Another response only hides.
  gtk_window_present(GTK_WINDOW(dialog));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  EXPECT_FALSE(visible(dialog));
  // Still 1: the call from Apply is the only one since the clearing, so the second response
  // reached the SDK with nothing.
  EXPECT_EQ(collaboration_calls().size(), 1u);
}

TEST_F(CollaboratorsTest, ClosingTheDialogsWindowDisconnectsNobodyAndDestroysIt) {
  auto client = new_client();
  // With an owner and three entries, "Disconnect All" is on offer. An empty list of calls at the
  // end therefore means that closing the window does not trigger it, and not that it was
  // unavailable.
  vyx_standin_collaboration_set_owner(client.collaboration().raw(), TRUE);
  for (int i = 0; i < 3; ++i) join(client, ("id" + std::to_string(i)).c_str(), "x");
  VyxCollaboratorDialog* dialog = shown_dialog();
  dialog->set_client(client);
  // The event below needs the dialog's GdkWindow, which exists only once the widget is realized; a
  // mapped dialog is past that point.
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(dialog)) != FALSE; }));
  glib::WeakRef<GtkWidget> alive(GTK_WIDGET(dialog));
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  // gdk_event_free() drops the event's hold on its window, so the event gets its own reference
  // here; otherwise the dialog's reference would be the one released.
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(dialog))));
  // Sends the event the way a window manager's close request arrives. GTK destroys the window
  // after a delete event unless a handler stops it, so the dialog ends here, whereas after a
  // response it is only hidden.
  gtk_main_do_event(event);
  gdk_event_free(event);
  EXPECT_FALSE(alive.lock());
  EXPECT_TRUE(collaboration_calls().empty());
}

TEST_F(CollaboratorsTest, ARebindLeavesNothingOnTheFirstClient) {
  auto first = new_client();
  auto second = new_client();
  const vyx::Collaboration collaboration = first.collaboration();
  auto model = collaboration.model();
  // The counts are taken before anything is bound, because the client and the model may have
  // handlers of their own. The checks below compare against these baselines and not against zero.
  const guint status = handler_count(first.raw(), "notify::status");
  const guint owner = handler_count(collaboration.raw(), "notify::is-owner");
  const guint items = handler_count(model.get(), "items-changed");
  VyxCollaboratorButton* button = shown_button();
  VyxCollaboratorDialog* dialog = shown_dialog();
  button->bind_collaboration(first);
  dialog->set_client(first);
  // One handler each from the button and the dialog. Ownership gets only one more, from the
  // button, since the dialog reads it once at binding.
  EXPECT_EQ(handler_count(first.raw(), "notify::status"), status + 2);
  EXPECT_EQ(handler_count(collaboration.raw(), "notify::is-owner"), owner + 1) << "the button only";
  button->bind_collaboration(second);
  dialog->set_client(second);
  // After both have moved to the second client, each count must be back at its baseline. A handler
  // left behind would let the first client go on changing widgets that now show the second.
  EXPECT_EQ(handler_count(first.raw(), "notify::status"), status);
  EXPECT_EQ(handler_count(collaboration.raw(), "notify::is-owner"), owner);
  EXPECT_EQ(handler_count(model.get(), "items-changed"), items);
  // The rows now come from the second collaboration.
  join(second, "s", "Second's");
  EXPECT_STREQ(gtk_label_get_text(row_at(button->collaborators_list_box(), 0)->label()), "Second's");
  EXPECT_STREQ(gtk_label_get_text(row_at(dialog->collaborators_list_box(), 0)->label()), "Second's");
  // Disposal unbinds.
  gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(button)));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // The baselines were taken on the first client. They serve for the second as well, because both
  // come fresh from new_client().
  EXPECT_EQ(handler_count(second.raw(), "notify::status"), status);
  EXPECT_EQ(handler_count(second.collaboration().raw(), "notify::is-owner"), owner);
}

// ---- The person icon in the theme's colours

// The theme for as long as it lives: Adwaita's dark variant (GTK_THEME names the theme the
// fixture chose; GTK reads it again at each theme change), then Adwaita again.
class DarkTheme {
 public:
  DarkTheme() { use("Adwaita:dark"); }
  ~DarkTheme() { use("Adwaita"); }
  // A copy would put the default theme back when it ended, while the original was still meant to
  // hold the dark one.
  DarkTheme(const DarkTheme&) = delete;
  DarkTheme& operator=(const DarkTheme&) = delete;

 private:
  static void use(const char* theme) {
    // The variable must be set before the property, as it is the theme change that makes GTK read
    // it. Draining afterwards lets the widgets take on the new style before a test looks at
    // colours.
    g_setenv("GTK_THEME", theme, TRUE);
    g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita", nullptr);
    drain();
  }
};

// How `image` draws: the share of its drawn pixels (opaque) that lie within a small distance of
// `color`, and how many it draws.
struct Ink {
  int drawn = 0;
  int in_color = 0;
};
// Draws the widget alone onto a surface that starts out fully transparent, so a pixel that becomes
// opaque was painted by the widget and not by something behind it. The widget needs its size
// before the call, because the surface takes its dimensions from the allocation.
Ink ink_of(GtkWidget* image, const GdkRGBA& color) {
  const int width = gtk_widget_get_allocated_width(image);
  const int height = gtk_widget_get_allocated_height(image);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(image, cr);
  cairo_destroy(cr);
  // Drawing may still be pending inside cairo; the flush completes it before the bytes are read
  // directly.
  cairo_surface_flush(surface);
  Ink ink;
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // Compares a channel from 0 to 255 with a colour part from 0 to 1. For 0.5 the target is 127,
  // cut down from 127.5, so 103 to 151 count as near.
  const auto near = [](int channel, double wanted) { return std::abs(channel - static_cast<int>(wanted * 255)) <= 24; };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Cairo stores each ARGB32 pixel as one 32-bit number in the machine's byte order. Reading
      // it whole and shifting works on either order: 0xff2e3436 gives alpha 255, red 46, green 52
      // and blue 54. Lines are stepped by the stride, which may exceed width * 4.
      const auto pixel = *reinterpret_cast<const guint32*>(data + y * stride + x * 4);
      const int alpha = static_cast<int>(pixel >> 24);
      // The smoothed edge pixels of the icon are left out of both counts. Their channels are
      // already multiplied by alpha, so they would look darker than the colour they were drawn
      // with.
      if (alpha < 250) continue;  // opaque: premultiplied channels are the colour itself
      ++ink.drawn;
      if (near(static_cast<int>((pixel >> 16) & 0xff), color.red) &&
          near(static_cast<int>((pixel >> 8) & 0xff), color.green) && near(static_cast<int>(pixel & 0xff), color.blue))
        ++ink.in_color;
    }
  }
  cairo_surface_destroy(surface);
  return ink;
}

// The person icon of a row, in the popover and in the dialog, is drawn in the text's colour of
// the theme: dark on Adwaita, light on its dark variant (a picture of one fixed colour nearly
// vanishes there).
TEST_F(CollaboratorsTest, ThePersonIconTakesTheThemesTextColour) {
  auto client = new_client();
  join(client, "a", "<b>Ann</b> joined");
  auto created = VyxCollaboratorButton::create();
  VyxCollaboratorButton* button = created.get();
  show_at_top_of_window(GTK_WIDGET(button));
  button->bind_collaboration(client);
  open_popover(button);
  VyxCollaboratorDialog* dialog = shown_dialog();
  dialog->set_client(client);
  const struct {
    const char* where;
    GtkListBox* list;
  } places[] = {{"popover", button->collaborators_list_box()}, {"dialog", dialog->collaborators_list_box()}};
  std::optional<GdkRGBA> light_theme_color;
  // The default theme has to come first: its round stores the colour that the dark round is
  // compared with.
  for (const bool dark : {false, true}) {
    // Lives for one round only. In the dark round it holds the dark theme until the popover's
    // picture has been kept, and its destructor then restores the default one, also when an
    // assertion leaves the test early.
    std::optional<DarkTheme> theme;
    if (dark) theme.emplace();
    for (const auto& place : places) {
      SCOPED_TRACE(std::string(place.where) + (dark ? ", dark theme" : ", default theme"));
      VyxCollaboratorListBoxRow* row = row_at(place.list, 0);
      ASSERT_NE(row, nullptr);
      GtkWidget* image = find_child(GTK_WIDGET(row), GTK_TYPE_IMAGE);
      ASSERT_NE(image, nullptr);
      // A widget that has not been laid out reports a width of 1, so both conditions are needed
      // before the icon can be drawn at its real size.
      ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(image) && gtk_widget_get_allocated_width(image) > 1; }));
      const gchar* icon = nullptr;
      gtk_image_get_icon_name(GTK_IMAGE(image), &icon, nullptr);
      EXPECT_STREQ(icon, "glimra-icon-collaborator-user-symbolic");
      GtkStyleContext* style = gtk_widget_get_style_context(image);
      GdkRGBA color;
      // The colour is read from the icon's own style in the theme now in force, so the pixels are
      // compared with what this theme asks for and not with a fixed value.
      gtk_style_context_get_color(style, gtk_style_context_get_state(style), &color);
      if (!dark) light_theme_color = color;
      const Ink ink = ink_of(image, color);
      // With nothing drawn, the share checked next would compare 0 with 0 and pass; this lower
      // bound rules that out.
      EXPECT_GT(ink.drawn, 20) << "hardly anything drawn";
      // At least nine tenths, worked out in whole numbers: with 200 pixels drawn, 180 must be near
      // the colour, as 180 * 10 equals 200 * 9.
      EXPECT_GE(ink.in_color * 10, ink.drawn * 9)
          << ink.in_color << " of " << ink.drawn << " pixels in the theme's colour " << color.red << "," << color.green
          << "," << color.blue;
      if (dark && light_theme_color) {
        // The three parts add up to between 0 and 3, so the dark theme's text must be brighter by
        // half of that range. If the default colour sums to 0.6, the dark one has to exceed 2.1.
        EXPECT_GT(color.red + color.green + color.blue,
                  light_theme_color->red + light_theme_color->green + light_theme_color->blue + 1.5)
            << "the dark theme's text is light";
      }
    }
    // For review: the popover as drawn in this theme.
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(button));
    viewer::testing::wait_for_frame(window);
    viewer::testing::keep_drawing(window, GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(button))),
                                  VYX_TEST_ARTEFACT_DIR,
                                  dark ? "collaborators_dark_theme" : "collaborators_default_theme");
  }
}

}  // namespace collaborators_test
}  // namespace
}  // namespace viewer::session
