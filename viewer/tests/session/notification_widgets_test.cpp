// The notification button, the notification dialog and their rows, bound to stand-in clients:
// what a row shows of its notification, the button's properties, the six actions of the group
// "notification" as a row's buttons reach them inside the popover and inside the dialog, how the
// popover and the dialog lay out texts of any length and content (the drawn popovers are kept in
// the build tree's artefacts folder), Clear All, and a rebind (the end of the session:
// session_end_test.cpp).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"
#include "tests/support/accessibility.hpp"
#include "tests/support/notify_counter.hpp"
#include "tests/support/standin.hpp"
#include "viewer/src/session/notification_support.hpp"
#include "viewer/src/session/vyx_notification_button.hpp"
#include "viewer/src/session/vyx_notification_dialog.hpp"
#include "viewer/src/session/vyx_notification_list_box_row.hpp"
#include "viewer/tests/support/accessible_buttons.hpp"
#include "viewer/tests/support/popover_reading.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"
#include "vyx/notification.hpp"
#include "vyx/notification_store.hpp"

namespace viewer::session {
namespace {

namespace glib = corvanes::glib;
using corvanes::testing::drain;
using corvanes::testing::NotifyCounter;
using corvanes::testing::RecordedCall;
using corvanes::testing::run_until;
using ::testing::ElementsAreArray;
using viewer::testing::area_in;
using viewer::testing::expect_inside_window;
using viewer::testing::expect_reads_whole;
using viewer::testing::LogRecord;
using viewer::testing::long_word;
using viewer::testing::text_of;
using viewer::testing::warnings_of;

// Log records are picked by this domain; the two names after it tell whether the popover's button
// or the dialog wrote a line.
constexpr const char kDomain[] = "VYX:viewer";
constexpr const char kButtonLog[] = "viewer::notification_button::imp";
constexpr const char kDialogLog[] = "viewer::notification_dialog::imp";

using Fill = std::function<void(const vyx::Notification&)>;

// A variant in GLib's text form, "" for none.
std::string printed(GVariant* value) {
  // An absent target becomes "", the same as the default of the expected strings. TRUE keeps the
  // type in the text, so 9 prints as "uint64 9" and a target of another integer type would differ.
  if (!value) return "";
  glib::Unique<gchar> text(g_variant_print(value, TRUE));
  return text.get();
}

// Tests bind a button or dialog to a new client, put notifications in that client's store with
// add(), then read the rows through row_at() and part(). What a click causes is read from the
// recorded calls through action_calls(), which tests clear with vyx_standin_clear_calls() just
// before the step they examine.
class NotificationWidgetsTest : public viewer::testing::SessionDialogTest {
 protected:
  // A new notification, filled, in the client's store.
  static vyx::Notification add(const vyx::Client& client, const Fill& fill = {}) {
    // The fill runs before the notification enters the store, so the row is first built from
    // finished values. Tests that need the id for a target add an empty notification and fill it
    // afterwards through the returned object.
    auto notification = vyx::Notification::new_();
    if (fill) fill(notification);
    client.notification_store().add_notification(notification);
    return notification;
  }

  // A new notification button, shown in a window of its own.
  VyxNotificationButton* shown_button() {
    // The local reference ends on return. The window that holds the button keeps it alive, so the
    // raw pointer is good only until that window is destroyed.
    auto button = VyxNotificationButton::create();
    show_in_window(GTK_WIDGET(button.get()));
    return button.get();
  }

  static void open_popover(VyxNotificationButton* button) { SessionDialogTest::open_popover(GTK_MENU_BUTTON(button)); }
  static bool popover_open(VyxNotificationButton* button) {
    return SessionDialogTest::popover_open(GTK_MENU_BUTTON(button));
  }

  // A new notification dialog, transient for a window of its own, presented.
  VyxNotificationDialog* shown_dialog() {
    // GTK itself holds a reference to a toplevel window until it is destroyed, so the returned
    // pointer outlives this local reference but not gtk_widget_destroy().
    auto dialog = VyxNotificationDialog::create();
    present_over_window(GTK_WINDOW(dialog.get()));
    return dialog.get();
  }

  // Returns null past the last row, which tests also use to show that a row is gone. The cast is
  // unchecked: the list must hold rows of this one type.
  static VyxNotificationListBoxRow* row_at(GtkListBox* list_box, int index) {
    GtkListBoxRow* row = gtk_list_box_get_row_at_index(list_box, index);
    return row ? reinterpret_cast<VyxNotificationListBoxRow*>(row) : nullptr;
  }
  // Finds a child by its id in the row's template. The caller names the widget type, and nothing
  // verifies it, so W must agree with the template.
  template <class W = GtkWidget>
  static W* part(VyxNotificationListBoxRow* row, const char* name) {
    return reinterpret_cast<W*>(
        gtk_widget_get_template_child(GTK_WIDGET(row), vyx_notification_list_box_row_get_type(), name));
  }
  // Reads the widget's own flag and not that of its parents, so it answers correctly for a row
  // whose popover is closed.
  static bool visible(gpointer widget) { return gtk_widget_get_visible(GTK_WIDGET(widget)) != FALSE; }

  // Every recorded call of the operations the notification actions and Clear All make.
  static std::vector<std::string> action_calls() {
    // Calls outside this list, such as those that set up a client or add a notification, are left
    // out, so expectations hold only what a click causes. A new action's operation must be added
    // here, or its calls go unseen.
    static const char* const kOperations[] = {
        "vyx_filestorage_stop_download",   "vyx_filestorage_stop_upload",
        "vyx_printer_retrieve_file_async", "vyx_printer_discard_file",
        "vyx_printer_stop_retrieve_file",  "vyx_notification_store_remove_notification_by_id",
        "vyx_notification_store_clear_all"};
    std::vector<std::string> out;
    // A null operation stands for all of them, which keeps the calls in the order they were made
    // across operations. The discard action relies on that order.
    for (guint i = 0, n = vyx_standin_count_calls(nullptr); i < n; ++i) {
      RecordedCall call(vyx_standin_get_call(nullptr, i));
      for (const char* operation : kOperations)
        if (std::string(vyx_standin_call_get_operation(call.get())) == operation) out.push_back(call.str());
    }
    return out;
  }
};

// ---- Rows

struct RowCase {
  // The defaults describe a bare row: no error image, no buttons, no actions and no bar. A case
  // states only what departs from that.
  const char* what = "";
  Fill fill;
  std::string heading;  // as shown
  std::string text;
  bool error_image = false;
  // No value means the button is hidden. Action and target are compared even then, because a
  // hidden button can still carry them.
  std::optional<std::string> primary;  // the button's label when shown
  std::string primary_action;
  std::string primary_target;
  std::optional<std::string> secondary;
  std::string secondary_action;
  std::string secondary_target;
  std::optional<double> bar;  // the fraction when the bar shows
};

// All cases share one list, added in table order, so row i belongs to case i and the separators
// between neighbours can be checked in the same pass.
TEST_F(NotificationWidgetsTest, ARowShowsItsNotificationAndEveryRowButTheFirstHasASeparator) {
  // Comes before any widget is made, so that their creation and the filling of the rows are
  // covered too.
  make_warnings_fatal();
  // Builds a case from the defaults and lets `expect` change single fields; without it the row is
  // expected to be bare.
  auto row_case = [](const char* what, Fill fill, const std::function<void(RowCase&)>& expect = {}) {
    RowCase c;
    c.what = what;
    c.fill = std::move(fill);
    if (expect) expect(c);
    return c;
  };
  // Levels 1 and 2 bring the error image, level 0 does not.
  auto level = [](int raw) {
    return [raw](const vyx::Notification& n) { n.set_level(vyx::NotificationLevel::from_raw(raw)); };
  };
  // The bar shows from 0 up to but not including 1: 0.0 and 0.5 show it, while -1.0 (no progress)
  // and 1.0 (finished) hide it.
  auto progress = [](double p) { return [p](const vyx::Notification& n) { n.set_progress(p); }; };
  const std::vector<RowCase> cases = {
      row_case(
          "fresh, markup",
          [](const vyx::Notification& n) {
            // Valid markup: the tags must vanish and the entities must decode, so "R&amp;D
            // &lt;v2&gt;" reads "R&D <v2>" in the label's text.
            n.set_heading_text("<i>File</i> printed.");
            n.set_text("Print document R&amp;D &lt;v2&gt;.pdf is ready.");
          },
          [](RowCase& c) {
            c.heading = "File printed.";
            c.text = "Print document R&D <v2>.pdf is ready.";
          }),
      row_case("level 1", level(1), [](RowCase& c) { c.error_image = true; }),
      row_case("level 2", level(2), [](RowCase& c) { c.error_image = true; }),
      row_case("level 0", level(0)),
      row_case(
          "both buttons",
          [](const vyx::Notification& n) {
            // One string holds both parts; the row has to split it into the action name before the
            // parenthesis and the typed target inside.
            n.set_primary_action(std::string_view("Open It"),
                                 std::string_view("notification.printer-open-print(('a.pdf', uint64 9))"));
            n.set_secondary_action(std::string_view("Discard"), std::string_view("notification.dismiss(uint64 9)"));
          },
          [](RowCase& c) {
            c.primary = "Open It";
            c.primary_action = "notification.printer-open-print";
            c.primary_target = "('a.pdf', uint64 9)";
            c.secondary = "Discard";
            c.secondary_action = "notification.dismiss";
            c.secondary_target = "uint64 9";
          }),
      row_case(
          "empty labels",
          [](const vyx::Notification& n) {
            // An empty label hides the button just as a missing one does, yet the action and its
            // target are still set on it.
            n.set_primary_action(std::string_view(""), std::string_view("notification.dismiss(uint64 3)"));
            n.set_secondary_action(std::string_view(""), std::string_view("notification.dismiss(uint64 3)"));
          },
          [](RowCase& c) {
            c.primary_action = c.secondary_action = "notification.dismiss";
            c.primary_target = c.secondary_target = "uint64 3";
          }),
      row_case(
          "secondary only",
          [](const vyx::Notification& n) {
            // The two buttons are independent: a secondary action alone leaves the primary button
            // hidden and without an action.
            n.set_secondary_action(std::string_view("Dismiss"), std::string_view("notification.dismiss(uint64 4)"));
          },
          [](RowCase& c) {
            c.secondary = "Dismiss";
            c.secondary_action = "notification.dismiss";
            c.secondary_target = "uint64 4";
          }),
      row_case("progress -1", progress(-1.0)),
      row_case("progress 0", progress(0.0), [](RowCase& c) { c.bar = 0.0; }),
      row_case("progress 0.5", progress(0.5), [](RowCase& c) { c.bar = 0.5; }),
      row_case("progress 1", progress(1.0)),
  };
  auto client = new_client();
  VyxNotificationButton* button = shown_button();
  // Bound while the store is still empty, so every row below comes from the list following the
  // store and not from its first fill.
  button->set_client(client);
  open_popover(button);
  for (const auto& c : cases) add(client, c.fill);
  GtkListBox* list = button->notifications_list_box();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const RowCase& c = cases[i];
    SCOPED_TRACE(c.what);
    VyxNotificationListBoxRow* row = row_at(list, static_cast<int>(i));
    // Fatal, since all the checks below read children of this row.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(gtk_label_get_text(part<GtkLabel>(row, "heading")), c.heading);
    EXPECT_EQ(gtk_label_get_text(part<GtkLabel>(row, "label")), c.text);
    EXPECT_EQ(visible(part(row, "image_error")), c.error_image);
    // The four arrays run in parallel, index 0 for the primary and 1 for the secondary button, so
    // both go through the same checks.
    GtkButton* buttons[2] = {part<GtkButton>(row, "primary_button"), part<GtkButton>(row, "secondary_button")};
    const std::optional<std::string>* labels[2] = {&c.primary, &c.secondary};
    const std::string* actions[2] = {&c.primary_action, &c.secondary_action};
    const std::string* targets[2] = {&c.primary_target, &c.secondary_target};
    for (int b = 0; b < 2; ++b) {
      SCOPED_TRACE(b == 0 ? "primary" : "secondary");
      // The label is compared only for a button that should show; the action and target below are
      // compared for both.
      EXPECT_EQ(visible(buttons[b]), labels[b]->has_value());
      if (*labels[b]) {
        EXPECT_EQ(text_of(buttons[b], "label"), **labels[b]);
      }
      const char* action = gtk_actionable_get_action_name(GTK_ACTIONABLE(buttons[b]));
      // GTK returns null for a button without an action, which is mapped to "" to match the case's
      // default.
      EXPECT_EQ(action ? action : "", *actions[b]);
      EXPECT_EQ(printed(gtk_actionable_get_action_target_value(GTK_ACTIONABLE(buttons[b]))), *targets[b]);
    }
    GtkProgressBar* bar = part<GtkProgressBar>(row, "progress_bar");
    EXPECT_EQ(visible(bar), c.bar.has_value());
    if (c.bar) {
      EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(bar), *c.bar);
    }
    GtkWidget* header = gtk_list_box_row_get_header(GTK_LIST_BOX_ROW(row));
    // The first row has no header because a separator belongs between two rows; every later row
    // must have one.
    if (i == 0) {
      EXPECT_EQ(header, nullptr);
    } else {
      EXPECT_TRUE(header && GTK_IS_SEPARATOR(header));
    }
  }
}

// The same row is watched throughout, with no main loop run between a change and its check, so
// each property must reach the row at once. The popover stays closed the whole time: the row
// follows its notification even while nobody sees it.
TEST_F(NotificationWidgetsTest, ARowFollowsItsNotificationUntilItLeavesTheStore) {
  auto client = new_client();
  VyxNotificationButton* button = shown_button();
  button->set_client(client);
  auto notification = add(client, [](const vyx::Notification& n) { n.set_heading_text("Print in progress."); });
  GtkListBox* list = button->notifications_list_box();
  VyxNotificationListBoxRow* row = row_at(list, 0);
  ASSERT_NE(row, nullptr);
  GtkProgressBar* bar = part<GtkProgressBar>(row, "progress_bar");
  // A notification that was never given a progress shows no bar; the first value in range brings
  // it up.
  EXPECT_FALSE(visible(bar));
  notification.set_progress(0.25);
  EXPECT_TRUE(visible(bar));
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(bar), 0.25);
  notification.set_progress(0.75);
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(bar), 0.75);
  notification.set_progress(1.0);
  // Reaching 1.0 hides the bar again, so a finished transfer does not keep a full one.
  EXPECT_FALSE(visible(bar));
  // The usual end of a flow: new texts and a "Dismiss" button, here with an error level. It all
  // lands in the row that showed the progress, with no new row made.
  notification_set_dismissable(notification, "File printed.", "Done.");
  notification.set_level(vyx::NotificationLevel::from_raw(1));
  EXPECT_EQ(std::string(gtk_label_get_text(part<GtkLabel>(row, "heading"))), "File printed.");
  EXPECT_TRUE(visible(part(row, "image_error")));
  EXPECT_TRUE(visible(part(row, "primary_button")));
  EXPECT_EQ(text_of(part(row, "primary_button"), "label"), "Dismiss");

  // The store drops the notification and the list drops its row in the same call; `row` and `bar`
  // must not be used after this.
  client.notification_store().remove_notification(notification);
  EXPECT_EQ(row_at(list, 0), nullptr);
}

// A screen reader hears which notification a row and its buttons are about: the row is named by
// its heading and text, each button by its label and the row's words.
TEST_F(NotificationWidgetsTest, EachRowAndItsButtonsAreHeardByTheRowsWords) {
  // Two notifications differ only in a file name inside bold markup. Their spoken names must keep
  // that difference and leave the tags out, or a listener could not tell the rows apart.
  auto client = new_client();
  VyxNotificationButton* button = shown_button();
  button->set_client(client);
  for (const char* name : {"a.txt", "b.txt"}) {
    add(client, [name](const vyx::Notification& n) {
      n.set_heading_text("File downloaded.");
      n.set_text(("File <b>" + std::string(name) + "</b> downloaded to Downloads.").c_str());
      n.set_primary_action(std::string_view("Dismiss"), std::string_view("notification.dismiss(uint64 1)"));
    });
  }
  // This heading has no full stop, so one is put between heading and text: "Print in progress.
  // report.pdf". The headings above end with their own and do not get a second one.
  add(client, [](const vyx::Notification& n) {
    n.set_heading_text("Print in progress");
    n.set_text("report.pdf");
  });
  open_popover(button);
  corvanes::testing::drain();
  GtkListBox* list = button->notifications_list_box();
  const struct {
    int row;
    const char* words;
  } rows[] = {{0, "File downloaded. File a.txt downloaded to Downloads."},
              {1, "File downloaded. File b.txt downloaded to Downloads."},
              {2, "Print in progress. report.pdf"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.row);
    EXPECT_EQ(corvanes::testing::accessible_name(row_at(list, r.row)), r.words);
  }
  // Both downloads have a button labelled "Dismiss"; the row's words after the colon say which
  // notification it would remove.
  EXPECT_EQ(corvanes::testing::accessible_name(part(row_at(list, 1), "primary_button")),
            "Dismiss: File downloaded. File b.txt downloaded to Downloads.");
  viewer::testing::expect_controls_named_apart(GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(button))));
}

// ---- A button's action changing

enum class Holder { popover, dialog };

// What a flow does to its notification's buttons: first as it starts (`before`), then as it
// ends or moves on (`after`); the primary button afterwards and what a click on it calls.
struct ActionChangeCase {
  const char* what;
  // Both steps take the id because the targets contain it, and it is known only once the
  // notification exists.
  std::function<void(const vyx::Notification&, guint64 id)> before;
  std::function<void(const vyx::Notification&, guint64 id)> after;
  std::string primary_action;
  // The target as printed() writes it, empty when no action is left.
  std::function<std::string(guint64 id)> primary_target;
  std::string secondary_action;  // with no target, or none
  // What a click on the primary button must call at the end, which shows that the new action works
  // and not only that its name is in place.
  std::function<std::vector<std::string>(guint64 id)> calls;
};

// A GTK button checks its target against the action's parameter type and warns when they disagree.
// If a change from printer-stop-print with "(st)" to dismiss with "t" set the name first, dismiss
// would for a moment hold an "(st)" target and warn. Each case therefore makes the change in both
// holders and expects no warning at all, then clicks the button.
TEST_F(NotificationWidgetsTest, AButtonTakesANewActionAndItsTargetTogetherWithoutAWarning) {
  using N = const vyx::Notification&;
  auto primary = [](const char* label, const char* action, GVariant* target) {
    return [=](N n) { n.set_primary_action(std::string_view(label), detailed_action_name(action, target)); };
  };
  auto stop_download = [](N n, guint64 id) {
    n.set_primary_action(std::string_view("Stop"), detailed_action_name("notification.filestorage-stop-download",
                                                                        name_and_id_target("docs/a.txt", id)));
  };
  // The upload's target is "(ut)", led by the number of the upload and not by a file name, so its
  // ending is a change from yet another type.
  auto stop_upload = [](N n, guint64 id) {
    n.set_primary_action(std::string_view("Stop"),
                         detailed_action_name("notification.filestorage-stop-upload", g_variant_new("(ut)", 7u, id)));
  };
  // The one step that sets both buttons; what follows it must also deal with "Discard".
  auto ready_print = [](N n, guint64 id) {
    n.set_primary_action(std::string_view("Open It"),
                         detailed_action_name("notification.printer-open-print", name_and_id_target("job.pdf", id)));
    n.set_secondary_action(std::string_view("Discard"), detailed_action_name("notification.printer-discard-print",
                                                                             name_and_id_target("job.pdf", id)));
  };
  auto retrieving_print = [](N n, guint64 id) {
    n.set_primary_action(std::string_view("Stop"),
                         detailed_action_name("notification.printer-stop-print", name_and_id_target("job.pdf", id)));
    // Two null values take the secondary button's label and action away, so "Discard" is not left
    // beside "Stop".
    n.set_secondary_action(std::nullopt, std::nullopt);
  };
  // Replaces the primary button only. The secondary is expected to be empty afterwards because
  // each case that set one has already removed it.
  auto dismissable = [](N n, guint64) { notification_set_dismissable(n, "Done.", "It is done."); };
  auto dismiss = [](guint64 id) { return "uint64 " + std::to_string(id); };
  auto removed = [](guint64 id) {
    return std::vector<std::string>{"vyx_notification_store_remove_notification_by_id(id=" + std::to_string(id) + ")"};
  };
  // The expected target in GLib's text form, for example ('job.pdf', uint64 12) for id 12.
  auto st = [](const char* name) {
    return [name](guint64 id) { return std::string("('") + name + "', uint64 " + std::to_string(id) + ")"; };
  };
  // The first group changes the target's type. The second keeps it or drops the action: a dismiss
  // that starts with id + 1 must end with the notification's own id, and a "Stop" left without an
  // action must lose its target as well and call nothing when clicked.
  const std::vector<ActionChangeCase> cases = {
      // Another parameter type: the finished transfers and prints.
      {"a download ends", stop_download, dismissable, "notification.dismiss", dismiss, "", removed},
      {"an upload ends", stop_upload, dismissable, "notification.dismiss", dismiss, "", removed},
      {"a print's retrieval ends",
       [&](N n, guint64 id) {
         // Both steps belong to the set-up, so "Discard" has already come and gone when the end of
         // the retrieval is watched.
         ready_print(n, id);
         retrieving_print(n, id);
       },
       dismissable, "notification.dismiss", dismiss, "", removed},
      {"a dismissable notification starts a retrieval", dismissable, retrieving_print,
       "notification.printer-stop-print", st("job.pdf"), "",
       [](guint64) { return std::vector<std::string>{"vyx_printer_stop_retrieve_file(file_name=job.pdf)"}; }},
      // The same parameter type, or no action afterwards.
      {"a print starts its retrieval", ready_print, retrieving_print, "notification.printer-stop-print", st("job.pdf"),
       "", [](guint64) { return std::vector<std::string>{"vyx_printer_stop_retrieve_file(file_name=job.pdf)"}; }},
      {"a dismiss of another id",
       [primary](N n, guint64 id) { primary("Dismiss", "notification.dismiss", g_variant_new_uint64(id + 1))(n); },
       dismissable, "notification.dismiss", dismiss, "", removed},
      {"the action goes", stop_download,
       [](N n, guint64) { n.set_primary_action(std::string_view("Stop"), std::nullopt); }, "",
       [](guint64) { return std::string(); }, "", [](guint64) { return std::vector<std::string>{}; }},
  };
  for (Holder holder : {Holder::popover, Holder::dialog}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(holder == Holder::popover ? "popover, " : "dialog, ") + c.what);
      // A new client for every case leaves the notification under test in row 0 of an otherwise
      // empty list.
      auto client = new_client();
      GtkListBox* list = nullptr;
      GtkWidget* toplevel = nullptr;
      if (holder == Holder::popover) {
        VyxNotificationButton* button = shown_button();
        button->set_client(client);
        open_popover(button);
        list = button->notifications_list_box();
        toplevel = gtk_widget_get_toplevel(GTK_WIDGET(button));
      } else {
        VyxNotificationDialog* dialog = shown_dialog();
        dialog->set_client(client);
        list = dialog->notifications_list_box();
        toplevel = GTK_WIDGET(dialog);
      }
      auto notification = add(client);
      const guint64 id = notification.id();
      c.before(notification, id);
      // Lets the first form settle in the widgets, so the next change starts from a button that
      // really holds the old action and target.
      drain();
      VyxNotificationListBoxRow* row = row_at(list, 0);
      ASSERT_NE(row, nullptr);
      // Drops what the set-up logged; the check below then sees only warnings from the change
      // itself.
      log().take();
      c.after(notification, id);
      drain();
      EXPECT_THAT(warnings_of(log().take()), ElementsAreArray(std::vector<LogRecord>{}));
      GtkButton* buttons[2] = {part<GtkButton>(row, "primary_button"), part<GtkButton>(row, "secondary_button")};
      const char* name = gtk_actionable_get_action_name(GTK_ACTIONABLE(buttons[0]));
      EXPECT_EQ(name ? name : "", c.primary_action);
      EXPECT_EQ(printed(gtk_actionable_get_action_target_value(GTK_ACTIONABLE(buttons[0]))), c.primary_target(id));
      name = gtk_actionable_get_action_name(GTK_ACTIONABLE(buttons[1]));
      EXPECT_EQ(name ? name : "", c.secondary_action);
      // No case ends with a target on the secondary button, so none may remain from an earlier
      // step.
      EXPECT_EQ(gtk_actionable_get_action_target_value(GTK_ACTIONABLE(buttons[1])), nullptr);
      // The button carries out its new action.
      vyx_standin_clear_calls();
      // The click has to find the group "notification" on a parent of the row, in the popover or
      // in the dialog, which is why each case runs in both.
      gtk_button_clicked(buttons[0]);
      drain();
      EXPECT_THAT(action_calls(), ElementsAreArray(c.calls(id)));
      // Takes the holder down before the next case, so two of them never answer at once. For the
      // popover this is the button's window, for the dialog the dialog itself.
      gtk_widget_destroy(toplevel);
      drain();
    }
  }
}

// ---- The button's properties

TEST_F(NotificationWidgetsTest, TheButtonsPropertiesChangeOnlyOnARealChange) {
  VyxNotificationButton* button = shown_button();
  // Each counter starts here and counts notifications of its property, so a write that changes
  // nothing must leave it alone.
  NotifyCounter items(button, "num-items");
  NotifyCounter attention(button, "needs-attention");
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(button));
  // A new button starts in the calm state: "suggested-action" is on, and there is no label yet.
  EXPECT_TRUE(gtk_style_context_has_class(style, "notification-button"));
  EXPECT_TRUE(gtk_style_context_has_class(style, "suggested-action"));
  EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(button)), nullptr);

  g_object_set(button, "num-items", 0u, nullptr);
  // The count is 0 from the start, so writing 0 neither notifies nor sets a label.
  EXPECT_EQ(items.count(), 0u);
  EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(button)), nullptr) << "first set when it first differs from 0";
  g_object_set(button, "num-items", 3u, nullptr);
  // The second write of 3 is the repeated value; the counter must still stand at 1.
  g_object_set(button, "num-items", 3u, nullptr);
  EXPECT_EQ(items.count(), 1u);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), "3");
  g_object_set(button, "num-items", 5u, nullptr);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), "5");
  g_object_set(button, "num-items", 999u, nullptr);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), "999");
  // Three real changes in all: 0 to 3, 3 to 5 and 5 to 999. The writes of an equal value added
  // nothing.
  EXPECT_EQ(items.count(), 3u);

  g_object_set(button, "needs-attention", FALSE, nullptr);
  // FALSE is the initial value, so this write is no change either.
  EXPECT_EQ(attention.count(), 0u);
  g_object_set(button, "needs-attention", TRUE, nullptr);
  g_object_set(button, "needs-attention", TRUE, nullptr);
  EXPECT_EQ(attention.count(), 1u);
  // The two style classes exclude each other: the button swaps one for the other and must never
  // carry both, as their colours would compete.
  EXPECT_TRUE(gtk_style_context_has_class(style, "destructive-action"));
  EXPECT_FALSE(gtk_style_context_has_class(style, "suggested-action"));
  g_object_set(button, "needs-attention", FALSE, nullptr);
  EXPECT_EQ(attention.count(), 2u);
  EXPECT_TRUE(gtk_style_context_has_class(style, "suggested-action"));
  EXPECT_FALSE(gtk_style_context_has_class(style, "destructive-action"));
  // The button's own class has to survive the swaps in both directions.
  EXPECT_TRUE(gtk_style_context_has_class(style, "notification-button"));
}

// ---- The actions

enum class Target { right, wrong, none };

// An action with all that is needed to try it: the target it accepts, one it must refuse, and what
// it does when it runs.
struct ActionCase {
  const char* action;
  // The targets of the right and of a wrong type, for notification `id`.
  std::function<GVariant*(guint64 id)> right;
  // A well-formed target whose type is not the action's, so a refusal can only come from the type.
  std::function<GVariant*(guint64 id)> wrong;
  // The calls a right target makes, and the debug line it logs.
  std::function<std::vector<std::string>(guint64 id)> calls;
  // The line names the notification's id, so it is made from the id as well.
  std::function<std::string(guint64 id)> line;
};

// Tries 2 holders, 6 actions, 3 targets and a bound or unbound client, 72 runs in all. Only the 12
// with the right target and a client may make calls or log a line; the other 60 must do nothing.
TEST_F(NotificationWidgetsTest, EachActionMakesItsCallsOnlyWithItsTargetAndABoundClient) {
  // Returns a maker of "(st)" targets with a fixed name, so that the id can be supplied later by
  // each run.
  auto st = [](const char* name) { return [name](guint64 id) { return name_and_id_target(name, id); }; };
  // The plain id: the right target for dismiss and the wrong one for several of the other actions.
  auto t = [](guint64 id) { return g_variant_new_uint64(id); };
  auto remove = [](guint64 id) {
    return "vyx_notification_store_remove_notification_by_id(id=" + std::to_string(id) + ")";
  };
  // Some wrong targets differ from the right one in a single element: stop-upload gets the text
  // "7" where it takes the number 7, and discard gets a number where it takes a name. The id that
  // follows is the same in both.
  const std::vector<ActionCase> cases = {
      {"filestorage-stop-download", st("docs/a b.txt"), t,
       [](guint64) { return std::vector<std::string>{"vyx_filestorage_stop_download(remote_path=docs/a b.txt)"}; },
       [](guint64 id) { return "Stopping download of 'docs/a b.txt' (notification id " + std::to_string(id) + ")"; }},
      {"filestorage-stop-upload", [](guint64 id) { return g_variant_new("(ut)", 7u, id); }, st("7"),
       [](guint64) { return std::vector<std::string>{"vyx_filestorage_stop_upload(upload_id=7)"}; },
       [](guint64 id) { return "Stopping upload of files with id '7' (notification id " + std::to_string(id) + ")"; }},
      {"printer-open-print", st("job.pdf"), t,
       [](guint64) {
         // Opening calls for the file to be retrieved and leaves the notification in place, unlike
         // discarding.
         return std::vector<std::string>{"vyx_printer_retrieve_file_async(file_name=job.pdf, progress=true)"};
       },
       [](guint64 id) { return "Opening print of 'job.pdf' (notification id " + std::to_string(id) + ")"; }},
      {"printer-discard-print", st("job.pdf"), [](guint64 id) { return g_variant_new("(ut)", 1u, id); },
       [remove](guint64 id) {
         // The order counts: the file is discarded first, then its notification is removed.
         return std::vector<std::string>{"vyx_printer_discard_file(file_name=job.pdf)", remove(id)};
       },
       [](guint64 id) { return "Discarding print of 'job.pdf' (notification id " + std::to_string(id) + ")"; }},
      {"printer-stop-print", st("job.pdf"), t,
       [](guint64) { return std::vector<std::string>{"vyx_printer_stop_retrieve_file(file_name=job.pdf)"}; },
       [](guint64 id) { return "Stopping print of 'job.pdf' (notification id " + std::to_string(id) + ")"; }},
      {"dismiss", t, st("x"), [remove](guint64 id) { return std::vector<std::string>{remove(id)}; },
       [](guint64 id) { return "Dismissing notification id " + std::to_string(id); }},
  };
  for (Holder holder : {Holder::popover, Holder::dialog}) {
    for (const auto& c : cases) {
      for (Target target : {Target::right, Target::wrong, Target::none}) {
        for (bool bound : {true, false}) {
          SCOPED_TRACE(std::string(holder == Holder::popover ? "popover" : "dialog") + ", " + c.action + ", " +
                       (target == Target::right   ? "right"
                        : target == Target::wrong ? "wrong"
                                                  : "none") +
                       (bound ? ", bound" : ", unbound"));
          auto client = new_client();
          VyxNotificationButton* button = nullptr;
          VyxNotificationDialog* dialog = nullptr;
          GtkListBox* list = nullptr;
          if (holder == Holder::popover) {
            button = shown_button();
            button->set_client(client);
            open_popover(button);
            list = button->notifications_list_box();
          } else {
            dialog = shown_dialog();
            dialog->set_client(client);
            list = dialog->notifications_list_box();
          }
          auto notification = add(client);
          const guint64 id = notification.id();
          // With no target the detailed name is the bare action name, so the button's action lacks
          // the parameter it requires.
          GVariant* value = target == Target::right ? c.right(id) : target == Target::wrong ? c.wrong(id) : nullptr;
          const std::string name = std::string("notification.") + c.action;
          notification.set_primary_action(std::string_view("Act"), detailed_action_name(name.c_str(), value));
          // A retrieval that is to run ends at once.
          if (target == Target::right && bound && std::string(c.action) == "printer-open-print")
            vyx_standin_queue_error("vyx_printer_retrieve_file_async", G_IO_ERROR, G_IO_ERROR_FAILED, "test");
          // Unbinding comes after the notification is added, because the row comes from a client's
          // store. The list keeps its last rows, so there is still a button to click.
          if (!bound) {
            if (button) button->set_client(std::nullopt);
            if (dialog) dialog->set_client(std::nullopt);
          }
          // From here on, only the click below may leave calls or log records.
          vyx_standin_clear_calls();
          log().take();
          VyxNotificationListBoxRow* row = row_at(list, 0);
          ASSERT_NE(row, nullptr) << "the list keeps the last model";
          gtk_button_clicked(part<GtkButton>(row, "primary_button"));
          drain();
          // The retrieval is asynchronous and was given an error to end with. Its end must be
          // handled before the calls are read and the holder is destroyed, or it would run into
          // the next case.
          ASSERT_TRUE(run_until([] { return vyx_standin_pending(nullptr) == 0; }));
          drain();
          const bool acts = target == Target::right && bound;
          // Compares the whole list in order, so a surplus call fails the test as much as a
          // missing one.
          EXPECT_THAT(action_calls(), ElementsAreArray(acts ? c.calls(id) : std::vector<std::string>{}));
          std::vector<LogRecord> lines;
          // Lines about disposal come from objects being released and not from the action, so they
          // are left out, as are records that are not debug lines.
          for (auto& record : log().take(kDomain))
            if (record.level == G_LOG_LEVEL_DEBUG && record.message.find("Disposing") == std::string::npos)
              lines.push_back(record);
          std::vector<LogRecord> expected;
          if (acts)
            expected.push_back(
                LogRecord{kDomain, G_LOG_LEVEL_DEBUG, holder == Holder::popover ? kButtonLog : kDialogLog, c.line(id)});
          // Exactly one line when the action ran and none otherwise, and it must come from the
          // holder whose button was clicked.
          EXPECT_THAT(lines, ElementsAreArray(expected));
          // Only one of the two pointers is set in a run, depending on the holder. Destroying the
          // button's toplevel destroys the button too.
          if (button) gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(button)));
          if (dialog) gtk_widget_destroy(GTK_WIDGET(dialog));
          drain();
        }
      }
    }
  }
}

// Up to three of these rows are shown in full, and from the fourth on the list keeps one height
// and scrolls. The test compares the visible height with the list's full height and never names a
// number of pixels.
TEST_F(NotificationWidgetsTest, ThePopoverIsAsTallAsItsNotificationsUpToAMostThenScrolls) {
  auto client = new_client();
  // This reference is kept to the end of the test because the button is opened, measured and
  // closed several times.
  auto created = VyxNotificationButton::create();
  VyxNotificationButton* button = created.get();
  show_at_top_of_window(GTK_WIDGET(button));
  button->set_client(client);
  // Printed documents, the tallest rows: a heading, a text, "Open It" and "Discard".
  const auto printed = [](const vyx::Notification& n) {
    // Inside this test the name `printed` means this lambda and hides the function that prints
    // variants.
    n.set_heading_text(std::string_view("File printed."));
    n.set_text(std::string_view("Print document minutes.pdf is ready."));
    n.set_primary_action(std::string_view("Open It"),
                         std::string_view("notification.printer-open-print(('minutes.pdf', uint64 1))"));
    n.set_secondary_action(std::string_view("Discard"),
                           std::string_view("notification.printer-discard-print(('minutes.pdf', uint64 1))"));
  };
  struct Case {
    // The total in the store when the popover opens, not the number added for this case.
    guint notifications;
    bool scrolls;
  };
  // The visible height of the first case that scrolls; empty until then.
  std::optional<int> most;
  // The totals must rise, since notifications are only added and never removed: the four cases add
  // 1, 2, 1 and 4.
  for (const Case& c : std::vector<Case>{{1, false}, {3, false}, {4, true}, {8, true}}) {
    while (g_list_model_get_n_items(client.notification_store().model().get()) < c.notifications) add(client, printed);
    open_popover(button);
    const ListFit fit = list_fit(GTK_MENU_BUTTON(button), button->notifications_list_box());
    EXPECT_EQ(fit.scrolls, c.scrolls) << c.notifications << " notifications";
    if (c.scrolls) {
      // As tall as the most it shows, the same for any more notifications.
      EXPECT_LT(fit.shown_height, fit.list_height) << c.notifications << " notifications";
      // At 4 notifications there is nothing to compare with yet; at 8 the height must equal the
      // one found at 4.
      if (most) {
        EXPECT_EQ(fit.shown_height, *most) << c.notifications << " notifications";
      }
      most = fit.shown_height;
    } else {
      // Every row whole, and no room below the last.
      EXPECT_EQ(fit.shown_height, fit.list_height) << c.notifications << " notifications";
    }
    EXPECT_LE(fit.popover_bottom, fit.window_height)
        << c.notifications << " notifications: the popover leaves the window";
    // Waits until the popover is really closed, so the next case opens and measures it anew with
    // its larger list.
    gtk_popover_popdown(gtk_menu_button_get_popover(GTK_MENU_BUTTON(button)));
    ASSERT_TRUE(run_until([&] { return !popover_open(button); }));
  }
}

// In a window shorter than the popover with its most, the list is as tall as keeps the popover
// inside the window, and scrolls to its last notification and that one's buttons.
TEST_F(NotificationWidgetsTest, ThePopoverStaysInsideAShortWindowAndScrollsToItsLastRow) {
  auto client = new_client();
  auto created = VyxNotificationButton::create();
  VyxNotificationButton* button = created.get();
  show_at_top_of_window(GTK_WIDGET(button));
  button->set_client(client);
  // Far more rows than the popover shows without scrolling, so the last one starts out of view.
  constexpr int kNotifications = 16;
  for (int i = 0; i < kNotifications; ++i) {
    add(client, [i](const vyx::Notification& n) {
      // A file name of its own for each row, so that the rows can be told apart.
      const std::string file = "minutes-" + std::to_string(i) + ".pdf";
      n.set_heading_text(std::string_view("File printed."));
      n.set_text(std::string_view("Print document " + file + " is ready."));
      n.set_primary_action(std::string_view("Open It"),
                           std::string_view("notification.printer-open-print(('" + file + "', uint64 1))"));
      n.set_secondary_action(std::string_view("Discard"),
                             std::string_view("notification.printer-discard-print(('" + file + "', uint64 1))"));
    });
  }
  GtkListBox* list = button->notifications_list_box();
  // The drawings go to the artefacts folder under this prefix. The function at the end receives
  // the window under test and looks for the last row in it.
  expect_list_fits_window_heights(
      GTK_MENU_BUTTON(button), list, VYX_TEST_ARTEFACT_DIR, "notifications_window", [&](GtkWidget* window) {
        VyxNotificationListBoxRow* last = row_at(list, kNotifications - 1);
        // A fatal check leaves only this lambda and not the test around it; it requires the lambda
        // to return nothing.
        ASSERT_NE(last, nullptr);
        // Both buttons are tried: it is not enough that the row's upper part can be reached when
        // its buttons stay below the edge.
        viewer::testing::expect_scrolls_to_last_row(window, list, part(last, "secondary_button"));
        viewer::testing::expect_scrolls_to_last_row(window, list, part(last, "primary_button"));
      });
}

// ---- Reading every notification whole

// One notification of a popover's table: what it is given and how its heading and text read.
struct ReadRow {
  Fill fill;
  std::string heading;  // as rendered(): bold runs of the markup in [..]
  std::string text;
  // A lower bound, since the exact number of lines depends on the font.
  int text_lines = 1;  // the text wraps to at least this many lines
};

// Each case fills the store, opens the popover once and checks every label three ways: the words
// as drawn, the room they get inside the scrolled area, and the number of lines. Markup, text that
// only looks like markup and text that is not UTF-8 all go through the same checks.
TEST_F(NotificationWidgetsTest, ThePopoverShowsEveryNotificationWholeAndAsItsTextReadsInsideTheWindow) {
  // U+FFFD in UTF-8, the character shown in place of a byte that cannot be decoded.
  const std::string fffd = "\xef\xbf\xbd";
  // Must be called before the row named long_word is declared below, which hides the function of
  // that name for the rest of the test.
  const std::string word = long_word();
  const std::string address =
      "The file was stored in /home/user/Downloads/reports/2026/quarterly/finance/minutes.pdf "
      "because it could not be opened.";
  // Makes a fill that keeps its own copies of the strings, as it runs long after this call. The id
  // in the dismiss action is arbitrary because no button is clicked here.
  const auto texts = [](std::string heading, std::string text, std::optional<std::string> button = std::nullopt) {
    return [heading, text, button](const vyx::Notification& n) {
      n.set_heading_text(std::string_view(heading));
      n.set_text(std::string_view(text));
      if (button) n.set_primary_action(std::string_view(*button), std::string_view("notification.dismiss(uint64 1)"));
    };
  };
  const ReadRow short_one{texts("File printed.", "Done.", "Dismiss"), "File printed.", "Done."};
  // The lambda holds references to `word` and `texts`, which is enough because the row is used
  // only within this test. Level 1 adds the error image, so the long word has to wrap with the
  // image in the row.
  const ReadRow long_word{[&](const vyx::Notification& n) {
                            texts(word, "Download of " + word + " failed.", "Dismiss")(n);
                            n.set_level(vyx::NotificationLevel::from_raw(1));
                          },
                          word, "Download of " + word + " failed.", 8};
  const ReadRow three_lines{texts("File printed.", address, "Dismiss"), "File printed.", address, 3};
  const ReadRow markup{[](const vyx::Notification& n) {
                         n.set_heading_text(std::string_view("<b>Print</b> ready."));
                         n.set_text(std::string_view("Print document R&amp;D &lt;v2&gt;.pdf is ready."));
                         n.set_primary_action(std::string_view("Open It"),
                                              std::string_view("notification.printer-open-print(('a.pdf', uint64 1))"));
                         n.set_secondary_action(
                             std::string_view("Discard"),
                             std::string_view("notification.printer-discard-print(('a.pdf', uint64 1))"));
                       },
                       "[Print] ready.", "Print document R&D <v2>.pdf is ready."};
  // A bare "&" makes these texts invalid as markup, so they must appear exactly as given. That
  // includes the <b> tags, which are then plain characters and not bold.
  const ReadRow not_markup{texts("Restart & save < 18:00", "At 18:00 the desktop <b>restarts</b> & saves"),
                           "Restart & save < 18:00", "At 18:00 the desktop <b>restarts</b> & saves"};
  // Every undecodable byte becomes one U+FFFD, so "\xff\xfe" gives two. The tags of such a text
  // are shown as written too. In the literals a hex escape runs on until a character that is no
  // hex digit, here a blank, "<" or a backslash.
  const ReadRow not_utf8{texts("Caf\xe9 menu printed.", "<b>caf\xe9</b> \xff\xfe ready."),
                         "Caf" + fffd + " menu printed.", "<b>caf" + fffd + "</b> " + fffd + fffd + " ready."};
  const struct {
    // Also the end of the drawing's file name, so it must be unique in the table.
    const char* name;
    std::vector<ReadRow> rows;
  } cases[] = {
      {"short", {short_one}},         {"long_word", {long_word}},
      {"three_lines", {three_lines}}, {"several", {short_one, three_lines, markup}},
      {"markup", {markup}},           {"not_markup", {not_markup}},
      {"not_utf8", {not_utf8}},
  };
  auto client = new_client();
  auto created = VyxNotificationButton::create();
  VyxNotificationButton* button = created.get();
  show_at_top_of_window(GTK_WIDGET(button));
  button->set_client(client);
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(button));
  GtkWidget* popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(button)));
  GtkListBox* list = button->notifications_list_box();
  // The list may be taller than what is visible; this ancestor gives the part of it that is really
  // shown.
  GtkWidget* scrolled = gtk_widget_get_ancestor(GTK_WIDGET(list), GTK_TYPE_SCROLLED_WINDOW);
  ASSERT_NE(scrolled, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts a fresh log for this case, so the warnings checked at its end come from filling,
    // opening and drawing these rows.
    log().take();
    for (const ReadRow& row : c.rows) add(client, row.fill);
    open_popover(button);
    const ListFit fit = list_fit(GTK_MENU_BUTTON(button), list);
    // Drawn before the checks, so there is a picture to look at when one of them fails.
    viewer::testing::keep_drawing(window, popover, VYX_TEST_ARTEFACT_DIR, std::string("notifications_") + c.name);

    expect_inside_window(popover, window);
    // The width is fixed: a long word must wrap inside it and may not push the popover wider.
    EXPECT_EQ(gtk_widget_get_allocated_width(GTK_WIDGET(list)), 350) << "the list's width";
    // Every row whole, nothing to scroll.
    EXPECT_FALSE(fit.scrolls);
    EXPECT_EQ(fit.shown_height, fit.list_height);
    // In the window's coordinates, the frame in which the labels are checked below.
    const GdkRectangle shown = area_in(scrolled, window);
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      SCOPED_TRACE("row " + std::to_string(i));
      VyxNotificationListBoxRow* row = row_at(list, static_cast<int>(i));
      ASSERT_NE(row, nullptr);
      // `expected` refers to strings in the table, which outlives this array. A heading is only
      // asked for one line, even when it is the long word.
      const struct {
        const char* name;
        const std::string& expected;
        int lines;
      } labels[] = {{"heading", c.rows[i].heading, 1}, {"label", c.rows[i].text, c.rows[i].text_lines}};
      for (const auto& l : labels) {
        SCOPED_TRACE(l.name);
        GtkLabel* label = part<GtkLabel>(row, l.name);
        // Compares what is drawn, with bold runs in brackets, so "<b>Print</b> ready." must come
        // out as "[Print] ready.".
        EXPECT_EQ(viewer::testing::rendered(label), l.expected);
        // The label uses markup in every case, even for texts that are not markup. Those read
        // literally only when their special characters reach the label escaped.
        EXPECT_TRUE(gtk_label_get_use_markup(label));
        expect_reads_whole(label, window, shown);
        // Shows that the text really wrapped; a text shortened to one line would fall below the
        // bound.
        EXPECT_GE(pango_layout_get_line_count(gtk_label_get_layout(label)), l.lines);
      }
    }
    EXPECT_THAT(warnings_of(log().take()), ElementsAreArray(std::vector<LogRecord>{}));

    gtk_popover_popdown(GTK_POPOVER(popover));
    ASSERT_TRUE(run_until([&] { return !popover_open(button); }));
    // Empties the store so that the next case begins at row 0. This leaves nothing behind because
    // none of these notifications has a progress; a running transfer would stay.
    client.notification_store().clear_all();
  }
}

// The dialog has the same width rule as the popover: a word without a break must wrap at 350
// pixels and get the height it needs, in place of widening the list.
TEST_F(NotificationWidgetsTest, TheDialogKeepsTheListsWidthForAWordLongerThanALine) {
  const std::string word = long_word();
  auto client = new_client();
  VyxNotificationDialog* dialog = shown_dialog();
  dialog->set_client(client);
  add(client, [&](const vyx::Notification& n) {
    n.set_heading_text(std::string_view(word));
    n.set_text(std::string_view("Download of " + word + " failed."));
  });
  GtkListBox* list = dialog->notifications_list_box();
  VyxNotificationListBoxRow* row = row_at(list, 0);
  ASSERT_NE(row, nullptr);
  // Before its first layout a GTK widget reports a height of 1, so waiting for more than that
  // makes sure real sizes are read.
  ASSERT_TRUE(run_until(
      [&] { return gtk_widget_get_mapped(GTK_WIDGET(row)) && gtk_widget_get_allocated_height(GTK_WIDGET(row)) > 1; }));
  drain();
  EXPECT_EQ(gtk_widget_get_allocated_width(GTK_WIDGET(list)), 350);
  for (const char* name : {"heading", "label"}) {
    SCOPED_TRACE(name);
    GtkWidget* label = part(row, name);
    int needed = 0;
    // Asks for the height the label needs at the width it was given; a smaller allocated height
    // would cut off its last lines.
    gtk_widget_get_preferred_height_for_width(label, gtk_widget_get_allocated_width(label), &needed, nullptr);
    EXPECT_GE(gtk_widget_get_allocated_height(label), needed);
    EXPECT_LE(gtk_widget_get_allocated_width(label), 350);
  }
}

// All four notifications are persistent, so that flag alone does not save one from Clear All. What
// counts is a progress that is under way: 0.3 stays, while 1.0, no progress at all and an error
// level go.
TEST_F(NotificationWidgetsTest, ClearAllLeavesOnlyRunningTransfersAndNeedsAClient) {
  auto client = new_client();
  VyxNotificationButton* button = shown_button();
  button->set_client(client);
  open_popover(button);
  // Persistent but without a progress, so it is cleared.
  auto ready_print = add(client, [](const vyx::Notification& n) { n.set_persistent(true); });
  auto finished = add(client, [](const vyx::Notification& n) {
    n.set_persistent(true);
    n.set_progress(1.0);
  });
  auto webcam = add(client, [](const vyx::Notification& n) {
    n.set_persistent(true);
    n.set_level(vyx::NotificationLevel::from_raw(1));
  });
  auto upload = add(client, [](const vyx::Notification& n) {
    n.set_persistent(true);
    // The only one still running and so the only one expected to stay.
    n.set_progress(0.3);
  });
  vyx_standin_clear_calls();
  gtk_button_clicked(button->clear_all_button());
  // One call clears the whole list; the button does not remove the notifications one by one.
  EXPECT_THAT(action_calls(), ElementsAreArray({"vyx_notification_store_clear_all()"}));
  auto store = client.notification_store();
  // Asked of the store by id, since the local variables keep the objects alive even after they are
  // cleared.
  EXPECT_FALSE(store.lookup(ready_print.id()));
  EXPECT_FALSE(store.lookup(finished.id()));
  EXPECT_FALSE(store.lookup(webcam.id()));
  EXPECT_TRUE(store.lookup(upload.id()));
  GtkListBox* list = button->notifications_list_box();
  // Row 0 must exist and row 1 must not: the list agrees with the store that one notification is
  // left.
  ASSERT_NE(row_at(list, 0), nullptr);
  EXPECT_EQ(row_at(list, 1), nullptr);

  // The rows may remain after this, but the button no longer has a store to clear, so the click
  // must make no call.
  button->set_client(std::nullopt);
  vyx_standin_clear_calls();
  gtk_button_clicked(button->clear_all_button());
  EXPECT_TRUE(action_calls().empty()) << "no client, nothing cleared";
}

// ---- A rebind

TEST_F(NotificationWidgetsTest, ARebindLeavesNothingOnTheFirstClient) {
  auto first = new_client();
  auto second = new_client();
  // The handlers a new client has before anything is bound. The counts below are relative to this
  // number, so it must be taken before set_client().
  const guint own = handler_count(first.raw(), "notify::status");
  VyxNotificationButton* button = shown_button();
  VyxNotificationDialog* dialog = shown_dialog();
  button->set_client(first);
  dialog->set_client(first);
  // One handler from the button and one from the dialog.
  EXPECT_EQ(handler_count(first.raw(), "notify::status"), own + 2);
  button->set_client(second);
  dialog->set_client(second);
  // Back to the starting count: a handler left on the first client would go on reacting to a
  // session that is no longer shown.
  EXPECT_EQ(handler_count(first.raw(), "notify::status"), own);
  // Uses the count taken from the first client, which holds because both clients were made the
  // same way and neither had been bound.
  EXPECT_EQ(handler_count(second.raw(), "notify::status"), own + 2);
  // The rows now come from the second store.
  add(second);
  // The notification was put in the second store only, so a row in each list shows that both now
  // follow that store.
  EXPECT_NE(row_at(button->notifications_list_box(), 0), nullptr);
  EXPECT_NE(row_at(dialog->notifications_list_box(), 0), nullptr);
  // Disposal unbinds.
  gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(button)));
  // The dialog is a toplevel of its own and goes separately from the button's window. Neither
  // `button` nor `dialog` may be used after this.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  EXPECT_EQ(handler_count(second.raw(), "notify::status"), own);
  // Disposal must not disturb the first client's own handlers either.
  EXPECT_EQ(handler_count(first.raw(), "notify::status"), own);
}

// The two ways out differ: a response only hides the dialog, which can be presented again, while
// closing its window destroys it.
TEST_F(NotificationWidgetsTest, AnyResponseHidesTheDialogAndClosingItsWindowDestroysIt) {
  VyxNotificationDialog* dialog = shown_dialog();
  dialog->set_client(new_client());
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(dialog)) != FALSE; }));
  // Watches the dialog without keeping it alive; a strong reference would make the last check
  // fail.
  glib::WeakRef<GtkWidget> alive(GTK_WIDGET(dialog));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // Checked without running the main loop, since the response is handled within the call above.
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(dialog)));
  EXPECT_TRUE(alive.lock());
  // Presenting it again shows that the hidden dialog is still usable, and the close below needs
  // its window back on the screen.
  gtk_window_present(GTK_WINDOW(dialog));
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(dialog)) != FALSE; }));
  // The event GTK receives when the user closes a window, built by hand because no window manager
  // sends one here.
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  // The event owns a reference to its window and gdk_event_free() drops it, so an extra one has to
  // be taken first.
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(dialog))));
  gtk_main_do_event(event);
  gdk_event_free(event);
  // A close also reaches a GTK dialog as a response. The handler that hides it must therefore not
  // stop the close from going on to destroy it.
  EXPECT_FALSE(alive.lock()) << "closed, not hidden";
}

}  // namespace
}  // namespace viewer::session
