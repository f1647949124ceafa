// The whole client in embedded mode, driven by a fake outside launcher over its standard input and
// output. What the client shows is seen from outside: its window's actions on the session bus (on
// the client's own connection: in embedded mode it owns no name there) and its top-level windows
// on the display.

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
// After GoogleTest, whose names Xlib's macros (None, Bool, ...) would take.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "tests/e2e/support/fake_launcher.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/temp_folder.hpp"

namespace corvanes::launcher::testing {
namespace {

using corvanes::testing::run_until;
using corvanes::testing::TempFolder;
using e2e::FakeLauncher;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kWindowPath = "/com/ostrel/corvanesclient/window/1";
constexpr const char* kApplicationPath = "/com/ostrel/corvanesclient";

constexpr const char* kConnectionRequest =
    R"(launcher-process-msg:{"message_type":"ConnectionRequest","message":"{\"max_protocol_version\":{\"major\":1,\"minor\":0}}"})";
constexpr const char* kConfirmKiosk =
    R"({"protocol_version":{"major":1,"minor":0},"oem_name":"Acme","presentation_mode":"Kiosk"})";
constexpr const char* kConfirmNormal =
    R"({"protocol_version":{"major":1,"minor":0},"oem_name":"Acme","presentation_mode":"Normal"})";

std::string abort_line(const std::string& reason) {
  return R"(launcher-process-msg:{"message_type":"ConnectionAbort","message":"{\"reason\":\")" + reason + R"(\"}"})";
}

// The enabled state of each action of the object at `path` of the connection `bus_name`, as its
// org.gtk.Actions interface describes them; none when there is no such object.
std::optional<std::map<std::string, bool>> exported_actions(const std::string& bus_name, const char* path) {
  glib::Unique<GError> error;
  auto bus = glib::adopt_ref(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) {
    ADD_FAILURE() << "no session bus: " << error->message;
    return std::nullopt;
  }
  glib::Unique<GVariant> reply(g_dbus_connection_call_sync(bus.get(), bus_name.c_str(), path, "org.gtk.Actions",
                                                           "DescribeAll", nullptr, G_VARIANT_TYPE("(a{s(bgav)})"),
                                                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
  if (!reply) return std::nullopt;
  std::map<std::string, bool> actions;
  glib::Unique<GVariantIter> iter;
  g_variant_get(reply.get(), "(a{s(bgav)})", iter.out());
  const char* name = nullptr;
  gboolean enabled = FALSE;
  while (g_variant_iter_loop(iter.get(), "{&s(bg@av)}", &name, &enabled, nullptr, nullptr))
    actions[name] = enabled != FALSE;
  return actions;
}

void activate_application_action(const std::string& bus_name, const char* name) {
  glib::Unique<GError> error;
  auto bus = glib::adopt_ref(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  ASSERT_TRUE(bus);
  glib::Unique<GVariant> reply(g_dbus_connection_call_sync(
      bus.get(), bus_name.c_str(), kApplicationPath, "org.gtk.Actions", "Activate",
      g_variant_new("(s@av@a{sv})", name, g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0),
                    g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
  ASSERT_TRUE(reply) << error->message;
}

// Xlib's default handler ends the process on any error. The client's windows come and go while they
// are listed, so a window destroyed between the listing and a query is an error to pass over.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The top-level windows of process `pid` that are mapped on the display.
int mapped_windows_of(const std::string& pid) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    ADD_FAILURE() << "no display";
    return -1;
  }
  auto* previous_handler = XSetErrorHandler(ignore_x_error);
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Window root = DefaultRootWindow(display), parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  int mapped = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &data) == Success &&
          data && items == 1 && std::to_string(*reinterpret_cast<unsigned long*>(data)) == pid) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) ++mapped;
      }
      if (data) XFree(data);
    }
    if (children) XFree(children);
  }
  XSync(display, False);  // errors of the queries above reach the handler before it is put back
  XSetErrorHandler(previous_handler);
  XCloseDisplay(display);
  return mapped;
}

class LauncherProgramTest : public ::testing::Test {
 protected:
  // The client with private folders and settings, its command line `words`.
  std::unique_ptr<FakeLauncher> start_program(const std::vector<std::string>& words) {
    FakeLauncher::EnvChanges env = {
        {"HOME", home.path()},
        {"XDG_DATA_HOME", home / ".local/share"},
        {"XDG_CONFIG_HOME", home / ".config"},
        {"XDG_CACHE_HOME", home / ".cache"},
        {"XDG_STATE_HOME", home / ".local/state"},
        {"GSETTINGS_SCHEMA_DIR", CORVANES_CLIENT_SCHEMA_DIR},
        {"GSETTINGS_BACKEND", "memory"},
        {"NO_AT_BRIDGE", "1"},
        {"G_MESSAGES_DEBUG", std::nullopt},
    };
    std::vector<std::string> argv = {CORVANESCLIENT_PATH};
    argv.insert(argv.end(), words.begin(), words.end());
    auto started = FakeLauncher::start(argv, env);
    if (!started) {
      ADD_FAILURE() << started.error().message;
      return nullptr;
    }
    return std::move(started.value());
  }

  // The client in embedded mode; none unless its first line is the ConnectionRequest.
  std::unique_ptr<FakeLauncher> start_client() {
    auto launcher = start_program({"--embedded-mode"});
    if (!launcher) return nullptr;
    auto first = launcher->next_line();
    if (!first) {
      ADD_FAILURE() << "no ConnectionRequest: " << first.error().message;
      return nullptr;
    }
    EXPECT_EQ(*first, kConnectionRequest);
    return *first == kConnectionRequest ? std::move(launcher) : nullptr;
  }

  // The client's own connection to the bus.
  static std::string bus_name(const FakeLauncher& launcher) {
    auto name = launcher.bus_name(kApplicationPath);
    EXPECT_TRUE(name.ok()) << name.error().message;
    return name.value_or("");
  }

  // Until the client's window is on the bus; its actions.
  std::map<std::string, bool> wait_for_window(const FakeLauncher& launcher) {
    const std::string name = bus_name(launcher);
    std::optional<std::map<std::string, bool>> actions;
    EXPECT_TRUE(run_until([&] { return (actions = exported_actions(name, kWindowPath)).has_value(); },
                          FakeLauncher::kStepLimit));
    return actions.value_or(std::map<std::string, bool>{});
  }

  // Quits the client through its own action and expects a clean end.
  void quit(FakeLauncher& launcher) {
    activate_application_action(bus_name(launcher), "quit");  // closes the window, the application's last hold
    auto status = launcher.wait_for_exit();
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(*status, 0);
  }

  TempFolder home;
};

TEST_F(LauncherProgramTest, AKioskLaunchersWindowAppearsOnlyOnAuthenticationAndIsNotPresented) {
  auto launcher = start_client();
  ASSERT_TRUE(launcher);
  // The application runs and is on the bus, without a window.
  const std::string name = bus_name(*launcher);
  EXPECT_TRUE(exported_actions(name, kApplicationPath).has_value());
  EXPECT_FALSE(exported_actions(name, kWindowPath).has_value());

  ASSERT_TRUE(launcher->send("ConnectionConfirm", kConfirmKiosk).ok());
  ASSERT_TRUE(launcher->send("AuthenticationRequest", R"({"registration_code":""})").ok());
  auto actions = wait_for_window(*launcher);
  EXPECT_EQ(actions["connection-settings-dialog"], false);
  EXPECT_EQ(actions["reset-button"], true);
  EXPECT_EQ(actions["about-dialog"], true);
  EXPECT_EQ(mapped_windows_of(launcher->pid()), 0);

  // Once the window exists the launcher's input may end: the client stays with its window.
  launcher->close_input();
  EXPECT_TRUE(exported_actions(name, kWindowPath).has_value());
  EXPECT_TRUE(launcher->running());
  EXPECT_THAT(launcher->other_lines(), IsEmpty());
}

TEST_F(LauncherProgramTest, ANormalLaunchersWindowIsPresentedWithItsConnectionSettings) {
  auto launcher = start_client();
  ASSERT_TRUE(launcher);
  ASSERT_TRUE(launcher->send("ConnectionConfirm", kConfirmNormal).ok());
  ASSERT_TRUE(launcher->send("AuthenticationRequest", R"({"registration_code":""})").ok());
  auto actions = wait_for_window(*launcher);
  EXPECT_EQ(actions["connection-settings-dialog"], true);
  EXPECT_TRUE(run_until([&] { return mapped_windows_of(launcher->pid()) == 1; }, FakeLauncher::kStepLimit));

  // A second request in the wrong status is refused with the abort; the window stays.
  ASSERT_TRUE(launcher->send("AuthenticationRequest", R"({"registration_code":""})").ok());
  auto refused = launcher->next_line();
  ASSERT_TRUE(refused.ok()) << refused.error().message;
  EXPECT_EQ(*refused, abort_line("InvalidMessage"));
  EXPECT_TRUE(launcher->running());
  ASSERT_NO_FATAL_FAILURE(quit(*launcher));
}

TEST_F(LauncherProgramTest, TheEndOfTheLaunchersInputBeforeAuthenticationEndsTheClient) {
  for (bool confirmed : {false, true}) {
    SCOPED_TRACE(confirmed ? "after the confirm" : "right after the request");
    auto launcher = start_client();
    ASSERT_TRUE(launcher);
    if (confirmed) {
      ASSERT_TRUE(launcher->send("ConnectionConfirm", kConfirmNormal).ok());
    }
    launcher->close_input();
    auto status = launcher->wait_for_exit();
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(*status, 0);
    EXPECT_FALSE(launcher->next_line().ok());  // nothing more was written
  }
}

TEST_F(LauncherProgramTest, ARefusedLauncherGetsItsAbortAndTheClientEnds) {
  struct Case {
    const char* name;
    const char* type;
    const char* message;
    const char* reason;
  };
  const Case cases[] = {
      {"a record that does not read", "ConnectionConfirm",
       R"({"protocol_version":{"major":1,"minor":0},"presentation_mode":"Kiosk"})", "InvalidMessage"},
      {"a version above 1.0", "ConnectionConfirm",
       R"({"protocol_version":{"major":2,"minor":0},"oem_name":"Acme","presentation_mode":"Kiosk"})", "InvalidVersion"},
      {"a message the client sends", "AuthenticationUri", R"({"uri":"https://example.com/"})", "InvalidMessage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto launcher = start_client();
    ASSERT_TRUE(launcher);
    // A line that is no envelope is skipped; the next one is answered.
    ASSERT_TRUE(launcher->send_raw("launcher-process-msg:{not json}\n").ok());
    ASSERT_TRUE(launcher->send(c.type, c.message).ok());
    auto answer = launcher->next_line();
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(*answer, abort_line(c.reason));
    auto status = launcher->wait_for_exit();
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(*status, 0);
  }
}

// The whole log of the client, every file of its log folder.
std::string whole_log(const TempFolder& home) {
  std::string all;
  const std::string folder = home / ".local/share/Ostrel Web Services/Ostrel Corvanes/logs";
  glib::Unique<GDir> dir(g_dir_open(folder.c_str(), 0, nullptr));
  if (!dir) return all;
  while (const char* name = g_dir_read_name(dir.get())) {
    glib::Unique<gchar> text;
    gsize length = 0;
    if (g_file_get_contents((folder + "/" + name).c_str(), text.out(), &length, nullptr))
      all.append(text.get(), length);
  }
  return all;
}

// A launcher that sends its sign-in request or its confirmation as a JSON string holding the
// record (encoded twice), with a sign-in address and its code in an extra member: refused, and
// the code is nowhere in the client's log files, at the default level or with debug logging.
TEST_F(LauncherProgramTest, ARecordEncodedTwiceIsRefusedAndNoLogFileHoldsWhatItCarried) {
  const std::string secret = "pr0gram-s3cret";
  const std::string request =
      R"("{\"registration_code\": \"\", \"oauth_token\": \"https://prod.client.corvanes.example/oauth?code=)" + secret +
      R"(\"}")";
  const std::string confirm =
      R"("{\"protocol_version\":{\"major\":1,\"minor\":0},\"oem_name\":\"Acme\",\"presentation_mode\":)"
      R"(\"Normal\",\"oauth_token\":\"https://prod.client.corvanes.example/oauth?code=)" +
      secret + R"(\"}")";
  struct Case {
    const char* name;
    const char* type;
    std::string message;
  };
  const Case cases[] = {
      {"a sign-in request", "AuthenticationRequest", request},
      {"a confirmation", "ConnectionConfirm", confirm},
  };
  for (const char* level : {"", "--l4"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (*level ? " with debug logging" : " at the default level"));
      std::vector<std::string> words = {"--embedded-mode"};
      if (*level) words.push_back(level);
      auto launcher = start_program(words);
      ASSERT_TRUE(launcher);
      auto first = launcher->next_line();
      ASSERT_TRUE(first.ok()) << first.error().message;
      EXPECT_EQ(*first, kConnectionRequest);
      if (std::string_view(c.type) == "AuthenticationRequest") {
        ASSERT_TRUE(launcher->send("ConnectionConfirm", kConfirmNormal).ok());
      }
      ASSERT_TRUE(launcher->send(c.type, c.message).ok());
      auto answer = launcher->next_line();
      ASSERT_TRUE(answer.ok()) << answer.error().message;
      EXPECT_EQ(*answer, abort_line("InvalidMessage"));
      auto status = launcher->wait_for_exit();
      ASSERT_TRUE(status.ok()) << status.error().message;
      EXPECT_EQ(*status, 0);
      const std::string log = whole_log(home);
      EXPECT_NE(log.find(std::string("[WARN] Launcher process communication failed: Unable to parse ") + c.type +
                         ": invalid type: string, expected struct " + c.type + " at line 1 column " +
                         std::to_string(c.message.size()) + " (" + std::to_string(c.message.size()) + " bytes)\n"),
                std::string::npos)
          << log;
      EXPECT_EQ(log.find(secret), std::string::npos) << log;
    }
  }
}

// --- the client's own instance -----------------------------------------------------------------

TEST_F(LauncherProgramTest, AClientAlreadyOpenNeitherTakesTheLauncherNorOpensAnotherWindow) {
  auto open = start_program({});
  ASSERT_TRUE(open);
  ASSERT_TRUE(run_until([&] { return mapped_windows_of(open->pid()) == 1; }, FakeLauncher::kStepLimit));

  // The launcher's client answers it itself and opens its window in its own process.
  auto launcher = start_client();
  ASSERT_TRUE(launcher);
  ASSERT_TRUE(launcher->send("ConnectionConfirm", kConfirmNormal).ok());
  ASSERT_TRUE(launcher->send("AuthenticationRequest", R"({"registration_code":""})").ok());
  EXPECT_TRUE(run_until([&] { return mapped_windows_of(launcher->pid()) == 1; }, FakeLauncher::kStepLimit));
  EXPECT_EQ(mapped_windows_of(open->pid()), 1);
  // The client that was open keeps the application's name; the launcher's has a connection of
  // its own.
  EXPECT_NE(bus_name(*launcher), bus_name(*open));
  EXPECT_TRUE(open->running());

  ASSERT_NO_FATAL_FAILURE(quit(*launcher));
  EXPECT_EQ(mapped_windows_of(open->pid()), 1);
  activate_application_action("com.ostrel.corvanesclient", "quit");
  auto status = open->wait_for_exit();
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(*status, 0);
}

TEST_F(LauncherProgramTest, TwoEmbeddedClientsSideBySideEachKeepTheirOwnLauncher) {
  auto first = start_client();
  ASSERT_TRUE(first);
  auto second = start_client();
  ASSERT_TRUE(second);
  ASSERT_NE(bus_name(*first), bus_name(*second));

  ASSERT_TRUE(first->send("ConnectionConfirm", kConfirmNormal).ok());
  ASSERT_TRUE(second->send("ConnectionConfirm", kConfirmKiosk).ok());
  ASSERT_TRUE(first->send("AuthenticationRequest", R"({"registration_code":""})").ok());
  auto actions = wait_for_window(*first);
  EXPECT_EQ(actions["connection-settings-dialog"], true);
  EXPECT_TRUE(run_until([&] { return mapped_windows_of(first->pid()) == 1; }, FakeLauncher::kStepLimit));

  // The second launcher's message out of order is refused to it alone; its client ends, the
  // first one goes on with its window.
  ASSERT_TRUE(second->send("AuthBlobResponse", R"({"auth_blob":"b"})").ok());
  auto refused = second->next_line();
  ASSERT_TRUE(refused.ok()) << refused.error().message;
  EXPECT_EQ(*refused, abort_line("InvalidMessage"));
  auto status = second->wait_for_exit();
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(mapped_windows_of(first->pid()), 1);

  // The first launcher's next message is answered on its own pipe.
  ASSERT_TRUE(first->send("AuthenticationRequest", R"({"registration_code":""})").ok());
  refused = first->next_line();
  ASSERT_TRUE(refused.ok()) << refused.error().message;
  EXPECT_EQ(*refused, abort_line("InvalidMessage"));
  EXPECT_THAT(first->other_lines(), IsEmpty());
  EXPECT_THAT(second->other_lines(), IsEmpty());
  ASSERT_NO_FATAL_FAILURE(quit(*first));
}

}  // namespace
}  // namespace corvanes::launcher::testing
