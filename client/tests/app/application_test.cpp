/*
 * Runs the whole application in the test process and checks its windows, actions, log lines and
 * launcher hold. Each test sets callbacks on an AppRun and then calls run, which returns the exit
 * status once the application has ended. The callbacks act on the live application and store what
 * they see in locals, and most expectations on those follow after the run. Windows are closed
 * through later or directly, and a run ends only when the last one is gone and nothing holds the
 * application. The captured log is shared by the tests, so the fixture empties it before each one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client/src/app/corvanes_application.hpp"
#include "client/src/sso/sso_pipe_path.hpp"
#include "client/src/window/mirel_window.hpp"
#include "client/tests/support/app_run.hpp"
#include "client/tests/support/gui_environment.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::app {
namespace {

using testing::AppRun;
using testing::captured_log;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

// Registration has to happen before the tests start, so it is done by initialising this variable,
// which nothing reads. GoogleTest takes ownership of the environment and deletes it.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new testing::GuiEnvironment);

// Runs `step` from the main loop, outside whatever signal emission is under way.
void later(std::function<void()> step) {
  // The step is moved to the heap because it runs after later has returned, and the callback
  // deletes it after its single run. Anything the step captures by reference must still exist when
  // the main loop reaches it.
  g_idle_add_once(
      [](gpointer data) {
        std::unique_ptr<std::function<void()>> step(static_cast<std::function<void()>*>(data));
        (*step)();
      },
      new std::function<void()>(std::move(step)));
}

std::string text(gpointer object, const char* property) {
  // g_object_get hands back an allocated copy, which Unique frees. The property must be a string,
  // and an unset one reads as "(null)" because std::string cannot be built from a null pointer.
  glib::Unique<gchar> value;
  g_object_get(object, property, value.out(), nullptr);
  return value ? value.get() : "(null)";
}

std::string menu_attribute(GMenuModel* menu, int item, const char* name) {
  glib::Unique<gchar> value;
  // The "s" format accepts only a string attribute. If the attribute is missing or has another
  // type, value stays null and the result is "(none)".
  g_menu_model_get_item_attribute(menu, item, name, "s", value.out());
  return value ? value.get() : "(none)";
}

class ApplicationTest : public ::testing::Test {
 protected:
  // Without this, a line left by an earlier test could satisfy or break the log expectations of
  // the next.
  void SetUp() override { captured_log().take(); }
};

struct WindowSeen {
  std::string reg_code, username, mfa_code;
  config::WebClientStage stage = config::WebClientStage::Prod;
  glib::Shared<config::CliArgs> cli_args;
  glib::Shared<config::ConnectionConfig> connection_config;
  // Borrowed from the menu button and compared by address only.
  GMenuModel* button_menu = nullptr;
};

WindowSeen seen(window::MirelWindow* window) {
  return {text(window, "reg-code"),
          text(window, "username"),
          text(window, "mfa-code"),
          window->web_client_stage(),
          window->cli_args(),
          window->connection_config(),
          gtk_menu_button_get_menu_model(window->main_menu_button())};
}

TEST_F(ApplicationTest, ActivationOpensAWindowWithTheLaunchValuesAndTheActionsWork) {
  AppRun run;
  std::vector<WindowSeen> windows;
  std::vector<GtkWindow*> removed;
  bool first_window_left_open = false;
  // This adds a second window to the one that activation opens.
  run.on_started = [](AppRun& r) { r.activate_action("new-window"); };
  run.on_window = [&](AppRun& r) {
    // Called for each window; the first call does nothing, so both windows exist before any is
    // inspected or closed.
    if (r.windows.size() < 2) return;
    later([&] {
      for (auto& window : r.windows) windows.push_back(seen(window.get()));
      r.activate_action("quit");  // closes the active window: the newest one
    });
  };
  run.on_window_removed = [&](AppRun& r, GtkWindow* window) {
    removed.push_back(window);
    // Only the first removal schedules another quit. The second leaves no window, and the run
    // ends.
    if (removed.size() == 1) {
      // The window count is tested first because an empty window list is a null pointer, whose
      // data must not be read.
      first_window_left_open =
          r.open_windows() == 1 &&
          gtk_application_get_windows(GTK_APPLICATION(r.application.get()))->data == r.windows[0].get();
      later([&r] { r.activate_action("quit"); });  // and then the last one: the run ends
    }
  };

  int status = run.run({"--web-client=GAMMA", "--l3", "--client-options=--foo", "word",
                        "corvanes://alice@REG1?MFACode=42", "corvanes://bob@REG2"});
  EXPECT_EQ(status, 0);
  ASSERT_EQ(run.windows.size(), 2u);
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[0], GTK_WINDOW(run.windows[1].get()));
  EXPECT_TRUE(first_window_left_open);
  EXPECT_EQ(run.open_windows(), 0u);

  // The first launch URI counted; the word before it was skipped and the one after it unread.
  ASSERT_EQ(windows.size(), 2u);
  // In alice@REG1?MFACode=42 the part before the @ is the user name, the part after it the
  // registration code, and the query carries the MFA code.
  const WindowSeen& first = windows[0];
  EXPECT_EQ(first.reg_code, "REG1");
  EXPECT_EQ(first.username, "alice");
  EXPECT_EQ(first.mfa_code, "42");
  EXPECT_EQ(first.stage, config::WebClientStage::Gamma);
  EXPECT_EQ(first.cli_args, run.application->cli_args());
  EXPECT_TRUE(first.cli_args->l3);
  EXPECT_EQ(first.cli_args->client_options, "--foo");
  EXPECT_EQ(first.connection_config, run.application->connection_config());
  // A window opened by the action gets the launch values too, not empty ones.
  EXPECT_EQ(windows[1].reg_code, "REG1");

  // The main menu from the resource bundle, on the windows' menu buttons.
  GMenuModel* menu = run.application->main_menu().get();
  ASSERT_TRUE(menu);
  EXPECT_EQ(first.button_menu, menu);
  ASSERT_EQ(g_menu_model_get_n_items(menu), 1);
  // The menu's single item is only a link to a section, and the three entries are in that section.
  // The link comes back as a new reference, so it is adopted and not referenced again.
  glib::Ref<GMenuModel> section = glib::adopt_ref(g_menu_model_get_item_link(menu, 0, G_MENU_LINK_SECTION));
  ASSERT_TRUE(section);
  ASSERT_EQ(g_menu_model_get_n_items(section.get()), 3);
  const char* labels[] = {"Connection Settings", "Return to Sign In Page", "About"};
  const char* actions[] = {"win.connection-settings-dialog", "win.reset-button", "win.about-dialog"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(menu_attribute(section.get(), i, "label"), labels[i]);
    EXPECT_EQ(menu_attribute(section.get(), i, "action"), actions[i]);
    // With this attribute GTK leaves the entry out of the menu while its action is disabled.
    EXPECT_EQ(menu_attribute(section.get(), i, "hidden-when"), "action-disabled");
  }

  auto lines = captured_log().take_lines();
  EXPECT_THAT(lines,
              IsSupersetOf({"INFO Starting up application 2024.8.5191", "INFO The application is launched from URI",
                            "DEBUG Parsing config from command line", "INFO Activated", "INFO window created",
                            "INFO gio new window", "INFO ShutDown Initiated"}));
  EXPECT_THAT(lines, Not(Contains(HasSubstr("SSO"))));
  // The MFA code must not reach the log. Any line containing 42 fails this, so a new message with
  // those digits would too; the version 2024.8.5191 does not contain them.
  EXPECT_THAT(lines, Not(Contains(HasSubstr("42"))));
}

TEST_F(ApplicationTest, EmbeddedModeWaitsHeldUntilTheLauncherAsksForAuthentication) {
  AppRun run;
  glib::Ref<launcher::MirelLauncherChannel> channel;
  // Neither 99 nor the starting values of the two flags match what is expected below, so the test
  // fails if the callback never gets that far.
  std::size_t windows_while_waiting = 99;
  std::size_t windows_after_retry = 99;
  bool held_while_waiting = false, held_after_request = true;
  run.on_started = [&](AppRun& r) {
    channel = r.application->launcher_channel();
    ASSERT_TRUE(channel);
    windows_while_waiting = r.open_windows();
    held_while_waiting = r.application->is_held_for_launcher();
    r.activate_action("quit");  // no window to close

    // The code is set before authentication is requested, because the window opened by that
    // request must already carry it.
    channel->set_registration_code("LAUNCHREG");
    channel->set_status(MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED);
    channel->set_status(MIREL_LAUNCHER_STATUS_AUTHENTICATION_REQUESTED);
    // Read straight after set_status, so the hold must be released within that call and not later
    // from the main loop.
    held_after_request = r.application->is_held_for_launcher();
    // Sign-in failed and is retried: the same window.
    channel->set_status(MIREL_LAUNCHER_STATUS_AUTHENTICATION_FAILED);
    channel->set_status(MIREL_LAUNCHER_STATUS_AUTHENTICATION_REQUESTED);
    windows_after_retry = r.open_windows();
    // Retried once that window has been closed: a new one.
    r.close_all();
    channel->set_status(MIREL_LAUNCHER_STATUS_AUTHENTICATION_FAILED);
    channel->set_status(MIREL_LAUNCHER_STATUS_AUTHENTICATION_REQUESTED);
    // With the hold released, closing this last window is what ends the run.
    later([&r] { r.close_all(); });
  };

  // The launcher's end of standard input stays open while the application runs.
  int launcher[2];
  ASSERT_EQ(pipe(launcher), 0);
  // Standard input is put back from this copy after the run, so later tests find it unchanged.
  int saved_stdin = dup(STDIN_FILENO);
  dup2(launcher[0], STDIN_FILENO);
  // Descriptor 0 still refers to the read end, so only the spare is closed. The write end must
  // stay open until the run is over, or the application would read end of file.
  close(launcher[0]);
  EXPECT_EQ(run.run({"--embedded-mode"}), 0);
  dup2(saved_stdin, STDIN_FILENO);
  close(saved_stdin);
  close(launcher[1]);
  EXPECT_EQ(windows_while_waiting, 0u);
  EXPECT_TRUE(held_while_waiting);
  EXPECT_FALSE(held_after_request);
  EXPECT_EQ(windows_after_retry, 1u);
  // The first request opened one window and the retry reused it; the request after close_all
  // opened the second.
  ASSERT_EQ(run.windows.size(), 2u);
  EXPECT_EQ(text(run.windows[0].get(), "reg-code"), "LAUNCHREG");
  EXPECT_EQ(run.windows[0]->launcher_channel(), channel);
  EXPECT_TRUE(run.windows[0]->cli_args()->embedded_mode);

  EXPECT_THAT(captured_log().take_lines(), IsSupersetOf({"INFO Starting up application 2024.8.5191 in embedded mode",
                                                         "WARN No active windows found to close",
                                                         "INFO Status changed to AuthenticationRequested"}));
}

TEST_F(ApplicationTest, WithoutEmbeddedModeNoChannelAndNoHold) {
  AppRun run;
  run.on_window = [](AppRun& r) {
    EXPECT_FALSE(r.application->launcher_channel());
    EXPECT_FALSE(r.application->is_held_for_launcher());
    later([&r] { r.close_all(); });
  };
  EXPECT_EQ(run.run({}), 0);
  EXPECT_EQ(run.windows.size(), 1u);
}

TEST_F(ApplicationTest, ACompleteSsoSetWithNobodyWaitingIsAnOrdinaryLaunch) {
  // The clock value makes the state new for each run, and the next line confirms that no pipe
  // exists for it.
  std::string state = "no-waiter-" + std::to_string(g_get_real_time());
  ASSERT_FALSE(g_file_test(sso::sso_pipe_path(state).c_str(), G_FILE_TEST_EXISTS));
  AppRun run;
  run.on_window = [](AppRun& r) { later([&r] { r.close_all(); }); };
  // The URI carries all four SSO values and is logged as a resume case, yet with no pipe to answer
  // it must still open a window.
  EXPECT_EQ(
      run.run({"corvanes://carol@REG?SsoState=" + state + "&SsoAuthCode=c0de-secret&AuthProvider=prov&AuthFlow=flow"}),
      0);
  ASSERT_EQ(run.windows.size(), 1u);
  EXPECT_EQ(text(run.windows[0].get(), "username"), "carol");
  auto lines = captured_log().take_lines();
  EXPECT_THAT(lines, IsSupersetOf({"INFO The application is launched from URI", "INFO Instance is SSO Resume Use Case",
                                   "INFO Activated"}));
  // The authorisation code must stay out of the log even though the URI was parsed.
  EXPECT_THAT(lines, Not(Contains(HasSubstr("c0de-secret"))));
}

}  // namespace
}  // namespace corvanes::app
