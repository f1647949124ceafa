// The corvanesclient program itself, alone and next to a primary instance on the same private
// session bus.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "client/src/app/corvanes_application.hpp"
#include "client/src/sso/sso_pipe_path.hpp"
#include "client/src/sso/sso_resume_server.hpp"
#include "client/tests/support/app_run.hpp"
#include "client/tests/support/child_process.hpp"
#include "client/tests/support/gui_environment.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::app {
namespace {

using testing::AppRun;
using testing::captured_log;
using testing::ChildResult;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;
using ::testing::Not;
using testing::run_until;
using testing::spawn_client;
using testing::TempFolder;

// Calling this at namespace scope registers the environment before main runs, early enough for the
// test run to pick it up; googletest owns and deletes the object.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::GuiEnvironment);

// Everything in the log files under a data folder, file after file.
std::string log_text(const TempFolder& data) {
  std::string folder = data / "Ostrel Web Services/Ostrel Corvanes/logs";
  std::string text;
  // A folder that was not made leaves dir null, so the loop ends at once and the result is empty;
  // tests read that as proof that no log was written. Files come in no fixed order, so callers
  // look for substrings.
  glib::Unique<GDir> dir(g_dir_open(folder.c_str(), 0, nullptr));
  while (const char* name = dir ? g_dir_read_name(dir.get()) : nullptr) {
    glib::Unique<gchar> contents;
    if (g_file_get_contents((folder + "/" + name).c_str(), contents.out(), nullptr, nullptr)) text += contents.get();
  }
  return text;
}

// Once the program owns its name on the session bus, activates its "quit" action, then waits for
// it to end; true when it was asked and ended with status 0.
::testing::AssertionResult quit_once_on_the_bus(const ChildResult& child) {
  // Lives on this stack frame and reaches the callback through its data pointer, since a C
  // callback cannot capture. The watch is therefore removed before any of the returns below.
  struct Watch {
    bool asked = false;
  } watch;
  guint watcher = g_bus_watch_name(
      G_BUS_TYPE_SESSION, kApplicationId, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection* connection, const gchar* name, const gchar*, gpointer data) {
        auto* w = static_cast<Watch*>(data);
        if (w->asked) return;
        w->asked = true;
        // GApplication exports its actions under its id with the dots turned into slashes, hence
        // this path. Activation does not wait for a reply, so the child's end is the thing to wait
        // for.
        auto actions = glib::adopt_ref(g_dbus_action_group_get(connection, name, "/com/ostrel/corvanesclient"));
        g_action_group_activate_action(G_ACTION_GROUP(actions.get()), "quit", nullptr);
      },
      nullptr, &watch, nullptr);
  bool ended = run_until([&] { return child.done; });
  g_bus_unwatch_name(watcher);
  if (!ended) return ::testing::AssertionFailure() << "the program did not end";
  if (!watch.asked) return ::testing::AssertionFailure() << "the program never owned its name on the bus";
  if (child.status != 0) return ::testing::AssertionFailure() << "the program ended with status " << child.status;
  return ::testing::AssertionSuccess();
}

// Process id and microsecond time keep states apart between runs, so two tests do not meet on one
// pipe path. The callers' words add just letters, so the result can go into a URI unescaped.
std::string unique_state(const char* what) {
  return std::string("corvanes-test-") + what + "-" + std::to_string(getpid()) + "-" +
         std::to_string(g_get_real_time());
}

// The lines that the preloaded entry_trace library wrote on standard error, without their mark.
std::vector<std::string> entry_steps(const std::string& err) {
  constexpr std::string_view kMark = "entry-trace: ";
  std::vector<std::string> steps;
  // The -1 sets no limit on the pieces, and a null pointer ends the array and the loop. The mark's
  // 13 characters are cut off: "entry-trace: textdomain corvanesclient" gives "textdomain
  // corvanesclient".
  glib::Unique<gchar*> lines(g_strsplit(err.c_str(), "\n", -1));
  for (gchar** line = lines.get(); *line; ++line)
    if (std::string_view(*line).starts_with(kMark)) steps.emplace_back(*line + kMark.size());
  return steps;
}

// --- the program alone ------------------------------------------------------------------------

TEST(ProgramTest, StartUpRunsItsStepsInOrderAndRestrictsTheBackendsOnceGtkIsUp) {
  TempFolder data;
  // The trace library comes before the address sanitizer's run-time in a sanitizer build.
  const char* asan = g_getenv("ASAN_OPTIONS");
  // G_MESSAGES_DEBUG starts as "all" so that the trace can show the program replacing it. The
  // sanitizer option is appended after a colon, which keeps the inherited options in force. The
  // undeclared option makes the run end by itself, with no window to close.
  auto child =
      spawn_client({"--no-such-option"}, {{"LD_PRELOAD", ENTRY_TRACE_PATH},
                                          {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"},
                                          {"G_MESSAGES_DEBUG", "all"},
                                          {"XDG_DATA_HOME", data.path()}});
  ASSERT_TRUE(run_until([&] { return child->done; }));
  // Zero although the last traced step has g_application_run returning 1: that result is not
  // passed on as the exit status.
  EXPECT_EQ(child->status, 0);
  // GTK is initialised with the program name alone, after G_MESSAGES_DEBUG is replaced; the
  // backends are restricted to X11 after that, once the application exists, so the restriction
  // leaves the display GTK opened alone and covers the displays opened later; the application
  // gets the whole command line.
  EXPECT_THAT(
      entry_steps(child->err),
      ElementsAre("resource bundle registered", "setlocale LC_ALL \"\"",
                  "bindtextdomain corvanesclient /usr/share/locale", "bind_textdomain_codeset corvanesclient UTF-8",
                  "textdomain corvanesclient", "G_MESSAGES_DEBUG set to CorvanesClient",
                  "gtk_init_check with 1 argument(s), G_MESSAGES_DEBUG=CorvanesClient", "gtk_init_check returned TRUE",
                  "gdk_set_allowed_backends \"x11,\" (application created, display GdkX11Display)",
                  "g_application_run with 2 argument(s): --no-such-option", "g_application_run returned 1"))
      << child->err;
}

TEST(ProgramTest, WithoutADisplayItSaysGtkFailedAndEndsWithAFailureStatus) {
  TempFolder data;
  auto child =
      spawn_client({}, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"XDG_DATA_HOME", data.path()}});
  ASSERT_TRUE(run_until([&] { return child->done; }));
  EXPECT_TRUE(child->exited);
  EXPECT_NE(child->status, 0);
  EXPECT_THAT(child->err, HasSubstr("Failed to initialize GTK.\n"));
  EXPECT_EQ(child->out, "");
  // An empty log shows that this failure comes before the program starts logging.
  EXPECT_EQ(log_text(data), "");
}

TEST(ProgramTest, AnUndeclaredOptionIsReportedAndTheProgramStillEndsWithZero) {
  TempFolder data;
  // The launch URI next to the bad option shows that one bad option stops the whole launch, URI
  // included.
  auto child = spawn_client({"--no-such-option", "corvanes://a@B"}, {{"XDG_DATA_HOME", data.path()}});
  ASSERT_TRUE(run_until([&] { return child->done; }));
  EXPECT_TRUE(child->exited);
  EXPECT_EQ(child->status, 0);
  EXPECT_THAT(child->err, HasSubstr("Unknown option --no-such-option"));
  EXPECT_EQ(child->out, "");
  EXPECT_EQ(log_text(data), "");  // never started up
}

TEST(ProgramTest, HelpShowsTheUsageLineButNoneOfTheHiddenOptions) {
  TempFolder data;
  // The usage line holds U+2026, which a UTF-8 locale lets through unchanged, and the C locale
  // keeps the text untranslated.
  auto child = spawn_client({"--help"}, {{"XDG_DATA_HOME", data.path()}, {"LC_ALL", "C.UTF-8"}});
  ASSERT_TRUE(run_until([&] { return child->done; }));
  EXPECT_EQ(child->status, 0);
  EXPECT_THAT(child->out, HasSubstr("URI\u2026(corvanes://username@registration-code?MFACode=mfa-code)"));
  for (const char* hidden : {"--l3", "--l4", "--web-client", "--client-options", "--embedded-mode"})
    EXPECT_THAT(child->out, Not(HasSubstr(hidden)));
}

TEST(ProgramTest, StartsLogsItsVersionOpensAWindowAndEndsThroughTheQuitAction) {
  TempFolder data;
  auto child = spawn_client({"--l3"}, {{"XDG_DATA_HOME", data.path()}});

  ASSERT_TRUE(quit_once_on_the_bus(*child));

  // Read after the child has ended, as the clean-up line is written on the way out. The newline
  // after the version means that 2024.8.51910 would not match.
  std::string log = log_text(data);
  for (const char* line : {"[DEBUG] Log setup successful.", "[DEBUG] Log cleanup successful.",
                           "[INFO] Starting up application 2024.8.5191\n", "[INFO] Activated", "[INFO] window created",
                           "[INFO] ShutDown Initiated"})
    EXPECT_THAT(log, HasSubstr(line));
}

// Without a usable log folder the program still starts; the one place left to say why logging
// is off is standard error, said once.
TEST(ProgramTest, ALoggingSetUpThatFailsIsReportedOnStandardError) {
  TempFolder data;
  // A plain file in the place of the data folder makes creating a folder below it fail even for
  // root, which permission bits would not stop.
  ASSERT_TRUE(g_file_set_contents((data / "file").c_str(), "in the way", -1, nullptr));
  auto child = spawn_client({}, {{"XDG_DATA_HOME", data / "file"}});
  ASSERT_TRUE(quit_once_on_the_bus(*child));
  const std::string line =
      "Unable to set up logging: Unable to create folder " + data / "file/Ostrel Web Services" + ": Not a directory\n";
  EXPECT_THAT(child->err, HasSubstr(line)) << child->err;
  const std::size_t first = child->err.find("Unable to set up logging");
  ASSERT_NE(first, std::string::npos) << child->err;
  EXPECT_EQ(child->err.find("Unable to set up logging", first + 1), std::string::npos) << child->err;
}

// --- a second process next to a primary instance in this process ------------------------------

TEST(ProgramTest, ASecondProcessHandsOnlyItsLaunchUrisToThePrimary) {
  AppRun primary;
  std::shared_ptr<ChildResult> child;
  // Runs again for the second window, which the child's launch opens. Without the size check that
  // window would spawn another child.
  primary.on_window = [&](AppRun& r) {
    if (r.windows.size() == 1) {
      // The plain word and the options are there to be left behind. Closing the windows once the
      // child ends lets primary.run return; r is primary itself, which outlives the run.
      child = spawn_client({"--l3", "--web-client=gamma", "--client-options=--child", "word",
                            "corvanes://bob@REG2?MFACode=77", "corvanes://carol@REG3"},
                           {}, [&r] { r.close_all(); });
    }
  };
  EXPECT_EQ(primary.run({}), 0);
  ASSERT_TRUE(child && child->done);
  EXPECT_EQ(child->status, 0);

  // Two launch URIs arrive but one window is added, with the first URI's values: bob and REG2
  // appear below, carol and REG3 do not.
  ASSERT_EQ(primary.windows.size(), 2u);
  // The values reached the primary and its second window; the child's options did not.
  const config::LaunchValues& launch = primary.application->launch_values();
  EXPECT_EQ(launch.registration_code, "REG2");
  EXPECT_EQ(launch.user_name, "bob");
  ASSERT_TRUE(launch.mfa_code);
  EXPECT_EQ(launch.mfa_code->as_str(), "77");
  EXPECT_EQ(primary.application->web_client_stage(), config::WebClientStage::Prod);
  EXPECT_FALSE(primary.application->cli_args()->l3);
  EXPECT_EQ(primary.application->cli_args()->client_options, std::nullopt);
  EXPECT_EQ(primary.windows[1]->reg_code(), "REG2");
  EXPECT_EQ(primary.windows[1]->username(), "bob");
  EXPECT_EQ(primary.windows[1]->web_client_stage(), config::WebClientStage::Prod);
}

// A waiting instance's end of the hand-over, read on this process's main context.
struct Waiter {
  explicit Waiter(const std::string& state) : server(sso::sso_pipe_path(state)) {
    opened = server.open().ok();
    if (!opened) return;
    // The lambda captures nothing and takes parameters instead: the coroutine frame keeps copies
    // of those, while captures would die with the temporary lambda when this statement ends. self
    // stays a plain pointer, so a Waiter must keep its address and outlive the task.
    rt::spawn_local([](rt::Future<protocol::SsoInfo> future, Waiter* self) -> rt::Task<> {
      auto info = co_await future;
      self->received.emplace(std::move(info));
    }(server.retrieve(), this));
  }
  ~Waiter() {
    if (server.is_open()) (void)server.close();
  }
  sso::SsoResumeServer server;
  bool opened = false;
  // Empty until the retrieval ends, then a value or an error: has_value() ends the wait, ok()
  // tells which it was.
  std::optional<Result<protocol::SsoInfo>> received;
};

TEST(ProgramTest, SsoValuesGoToTheWaitingInstanceAndOpenNoWindow) {
  std::string state = unique_state("forward");
  // The server has to be open before the child starts, or the hand-over finds no one at the pipe.
  // Its path comes from the same state string that goes into the URI below.
  Waiter waiter(state);
  ASSERT_TRUE(waiter.opened);

  AppRun primary;
  std::shared_ptr<ChildResult> child;
  primary.on_window = [&](AppRun& r) {
    if (r.windows.size() != 1) return;
    // Percent escapes are undone on the way: %2B arrives as "+", %20 as a space, %22 and %5C as a
    // quote and a backslash.
    child = spawn_client({"corvanes://dave@REG4?SsoState=" + state +
                          "&SsoAuthCode=c0de%2Bsecret&AuthProvider=Prov%20One&AuthFlow=%22flow%5C"},
                         {}, [&r] { r.close_all(); });
  };
  // Drops lines left by earlier tests, so that those taken after the run belong to this one.
  captured_log().take();
  EXPECT_EQ(primary.run({}), 0);
  ASSERT_TRUE(child && child->done);
  EXPECT_EQ(child->status, 0);
  EXPECT_EQ(primary.windows.size(), 1u);  // the hand-over opened no window

  ASSERT_TRUE(run_until([&] { return waiter.received.has_value(); }));
  ASSERT_TRUE(waiter.received->ok()) << waiter.received->error().message;
  const protocol::SsoInfo& info = waiter.received->value();
  EXPECT_EQ(info.sso_state, state);
  EXPECT_EQ(info.sso_auth_code.as_str(), "c0de+secret");
  EXPECT_EQ(info.auth_provider, "Prov One");
  EXPECT_EQ(info.auth_flow, "\"flow\\");

  auto lines = captured_log().take_lines();
  EXPECT_THAT(lines, IsSupersetOf({"INFO The application is launched from URI", "INFO Instance is SSO Resume Use Case",
                                   "INFO Successfully sent SSO Info to server!"}));
  // Searching for the first part alone catches the code in both its escaped and its unescaped
  // form.
  EXPECT_THAT(lines, Not(Contains(HasSubstr("c0de"))));
}

TEST(ProgramTest, ALoneProcessHandsItsSsoValuesOverAndEndsWithoutAWindow) {
  std::string state = unique_state("alone");
  Waiter waiter(state);
  ASSERT_TRUE(waiter.opened);
  TempFolder data;
  auto child = spawn_client(
      {"corvanes://erin@REG5?SsoState=" + state + "&SsoAuthCode=s3cret-code&AuthProvider=prov&AuthFlow=flow"},
      {{"XDG_DATA_HOME", data.path()}});
  // No AppRun is made here, so the child has no primary to forward to. Its end and the arrival of
  // the values can come in either order, so the wait covers both.
  ASSERT_TRUE(run_until([&] { return child->done && waiter.received.has_value(); }));
  EXPECT_EQ(child->status, 0);
  ASSERT_TRUE(waiter.received->ok()) << waiter.received->error().message;
  EXPECT_EQ(waiter.received->value().sso_auth_code.as_str(), "s3cret-code");

  std::string log = log_text(data);
  EXPECT_THAT(log, HasSubstr("[INFO] Successfully sent SSO Info to server!"));
  EXPECT_THAT(log, Not(HasSubstr("Activated")));
  EXPECT_THAT(log, Not(HasSubstr("s3cret")));
  EXPECT_THAT(log, Not(HasSubstr("[DEBUG]")));  // without l3 or l4 the logger stays at Info
}

}  // namespace
}  // namespace corvanes::app
