// The viewer program as a whole process: its command line, start-up and shutdown, its log, its
// windows and targets, its uniqueness on the session bus and its application actions. The
// binary runs on a private session bus that starts nothing on demand (dbus-run-session with
// private-bus.conf) and, for the cases with windows, on the test display.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/corvane_interface.hpp"
#include "protocol/viewer_child.hpp"
#include "tests/e2e/support/fake_notification_server.hpp"
#include "tests/e2e/support/private_display.hpp"
#include "tests/e2e/support/viewer_harness.hpp"
#include "tests/support/display_required.hpp"
#include "tests/support/files.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/subprocess.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

namespace protocol = corvanes::protocol;
using corvanes::testing::EnvChanges;
using corvanes::testing::file_text;
using corvanes::testing::PrivateDisplay;
using corvanes::testing::run_until;
using corvanes::testing::StatusLine;
using corvanes::testing::TempFolder;
using corvanes::testing::ViewerHarness;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto kQuick = std::chrono::seconds(20);
constexpr const char kAppId[] = "com.ostrel.corvanesclient";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The environment every run gets: the viewer's schemas, a memory settings backend, no demo.
EnvChanges base_env(const TempFolder& folder) {
  return {{"GSETTINGS_SCHEMA_DIR", VYX_VIEWER_SCHEMA_DIR},
          {"GSETTINGS_BACKEND", "memory"},
          {"HOME", folder.path()},
          {"XDG_DATA_HOME", folder / "data"},
          {"XDG_CONFIG_HOME", folder / "config"},
          {"XDG_CACHE_HOME", folder / "cache"},
          {"VYX_STANDIN_DEMO", "0"},
          {"VYX_STANDIN_SCENARIO", std::nullopt},
          {"VYX_STANDIN_CONTROL", std::nullopt},
          {"NO_AT_BRIDGE", "1"},
          {"GNOTIFICATION_BACKEND", std::nullopt},
          {"CORVANES_VIEWER_CHILD", std::nullopt}};
}

struct Finished {
  std::optional<int> status;  // none: it did not end in time and was killed
  std::string out;
  std::string err;
};

// Runs a program that should end by itself; stops it after the time limit. A descriptor given
// becomes the program's descriptor 3 (and is closed here).
Finished run_to_end(const std::vector<std::string>& argv, const EnvChanges& env, int descriptor_3 = -1) {
  auto launcher = corvanes::testing::subprocess_launcher(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE), env);
  if (descriptor_3 >= 0) g_subprocess_launcher_take_fd(launcher.get(), descriptor_3, 3);
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher.get(), args.data(), &error);
  Finished result;
  if (!process) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return result;
  }
  // Shared with the completion, which may come after this function gave up waiting.
  struct Outcome {
    bool done = false;
    std::string out;
    std::string err;
  };
  auto outcome = std::make_shared<Outcome>();
  g_subprocess_communicate_utf8_async(
      process, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<Outcome>> o(static_cast<std::shared_ptr<Outcome>*>(data));
        char* out = nullptr;
        char* err = nullptr;
        g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), res, &out, &err, nullptr);
        (*o)->out = out ? out : "";
        (*o)->err = err ? err : "";
        g_free(out);
        g_free(err);
        (*o)->done = true;
      },
      new std::shared_ptr<Outcome>(outcome));
  if (!run_until([&] { return outcome->done; }, kQuick)) {
    g_subprocess_force_exit(process);
    run_until([&] { return outcome->done; }, kQuick);
  } else {
    g_subprocess_wait(process, nullptr, nullptr);
    if (g_subprocess_get_if_exited(process)) result.status = g_subprocess_get_exit_status(process);
  }
  result.out = outcome->out;
  result.err = outcome->err;
  g_object_unref(process);
  return result;
}

// Whether `process` ends within `limit`. The completion may come after the caller gave up: it
// then sets a flag of its own, not one in the caller's finished frame.
bool ends_within(GSubprocess* process, std::chrono::milliseconds limit) {
  auto ended = std::make_shared<bool>(false);
  g_subprocess_wait_async(
      process, nullptr,
      [](GObject*, GAsyncResult*, gpointer data) {
        std::unique_ptr<std::shared_ptr<bool>> flag(static_cast<std::shared_ptr<bool>*>(data));
        **flag = true;
      },
      new std::shared_ptr<bool>(ended));
  return run_until([&] { return *ended; }, limit);
}

std::vector<std::string> viewer_argv(std::vector<std::string> args) {
  args.insert(args.begin(), VYX_VIEWER_PROGRAM);
  return args;
}

// ---- without a display: the command line alone

class ViewerCommandLine : public ::testing::Test {
 protected:
  TempFolder folder;
  EnvChanges env = base_env(folder);
};

TEST_F(ViewerCommandLine, VersionPrintsTheBannerAndEndsInBothForms) {
  for (const char* option : {"--version", "-v"}) {
    auto run = run_to_end(viewer_argv({option}), env);
    EXPECT_EQ(run.status, 0) << option;
    EXPECT_EQ(run.out, "TRAVO VYX Viewer - version 2023.1 (r0)\n") << option;
  }
}

TEST_F(ViewerCommandLine, HelpListsTheThirteenVisibleOptionsAndNoHiddenOne) {
  auto run = run_to_end(viewer_argv({"--help"}), env);
  EXPECT_EQ(run.status, 0);
  auto lines = lines_of(run.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Usage:");
  EXPECT_EQ(lines[1], "  vyxclient [OPTION…] [URI…(https://hostname:port#session-id)|FILE…(.vyx)]");
  std::vector<std::string> listed;
  bool in_application = false;
  for (const auto& line : lines) {
    if (line == "Application Options:") {
      in_application = true;
      continue;
    }
    if (!in_application || line.empty()) continue;
    std::smatch match;
    if (std::regex_search(line, match, std::regex("--([a-z0-9-]+)"))) listed.push_back(match[1]);
  }
  // GTK adds its "display" option to the same group.
  std::erase(listed, "display");
  EXPECT_THAT(listed, ::testing::ElementsAre("version", "log-level", "metrics", "audio-playback-channels", "fullscreen",
                                             "use-all-monitors", "transport", "web-port", "quic-port",
                                             "certificate-validation-policy", "webcam-target-bitrate",
                                             "extensions-load-policy", "standalone"));
  EXPECT_THAT(run.out, HasSubstr("-v, --version"));
  EXPECT_THAT(run.out, HasSubstr("-s, --standalone"));
  EXPECT_THAT(run.out, HasSubstr("--log-level=error|warning|info|debug"));
  for (const char* hidden :
       {"--auth-token", "--log-max-file-size", "--presentation-mode", "--proxy", "--extension-data"})
    EXPECT_THAT(run.out, Not(HasSubstr(hidden)));
}

TEST_F(ViewerCommandLine, RefusalsGoToStandardErrorWithStatusZeroAndNoWindow) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--presentation-mode", "Kiosk"}, "Unknown presentation mode: 'Kiosk'"},
      {{"--presentation-mode", ""}, "Unknown presentation mode: ''"},
      {{"--log-max-file-size", "4294967296"}, "Log max file size out of range: '4294967296'"},
      {{"--log-max-file-size", "-1"}, "Log max file size out of range: '-1'"},
      {{"--log-max-file-size", "9223372036854775807"}, "Log max file size out of range: '9223372036854775807'"},
      {{"--bogus"}, "Unknown option --bogus"},
      {{"--web-port", "many"}, "many"},
      // GLib's own refusals of integer values, for both widths.
      {{"--web-port", "2147483648"}, "Integer value \u201c2147483648\u201d for --web-port out of range"},
      {{"--quic-port="}, "Cannot parse integer value \u201c\u201d for --quic-port"},
      {{"--log-quic-stats", "9223372036854775808"},
       "Integer value \u201c9223372036854775808\u201d for --log-quic-stats out of range"},
      {{"--log-max-file-size", "12k"}, "Cannot parse integer value \u201c12k\u201d for --log-max-file-size"},
      {{"--web-port"}, "Missing argument for --web-port"},
  };
  // No display: a run that got as far as a window would fail on GTK instead.
  env.emplace_back("DISPLAY", std::nullopt);
  for (const auto& c : cases) {
    auto run = run_to_end(viewer_argv(c.args), env);
    EXPECT_EQ(run.status, 0) << c.message;
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_EQ(run.out, "") << c.message;
  }
}

TEST_F(ViewerCommandLine, WithoutTheSdkLocaleFolderTheFailureGoesToStandardOutput) {
  env.emplace_back("VYX_STANDIN_LOCALE_DIR", "");
  auto run = run_to_end(viewer_argv({}), env);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Failed to run application: 'Locale dir not found'\n");
}

// The words a client hands over on a descriptor ("--private-arguments-fd=N") take the place of
// that word before the command line is parsed: options among them act as options, in their place
// (the value of the option before them), and anything wrong with the hand-over ends the run with
// the reason on standard output. The words come from a file here; the client uses a pipe.
TEST_F(ViewerCommandLine, WordsHandedOverOnADescriptorAreParsedInTheirPlace) {
  const std::string banner = "TRAVO VYX Viewer - version 2023.1 (r0)\n";
  const std::size_t limit = protocol::kPrivateArgumentsLimit;
  auto at_size = [](std::string head, std::size_t size) {
    head += std::string(size - head.size() - 1, 'w');
    return head + '\0';
  };
  using namespace std::string_literals;
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> handed;  // none: no descriptor 3
    std::string out;
    const char* err;  // in standard error, or nullptr
  } cases[] = {
      {"an option", {"--private-arguments-fd=3"}, "--version\0"s, banner, nullptr},
      {"the number as the next word", {"--private-arguments-fd", "3"}, "-v\0"s, banner, nullptr},
      {"the value of the option before it",
       {"--presentation-mode", "--private-arguments-fd=3"},
       "Kiosk\0"s,
       "",
       "Unknown presentation mode: 'Kiosk'"},
      {"with a target among the words",
       {"--private-arguments-fd=3"},
       "https://h.example?authtoken=t#s\0-v\0"s,
       banner,
       nullptr},
      {"exactly the limit", {"--private-arguments-fd=3"}, at_size("-v\0"s, limit), banner, nullptr},
      {"one byte over the limit",
       {"--private-arguments-fd=3"},
       at_size("-v\0"s, limit + 1),
       "Failed to run application: 'The handed-over arguments are longer than 1048576 bytes (descriptor 3)'\n",
       nullptr},
      {"the last word cut short",
       {"--private-arguments-fd=3"},
       "-v\0--fullscr"s,
       "Failed to run application: 'The handed-over arguments end inside a word (descriptor 3)'\n",
       nullptr},
      {"no descriptor there",
       {"--private-arguments-fd=3"},
       std::nullopt,
       "Failed to run application: 'Could not read the arguments handed over on descriptor 3: Bad file descriptor'\n",
       nullptr},
      {"not a number",
       {"--private-arguments-fd=3x"},
       "-v\0"s,
       "Failed to run application: 'Not a descriptor number for --private-arguments-fd: '3x''\n",
       nullptr},
      {"a number beyond any descriptor",
       {"--private-arguments-fd=2147483648"},
       "-v\0"s,
       "Failed to run application: 'Not a descriptor number for --private-arguments-fd: '2147483648''\n",
       nullptr},
      {"twice",
       {"--private-arguments-fd=3", "--private-arguments-fd=3"},
       "-v\0"s,
       "Failed to run application: '--private-arguments-fd given more than once'\n",
       nullptr},
      {"no number",
       {"--private-arguments-fd"},
       "-v\0"s,
       "Failed to run application: 'Missing argument for --private-arguments-fd'\n",
       nullptr},
  };
  env.emplace_back("DISPLAY", std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int descriptor = -1;
    if (c.handed) {
      const std::string path = folder / "handed";
      { std::ofstream(path, std::ios::binary | std::ios::trunc) << *c.handed; }
      descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(descriptor, 0);
    }
    auto run = run_to_end(viewer_argv(c.args), env, descriptor);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    if (c.err) {
      EXPECT_THAT(run.err, HasSubstr(c.err));
    }
  }
}

// ---- on a display of its own (Xvfb with openbox) and the private bus

std::string log_folder(const ViewerHarness& viewer) {
  return viewer.folder() / "env-XDG_DATA_HOME/Ostrel Web Services/Ostrel Corvanes/logs/YRP";
}

bool log_has(const ViewerHarness& viewer, const std::string& text, std::chrono::milliseconds timeout = kQuick) {
  const std::string path = log_folder(viewer) + "/viewer.log";
  return run_until([&] { return file_text(path).find(text) != std::string::npos; }, timeout);
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Runs `gapplication` against the running viewer.
int gapplication(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"gapplication"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = run_to_end(argv, {});
  return run.status.value_or(-1);
}

class ViewerOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the private session bus";
    for (const char* program : {"Xvfb", "openbox", "xdotool", "xprop", "gapplication", "gdbus"}) {
      gchar* found = g_find_program_in_path(program);
      g_free(found);
      if (!found) GTEST_SKIP() << "needs " << program;
    }
    display = PrivateDisplay::get().name();
    ASSERT_FALSE(display.empty()) << PrivateDisplay::get().why();
  }

  // The visible windows of the viewer program on the display, by X window id.
  std::vector<std::string> windows() {
    auto run = run_to_end({"xdotool", "search", "--onlyvisible", "--classname", "vyxclient"}, {{"DISPLAY", display}});
    return lines_of(run.out);
  }
  bool wait_for_windows(std::size_t count) {
    return run_until([&] { return windows().size() == count; }, kQuick);
  }
  std::string x_geometry(const std::string& window) {
    auto run = run_to_end({"xdotool", "getwindowgeometry", window}, {{"DISPLAY", display}});
    std::smatch match;
    if (std::regex_search(run.out, match, std::regex("Geometry: ([0-9]+x[0-9]+)"))) return match[1];
    return run.out;
  }
  std::string desktop(const std::string& window) {
    return run_to_end({"xprop", "-display", display, "-id", window, "_NET_WM_DESKTOP"}, {}).out;
  }
  std::string wm_state(const std::string& window) {
    return run_to_end({"xprop", "-display", display, "-id", window, "_NET_WM_STATE"}, {}).out;
  }

  std::string display;

  std::unique_ptr<ViewerHarness> start(std::vector<std::string> args, EnvChanges extra = {},
                                       bool expect_start_up = true, const std::string& keyfile = "",
                                       bool control = false, std::optional<std::string> scenario = std::nullopt) {
    ViewerHarness::Options options;
    options.scenario = scenario;
    options.argv = viewer_argv(std::move(args));
    options.control = control;
    // Any GLib critical stops the program, and so fails the case.
    options.env = {{"GSETTINGS_SCHEMA_DIR", VYX_VIEWER_SCHEMA_DIR},
                   {"GSETTINGS_BACKEND", "memory"},
                   {"NO_AT_BRIDGE", "1"},
                   {"G_DEBUG", "fatal-criticals"},
                   {"GNOTIFICATION_BACKEND", std::nullopt},
                   {"CORVANES_VIEWER_CHILD", std::nullopt}};
    for (auto& change : extra) options.env.push_back(change);
    options.env.emplace_back("DISPLAY", display);
    if (!keyfile.empty()) options.env.emplace_back("GSETTINGS_BACKEND", "keyfile");
    auto viewer = std::make_unique<ViewerHarness>(options);
    if (!keyfile.empty()) {
      const std::string folder = viewer->folder() / "env-XDG_CONFIG_HOME/glib-2.0/settings";
      g_mkdir_with_parents(folder.c_str(), 0700);
      std::ofstream(folder + "/keyfile") << keyfile;
    }
    std::string error;
    EXPECT_TRUE(viewer->start(&error)) << error;
    if (expect_start_up) {
      EXPECT_TRUE(log_has(*viewer, "Starting up application"));
    }
    return viewer;
  }

  // Quits the viewer that holds the id through its "quit" action and waits for its end.
  void quit(ViewerHarness& viewer) {
    EXPECT_EQ(gapplication({"action", kAppId, "quit"}), 0);
    EXPECT_EQ(viewer.wait_for_exit(kQuick), 0);
  }

  std::string log_of(const ViewerHarness& viewer) { return file_text(log_folder(viewer) + "/viewer.log"); }
};

TEST_F(ViewerOnDisplay, StartsUpLogsIntoItsFolderAndShutsDownInOrder) {
  auto viewer = start({"--log-level", "debug", "--metrics", "console,console"});
  quit(*viewer);
  const std::string log = log_of(*viewer);
  const char* in_order[] = {"Starting VYX viewer version 2023.1 (r0) - ",
                            "Registered console metric reporter",
                            "Starting up application",
                            "Loaded CSS",
                            "Shutting down application",
                            "Viewer application shut down"};
  std::size_t at = 0;
  for (const char* text : in_order) {
    auto found = log.find(text, at);
    ASSERT_NE(found, std::string::npos) << text << " missing or out of order in\n" << log;
    at = found;
  }
  EXPECT_TRUE(std::regex_search(log, std::regex("Starting VYX viewer version 2023\\.1 \\(r0\\) - [0-9a-f]{40}")));
  EXPECT_EQ(count_of(log, "Registered console metric reporter"), 1u);
  EXPECT_THAT(log, HasSubstr("VYX:application: Starting up application"));
  EXPECT_THAT(log, Not(HasSubstr("No TLS support available")));
  EXPECT_THAT(log, Not(HasSubstr("Failed to init SASL")));
  // Standard output is the status-line channel: none of the log reached it.
  EXPECT_TRUE(viewer->other_lines().empty());
  EXPECT_TRUE(viewer->status_lines().empty());
}

TEST_F(ViewerOnDisplay, ReporterNamesAreASetInAFixedOrderAndNotTrimmed) {
  const struct {
    const char* option;
    std::vector<const char*> registered;
  } cases[] = {{"none", {}},
               {"", {}},
               {" console", {}},
               {"console,carbon", {"carbon", "console"}},
               {"logfile,jsonlogfile", {"logfile", "jsonlogfile"}}};
  for (const auto& c : cases) {
    auto viewer = start({std::string("--metrics=") + c.option});
    quit(*viewer);
    const std::string log = log_of(*viewer);
    std::size_t at = 0;
    for (const char* name : c.registered) {
      auto found = log.find(std::string("Registered ") + name + " metric reporter", at);
      EXPECT_NE(found, std::string::npos) << c.option << ": " << name;
      at = found == std::string::npos ? at : found;
    }
    EXPECT_EQ(count_of(log, " metric reporter"), c.registered.size()) << c.option;
    // The file takes the records at the settings' level ("info") and above.
    EXPECT_THAT(log, HasSubstr(" INFO VYX:application: Starting up application"));
    EXPECT_THAT(log, Not(HasSubstr(" DEBUG ")));
    EXPECT_EQ(log.find("No metrics reporter available, metrics will be ignored") != std::string::npos,
              c.registered.empty())
        << c.option;
  }
}

TEST_F(ViewerOnDisplay, WithoutSaslFoldersItEndsWithoutAWindow) {
  for (const char* variable : {"VYX_STANDIN_SASL_PLUGIN_DIR", "VYX_STANDIN_SASL_CONFIG_DIR"}) {
    auto viewer = start({}, {{variable, ""}}, false);
    EXPECT_EQ(viewer->wait_for_exit(kQuick), 0) << variable;
    const std::string log = log_of(*viewer);
    EXPECT_THAT(log, HasSubstr("SASL plug-in or configuration folder not available")) << variable;
    EXPECT_THAT(log, Not(HasSubstr("Connecting"))) << variable;
  }
}

TEST_F(ViewerOnDisplay, WithoutTlsModulesItWarnsAndRuns) {
  TempFolder empty_modules;
  auto viewer = start({}, {{"GIO_MODULE_DIR", empty_modules.path()}});
  EXPECT_TRUE(log_has(*viewer, "No TLS support available"));
  quit(*viewer);
}

TEST_F(ViewerOnDisplay, MyCorvaneSendsTheActiveWindowGeometryTheClientReads) {
  auto viewer = start({});
  ASSERT_EQ(gapplication({"action", kAppId, "my-corvane"}), 0);
  auto line =
      viewer->wait_for([](const StatusLine& l) { return l.type == protocol::CorvaneMessageType::OpenMyCorvane; });
  ASSERT_TRUE(line);
  auto geometry = protocol::parse_open_my_corvane_json(line->envelope.payload);
  ASSERT_TRUE(geometry.ok()) << line->envelope.payload;
  // The schema's saved size 1280 by 800 restores as 1280 by 801 (base 0 by 1, steps of 2).
  EXPECT_EQ(geometry.value().w, 1280);
  EXPECT_EQ(geometry.value().h, 801);
  quit(*viewer);
}

TEST_F(ViewerOnDisplay, InKioskPresentationMyCorvaneSendsNothing) {
  auto viewer = start({"--presentation-mode", "kiosk"});
  gapplication({"action", kAppId, "my-corvane"});
  // Actions run in the order they arrive: once quit has run, my-corvane had its turn.
  quit(*viewer);
  EXPECT_TRUE(viewer->status_lines().empty());
}

TEST_F(ViewerOnDisplay, ASecondViewerHandsItsTargetToTheFirstAndEnds) {
  auto first = start({"--log-level", "debug"});
  auto second = start({"https://host.example:1234#s1", "--log-level", "error", "--metrics", "console"}, {}, false);
  EXPECT_EQ(second->wait_for_exit(kQuick), 0);
  EXPECT_TRUE(log_has(*first, "Connecting to session s1 on host.example"));
  // The second process never started up: its own log folder stays empty.
  EXPECT_FALSE(g_file_test((log_folder(*second) + "/viewer.log").c_str(), G_FILE_TEST_EXISTS));
  // Its local options stayed with it: the first keeps logging debug records.
  EXPECT_THAT(log_of(*first), Not(HasSubstr("Registered console metric reporter")));
  quit(*first);
  EXPECT_THAT(log_of(*first), HasSubstr("DEBUG VYX:application: Shutting down application"));
}

TEST_F(ViewerOnDisplay, StandaloneAndTheChildMarkerRunBesideTheHolderOfTheId) {
  auto holder = start({});
  const struct {
    std::vector<std::string> args;
    EnvChanges env;
  } cases[] = {{{"-s"}, {}}, {{"--standalone"}, {}}, {{}, {{"CORVANES_VIEWER_CHILD", "1"}}}};
  for (const auto& c : cases) {
    auto beside = start(c.args, c.env);
    // It started up in its own process and is still running.
    EXPECT_THAT(log_of(*beside), HasSubstr("Starting up application"));
    EXPECT_FALSE(beside->wait_for_exit(std::chrono::milliseconds(0)).has_value());
  }
  quit(*holder);
}

TEST_F(ViewerOnDisplay, WindowsRestoreTheSavedSizeAndState) {
  const struct {
    const char* size;
    int state;
    const char* geometry;  // empty: only that a window shows
    bool maximized;
    bool sticky;
  } cases[] = {{"(1024, 768)", 0, "1024x769", false, false}, {"(1023, 767)", 0, "1024x767", false, false},
               {"(-40, 600)", 0, "", false, false},          {"(800, 600)", 4, "", true, false},
               {"(800, 600)", 8, "800x601", false, true},    {"(800, 600)", 12, "", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.size) + " state " + std::to_string(c.state));
    auto viewer = start({}, {}, true,
                        std::string("[com/ostrel/corvanesclient/vyx/state/window]\nsize=") + c.size +
                            "\nstate=" + std::to_string(c.state) + "\n");
    ASSERT_TRUE(wait_for_windows(1));
    const std::string window = windows().at(0);
    // The size as the window has it (the X window around it also holds the decorations).
    const std::size_t seen = viewer->status_lines().size();
    ASSERT_EQ(gapplication({"action", kAppId, "my-corvane"}), 0);
    auto line = viewer->wait_for([&](const StatusLine& l) {
      return l.type == protocol::CorvaneMessageType::OpenMyCorvane && viewer->status_lines().size() > seen;
    });
    ASSERT_TRUE(line);
    auto geometry = protocol::parse_open_my_corvane_json(line->envelope.payload);
    ASSERT_TRUE(geometry.ok());
    if (*c.geometry && !c.maximized) {
      EXPECT_EQ(std::to_string(geometry.value().w) + "x" + std::to_string(geometry.value().h), c.geometry);
    }
    if (std::string(c.size).starts_with("(-")) {
      // A negative saved width restores as no width at all: the window keeps its own minimum.
      EXPECT_GE(geometry.value().w, 0);
      EXPECT_LT(geometry.value().w, 800);
    }
    EXPECT_TRUE(run_until(
        [&] {
          const std::string state = wm_state(window);
          // The window manager shows a sticky window on every desktop.
          const bool sticky = state.find("_NET_WM_STATE_STICKY") != std::string::npos ||
                              desktop(window).find("4294967295") != std::string::npos;
          return (state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos) == c.maximized && sticky == c.sticky;
        },
        kQuick))
        << wm_state(window) << desktop(window);
    quit(*viewer);
  }
}

TEST_F(ViewerOnDisplay, TwoActivationsShareOneIdleWindow) {
  auto viewer = start({"--log-level", "debug"});
  ASSERT_TRUE(wait_for_windows(1));
  auto second = start({}, {}, false);
  EXPECT_EQ(second->wait_for_exit(kQuick), 0);
  EXPECT_EQ(gapplication({"launch", kAppId}), 0);
  EXPECT_TRUE(run_until([&] { return count_of(log_of(*viewer), "handed over without target") == 3; }, kQuick));
  EXPECT_EQ(windows().size(), 1u);
  quit(*viewer);
}

TEST_F(ViewerOnDisplay, EachTargetOfOneCommandLineGetsItsOwnWindow) {
  auto viewer = start({"--log-level", "debug", "https://a.example:1234#s1", "https://b.example:4321#s2"});
  EXPECT_TRUE(wait_for_windows(2));
  const std::string log = log_of(*viewer);
  EXPECT_THAT(log, HasSubstr("Connecting to session s1 on a.example"));
  EXPECT_THAT(log, HasSubstr("Connecting to session s2 on b.example"));
  // Both windows are busy: an activation without target opens a third.
  EXPECT_EQ(gapplication({"launch", kAppId}), 0);
  EXPECT_TRUE(wait_for_windows(3));
  quit(*viewer);
}

TEST_F(ViewerOnDisplay, TargetsAreConnectionFilesUrisOrMissingPaths) {
  TempFolder files;
  std::ofstream(files / "desk.vyx") << "[connect]\nhost=desk.example\nport=4172\nsessionid=s-7\n";
  std::ofstream(files / "broken.vyx") << "this is not a key file\n[";
  auto viewer = start({"--log-level", "debug"});
  // A connection file, a missing path (taken as a URI and refused as one), a connection URI,
  // and a file that does not load: it still gets the command line's configuration.
  for (const auto& target :
       {files / "desk.vyx", files / "missing.vyx", std::string("https://uri.example:443#s-9"), files / "broken.vyx"}) {
    auto second = start({target, "--web-port", "4444"}, {}, false);
    EXPECT_EQ(second->wait_for_exit(kQuick), 0) << target;
  }
  EXPECT_TRUE(run_until([&] { return count_of(log_of(*viewer), "Parsing config from command line") == 5; }, kQuick));
  const std::string log = log_of(*viewer);
  EXPECT_THAT(log, HasSubstr("Connecting to session s-7 on desk.example"));
  EXPECT_THAT(log, HasSubstr("Parsing config from URI"));
  EXPECT_THAT(log, HasSubstr("Connecting to session s-9 on uri.example"));
  EXPECT_THAT(log, HasSubstr("Set web_port to 4444 from command line"));
  EXPECT_EQ(count_of(log, "handed over without target"), 3u) << "the first window, the missing path, the broken file";
  // Opened over D-Bus there is no command line: the broken file leaves its window without any
  // configuration; a good file still connects.
  EXPECT_EQ(gapplication({"launch", kAppId, files / "broken.vyx"}), 0);
  EXPECT_TRUE(log_has(*viewer, "No connection configuration handed over"));
  quit(*viewer);
}

// Every integer option of the connection keeps the value given, 0 included, on the viewer's own
// command line and on one forwarded by a second process; the port options keep their low 16 bits.
TEST_F(ViewerOnDisplay, EveryIntegerOptionKeepsZeroNegativeAndLargestValues) {
  const struct {
    const char* option;
    const char* field;
    bool wide;  // 64-bit
    bool port;  // low 16 bits kept
  } options[] = {
      {"audio-playback-channels", "audio_playback_channels", false, false},
      {"audio-buffer-time", "audio_buffer_time_msec", false, false},
      {"audio-buffer-time-avsync", "audio_buffer_time_avsync_msec", false, false},
      {"audio-frame-length", "audio_frame_length", false, false},
      {"web-port", "web_port", false, true},
      {"quic-port", "quic_port", false, true},
      {"webcam-target-bitrate", "webcam_target_bitrate", false, false},
      {"log-quic-stats", "log_quic_stats_period_ms", true, false},
      {"connection-failure-retry-attempts", "connection_failure_retry_attempts", false, false},
      {"connection-block-retry-attempts", "connection_block_retry_attempts", false, false},
  };
  enum class Value { zero, negative, largest, smallest };
  auto given = [](Value value, bool wide) -> std::string {
    switch (value) {
      case Value::zero:
        return "0";
      case Value::negative:
        return "-1";
      case Value::largest:
        return wide ? "9223372036854775807" : "2147483647";
      case Value::smallest:
        return wide ? "-9223372036854775808" : "-2147483648";
    }
    return "";
  };
  auto stored = [&](Value value, bool wide, bool port) -> std::string {
    if (!port) return given(value, wide);
    switch (value) {
      case Value::zero:
        return "0";
      case Value::negative:
        return "65535";
      case Value::largest:
        return "65535";
      case Value::smallest:
        return "0";
    }
    return "";
  };
  auto words = [&](Value value) {
    std::vector<std::string> args{"--log-level", "debug"};
    for (const auto& o : options) args.push_back(std::string("--") + o.option + "=" + given(value, o.wide));
    return args;
  };
  // Its own command line gives every option 0; the second processes hand theirs over.
  auto viewer = start(words(Value::zero));
  const Value forwarded[] = {Value::negative, Value::largest, Value::smallest};
  for (Value value : forwarded) {
    auto second = start(words(value), {}, false);
    EXPECT_EQ(second->wait_for_exit(kQuick), 0);
  }
  const std::string marker = "Parsing config from command line";
  ASSERT_TRUE(run_until([&] { return count_of(log_of(*viewer), marker) == 4; }, kQuick)) << log_of(*viewer);
  const std::string log = log_of(*viewer);
  // The lines of each command line, between its marker and the next.
  std::vector<std::string> blocks;
  for (auto at = log.find(marker); at != std::string::npos;) {
    const auto next = log.find(marker, at + marker.size());
    blocks.push_back(log.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  ASSERT_EQ(blocks.size(), 4u);
  const Value in_order[] = {Value::zero, Value::negative, Value::largest, Value::smallest};
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    for (const auto& o : options) {
      const std::string line =
          std::string("Set ") + o.field + " to " + stored(in_order[i], o.wide, o.port) + " from command line";
      EXPECT_THAT(blocks[i], HasSubstr(line)) << "command line " << i;
    }
  }
  quit(*viewer);
}

// A web port of 0 on the command line replaces the target's port, as any other port would: the
// connection then has no web port (a QUIC connection asks for a server port).
TEST_F(ViewerOnDisplay, AWebPortOfZeroReplacesTheTargetsPort) {
  auto viewer =
      start({"--log-level", "debug", "--transport", "quic", "--web-port", "0", "https://zero.example:5000#s-0"});
  EXPECT_TRUE(log_has(*viewer, "Connecting to session s-0 on zero.example"));
  const std::string log = log_of(*viewer);
  const auto from_uri = log.find("Set web_port to 5000 from URI");
  const auto from_command_line = log.find("Set web_port to 0 from command line");
  ASSERT_NE(from_uri, std::string::npos) << log;
  ASSERT_NE(from_command_line, std::string::npos) << log;
  EXPECT_LT(from_uri, from_command_line);
  EXPECT_LT(from_command_line, log.find("Connection configuration handed over for zero.example"));
  quit(*viewer);
}

TEST_F(ViewerOnDisplay, ARelativePathIsResolvedInTheFolderOfTheInvokingCommandLine) {
  TempFolder elsewhere;
  std::ofstream(elsewhere / "here.vyx") << "[connect]\nhost=relative.example\nsessionid=rel\n";
  auto viewer = start({"--log-level", "debug"});
  auto launcher = corvanes::testing::subprocess_launcher(G_SUBPROCESS_FLAGS_NONE, {{"DISPLAY", display}});
  g_subprocess_launcher_set_cwd(launcher.get(), elsewhere.path().c_str());
  const char* argv[] = {VYX_VIEWER_PROGRAM, "here.vyx", nullptr};
  GSubprocess* second = g_subprocess_launcher_spawnv(launcher.get(), argv, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(ends_within(second, kQuick));
  g_object_unref(second);
  EXPECT_TRUE(log_has(*viewer, "Connecting to session rel on relative.example"));
  quit(*viewer);
}

TEST_F(ViewerOnDisplay, ActionStatesAfterStartUpInBothPresentations) {
  for (const char* mode : {"normal", "kiosk"}) {
    auto viewer = start({"--presentation-mode", mode});
    auto described = run_to_end({"gdbus", "call", "--session", "--dest", kAppId, "--object-path",
                                 "/com/ostrel/corvanesclient", "--method", "org.gtk.Actions.DescribeAll"},
                                {});
    const bool kiosk = std::string(mode) == "kiosk";
    for (const auto& [name, enabled] : std::vector<std::pair<std::string, bool>>{{"new-window", false},
                                                                                 {"help", false},
                                                                                 {"about", false},
                                                                                 {"quit", true},
                                                                                 {"reset-idle-timeout", true},
                                                                                 {"my-corvane", !kiosk}}) {
      const std::string expected = "'" + name + "': (" + (enabled ? "true" : "false");
      EXPECT_THAT(described.out, HasSubstr(expected)) << mode;
    }
    quit(*viewer);
  }
}

TEST_F(ViewerOnDisplay, AClosedStatusReaderLeavesTheViewerRunning) {
  TempFolder home;
  EnvChanges env = base_env(home);
  env.emplace_back("DISPLAY", display);
  auto launcher = corvanes::testing::subprocess_launcher(G_SUBPROCESS_FLAGS_STDOUT_PIPE, env);
  const char* argv[] = {VYX_VIEWER_PROGRAM, "--log-level", "debug", nullptr};
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher.get(), argv, nullptr);
  ASSERT_NE(process, nullptr);
  // Nobody reads the status lines any more.
  g_input_stream_close(g_subprocess_get_stdout_pipe(process), nullptr, nullptr);
  const std::string log = home / "data/Ostrel Web Services/Ostrel Corvanes/logs/YRP/viewer.log";
  EXPECT_TRUE(run_until([&] { return file_text(log).find("Starting up application") != std::string::npos; }, kQuick));
  EXPECT_EQ(gapplication({"action", kAppId, "my-corvane"}), 0);
  EXPECT_EQ(gapplication({"action", kAppId, "my-corvane"}), 0);
  EXPECT_EQ(gapplication({"action", kAppId, "quit"}), 0);
  const bool ended = ends_within(process, kQuick);
  EXPECT_TRUE(ended);
  // It ended by its quit action, not by a signal.
  if (ended) {
    EXPECT_TRUE(g_subprocess_get_if_exited(process));
    EXPECT_EQ(g_subprocess_get_exit_status(process), 0);
  } else {
    g_subprocess_force_exit(process);
  }
  EXPECT_THAT(file_text(log), HasSubstr("Viewer application shut down"));
  g_object_unref(process);
}

// The SDK's calls of one operation as the stand-in recorded them, in JSON.
std::string sdk_calls(ViewerHarness& viewer, const std::string& operation) {
  return viewer.command(R"({"op":"calls","operation":")" + operation + R"("})");
}

TEST_F(ViewerOnDisplay, StartUpHandsTheSdkTheLogAndSaslValues) {
  TempFolder logs;
  auto viewer = start({"--log-max-file-size", "4294967295", "--log-level", "debug", "--metrics", "carbon"},
                      {{"GSETTINGS_SCHEMA_DIR", VYX_VIEWER_TEST_SCHEMA_DIR}}, false,
                      "[com/ostrel/corvanesclient/vyx/log]\ndirectory='" + logs.path() + "'\nrotate=7\n", true);
  ASSERT_TRUE(run_until(
      [&] { return file_text(logs / "viewer.log").find("Starting up application") != std::string::npos; }, kQuick))
      << "the log goes into the \"directory\" setting's folder";
  const std::string setup = sdk_calls(*viewer, "vyx_log_setup");
  for (const std::string& part :
       {std::string("\"name\":\"viewer\""), "\"folder\":\"" + logs.path() + "\"", std::string("\"level\":\"debug\""),
        std::string("\"max_file_size\":\"4294967295\""), std::string("\"rotate\":\"7\""),
        std::string("\"suffix\":\"0\""), std::string("\"level_value\":\"0\""), std::string("\"timestamps\":\"1\"")})
    EXPECT_THAT(setup, HasSubstr(part));
  const std::string rotations = sdk_calls(*viewer, "vyx_metrics_rotate_files");
  EXPECT_THAT(rotations, HasSubstr("\"count\":2"));
  EXPECT_LT(rotations.find("viewer-metrics.csv"), rotations.find("viewer-metrics.json"));
  // The test schemas store the carbon port with another type: the reporter gets 2003.
  EXPECT_THAT(sdk_calls(*viewer, "vyx_metric_carbon_reporter_new"), HasSubstr("\"server_port\":\"2003\""));
  const std::string sasl = sdk_calls(*viewer, "vyx_sasl_init_client");
  EXPECT_LT(sasl.find("\"plugin_dir\""), sasl.find("\"config_dir\""));
  EXPECT_THAT(sdk_calls(*viewer, "vyx_system_resource_monitor_new"), HasSubstr("\"name\":\"viewer\""));
  quit(*viewer);
}

// The notification road a non-unique viewer relies on, through the fake server: a notification
// sent through the freedesktop backend carries its button's action, and the server's
// ActionInvoked comes back to that very process while another one owns the application id.
// (This binary selects that backend before any thread starts, as the viewer does.)
const bool freedesktop_notifications = g_setenv("GNOTIFICATION_BACKEND", "freedesktop", TRUE);

TEST_F(ViewerOnDisplay, ANotificationActionComesBackToANonUniqueProcess) {
  ASSERT_TRUE(freedesktop_notifications);
  corvanes::testing::FakeNotificationServer server;
  std::string error;
  ASSERT_TRUE(server.start(&error)) << error;
  auto holder = start({});
  GApplication* app = g_application_new(kAppId, G_APPLICATION_NON_UNIQUE);
  int resets = 0;
  GSimpleAction* reset = g_simple_action_new("reset-idle-timeout", nullptr);
  g_signal_connect(reset, "activate",
                   G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer count) { ++*static_cast<int*>(count); }),
                   &resets);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(reset));
  GError* gerror = nullptr;
  ASSERT_TRUE(g_application_register(app, nullptr, &gerror)) << gerror->message;
  GNotification* notification = g_notification_new("Idle");
  g_notification_add_button(notification, "Reset", "app.reset-idle-timeout");
  g_application_send_notification(app, "vyx.idle-warning.1", notification);
  ASSERT_TRUE(run_until([&] { return !server.notifications().empty(); }, kQuick));
  const auto& sent = server.notifications()[0];
  EXPECT_EQ(sent.summary, "Idle");
  ASSERT_EQ(sent.actions.size(), 2u);
  EXPECT_EQ(sent.actions[1], "Reset");
  EXPECT_TRUE(server.gtk_notifications().empty());
  EXPECT_TRUE(server.invoke_action(sent.id, sent.actions[0]));
  EXPECT_TRUE(run_until([&] { return resets == 1; }, kQuick));
  g_object_unref(notification);
  g_object_unref(reset);
  g_object_unref(app);
  quit(*holder);
}

// ---- connected sessions, the terminal and what the next start remembers

constexpr const char kDeskScenario[] = R"({"sessions": [{"id": "desk-1", "auth-token": "t"}]})";

// The value of a stand-in query's answer, as its JSON text ("3", "\"desk.example\"").
std::string answer_value(const std::string& answer) {
  std::smatch match;
  if (std::regex_search(answer, match, std::regex(R"re("value":("[^"]*"|[-0-9]+))re"))) return match[1];
  return answer;
}

std::string get_value(ViewerHarness& viewer, const std::string& object, const std::string& property) {
  return answer_value(viewer.command(R"({"op":"get","object":")" + object + R"(","property":")" + property + R"("})"));
}

bool connected(ViewerHarness& viewer) {
  return run_until([&] { return get_value(viewer, "client", "status") == "3"; }, kQuick);
}

TEST_F(ViewerOnDisplay, ALostConnectionEndsWithoutACritical) {
  // The client program's road (the window closes and the reason is reported) and the user's
  // (the window goes back to the connection form).
  for (const bool prompting : {false, true}) {
    SCOPED_TRACE(prompting ? "prompting" : "not prompting");
    std::vector<std::string> args{"--log-level", "debug", "https://desk.example:4172#desk-1"};
    if (!prompting) args.insert(args.begin(), "--disable-prompt-reconnect");
    auto viewer = start(args, {}, true, "", true, kDeskScenario);
    ASSERT_TRUE(connected(*viewer));
    int status = -1;
    viewer->ctl({"lose-connection", "reason=10"}, &status);
    EXPECT_EQ(status, 0);
    if (!prompting) {
      // The window closes with the reason reported, and with it the program, normally.
      EXPECT_EQ(viewer->wait_for_disconnected(), "Evicted");
      EXPECT_EQ(viewer->wait_for_exit(kQuick), 0);
    } else {
      ASSERT_TRUE(wait_for_windows(1));
      EXPECT_TRUE(run_until([&] { return get_value(*viewer, "client", "status") != "3"; }, kQuick));
      // Still running (a critical would have stopped it): it ends by its quit action.
      EXPECT_FALSE(viewer->wait_for_exit(std::chrono::milliseconds(0)).has_value());
      quit(*viewer);
    }
    EXPECT_THAT(log_of(*viewer), Not(HasSubstr("assertion")));
  }
}

TEST_F(ViewerOnDisplay, TheTerminalShowsOnlyWarningsAndErrors) {
  const struct {
    std::vector<std::string> args;
    std::vector<const char*> absent;
  } cases[] = {{{}, {" DEBUG ", " INFO ", "setenv()"}},
               {{"--log-level", "info"}, {" DEBUG ", "setenv()"}},
               {{"--log-level", "debug"}, {" DEBUG ", " INFO "}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "default level" : c.args.back());
    TempFolder terminal;
    const std::string err = terminal / "stderr";
    // The program itself, its standard error into a file.
    std::vector<std::string> args{"-c", "exec \"$0\" \"$@\" 2>\"$VIEWER_STDERR\"", VYX_VIEWER_PROGRAM,
                                  "https://desk.example:4172#desk-1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ViewerHarness::Options options;
    options.argv = {"/bin/sh"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.scenario = kDeskScenario;
    options.env = {{"GSETTINGS_SCHEMA_DIR", VYX_VIEWER_SCHEMA_DIR},
                   {"GSETTINGS_BACKEND", "memory"},
                   {"NO_AT_BRIDGE", "1"},
                   {"G_DEBUG", "fatal-criticals"},
                   {"GNOTIFICATION_BACKEND", std::nullopt},
                   {"CORVANES_VIEWER_CHILD", std::nullopt},
                   {"VIEWER_STDERR", err},
                   {"DISPLAY", display}};
    ViewerHarness viewer(options);
    std::string error;
    ASSERT_TRUE(viewer.start(&error)) << error;
    ASSERT_TRUE(connected(viewer));
    quit(viewer);
    const std::string text = file_text(err);
    for (const char* part : c.absent) EXPECT_THAT(text, Not(HasSubstr(part))) << text;
    // The log file still takes the records of its level.
    EXPECT_THAT(log_of(viewer), HasSubstr("Starting up application"));
  }
}

// The text the primary selection of an X display holds now (what an entry selected last).
std::optional<std::string> primary_selection(GdkDisplay* display) {
  GtkClipboard* primary = gtk_clipboard_get_for_display(display, GDK_SELECTION_PRIMARY);
  gchar* text = gtk_clipboard_wait_for_text(primary);
  if (!text) return std::nullopt;
  std::string out = text;
  g_free(text);
  return out;
}

TEST_F(ViewerOnDisplay, TheNextStartOffersTheDestinationAndTheNameThatSignedIn) {
  // One keyfile settings store for both starts.
  TempFolder config;
  const EnvChanges keyfile{{"GSETTINGS_BACKEND", "keyfile"}, {"XDG_CONFIG_HOME", config.path()}};
  const std::string scenario = R"({"users": [{"username": "ada", "password": "pw"}], "sessions": [{"id": "desk-1"}]})";
  auto xdotool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return run_to_end(args, {{"DISPLAY", display}}).status.value_or(-1);
  };
  auto activate = [&]() {
    ASSERT_TRUE(wait_for_windows(1));
    EXPECT_EQ(xdotool({"windowactivate", "--sync", windows().at(0)}), 0);
  };
  {
    auto viewer = start({}, keyfile, true, "", true, scenario);
    ASSERT_NO_FATAL_FAILURE(activate());
    // The destination entry has the keyboard; then the login form's user name, then Tab.
    EXPECT_EQ(xdotool({"type", "--delay", "20", "desk.example:4172"}), 0);
    EXPECT_EQ(xdotool({"key", "Return"}), 0);
    // The login form shows once the first attempt asked for credentials.
    ASSERT_TRUE(log_has(*viewer, "Authentication process stalled"));
    EXPECT_EQ(xdotool({"type", "--delay", "20", "ada"}), 0);
    EXPECT_EQ(xdotool({"key", "Tab"}), 0);
    EXPECT_EQ(xdotool({"type", "--delay", "20", "pw"}), 0);
    EXPECT_EQ(xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(connected(*viewer));
    quit(*viewer);
  }
  const std::string stored = file_text(config / "glib-2.0/settings/keyfile");
  EXPECT_THAT(stored, HasSubstr("connect-history=['desk.example:4172']"));
  EXPECT_THAT(stored, HasSubstr("username-history=['ada']"));

  // The next start completes the destination from its first letters.
  CORVANES_REQUIRE_DISPLAY();
  GdkDisplay* x_display = gdk_display_open(display.c_str());
  ASSERT_NE(x_display, nullptr) << display;
  auto viewer = start({}, keyfile, true, "", true, scenario);
  ASSERT_NO_FATAL_FAILURE(activate());
  EXPECT_EQ(xdotool({"type", "--delay", "20", "des"}), 0);
  // The entry selects the completed rest, which the display's primary selection then holds.
  EXPECT_TRUE(run_until([&] { return primary_selection(x_display) == "k.example:4172"; }, kQuick))
      << primary_selection(x_display).value_or("");
  EXPECT_EQ(xdotool({"key", "Return"}), 0);
  EXPECT_TRUE(run_until([&] { return get_value(*viewer, "authenticator", "host") == "\"desk.example\""; }, kQuick));
  EXPECT_EQ(get_value(*viewer, "authenticator", "port"), "4172");
  quit(*viewer);
  gdk_display_close(x_display);
}

TEST_F(ViewerOnDisplay, AFailedSaslSetUpIsLoggedAndStartUpGoesOn) {
  auto viewer = start({}, {}, true, "", false,
                      R"({"outcomes": [{"operation": "vyx_sasl_init_client",
                                        "error": {"domain": "io", "code": 1, "message": "no mechanism"}}]})");
  EXPECT_TRUE(log_has(*viewer, "WARNING VYX:application: Failed to init SASL: 'no mechanism'"));
  ASSERT_TRUE(wait_for_windows(1));
  quit(*viewer);
}

}  // namespace
