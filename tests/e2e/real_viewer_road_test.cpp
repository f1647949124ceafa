// The whole road with the real viewer: corvanesclient-demo on the demo service, on the test's own
// display (Xvfb with openbox, so that the viewer's window is closed as a user closes it) and
// session bus, starts the real vyxclient with the SDK stand-in's built-in demo behind it. The
// page's allocation takes the viewer straight to its session with the allocation's token, without
// a sign-in, though no process's command line holds that token; the page hears that the viewer
// streams, the viewer's window shows the drawn desktop (kept as a screenshot), and when the user
// closes the viewer the page hears that the stream ended. The allocation's address carries the
// demo gateway's token as well: when the transport is lost, the viewer shows its reconnecting page
// while the demo takes its time, reconnects to the same session by itself and the page hears no
// end; a session that ends for another cause reaches the page with that cause. Driven by a
// launcher that asked for kiosk presentation, the client starts the viewer in kiosk presentation,
// which offers neither its preferences nor "My CorVane"; in normal presentation it offers both.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "demo/demo_hosts.hpp"
#include "tests/e2e/demo_road.hpp"
#include "tests/e2e/support/drawn_desktop.hpp"
#include "tests/e2e/support/fake_launcher.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/picture_wait.hpp"

namespace corvanes::e2e::road {
namespace {

using corvanes::testing::run_until;

// A window manager on the test's display, so that the viewer's window can be closed with the
// keyboard as a user closes it. Set up after the display (environments run in their order).
class WindowManager : public ::testing::Environment {
 public:
  void SetUp() override {
    glib::Unique<gchar> openbox(g_find_program_in_path("openbox"));
    if (!openbox || !g_getenv("DISPLAY")) return;
    auto launcher = glib::adopt_ref(g_subprocess_launcher_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
    const char* argv[] = {openbox.get(), "--sm-disable", nullptr};
    server_ = glib::adopt_ref(g_subprocess_launcher_spawnv(launcher.get(), argv, nullptr));
  }
  void TearDown() override {
    if (!server_) return;
    g_subprocess_send_signal(server_.get(), SIGTERM);
    g_subprocess_wait(server_.get(), nullptr, nullptr);
  }
  static bool running() { return server_ && g_subprocess_get_identifier(server_.get()) != nullptr; }

 private:
  static inline glib::Ref<GSubprocess> server_;
};

[[maybe_unused]] ::testing::Environment* const display = ::testing::AddGlobalTestEnvironment(new PrivateDisplay);
[[maybe_unused]] ::testing::Environment* const window_manager = ::testing::AddGlobalTestEnvironment(new WindowManager);

constexpr const char* kNonce = "5eed0123456789abcdef0123456789ab";

// One query of the stand-in in the viewer through its control socket; null while the socket does
// not answer.
nlohmann::json ask_standin(const std::string& socket, const std::vector<std::string>& command) {
  std::vector<std::string> args = {VYX_STANDIN_CTL, "--socket", socket};
  args.insert(args.end(), command.begin(), command.end());
  std::string out;
  if (!run_program(args, &out)) return nullptr;
  return nlohmann::json::parse(out, nullptr, false);
}

// The command line of every process this user may read, by process id, its words separated by
// blanks: what any local user sees with ps.
std::vector<std::pair<std::string, std::string>> command_lines() {
  std::vector<std::pair<std::string, std::string>> lines;
  glib::Unique<GDir> proc(g_dir_open("/proc", 0, nullptr));
  if (!proc) return lines;
  while (const char* name = g_dir_read_name(proc.get())) {
    if (!g_ascii_isdigit(name[0])) continue;
    gchar* bytes = nullptr;
    gsize size = 0;
    if (!g_file_get_contents((std::string("/proc/") + name + "/cmdline").c_str(), &bytes, &size, nullptr)) continue;
    std::string line(bytes, size);
    g_free(bytes);
    std::replace(line.begin(), line.end(), '\0', ' ');
    lines.emplace_back(name, std::move(line));
  }
  return lines;
}

// Whether process `process` runs with `entry` ("NAME=value") in its environment.
bool environment_has(const std::string& process, const std::string& entry) {
  gchar* bytes = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(("/proc/" + process + "/environ").c_str(), &bytes, &size, nullptr)) return false;
  const std::string environment(bytes, size);
  g_free(bytes);
  for (std::size_t start = 0; start < environment.size();) {
    const std::size_t end = std::min(environment.find('\0', start), environment.size());
    if (environment.compare(start, end - start, entry) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Waits, serving the pages meanwhile, until `done` holds; looks a few times a second.
template <class Done>
bool poll(Done done) {
  auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  return run_until(
      [&] {
        if (std::chrono::steady_clock::now() - last < std::chrono::milliseconds(200)) return false;
        last = std::chrono::steady_clock::now();
        return done();
      },
      kStepLimit);
}

// The road's viewer: its process id and its command line (words separated by blanks, as
// command_lines() gives it); none while it does not run. Other tests may run viewers of this tree
// meanwhile: this road's has the road's home.
std::optional<std::pair<std::string, std::string>> road_viewer(const DemoRoad& road) {
  for (const auto& [process, line] : command_lines())
    if (line.starts_with(std::string(VYXCLIENT_PATH) + " ") && environment_has(process, "HOME=" + road.home().path()))
      return std::pair{process, line};
  return std::nullopt;
}

constexpr const char* kAppPath = "/com/ostrel/corvanesclient";

// What the viewer offers, as it exports its actions on the session bus from its own connection
// (a viewer started by the client owns no name): whether its application's "my-corvane" is
// enabled, and whether each of its windows' "preferences-dialog" is (whose menu item shows only
// while it is enabled). Empty when the viewer serves no actions.
struct ViewerOffers {
  std::optional<bool> my_corvane;
  std::vector<bool> preferences;
};

std::optional<bool> action_enabled(GDBusConnection* bus, const std::string& name, const std::string& path,
                                   const char* action) {
  glib::Unique<GVariant> answer(g_dbus_connection_call_sync(
      bus, name.c_str(), path.c_str(), "org.gtk.Actions", "Describe", g_variant_new("(s)", action),
      G_VARIANT_TYPE("((bgav))"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  if (!answer) return std::nullopt;
  gboolean enabled = FALSE;
  g_variant_get(answer.get(), "((b@g@av))", &enabled, nullptr, nullptr);
  return enabled != FALSE;
}

// The viewer process's connection that serves the application's actions; empty when none.
std::string viewer_connection(GDBusConnection* bus, const std::string& process) {
  auto found = connections_serving(bus, static_cast<guint32>(std::stoul(process)), kAppPath);
  return found.empty() ? std::string() : found.front();
}

ViewerOffers viewer_offers(GDBusConnection* bus, const std::string& name) {
  ViewerOffers offers;
  offers.my_corvane = action_enabled(bus, name, kAppPath, "my-corvane");
  const std::string folder = std::string(kAppPath) + "/window";
  glib::Unique<GVariant> xml(g_dbus_connection_call_sync(
      bus, name.c_str(), folder.c_str(), "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  if (!xml) return offers;
  const gchar* text = nullptr;
  g_variant_get(xml.get(), "(&s)", &text);
  if (GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(text, nullptr)) {
    for (GDBusNodeInfo** node = info->nodes; node && *node; ++node)
      if (auto enabled = action_enabled(bus, name, folder + "/" + (*node)->path, "preferences-dialog"))
        offers.preferences.push_back(*enabled);
    g_dbus_node_info_unref(info);
  }
  return offers;
}

// The user closes the viewer's window with the window manager's Alt+F4, once it is the active
// window, and answers the viewer's question "Are you sure you want to disconnect?" with its
// "_Disconnect" (Alt+D), until the page hears that the stream ended. On a loaded machine another
// window (the client's) may take the focus back after an activation, so the keys go only to an
// active viewer window.
void close_viewer_as_user(const DemoRoad& road) {
  const auto close_started = std::chrono::steady_clock::now();
  bool ended = false;
  int presses = 0;
  int answers = 0;
  std::string viewer_window;
  while (!ended && std::chrono::steady_clock::now() - close_started < 3 * kStepLimit) {
    std::string found;
    std::vector<std::string> windows;
    if (run_program({"xdotool", "search", "--onlyvisible", "--classname", "vyxclient"}, &found)) {
      for (std::size_t at = 0; at < found.size();) {
        const std::size_t end = std::min(found.find('\n', at), found.size());
        if (end > at) windows.push_back(found.substr(at, end - at));
        at = end + 1;
      }
    }
    if (viewer_window.empty() && windows.size() == 1) viewer_window = windows.front();
    std::string question;
    for (const auto& window : windows)
      if (!viewer_window.empty() && window != viewer_window) question = window;
    const std::string target = question.empty() ? viewer_window : question;
    std::string active;
    if (!target.empty() && run_program({"xdotool", "windowactivate", "--sync", target}) &&
        run_program({"xdotool", "getactivewindow"}, &active) && active.substr(0, active.find('\n')) == target) {
      if (question.empty() && run_program({"xdotool", "keydown", "alt", "key", "F4", "keyup", "alt"})) ++presses;
      if (!question.empty() && run_program({"xdotool", "keydown", "alt", "key", "d", "keyup", "alt"})) ++answers;
    }
    ended = road.wait_for_step("disconnected", std::chrono::seconds(question.empty() ? 2 : 5));
  }
  ASSERT_TRUE(ended) << presses << " Alt+F4 and " << answers << " Alt+D on the viewer's windows; "
                     << ::testing::PrintToString(road.steps());
}

// The client on the demo service with the real viewer, started with a registration code: the
// page's road runs by itself up to the stream. Needs a window manager, so that the viewer's
// window can be closed as a user closes it.
class RealViewerRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!WindowManager::running()) GTEST_SKIP() << "no openbox on the test's display: the viewer cannot be closed";
    demo::DemoPageOptions options;
    options.allocation_nonce = kNonce;
    ASSERT_NO_FATAL_FAILURE(road.start(options));
    ASSERT_NO_FATAL_FAILURE(road.use_real_viewer(VYXCLIENT_PATH, VYX_VIEWER_SCHEMA_DIR));
    client =
        ClientProcess::start(road, {"corvanes://DEMOCODE"}, road.home() / "client.out", road.home() / "client.err");
    ASSERT_TRUE(client);
  }

  // One command or query of the stand-in in the road's viewer; null while it does not answer.
  nlohmann::json standin(const std::vector<std::string>& command) const {
    return ask_standin(road.control_socket(), command);
  }
  nlohmann::json calls_of(const std::string& operation) const { return standin({"calls", "operation=" + operation}); }
  // The member `key` of one of the stand-in's answers, or `fallback` when there is no answer (the
  // test then fails on the value, with the answer in its message, and still cleans up).
  template <class T>
  static T member(const nlohmann::json& answer, const char* key, T fallback) {
    return answer.is_object() ? answer.value(key, fallback) : fallback;
  }
  // The viewer's connects once there are `count` and the last of them has been answered.
  nlohmann::json answered_connects(int count) const {
    nlohmann::json connects;
    EXPECT_TRUE(poll([&] {
      connects = calls_of("vyx_client_connect_async");
      return member(connects, "count", 0) >= count && connects["calls"][count - 1].value("state", "") != "pending";
    })) << connects.dump()
        << "\n"
        << file_text(road.home() / "client.err");
    return connects;
  }
  // Until the viewer streams and its connection through the demo's gateway armed the
  // reconnection: the viewer handed the server's reconnection token to a provider.
  void wait_until_streaming_and_armed() const {
    ASSERT_TRUE(road.wait_for_step("streaming")) << ::testing::PrintToString(road.steps()) << "\n"
                                                 << file_text(road.home() / "client.err");
    nlohmann::json armed;
    ASSERT_TRUE(poll([&] {
      armed = calls_of("vyx_reconnection_token_provider_set_client");
      return member(armed, "count", 0) >= 1;
    })) << armed.dump();
  }
  // The client's log files, one after the other.
  std::string client_log() const {
    std::string log;
    for (const auto& [name, text] : road.log_files()) log += text;
    return log;
  }
  // Whether the client's log says that its viewer ended with status 0; otherwise the log's end.
  ::testing::AssertionResult viewer_exited_cleanly() const {
    const std::string log = client_log();
    if (log.find("The sub-process exited with status 0") != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the client's log ends with: "
                                         << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  }

  DemoRoad road;
  std::unique_ptr<ClientProcess> client;
};

TEST_F(RealViewerRoadTest, TheViewerGoesStraightToTheAllocationsSessionAndItsEndReachesThePage) {
  ASSERT_TRUE(road.wait_for_step("stream-requested")) << ::testing::PrintToString(road.steps());

  // One connection, to the allocation's session, and the demo took it: it takes a target with a
  // token only when the token was made for that session. No sign-in came before it.
  const nlohmann::json connects = answered_connects(1);
  ASSERT_EQ(member(connects, "count", 0), 1) << connects.dump();
  const auto& connect = connects["calls"][0];
  EXPECT_EQ(connect["state"], "completed") << connect.dump();
  EXPECT_TRUE(connect["error"].is_null()) << connect.dump();
  EXPECT_EQ(connect["arguments"]["target"], std::string(demo::kStreamSession)) << connect.dump();
  for (const char* operation : {"vyx_authenticator_connect_async", "vyx_authenticator_authenticate_async"}) {
    auto calls = calls_of(operation);
    EXPECT_EQ(member(calls, "count", -1), 0) << operation << ": " << calls.dump();
  }
  auto status = standin({"get", "object=client", "property=status"});
  EXPECT_EQ(member(status, "value", -1), 3) << status.dump();  // connected
  auto session = standin({"get", "object=client", "property=session-id"});
  EXPECT_EQ(member(session, "value", std::string()), demo::kStreamSession) << session.dump();
  // The page has heard nothing of an end while the viewer runs.
  EXPECT_EQ(road.received_message("DISCONNECT", "REQUEST"), "");

  // The viewer reported its first connection: "Streaming", then its three metrics.
  ASSERT_TRUE(road.wait_for_step("streaming")) << ::testing::PrintToString(road.steps());
  ASSERT_TRUE(poll([&] {
    const auto steps = road.steps();
    return std::count(steps.begin(), steps.end(), "metric") >= 3;
  })) << ::testing::PrintToString(road.steps());
  {
    const auto steps = road.steps();
    const auto streaming = std::find(steps.begin(), steps.end(), "streaming");
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "streaming"), 1) << ::testing::PrintToString(steps);
    EXPECT_EQ(std::count(streaming, steps.end(), "metric"), 3) << ::testing::PrintToString(steps);
  }
  // While the viewer streams, no process's command line holds the allocation's token: the client
  // handed the viewer its connection URI through a descriptor, which the command line only names.
  const std::string token = demo::demo_stream_token(kNonce);
  {
    std::vector<std::string> viewers;
    for (const auto& [process, line] : command_lines()) {
      EXPECT_EQ(line.find(token), std::string::npos) << "process " << process << ": " << line;
      // Other tests may run viewers of this tree meanwhile: this road's has the road's home.
      if (line.starts_with(std::string(VYXCLIENT_PATH) + " ") && environment_has(process, "HOME=" + road.home().path()))
        viewers.push_back(line);
    }
    ASSERT_EQ(viewers.size(), 1u) << "the road's viewer was not found under /proc";
    EXPECT_EQ(viewers.front(), std::string(VYXCLIENT_PATH) +
                                   " --log-level info --disable-prompt-reconnect --disable-quic-probe"
                                   " --connection-block-retry-attempts 30 --private-arguments-fd=3 ");
  }
  // In normal presentation the streaming viewer offers its preferences and "My CorVane".
  {
    glib::Unique<GError> error;
    auto bus = glib::adopt_ref(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    ASSERT_TRUE(bus) << error->message;
    const auto viewer = road_viewer(road);
    ASSERT_TRUE(viewer);
    std::string name;
    ASSERT_TRUE(poll([&] { return !(name = viewer_connection(bus.get(), viewer->first)).empty(); }));
    const ViewerOffers offers = viewer_offers(bus.get(), name);
    EXPECT_EQ(offers.my_corvane, std::optional<bool>(true));
    EXPECT_THAT(offers.preferences, ::testing::ElementsAre(true));
  }
  // The page's stream request was answered as streaming once the viewer's "Streaming" line came.
  EXPECT_EQ(road.received_message("STREAM", "RESPONSE"),
            R"({"Version":"1.0","Action":"STREAM","ActionType":"RESPONSE","Payload":{"Code":"0"}})");

  // The viewer's window shows the demo's drawn desktop: its one remote head (red) fills most of
  // the window, the toolbar the rest.
  const std::string shot = corvanes::testing::artefact_folder("e2e_real_viewer_road_test") + "/drawn-desktop.png";
  double drawn = 0;
  ASSERT_TRUE(poll([&] {
    const auto windows = corvanes::testing::visible_windows("vyxclient");
    if (windows.size() != 1) return false;
    const auto area = corvanes::testing::window_area(windows.front());
    if (!area) return false;
    drawn = corvanes::testing::head_colour_share(corvanes::testing::screen_picture(shot).get(), *area, 0);
    return drawn > 0.5;
  })) << "the drawn desktop covers "
      << drawn << " of the viewer's window; see " << shot;

  ASSERT_NO_FATAL_FAILURE(close_viewer_as_user(road));
  // The viewer reported the user's disconnection before it ended.
  EXPECT_EQ(
      road.received_message("DISCONNECT", "REQUEST"),
      R"({"Version":"1.0","Action":"DISCONNECT","ActionType":"REQUEST","Payload":{"DisconnectCode":"DisconnectByUser"}})");
  EXPECT_TRUE(viewer_exited_cleanly());
  // The allocation's token went to the viewer only: not into the client's log or output.
  for (const auto& [place, text] : {std::pair<std::string, std::string>{"the client's log", client_log()},
                                    {"the client's standard output", file_text(road.home() / "client.out")},
                                    {"the client's standard error", file_text(road.home() / "client.err")}})
    EXPECT_EQ(text.find(token), std::string::npos) << "the token is in " << place;

  ASSERT_NO_FATAL_FAILURE(quit_client());
  EXPECT_EQ(client->wait_for_exit(), std::optional<int>(0)) << file_text(road.home() / "client.err");
}

// A lost transport (reason 4, as `vyx-standin-ctl lose-connection reason=4` loses it) while the
// client's viewer streams: the demo gave the connection through its gateway a reconnection policy
// and token, so the viewer connects again to the same session with that token, and the page
// hears neither an end nor a second start. The user's later end of the session still reaches the
// page.
TEST_F(RealViewerRoadTest, ALostTransportIsReconnectedToTheSameSessionAndThePageHearsNoEnd) {
  // The connection went through the demo's gateway: the viewer keeps the gateway token fresh too.
  ASSERT_NO_FATAL_FAILURE(wait_until_streaming_and_armed());
  const nlohmann::json gateway_providers = calls_of("vyx_gateway_token_provider_new");
  EXPECT_EQ(member(gateway_providers, "count", 0), 1) << gateway_providers.dump();
  // The provider holds the reconnection token of the server's policy, made for the session.
  const std::string reconnection_prefix =
      std::string(VYX_STANDIN_DEMO_RECONNECTION_TOKEN_PREFIX) + VYX_STANDIN_DEMO_SESSION_1 + ".";
  auto provider_token = [&] {
    return member(standin({"get", "object=reconnection-token-provider", "property=token"}), "value", std::string());
  };
  const std::string first_token = provider_token();
  EXPECT_TRUE(first_token.starts_with(reconnection_prefix)) << first_token;

  // The SDK's clock stands still from here, so the demo's reconnection waits until the test moves
  // it on, however slowly this machine takes the picture below.
  auto frozen = standin({"clock", "manual=true"});
  EXPECT_TRUE(member(frozen, "ok", false)) << frozen.dump();
  auto lost = standin({"lose-connection", "reason=4"});
  EXPECT_TRUE(member(lost, "ok", false)) << lost.dump();

  // The demo takes its time over the reconnection, as a network does: meanwhile the viewer's
  // window shows the page that waits for it, not the desktop. The page fades in over the last
  // picture of the desktop: it is shown as a user sees it once its own dark blue fills the part of
  // the window that the desktop filled, without a trace of the desktop's red.
  auto second_connect_pending = [&] {
    const nlohmann::json connects = calls_of("vyx_client_connect_async");
    return member(connects, "count", 0) == 2 && connects["calls"][1].value("state", "") == "pending";
  };
  ASSERT_TRUE(poll(second_connect_pending)) << calls_of("vyx_client_connect_async").dump();
  {
    const std::string shot = corvanes::testing::artefact_folder("e2e_real_viewer_road_test") + "/reconnecting.png";
    const auto windows = corvanes::testing::visible_windows("vyxclient");
    ASSERT_EQ(windows.size(), 1u);
    const auto area = corvanes::testing::window_area(windows.front());
    ASSERT_TRUE(area);
    double desktop = 0;
    double page = 0;
    auto page_shown = [&](GdkPixbuf* picture) {
      desktop = corvanes::testing::head_colour_share(picture, *area, 0);
      page = corvanes::testing::colour_share(picture, *area, 0x0B, 0x2F, 0x40);
      return desktop < 0.05 && page > 0.5;
    };
    EXPECT_TRUE(corvanes::testing::wait_for_picture([] { return corvanes::testing::screen_picture(""); }, page_shown,
                                                    shot, kStepLimit))
        << "the reconnection's waiting page never replaced the desktop: the desktop covers " << desktop
        << " of the window, the page " << page;
  }

  // A second connection, to the same session, which the demo took with the reconnection token
  // it had handed out, no sooner than the demo's reconnection takes on the SDK's clock.
  auto advanced = standin({"clock-advance", "ms=" + std::to_string(VYX_STANDIN_DEMO_RECONNECTION_DELAY_MS - 1)});
  EXPECT_TRUE(member(advanced, "ok", false)) << advanced.dump();
  run_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(second_connect_pending()) << "the demo answered before its reconnection delay";
  auto resumed = standin({"clock", "manual=false"});
  EXPECT_TRUE(member(resumed, "ok", false)) << resumed.dump();
  const nlohmann::json connects = answered_connects(2);
  ASSERT_EQ(member(connects, "count", 0), 2) << connects.dump();
  for (const auto& connect : connects["calls"]) {
    EXPECT_EQ(connect["state"], "completed") << connect.dump();
    EXPECT_TRUE(connect["error"].is_null()) << connect.dump();
    EXPECT_EQ(connect["arguments"]["target"], std::string(demo::kStreamSession)) << connect.dump();
  }
  nlohmann::json status;
  ASSERT_TRUE(poll([&] {
    status = standin({"get", "object=client", "property=status"});
    return member(status, "value", -1) == 3;  // connected
  })) << status.dump();
  // The new connection's set-up armed the reconnection again, with the server's new token.
  nlohmann::json armed;
  ASSERT_TRUE(poll([&] {
    armed = calls_of("vyx_reconnection_token_provider_set_client");
    return member(armed, "count", 0) >= 2;
  })) << armed.dump();
  const std::string second_token = provider_token();
  EXPECT_TRUE(second_token.starts_with(reconnection_prefix)) << second_token;
  EXPECT_NE(second_token, first_token);

  // The page heard nothing of it: no end, no second start, while the session streams on.
  run_until([] { return false; }, std::chrono::seconds(2));
  {
    const auto steps = road.steps();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "streaming"), 1) << ::testing::PrintToString(steps);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "disconnected"), 0) << ::testing::PrintToString(steps);
  }
  EXPECT_EQ(road.received_message("DISCONNECT", "REQUEST"), "");

  // The user's end of the session after that reaches the page, from the same viewer.
  ASSERT_NO_FATAL_FAILURE(close_viewer_as_user(road));
  EXPECT_EQ(
      road.received_message("DISCONNECT", "REQUEST"),
      R"({"Version":"1.0","Action":"DISCONNECT","ActionType":"REQUEST","Payload":{"DisconnectCode":"DisconnectByUser"}})");

  ASSERT_NO_FATAL_FAILURE(quit_client());
  EXPECT_EQ(client->wait_for_exit(), std::optional<int>(0)) << file_text(road.home() / "client.err");
}

// A session that ends for another cause than a lost transport while the viewer is armed to
// reconnect (reason 10, Evicted, as `vyx-standin-ctl lose-connection reason=10` ends it): the
// viewer does not reconnect, tells the client why before it exits, and the page hears that cause.
TEST_F(RealViewerRoadTest, ASessionEndedForAnotherCauseReachesThePageWithItsCause) {
  ASSERT_NO_FATAL_FAILURE(wait_until_streaming_and_armed());

  auto ended = standin({"lose-connection", "reason=10"});
  EXPECT_TRUE(member(ended, "ok", false)) << ended.dump();
  ASSERT_TRUE(road.wait_for_step("disconnected")) << ::testing::PrintToString(road.steps());
  EXPECT_EQ(road.received_message("DISCONNECT", "REQUEST"),
            R"({"Version":"1.0","Action":"DISCONNECT","ActionType":"REQUEST","Payload":{"DisconnectCode":"Evicted"}})");
  {
    const auto steps = road.steps();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "streaming"), 1) << ::testing::PrintToString(steps);
  }
  EXPECT_TRUE(viewer_exited_cleanly());

  ASSERT_NO_FATAL_FAILURE(quit_client());
  EXPECT_EQ(client->wait_for_exit(), std::optional<int>(0)) << file_text(road.home() / "client.err");
}

// The message record of a launcher line, or null when it is not of `type`.
void kiosk_road(const std::string& stream_inputs);

nlohmann::json launcher_message(const std::string& line, const std::string& type) {
  static constexpr std::string_view kPrefix = "launcher-process-msg:";
  if (!line.starts_with(kPrefix)) return nullptr;
  auto envelope = nlohmann::json::parse(line.substr(kPrefix.size()), nullptr, false);
  if (!envelope.is_object() || envelope.value("message_type", "") != type) return nullptr;
  return nlohmann::json::parse(envelope.value("message", ""), nullptr, false);
}

// A launcher that confirmed kiosk presentation keeps the client's window hidden; the viewer that
// the client starts for the page's stream is in kiosk presentation too: its command line ends
// with the viewer's kiosk option, and while it streams it offers neither its preferences nor "My
// CorVane", which would bring up the client's hidden window. Also when the page's stream request
// ends with an option that takes a value, which the viewer would give the kiosk option as its
// value.
TEST(KioskRealViewerRoadTest, AKioskLaunchersViewerOffersNeitherPreferencesNorMyCorvane) {
  const struct {
    const char* name;
    std::string stream_inputs;  // empty: the allocation's connection URI
  } cases[] = {
      {"the allocation's connection URI", ""},
      {"a value option ending the request", demo::demo_stream_inputs(kNonce) + " --log-level"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kiosk_road(c.stream_inputs);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

void kiosk_road(const std::string& stream_inputs) {
  DemoRoad road;
  demo::DemoPageOptions options;
  options.launcher_mode = true;
  options.allocation_nonce = kNonce;
  options.stream_inputs = stream_inputs;
  ASSERT_NO_FATAL_FAILURE(road.start(options));
  ASSERT_NO_FATAL_FAILURE(road.use_real_viewer(VYXCLIENT_PATH, VYX_VIEWER_SCHEMA_DIR));
  const std::string err = road.home() / "launcher.err";
  auto started = FakeLauncher::start(road.client_argv({"--embedded-mode"}), road.client_env(), err);
  ASSERT_TRUE(started.ok()) << started.error().message;
  FakeLauncher& launcher = *started.value();
  auto next = [&](const std::string& type) {
    auto line = launcher.next_line();
    if (!line) {
      ADD_FAILURE() << "no " << type << ": " << line.error().message << "\n" << file_text(err);
      return nlohmann::json();
    }
    auto message = launcher_message(*line, type);
    if (message.is_null()) ADD_FAILURE() << "expected " << type << ", got " << *line;
    return message;
  };

  ASSERT_FALSE(next("ConnectionRequest").is_null());
  ASSERT_TRUE(launcher
                  .send("ConnectionConfirm",
                        R"({"protocol_version":{"major":1,"minor":0},"oem_name":"Demo","presentation_mode":"Kiosk"})")
                  .ok());
  ASSERT_TRUE(launcher.send("AuthenticationRequest", R"({"registration_code":"DEMOCODE"})").ok());
  ASSERT_FALSE(next("AuthenticationUri").is_null());
  const std::string token = demo::demo_web_client_address("DEMOCODE") + "&code=kiosk-code";
  ASSERT_TRUE(launcher.send("AuthenticationToken", nlohmann::json{{"oauth_token", token}}.dump()).ok());
  ASSERT_FALSE(next("AuthenticationSuccess").is_null());
  ASSERT_TRUE(launcher.send("RequestAuthBlobGenerationParams", "{}").ok());
  ASSERT_FALSE(next("AuthBlobGenerationResponse").is_null());
  ASSERT_TRUE(launcher.send("AuthBlobResponse", R"({"auth_blob":"a2lvc2stYmxvYg=="})").ok());
  EXPECT_EQ(next("NotifyStreamingEvent"), (nlohmann::json{{"event", "Streaming"}}));
  ASSERT_TRUE(road.wait_for_step("streaming")) << ::testing::PrintToString(road.steps());

  const auto viewer = road_viewer(road);
  ASSERT_TRUE(viewer) << "the road's viewer was not found under /proc";
  EXPECT_EQ(viewer->second, std::string(VYXCLIENT_PATH) +
                                " --log-level info --disable-prompt-reconnect --disable-quic-probe"
                                " --connection-block-retry-attempts 30 --private-arguments-fd=3"
                                " --presentation-mode kiosk ");
  glib::Unique<GError> error;
  auto bus = glib::adopt_ref(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  ASSERT_TRUE(bus) << error->message;
  std::string name;
  ASSERT_TRUE(poll([&] { return !(name = viewer_connection(bus.get(), viewer->first)).empty(); }));
  const ViewerOffers offers = viewer_offers(bus.get(), name);
  EXPECT_EQ(offers.my_corvane, std::optional<bool>(false));
  EXPECT_THAT(offers.preferences, ::testing::ElementsAre(false));

  // The viewer's own quit ends the stream; the launcher and the page hear of it.
  glib::Unique<GVariant> quit(g_dbus_connection_call_sync(bus.get(), name.c_str(), kAppPath, "org.gtk.Actions",
                                                          "Activate",
                                                          g_variant_new("(sava{sv})", "quit", nullptr, nullptr),
                                                          nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  ASSERT_TRUE(quit) << error->message;
  EXPECT_EQ(next("NotifyStreamingEvent"), (nlohmann::json{{"event", "CorVaneDisconnected"}}));
  ASSERT_TRUE(road.wait_for_step("disconnected")) << ::testing::PrintToString(road.steps());

  auto client_name = launcher.bus_name(kAppPath);
  ASSERT_TRUE(client_name.ok()) << client_name.error().message;
  ASSERT_NO_FATAL_FAILURE(quit_client(*client_name));
  auto status = launcher.wait_for_exit();
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace corvanes::e2e::road
