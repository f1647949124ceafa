#pragma once

// The fixture of the session-dialog tests. Once per process: private HOME and XDG folders, the
// viewer's schemas with in-memory settings, the viewer's log captured (viewer/tests/support),
// Adwaita and DejaVu Sans, the viewer's icons in the default icon theme, the resource bundle and
// the types its templates name (the chart before the streaming-metrics template), then GTK on
// the test display (DISPLAY). Around every test: the SDK stand-in reset and checked for
// leftover SDK objects (StandinTest), the viewer's settings back at their defaults, the log
// emptied. Criticals stop the binary; warnings too while a test has called
// make_warnings_fatal() (one that captures every record it expects).
//
//   class PreferencesDialogTest : public viewer::testing::SessionDialogTest {};
//   TEST_F(PreferencesDialogTest, ...) {
//     auto client = connected_client();
//     ...
//     set_status(client, 5);
//     EXPECT_TRUE(run_until([&] { return !dialog_alive; }));
//   }

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/glib/weak_ref.hpp"
#include "tests/support/display_required.hpp"
#include "tests/support/fatal_criticals.hpp"
#include "tests/support/gdk_events.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/standin.hpp"
#include "viewer/tests/support/glib_log_capture.hpp"
#include "vyx/client.hpp"

namespace viewer::testing {

// The viewer's registrations the fixture runs before GTK starts: by default the resource
// bundle and the types its templates name. A test binary without the viewer's classes replaces
// it before the first test (set_viewer_registration) with what it has.
using ViewerRegistration = std::function<bool()>;
void set_viewer_registration(ViewerRegistration registration);

// Sets the process up once (see above); false when GTK cannot start (no display, the reason from
// display_required.hpp) or a registration failed, with the reason in `why`.
bool session_dialogs_ready(std::string* why = nullptr);

// Ends the calling function (a test's body or SetUp) unless session_dialogs_ready(): without a
// display as CORVANES_REQUIRE_DISPLAY does (a skip, a failure as root), with a failure when a
// registration failed.
#define VIEWER_REQUIRE_SESSION_DIALOGS()                                           \
  do {                                                                             \
    std::string viewer_session_dialogs_why_;                                       \
    if (!::viewer::testing::session_dialogs_ready(&viewer_session_dialogs_why_)) { \
      CORVANES_REQUIRE_DISPLAY();                                                  \
      FAIL() << viewer_session_dialogs_why_;                                       \
    }                                                                              \
  } while (false)

class SessionDialogTest : public corvanes::testing::StandinTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The viewer's captured log (records of this test only, after SetUp's take).
  CapturedLog& log() { return viewer_log(); }

  // From now until the end of the test, warnings from GLib, GTK and the code under test stop the
  // binary as criticals do.
  void make_warnings_fatal();

  // A new SDK client of the stand-in with "status" set to `status` (3: connected).
  vyx::Client new_client(int status = 3);
  // Sets the client's status as the SDK would, notifying "status" when it changes.
  static void set_status(const vyx::Client& client, int status);

  // The number of handlers connected to `detailed_signal` on `object` (999 for an unknown
  // signal): what a widget leaves on a client it was bound to.
  static guint handler_count(gpointer object, const char* detailed_signal);

  // Toplevels made by a test are destroyed at its end; the fixture keeps them here.
  GtkWidget* adopt_toplevel(GtkWidget* toplevel);
  // `widget` shown in a window of its own (destroyed at the test's end).
  void show_in_window(GtkWidget* widget);
  // `dialog` presented, transient for a window of its own (both destroyed at the test's end).
  void present_over_window(GtkWindow* dialog);
  // Opens a menu button's popover and waits until it shows; whether it is open.
  static void open_popover(GtkMenuButton* button);
  static bool popover_open(GtkMenuButton* button);
  // `button` at the top of a window of the streaming window's default size (1024 by 768), where
  // its header bar holds it (destroyed at the test's end).
  void show_at_top_of_window(GtkWidget* button);
  // Resizes the window of `widget` (shown by show_at_top_of_window) to 1024 by `height` and waits
  // until it has that height.
  static void resize_window_of(GtkWidget* widget, int height);
  // How the open popover of `button` shows `list`: the height of its rows, the height of the
  // part of the list shown (its scrolled window), whether the rest scrolls, and the popover's
  // bottom edge in its window with the window's height. Waits until the popover has been laid
  // out.
  struct ListFit {
    int list_height = 0;
    int shown_height = 0;
    bool scrolls = false;
    int popover_bottom = 0;
    int window_height = 0;
  };
  static ListFit list_fit(GtkMenuButton* button, GtkListBox* list);
  // Opens `button`'s popover afresh in windows 768, 700, 620, 480 and 360 px high: the list of
  // more rows than fit scrolls, the popover stays inside the window, the list shows its most at the
  // default height, never more, and less only where the popover reaches the window's bottom edge,
  // and less than its most from 480 px down. `scroll_to_last_row` checks the last row's controls
  // can be scrolled to; each drawing is kept in `folder` as "<name>_<height>". Returns the most.
  static int expect_list_fits_window_heights(GtkMenuButton* button, GtkListBox* list, const std::string& folder,
                                             const std::string& name,
                                             const std::function<void(GtkWidget* window)>& scroll_to_last_row);

  // The visible toplevel of `type` (the last one GTK lists), or NULL.
  static GtkWidget* open_toplevel(GType type);
  // The first widget of `type` below `parent` (itself included), depth first, internal children
  // included; NULL when there is none.
  static GtkWidget* find_child(GtkWidget* parent, GType type);

  // What a test saw of the file chooser it answered.
  struct ShownChooser {
    std::string title;
    GtkWindow* transient_for = nullptr;
    bool modal = false;
    bool select_multiple = false;
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string current_name;          // the suggested name of a "save" chooser
    std::vector<std::string> filters;  // the filters' names, in order
    bool confirms_overwrite = false;
    std::string current_folder;    // the folder it opened in
    std::string replace_question;  // what it asked before replacing a file ("" when it did not ask)
  };
  // How a test answers it: "Cancel", "save" as `name` in `folder`, or "open" the `files` (full
  // paths, all in one folder). When a save asks before replacing an existing file, the reply
  // `replace`s it ("Replace") or keeps it ("Cancel"; the chooser stays open and is then
  // cancelled).
  struct ChooserReply {
    enum class Kind { cancel, save, open };
    Kind kind = Kind::cancel;
    std::string folder;
    std::string name;
    std::vector<std::string> files;
    bool replace = true;

    static ChooserReply cancel() { return {}; }
    static ChooserReply save(std::string name, std::string folder, bool replace = true) {
      return {Kind::save, std::move(folder), std::move(name), {}, replace};
    }
    static ChooserReply open(std::vector<std::string> files) { return {Kind::open, {}, {}, std::move(files)}; }
  };
  // Answers the file chooser that a GtkFileChooserNative shows (GTK's own dialog, without a
  // portal): waits until it shows and its folder has loaded (GTK's chooser, closed while its
  // folder still loads, finishes the load on views it has dropped), answers it, then waits until
  // it has closed and its widget is finalised, so that no late load reaches a later test.
  static void answer_file_chooser(const ChooserReply& reply, ShownChooser* shown = nullptr);

 private:
  GLogLevelFlags fatal_before_ = static_cast<GLogLevelFlags>(0);
  bool warnings_fatal_ = false;
  std::vector<corvanes::glib::WeakRef<GtkWidget>> toplevels_;
};

// A label as Pango reads its markup: the text, with bold runs in [..] and red runs in {..}; a
// label without markup as it stands; markup Pango refuses as "<unparsable: reason>".
std::string rendered(GtkLabel* label);

// The widgets of a message dialog's content grids, in the order they were added.
std::vector<GtkWidget*> content_of(GtkMessageDialog* dialog);

// A string property of `object` ("" when it is NULL).
std::string text_of(gpointer object, const char* property);

// Every toplevel of `type`, shown or not, in the order GTK lists them.
std::vector<GtkWindow*> toplevels_of_type(GType type);

// Keys pressed in, and the window manager's close of, a realized toplevel (shared test support).
using corvanes::testing::press_key;
using corvanes::testing::send_close;

}  // namespace viewer::testing
