#pragma once

// What the services roads need besides the harness and the accessibility tree: the viewer's
// command line with its standard error kept, the demo's folders, a fake desktop handler for a
// document type, screenshots kept as artefacts, pictures of one widget, a keyring daemon on the
// test's bus, and the secret audit at a road's end.

#include <gio/gio.h>

#include <string>
#include <vector>

#include "tests/e2e/support/viewer_harness.hpp"
#include "tests/e2e/viewer/accessible_ui.hpp"
#include "tests/support/temp_folder.hpp"

namespace corvanes::testing::e2e_services {

// Known secret values of these roads: quotes, a backslash, blanks and non-ASCII.
inline constexpr const char kProxyPassword[] = "pr\"ox y\\pässwörd 'q'";
inline constexpr const char kPin[] = "4 7\"2\\9é";

// The viewer at the most verbose log level with these arguments, its standard error kept for
// the audit.
std::vector<std::string> viewer_argv(const std::vector<std::string>& args);
// Readies the harness's folders (call before start).
void prepare(ViewerHarness& viewer);
// The folder of the viewer's standard error file, log and data: its own or the overridden ones.
void use_folders(ViewerHarness& viewer, const std::string& data_home, const std::string& cache_home);

// The built-in demo's "storage" or "spool" folder of this viewer (made when missing).
std::string demo_folder(ViewerHarness& viewer, const std::string& which);
// Makes a program that writes the path it is given into `opened` the viewer's desktop handler of
// `content_type` (call before start).
void install_desktop_handler(ViewerHarness& viewer, const std::string& content_type, const std::string& opened);

bool log_has(ViewerHarness& viewer, const std::string& text);
// The last lines of the viewer's log.
std::string log_tail(ViewerHarness& viewer, std::size_t lines);
// A screenshot of the whole display kept as an artefact under this name.
void keep_screenshot(ViewerHarness& viewer, const std::string& name);
// The pixels of this part of the screen (empty when they cannot be read); kept as an artefact.
std::string picture_of(ViewerHarness& viewer, const AccessibleUi::Box& box, const std::string& name);

// The first widget below `root` matching the query that has no description (tooltip).
Accessible find_undescribed(AtspiAccessible* root, const WidgetQuery& query);
// A widget's accessible name.
std::string name_of(AtspiAccessible* widget);
// The first widget of this role beside `widget` (a child of its parent).
Accessible sibling(AtspiAccessible* widget, AtspiRole role);
// The widget below `root` that matches and has the keyboard focus.
Accessible focused_below(AtspiAccessible* root, const WidgetQuery& query);
// The actions menu button of the file-storage row that holds this widget.
Accessible row_menu_button(AtspiAccessible* inside_row);

// Runs gapplication; its exit status.
int gapplication(const std::vector<std::string>& args);
// A JSON string literal of the text.
std::string json_string(const std::string& text);
// The files below `folder` that hold the secret raw, JSON-escaped or percent-encoded.
std::vector<std::string> files_holding(const std::string& folder, const std::string& secret);

// The stand-in's whole call log now (take it before the viewer ends).
std::string call_log(ViewerHarness& viewer);
// Fails the test for every place the secrets reached: the viewer's log files (rotated ones
// decompressed), its standard output and error, and the stand-in's call log (`calls`, or the
// viewer's now when empty).
void audit(ViewerHarness& viewer, const std::vector<std::string>& secrets, const std::string& calls = "");

// A Secret Service on the test's bus: gnome-keyring-daemon with an unlocked login keyring.
class Keyring {
 public:
  Keyring() = default;
  ~Keyring();
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;
  // False with the reason when the daemon is missing or did not come up.
  bool start(std::string* why);

 private:
  TempFolder folder_;
  GSubprocess* daemon_ = nullptr;
};

}  // namespace corvanes::testing::e2e_services
