// The viewer alone on the SDK stand-in's built-in demo, tried as a new user tries it: the
// connection form; a host and Enter; the login form for that host on the default port; a wrong
// password, then demo / demo; the session selector with the demo's two sessions; Connect and the
// drawn desktop; back on the form after the session ends, the host offered again after three
// letters and the password entry empty on the next sign-in; a connection error whose text holds
// markup characters, shown as written. The demo's token address, as the README gives it, goes
// straight to its session; a lost transport there shows "Reconnecting" and the viewer connects
// again to the same session by itself.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/viewer/accessible_ui.hpp"
#include "tests/e2e/viewer/e2e_viewer_support.hpp"
#include "tests/e2e/viewer/rig_support.hpp"
#include "tests/support/main_loop.hpp"

namespace corvanes::e2e::viewer {
namespace {

using corvanes::testing::AccessibleUi;
using corvanes::testing::run_until;

constexpr const char kApp[] = "vyxclient";
// What a new user types: a host without a port.
constexpr const char kHost[] = "desk.corvanes-trial.test";
// The demo's connection URI with its tokens, as the README gives it for scripts/run --viewer.
constexpr const char kDemoTokenAddress[] =
    "https://stream.corvanes-demo.test:4172?authtoken=demo-token.demo-desktop-1.0123456789abcdef"
    "&gatewaytoken=demo-gateway.demo-desktop-1.0123456789abcdef#demo-desktop-1";

// Waits until a showing element of that role holds `part`.
bool shows(const std::string& role, const std::string& part) {
  return run_until([&] { return AccessibleUi::find(kApp, role, part).has_value(); }, kRoadWait);
}

std::string screen() { return AccessibleUi::describe(AccessibleUi::showing(kApp)); }

// The viewer as a user starts it on the built-in demo, its windows read through the accessibility
// bus (the test skips without one).
class StandaloneRoad : public ViewerRoadTest {
 protected:
  void SetUp() override {
    ViewerRoadTest::SetUp();
    std::string why;
    if (!AccessibleUi::start(&why)) GTEST_SKIP() << "no accessibility bus to read the window with: " << why;
  }

  static RoadOptions demo_options(std::vector<std::string> args = {}) {
    RoadOptions options;
    options.demo = true;
    options.accessible = true;
    // Started by the user, not by the client: the single instance of the application.
    options.child_marker = false;
    options.args = std::move(args);
    return options;
  }
};

TEST_F(StandaloneRoad, ANewUserReachesTheDemosDrawnDesktopAndComesBackToTheForm) {
  auto viewer = start_viewer("standalone", demo_options());

  // The connection form, the destination entry with the keyboard.
  ASSERT_TRUE(shows("label", "Please, specify the server to connect.")) << screen();
  ASSERT_TRUE(activate_only_window(*viewer));
  keep_screen(*viewer, "1-connection-form");
  ASSERT_EQ(viewer->harness().xdotool({"type", "--delay", "20", kHost}), 0);
  ASSERT_EQ(viewer->harness().xdotool({"key", "Return"}), 0);

  // The login form names the host with the default port.
  const std::string login_line = std::string("Enter credentials to access ") + kHost + ":8443";
  ASSERT_TRUE(shows("label", login_line)) << screen();
  keep_screen(*viewer, "2-login-form");
  ASSERT_EQ(viewer->harness().xdotool({"type", "--delay", "20", "demo"}), 0);
  ASSERT_EQ(viewer->harness().xdotool({"key", "Tab"}), 0);
  ASSERT_EQ(viewer->harness().xdotool({"type", "--delay", "20", KnownSecrets::password}), 0);
  ASSERT_EQ(viewer->harness().xdotool({"key", "Return"}), 0);
  ASSERT_TRUE(shows("label", "Wrong username or password")) << screen();
  // The password entry was emptied after the failed attempt; the user name stays.
  ASSERT_TRUE(run_until([&] {
    auto password = AccessibleUi::find(kApp, "password text", "");
    return password && password->text.empty();
  })) << screen();
  EXPECT_TRUE(AccessibleUi::find(kApp, "text", "demo")) << screen();
  keep_screen(*viewer, "3-wrong-password");
  ASSERT_TRUE(AccessibleUi::focus(kApp, "password text", ""));
  ASSERT_EQ(viewer->harness().xdotool({"type", "--delay", "20", "demo"}), 0);
  ASSERT_EQ(viewer->harness().xdotool({"key", "Return"}), 0);

  // The session selector offers both demo sessions, the first chosen.
  ASSERT_TRUE(shows("label", "Please, specify the session to connect")) << screen();
  EXPECT_TRUE(AccessibleUi::find(kApp, "combo box", "demo-desktop-1")) << screen();
  EXPECT_EQ(AccessibleUi::items(kApp, "combo box"), (std::vector<std::string>{"demo-desktop-1", "demo-desktop-2"}));
  keep_screen(*viewer, "4-session-selector");
  // The selector has the keyboard: Enter connects to the chosen session.
  ASSERT_EQ(viewer->harness().xdotool({"key", "Return"}), 0);

  // The drawn desktop of the chosen session fills the window; the viewer reports it streams.
  ASSERT_TRUE(wait_for_desktop_in_window(*viewer, "5-drawn-desktop"));
  EXPECT_EQ(viewer->harness().wait_for_streaming("success"), "success");
  const auto connects = viewer->calls("vyx_client_connect_async");
  ASSERT_EQ(connects.size(), 1u) << connects.dump();
  EXPECT_EQ(connects[0]["arguments"].value("target", ""), "demo-desktop-1") << connects.dump();

  // The session ends (the server closes it): the form is back, with the reason.
  int status = -1;
  viewer->harness().ctl({"lose-connection", "reason=1"}, &status);
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(shows("label", "Connection has been closed")) << screen();
  ASSERT_TRUE(activate_only_window(*viewer));
  ASSERT_TRUE(AccessibleUi::focus(kApp, "text", kHost)) << screen();
  ASSERT_EQ(viewer->harness().xdotool({"key", "ctrl+a", "BackSpace"}), 0);
  ASSERT_TRUE(run_until([&] { return !AccessibleUi::find(kApp, "text", kHost); })) << screen();
  // Three letters: the history completes the host.
  ASSERT_EQ(viewer->harness().xdotool({"type", "--delay", "20", std::string(kHost).substr(0, 3)}), 0);
  EXPECT_TRUE(run_until([&] {
    auto entry = AccessibleUi::find(kApp, "text", kHost);
    return entry && entry->text == kHost;
  })) << screen();
  keep_screen(*viewer, "6-history");

  // Signing in again: the user name is there, the password entry is empty (the password went
  // nowhere but the sign-in).
  ASSERT_EQ(viewer->harness().xdotool({"key", "Return"}), 0);
  ASSERT_TRUE(shows("label", login_line)) << screen();
  auto password = AccessibleUi::find(kApp, "password text", "");
  ASSERT_TRUE(password) << screen();
  EXPECT_EQ(password->text, "");
  ASSERT_TRUE(AccessibleUi::activate(kApp, "push button", "Cancel")) << screen();

  // A connection error whose text holds markup characters shows as written.
  const std::string message = "<b>no</b> route & no answer";
  viewer->harness().command(nlohmann::json{{"op", "queue"},
                                           {"operation", "vyx_authenticator_connect_async"},
                                           {"error", {{"domain", "connection"}, {"code", 1}, {"message", message}}}}
                                .dump(),
                            &status);
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(shows("push button", "Connection Settings")) << screen();
  ASSERT_TRUE(AccessibleUi::activate(kApp, "push button", "Connect")) << screen();
  ASSERT_TRUE(shows("label", "Unable to connect: " + message)) << screen();
  keep_screen(*viewer, "7-markup-error");

  quit_viewer(*viewer);
  expect_no_secret({viewer.get()});
}

TEST_F(StandaloneRoad, TheDemoTokenAddressStreamsAtOnceAndALostTransportIsReconnected) {
  auto viewer = start_viewer("token-address", demo_options({kDemoTokenAddress}));

  // Straight to the session: no sign-in, one connection.
  ASSERT_TRUE(wait_for_desktop_in_window(*viewer, "1-drawn-desktop"));
  EXPECT_EQ(viewer->harness().wait_for_streaming("success"), "success");
  EXPECT_EQ(viewer->calls("vyx_authenticator_connect_async").size(), 0u);
  ASSERT_EQ(viewer->calls("vyx_client_connect_async").size(), 1u);

  // The demo answered the connection through its gateway with a reconnection policy: the
  // viewer's reconnection token provider holds the demo's reconnection token for the session.
  int status = -1;
  const std::string token_answer =
      viewer->harness().command(R"({"op":"get","object":"reconnection-token-provider","property":"token"})", &status);
  ASSERT_EQ(status, 0) << token_answer;
  EXPECT_NE(token_answer.find("\"value\":\"demo-reconnect.demo-desktop-1."), std::string::npos) << token_answer;

  // The transport is lost; the next connection is held, so that the page it waits on is seen.
  viewer->harness().command(R"({"op":"hold","operation":"vyx_client_connect_async","hold":true})", &status);
  ASSERT_EQ(status, 0);
  viewer->harness().ctl({"lose-connection", "reason=4"}, &status);
  ASSERT_EQ(status, 0);
  // (Its spinner turns while it waits: no still screen to keep.)
  ASSERT_TRUE(shows("label", "Reconnecting")) << screen();
  viewer->harness().command(R"({"op":"release-all","operation":"vyx_client_connect_async"})", &status);
  ASSERT_EQ(status, 0);

  // The same session again, which the demo took with the reconnection token it handed out.
  ASSERT_TRUE(wait_for_desktop_in_window(*viewer, "2-reconnected"));
  const auto connects = viewer->calls("vyx_client_connect_async");
  ASSERT_EQ(connects.size(), 2u) << connects.dump();
  for (const auto& connect : connects) {
    EXPECT_EQ(connect.value("state", ""), "completed") << connect.dump();
    EXPECT_TRUE(connect["error"].is_null()) << connect.dump();
    EXPECT_EQ(connect["arguments"].value("target", ""), "demo-desktop-1") << connect.dump();
  }
  EXPECT_FALSE(AccessibleUi::find(kApp, "label", "Connection has been closed")) << screen();

  quit_viewer(*viewer);
  expect_no_secret({viewer.get()});
}

}  // namespace
}  // namespace corvanes::e2e::viewer
