#pragma once

// What every road of the viewer's whole-program tests needs: the fixture (private bus, the
// binary's own display with a window manager), one viewer run through ViewerHarness at the most
// verbose log level with its standard error kept, its log folder, the stand-in's call log,
// screenshots kept as artefacts, the known secret values and the secret audit at a road's end.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/support/secret_audit.hpp"
#include "tests/e2e/support/viewer_harness.hpp"
#include "tests/support/subprocess.hpp"
#include "tests/support/temp_folder.hpp"

namespace corvanes::e2e::viewer {

using corvanes::testing::EnvChanges;
using corvanes::testing::StatusLine;
using corvanes::testing::ViewerHarness;

inline constexpr char kAppId[] = "com.ostrel.corvanesclient";
// The bound of one step of a road (before the time-out scale): a safety net, never a delay.
inline constexpr std::chrono::milliseconds kRoadWait = std::chrono::seconds(30);

// The known secret values the roads give the viewer, each holding quotes, a backslash, blanks and
// non-ASCII characters, so that every written form of them differs from the raw one.
struct KnownSecrets {
  static const std::string password;
  static const std::string auth_token;
  static const std::string gateway_token;
  static const std::string reconnection_token;
  static const std::string extension_data;
  static const std::string proxy_password;
  static const std::string pin;
};

// All of them, by name, for the audit.
std::vector<Secret> known_secrets();

// A connection URI for a target (the token percent-encoded as a query value).
std::string connection_uri(const std::string& host, unsigned port, const std::string& session_id,
                           const std::string& auth_token);

struct RoadOptions {
  // The viewer's arguments; the most verbose log level is added in front.
  std::vector<std::string> args;
  // The scenario; none: no scenario file (the built-in demo plays when `demo` is true).
  std::optional<nlohmann::json> scenario;
  bool demo = false;
  // A control socket, for the harness's ctl().
  bool control = true;
  // CORVANES_VIEWER_CHILD=1, as the client starts it: the viewer runs in its own process beside any
  // holder of the application name on the bus. False: it is the single instance a user starts.
  bool child_marker = true;
  // The settings as a keyfile text (GSETTINGS_BACKEND=keyfile); empty: the memory backend.
  std::string keyfile;
  // Further environment changes, applied last.
  EnvChanges env;
  // The viewer joins the accessibility bus, so that shown_texts() reads its windows.
  bool accessible = false;
};

// One viewer of a road.
class ViewerRun {
 public:
  ViewerRun(std::string name, RoadOptions options);
  ~ViewerRun();
  ViewerRun(const ViewerRun&) = delete;
  ViewerRun& operator=(const ViewerRun&) = delete;

  bool start(std::string* error);

  const std::string& name() const { return name_; }
  ViewerHarness& harness() { return *harness_; }
  const ViewerHarness& harness() const { return *harness_; }
  ViewerHarness* operator->() { return harness_.get(); }

  // The viewer's log folder and its current log file's text.
  std::string log_folder() const;
  std::string log_text() const;
  // Waits until the current log file holds `text`.
  bool log_has(const std::string& text, std::chrono::milliseconds timeout = kRoadWait) const;
  // How often `text` stands in the current log file.
  std::size_t log_count(const std::string& text) const;
  // What the viewer wrote to standard error so far.
  std::string stderr_text() const;
  // The viewer's standard output so far, line by line as written.
  std::string output_text() const;

  // The stand-in's calls of one operation (all when empty), the "calls" array of its answer;
  // every answer is kept for the audit. Only while the viewer runs.
  nlohmann::json calls(const std::string& operation = "");
  // The whole call log now, kept for the audit; call it before the viewer ends.
  void keep_call_log() { calls(); }

  // A screenshot of the whole display into the artefacts folder as "<run>-<what>.png"; false when
  // it could not be taken.
  bool screenshot(const std::string& what);

  // The visible windows of the viewer program on the display, by X window id, and a wait for
  // their number.
  std::vector<std::string> windows() const;
  bool wait_for_windows(std::size_t count, std::chrono::milliseconds timeout = kRoadWait) const;
  // The title of an X window.
  std::string window_title(const std::string& window) const;
  // Asks the window manager to close every visible window of the viewer, as its close button
  // does; waits until none is left.
  bool close_windows(std::chrono::milliseconds timeout = kRoadWait) const;

  // Everything the viewer wrote that the audit reads.
  std::vector<AuditPlace> audit_places() const;

 private:
  std::string name_;
  // Holds the viewer's standard error.
  corvanes::testing::TempFolder own_;
  std::string stderr_path_;
  std::unique_ptr<ViewerHarness> harness_;
  std::vector<std::string> call_logs_;
};

struct Finished {
  std::optional<int> status;  // none: it did not end in time and was killed
  std::string out;
  std::string err;
};
// Runs a helper program that ends by itself (xprop, xdotool, gapplication); stops it after the
// time limit.
Finished run_to_end(const std::vector<std::string>& argv, const EnvChanges& env = {},
                    std::chrono::milliseconds timeout = kRoadWait);

// Asks the window manager to close an X window (by its id, decimal or hex), as the window's close
// button or the window menu's Close do (_NET_CLOSE_WINDOW); false when the request could not be sent.
bool wm_close(const std::string& window);

// How many pixels of the whole display have this colour (0 when it cannot be read).
std::size_t screen_pixels_of(unsigned red, unsigned green, unsigned blue);
// Waits until the stand-in's drawn desktop shows on the display: a sizeable area in the colour of
// its first head.
bool wait_for_drawn_desktop(std::chrono::milliseconds timeout = kRoadWait);

// The folder that keeps this run's screenshots; printed once when first used.
const std::string& artefacts_folder();

class ViewerRoadTest : public ::testing::Test {
 protected:
  // Skips without the private bus or the programs the roads use; fails without the display.
  void SetUp() override;

  // A viewer started for this road (a failed start fails the case).
  std::unique_ptr<ViewerRun> start_viewer(const std::string& name, RoadOptions options);

  // The audit at a road's end: none of `secrets` in anything `runs` wrote.
  void expect_no_secret(const std::vector<const ViewerRun*>& runs,
                        const std::vector<Secret>& secrets = known_secrets());

  std::string display;
};

}  // namespace corvanes::e2e::viewer
