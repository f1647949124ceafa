// The file-storage browser and its rows, bound to stand-in clients whose storage works on a
// temporary folder: the breadcrumb (its computation as a table, then through the dialog), the
// pages that follow the listing phase, folder creation, drops, the rows with their actions,
// downloads and uploads with their notifications, whose "Stop" and "Dismiss" are clicked in the
// notification button's popover on the same client. Uploads go through GTK's real file chooser.

#include "vyx/filestorage.hpp"

#include <glib/gstdio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <pango/pango.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <clocale>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"
#include "tests/support/accessibility.hpp"
#include "tests/support/files.hpp"
#include "tests/support/gdk_events.hpp"
#include "tests/support/standin.hpp"
#include "tests/support/temp_folder.hpp"
#include "viewer/src/session/vyx_filestorage_dialog.hpp"
#include "viewer/src/session/vyx_filestorage_list_box_row.hpp"
#include "viewer/src/session/vyx_notification_button.hpp"
#include "viewer/src/session/vyx_notification_list_box_row.hpp"
#include "viewer/tests/support/accessible_buttons.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"
#include "vyx/notification.hpp"
#include "vyx/notification_store.hpp"

namespace viewer::session {
namespace {
namespace filestorage_test {

namespace glib = corvanes::glib;
using corvanes::testing::accessible_name;
using corvanes::testing::drain;
using corvanes::testing::folder_entries;
using corvanes::testing::RecordedCall;
using corvanes::testing::run_until;
using corvanes::testing::TempFolder;
using corvanes::testing::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using viewer::testing::LogRecord;
using viewer::testing::text_of;

// The first name is the log domain that `log().take()` filters by. The other three are compared as
// the third field of a LogRecord, so an expectation also pins which part of the viewer wrote a
// message: the row's own actions log under kRowLog, the course of a download under kDownloadLog.
constexpr const char kDomain[] = "VYX:viewer";
constexpr const char kDialogLog[] = "viewer::filestorage_dialog";
constexpr const char kRowLog[] = "viewer::filestorage_list_box_row::imp";
constexpr const char kDownloadLog[] = "viewer::filestorage_list_box_row";
constexpr const char kEllipsis[] = "\u2026";

// Reads in binary mode, so the bytes compare exactly. A file that cannot be opened reads as an
// empty string, just as an empty file does, so a comparison only proves that a file exists when
// the expected content is not empty.
std::string file_content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Turns the recorded calls of one operation into text, in recording order, for matching against
// substrings such as "path=a/b". The record grows until `vyx_standin_clear_calls()`, so a test
// clears it just before the step whose calls it wants to count.
std::vector<std::string> calls(const char* operation) {
  std::vector<std::string> out;
  for (guint i = 0, n = vyx_standin_count_calls(operation); i < n; ++i)
    out.push_back(RecordedCall(vyx_standin_get_call(operation, i)).str());
  return out;
}

// The label below `parent` (internal children included) that reads `text`, or NULL.
GtkWidget* label_reading(GtkWidget* parent, const char* text) {
  // A label is a leaf of the search: it either matches and is returned itself, or it ends this
  // branch. Other widgets that are not containers end it too. The comparison is of the whole
  // displayed text, without markup.
  if (GTK_IS_LABEL(parent)) return g_strcmp0(gtk_label_get_text(GTK_LABEL(parent)), text) == 0 ? parent : nullptr;
  if (!GTK_IS_CONTAINER(parent)) return nullptr;
  // Carries the wanted text and the result through the single data pointer of the container
  // callback, because a lambda without captures is the only kind that converts to a plain C
  // function pointer.
  struct Search {
    const char* text;
    GtkWidget* found = nullptr;
  } search{text};
  // The container walk cannot be stopped early, so the callback skips the remaining children once
  // something is found. The recursion goes depth first, which means that the first match in child
  // order is the one returned.
  gtk_container_forall(
      GTK_CONTAINER(parent),
      +[](GtkWidget* child, gpointer data) {
        auto* s = static_cast<Search*>(data);
        if (!s->found) s->found = label_reading(child, s->text);
      },
      &search);
  return search.found;
}

// Where `widget` starts, across, in `window`'s coordinates.
int left_in(GtkWidget* widget, GtkWidget* window) {
  // Stays at -1 when GTK cannot translate between the two widgets, for example because one of them
  // is not realized. The layout test `fits` turns that into a failure by asking for a left edge of
  // at least 0.
  int x = -1;
  int y = -1;
  if (!gtk_widget_translate_coordinates(widget, window, 0, 0, &x, &y)) return -1;
  return x;
}

// One key pressed (or let go) in `window`, as the display server would deliver it.
void key_event(GtkWidget* window, guint keyval, GdkEventType type) {
  // Builds the key event by hand, with the fields that key handling reads: window, key value,
  // hardware key code, text and device. It is then dispatched directly, so the whole effect of the
  // key has happened when this function returns.
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkKeymapKey* keys = nullptr;
  gint n_keys = 0;
  guint16 keycode = 0;
  // Looks up a physical key that produces the key value, since key bindings and input methods may
  // use the hardware code. The first entry is taken when there are several, and the code stays 0
  // when the keymap has none.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n_keys) && n_keys > 0)
    keycode = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  GdkEvent* event = gdk_event_new(type);
  // The event owns a reference to its window, which `gdk_event_free` drops at the end. Without the
  // extra reference here, freeing the event would take one that belongs to the widget.
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  event->key.hardware_keycode = keycode;
  // The text of a character's key, which the file chooser reads.
  if (const gunichar c = gdk_keyval_to_unicode(keyval); c && type == GDK_KEY_PRESS && g_unichar_isprint(c)) {
    // `g_unichar_to_utf8` writes up to six bytes and no terminator. The zeroed buffer supplies the
    // terminator, so the copy made below ends where the character does.
    char text[8] = {};
    event->key.length = g_unichar_to_utf8(c, text);
    // Must be heap memory from GLib, because `gdk_event_free` frees the string together with the
    // event.
    event->key.string = g_strdup(text);
  }
  // GTK asks key events for their device and warns about one that has none, so the seat's keyboard
  // is filled in before the event is dispatched.
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  // Dispatches synchronously, without a turn of the main loop. Keys sent one after another
  // therefore arrive before any frame is drawn in between, which the test that types into the
  // upload chooser depends on.
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// ---- The breadcrumb's computation

BreadcrumbButton shown(std::string label, std::string path) { return {true, std::move(label), path, path}; }
// A hidden button has no tooltip and no target. The label matters only for the fourth button,
// which can be labelled "…" while it is hidden; left empty, it means that the label is not
// compared.
BreadcrumbButton hidden(std::string label = {}) { return {false, std::move(label), {}, std::nullopt}; }

// Checks the pure computation, with invented widths, so that no window or font is involved.
// Buttons are filled from the current folder outwards while they fit beside the root button; the
// first that does not fit is still shown, but as "…", and the ones after it are hidden.
TEST(BreadcrumbTest, ButtonsFollowThePathAndTheRoom) {
  // The root button is 60 wide, every path button 50; the room is the content width - 20.
  const std::array<int, 4> widths{50, 50, 50, 50};
  // `content_width` is the full width, from which the computation takes 20 first: 180 leaves 160,
  // which is 60 for the root button plus two path buttons of 50. The array runs from the deepest
  // folder up to its ancestors, the reverse of how the path is written.
  struct Case {
    const char* path;
    int content_width;
    std::array<BreadcrumbButton, 4> buttons;  // current, parent 1, parent 2, parent 3
  };
  // With five components the fourth button reads "…" even at width 1000, because an ancestor above
  // it has no button of its own. Backslashes come out as slashes, and an empty component counts as
  // a folder: "a//b" gives "b", then an empty label for "a/", then "a". The limits come in pairs,
  // at the exact width and one pixel below it. At 279 the room is 259 and four buttons need 260,
  // so the fourth turns into "…".
  const std::vector<Case> cases = {
      {"a/b/c/d/e",
       1000,
       {shown("e", "a/b/c/d/e"), shown("d", "a/b/c/d"), shown("c", "a/b/c"), shown(kEllipsis, "a/b")}},
      {"a/b/c/d", 1000, {shown("d", "a/b/c/d"), shown("c", "a/b/c"), shown("b", "a/b"), shown("a", "a")}},
      {"a\\b", 1000, {shown("b", "a/b"), shown("a", "a"), hidden(), hidden()}},
      {"a", 1000, {shown("a", "a"), hidden(), hidden(), hidden()}},
      {"", 1000, {hidden(), hidden(), hidden(), hidden()}},
      {"a//b", 1000, {shown("b", "a//b"), shown("", "a/"), shown("a", "a"), hidden()}},
      // Room for the root alone (60 of 60): the first button goes past it and shows "…".
      {"a/b/c/d/e", 80, {shown(kEllipsis, "a/b/c/d/e"), hidden(), hidden(), hidden(kEllipsis)}},
      // One pixel less than the root button: no path button at all.
      {"a/b/c/d/e", 79, {hidden(), hidden(), hidden(), hidden()}},
      {"a", 79, {hidden(), hidden(), hidden(), hidden()}},
      // Exactly room for one button (110 of 110), then the second goes past.
      {"a/b/c/d/e", 130, {shown("e", "a/b/c/d/e"), shown(kEllipsis, "a/b/c/d"), hidden(), hidden(kEllipsis)}},
      // One pixel less: the first already goes past.
      {"a/b/c/d/e", 129, {shown(kEllipsis, "a/b/c/d/e"), hidden(), hidden(), hidden(kEllipsis)}},
      // Room for two (160), then the third goes past.
      {"a/b/c/d/e",
       180,
       {shown("e", "a/b/c/d/e"), shown("d", "a/b/c/d"), shown(kEllipsis, "a/b/c"), hidden(kEllipsis)}},
      // Room for three (210), the fourth goes past, and there are more components anyway.
      {"a/b/c/d/e",
       230,
       {shown("e", "a/b/c/d/e"), shown("d", "a/b/c/d"), shown("c", "a/b/c"), shown(kEllipsis, "a/b")}},
      // Room for all four (260) and a path of four: every label as it is.
      {"a/b/c/d", 280, {shown("d", "a/b/c/d"), shown("c", "a/b/c"), shown("b", "a/b"), shown("a", "a")}},
      {"a/b/c/d", 279, {shown("d", "a/b/c/d"), shown("c", "a/b/c"), shown("b", "a/b"), shown(kEllipsis, "a")}},
      // A short path with little room: the one button that goes past, and nothing more to hide.
      {"a", 80, {shown(kEllipsis, "a"), hidden(), hidden(), hidden()}},
  };
  for (const auto& c : cases) {
    const auto buttons = breadcrumb_buttons(c.path, c.content_width, 60, widths);
    for (std::size_t i = 0; i < 4; ++i) {
      const BreadcrumbButton& want = c.buttons[i];
      const BreadcrumbButton& got = buttons[i];
      EXPECT_EQ(got.visible, want.visible) << c.path << " at " << c.content_width << ", button " << i;
      // For a hidden button the missing target is what counts, since a target would let it list a
      // folder. Its tooltip is not compared, and its label only on the fourth button and only when
      // the case names one.
      if (!want.visible) {
        EXPECT_EQ(got.target, std::nullopt) << c.path << " at " << c.content_width << ", button " << i;
        if (i == 3 && !want.label.empty()) {
          EXPECT_EQ(got.label, want.label) << c.path << " at " << c.content_width;
        }
        continue;
      }
      EXPECT_EQ(got.label, want.label) << c.path << " at " << c.content_width << ", button " << i;
      EXPECT_EQ(got.tooltip, want.tooltip) << c.path << " at " << c.content_width << ", button " << i;
      EXPECT_EQ(got.target, want.target) << c.path << " at " << c.content_width << ", button " << i;
    }
  }
}

// The name is the last component of the path, where a trailing slash is ignored. A path whose end
// names no folder, such as "", "/" or "a/..", falls back to "Storage". Characters special to
// markup stay as they are: escaping is not this function's task.
TEST(BreadcrumbTest, FolderDisplayNameIsTheLastComponentOrStorage) {
  struct Case {
    const char* path;
    const char* name;
  };
  for (const Case& c : std::vector<Case>{{"", "Storage"},
                                         {"a", "a"},
                                         {"a/b", "b"},
                                         {"a/b/", "b"},
                                         {"a/..", "Storage"},
                                         {"/", "Storage"},
                                         {"R&D <v2>", "R&D <v2>"}})
    EXPECT_EQ(folder_display_name(c.path), c.name) << c.path;
  // Paths can hold bytes that are not UTF-8, while GTK labels accept only UTF-8. What the exact
  // replacement looks like is left open here; the result just has to be valid.
  EXPECT_TRUE(g_utf8_validate(folder_display_name("a/\xff\xfe").c_str(), -1, nullptr));
}

// ---- The last change as the list writes it

TEST(TimestampTextTest, MonthDayYearAndTheTwelveHourClockWithSingleBlanks) {
  // The untranslated form, in the C locale's AM and PM; the process's time locale again after it.
  struct TimeLocale {
    // Copied into a string because the buffer that `setlocale` returns may be overwritten by the
    // next call. The member is initialised before the constructor's body runs, so it holds the
    // locale from before the switch, and the destructor can put that back when the test leaves
    // early as well.
    std::string before = std::setlocale(LC_TIME, nullptr);
    TimeLocale() { std::setlocale(LC_TIME, "C"); }
    ~TimeLocale() { std::setlocale(LC_TIME, before.c_str()); }
  } c_locale;
  // Each case is a date in 2026. Month and day are expected with two digits, the hour without
  // padding: 9:05 in the evening of January 2 reads "01/02/2026, 9:05 PM". Seconds are cut and not
  // rounded, so 9:59:59 still shows 9:59.
  struct Case {
    int month;
    int day;
    int hour;
    int minute;
    double seconds;
    const char* text;
  };
  // A one-digit hour, which GLib pads with a figure space, keeps a single blank after the comma;
  // noon is 12 PM and midnight 12 AM; seconds are not shown.
  const std::vector<Case> cases = {
      {12, 16, 0, 0, 0, "12/16/2026, 12:00 AM"},   {12, 16, 0, 1, 0, "12/16/2026, 12:01 AM"},
      {12, 15, 1, 0, 0, "12/15/2026, 1:00 AM"},    {12, 15, 6, 19, 0, "12/15/2026, 6:19 AM"},
      {12, 15, 9, 59, 59, "12/15/2026, 9:59 AM"},  {12, 15, 10, 7, 0, "12/15/2026, 10:07 AM"},
      {12, 15, 11, 59, 0, "12/15/2026, 11:59 AM"}, {12, 15, 12, 0, 0, "12/15/2026, 12:00 PM"},
      {12, 15, 12, 30, 0, "12/15/2026, 12:30 PM"}, {12, 15, 13, 0, 0, "12/15/2026, 1:00 PM"},
      {1, 2, 21, 5, 0, "01/02/2026, 9:05 PM"},     {12, 16, 22, 33, 45, "12/16/2026, 10:33 PM"},
      {12, 16, 23, 59, 0, "12/16/2026, 11:59 PM"},
  };
  // The dates are made in UTC, so the expected hours do not depend on the time zone of the machine
  // that runs the test.
  glib::Unique<GTimeZone> utc(g_time_zone_new_utc());
  for (const Case& c : cases) {
    glib::Unique<GDateTime> date(g_date_time_new(utc.get(), 2026, c.month, c.day, c.hour, c.minute, c.seconds));
    EXPECT_EQ(filestorage_timestamp_text(date.get()), c.text) << c.hour << ":" << c.minute;
  }
  // An entry without a date gives an empty text, not a placeholder; rows without a timestamp rely
  // on it.
  EXPECT_EQ(filestorage_timestamp_text(nullptr), "");
}

// ---- The dialog on a storage over a temporary folder

class FilestorageTest : public viewer::testing::SessionDialogTest {
 protected:
  // Prepares what each dialog test shares: a client whose storage works on `root_`, a download
  // folder in `downloads_`, and a notification button on the same client, through which `click`
  // presses "Stop" and "Dismiss". The dialog is not created here, so that a test can script the
  // first listing before it starts.
  void SetUp() override {
    SessionDialogTest::SetUp();
    // The base class may skip the test. Returning here then leaves `client_` empty, a state that
    // `TearDown` checks for before it waits on anything.
    if (IsSkipped()) return;
    // Set before the client and any row exist, because the rows put the name of the download
    // folder into their texts.
    vyx_standin_set_dir(VYX_STANDIN_DIR_DOWNLOAD, downloads_.path().c_str());
    client_.emplace(new_client());
    ASSERT_TRUE(vyx_standin_filestorage_set_root(storage().raw(), root_.path().c_str(), downloads_.path().c_str()));
    // The notification button on the same client, for "Stop" and "Dismiss".
    GtkWidget* toolbar = adopt_toplevel(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    auto button = VyxNotificationButton::create();
    // The raw pointer stays usable because the toolbar window holds the button once it has been
    // added. The local reference from `create` goes at the end of this function.
    button_ = button.get();
    gtk_container_add(GTK_CONTAINER(toolbar), GTK_WIDGET(button_));
    gtk_widget_show_all(toolbar);
    button_->set_client(*client_);
  }

  // The order matters. First the running operations end, whichever they are (a null name counts
  // all of them), then `drain` lets their completions run, and only then is the client released.
  // Dropping it earlier would let a completion arrive in the middle of the teardown.
  void TearDown() override {
    if (client_) {
      EXPECT_TRUE(run_until([] { return vyx_standin_pending(nullptr) == 0; }));
    }
    drain();
    client_.reset();
    SessionDialogTest::TearDown();
  }

  vyx::Filestorage storage() { return client_->filestorage(); }
  vyx::NotificationStore store() { return client_->notification_store(); }

  // A new dialog bound to the client, presented, its first listing done.
  VyxFilestorageDialog* shown_dialog() {
    // Sets `dialog_`, which `part`, `page`, `rows` and `spinning` use without a check, so it has
    // to run before any of them. The window is handed to the fixture before it is presented, and
    // the returned pointer is borrowed from it.
    auto dialog = VyxFilestorageDialog::create();
    adopt_toplevel(GTK_WIDGET(dialog.get()));
    dialog->set_client(*client_);
    gtk_window_present(GTK_WINDOW(dialog.get()));
    dialog_ = dialog.get();
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(listed());
    return dialog.get();
  }

  // Waits until the storage's listing has ended and the dialog shows its page.
  bool listed() {
    return run_until([&] {
             return storage().phase() != vyx::FilestoragePhase::Listing &&
                    vyx_standin_pending("vyx_standin_filestorage_listing") == 0;
           }) &&
           (drain(), true);
  }

  // Finds a child by its id in the dialog's template. The cast is unchecked, so `W` has to be the
  // widget's real type or one of its base types; the default, GtkWidget, fits every widget.
  template <class W = GtkWidget>
  W* part(const char* name) {
    return reinterpret_cast<W*>(
        gtk_widget_get_template_child(GTK_WIDGET(dialog_), vyx_filestorage_dialog_get_type(), name));
  }
  bool spinning() {
    // Must be a gboolean, which is as large as an int: `g_object_get` writes that many bytes
    // through the pointer, more than a C++ bool has.
    gboolean active = FALSE;
    g_object_get(part("files_listing_spinner"), "active", &active, nullptr);
    return active != FALSE;
  }
  std::string page() { return gtk_stack_get_visible_child_name(part<GtkStack>("files_stack")); }

  // The rows now listed, by their link's label.
  std::vector<VyxFilestorageListBoxRow*> rows() {
    // Walks the list until GTK answers NULL for the index after the last row. The pointers are
    // borrowed from the list, and a new listing may replace its rows, so tests ask again after a
    // refresh and do not keep old pointers.
    std::vector<VyxFilestorageListBoxRow*> out;
    GtkListBox* list = part<GtkListBox>("files_list_box");
    for (int i = 0; GtkListBoxRow* row = gtk_list_box_get_row_at_index(list, i); ++i)
      out.push_back(reinterpret_cast<VyxFilestorageListBoxRow*>(row));
    return out;
  }
  // The counterpart of `part` for one row, with the same unchecked cast. The lookup goes by the
  // row's own type, because template ids are kept for each type that declares them.
  template <class W = GtkWidget>
  static W* row_part(VyxFilestorageListBoxRow* row, const char* name) {
    return reinterpret_cast<W*>(
        gtk_widget_get_template_child(GTK_WIDGET(row), vyx_filestorage_list_box_row_get_type(), name));
  }
  // Reads the name from the link, so it is the displayed name: after an accepted rename it is
  // already the typed one, before the listing has confirmed it.
  static std::string row_name(VyxFilestorageListBoxRow* row) {
    const char* label = gtk_button_get_label(row_part<GtkButton>(row, "filename_link_button"));
    return label ? label : "";
  }
  // A missing row is reported as a failure that lists the names which are there, and the caller
  // gets a null pointer, to be checked before use. With two rows of the same name the first one
  // wins.
  VyxFilestorageListBoxRow* row_named(const std::string& name) {
    for (auto* row : rows())
      if (row_name(row) == name) return row;
    std::string names;
    for (auto* row : rows()) names += " '" + row_name(row) + "'";
    ADD_FAILURE() << "no row " << name << " among" << names;
    return nullptr;
  }
  // The same lookup without the failure, for conditions that are polled. Inside `run_until` a row
  // that is not there yet is expected, and `row_named` would fail the test on the first round.
  VyxFilestorageListBoxRow* row_named_quietly(const std::string& name) {
    for (auto* row : rows())
      if (row_name(row) == name) return row;
    return nullptr;
  }
  // The row carries its actions as a group under the prefix "filestorage". Activating them through
  // the group takes the same path as the menu, without having to open it.
  static GActionGroup* row_actions(VyxFilestorageListBoxRow* row) {
    return gtk_widget_get_action_group(GTK_WIDGET(row), "filestorage");
  }

  // The notifications in the store, in order.
  std::vector<vyx::Notification> notifications() {
    // `g_list_model_get_item` hands over a new reference for each item, which `adopt_ref` takes
    // without adding another. The result is a snapshot: its entries stay readable after the store
    // has dropped them, which is how a test can ask whether a notification is gone.
    std::vector<vyx::Notification> out;
    auto model = store().model();
    for (guint i = 0, n = g_list_model_get_n_items(model.get()); i < n; ++i)
      out.emplace_back(glib::adopt_ref(static_cast<VyxNotification*>(g_list_model_get_item(model.get(), i))));
    return out;
  }
  // Waits until the store holds `count` notifications; answers them.
  std::vector<vyx::Notification> notifications_when(std::size_t count) {
    // Waits for at least `count`, so an unexpected extra notification does not end in a timeout;
    // callers that need an exact number compare the size themselves. Counts include what earlier
    // steps of the test left in the store.
    EXPECT_TRUE(run_until([&] { return notifications().size() >= count; })) << "no notification " << count;
    return notifications();
  }
  // Answers nothing unless there is exactly one notification. This catches an operation that
  // announces itself twice as well as one that announces nothing.
  std::optional<vyx::Notification> only_notification() {
    auto all = notifications_when(1);
    if (all.size() != 1) return std::nullopt;
    return all.front();
  }
  // Asks the store by id. The wrapper passed in keeps its own object alive, so the answer is about
  // the store and not about whether the object still exists.
  bool stored(const vyx::Notification& n) { return store().lookup(n.id()).has_value(); }

  // Clicks the primary button of the notification's row in the button's popover.
  void click(const vyx::Notification& n) {
    // Opens the popover as a user would, by the menu button's toggle. If it is open already, this
    // changes nothing and the wait below ends at once.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button_), TRUE);
    GtkWidget* popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(button_)));
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_visible(popover) != FALSE; }));
    GtkListBox* list = button_->notifications_list_box();
    GtkWidget* found = nullptr;
    for (int i = 0; GtkListBoxRow* row = gtk_list_box_get_row_at_index(list, i); ++i) {
      // Reading an object property gives a new reference, so each one is released again, whether
      // it matched or not. The match is by object identity, which tells apart two notifications
      // with equal texts.
      GObject* shown_notification = nullptr;
      g_object_get(row, "notification", &shown_notification, nullptr);
      if (shown_notification == G_OBJECT(n.raw())) found = GTK_WIDGET(row);
      if (shown_notification) g_object_unref(shown_notification);
    }
    ASSERT_NE(found, nullptr) << "no row shows notification " << n.id();
    GtkWidget* button =
        GTK_WIDGET(gtk_widget_get_template_child(found, vyx_notification_list_box_row_get_type(), "primary_button"));
    // A hidden button would still emit "clicked" when told to, so its visibility is checked first.
    // Otherwise the test could press a "Stop" that no user can see.
    ASSERT_TRUE(gtk_widget_get_visible(button));
    gtk_button_clicked(GTK_BUTTON(button));
  }

  static std::string heading(const vyx::Notification& n) { return text_of(n.raw(), "heading-text"); }
  static std::string text(const vyx::Notification& n) { return text_of(n.raw(), "text"); }
  static std::string primary(const vyx::Notification& n) { return text_of(n.raw(), "primary-action-label"); }
  // The tests meet two values: 0 while a transfer runs and after a success, 1 once it has ended
  // with an error or found the same transfer busy.
  static int level(const vyx::Notification& n) {
    int value = 0;
    g_object_get(n.raw(), "level", &value, nullptr);
    return value;
  }
  // Prints the target that goes with the primary button, with its types, so the text pins the
  // signature as well as the values. A stoppable download of "f.txt" with notification id 3 gives
  // "('f.txt', uint64 3)", and a target with the id alone gives "uint64 3".
  static std::string primary_target(const vyx::Notification& n) {
    GVariant* target = nullptr;
    g_object_get(n.raw(), "primary-action-target", &target, nullptr);
    if (!target) return "";
    glib::Unique<gchar> printed(g_variant_print(target, TRUE));
    g_variant_unref(target);
    return printed.get();
  }
  // Waits until the notification shows `heading_text` with "Dismiss".
  ::testing::AssertionResult ends_with(const vyx::Notification& n, const std::string& heading_text,
                                       std::chrono::milliseconds limit = corvanes::testing::kWaitLimit) {
    // Heading and button are checked together because the headings alone can be close: "Download
    // in progress" is a running download, "Download in progress." with a full stop is one refused
    // as busy. Only an ended transfer offers "Dismiss". On a timeout the message shows what the
    // notification reads instead.
    if (run_until([&] { return heading(n) == heading_text && primary(n) == "Dismiss"; }, limit))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "shows " << heading(n) << " / " << text(n) << " / " << primary(n);
  }

  // The temporary folder has a generated name, so texts that mention the download folder are built
  // from its last component.
  std::string downloads_name() {
    glib::Unique<gchar> base(g_path_get_basename(downloads_.path().c_str()));
    return base.get();
  }

  // Declared before the client, so the folders are destroyed after it even when `TearDown` did not
  // reset it. The storage therefore never outlives the folders it works on.
  TempFolder root_;
  TempFolder downloads_;
  std::optional<vyx::Client> client_;
  // Both pointers are borrowed: the button belongs to the toolbar window and the dialog to the
  // toplevels handed to the base class. `dialog_` stays null until a test creates a dialog.
  VyxNotificationButton* button_ = nullptr;
  VyxFilestorageDialog* dialog_ = nullptr;
};

// Runs the breadcrumb through the real dialog: which buttons show for a path of five components,
// what each one lists when clicked, and that the buttons and their handlers follow every later
// change of the path.
TEST_F(FilestorageTest, TheBreadcrumbShowsTheLastFoldersAndItsEllipsisListsTheRest) {
  ASSERT_EQ(g_mkdir_with_parents((root_ / "a/b/c/d/e").c_str(), 0700), 0);
  shown_dialog();
  // The root: no path button.
  for (const char* name :
       {"folder_current_button", "folder_parent1_button", "folder_parent2_button", "folder_parent3_button"})
    EXPECT_FALSE(gtk_widget_get_visible(part(name))) << name;

  dialog_->open_folder(std::string("a/b/c/d/e"));
  // Waits for the new path before the end of the listing, because the buttons are rebuilt from the
  // storage's path and not from what was passed to `open_folder`.
  ASSERT_TRUE(run_until([&] { return storage().path() == "a/b/c/d/e"; }));
  ASSERT_TRUE(listed());
  struct Want {
    const char* button;
    const char* label;
    const char* tooltip;
  };
  // From the deepest folder upwards. The path has five components and the bar four path buttons,
  // so the fourth stands for everything above "c": it reads "…" and its tooltip names the folder
  // it opens, a/b.
  for (const Want& want : std::vector<Want>{{"folder_current_button", "e", "a/b/c/d/e"},
                                            {"folder_parent1_button", "d", "a/b/c/d"},
                                            {"folder_parent2_button", "c", "a/b/c"},
                                            {"folder_parent3_button", kEllipsis, "a/b"}}) {
    GtkWidget* button = part(want.button);
    EXPECT_TRUE(gtk_widget_get_visible(button)) << want.button;
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), want.label) << want.button;
    glib::Unique<gchar> tooltip(gtk_widget_get_tooltip_text(button));
    EXPECT_STREQ(tooltip.get(), want.tooltip) << want.button;
  }

  // "…" lists a/b; its buttons then follow the new path, and the old handlers are gone.
  vyx_standin_clear_calls();
  gtk_button_clicked(part<GtkButton>("folder_parent3_button"));
  EXPECT_THAT(calls("vyx_filestorage_list_folder"), ElementsAre(::testing::HasSubstr("path=a/b")));
  ASSERT_TRUE(run_until([&] { return storage().path() == "a/b"; }));
  ASSERT_TRUE(listed());
  // The path is now a/b, so the current button is "b", the first parent is "a" and the others
  // hide. The button that read "…" has no folder left to stand for.
  EXPECT_STREQ(gtk_button_get_label(part<GtkButton>("folder_current_button")), "b");
  EXPECT_FALSE(gtk_widget_get_visible(part("folder_parent2_button")));
  vyx_standin_clear_calls();
  // This button listed a/b/c/d under the former path. Exactly one call for "a" shows that the
  // handler of that time has been disconnected; otherwise one click would send two listings.
  gtk_button_clicked(part<GtkButton>("folder_parent1_button"));
  // The closing parenthesis belongs to the expected text. Without it "path=a" would also match a
  // call for "a/b", and the test could not tell the two folders apart.
  EXPECT_THAT(calls("vyx_filestorage_list_folder"), ElementsAre(::testing::HasSubstr("path=a)")));

  // The root button lists the root.
  ASSERT_TRUE(listed());
  vyx_standin_clear_calls();
  gtk_button_clicked(part<GtkButton>("folder_root_button"));
  EXPECT_EQ(calls("vyx_filestorage_list_folder").size(), 1u);
  ASSERT_TRUE(run_until([&] { return storage().path() == ""; }));
  ASSERT_TRUE(listed());

  // Without a client the path buttons hide, and a path change of the old storage does nothing.
  dialog_->open_folder(std::string("a"));
  ASSERT_TRUE(run_until([&] { return storage().path() == "a"; }));
  ASSERT_TRUE(listed());
  EXPECT_TRUE(gtk_widget_get_visible(part("folder_current_button")));
  // Taking the client away must hide the path buttons at once, without a change on the storage to
  // prompt it.
  dialog_->set_client(std::nullopt);
  EXPECT_FALSE(gtk_widget_get_visible(part("folder_current_button")));
  // Sets the property on the storage directly, which notifies whoever still listens. A dialog that
  // had kept its handler would show the buttons again here.
  vyx_standin_set(storage().raw(), "path", "a/b", nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(part("folder_current_button")));
  vyx_standin_clear_calls();
  dialog_->open_folder(std::string("a"));
  gtk_button_clicked(part<GtkButton>("folder_root_button"));
  EXPECT_THAT(calls("vyx_filestorage_list_folder"), IsEmpty());
}

// Drives the dialog through the phases of a listing (error, running, empty, files) and an unknown
// one, then closes and reopens it. The page and the rows belong to the dialog object, so hiding
// the window must leave them as they are.
TEST_F(FilestorageTest, PagesFollowThePhaseAndSurviveReopening) {
  // Queued before the dialog exists, since binding the client starts the first listing. The queued
  // outcome is used up by that one listing; the next goes to its own outcome or to the real
  // folder.
  vyx_standin_queue_error("vyx_standin_filestorage_listing", G_IO_ERROR, G_IO_ERROR_FAILED, "listing failed");
  shown_dialog();
  EXPECT_EQ(page(), "error");
  EXPECT_STREQ(gtk_label_get_text(part<GtkLabel>("files_empty_folder_label")), "Failed to list files in Storage.");
  EXPECT_FALSE(spinning());

  // A listing that runs shows the spinner and no rows.
  VyxStandinOutcome* held = vyx_standin_outcome_new_success();
  // A held outcome keeps its listing pending until `vyx_standin_release_all`. Without the hold the
  // listing could end before the spinner page has been seen.
  vyx_standin_outcome_set_hold(held, TRUE);
  ASSERT_TRUE(vyx_standin_queue("vyx_standin_filestorage_listing", held));
  storage().list_refresh();
  ASSERT_TRUE(run_until([&] { return page() == "spinner"; }));
  EXPECT_TRUE(spinning());
  vyx_standin_release_all("vyx_standin_filestorage_listing");
  ASSERT_TRUE(listed());
  EXPECT_EQ(page(), "empty");

  // Entries: the list page with one row each.
  write_file(root_ / "one.txt", "1");
  ASSERT_EQ(g_mkdir((root_ / "sub").c_str(), 0700), 0);
  storage().list_refresh();
  // Waits for the page and the row count together, as `list_refresh` only starts the listing and
  // the dialog still shows the empty page at first.
  ASSERT_TRUE(run_until([&] { return page() == "files" && rows().size() == 2; }));
  EXPECT_FALSE(spinning());

  // A failed listing of a folder names it.
  vyx_standin_queue_error("vyx_standin_filestorage_listing", G_IO_ERROR, G_IO_ERROR_FAILED, "listing failed");
  dialog_->open_folder(std::string("sub"));
  ASSERT_TRUE(run_until([&] { return page() == "error"; }));
  EXPECT_STREQ(gtk_label_get_text(part<GtkLabel>("files_empty_folder_label")), "Failed to list files in sub.");
  // Going back to the root after the failure shows that an error page is not final: the next
  // listing that works brings the rows back.
  gtk_button_clicked(part<GtkButton>("folder_root_button"));
  ASSERT_TRUE(run_until([&] { return page() == "files" && rows().size() == 2; }));

  // An unexpected phase leaves the page and warns.
  log().take();
  // A phase that the viewer does not know. It has to keep the page it shows and write one warning,
  // since there is no page that would fit.
  vyx_standin_set(storage().raw(), "phase", 7, nullptr);
  EXPECT_EQ(page(), "files");
  EXPECT_THAT(log().take(kDomain),
              ElementsAre(LogRecord{kDomain, G_LOG_LEVEL_WARNING, kDialogLog, "Unexpected filestorage status"}));
  // Puts the storage back into its idle phase, so that the steps below start from a known state.
  vyx_standin_set(storage().raw(), "phase", 0, nullptr);

  // Closing only hides the dialog (the drop zone too); presenting it again shows the same page.
  gtk_widget_show(part("drop_box"));
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  // `gdk_event_free` releases the event's window, hence the extra reference.
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(dialog_))));
  gboolean stopped = FALSE;
  g_signal_emit_by_name(dialog_, "delete-event", event, &stopped);
  gdk_event_free(event);
  // A handled delete event keeps GTK from destroying the window, its default answer. Destruction
  // here would lose the page and the rows that the next lines expect to find again.
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(dialog_)));
  EXPECT_FALSE(gtk_widget_get_visible(part("drop_box")));
  gtk_window_present(GTK_WINDOW(dialog_));
  EXPECT_EQ(page(), "files");
  EXPECT_EQ(rows().size(), 2u);
  // The dialog's close response takes the same way as the window manager's close button: it hides
  // and does not destroy.
  gtk_dialog_response(GTK_DIALOG(dialog_), GTK_RESPONSE_CLOSE);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(dialog_)));
}

// Counts the signal handlers on the storages themselves. A handler left behind after a rebind
// would let the old storage redraw the dialog; one left after disposal would run on a dialog that
// no longer exists.
TEST_F(FilestorageTest, ARebindLetsGoOfTheFirstStorageAndDisposalLeavesNoHandler) {
  write_file(root_ / "one.txt", "1");
  shown_dialog();
  ASSERT_EQ(page(), "files");
  const vyx::Filestorage first = storage();
  EXPECT_EQ(handler_count(first.raw(), "notify::phase"), 1u);
  EXPECT_EQ(handler_count(first.raw(), "notify::path"), 1u);

  // The same client again: still one pair.
  dialog_->set_client(*client_);
  ASSERT_TRUE(listed());
  EXPECT_EQ(handler_count(first.raw(), "notify::phase"), 1u);
  EXPECT_EQ(handler_count(first.raw(), "notify::path"), 1u);

  // Another client: the first storage no longer redraws the dialog.
  TempFolder other_root;
  // A second client with a root of its own. That folder is empty, so the page changes from "files"
  // to "empty" exactly when the dialog has moved over to it.
  auto second_client = new_client();
  const vyx::Filestorage second = second_client.filestorage();
  ASSERT_TRUE(vyx_standin_filestorage_set_root(second.raw(), other_root.path().c_str(), downloads_.path().c_str()));
  dialog_->set_client(second_client);
  ASSERT_TRUE(run_until([&] { return second.phase().raw() == 0 && page() == "empty"; }));
  EXPECT_EQ(handler_count(first.raw(), "notify::phase"), 0u);
  EXPECT_EQ(handler_count(first.raw(), "notify::path"), 0u);
  // Changes the storage that was let go. Were it still followed, the phase would replace the page,
  // and the path x/y would show a current button.
  vyx_standin_set(first.raw(), "phase", 2, nullptr);
  vyx_standin_set(first.raw(), "path", "x/y", nullptr);
  EXPECT_EQ(page(), "empty");
  EXPECT_FALSE(gtk_widget_get_visible(part("folder_current_button")));
  vyx_standin_set(first.raw(), "phase", 0, nullptr);

  // Disposal: nothing left on the storage or its model.
  auto model = second.model();
  // Observes the dialog without keeping it alive. That it cannot be locked after the destroy shows
  // that no closure or pending callback still holds a reference. `dialog_` must not be used from
  // there on.
  glib::WeakRef<GtkWidget> alive(GTK_WIDGET(dialog_));
  gtk_widget_destroy(GTK_WIDGET(dialog_));
  EXPECT_FALSE(alive.lock());
  EXPECT_EQ(handler_count(second.raw(), "notify::phase"), 0u);
  EXPECT_EQ(handler_count(second.raw(), "notify::path"), 0u);
  EXPECT_EQ(handler_count(model.get(), "items-changed"), 0u);
}

// Follows one name through the popover: refused while empty, kept after an error so that the user
// can try again, and cleared after a success. The name is sent exactly as typed, blanks included.
TEST_F(FilestorageTest, CreateFolderSendsOnlyANameAndKeepsThePopoverOnAnError) {
  shown_dialog();
  auto* entry = part<GtkEntry>("create_folder_entry");
  auto* create = part<GtkButton>("create_folder_button");
  GtkWidget* popover = part("create_folder_menu");
  gtk_toggle_button_set_active(part<GtkToggleButton>("create_folder_menu_button"), TRUE);
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_visible(popover) != FALSE; }));

  // Empty: "Create" insensitive, and Enter sends nothing.
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(create)));
  vyx_standin_clear_calls();
  // Emits what the Enter key triggers. The insensitive button does not cover this way, so the
  // entry's handler needs a check of its own against an empty name.
  g_signal_emit_by_name(entry, "activate");
  drain();
  EXPECT_THAT(calls("vyx_filestorage_create_folder_async"), IsEmpty());
  // One blank is a name: the check is for an empty text only, with no trimming. This fits the call
  // below, which sends the blanks at both ends of " My <Folder> ".
  gtk_entry_set_text(entry, " ");
  EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(create)));
  gtk_entry_set_text(entry, "");
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(create)));

  // An error: a warning, the popover stays with the name, no refresh.
  make_warnings_fatal();
  // Applies to the next creation only. The second attempt further down is not scripted and really
  // creates the folder under `root_`.
  vyx_standin_queue_error("vyx_filestorage_create_folder_async", G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "no way");
  gtk_entry_set_text(entry, " My <Folder> ");
  log().take();
  gtk_button_clicked(create);
  ASSERT_TRUE(run_until([&] { return vyx_standin_pending("vyx_filestorage_create_folder_async") == 0; }));
  drain();
  EXPECT_THAT(calls("vyx_filestorage_create_folder_async"), ElementsAre(::testing::HasSubstr("path= My <Folder> ")));
  // The whole list of records is compared, so a second message for the same failure would fail
  // here. The name appears in it unescaped, as it was typed.
  EXPECT_THAT(log().take(kDomain),
              ElementsAre(LogRecord{kDomain, G_LOG_LEVEL_WARNING, kDialogLog,
                                    "Failed to create directory for folder ' My <Folder> ': no way"}));
  EXPECT_TRUE(gtk_widget_get_visible(popover));
  EXPECT_STREQ(gtk_entry_get_text(entry), " My <Folder> ");
  EXPECT_THAT(calls("vyx_filestorage_list_refresh"), IsEmpty());

  // Success by Enter, untrimmed: the popover goes (its entry cleared), the listing is refreshed.
  g_signal_emit_by_name(entry, "activate");
  ASSERT_TRUE(run_until([&] { return !gtk_widget_get_visible(popover); }));
  // The calls have not been cleared since before the failed attempt, so a count of one also shows
  // that the failure did not refresh.
  EXPECT_EQ(calls("vyx_filestorage_list_refresh").size(), 1u);
  EXPECT_STREQ(gtk_entry_get_text(entry), "");
  ASSERT_TRUE(listed());
  // Reads the folder on disk: the name arrived with its leading and trailing blank and with the
  // angle brackets, neither trimmed nor escaped.
  EXPECT_THAT(folder_entries(root_.path()), ElementsAre(" My <Folder> "));
  ASSERT_TRUE(run_until([&] { return rows().size() == 1; }));
  EXPECT_EQ(row_name(rows().front()), " My <Folder> ");

  // Closing the popover clears the entry.
  gtk_toggle_button_set_active(part<GtkToggleButton>("create_folder_menu_button"), TRUE);
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_visible(popover) != FALSE; }));
  gtk_entry_set_text(entry, "typed");
  gtk_popover_popdown(GTK_POPOVER(popover));
  ASSERT_TRUE(run_until([&] { return !gtk_widget_get_visible(popover); }));
  EXPECT_STREQ(gtk_entry_get_text(entry), "");
}

// Checks the drop targets as GTK has them registered, then the visible drop zone, and last the
// upload itself by `drop_uris`. No real drag takes place, since that would need a second
// application.
TEST_F(FilestorageTest, DropsAreTakenFromOtherApplicationsAndUploadTheirFiles) {
  shown_dialog();
  // The two destinations.
  for (GtkWidget* widget : {GTK_WIDGET(dialog_), part("dropbox_overlay")}) {
    GtkTargetList* targets = gtk_drag_dest_get_target_list(widget);
    ASSERT_NE(targets, nullptr);
    GtkTargetEntry* table = nullptr;
    gint n = 0;
    // Turns the target list into an array whose entries can be read. The array is a copy with
    // strings of its own, so it has to be freed together with its length.
    table = gtk_target_table_new_from_list(targets, &n);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(table[0].target, "text/uri-list");
    // Restricts the drop to other applications; a drag that starts inside the viewer is not
    // offered to these destinations.
    EXPECT_EQ(table[0].flags, static_cast<guint>(GTK_TARGET_OTHER_APP));
    EXPECT_EQ(table[0].info, 0u);
    gtk_target_table_free(table, n);
  }
  // The dialog follows the motion without a highlight; the list area takes the drop, highlighted.
  EXPECT_EQ(gtk_drag_dest_get_track_motion(GTK_WIDGET(dialog_)), FALSE);
  EXPECT_FALSE(gtk_widget_get_state_flags(GTK_WIDGET(dialog_)) & GTK_STATE_FLAG_DROP_ACTIVE);

  // Motion over the dialog shows the dashed zone and its label; leaving the list hides it.
  GtkWidget* drop_box = part("drop_box");
  EXPECT_FALSE(gtk_widget_get_visible(drop_box));
  gboolean handled = FALSE;
  // Emitted without a drag context, with a position and time 0. The handler has to claim the
  // motion by returning TRUE, as GTK would otherwise treat the place as one that takes no drop.
  g_signal_emit_by_name(dialog_, "drag-motion", nullptr, 10, 10, 0u, &handled);
  EXPECT_TRUE(handled);
  EXPECT_TRUE(gtk_widget_get_visible(drop_box));
  // The label inside the zone is checked on its own, because a visible container can hold a child
  // that is still hidden.
  EXPECT_TRUE(gtk_widget_get_visible(gtk_bin_get_child(GTK_BIN(drop_box))));
  g_signal_emit_by_name(part("dropbox_overlay"), "drag-leave", nullptr, 0u);
  EXPECT_FALSE(gtk_widget_get_visible(drop_box));

  // Two files: one upload, in order; none: nothing.
  TempFolder local;
  write_file(local / "b.txt", "bb");
  write_file(local / "a.txt", "a");
  // The files are dropped as b, then a, against the alphabet. The recorded call must list them in
  // that order, which a sorted list would not do.
  glib::Unique<gchar> uri_b(g_filename_to_uri((local / "b.txt").c_str(), nullptr, nullptr));
  glib::Unique<gchar> uri_a(g_filename_to_uri((local / "a.txt").c_str(), nullptr, nullptr));
  vyx_standin_clear_calls();
  // A drop without files must not reach the storage or leave a notification about zero files.
  dialog_->drop_uris({});
  drain();
  EXPECT_THAT(calls("vyx_filestorage_upload_async"), IsEmpty());
  EXPECT_THAT(notifications(), IsEmpty());
  dialog_->drop_uris({uri_b.get(), uri_a.get()});
  // Waits for the call, since an upload is started asynchronously and may not have been recorded
  // when `drop_uris` returns.
  ASSERT_TRUE(run_until([] { return vyx_standin_count_calls("vyx_filestorage_upload_async") > 0; }));
  const std::string files = "files=[" + (local / "b.txt") + ", " + (local / "a.txt") + "]";
  EXPECT_THAT(calls("vyx_filestorage_upload_async"), ElementsAre(::testing::HasSubstr(files)));
  auto n = only_notification();
  ASSERT_TRUE(n);
  ASSERT_TRUE(ends_with(*n, "Files uploaded."));
  EXPECT_EQ(text(*n), "2 files successfully uploaded to storage root.");
  EXPECT_THAT(folder_entries(root_.path()), ElementsAre("a.txt", "b.txt"));
}

// ---- Rows

TEST_F(FilestorageTest, RowsShowTheirEntryAndOfferWhatItsKindAllows) {
  shown_dialog();
  // A fixed date in UTC, so that the text expected for the timestamp is the same on every machine.
  glib::Unique<GTimeZone> utc(g_time_zone_new_utc());
  glib::Unique<GDateTime> date(g_date_time_new(utc.get(), 2026, 3, 7, 15, 4, 0));
  std::vector<VyxFilestorageItem*> items = {
      vyx_standin_filestorage_item_new("docs/report.pdf", "report.pdf", 1, 1536, date.get()),
      vyx_standin_filestorage_item_new("docs/undated.txt", "undated.txt", 1, 0, nullptr),
      vyx_standin_filestorage_item_new("docs/sub", "sub", 0, 4096, nullptr),
      vyx_standin_filestorage_item_new("docs/odd", "odd", 5, 10, nullptr)};
  // Replaces the storage's entries without a folder behind them. This allows kinds and dates that
  // files on disk could not provide, such as an entry of the unknown kind 5 or a file without a
  // date.
  vyx_standin_filestorage_set_items(storage().raw(), items.data(), static_cast<guint>(items.size()));
  // Each constructor call returned a reference that belongs to this test; the storage holds what
  // it needs after the call above.
  for (auto* item : items) g_object_unref(item);
  // The dialog follows changes of the phase. Going through 1 makes the return to 0 such a change,
  // so the dialog shows the new entries as if a listing had just ended.
  vyx_standin_set(storage().raw(), "phase", 1, nullptr);
  vyx_standin_set(storage().raw(), "phase", 0, nullptr);
  ASSERT_EQ(rows().size(), 4u);

  struct Want {
    const char* name;
    const char* icon;
    const char* tooltip;
    std::string size;
    std::string timestamp;
    std::vector<std::string> enabled;
  };
  // Kind 1 is a file, kind 0 a folder, and the unknown kind 5 is drawn like a folder. Sizes are
  // decimal: 1536 bytes are 1.536 kB, shown as "1.5 kB" with a no-break space. Only files show a
  // size; the folder's 4096 is replaced by " - ". "Download" and "delete" are for files only,
  // while "open-folder" stays enabled on every kind.
  const std::vector<Want> wants = {
      {"report.pdf",
       "glimra-icon-document-symbolic",
       "Download",
       "1.5\u00a0kB",
       "03/07/2026, 3:04 PM",
       {"open-folder", "download", "rename", "delete"}},
      {"undated.txt",
       "glimra-icon-document-symbolic",
       "Download",
       "0 bytes",
       "",
       {"open-folder", "download", "rename", "delete"}},
      {"sub", "glimra-icon-folder-symbolic", "Open", " - ", "", {"open-folder", "rename"}},
      {"odd", "glimra-icon-folder-symbolic", "Open", " - ", "", {"open-folder", "rename"}}};
  for (const Want& want : wants) {
    VyxFilestorageListBoxRow* row = row_named(want.name);
    ASSERT_NE(row, nullptr);
    const char* icon = nullptr;
    GtkIconSize size = GTK_ICON_SIZE_INVALID;
    gtk_image_get_icon_name(row_part<GtkImage>(row, "icon"), &icon, &size);
    EXPECT_STREQ(icon, want.icon) << want.name;
    EXPECT_EQ(size, 3) << want.name;
    glib::Unique<gchar> tooltip(gtk_widget_get_tooltip_text(row_part(row, "filename_link_button")));
    EXPECT_STREQ(tooltip.get(), want.tooltip) << want.name;
    EXPECT_EQ(gtk_label_get_text(row_part<GtkLabel>(row, "size_label")), want.size) << want.name;
    EXPECT_EQ(gtk_label_get_text(row_part<GtkLabel>(row, "timestamp_label")), want.timestamp) << want.name;
    std::vector<std::string> enabled;
    // Collects the enabled actions in a fixed order, the one used in the table, so the two lists
    // can be compared directly.
    for (const char* action : {"open-folder", "download", "rename", "delete"})
      if (g_action_group_get_action_enabled(row_actions(row), action)) enabled.emplace_back(action);
    EXPECT_EQ(enabled, want.enabled) << want.name;
    EXPECT_FALSE(gtk_widget_get_visible(row_part(row, "filename_entry"))) << want.name;
  }
  EXPECT_EQ(filestorage_timestamp_text(nullptr), "");
  // The folder's icon is the viewer's own drawing, not the storage's (that of the window's file
  // storage button).
  for (const char* icon : {"glimra-icon-folder-symbolic", "glimra-icon-document-symbolic"}) {
    // A name that no icon theme or resource provides is drawn as a placeholder without an error.
    // Asking for the bundled file is how the test notices a missing drawing.
    const std::string path = std::string("/com/ostrel/corvanesclient/icons/scalable/actions/") + icon + ".svg";
    EXPECT_TRUE(g_resources_get_info(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr)) << path;
  }

  // Clicking a name: a folder is listed, an unknown kind does nothing (its download is off),
  // and a file is downloaded (here it is missing on the storage: the download fails).
  vyx_standin_clear_calls();
  log().take();
  for (const char* name : {"odd", "sub"}) {
    gboolean handled = FALSE;
    // A handled "activate-link" stops the link button's default, which is to open its URI in an
    // outside application.
    g_signal_emit_by_name(row_part(row_named(name), "filename_link_button"), "activate-link", &handled);
    EXPECT_TRUE(handled) << name;
  }
  EXPECT_THAT(calls("vyx_filestorage_list_folder"), ElementsAre(::testing::HasSubstr("path=docs/sub")));
  EXPECT_THAT(calls("vyx_filestorage_download_async"), IsEmpty());
  // The exact log shows how far each click got. For "odd" only the activation is written and no
  // action follows; for "sub" the folder is opened.
  EXPECT_THAT(log().take(kDomain),
              ElementsAre(LogRecord{kDomain, G_LOG_LEVEL_DEBUG, kRowLog, "Link 'docs/odd' activated"},
                          LogRecord{kDomain, G_LOG_LEVEL_DEBUG, kRowLog, "Link 'docs/sub' activated"},
                          LogRecord{kDomain, G_LOG_LEVEL_DEBUG, kRowLog, "Open folder 'docs/sub'"}));
  ASSERT_TRUE(listed());
}

// Compares the geometry of the headings with that of each row. The rows are laid out separately
// from the headings, so their columns line up only if both get the same widths, whatever text a
// row holds.
TEST_F(FilestorageTest, TheListsColumnsStandUnderTheirHeadings) {
  // The viewer's style sheet, as the application gives it to the screen (the header's padding).
  glib::Ref<GtkCssProvider> style = glib::adopt_ref(gtk_css_provider_new());
  glib::Ref<GFile> sheet = glib::adopt_ref(g_file_new_for_uri("resource:///com/ostrel/corvanesclient/css/style.css"));
  ASSERT_TRUE(gtk_css_provider_load_from_file(style.get(), sheet.get(), nullptr));
  // The style applies to the whole screen and so to every later test in the process. The
  // destructor removes it also when an ASSERT leaves the test early. It is declared after `style`
  // and therefore destroyed before it, while the provider still exists.
  struct Styled {
    GtkStyleProvider* provider;
    explicit Styled(GtkStyleProvider* p) : provider(p) {
      gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), provider,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    ~Styled() { gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), provider); }
  } styled(GTK_STYLE_PROVIDER(style.get()));
  shown_dialog();
  glib::Unique<GTimeZone> utc(g_time_zone_new_utc());
  // The entries differ on purpose: no date, a short time (6:19 AM), a long one (10:05 PM), a small
  // and a large size, a short and a long name. A column that took its width from its content would
  // be out of line in at least one row.
  glib::Unique<GDateTime> morning(g_date_time_new(utc.get(), 2026, 12, 15, 6, 19, 0));
  glib::Unique<GDateTime> evening(g_date_time_new(utc.get(), 2026, 11, 2, 22, 5, 0));
  std::vector<VyxFilestorageItem*> items = {
      vyx_standin_filestorage_item_new("Projects", "Projects", 0, 4096, nullptr),
      vyx_standin_filestorage_item_new("notes.txt", "notes.txt", 1, 6, morning.get()),
      vyx_standin_filestorage_item_new("a report with a rather long name.pdf", "a report with a rather long name.pdf",
                                       1, 153600, evening.get())};
  vyx_standin_filestorage_set_items(storage().raw(), items.data(), static_cast<guint>(items.size()));
  for (auto* item : items) g_object_unref(item);
  vyx_standin_set(storage().raw(), "phase", 1, nullptr);
  vyx_standin_set(storage().raw(), "phase", 0, nullptr);
  ASSERT_EQ(rows().size(), 3u);

  GtkWidget* window = GTK_WIDGET(dialog_);
  GtkWidget* last_update = label_reading(window, "Last update");
  GtkWidget* size = label_reading(window, "Size");
  ASSERT_NE(last_update, nullptr);
  ASSERT_NE(size, nullptr);
  // GTK reports a width of 1 for a widget that has not been given its place yet. Comparing before
  // that would find equal numbers that say nothing about the layout.
  ASSERT_TRUE(run_until([&] {
    for (auto* row : rows())
      if (gtk_widget_get_allocated_width(row_part(row, "size_label")) <= 1) return false;
    return gtk_widget_get_allocated_width(size) > 1;
  })) << "the rows were never laid out";
  drain();
  for (auto* row : rows()) {
    const std::string name = row_name(row);
    GtkWidget* timestamp = row_part(row, "timestamp_label");
    GtkWidget* bytes = row_part(row, "size_label");
    // Start and width are both compared. An equal start alone would still allow a column that runs
    // on under the next heading.
    EXPECT_EQ(left_in(timestamp, window), left_in(last_update, window)) << name;
    EXPECT_EQ(gtk_widget_get_allocated_width(timestamp), gtk_widget_get_allocated_width(last_update)) << name;
    EXPECT_EQ(left_in(bytes, window), left_in(size, window)) << name;
    EXPECT_EQ(gtk_widget_get_allocated_width(bytes), gtk_widget_get_allocated_width(size)) << name;
  }
}

// Names of 200 characters would ask for far more than the dialog's 640 pixels. The test measures
// that the window does not grow and that the buttons at the right edge stay inside it, on the
// list, in the folder with the long name and on the error page.
TEST_F(FilestorageTest, LongNamesAreCutInTheirMiddleAndTheDialogKeepsItsWidth) {
  constexpr int kDialogWidth = 640;  // the width it opens at, its smallest
  const std::string long_name = std::string(196, 'n') + ".pdf";
  const std::string long_folder(200, 'f');
  ASSERT_EQ(long_name.size(), 200u);
  write_file(root_ / long_name, "long");
  write_file(root_ / "short.txt", "short");
  ASSERT_EQ(g_mkdir((root_ / long_folder).c_str(), 0700), 0);
  write_file(root_ / (long_folder + "/inside.txt"), "in");

  // Listed before it opens: the rows are there when the dialog takes its size.
  auto created = VyxFilestorageDialog::create();
  // Sets `dialog_` by hand and does without `shown_dialog`, which would present the window before
  // its rows exist. A window takes its first size from the content it has when it is shown.
  dialog_ = created.get();
  adopt_toplevel(GTK_WIDGET(dialog_));
  dialog_->set_client(*client_);
  ASSERT_TRUE(listed());
  ASSERT_EQ(rows().size(), 3u);
  gtk_window_present(GTK_WINDOW(dialog_));

  GtkWidget* window = GTK_WIDGET(dialog_);
  // Waits until the window is mapped and each row has been given its place. An empty list passes
  // as soon as the window is mapped, since there is no row to wait for.
  const auto laid_out = [&] {
    return run_until([&] {
             if (!gtk_widget_get_mapped(window)) return false;
             for (auto* row : rows())
               if (gtk_widget_get_allocated_width(row_part(row, "size_label")) <= 1) return false;
             return true;
           }) &&
           (drain(), true);
  };
  // The dialog's width, and each widget from its left edge to its right one inside it.
  const auto fits = [&](const std::string& when, const std::vector<std::pair<std::string, GtkWidget*>>& widgets) {
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    EXPECT_LE(width, kDialogWidth) << when;
    GdkRectangle area{};
    gdk_monitor_get_workarea(
        gdk_display_get_monitor_at_window(gtk_widget_get_display(window), gtk_widget_get_window(window)), &area);
    EXPECT_LE(width, area.width) << when;
    // Inside the window, and on the screen.
    const int inside = std::min(gtk_widget_get_allocated_width(window), area.x + area.width);
    for (const auto& [name, widget] : widgets) {
      const int left = left_in(widget, window);
      EXPECT_GE(left, 0) << when << ": " << name;
      EXPECT_LE(left + gtk_widget_get_allocated_width(widget), inside) << when << ": " << name;
    }
  };
  // Called anew for each check because the rows are replaced by every listing. The buttons and the
  // columns at the right are what a name that is too wide would push out of the window.
  const auto row_columns = [&] {
    std::vector<std::pair<std::string, GtkWidget*>> out = {
        {"upload_button", part("upload_button")}, {"create_folder_menu_button", part("create_folder_menu_button")}};
    for (auto* row : rows()) {
      // Only for the messages: twelve characters are enough to tell the rows apart, and a failure
      // does not print 200 of them.
      const std::string name = row_name(row).substr(0, 12);
      out.emplace_back(name + " size", row_part(row, "size_label"));
      out.emplace_back(name + " menu", row_part(row, "actions_menu_button"));
    }
    return out;
  };
  ASSERT_TRUE(laid_out()) << "the rows were never laid out";
  fits("opened", row_columns());

  // A name cut short shows whole in its tooltip; one that fits keeps what a click does.
  struct Want {
    std::string name;
    std::string tooltip;
  };
  // The tooltip depends on whether the label was cut, so this can be read only after the layout. A
  // file or folder with a long name shows its full name there, while "short.txt" keeps "Download".
  for (const Want& want :
       std::vector<Want>{{long_name, long_name}, {long_folder, long_folder}, {"short.txt", "Download"}}) {
    VyxFilestorageListBoxRow* row = row_named(want.name);
    ASSERT_NE(row, nullptr);
    GtkWidget* link = row_part(row, "filename_link_button");
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(link));
    ASSERT_TRUE(GTK_IS_LABEL(label));
    EXPECT_EQ(gtk_label_get_ellipsize(GTK_LABEL(label)), PANGO_ELLIPSIZE_MIDDLE) << want.tooltip;
    glib::Unique<gchar> tooltip(gtk_widget_get_tooltip_text(link));
    EXPECT_STREQ(tooltip.get(), want.tooltip.c_str());
  }

  // A new name on the link (a rename, before the listing shows it) is cut as well.
  const std::string renamed = std::string(196, 'r') + ".txt";
  VyxFilestorageListBoxRow* short_row = row_named("short.txt");
  ASSERT_NE(short_row, nullptr);
  g_action_group_activate_action(row_actions(short_row), "rename", nullptr);
  gtk_entry_set_text(row_part<GtkEntry>(short_row, "filename_entry"), renamed.c_str());
  g_signal_emit_by_name(row_part(short_row, "filename_entry"), "activate");
  // Fetched again after the rename, since a button may build a new child for a new text. The
  // setting that cuts a name in its middle has to hold for that label too.
  GtkWidget* renamed_label = gtk_bin_get_child(GTK_BIN(row_part(short_row, "filename_link_button")));
  ASSERT_TRUE(GTK_IS_LABEL(renamed_label));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(renamed_label)), renamed.c_str());
  EXPECT_EQ(gtk_label_get_ellipsize(GTK_LABEL(renamed_label)), PANGO_ELLIPSIZE_MIDDLE);
  // Waits for the file on disk before the listing, so that the rename has really been carried out
  // and the rows read afterwards are those of the refresh.
  ASSERT_TRUE(run_until([&] { return g_file_test((root_ / renamed).c_str(), G_FILE_TEST_EXISTS); }));
  ASSERT_TRUE(listed());

  // Inside the long folder: its name on the breadcrumb, then on the error page of a listing that
  // fails there.
  dialog_->open_folder(long_folder);
  ASSERT_TRUE(run_until([&] { return storage().path() == long_folder; }));
  ASSERT_TRUE(listed());
  ASSERT_TRUE(laid_out());
  GtkWidget* current = part("folder_current_button");
  ASSERT_TRUE(gtk_widget_get_visible(current));
  auto in_folder = row_columns();
  in_folder.emplace_back("folder_current_button", current);
  fits("in the long folder", in_folder);
  // The same long name now stands inside a sentence on the error page, in a label that is not part
  // of the list and so needs its own way of keeping to the width.
  vyx_standin_queue_error("vyx_standin_filestorage_listing", G_IO_ERROR, G_IO_ERROR_FAILED, "listing failed");
  storage().list_refresh();
  ASSERT_TRUE(run_until([&] { return page() == "error"; }));
  ASSERT_TRUE(listed());
  GtkWidget* error = part("files_empty_folder_label");
  // The label is on a page of the stack that was hidden until now. It has a meaningful place only
  // once it is mapped and has been allocated.
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(error) && gtk_widget_get_allocated_width(error) > 1; }));
  drain();
  EXPECT_EQ(gtk_label_get_text(part<GtkLabel>("files_empty_folder_label")),
            "Failed to list files in " + long_folder + ".");
  fits("its listing failed", {{"files_empty_folder_label", error}});
}

// Goes through the ways in which a rename can end: cancelled, left, empty, refused by the storage
// and accepted. Only the last two send a call, and both refresh, because the link already shows
// the typed name and only a listing brings back the storage's.
TEST_F(FilestorageTest, RenameSendsOnlyAnAcceptedNameAndRefreshesEitherWay) {
  write_file(root_ / "old.txt", "content");
  shown_dialog();
  ASSERT_EQ(rows().size(), 1u);
  // Takes the row from the list each time, as the refresh after a rename may have replaced it, and
  // checks that the entry has taken the link's place with the current name in it.
  const auto start_rename = [&]() -> VyxFilestorageListBoxRow* {
    VyxFilestorageListBoxRow* row = rows().front();
    g_action_group_activate_action(row_actions(row), "rename", nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(row_part(row, "filename_entry")));
    EXPECT_FALSE(gtk_widget_get_visible(row_part(row, "filename_link_button")));
    EXPECT_STREQ(gtk_entry_get_text(row_part<GtkEntry>(row, "filename_entry")), "old.txt");
    return row;
  };
  const auto in_link_mode = [&](VyxFilestorageListBoxRow* row) {
    return gtk_widget_get_visible(row_part(row, "filename_link_button")) &&
           !gtk_widget_get_visible(row_part(row, "filename_entry"));
  };
  vyx_standin_clear_calls();

  // The cancel icon, a loss of focus, and an empty name send nothing.
  VyxFilestorageListBoxRow* row = start_rename();
  // The secondary icon of the entry is the cancel button. It is pressed by its signal, without an
  // event, because only the position of the icon matters.
  g_signal_emit_by_name(row_part(row, "filename_entry"), "icon-press", GTK_ENTRY_ICON_SECONDARY, nullptr);
  EXPECT_TRUE(in_link_mode(row));
  row = start_rename();
  GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
  // Starts as TRUE, so that the FALSE expected below must have come from the handler. The event
  // has to go on to the entry, which does its own work when it loses the focus.
  gboolean stop = TRUE;
  g_signal_emit_by_name(row_part(row, "filename_entry"), "focus-out-event", focus, &stop);
  gdk_event_free(focus);
  EXPECT_FALSE(stop);
  EXPECT_TRUE(in_link_mode(row));
  row = start_rename();
  // An empty name counts as a cancel: nothing is sent, and the link keeps the old name.
  gtk_entry_set_text(row_part<GtkEntry>(row, "filename_entry"), "");
  g_signal_emit_by_name(row_part(row, "filename_entry"), "activate");
  EXPECT_TRUE(in_link_mode(row));
  EXPECT_EQ(row_name(row), "old.txt");
  drain();
  EXPECT_THAT(calls("vyx_filestorage_move_async"), IsEmpty());
  EXPECT_THAT(calls("vyx_filestorage_list_refresh"), IsEmpty());

  // An error: logged, the link shows the typed name until the refresh brings the storage's.
  make_warnings_fatal();
  log().take();
  vyx_standin_queue_error("vyx_filestorage_move_async", G_IO_ERROR, G_IO_ERROR_EXISTS, "taken");
  row = start_rename();
  gtk_entry_set_text(row_part<GtkEntry>(row, "filename_entry"), "R&D <v2>.txt");
  g_signal_emit_by_name(row_part(row, "filename_entry"), "activate");
  EXPECT_TRUE(in_link_mode(row));
  // The typed name is on the link at once, before the storage has answered. If the storage refuses
  // it, this is wrong for a moment, until the refresh restores "old.txt".
  EXPECT_EQ(row_name(row), "R&D <v2>.txt");
  // After an error there is a refresh as well. Without it the row would go on showing a name that
  // the storage never accepted.
  ASSERT_TRUE(run_until([&] { return calls("vyx_filestorage_list_refresh").size() == 1; }));
  EXPECT_THAT(calls("vyx_filestorage_move_async"), ElementsAre(::testing::HasSubstr("new_name=R&D <v2>.txt")));
  auto records = log().take(kDomain);
  EXPECT_THAT(records, ::testing::Contains(
                           LogRecord{kDomain, G_LOG_LEVEL_DEBUG, kRowLog, "Rename edit accepted: R&D <v2>.txt"}));
  EXPECT_THAT(records, ::testing::Contains(LogRecord{kDomain, G_LOG_LEVEL_WARNING, kRowLog, "Rename failed: taken"}));
  ASSERT_TRUE(listed());
  ASSERT_TRUE(run_until([&] { return rows().size() == 1 && row_name(rows().front()) == "old.txt"; }));

  // Success, untrimmed: the storage renames the file and the listing shows it.
  row = start_rename();
  gtk_entry_set_text(row_part<GtkEntry>(row, "filename_entry"), " new.txt");
  g_signal_emit_by_name(row_part(row, "filename_entry"), "activate");
  // Two, because the calls have not been cleared since before the refused rename: one refresh for
  // that and one for this success.
  ASSERT_TRUE(run_until([&] { return calls("vyx_filestorage_list_refresh").size() == 2; }));
  ASSERT_TRUE(listed());
  // The leading blank is kept on disk, so the name was not trimmed on its way to the storage.
  EXPECT_THAT(folder_entries(root_.path()), ElementsAre(" new.txt"));
  ASSERT_TRUE(run_until([&] { return rows().size() == 1 && row_name(rows().front()) == " new.txt"; }));
}

// Neither outcome makes the row ask for a refresh. After an error the list stays as it is, since
// nothing has changed.
TEST_F(FilestorageTest, DeleteAsksNothingAndAnErrorIsOnlyLogged) {
  write_file(root_ / "gone.txt", "x");
  write_file(root_ / "kept.txt", "y");
  shown_dialog();
  ASSERT_EQ(rows().size(), 2u);
  make_warnings_fatal();
  // One scripted refusal, used by the first delete. The second delete is not scripted and removes
  // the file from `root_`.
  vyx_standin_queue_error("vyx_filestorage_delete_async", G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "refused");
  log().take();
  vyx_standin_clear_calls();
  g_action_group_activate_action(row_actions(row_named("kept.txt")), "delete", nullptr);
  ASSERT_TRUE(run_until([&] { return vyx_standin_pending("vyx_filestorage_delete_async") == 0; }));
  drain();
  // The error is a single warning in the log. There is no notification or dialog for it, and the
  // exact list makes sure that nothing else is logged.
  EXPECT_THAT(log().take(kDomain),
              ElementsAre(LogRecord{kDomain, G_LOG_LEVEL_WARNING, kRowLog, "Delete failed: refused"}));
  EXPECT_THAT(calls("vyx_filestorage_list_refresh"), IsEmpty());
  EXPECT_EQ(rows().size(), 2u);

  g_action_group_activate_action(row_actions(row_named("gone.txt")), "delete", nullptr);
  ASSERT_TRUE(run_until([&] { return folder_entries(root_.path()) == std::vector<std::string>{"kept.txt"}; }));
  // The calls were cleared before the first delete, so this covers both: the row sends no refresh
  // even when the file is gone.
  EXPECT_THAT(calls("vyx_filestorage_list_refresh"), IsEmpty());
  ASSERT_TRUE(listed());
}

// ---- By keyboard and screen reader

// The focus widget of the dialog's window.
GtkWidget* focus_of(VyxFilestorageDialog* dialog) { return gtk_window_get_focus(GTK_WINDOW(dialog)); }

// A list of folders and files used with the keyboard alone, real keys in the dialog: Tab from the
// path bar comes to the first row, the arrows go from row to row, Tab goes to a row's name and
// actions and then out of the list; Enter on a folder's row opens it and on a file's row downloads
// it. Every control that shows has a name of its own; a row renamed or deleted with the focus
// leaves it on the row in its place.
TEST_F(FilestorageTest, RowsAreReachedAndUsedByKeyboardAndEachControlIsNamed) {
  using corvanes::testing::press_key;
  ASSERT_EQ(g_mkdir((root_ / "Docs").c_str(), 0700), 0);
  write_file(root_ / "Docs/inside.txt", "in");
  write_file(root_ / "alpha.txt", "a");
  write_file(root_ / "notes.txt", "n");
  write_file(root_ / "zeta.txt", "z");
  VyxFilestorageDialog* dialog = shown_dialog();
  GtkWidget* window = GTK_WIDGET(dialog);
  ASSERT_EQ(rows().size(), 4u);
  // Folders come before files, so "Docs" is at index 0, followed by alpha.txt, notes.txt and
  // zeta.txt. The focus checks below rely on these positions.
  ASSERT_EQ(row_name(rows()[0]), "Docs");
  GtkWidget* list = part("files_list_box");

  // Names: the header bar's buttons by what they do, each row by its words, a row's actions and
  // rename field by its file.
  EXPECT_EQ(accessible_name(part("upload_button")), "Upload file");
  EXPECT_EQ(accessible_name(part("create_folder_menu_button")), "Create folder");
  EXPECT_EQ(accessible_name(part("create_folder_entry")), "Folder Name");
  VyxFilestorageListBoxRow* notes = row_named("notes.txt");
  ASSERT_NE(notes, nullptr);
  // Only the start is compared, because size and date follow the name and the date is that of the
  // file just written.
  EXPECT_THAT(accessible_name(notes), ::testing::StartsWith("File notes.txt, "));
  EXPECT_THAT(accessible_name(rows()[0]), ::testing::StartsWith("Folder Docs"));
  EXPECT_EQ(accessible_name(row_part(notes, "actions_menu_button")), "Actions for notes.txt");
  EXPECT_EQ(accessible_name(row_part(notes, "filename_entry")), "New name for notes.txt");
  viewer::testing::expect_controls_named_apart(window);

  // The dialog has the keyboard, as when the user opened it (the test display has no window
  // manager to give it).
  GdkEvent* focus_in = gdk_event_new(GDK_FOCUS_CHANGE);
  focus_in->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  focus_in->focus_change.send_event = TRUE;
  focus_in->focus_change.in = TRUE;
  // GTK moves the focus between widgets also in a window that is not active, but a widget counts
  // as focused only when its window has the keyboard. This event gives the window that state.
  gtk_widget_send_focus_change(window, focus_in);
  gdk_event_free(focus_in);

  // Tab from the path bar to the first row, the arrows down the rows.
  gtk_widget_grab_focus(part("folder_root_button"));
  ASSERT_TRUE(press_key(window, GDK_KEY_Tab));
  EXPECT_EQ(focus_of(dialog), GTK_WIDGET(rows()[0])) << "Tab from the path bar";
  ASSERT_TRUE(press_key(window, GDK_KEY_Down));
  // From row 0 two steps down lead to row 2, and one up to row 1, the row whose controls the next
  // steps visit.
  ASSERT_TRUE(press_key(window, GDK_KEY_Down));
  EXPECT_EQ(focus_of(dialog), GTK_WIDGET(rows()[2])) << "two rows down";
  ASSERT_TRUE(press_key(window, GDK_KEY_Up));
  EXPECT_EQ(focus_of(dialog), GTK_WIDGET(rows()[1]));
  // Tab to the row's name, its actions, then out of the list; Shift+Tab back to the row.
  ASSERT_TRUE(press_key(window, GDK_KEY_Tab));
  EXPECT_EQ(focus_of(dialog), row_part(rows()[1], "filename_link_button"));
  ASSERT_TRUE(press_key(window, GDK_KEY_Tab));
  EXPECT_EQ(focus_of(dialog), row_part(rows()[1], "actions_menu_button"));
  ASSERT_TRUE(press_key(window, GDK_KEY_Tab));
  ASSERT_NE(focus_of(dialog), nullptr);
  // A row has two stops of its own, its name and its menu button. After them Tab must leave the
  // list and not enter the next row, or a long list would take two presses for each row to get
  // past.
  EXPECT_FALSE(gtk_widget_is_ancestor(focus_of(dialog), list)) << "Tab after the last control leaves the list";
  // With Shift held, the Tab key gives this key value and not the plain Tab. The focus returns to
  // the row as a whole, not to the menu button from which it left the list.
  ASSERT_TRUE(press_key(window, GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK));
  EXPECT_EQ(focus_of(dialog), GTK_WIDGET(rows()[1])) << "Shift+Tab comes back to the row last left";

  // Enter on a file's row downloads it, as a click on its name does.
  vyx_standin_clear_calls();
  gtk_widget_grab_focus(GTK_WIDGET(row_named("zeta.txt")));
  ASSERT_TRUE(press_key(window, GDK_KEY_Return));
  // Waiting for the file in the download folder shows that the key went all the way to the storage
  // and not only to the row's handler.
  ASSERT_TRUE(run_until([&] { return folder_entries(downloads_.path()) == std::vector<std::string>{"zeta.txt"}; }));

  // Delete with the focus on the row's actions: the row in its place takes the focus.
  gtk_widget_grab_focus(row_part(row_named("notes.txt"), "actions_menu_button"));
  // The focused menu button disappears together with its row. Without care the focus would be
  // lost, and a keyboard user would have to start again from the top of the window.
  g_action_group_activate_action(row_actions(row_named("notes.txt")), "delete", nullptr);
  ASSERT_TRUE(run_until([&] { return rows().size() == 3u; }));
  ASSERT_TRUE(listed());
  // "notes.txt" was at index 2. After the delete that place belongs to "zeta.txt", which is why
  // the focus is expected there.
  ASSERT_TRUE(run_until([&] { return focus_of(dialog) == GTK_WIDGET(row_named("zeta.txt")); }))
      << "the focus after a delete is on " << (focus_of(dialog) ? G_OBJECT_TYPE_NAME(focus_of(dialog)) : "nothing");

  // Rename typed into the row's field: Enter sends it, and the renamed row keeps the focus.
  VyxFilestorageListBoxRow* alpha = row_named("alpha.txt");
  g_action_group_activate_action(row_actions(alpha), "rename", nullptr);
  gtk_widget_grab_focus(row_part(alpha, "filename_entry"));
  gtk_entry_set_text(row_part<GtkEntry>(alpha, "filename_entry"), "beta.txt");
  ASSERT_TRUE(press_key(window, GDK_KEY_Return));
  // Polls with the quiet lookup, as the new name shows up only with the next listing. The count of
  // three is "Docs", "beta.txt" and "zeta.txt".
  ASSERT_TRUE(run_until([&] { return folder_entries(root_.path()).size() == 3u && row_named_quietly("beta.txt"); }));
  ASSERT_TRUE(listed());
  ASSERT_TRUE(run_until([&] {
    GtkWidget* focus = focus_of(dialog);
    // The focus has to be on a list row itself, not on a child of it, and the row has to belong to
    // the present list and not to one already taken out.
    return focus && GTK_IS_LIST_BOX_ROW(focus) && gtk_widget_get_parent(focus) == list;
  })) << "the focus after a rename is on "
      << (focus_of(dialog) ? G_OBJECT_TYPE_NAME(focus_of(dialog)) : "nothing");

  // Enter on a folder's row opens it.
  vyx_standin_clear_calls();
  gtk_widget_grab_focus(GTK_WIDGET(rows()[0]));
  ASSERT_TRUE(press_key(window, GDK_KEY_Return));
  // The path is optional, and the comparison has to work while it is not set.
  ASSERT_TRUE(run_until([&] { return storage().path().value_or("") == "Docs"; }));
  ASSERT_TRUE(listed());
  EXPECT_THAT(calls("vyx_filestorage_list_folder"), ElementsAre(::testing::HasSubstr("path=Docs")));
}

// ---- Downloads

TEST_F(FilestorageTest, ADownloadShowsItsProgressAndEndsNamingItsFolder) {
  const std::string content(200000, 'd');
  write_file(root_ / "big & <odd>.bin", content);
  shown_dialog();
  // The pace is a number of bytes and a pause in milliseconds. 200000 bytes in pieces of 4096 make
  // 49 steps of 2 ms, about a tenth of a second: enough to see the progress between 0 and 1, short
  // enough not to slow the test.
  vyx_standin_filestorage_set_pace(storage().raw(), 4096, 2);
  VyxFilestorageListBoxRow* row = rows().front();
  EXPECT_EQ(text_of(row, "download-folder-name"), downloads_name());
  vyx_standin_clear_calls();
  gboolean handled = FALSE;
  g_signal_emit_by_name(row_part(row, "filename_link_button"), "activate-link", &handled);
  EXPECT_TRUE(handled);
  auto n = only_notification();
  ASSERT_TRUE(n);
  EXPECT_EQ(heading(*n), "Download in progress");
  // Notification texts are markup, so the file name is escaped in them. The target compared below
  // carries the same name unescaped, because it is data for the "Stop" action and not something to
  // display.
  EXPECT_EQ(text(*n), "big &amp; &lt;odd&gt;.bin is downloading to " + downloads_name() + " folder");
  EXPECT_EQ(primary(*n), "Stop");
  EXPECT_EQ(primary_target(*n), "('big & <odd>.bin', uint64 " + std::to_string(n->id()) + ")");
  EXPECT_EQ(level(*n), 0);
  // The bar moves between 0 and 1.
  EXPECT_TRUE(run_until([&] {
    // The bar's value is a fraction strictly between both ends here. The value 1 is expected only
    // after the download has ended.
    const double progress = n->progress();
    return progress > 0 && progress < 1;
  }));
  ASSERT_TRUE(ends_with(*n, "File downloaded."));
  EXPECT_EQ(text(*n), "File big &amp; &lt;odd&gt;.bin downloaded to " + downloads_name() + ".");
  EXPECT_EQ(n->progress(), 1.0);
  EXPECT_EQ(level(*n), 0);
  // The file on disk has the raw name and all of its bytes: the escaping is for the texts alone.
  EXPECT_EQ(file_content(downloads_ / "big & <odd>.bin"), content);
  // "Dismiss" removes it.
  click(*n);
  EXPECT_TRUE(run_until([&] { return !stored(*n); }));
}

TEST_F(FilestorageTest, ADownloadEndsNamingTheFileItWrote) {
  // A file of the entry's name in the download folder stays: the storage writes the next free
  // numbered name, and the end text names that file.
  struct Case {
    // `shown` is separate from `written` because the text is markup: "R&D <v2> (1).txt" on disk
    // reads "R&amp;D &lt;v2&gt; (1).txt" in the notification.
    std::string remote;
    std::vector<std::string> taken;  // in the download folder before the download
    std::string written;
    std::string shown;  // the name in the end text, as markup
  };
  // The number goes before the extension and starts at 1. A taken "notes.txt" gives "notes
  // (1).txt", and with that taken too, "notes (2).txt". The plain name comes first: when only
  // "notes (1).txt" exists, the download is written as "notes.txt".
  const std::vector<Case> cases = {
      {"notes.txt", {}, "notes.txt", "notes.txt"},
      {"notes.txt", {"notes.txt"}, "notes (1).txt", "notes (1).txt"},
      {"notes.txt", {"notes.txt", "notes (1).txt"}, "notes (2).txt", "notes (2).txt"},
      {"notes.txt", {"notes (1).txt"}, "notes.txt", "notes.txt"},
      {"R&D <v2>.txt", {"R&D <v2>.txt"}, "R&D <v2> (1).txt", "R&amp;D &lt;v2&gt; (1).txt"},
  };
  write_file(root_ / "notes.txt", "remote notes");
  write_file(root_ / "R&D <v2>.txt", "remote R&D");
  shown_dialog();
  std::size_t count = 0;
  for (const Case& c : cases) {
    // Each case starts with an empty download folder, as a file left by the case before would
    // shift the next free number.
    for (const std::string& entry : folder_entries(downloads_.path()))
      ASSERT_EQ(g_remove((downloads_ / entry).c_str()), 0);
    for (const std::string& name : c.taken) write_file(downloads_ / name, "local");
    VyxFilestorageListBoxRow* row = row_named(c.remote);
    ASSERT_NE(row, nullptr);
    g_action_group_activate_action(row_actions(row), "download", nullptr);
    // The notifications of earlier cases are not dismissed, so the store grows by one in each
    // round and the newest is the last.
    auto all = notifications_when(++count);
    ASSERT_EQ(all.size(), count);
    const vyx::Notification& n = all.back();
    ASSERT_TRUE(ends_with(n, "File downloaded.")) << c.written;
    EXPECT_EQ(text(n), "File " + c.shown + " downloaded to " + downloads_name() + ".") << c.written;
    // Both halves of the rule: the new file has the remote content, and the files that were in the
    // way still have theirs.
    EXPECT_EQ(file_content(downloads_ / c.written), file_content(root_ / c.remote)) << c.written;
    for (const std::string& name : c.taken) EXPECT_EQ(file_content(downloads_ / name), "local") << name;
  }
}

TEST_F(FilestorageTest, AStoppedDownloadLeavesNoNotificationAndNoFile) {
  // 100000 bytes in pieces of 1024 are 98 steps; at 200 ms each, the pace set below, this makes
  // about 19.6 seconds.
  write_file(root_ / "slow.bin", std::string(100000, 's'));
  shown_dialog();
  // About 20 s for the file: still running when "Stop" comes, however loaded the machine.
  vyx_standin_filestorage_set_pace(storage().raw(), 1024, 200);
  VyxFilestorageListBoxRow* row = rows().front();
  g_action_group_activate_action(row_actions(row), "download", nullptr);
  auto n = only_notification();
  ASSERT_TRUE(n);
  // A progress above 0 means that data has been written. Stopping earlier would not show that a
  // partly written file is removed.
  ASSERT_TRUE(run_until([&] { return n->progress() > 0; }));
  // The row may go meanwhile: the download still ends its notification.
  storage().list_refresh();
  ASSERT_TRUE(listed());
  log().take();
  click(*n);
  // A stopped download ends without a "Dismiss" stage: its notification goes by itself, since the
  // user asked for the end.
  EXPECT_TRUE(run_until([&] { return !stored(*n); }));
  EXPECT_THAT(calls("vyx_filestorage_stop_download"), ElementsAre(::testing::HasSubstr("path=slow.bin")));
  EXPECT_THAT(folder_entries(downloads_.path()), IsEmpty());
  // A stop is not an error, so it is logged as information and not as a warning.
  EXPECT_THAT(log().take(kDomain), ::testing::Contains(LogRecord{kDomain, G_LOG_LEVEL_INFO, kDownloadLog,
                                                                 "Download of file slow.bin terminated: cancelled"}));
}

// Runs several endings after one another on one dialog. Nothing is dismissed in between, so the
// notifications collect in the store, and each step looks at the index that its own download has
// taken.
TEST_F(FilestorageTest, DownloadErrorsEndInTheirDismissableTexts) {
  write_file(root_ / "there.txt", "remote");
  write_file(downloads_ / "there.txt", "local");
  write_file(root_ / "twice.txt", std::string(100000, 't'));
  write_file(root_ / "other.txt", "o");
  shown_dialog();
  // The 98 steps of "twice.txt" take about 2 seconds at this pace, long enough for the second
  // request to meet the first one still running.
  vyx_standin_filestorage_set_pace(storage().raw(), 1024, 20);
  log().take();

  // A local file in the way stays byte for byte: the download lands beside it under the next
  // free name.
  g_action_group_activate_action(row_actions(row_named("there.txt")), "download", nullptr);
  auto beside = only_notification();
  ASSERT_TRUE(beside);
  ASSERT_TRUE(ends_with(*beside, "File downloaded."));
  EXPECT_EQ(level(*beside), 0);
  EXPECT_EQ(file_content(downloads_ / "there.txt"), "local");
  EXPECT_EQ(file_content(downloads_ / "there (1).txt"), "remote");

  // The SDK's "exists".
  vyx_standin_queue_error("vyx_filestorage_download_async", G_IO_ERROR, G_IO_ERROR_EXISTS,
                          "\"there.txt\" exists already");
  g_action_group_activate_action(row_actions(row_named("there.txt")), "download", nullptr);
  auto all = notifications_when(2);
  ASSERT_EQ(all.size(), 2u);
  // An "exists" error from the storage has a text of its own, which gives the reason to the user,
  // unlike the general failure at the end.
  ASSERT_TRUE(ends_with(all[1], "Download error."));
  EXPECT_EQ(text(all[1]), "File there.txt download failed: file exists.");
  EXPECT_EQ(level(all[1]), 1);

  // Twice at once: the second is busy, the first goes on.
  g_action_group_activate_action(row_actions(row_named("twice.txt")), "download", nullptr);
  // Requests the same file again while it is on its way. The storage refuses the second as busy,
  // and that must leave the first, with its own notification, untouched.
  g_action_group_activate_action(row_actions(row_named("twice.txt")), "download", nullptr);
  all = notifications_when(4);
  ASSERT_EQ(all.size(), 4u);
  ASSERT_TRUE(ends_with(all[3], "Download in progress."));
  EXPECT_EQ(text(all[3]), "Download of twice.txt is in progress.");
  EXPECT_EQ(level(all[3]), 1);
  // Index 2 is the first of the two requests. It still ends as a success after the second has been
  // refused.
  ASSERT_TRUE(ends_with(all[2], "File downloaded."));

  // Any other error.
  vyx_standin_queue_error("vyx_filestorage_download_async", G_IO_ERROR, G_IO_ERROR_NO_SPACE, "disk full");
  g_action_group_activate_action(row_actions(row_named("other.txt")), "download", nullptr);
  all = notifications_when(5);
  ASSERT_EQ(all.size(), 5u);
  ASSERT_TRUE(ends_with(all[4], "Download error."));
  // Errors without a text of their own name only the file. The reason, "disk full", is left to the
  // log.
  EXPECT_EQ(text(all[4]), "Download of other.txt failed.");

  auto records = log().take(kDomain);
  EXPECT_THAT(records, ::testing::Contains(::testing::Field(
                           &LogRecord::message, ::testing::StartsWith("Download of file there.txt failed: "))));
  EXPECT_THAT(records,
              ::testing::Contains(::testing::Field(
                  &LogRecord::message, ::testing::StartsWith("Download of file twice.txt is already in progress: "))));
  EXPECT_THAT(records, ::testing::Contains(LogRecord{kDomain, G_LOG_LEVEL_WARNING, kDownloadLog,
                                                     "Download of file other.txt failed: disk full"}));
}

TEST_F(FilestorageTest, WithoutADownloadFolderTheRowsSayUnknownAndATotalOfZeroShowsNoBar) {
  // Removes the folder that `SetUp` has set. It has to happen before the dialog lists, because a
  // row takes over the folder's name when it is made.
  vyx_standin_set_dir(VYX_STANDIN_DIR_DOWNLOAD, nullptr);
  write_file(root_ / "f.txt", "f");
  shown_dialog();
  VyxFilestorageListBoxRow* row = rows().front();
  EXPECT_EQ(text_of(row, "download-folder-name"), "Unknown");

  // A scripted download: a report of 0 of 0, then a file in a folder that cannot be named.
  const std::string local = downloads_ / "f.txt";
  write_file(local, "f");
  VyxStandinOutcome* outcome = vyx_standin_outcome_new_success();
  vyx_standin_outcome_add_progress(outcome, 0, 0);
  // The root directory has no parent, so no folder name can be derived from the file that the
  // download reports. The end text then falls back to "Unknown" and to the entry's own name.
  auto file = glib::adopt_ref(g_file_new_for_path("/"));
  vyx_standin_outcome_set_file(outcome, file.get());
  // Held, so that the running text and the progress can be read before the download ends.
  vyx_standin_outcome_set_hold(outcome, TRUE);
  ASSERT_TRUE(vyx_standin_queue("vyx_filestorage_download_async", outcome));
  g_action_group_activate_action(row_actions(row), "download", nullptr);
  auto n = only_notification();
  ASSERT_TRUE(n);
  EXPECT_EQ(text(*n), "f.txt is downloading to Unknown folder");
  ASSERT_TRUE(run_until([] { return vyx_standin_pending("vyx_filestorage_download_async") == 1; }));
  RecordedCall call = corvanes::testing::last_call("vyx_filestorage_download_async");
  ASSERT_TRUE(vyx_standin_emit_progress(vyx_standin_call_get_id(call.get()), 0, 0));
  drain();
  // A total of 0 allows no fraction, so the progress stays at -1, the value for "no bar", and does
  // not turn into a division by zero.
  EXPECT_EQ(n->progress(), -1.0);
  vyx_standin_release_all("vyx_filestorage_download_async");
  ASSERT_TRUE(ends_with(*n, "File downloaded."));
  EXPECT_EQ(text(*n), "File f.txt downloaded to Unknown.");
}

TEST_F(FilestorageTest, ADownloadWhosePathIsNotUtf8RunsWithoutStop) {
  shown_dialog();
  // The path has a byte that is not UTF-8, the name is plain. The two are separate because the
  // path goes to the storage, while the name is shown.
  VyxFilestorageItem* item = vyx_standin_filestorage_item_new("bad\xff.txt", "bad.txt", 1, 3, nullptr);
  vyx_standin_filestorage_set_items(storage().raw(), &item, 1);
  g_object_unref(item);
  vyx_standin_set(storage().raw(), "phase", 1, nullptr);
  vyx_standin_set(storage().raw(), "phase", 0, nullptr);
  ASSERT_EQ(rows().size(), 1u);
  log().take();
  // The storage has no such file: the download fails.
  g_action_group_activate_action(row_actions(rows().front()), "download", nullptr);
  auto n = only_notification();
  ASSERT_TRUE(n);
  ASSERT_TRUE(ends_with(*n, "Download error."));
  EXPECT_EQ(text(*n), "Download of bad.txt failed.");
  // The "Stop" target would hold the path as a string, and GVariant strings must be UTF-8. The
  // target is therefore the notification's id alone, and the log says why the download cannot be
  // stopped.
  EXPECT_EQ(primary_target(*n), "uint64 " + std::to_string(n->id()));
  EXPECT_THAT(log().take(kDomain), ::testing::Contains(LogRecord{
                                       kDomain, G_LOG_LEVEL_WARNING, kDownloadLog,
                                       "Download of file bad.txt cannot be stopped: its path is not valid UTF-8"}));
}

// What Pango shows of a notification's markup; "<unparsable: reason>" when it refuses it.
std::string shown_markup(const std::string& markup) {
  // Parses with Pango, the library that lays out GTK's labels, so an escaping mistake shows up as
  // it would on the screen. The error is returned as text and not raised, which puts the reason
  // into the message of the failing comparison.
  char* text = nullptr;
  GError* error = nullptr;
  if (!pango_parse_markup(markup.c_str(), -1, 0, nullptr, &text, nullptr, &error)) {
    std::string why = std::string("<unparsable: ") + error->message + ">";
    g_error_free(error);
    return why;
  }
  // Copied before the buffer from Pango is freed.
  std::string out = text;
  g_free(text);
  return out;
}

TEST_F(FilestorageTest, ANameThatIsNotUtf8ShowsRepairedInTheRowAndInMarkupThatParses) {
  shown_dialog();
  // The path is UTF-8 (the download can be stopped); the name the server gives is not.
  VyxFilestorageItem* item = vyx_standin_filestorage_item_new("cafe.pdf", "caf\xe9.pdf", 1, 3, nullptr);
  vyx_standin_filestorage_set_items(storage().raw(), &item, 1);
  g_object_unref(item);
  vyx_standin_set(storage().raw(), "phase", 1, nullptr);
  vyx_standin_set(storage().raw(), "phase", 0, nullptr);
  ASSERT_EQ(rows().size(), 1u);
  // The single byte that is not valid UTF-8 is replaced by the three bytes of U+FFFD, the
  // replacement character. The rest of the name is kept.
  const std::string repaired = "caf\xef\xbf\xbd.pdf";
  EXPECT_EQ(row_name(rows().front()), repaired);

  // Held, so that the running text can be read; the storage has no such file, so it then fails.
  VyxStandinOutcome* outcome = vyx_standin_outcome_new_error(G_IO_ERROR, G_IO_ERROR_FAILED, "no such file");
  vyx_standin_outcome_set_hold(outcome, TRUE);
  ASSERT_TRUE(vyx_standin_queue("vyx_filestorage_download_async", outcome));
  g_action_group_activate_action(row_actions(rows().front()), "download", nullptr);
  auto n = only_notification();
  ASSERT_TRUE(n);
  // Compares what remains after parsing. An unrepaired name would make the parser refuse the whole
  // text, and the user would not see any of it.
  EXPECT_EQ(shown_markup(text(*n)), repaired + " is downloading to " + downloads_name() + " folder");
  EXPECT_EQ(primary(*n), "Stop");
  // The target uses the path, "cafe.pdf", and not the repaired name, which the storage would not
  // know.
  EXPECT_EQ(primary_target(*n), "('cafe.pdf', uint64 " + std::to_string(n->id()) + ")");
  ASSERT_TRUE(run_until([] { return vyx_standin_pending("vyx_filestorage_download_async") == 1; }));
  vyx_standin_release_all("vyx_filestorage_download_async");
  ASSERT_TRUE(ends_with(*n, "Download error."));
  EXPECT_EQ(shown_markup(text(*n)), "Download of " + repaired + " failed.");
}

// The progress of a download is -1 until its first report, the same value as for one without a
// bar. Clear All must not take that as a sign that nothing is running.
TEST_F(FilestorageTest, ClearAllKeepsADownloadThatHasNotReportedYetWithItsStop) {
  write_file(root_ / "f.txt", "f");
  shown_dialog();
  const std::string local = downloads_ / "f.txt";
  // The scripted outcome writes nothing itself, so the file that it reports as written is put
  // there beforehand.
  write_file(local, "f");
  // A scripted download, held before its first report: its progress is still -1.
  VyxStandinOutcome* outcome = vyx_standin_outcome_new_success();
  auto file = glib::adopt_ref(g_file_new_for_path(local.c_str()));
  vyx_standin_outcome_set_file(outcome, file.get());
  vyx_standin_outcome_set_hold(outcome, TRUE);
  ASSERT_TRUE(vyx_standin_queue("vyx_filestorage_download_async", outcome));
  g_action_group_activate_action(row_actions(rows().front()), "download", nullptr);
  auto n = only_notification();
  ASSERT_TRUE(n);
  ASSERT_TRUE(run_until([] { return vyx_standin_pending("vyx_filestorage_download_async") == 1; }));
  // States the condition that the test is about: the download has started and has not reported.
  EXPECT_EQ(n->progress(), -1.0);

  gtk_button_clicked(button_->clear_all_button());
  drain();
  ASSERT_TRUE(stored(*n)) << "a running download went with Clear All";
  EXPECT_EQ(primary(*n), "Stop");
  // Its row, with its "Stop", is still in the popover.
  GtkListBoxRow* row = gtk_list_box_get_row_at_index(button_->notifications_list_box(), 0);
  ASSERT_NE(row, nullptr);
  GtkWidget* stop = GTK_WIDGET(
      gtk_widget_get_template_child(GTK_WIDGET(row), vyx_notification_list_box_row_get_type(), "primary_button"));
  EXPECT_TRUE(gtk_widget_get_visible(stop));
  // The row must keep a usable button, not only the notification in the store. Otherwise the
  // running download could no longer be stopped from the popover.
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(stop)), "Stop");

  // Once it has ended, Clear All takes it.
  vyx_standin_release_all("vyx_filestorage_download_async");
  ASSERT_TRUE(ends_with(*n, "File downloaded."));
  gtk_button_clicked(button_->clear_all_button());
  // Checked without waiting, since Clear All removes an ended notification within the click.
  EXPECT_FALSE(stored(*n));
}

// In a folder the name and the path of a file differ. "Stop" has to send the whole path, as the
// storage could not find the download by "slow.bin" alone.
TEST_F(FilestorageTest, StopOnADownloadInAFolderNamesTheFilesPath) {
  ASSERT_EQ(g_mkdir((root_ / "Reports").c_str(), 0700), 0);
  ASSERT_EQ(g_mkdir((root_ / "Reports/2026").c_str(), 0700), 0);
  write_file(root_ / "Reports/2026/slow.bin", std::string(100000, 's'));
  shown_dialog();
  dialog_->open_folder(std::string("Reports/2026"));
  ASSERT_TRUE(run_until([&] { return storage().path() == "Reports/2026"; }));
  ASSERT_TRUE(listed());
  // About 20 s for the file: still running when "Stop" comes, however loaded the machine.
  vyx_standin_filestorage_set_pace(storage().raw(), 1024, 200);
  VyxFilestorageListBoxRow* row = row_named("slow.bin");
  ASSERT_NE(row, nullptr);
  vyx_standin_clear_calls();
  g_action_group_activate_action(row_actions(row), "download", nullptr);
  auto n = only_notification();
  ASSERT_TRUE(n);
  // The target names the path from the storage's root, not from the folder that is listed.
  EXPECT_EQ(primary_target(*n), "('Reports/2026/slow.bin', uint64 " + std::to_string(n->id()) + ")");
  ASSERT_TRUE(run_until([&] { return n->progress() > 0; }));
  click(*n);
  EXPECT_TRUE(run_until([&] { return !stored(*n); }));
  EXPECT_THAT(calls("vyx_filestorage_stop_download"), ElementsAre(::testing::HasSubstr("path=Reports/2026/slow.bin")));
  EXPECT_THAT(folder_entries(downloads_.path()), IsEmpty());
}

// ---- Uploads through the chooser

TEST_F(FilestorageTest, AnUploadThroughTheChooserReportsItsBytesAndRefreshesItsFolder) {
  ASSERT_EQ(g_mkdir((root_ / "Documents").c_str(), 0700), 0);
  shown_dialog();
  dialog_->open_folder(std::string("Documents"));
  ASSERT_TRUE(run_until([&] { return storage().path() == "Documents"; }));
  ASSERT_TRUE(listed());
  // The empty page is a precondition: the upload button clicked below is the one on that page, not
  // the one in the header bar.
  EXPECT_EQ(page(), "empty");

  TempFolder local;
  write_file(local / "x.txt", std::string(1024, 'x'));
  write_file(local / "y.txt", "y");
  write_file(local / "z.txt", "z");
  // A scripted upload, held, so that a report of 512 of 1024 can be sent while it runs.
  VyxStandinOutcome* held = vyx_standin_outcome_new_success();
  // Keeps the upload pending until it is released, so the reports below arrive at times that the
  // test chooses.
  vyx_standin_outcome_set_hold(held, TRUE);
  ASSERT_TRUE(vyx_standin_queue("vyx_filestorage_upload_async", held));
  vyx_standin_clear_calls();
  gtk_button_clicked(part<GtkButton>("upload_button_empty_folder"));
  ShownChooser shown;
  // Fills `shown` with how the chooser was set up before answering it with the three files, so
  // that both the dialog's properties and the result can be checked.
  answer_file_chooser(ChooserReply::open({local / "x.txt", local / "y.txt", local / "z.txt"}), &shown);
  EXPECT_EQ(shown.title, "Upload Files\u2026");
  EXPECT_TRUE(shown.select_multiple);
  EXPECT_TRUE(shown.modal);
  EXPECT_EQ(shown.action, GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_EQ(shown.transient_for, GTK_WINDOW(dialog_));
  ASSERT_TRUE(run_until([] { return vyx_standin_pending("vyx_filestorage_upload_async") == 1; }));
  RecordedCall call = corvanes::testing::last_call("vyx_filestorage_upload_async");
  EXPECT_EQ(call.arg("destination"), "Documents");
  EXPECT_EQ(call.arg("n_files"), "3");

  auto n = only_notification();
  ASSERT_TRUE(n);
  EXPECT_EQ(heading(*n), "Upload in progress");
  EXPECT_EQ(text(*n), "Uploading 3 files to Documents folder");
  EXPECT_EQ(primary(*n), "Stop");
  // An upload is stopped by the number that the storage gave it, not by a path as a download is:
  // several files can belong to one upload.
  EXPECT_EQ(primary_target(*n), "(uint32 " + *call.arg("upload_id") + ", uint64 " + std::to_string(n->id()) + ")");
  ASSERT_TRUE(vyx_standin_emit_progress(vyx_standin_call_get_id(call.get()), 512, 1024));
  // 512 of 1024 is exactly one half, which a double holds without rounding, so the equality is
  // reliable.
  ASSERT_TRUE(run_until([&] { return n->progress() == 0.5; }));
  // Sizes are decimal: 1024 bytes read "1.0 kB", with a no-break space, while 512 stays in bytes.
  // The blank before the line break and the two at the end are part of the text.
  const std::string progress_text = "Uploading 3 files to Documents folder \nBytes uploaded: 512 bytes / 1.0\u00a0kB  ";
  EXPECT_EQ(text(*n), progress_text);
  // Negative sizes count as 0.
  ASSERT_TRUE(vyx_standin_emit_progress(vyx_standin_call_get_id(call.get()), -5, 1024));
  ASSERT_TRUE(run_until([&] { return text(*n).find("Bytes uploaded: 0 bytes / 1.0\u00a0kB  ") != std::string::npos; }));

  vyx_standin_release_all("vyx_filestorage_upload_async");
  ASSERT_TRUE(ends_with(*n, "Files uploaded."));
  EXPECT_EQ(text(*n), "3 files successfully uploaded to Documents.");
  EXPECT_EQ(n->progress(), 1.0);
  EXPECT_EQ(level(*n), 0);
  // The folder that received the files is still the one shown, so it is listed again, once for the
  // whole upload and not once for each file.
  EXPECT_EQ(calls("vyx_filestorage_list_refresh").size(), 1u);
  EXPECT_THAT(log().take(kDomain), ::testing::Contains(LogRecord{kDomain, G_LOG_LEVEL_INFO, kDialogLog,
                                                                 "3 files successfully uploaded to \"Documents\""}));
  ASSERT_TRUE(listed());
}

TEST_F(FilestorageTest, APathTypedIntoTheUploadChooserGoesToItsLocationFieldAndEnterUploadsIt) {
  shown_dialog();
  TempFolder local;
  write_file(local / "typed.txt", "typed in");
  // As on a desktop, the toolkit animates (the chooser's bars slide in) for this test.
  struct Animations {
    // A setting of the whole process, turned on for this test only. The destructor turns it off
    // again on each way out, including the early returns below.
    Animations() { g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr); }
    ~Animations() { g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr); }
  } animations;
  vyx_standin_clear_calls();
  gtk_button_clicked(part<GtkButton>("upload_button"));
  GtkWidget* chooser = nullptr;
  ASSERT_TRUE(run_until([&] { return (chooser = open_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; }));
  // Watches the inner widget of the chooser, which may live a little longer than its window. The
  // test waits until it is gone, so that nothing of it runs in a later test.
  glib::WeakRef<GtkWidget> chooser_widget(find_child(chooser, GTK_TYPE_FILE_CHOOSER_WIDGET));
  GtkWidget* files = find_child(chooser, GTK_TYPE_TREE_VIEW);
  ASSERT_NE(files, nullptr);
  // The file list has a model only after the chooser has loaded a folder. Keys sent before that
  // would meet a chooser that is still being set up.
  ASSERT_TRUE(run_until([&] { return gtk_tree_view_get_model(GTK_TREE_VIEW(files)) != nullptr; }));
  drain();
  // For the ways out after a failure: a chooser left open would stay as a toplevel window and get
  // in the way of the teardown.
  const auto close_chooser = [&] {
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    EXPECT_TRUE(run_until([&] { return open_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG) == nullptr; }));
    EXPECT_TRUE(run_until([&] { return !chooser_widget.lock(); }));
    drain();
  };

  // The path typed faster than the toolkit draws: every key before the next frame. The first
  // "/" opens the chooser's location field and gives it the keyboard; it must be on the screen
  // then, or the keys that follow reach nothing (each with a critical of the toolkit).
  const std::string path = local / "typed.txt";
  // Only the press of the first "/", with the focus read directly after it. No main loop turn lies
  // in between, which is the situation of somebody who types quickly.
  key_event(chooser, GDK_KEY_slash, GDK_KEY_PRESS);
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(chooser));
  // ASSERT would leave the test with the chooser open, so the failure is recorded by hand, the
  // chooser closed and the test left. An entry that is not realized yet counts as a failure too.
  if (!focus || !GTK_IS_ENTRY(focus) || !gtk_widget_get_realized(focus)) {
    ADD_FAILURE() << "the typed path went to " << (focus ? G_OBJECT_TYPE_NAME(focus) : "nothing")
                  << (focus && !gtk_widget_get_realized(focus) ? ", which is not on the screen" : "");
    close_chooser();
    return;
  }
  key_event(chooser, GDK_KEY_slash, GDK_KEY_RELEASE);
  for (const char c : path.substr(1)) {
    // The path is typed byte by byte, which works for ASCII. The cast to unsigned char keeps a
    // byte above 127 from becoming a negative number and then a huge code point.
    const guint keyval = gdk_unicode_to_keyval(static_cast<guint32>(static_cast<unsigned char>(c)));
    key_event(chooser, keyval, GDK_KEY_PRESS);
    key_event(chooser, keyval, GDK_KEY_RELEASE);
  }
  // The entry holds the full path, starting with the "/" that opened it, so no key was lost on the
  // way.
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(focus)), path.c_str());
  key_event(chooser, GDK_KEY_Return, GDK_KEY_PRESS);
  key_event(chooser, GDK_KEY_Return, GDK_KEY_RELEASE);

  // Enter chose the file: the chooser closes and the file is uploaded into the root.
  EXPECT_TRUE(run_until([&] { return open_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG) == nullptr; }))
      << "Enter did not choose the typed file";
  // If Enter did not close the chooser, there will be no upload to wait for. It is cancelled and
  // the test ends with the failure recorded above.
  if (open_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG)) {
    close_chooser();
    return;
  }
  EXPECT_TRUE(run_until([&] { return !chooser_widget.lock(); }));
  auto n = only_notification();
  ASSERT_TRUE(n);
  ASSERT_TRUE(ends_with(*n, "Files uploaded."));
  EXPECT_EQ(text(*n), "1 files successfully uploaded to storage root.");
  EXPECT_EQ(file_content(root_ / "typed.txt"), "typed in");
  ASSERT_TRUE(listed());
}

TEST_F(FilestorageTest, UploadResultsAndACancelledChooser) {
  shown_dialog();
  TempFolder local;
  write_file(local / "R&D <v2>.txt", "r");

  // A cancelled chooser starts nothing.
  vyx_standin_clear_calls();
  // Cancelling has to leave no trace: no upload call and no notification about one.
  gtk_button_clicked(part<GtkButton>("upload_button"));
  answer_file_chooser(ChooserReply::cancel());
  drain();
  EXPECT_THAT(calls("vyx_filestorage_upload_async"), IsEmpty());
  EXPECT_THAT(notifications(), IsEmpty());

  // The results, into the root; only a success refreshes.
  struct Case {
    const char* what;
    // The error that the upload ends with, as domain and code; without a value the upload
    // succeeds.
    std::optional<std::pair<GQuark, int>> error;
    std::string heading;
    std::string text;
    int level;
    bool refreshed;
  };
  // For the root, the running and failed texts have an empty folder name, hence the two blanks in
  // "files in  failed", while the success says "storage root". The "not GIO" case uses the number
  // of "exists" in another error domain: it must get the general text, so the domain has to be
  // looked at and not the number alone.
  const std::vector<Case> cases = {
      {"busy", std::make_pair(G_IO_ERROR, int{G_IO_ERROR_BUSY}), "Upload in progress.",
       "Upload of 1 files in  is in progress.", 1, false},
      {"exists", std::make_pair(G_IO_ERROR, int{G_IO_ERROR_EXISTS}), "Upload error.",
       "Upload of 1 files in  failed: the file or folder already exists.", 1, false},
      {"other", std::make_pair(G_IO_ERROR, int{G_IO_ERROR_FAILED}), "Upload error.", "Upload of 1 files in  failed.", 1,
       false},
      {"not GIO", std::make_pair(G_FILE_ERROR, int{G_IO_ERROR_EXISTS}), "Upload error.",
       "Upload of 1 files in  failed.", 1, false},
      {"success", std::nullopt, "Files uploaded.", "1 files successfully uploaded to storage root.", 0, true},
  };
  for (const Case& c : cases) {
    vyx_standin_clear_calls();
    // Scripted and held, so that the running texts show first.
    VyxStandinOutcome* outcome = c.error ? vyx_standin_outcome_new_error(c.error->first, c.error->second, "nope")
                                         : vyx_standin_outcome_new_success();
    // Without the hold the upload could end before its running texts are read.
    vyx_standin_outcome_set_hold(outcome, TRUE);
    ASSERT_TRUE(vyx_standin_queue("vyx_filestorage_upload_async", outcome));
    gtk_button_clicked(part<GtkButton>("upload_button"));
    answer_file_chooser(ChooserReply::open({local / "R&D <v2>.txt"}));
    ASSERT_TRUE(run_until([] { return vyx_standin_pending("vyx_filestorage_upload_async") == 1; })) << c.what;
    auto all = notifications_when(1);
    ASSERT_FALSE(all.empty()) << c.what;
    // Notifications of earlier cases are still in the store, so the newest one is taken. It is
    // copied because `all` ends with this round's checks while the handle is used throughout them.
    const vyx::Notification n = all.back();
    EXPECT_EQ(heading(n), "Upload in progress") << c.what;
    EXPECT_EQ(text(n), "Uploading 1 files to  folder") << c.what;
    vyx_standin_release_all("vyx_filestorage_upload_async");
    ASSERT_TRUE(ends_with(n, c.heading)) << c.what;
    EXPECT_EQ(text(n), c.text) << c.what;
    EXPECT_EQ(level(n), c.level) << c.what;
    // An upload that failed changed nothing in the folder that is shown, so only the success lists
    // it again.
    EXPECT_EQ(calls("vyx_filestorage_list_refresh").size(), c.refreshed ? 1u : 0u) << c.what;
    ASSERT_TRUE(listed());
  }
}

TEST_F(FilestorageTest, TwoUploadsIntoOneFolderRunOneAfterTheOtherAndBothEndUploaded) {
  shown_dialog();
  TempFolder local;
  write_file(local / "big.bin", std::string(20000, 'b'));
  write_file(local / "small.txt", "s");
  // 20000 bytes in pieces of 1024 are 20 steps of 20 ms, about 0.4 seconds in which the second
  // upload is requested.
  vyx_standin_filestorage_set_pace(storage().raw(), 1024, 20);
  glib::Unique<gchar> big(g_filename_to_uri((local / "big.bin").c_str(), nullptr, nullptr));
  glib::Unique<gchar> small(g_filename_to_uri((local / "small.txt").c_str(), nullptr, nullptr));
  dialog_->drop_uris({big.get()});
  // Makes sure that the first upload has been announced before the second is dropped, so index 0
  // is the big file and index 1 the small one.
  ASSERT_EQ(notifications_when(1).size(), 1u);
  // The second comes while the first runs: it waits, offering its "Stop".
  dialog_->drop_uris({small.get()});
  auto all = notifications_when(2);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(heading(all[1]), "Upload in progress");
  EXPECT_EQ(text(all[1]), "Uploading 1 files to  folder");
  EXPECT_EQ(primary(all[1]), "Stop");
  ASSERT_TRUE(ends_with(all[0], "Files uploaded.", std::chrono::seconds(60)));
  // The second upload must succeed after its wait. Being refused as busy, as a second download of
  // the same file is, would end it with another heading and fail here.
  ASSERT_TRUE(ends_with(all[1], "Files uploaded."));
  EXPECT_EQ(text(all[1]), "1 files successfully uploaded to storage root.");
  EXPECT_EQ(level(all[1]), 0);
  // Both files are in the root, so the wait has neither dropped the second upload nor replaced the
  // first.
  EXPECT_THAT(folder_entries(root_.path()), ElementsAre("big.bin", "small.txt"));
  EXPECT_EQ(file_content(root_ / "small.txt"), "s");
}

TEST_F(FilestorageTest, EachStopStopsItsOwnUploadAndALeftFolderIsNotRefreshed) {
  ASSERT_EQ(g_mkdir((root_ / "one").c_str(), 0700), 0);
  ASSERT_EQ(g_mkdir((root_ / "two & <three>").c_str(), 0700), 0);
  shown_dialog();
  TempFolder local;
  // 200000 bytes in pieces of 1024 are 196 steps, at 75 ms each about 14.7 seconds.
  write_file(local / "big.bin", std::string(200000, 'b'));
  // Slow enough (about 15 s for the file) that the first upload still runs, on a loaded machine
  // and under the sanitizers, when the second is stopped. A transfer keeps the pace it started
  // with.
  vyx_standin_filestorage_set_pace(storage().raw(), 1024, 75);

  dialog_->open_folder(std::string("one"));
  ASSERT_TRUE(run_until([&] { return storage().path() == "one"; }));
  ASSERT_TRUE(listed());
  glib::Unique<gchar> uri(g_filename_to_uri((local / "big.bin").c_str(), nullptr, nullptr));
  // Uploads into the folder shown at this moment. The destination stays with the upload when the
  // dialog moves on to another folder.
  dialog_->drop_uris({uri.get()});
  ASSERT_EQ(notifications_when(1).size(), 1u);
  dialog_->open_folder(std::string("two & <three>"));
  ASSERT_TRUE(run_until([&] { return storage().path() == "two & <three>"; }));
  ASSERT_TRUE(listed());
  dialog_->drop_uris({uri.get()});
  auto all = notifications_when(2);
  ASSERT_EQ(all.size(), 2u);
  // The folder's name is escaped like a file name, since the text is markup.
  EXPECT_EQ(text(all[1]), "Uploading 1 files to two &amp; &lt;three&gt; folder");

  // "Stop" on the second: only it goes.
  ASSERT_TRUE(run_until([&] { return all[1].progress() > 0; }));
  click(all[1]);
  EXPECT_TRUE(run_until([&] { return !stored(all[1]); }));
  // Both uploads send the same local file, so only the upload's own number tells them apart.
  // Stopping the second must leave the first running.
  EXPECT_TRUE(stored(all[0]));
  EXPECT_EQ(heading(all[0]), "Upload in progress");

  // The first ends while "two & <three>" is shown: no refresh.
  vyx_standin_clear_calls();
  // Allows 60 seconds and not the usual limit, because the first upload still has most of its 15
  // seconds ahead of it, more on a loaded machine.
  ASSERT_TRUE(ends_with(all[0], "Files uploaded.", std::chrono::seconds(60)));
  EXPECT_EQ(text(all[0]), "1 files successfully uploaded to one.");
  // Refreshing would list the folder now shown, which this upload did not change.
  EXPECT_THAT(calls("vyx_filestorage_list_refresh"), IsEmpty());
  EXPECT_THAT(folder_entries(root_ / "one"), ElementsAre("big.bin"));
  // The stopped upload leaves no partly written file in its folder.
  EXPECT_THAT(folder_entries(root_ / "two & <three>"), IsEmpty());
  ASSERT_TRUE(listed());
}

}  // namespace filestorage_test
}  // namespace
}  // namespace viewer::session
