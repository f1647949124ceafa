/*
 * Gives the viewer's end-to-end tests a fixture, a handle on one viewer process, and helpers that
 * run other programs and inspect the screen. SetUp comes first, as it settles the display that
 * everything else uses; start_viewer then builds a ViewerRun, whose harness launches the viewer in
 * a controlled environment. Tests follow that viewer through its log, its output and xdotool,
 * mostly by polling run_until with a timeout. At the end expect_no_secret gathers the same texts,
 * plus the answers that calls() has kept, and searches them for secrets.
 */
#include "tests/e2e/viewer/e2e_viewer_support.hpp"

#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "common/glib/unique.hpp"
#include "tests/e2e/support/private_display.hpp"
#include "tests/e2e/viewer/shown_texts.hpp"
#include "tests/support/main_loop.hpp"

// Last: its macros (None, Status, Bool) would reach the headers above.
#include <X11/Xlib.h>

namespace corvanes::e2e::viewer {

namespace {

// Relative to the harness's folder, which log_folder() puts in front.
constexpr char kLogFolder[] = "env-XDG_DATA_HOME/Ostrel Web Services/Ostrel Corvanes/logs/YRP";

// A file that can't be opened gives an empty string, so log_has can poll for a log the viewer has
// not created yet.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Empty lines are dropped so that the result can be counted: no output gives 0 entries, and
// "12\n34\n" gives 2. wait_for_windows depends on this.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

// The values mix quotes, backslashes, spaces, URI characters and non-ASCII letters, so each looks
// different when written raw, in JSON or percent-encoded. A quote, for instance, becomes \" in
// JSON and %22 in a URI. Simpler values would not exercise those forms.
const std::string KnownSecrets::password = "Pa\"ss\\w0rd \xc3\xbc&x=1+2'";
const std::string KnownSecrets::auth_token = "auth t0ken \"a\"\\b \xc3\xa9/+=";
const std::string KnownSecrets::gateway_token = "gw t0ken \\\"g\" \xc3\xb6%2F";
const std::string KnownSecrets::reconnection_token = "rc t0ken \"r\" \\ \xe2\x82\xac&";
const std::string KnownSecrets::extension_data = "ext d4ta \"x\" \\ \xc3\xa7=?";
const std::string KnownSecrets::proxy_password = "pr0xy pw \"p\" \\ \xc3\xa5:@";
const std::string KnownSecrets::pin = "P1n %7 \"q\" \\ \xc3\xb8";

std::vector<Secret> known_secrets() {
  return {{"password", KnownSecrets::password},
          {"authentication token", KnownSecrets::auth_token},
          {"gateway token", KnownSecrets::gateway_token},
          {"reconnection token", KnownSecrets::reconnection_token},
          {"extension data", KnownSecrets::extension_data},
          {"proxy password", KnownSecrets::proxy_password},
          {"PIN", KnownSecrets::pin}};
}

std::string connection_uri(const std::string& host, unsigned port, const std::string& session_id,
                           const std::string& auth_token) {
  // With no reserved characters allowed and FALSE for UTF-8, everything but unreserved characters
  // is percent-encoded, so a & or # in a value can't end the query or start the fragment early.
  // KnownSecrets::auth_token becomes auth%20t0ken%20%22a%22%5Cb%20%C3%A9%2F%2B%3D.
  glib::Unique<gchar> token(g_uri_escape_string(auth_token.c_str(), nullptr, FALSE));
  glib::Unique<gchar> session(g_uri_escape_string(session_id.c_str(), nullptr, FALSE));
  return "https://" + host + ":" + std::to_string(port) + "?authtoken=" + token.get() + "#" + session.get();
}

// ---- running helper programs

Finished run_to_end(const std::vector<std::string>& argv, const EnvChanges& env, std::chrono::milliseconds timeout) {
  auto launcher = corvanes::testing::subprocess_launcher(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE), env);
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  glib::Unique<GError> error;
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher.get(), args.data(), error.out());
  Finished result;
  // A program that could not be spawned is reported through err alone; status keeps its initial
  // value.
  if (!process) {
    result.err = error->message;
    return result;
  }
  struct Outcome {
    bool done = false;
    char* out = nullptr;
    char* err = nullptr;
  };
  // Shared with the callback, which may outlive a wait that timed out.
  auto* outcome = new Outcome();
  // The asynchronous call lets the main loop run, so the timeout can take effect, and it drains
  // both pipes together, so a talkative child can't block on a full one.
  g_subprocess_communicate_utf8_async(
      process, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* o = static_cast<Outcome*>(data);
        g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), res, &o->out, &o->err, nullptr);
        o->done = true;
      },
      outcome);
  if (!corvanes::testing::run_until([&] { return outcome->done; }, timeout)) {
    // Killing the process closes its ends of the pipes, so the second wait can collect what it
    // wrote before. The status stays untouched on this path, and the whole call may take up to
    // twice the timeout.
    g_subprocess_force_exit(process);
    corvanes::testing::run_until([&] { return outcome->done; }, timeout);
  } else {
    // The exit status may only be asked for once the process has been waited for. A process ended
    // by a signal has none, so status is left alone then too.
    g_subprocess_wait(process, nullptr, nullptr);
    if (g_subprocess_get_if_exited(process)) result.status = g_subprocess_get_exit_status(process);
  }
  // Freed only after the callback has run, because until then the callback still writes to it. The
  // strings are null if the communication failed, hence the empty fallbacks.
  if (outcome->done) {
    result.out = outcome->out ? outcome->out : "";
    result.err = outcome->err ? outcome->err : "";
    g_free(outcome->out);
    g_free(outcome->err);
    delete outcome;
  }
  g_object_unref(process);
  return result;
}

// Asks the window manager to close the window, as a click on its close button would. True means
// only that the request was sent; close_windows waits for the effect. The id may be decimal or
// 0x-prefixed hexadecimal, since stoul gets base 0, and text that is no number makes it throw.
bool wm_close(const std::string& window) {
  const std::string& name = corvanes::testing::PrivateDisplay::get().name();
  Display* x = XOpenDisplay(name.c_str());
  if (!x) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<Window>(std::stoul(window, nullptr, 0));
  event.xclient.message_type = XInternAtom(x, "_NET_CLOSE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = 2;  // a pager or tool on the user's behalf
  // The message goes to the root window with these two masks because that is where a window
  // manager listens for such requests; the window concerned is named inside the event.
  const Status sent =
      XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(x);
  XCloseDisplay(x);
  return sent != 0;
}

// Counts exact matches, so each colour part must lie within 0 to 255. A missing display or picture
// also gives 0, the same as a colour that isn't shown.
std::size_t screen_pixels_of(unsigned red, unsigned green, unsigned blue) {
  if (!gtk_init_check(nullptr, nullptr)) return 0;
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* picture = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (!picture) return 0;
  const int width = gdk_pixbuf_get_width(picture);
  const int height = gdk_pixbuf_get_height(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture);
  const int channels = gdk_pixbuf_get_n_channels(picture);
  const guchar* pixels = gdk_pixbuf_read_pixels(picture);
  std::size_t count = 0;
  for (int y = 0; y < height; ++y) {
    // Rows may be padded, so the stride is used rather than width times channels: 101 pixels of 3
    // bytes take 303 bytes, yet the next row may start at 304.
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guchar* p = row + static_cast<std::ptrdiff_t>(x) * channels;
      if (p[0] == red && p[1] == green && p[2] == blue) ++count;
    }
  }
  g_object_unref(picture);
  return count;
}

bool wait_for_drawn_desktop(std::chrono::milliseconds timeout) {
  // The first head's colour; a desktop shown in a window is far larger than 200 by 100 pixels.
  constexpr std::size_t kSizeable = 200 * 100;
  return corvanes::testing::run_until([] { return screen_pixels_of(0xE0, 0x30, 0x30) >= kSizeable; }, timeout);
}

const std::string& artefacts_folder() {
  // Runs once per process, so a change to the variable after the first call has no effect. An
  // empty value counts as unset.
  static const std::string folder = [] {
    const char* given = g_getenv("CORVANES_E2E_ARTEFACTS");
    std::string path = given && *given ? given : std::string(E2E_VIEWER_ARTEFACTS);
    g_mkdir_with_parents(path.c_str(), 0755);
    std::cout << "Screenshots of the viewer's roads: " << path << std::endl;
    return path;
  }();
  return folder;
}

// ---- one viewer

ViewerRun::ViewerRun(std::string name, RoadOptions options) : name_(std::move(name)), stderr_path_(own_ / "stderr") {
  // stderr_path_ is built from own_ in the initialiser list, so the class must declare own_ before
  // it.
  ViewerHarness::Options harness;
  harness.stderr_path = stderr_path_;
  harness.argv = {VYX_VIEWER_PROGRAM, "--log-level", "trace"};
  harness.argv.insert(harness.argv.end(), options.args.begin(), options.args.end());
  if (options.scenario) harness.scenario = options.scenario->dump(2);
  harness.demo = options.demo;
  harness.control = options.control;
  // Any GLib critical stops the program, and so fails the road.
  harness.env = {{"GSETTINGS_SCHEMA_DIR", VYX_VIEWER_SCHEMA_DIR},
                 {"GSETTINGS_BACKEND", options.keyfile.empty() ? "memory" : "keyfile"},
                 {"NO_AT_BRIDGE", "1"},
                 {"G_DEBUG", "fatal-criticals"},
                 {"GNOTIFICATION_BACKEND", std::nullopt},
                 {"CORVANES_VIEWER_CHILD", options.child_marker ? std::optional<std::string>("1") : std::nullopt},
                 {"DISPLAY", corvanes::testing::PrivateDisplay::get().name()}};
  // This names a variable already listed above, so it relies on later changes overriding earlier
  // ones. The caller's own changes follow last for the same reason.
  if (options.accessible) harness.env.emplace_back("NO_AT_BRIDGE", std::nullopt);
  for (auto& change : options.env) harness.env.push_back(std::move(change));
  harness_ = std::make_unique<ViewerHarness>(std::move(harness));
  // The settings go into the harness's folder, so the harness must exist first, and they must be
  // written before start() launches the viewer. The temporary stream is closed at the end of its
  // statement, which puts the text on disk in time.
  if (!options.keyfile.empty()) {
    const std::string folder = harness_->folder() / "env-XDG_CONFIG_HOME/glib-2.0/settings";
    g_mkdir_with_parents(folder.c_str(), 0700);
    std::ofstream(folder + "/keyfile") << options.keyfile;
  }
}

// The end of a text, its last `lines` lines.
std::string tail_of(const std::string& text, std::size_t lines) {
  // Steps back one newline per line wanted. For "a\nb\nc" and 2 lines, `at` goes from 5 to 3 to 1,
  // giving "\nb\nc": the result starts with the newline it stopped at. A text with fewer lines is
  // returned whole.
  std::size_t at = text.size();
  while (lines-- > 0 && at > 0) {
    const auto line_start = text.rfind('\n', at - 1);
    if (line_start == std::string::npos) return text;
    at = line_start;
  }
  return text.substr(at);
}

ViewerRun::~ViewerRun() {
  // A failed road shows what the viewer said.
  if (::testing::Test::HasFailure()) {
    std::cout << "---- " << name_ << ": the end of its log\n"
              << tail_of(log_text(), 40) << "\n---- " << name_ << ": the end of its standard error\n"
              << tail_of(stderr_text(), 40) << std::endl;
  }
}

bool ViewerRun::start(std::string* error) { return harness_->start(error); }

std::string ViewerRun::log_folder() const { return harness_->folder() / kLogFolder; }

std::string ViewerRun::log_text() const { return slurp(log_folder() + "/viewer.log"); }

// Each poll reads the whole log again, so a text logged earlier matches at once. To wait for a
// further occurrence, compare log_count before and after.
bool ViewerRun::log_has(const std::string& text, std::chrono::milliseconds timeout) const {
  return corvanes::testing::run_until([&] { return log_text().find(text) != std::string::npos; }, timeout);
}

// Matches don't overlap: "aa" occurs twice in "aaaa". The text must not be empty, or the search
// would never move on.
std::size_t ViewerRun::log_count(const std::string& text) const {
  const std::string log = log_text();
  std::size_t n = 0;
  for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
  return n;
}

std::string ViewerRun::stderr_text() const { return slurp(stderr_path_); }

std::string ViewerRun::output_text() const {
  std::string text;
  for (const auto& line : harness_->output_lines()) text += line + "\n";
  return text;
}

// An empty operation leaves the filter out of the command. A bad answer fails the test but still
// returns an empty array, so callers can loop over the result.
nlohmann::json ViewerRun::calls(const std::string& operation) {
  nlohmann::json command = {{"op", "calls"}};
  if (!operation.empty()) command["operation"] = operation;
  int status = -1;
  const std::string answer = harness_->command(command.dump(), &status);
  // Kept before parsing, so that audit_places also covers an answer that can't be parsed. Only
  // answers fetched through here reach the audit.
  call_logs_.push_back(answer);
  auto parsed = nlohmann::json::parse(answer, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("calls")) {
    ADD_FAILURE() << "the stand-in's call log did not answer: " << answer;
    return nlohmann::json::array();
  }
  return parsed["calls"];
}

bool ViewerRun::screenshot(const std::string& what) {
  const std::string path = artefacts_folder() + "/" + name_ + "-" + what + ".png";
  return harness_->screenshot(path);
}

// The search covers the whole display, so windows of another viewer running there are listed too.
// If xdotool finds nothing or can't run, the list is empty.
std::vector<std::string> ViewerRun::windows() const {
  auto run = run_to_end({"xdotool", "search", "--onlyvisible", "--classname", "vyxclient"},
                        {{"DISPLAY", corvanes::testing::PrivateDisplay::get().name()}});
  return lines_of(run.out);
}

// Waits for exactly this count. Every check runs xdotool, which itself waits on the main loop
// inside this wait.
bool ViewerRun::wait_for_windows(std::size_t count, std::chrono::milliseconds timeout) const {
  return corvanes::testing::run_until([&] { return windows().size() == count; }, timeout);
}

std::string ViewerRun::window_title(const std::string& window) const {
  auto run =
      run_to_end({"xdotool", "getwindowname", window}, {{"DISPLAY", corvanes::testing::PrivateDisplay::get().name()}});
  std::string title = run.out;
  while (!title.empty() && title.back() == '\n') title.pop_back();
  return title;
}

// Acts on everything windows() lists, not just this run's windows, and gives up at the first
// request that can't be sent.
bool ViewerRun::close_windows(std::chrono::milliseconds timeout) const {
  for (const auto& window : windows())
    if (!wm_close(window)) return false;
  return wait_for_windows(0, timeout);
}

std::vector<AuditPlace> ViewerRun::audit_places() const {
  std::vector<std::string> unreadable;
  std::vector<AuditPlace> places = log_folder_places(log_folder(), &unreadable);
  // A log that can't be read fails the test, as the audit would otherwise pass without having
  // looked at it.
  for (const auto& file : unreadable) ADD_FAILURE() << name_ << ": the rotated log " << file;
  places.push_back({name_ + "'s standard output", output_text()});
  places.push_back({name_ + "'s standard error", stderr_text()});
  std::string calls;
  for (const auto& log : call_logs_) calls += log + "\n";
  places.push_back({name_ + "'s stand-in call log", calls});
  // Places of several runs end up in one list in expect_no_secret, so each must name its run;
  // those added above already do.
  for (auto& place : places)
    if (!place.name.starts_with(name_)) place.name = name_ + ": " + place.name;
  return places;
}

// ---- the fixture

void ViewerRoadTest::SetUp() {
  // Whatever the machine lacks skips the test instead of failing it.
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the private session bus";
  // On a display provided from outside, the test needs neither its own X server nor its own window
  // manager, so those two are not looked for.
  const bool given = g_strcmp0(g_getenv("CORVANES_E2E_GIVEN_DISPLAY"), "1") == 0;
  for (const char* program : {"Xvfb", "openbox", "xdotool", "xprop", "gapplication"}) {
    if (given && (g_str_equal(program, "Xvfb") || g_str_equal(program, "openbox"))) continue;
    glib::Unique<gchar> found(g_find_program_in_path(program));
    if (!found) GTEST_SKIP() << "needs " << program;
  }
  // Settled before any helper initialises GTK, which takes its display from the environment at
  // that moment.
  display = corvanes::testing::PrivateDisplay::get().name();
  ASSERT_FALSE(display.empty()) << corvanes::testing::PrivateDisplay::get().why();
  // The test's own screenshots and input go to the same display.
  g_setenv("DISPLAY", display.c_str(), TRUE);
}

// A failed start is recorded as a test failure, but the run is still returned, so callers must
// check for failure before relying on a live viewer.
std::unique_ptr<ViewerRun> ViewerRoadTest::start_viewer(const std::string& name, RoadOptions options) {
  if (options.accessible) {
    EXPECT_TRUE(AccessibilityBus::get().ready()) << AccessibilityBus::get().why();
  }
  options.env.emplace_back("VYX_STANDIN_TRACE", "1");
  auto run = std::make_unique<ViewerRun>(name, std::move(options));
  std::string error;
  EXPECT_TRUE(run->start(&error)) << name << ": " << error;
  return run;
}

// Call this once the viewers have done their work: it reads the logs and output as they stand now,
// and anything written later goes unchecked.
void ViewerRoadTest::expect_no_secret(const std::vector<const ViewerRun*>& runs, const std::vector<Secret>& secrets) {
  std::vector<AuditPlace> places;
  for (const ViewerRun* run : runs) {
    auto more = run->audit_places();
    places.insert(places.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  const auto hits = find_secrets(places, secrets);
  EXPECT_TRUE(hits.empty()) << describe(hits);
}

}  // namespace corvanes::e2e::viewer
