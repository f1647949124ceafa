// The session's services through the real window, on the stand-in's built-in demo: printed
// documents, the file storage (chooser, downloads, drops from another program), screenshots, the
// streaming metrics, cameras, security keys, collaborators and a proxy password kept in the
// keyring across a restart. The viewer is driven as a user drives it: its widgets are found and
// pressed through its accessibility tree, text and drags come from xdotool, the remote side from
// the stand-in's control socket; each road ends with the secret audit.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/include/vyx-standin/demo.h"
#include "tests/e2e/support/private_display.hpp"
#include "tests/e2e/viewer/e2e_viewer_support.hpp"
#include "tests/e2e/viewer/services_support.hpp"
#include "tests/e2e/viewer/shown_texts.hpp"
#include "tests/e2e/viewer/widget_tree.hpp"
#include "tests/support/files.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/picture_wait.hpp"
#include "tests/support/subprocess.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/text_lines.hpp"

namespace corvanes::e2e::viewer {
namespace {
namespace services_roads_test {

using corvanes::testing::Accessible;
using corvanes::testing::run_until;
using corvanes::testing::TempFolder;
using corvanes::testing::WidgetQuery;
using corvanes::testing::WidgetTree;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr auto kQuick = std::chrono::seconds(20);
// The viewer as its accessibility tree names it.
constexpr const char kViewer[] = "vyxclient";
constexpr const char kDragSourceName[] = "e2e_drag_source";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void spit(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

bool file_holds(const std::string& path, const std::string& content, std::chrono::milliseconds timeout = kQuick) {
  return run_until([&] { return g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR) && slurp(path) == content; },
                   timeout);
}

WidgetQuery by_name(std::string name, AtspiRole role = ATSPI_ROLE_INVALID) {
  WidgetQuery query;
  query.name = std::move(name);
  query.role = role;
  return query;
}

WidgetQuery by_tooltip(std::string description, AtspiRole role = ATSPI_ROLE_INVALID) {
  WidgetQuery query;
  query.description = std::move(description);
  query.role = role;
  return query;
}

// The demo's streaming target with a token made for its first session.
std::vector<std::string> demo_target() {
  return {"--auth-token",
          std::string(VYX_STANDIN_DEMO_TOKEN_PREFIX) + VYX_STANDIN_DEMO_SESSION_1 + ".0123456789abcdef0123456789abcdef",
          std::string("https://") + VYX_STANDIN_DEMO_HOST + ":" + VYX_STANDIN_DEMO_PORT_TEXT + "#" +
              VYX_STANDIN_DEMO_SESSION_1};
}

class ServicesRoad : public ViewerRoadTest {
 protected:
  void SetUp() override {
    ViewerRoadTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(ui().ready()) << ui().why();
  }

  void TearDown() override { stop_drag_source(); }

  // Ends the drag source, when one runs.
  void stop_drag_source() {
    if (!drag_source_) return;
    g_subprocess_send_signal(drag_source_, SIGTERM);
    g_subprocess_wait(drag_source_, nullptr, nullptr);
    // The pending read ends with the pipe; it is finished before the stream goes.
    run_until([&] { return !g_input_stream_has_pending(G_INPUT_STREAM(drag_output_)); }, std::chrono::seconds(5));
    g_object_unref(drag_output_);
    g_object_unref(drag_source_);
    drag_output_ = nullptr;
    drag_source_ = nullptr;
    drag_lines_.clear();
    drag_heard_ = 0;
  }

  static WidgetTree& ui() { return WidgetTree::get(); }

  // A viewer on the demo that joins the accessibility bus; `before` readies its folders.
  std::unique_ptr<ViewerRun> launch(const std::string& name, RoadOptions options,
                                    const std::function<void(ViewerHarness&)>& before = {}) {
    options.demo = true;
    options.accessible = true;
    options.env.emplace_back("GTK_USE_PORTAL", std::nullopt);
    // Reading the widgets through the accessibility bus makes the toolkit's own accessible
    // objects raise criticals of theirs (a notebook page asked for its tab label, the file
    // chooser's location completion), which are not the viewer's: they must not stop it here.
    options.env.emplace_back("G_DEBUG", std::nullopt);
    auto run = std::make_unique<ViewerRun>(name, std::move(options));
    if (before) before(run->harness());
    std::string error;
    EXPECT_TRUE(run->start(&error)) << name << ": " << error;
    return run;
  }

  // A viewer streaming the demo's first session, its window on the screen.
  std::unique_ptr<ViewerRun> connect(const std::string& name, const std::function<void(ViewerHarness&)>& before = {}) {
    RoadOptions options;
    options.args = demo_target();
    auto run = launch(name, std::move(options), before);
    EXPECT_EQ(run->harness().wait_for_streaming("success"), "success");
    EXPECT_TRUE(ui().wait_for(kViewer, by_tooltip("File storage")))
        << "the window's toolbar never reached the accessibility tree";
    return run;
  }

  // The audit at the road's end, with the call log taken while the viewer still runs.
  void audit(ViewerRun& run) {
    run.keep_call_log();
    expect_no_secret({&run});
  }

  // Presses the widget once it shows; fails the case when it never does.
  Accessible press(WidgetQuery query, const char* what) {
    query.sensitive = true;
    Accessible widget = ui().wait_for(kViewer, query);
    EXPECT_TRUE(widget) << what << " never showed; the widgets:\n" << ui().dump(kViewer);
    if (widget) {
      EXPECT_TRUE(WidgetTree::press(widget.get())) << what << " could not be pressed";
    }
    return widget;
  }

  // Opens the connection settings from the connection form and fills in a SOCKSv5 proxy that
  // requires a password (user "walker"), as a user does; `dialog` is the open dialog.
  void fill_in_proxy(ViewerHarness& viewer, const std::string& password, Accessible* dialog_out) {
    press(by_name("Connection Settings", ATSPI_ROLE_PUSH_BUTTON), "\"Connection Settings\"");
    Accessible dialog = ui().wait_for(kViewer, by_name("Connection Settings", ATSPI_ROLE_DIALOG));
    ASSERT_TRUE(dialog);
    activate(viewer, "Connection Settings");
    WidgetQuery combo;
    combo.role = ATSPI_ROLE_COMBO_BOX;
    Accessible proxy = ui().find_below(dialog.get(), combo);
    ASSERT_TRUE(proxy);
    ASSERT_TRUE(WidgetTree::select(proxy.get(), 2)) << "SOCKSv5 could not be chosen";
    // The fields have no labels of their own: the host is beside the port, the user name beside
    // the password tick.
    WidgetQuery spin;
    spin.role = ATSPI_ROLE_SPIN_BUTTON;
    // The proxy fields reach the accessibility bus after the choice, later on a loaded machine.
    Accessible host;
    run_until(
        [&] { return bool(host = services::sibling(ui().find_below(dialog.get(), spin).get(), ATSPI_ROLE_TEXT)); });
    ASSERT_TRUE(host) << "no proxy host field\n" << ui().dump(kViewer);
    WidgetTree::focus(host.get());
    type(viewer, "proxy.corvanes-demo.test");
    Accessible needs = ui().wait_for(kViewer, by_name("Proxy server requiring password", ATSPI_ROLE_CHECK_BOX));
    ASSERT_TRUE(needs);
    if (!WidgetTree::checked(needs.get())) {
      ASSERT_TRUE(WidgetTree::press(needs.get()));
    }
    Accessible user = services::sibling(needs.get(), ATSPI_ROLE_TEXT);
    ASSERT_TRUE(user);
    WidgetTree::focus(user.get());
    type(viewer, "walker");
    WidgetQuery secret;
    secret.role = ATSPI_ROLE_PASSWORD_TEXT;
    Accessible entry = ui().find_below(dialog.get(), secret);
    ASSERT_TRUE(entry);
    // Put in as a paste does: xdotool types a character outside the keyboard map (the "å") by
    // remapping a key for a moment, and on a loaded machine the entry may read the key after the
    // map is back.
    ASSERT_TRUE(WidgetTree::set_text(entry.get(), password));
    *dialog_out = std::move(dialog);
  }

  // Opens the main menu and activates one of its items.
  void menu_item(const std::string& label) {
    WidgetQuery menu = by_name("Main menu", ATSPI_ROLE_TOGGLE_BUTTON);
    // The main menu's button has no tooltip.
    menu.description.clear();
    Accessible button;
    run_until([&] {
      button = nullptr;
      Accessible frame = ui().find(kViewer, by_name("Ostrel Corvanes", ATSPI_ROLE_FRAME));
      if (!frame) return false;
      button = services::find_undescribed(frame.get(), menu);
      return static_cast<bool>(button);
    });
    ASSERT_TRUE(button) << "the main menu's button never showed";
    ASSERT_TRUE(WidgetTree::press(button.get()));
    press(by_name(label), label.c_str());
  }

  // Types text with xdotool into the focused widget.
  void type(ViewerHarness& viewer, const std::string& text) {
    EXPECT_EQ(viewer.xdotool({"type", "--delay", "30", text}), 0);
  }
  void key(ViewerHarness& viewer, const std::string& keys) { EXPECT_EQ(viewer.xdotool({"key", keys}), 0); }

  // Gives the keyboard to the viewer's window of this title, as a click on it would.
  void activate(ViewerHarness& viewer, const std::string& title) {
    // A window without a title takes the keyboard from the click that follows.
    if (title.empty()) return;
    EXPECT_EQ(
        viewer.xdotool({"search", "--sync", "--onlyvisible", "--name", "^" + title + "$", "windowactivate", "--sync"}),
        0)
        << "no window " << title;
  }

  // Runs a file chooser of the viewer to this path: its location typed and confirmed.
  void choose_file(ViewerHarness& viewer, const std::string& path, bool saving) {
    WidgetQuery chooser;
    chooser.role = ATSPI_ROLE_FILE_CHOOSER;
    Accessible dialog = ui().wait_for(kViewer, chooser);
    ASSERT_TRUE(dialog) << "no file chooser showed";
    activate(viewer, services::name_of(dialog.get()));
    // The name field of a save chooser has the focus; an open chooser shows its location field
    // on Ctrl+L. The path goes in as pasted text: typed, it would race the field's completion,
    // which fills in names as they are typed.
    WidgetQuery field;
    field.role = ATSPI_ROLE_TEXT;
    bool typed = false;
    for (int attempt = 0; attempt < 3 && !typed; ++attempt) {
      if (!saving) key(viewer, "ctrl+l");
      Accessible location;
      run_until([&] {
        location = services::focused_below(dialog.get(), field);
        return static_cast<bool>(location);
      });
      if (!location) continue;
      WidgetTree::set_text(location.get(), path);
      typed = run_until([&] { return WidgetTree::text(location.get()) == path; }, std::chrono::seconds(2));
    }
    ASSERT_TRUE(typed) << "the chooser never took the path\n" << ui().dump(kViewer);
    // Its accept button, as a click on it (Return may go to the location's completion).
    Accessible accept = ui().find_below(dialog.get(), by_name(saving ? "Save" : "Open", ATSPI_ROLE_PUSH_BUTTON));
    ASSERT_TRUE(accept);

    // The chooser may still be reading the typed location's folder, and then lets the click
    // pass: it is clicked again until it closes.
    bool closed = false;
    for (int attempt = 0; attempt < 5 && !closed; ++attempt) {
      WidgetTree::press(accept.get());
      closed = ui().wait_gone(kViewer, chooser, std::chrono::seconds(2));
    }
    EXPECT_TRUE(closed) << "the file chooser stayed open";
  }

  // Starts the drag source over these files; false when it did not show.
  bool start_drag_source(const std::vector<std::string>& files) {
    auto launcher =
        corvanes::testing::subprocess_launcher(G_SUBPROCESS_FLAGS_STDOUT_PIPE, {{"DISPLAY", display},
                                                                                {"G_DEBUG", std::nullopt},
                                                                                {"NO_AT_BRIDGE", std::nullopt},
                                                                                {"GTK_USE_PORTAL", std::nullopt}});
    std::vector<const char*> argv{E2E_DRAG_SOURCE};
    for (const auto& f : files) argv.push_back(f.c_str());
    argv.push_back(nullptr);
    drag_source_ = g_subprocess_launcher_spawnv(launcher.get(), argv.data(), nullptr);
    if (!drag_source_) return false;
    drag_output_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(drag_source_));
    read_drag_line();
    return static_cast<bool>(ui().wait_for(kDragSourceName, by_name("Drag me", ATSPI_ROLE_LABEL)));
  }

  // Waits until the drag source has printed this line (since the last wait).
  bool drag_source_said(const std::string& line, std::chrono::milliseconds timeout = corvanes::testing::kWaitLimit) {
    const bool said = run_until(
        [&] {
          for (std::size_t i = drag_heard_; i < drag_lines_.size(); ++i) {
            if (drag_lines_[i] == line) {
              drag_heard_ = i + 1;
              return true;
            }
          }
          return false;
        },
        timeout);
    return said;
  }

  void read_drag_line() {
    g_data_input_stream_read_line_async(
        drag_output_, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          gchar* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, nullptr, nullptr);
          if (!line) return;
          auto* self = static_cast<ServicesRoad*>(data);
          self->drag_lines_.emplace_back(line);
          g_free(line);
          self->read_drag_line();
        },
        this);
  }

  GDataInputStream* drag_output_ = nullptr;
  std::vector<std::string> drag_lines_;
  std::size_t drag_heard_ = 0;
  GSubprocess* drag_source_ = nullptr;
};

// ---- a connection that fails

TEST_F(ServicesRoad, AFailedTokenConnectionShowsTheFormWithoutTheSessionsButtons) {
  // A token that was not made for the session: the demo refuses the connection.
  RoadOptions options;
  options.args = demo_target();
  options.args[1] =
      std::string(VYX_STANDIN_DEMO_TOKEN_PREFIX) + VYX_STANDIN_DEMO_SESSION_2 + ".0123456789abcdef0123456789abcdef";
  auto run = launch("failed-token", std::move(options));
  WidgetQuery error = by_name("Unable to connect: ", ATSPI_ROLE_LABEL);
  error.name_contains = true;
  ASSERT_TRUE(ui().wait_for(kViewer, error)) << "the form never showed the failure\n" << ui().dump(kViewer);
  run->screenshot("failed-token-connection");
  // The header bar offers nothing of a session that never came: no file storage, greyed or not.
  EXPECT_FALSE(ui().find(kViewer, by_tooltip("File storage"))) << ui().dump(kViewer);
  audit(*run);
}

// ---- printed documents

TEST_F(ServicesRoad, APrintedFileIsAnnouncedAndOpenItHandsItToTheDesktop) {
  TempFolder handler;
  const std::string opened = handler / "opened";
  auto run =
      connect("print", [&](ViewerHarness& v) { services::install_desktop_handler(v, "application/pdf", opened); });
  ViewerHarness& viewer = run->harness();
  // A document printed in the session: the demo announces what lands in its spool folder.
  const std::string content = "%PDF-1.4 minutes of the meeting\n";
  // Written beside the spool and moved in whole, so the demo never sees a part of it.
  const std::string outside = viewer.folder() / "env-XDG_CACHE_HOME/minutes.pdf";
  spit(outside, content);
  ASSERT_EQ(g_rename(outside.c_str(), (services::demo_folder(viewer, "spool") + "/minutes.pdf").c_str()), 0);
  // The toolbar's notification button counts it; its popover shows it with its buttons.
  Accessible button = ui().wait_for(kViewer, by_tooltip("Notifications"));
  ASSERT_TRUE(button);
  ASSERT_TRUE(run_until([&] { return WidgetTree::text(button.get()) == "Notifications (1)"; }, kQuick))
      << WidgetTree::text(button.get());
  ASSERT_TRUE(WidgetTree::press(button.get()));
  EXPECT_TRUE(ui().wait_for(kViewer, by_name("File printed.", ATSPI_ROLE_LABEL)));
  EXPECT_TRUE(ui().wait_for(kViewer, by_name("Print document minutes.pdf is ready.", ATSPI_ROLE_LABEL)));
  // Its buttons are heard with the notification's words.
  const std::string words = "File printed. Print document minutes.pdf is ready.";
  EXPECT_TRUE(ui().wait_for(kViewer, by_name("Discard: " + words, ATSPI_ROLE_PUSH_BUTTON)));
  run->screenshot("print-notification");
  press(by_name("Open It: " + words, ATSPI_ROLE_PUSH_BUTTON), "\"Open It\"");
  // The desktop's handler for the document's type got the retrieved file, whole.
  ASSERT_TRUE(run_until([&] { return !slurp(opened).empty(); }, kQuick)) << "the desktop handler was not started";
  std::string path = slurp(opened);
  while (!path.empty() && path.back() == '\n') path.pop_back();
  // Retrieved into the user's download folder, which the demo makes for a new account.
  EXPECT_THAT(path, HasSubstr("/Downloads/minutes.pdf"));
  EXPECT_EQ(slurp(path), content);
  // An opened document leaves no notification behind.
  EXPECT_TRUE(ui().wait_gone(kViewer, by_name("File printed.", ATSPI_ROLE_LABEL)));
  EXPECT_TRUE(run->log_has("Print document minutes.pdf is successfully downloaded"));
  audit(*run);
}

// ---- the file storage: chooser, download, drop from another program

TEST_F(ServicesRoad, TheFileStorageUploadsThroughTheChooserAndByADropAndDownloads) {
  TempFolder local;
  const std::string report = local / "report q3.txt";
  spit(report, "quarterly figures\n");
  const std::string dropped = local / "dropped.txt";
  spit(dropped, "dragged from another program\n");
  const std::string on_bar = local / "on the folder bar.txt";
  spit(on_bar, "let go above the list\n");
  const std::string downloads = local.path() + "/downloads";
  g_mkdir_with_parents(downloads.c_str(), 0700);
  auto run = connect("filestorage");
  ViewerHarness& viewer = run->harness();
  const std::string storage = services::demo_folder(viewer, "storage");
  int status = -1;
  viewer.ctl({"folder", "which=download", "path=" + downloads}, &status);
  EXPECT_EQ(status, 0);

  press(by_tooltip("File storage", ATSPI_ROLE_PUSH_BUTTON), "the file-storage button");
  ASSERT_TRUE(ui().wait_for(kViewer, by_name("File Storage")));
  // An empty storage offers the drop zone's text and an upload button.
  EXPECT_TRUE(ui().wait_for(kViewer, by_name("Drop files here to start uploading", ATSPI_ROLE_LABEL)));
  run->screenshot("filestorage-empty");
  press(by_tooltip("Upload file", ATSPI_ROLE_PUSH_BUTTON), "the upload button");
  choose_file(viewer, report, false);
  EXPECT_TRUE(file_holds(storage + "/report q3.txt", "quarterly figures\n")) << "the upload never landed";
  // The dialog lists it; its actions menu downloads it.
  Accessible entry = ui().wait_for(kViewer, by_name("report q3.txt"));
  ASSERT_TRUE(entry) << "the uploaded file is not listed";
  run->screenshot("filestorage-listed");
  Accessible actions = services::row_menu_button(entry.get());
  ASSERT_TRUE(actions) << "the row has no actions button";
  ASSERT_TRUE(WidgetTree::press(actions.get()));
  press(by_name("Download"), "\"Download\"");
  EXPECT_TRUE(file_holds(downloads + "/report q3.txt", "quarterly figures\n")) << "the download never arrived";
  press(by_tooltip("Notifications"), "the notification button");
  EXPECT_TRUE(ui().wait_for(kViewer, by_name("File downloaded.", ATSPI_ROLE_LABEL)));
  run->screenshot("filestorage-downloaded");
  key(viewer, "Escape");
  // Downloaded again, it lands beside the first copy under the next free name, as a desktop
  // names a second download; the first stays as it was.
  spit(downloads + "/report q3.txt", "changed here\n");
  ASSERT_TRUE(WidgetTree::press(actions.get()));
  press(by_name("Download"), "\"Download\" again");
  EXPECT_TRUE(file_holds(downloads + "/report q3 (1).txt", "quarterly figures\n"))
      << "the second download never arrived";
  EXPECT_EQ(slurp(downloads + "/report q3.txt"), "changed here\n");

  // A file dragged from another program onto the dialog: the dashed zone shows while it is
  // over the dialog, and the drop uploads it, let go over the list or over the folder bar above
  // it (the dialog takes the drop there too: a drop it never finished would leave the dragging
  // program waiting for the drag's end).
  Accessible dialog = ui().wait_for(kViewer, by_name("File Storage", ATSPI_ROLE_DIALOG));
  ASSERT_TRUE(dialog);
  auto to = WidgetTree::box(dialog.get());
  ASSERT_TRUE(to);
  auto move_to = [&](int x0, int y0, int x1, int y1, int steps) {
    for (int step = 1; step <= steps; ++step) {
      EXPECT_EQ(viewer.xdotool({"mousemove", "--sync", std::to_string(x0 + (x1 - x0) * step / steps),
                                std::to_string(y0 + (y1 - y0) * step / steps)}),
                0);
    }
  };
  WidgetQuery zone = by_name("Drop files here to start uploading", ATSPI_ROLE_LABEL);
  // Drags `file` from a fresh drag source across the dialog's title to (x, y) and lets go there.
  auto drop = [&](const std::string& file, int x, int y, const std::string& picture) {
    stop_drag_source();
    ASSERT_TRUE(start_drag_source({file})) << "the drag source did not show";
    Accessible source = ui().wait_for(kDragSourceName, by_name("Drag me", ATSPI_ROLE_LABEL));
    ASSERT_TRUE(source);
    auto from = WidgetTree::box(source.get());
    ASSERT_TRUE(from);
    EXPECT_EQ(
        viewer.xdotool({"mousemove", "--sync", std::to_string(from->center_x()), std::to_string(from->center_y())}), 0);
    EXPECT_EQ(viewer.xdotool({"mousedown", "1"}), 0);
    // Past the drag threshold, across to the dialog's title in steps, as a hand moves, and down
    // to the place.
    const int title_y = to->y + 12;
    move_to(from->center_x(), from->center_y(), to->center_x(), title_y, 12);
    move_to(to->center_x(), title_y, x, y, 6);
    EXPECT_TRUE(ui().wait_for(kViewer, zone)) << "the dashed drop zone did not show";
    run->screenshot(picture);
    // The hand comes to rest, and lets go once the dialog has taken to accept the files (the
    // drag source hears it).
    EXPECT_TRUE(drag_source_said("accepted")) << "the dialog never accepted the drag";
    move_to(x, y, x + 4, y + 2, 2);
    EXPECT_EQ(viewer.xdotool({"mouseup", "1"}), 0);
    EXPECT_TRUE(drag_source_said("drag-end")) << "the drag never ended";
  };
  drop(dropped, to->center_x(), to->center_y() + to->height / 4, "filestorage-drop-zone");
  EXPECT_TRUE(file_holds(storage + "/dropped.txt", "dragged from another program\n")) << "the drop was not uploaded";
  Accessible folder_bar = ui().wait_for(kViewer, by_tooltip("Storage folder", ATSPI_ROLE_PUSH_BUTTON));
  ASSERT_TRUE(folder_bar);
  auto bar = WidgetTree::box(folder_bar.get());
  ASSERT_TRUE(bar);
  drop(on_bar, bar->x + bar->width + 40, bar->center_y(), "filestorage-drop-zone-folder-bar");
  EXPECT_TRUE(file_holds(storage + "/on the folder bar.txt", "let go above the list\n"))
      << "the drop on the folder bar was not uploaded";
  EXPECT_TRUE(ui().wait_gone(kViewer, zone)) << "the drop zone stayed";
  run->screenshot("filestorage-dropped");
  // Two downloads, two notifications.
  press(by_tooltip("Notifications"), "the notification button");
  auto downloaded = [&] {
    const std::string shown = ui().dump(kViewer);
    std::size_t n = 0;
    // The headings' labels (the rows and their buttons are heard with the same words).
    const std::string heading = "label 'File downloaded.'";
    for (auto at = shown.find(heading); at != std::string::npos; at = shown.find(heading, at + 1)) ++n;
    return n;
  };
  EXPECT_TRUE(run_until([&] { return downloaded() == 2; }, kQuick)) << ui().dump(kViewer);
  run->screenshot("filestorage-notifications");
  // Each finished transfer turned its notification's "Stop" into "Dismiss" without a word from
  // the toolkit.
  std::vector<std::string> mismatches;
  std::istringstream said(run->log_text() + run->stderr_text());
  for (std::string line; std::getline(said, line);) {
    if (line.find("parameter type mismatch") != std::string::npos) mismatches.push_back(line);
  }
  EXPECT_THAT(mismatches, IsEmpty());
  audit(*run);
}

// ---- screenshots

TEST_F(ServicesRoad, SaveScreenshotWritesTheDisplaysBytes) {
  TempFolder local;
  // Not a picture a viewer would make: the file must hold the display's bytes as they came.
  const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + "stand-in screenshot \x01\x02\x03";
  const std::string delivered = local / "delivered.png";
  spit(delivered, bytes);
  auto run = connect("screenshot");
  ViewerHarness& viewer = run->harness();
  int status = -1;
  viewer.ctl({"queue", "operation=vyx_display_get_screenshot_async", "bytes-file=" + delivered}, &status);
  ASSERT_EQ(status, 0);
  menu_item("Save Screenshot…");
  const std::string saved = local / "desk shot.png";
  choose_file(viewer, saved, true);
  EXPECT_TRUE(file_holds(saved, bytes)) << "the screenshot was not written as delivered";
  EXPECT_TRUE(run->log_has("Saved screenshot file"));
  audit(*run);
}

// ---- preferences: metrics in the toolbar, the metrics dialog's chart, the camera

TEST_F(ServicesRoad, PreferencesShowTheMetricsAndChangeTheCamera) {
  auto run = connect("preferences");
  ViewerHarness& viewer = run->harness();
  int status = -1;
  viewer.ctl({"cameras", R"(cameras=[{"id":0,"name":"Demonstration camera"},{"id":7,"name":"Document camera"}])"},
             &status);
  EXPECT_EQ(status, 0);
  viewer.ctl({"stats", "fps=30", "latency=45000", "bytes-received=1048576"}, &status);
  EXPECT_EQ(status, 0);
  menu_item("Preferences");
  ASSERT_TRUE(ui().wait_for(kViewer, by_name("Preferences")));
  Accessible tick = ui().wait_for(kViewer, by_name("Display streaming metrics in the toolbar", ATSPI_ROLE_CHECK_BOX));
  ASSERT_TRUE(tick);
  if (!WidgetTree::checked(tick.get())) {
    ASSERT_TRUE(WidgetTree::press(tick.get()));
  }
  // The metrics button ("Streaming metrics") shows the frame rate, and says it in its description.
  Accessible button = ui().wait_for(kViewer, by_name("Streaming metrics", ATSPI_ROLE_PUSH_BUTTON));
  ASSERT_TRUE(button) << "the metrics button did not show";
  const auto description = [&] {
    gchar* text = atspi_accessible_get_description(button.get(), nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
  };
  EXPECT_TRUE(run_until([&] { return std::regex_match(description(), std::regex("[0-9]+ fps, .+")); }, kQuick))
      << description();

  // The camera: the second one chosen in the list reaches the session's webcam.
  WidgetQuery combo;
  combo.role = ATSPI_ROLE_COMBO_BOX;
  Accessible cameras = ui().wait_for(kViewer, combo);
  ASSERT_TRUE(cameras) << "no camera list";
  EXPECT_TRUE(WidgetTree::select(cameras.get(), 1));
  EXPECT_TRUE(run_until(
      [&] { return run->calls("vyx_webcam_set_device_id").dump().find("\"7\"") != std::string::npos; }, kQuick))
      << run->calls("vyx_webcam_set_device_id").dump();
  run->screenshot("preferences");
  key(viewer, "Escape");

  // Its dialog: the bandwidth curve moves as the session reports more bytes.
  ASSERT_TRUE(WidgetTree::press(button.get()));
  WidgetQuery metrics_dialog = by_name("Streaming Metrics", ATSPI_ROLE_DIALOG);
  metrics_dialog.name_contains = true;
  ASSERT_TRUE(ui().wait_for(kViewer, metrics_dialog));
  // The chart is a drawing of its own, without a role of the toolkit's.
  WidgetQuery chart;
  chart.role = ATSPI_ROLE_UNKNOWN;
  Accessible curve;
  run_until([&] {
    Accessible dialog = ui().find(kViewer, metrics_dialog);
    curve = dialog ? ui().find_below(dialog.get(), chart) : nullptr;
    return static_cast<bool>(curve);
  });
  ASSERT_TRUE(curve) << "the metrics dialog has no chart";
  auto area = WidgetTree::box(curve.get());
  ASSERT_TRUE(area);
  // The chart as the dialog first shows it, once drawn (a picture taken before the dialog's
  // first frame would differ from any later one). Not "once still": the chart scrolls with the
  // time, so on a slow machine two looks a moment apart may never be alike.
  ASSERT_TRUE(corvanes::testing::wait_for_picture(
      [&] { return services::area_picture(*area); }, corvanes::testing::drawn_picture,
      artefacts_folder() + "/" + run->name() + "-metrics-chart-undrawn.png"))
      << "the metrics chart before the session reports more";
  run->screenshot("metrics-chart-1");
  const std::string first = services::picture_of(*area);
  // The session receives more and more: the chart samples the byte counter each second, the
  // bandwidth it shows leaves 0 and the curve rises and scrolls.
  WidgetQuery bandwidth = by_name("bps", ATSPI_ROLE_LABEL);
  bandwidth.name_contains = true;
  Accessible current = ui().find_below(ui().find(kViewer, metrics_dialog).get(), bandwidth);
  ASSERT_TRUE(current) << "the dialog shows no bandwidth";
  std::string later;
  std::uint64_t received = 1048576;
  gint64 last_report = 0;
  const bool moved = run_until(
      [&] {
        if (g_get_monotonic_time() - last_report > 200000) {
          received += 1048576;
          viewer.ctl({"stats", "bytes-received=" + std::to_string(received)});
          last_report = g_get_monotonic_time();
        }
        later = services::picture_of(*area);
        const std::string shown = WidgetTree::text(current.get());
        return std::regex_match(shown, std::regex("[0-9.]+ [kM]?bps")) && shown != "0 bps" && !first.empty() &&
               later != first;
      },
      kQuick);
  // The picture kept once the chart has drawn the new samples.
  run_until([&] { return services::picture_of(*area) != later; }, std::chrono::seconds(2));
  run->screenshot("metrics-chart-2");
  EXPECT_TRUE(moved) << "the chart did not move; bandwidth shown " << WidgetTree::text(current.get());
  audit(*run);
}

// ---- collaborators

TEST_F(ServicesRoad, ACollaboratorJoiningShowsTheCollaboratorButton) {
  auto run = connect("collaborators");
  ViewerHarness& viewer = run->harness();
  WidgetQuery collaborators = by_tooltip("Collaborators", ATSPI_ROLE_TOGGLE_BUTTON);
  EXPECT_FALSE(ui().find(kViewer, collaborators)) << "shown before anyone joined";
  int status = -1;
  viewer.ctl({"collaborator-join", "id=guest", "text=Guest of the demo"}, &status);
  EXPECT_EQ(status, 0);
  Accessible button = ui().wait_for(kViewer, collaborators);
  ASSERT_TRUE(button) << "the collaborator button did not show";
  ASSERT_TRUE(WidgetTree::press(button.get()));
  WidgetQuery guest = by_name("Guest of the demo");
  guest.name_contains = true;
  EXPECT_TRUE(ui().wait_for(kViewer, guest));
  run->screenshot("collaborators");
  audit(*run);
}

// ---- security keys

TEST_F(ServicesRoad, SecurityKeyRequestsAreAnsweredInTheWindow) {
  const std::string pin = KnownSecrets::pin;
  auto run = connect("webauthn");
  ViewerHarness& viewer = run->harness();
  int status = -1;
  // The session forwards security-key requests of its programs.
  viewer.ctl({"webauthn-available", "available=true"}, &status);
  ASSERT_EQ(status, 0);
  viewer.ctl({"webauthn-request", "kind=pin", "relying-party=example.test", "pin=" + pin, "attempts=3"}, &status);
  ASSERT_EQ(status, 0);
  WidgetQuery prompt;
  prompt.role = ATSPI_ROLE_PASSWORD_TEXT;
  Accessible entry = ui().wait_for(kViewer, prompt, std::chrono::seconds(10));
  if (!entry) GTEST_SKIP() << "the window offers no PIN prompt: needs the security-key prompts";
  // Typed once the window manager has given the prompt the keyboard: until then the keys go to
  // the window that had it.
  Accessible pin_prompt = services::window_of(entry.get());
  ASSERT_TRUE(pin_prompt);
  EXPECT_TRUE(run_until([&] { return services::active(pin_prompt.get()); }, kQuick))
      << "the window manager never gave the PIN prompt the keyboard";
  run->screenshot("webauthn-pin");
  WidgetTree::focus(entry.get());
  // The PIN goes in as pasted text, as a password manager fills it in: typed, its "ø" needs a
  // key that xdotool maps for the keystroke and takes back at once, which a slowed-down viewer
  // reads after the mapping went, getting a wrong PIN.
  ASSERT_TRUE(WidgetTree::set_text(entry.get(), pin));
  key(viewer, "Return");
  EXPECT_TRUE(
      run_until([&] { return viewer.ctl({"webauthn-outcome"}).find("\"completed\"") != std::string::npos; }, kQuick))
      << viewer.ctl({"webauthn-outcome"});

  viewer.ctl({"webauthn-request", "kind=selection", "relying-party=example.test", R"(credentials=["work","home"])"},
             &status);
  ASSERT_EQ(status, 0);
  Accessible home = ui().wait_for(kViewer, by_name("home", ATSPI_ROLE_LABEL));
  ASSERT_TRUE(home) << "the passkey chooser did not show";
  // The passkey's row, clicked where it shows. Its place is read once the window manager has
  // placed the chooser and given it the keyboard: the toolkit shows the chooser's widgets as
  // soon as it maps the window, still at the screen's corner where the manager takes it from.
  Accessible chooser = services::window_of(home.get());
  ASSERT_TRUE(chooser);
  EXPECT_TRUE(run_until([&] { return services::active(chooser.get()); }, kQuick))
      << "the window manager never gave the passkey chooser the keyboard";
  Accessible row = services::enclosing(home.get(), ATSPI_ROLE_LIST_ITEM);
  auto place = WidgetTree::box(row ? row.get() : home.get());
  ASSERT_TRUE(place);
  run->screenshot("webauthn-selection");
  activate(viewer, services::window_name_of(home.get()));
  EXPECT_EQ(viewer.xdotool({"mousemove", "--sync", std::to_string(place->center_x()), std::to_string(place->center_y()),
                            "click", "1"}),
            0);
  EXPECT_TRUE(
      run_until([&] { return viewer.ctl({"webauthn-outcome"}).find("\"selected\":1") != std::string::npos; }, kQuick))
      << viewer.ctl({"webauthn-outcome"});
  audit(*run);
}

// ---- the stand-in's README

// The first example timeline entry of sdk/README.md with operation `op`, without its "at-ms";
// null when there is none.
nlohmann::json readme_entry(const std::string& op) {
  for (const std::string& example :
       corvanes::testing::fenced_blocks(corvanes::testing::file_text(VYX_SDK_README), "json")) {
    nlohmann::json scenario = nlohmann::json::parse(example);
    for (nlohmann::json entry : scenario.value("timeline", nlohmann::json::array())) {
      if (entry.value("op", "") != op) continue;
      entry.erase("at-ms");
      return entry;
    }
  }
  return nullptr;
}

// The README's notification, collaborator and registration examples, sent as it gives them: the
// first notification of the viewer has id 1, its button removes it, bob's button disconnects him,
// and the registration prompt names its account.
TEST_F(ServicesRoad, TheStandinReadmesNotificationCollaboratorAndRegistrationExamplesWork) {
  auto run = connect("readme-examples");
  ViewerHarness& viewer = run->harness();
  const nlohmann::json notification = readme_entry("notification");
  ASSERT_TRUE(notification.is_object());
  EXPECT_EQ(viewer.command(notification.dump()), R"({"ok":true,"id":1})");
  press(by_tooltip("Notifications"), "the notification button");
  const std::string heading = notification.value("heading", "");
  EXPECT_TRUE(ui().wait_for(kViewer, by_name(heading, ATSPI_ROLE_LABEL)));
  // Its button, heard with its label and the notification's words.
  WidgetQuery primary = by_name(notification.value("primary-label", "") + ": " + heading, ATSPI_ROLE_PUSH_BUTTON);
  primary.name_contains = true;
  press(primary, "the notification's button");
  EXPECT_TRUE(ui().wait_gone(kViewer, by_name(heading, ATSPI_ROLE_LABEL)));

  const nlohmann::json joined = readme_entry("collaborator-join");
  ASSERT_TRUE(joined.is_object());
  EXPECT_EQ(viewer.command(joined.dump()), R"({"ok":true})");
  press(by_tooltip("Collaborators", ATSPI_ROLE_TOGGLE_BUTTON), "the collaborator button");
  // The row's button, heard with its label and the collaborator's words.
  WidgetQuery disconnect = by_name(joined.value("action-label", "") + ": ", ATSPI_ROLE_PUSH_BUTTON);
  disconnect.name_contains = true;
  press(disconnect, "the collaborator's button");
  EXPECT_TRUE(run_until(
      [&] {
        return run->calls("vyx_collaboration_disconnect_collaborator").dump().find("\"bob\"") != std::string::npos;
      },
      kQuick))
      << run->calls("vyx_collaboration_disconnect_collaborator").dump();

  const nlohmann::json registration = readme_entry("webauthn-request");
  ASSERT_TRUE(registration.is_object());
  EXPECT_EQ(registration.value("kind", ""), "registration");
  EXPECT_EQ(viewer.command(registration.dump()), R"({"ok":true})");
  WidgetQuery prompt = by_name("Set up your security key to sign in to example.test as ada", ATSPI_ROLE_LABEL);
  prompt.name_contains = true;
  EXPECT_TRUE(ui().wait_for(kViewer, prompt, kQuick)) << ui().dump(kViewer);
  run->screenshot("readme-registration");
  audit(*run);
}

// ---- a proxy password in the keyring across a restart

TEST_F(ServicesRoad, AProxyPasswordSurvivesARestartInTheKeyringOnly) {
  services::Keyring keyring;
  std::string why;
  if (!keyring.start(&why)) GTEST_SKIP() << why;
  const std::string password = KnownSecrets::proxy_password;
  // The viewer a user starts (it owns the application name, so that its quit action ends it),
  // with its settings in a keyfile.
  RoadOptions options;
  options.child_marker = false;
  options.keyfile = "# the viewer's settings\n";
  auto first = launch("proxy-first", options);
  ViewerHarness& viewer = first->harness();
  Accessible dialog;
  ASSERT_NO_FATAL_FAILURE(fill_in_proxy(viewer, password, &dialog));
  first->screenshot("connection-settings");
  press(by_name("Apply", ATSPI_ROLE_PUSH_BUTTON), "\"Apply\"");
  EXPECT_TRUE(ui().wait_gone(kViewer, by_name("Connection Settings", ATSPI_ROLE_DIALOG)));
  first->keep_call_log();
  EXPECT_EQ(run_to_end({"gapplication", "action", kAppId, "quit"}).status, 0);
  EXPECT_EQ(viewer.wait_for_exit(kQuick), 0);
  // No file the viewer keeps holds the password, in any of its written forms.
  const std::string settings = viewer.folder() / "env-XDG_CONFIG_HOME/glib-2.0/settings/keyfile";
  EXPECT_THAT(slurp(settings), HasSubstr("proxy.corvanes-demo.test")) << "the proxy was not stored";
  const auto kept = find_secrets(log_folder_places(viewer.folder().path()), {{"proxy password", password}});
  EXPECT_TRUE(kept.empty()) << describe(kept);

  // The next start, with those settings, connects through the proxy with the password from the
  // keyring.
  options.keyfile = slurp(settings);
  options.args = demo_target();
  auto second = launch("proxy-second", options);
  ASSERT_EQ(second->harness().wait_for_streaming("success"), "success");
  const std::string answer =
      second->harness().command(R"({"op":"client-proxy","password":)" + nlohmann::json(password).dump() + "}");
  EXPECT_THAT(answer, HasSubstr("\"host\":\"proxy.corvanes-demo.test\""));
  EXPECT_THAT(answer, HasSubstr("\"username\":\"walker\""));
  EXPECT_THAT(answer, HasSubstr("\"password-matches\":true"));
  second->keep_call_log();
  EXPECT_EQ(run_to_end({"gapplication", "action", kAppId, "quit"}).status, 0);
  EXPECT_EQ(second->harness().wait_for_exit(kQuick), 0);

  // With "Proxy server requiring password" taken off, the next start goes through the proxy
  // with neither the user name nor the password, both still stored.
  std::string unticked = slurp(settings);
  const auto tick = unticked.find("require-password=true");
  ASSERT_NE(tick, std::string::npos) << unticked;
  unticked.replace(tick, std::string("require-password=true").size(), "require-password=false");
  options.keyfile = unticked;
  auto third = launch("proxy-third", options);
  ASSERT_EQ(third->harness().wait_for_streaming("success"), "success");
  const std::string bare = third->harness().command(R"({"op":"client-proxy","password":null})");
  EXPECT_THAT(bare, HasSubstr("\"host\":\"proxy.corvanes-demo.test\""));
  EXPECT_THAT(bare, HasSubstr("\"username\":null"));
  EXPECT_THAT(bare, HasSubstr("\"password-matches\":true"));
  third->keep_call_log();
  EXPECT_EQ(run_to_end({"gapplication", "action", kAppId, "quit"}).status, 0);
  EXPECT_EQ(third->harness().wait_for_exit(kQuick), 0);
  expect_no_secret({first.get(), second.get(), third.get()});
}

// Without a keyring to take the password, "Apply" leaves the dialog open with the reason in it;
// nothing is saved (the proxy stays unset) and "Cancel" closes it.
TEST_F(ServicesRoad, AProxyPasswordNoKeyringTakesKeepsTheDialogOpenWithTheReason) {
  const std::string password = KnownSecrets::proxy_password;
  RoadOptions options;
  options.child_marker = false;
  options.keyfile = "# the viewer's settings\n";
  auto run = launch("proxy-no-keyring", options);
  ViewerHarness& viewer = run->harness();
  Accessible dialog;
  ASSERT_NO_FATAL_FAILURE(fill_in_proxy(viewer, password, &dialog));
  press(by_name("Apply", ATSPI_ROLE_PUSH_BUTTON), "\"Apply\"");
  Accessible reason = ui().wait_for(
      kViewer, by_name("The proxy password could not be saved in the keyring: no keyring service is running.\n"
                       "Nothing was changed; the previous password is kept.",
                       ATSPI_ROLE_LABEL));
  EXPECT_TRUE(reason) << "no reason shown; the widgets:\n" << ui().dump(kViewer);
  EXPECT_TRUE(ui().find(kViewer, by_name("Connection Settings", ATSPI_ROLE_DIALOG))) << "the dialog closed";
  run->screenshot("connection-settings-not-saved");
  press(by_name("Cancel", ATSPI_ROLE_PUSH_BUTTON), "\"Cancel\"");
  EXPECT_TRUE(ui().wait_gone(kViewer, by_name("Connection Settings", ATSPI_ROLE_DIALOG)));
  run->keep_call_log();
  EXPECT_EQ(run_to_end({"gapplication", "action", kAppId, "quit"}).status, 0);
  EXPECT_EQ(viewer.wait_for_exit(kQuick), 0);
  const std::string settings = viewer.folder() / "env-XDG_CONFIG_HOME/glib-2.0/settings/keyfile";
  EXPECT_THAT(slurp(settings), Not(HasSubstr("proxy.corvanes-demo.test"))) << "the proxy was stored";
  const auto kept = find_secrets(log_folder_places(viewer.folder().path()), {{"proxy password", password}});
  EXPECT_TRUE(kept.empty()) << describe(kept);
  expect_no_secret({run.get()});
}

}  // namespace services_roads_test
}  // namespace
}  // namespace corvanes::e2e::viewer
