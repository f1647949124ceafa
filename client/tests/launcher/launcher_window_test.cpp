// The launcher channel bound to the application and the main window, in the test process: a
// real CorvanesApplication in embedded mode whose standard input is a pipe the test writes as
// the launcher, its window on the loopback test service, and the page's steps called the way
// the page actions call them. Also the window's close step while a desktop is streamed.

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/app/corvanes_application.hpp"
#include "client/src/launcher/mirel_launcher_channel.hpp"
#include "client/tests/launcher/launcher_test_support.hpp"
#include "client/tests/support/app_run.hpp"
#include "client/tests/support/window_test_support.hpp"

namespace corvanes::launcher::testing {
namespace {

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new window::testing::WindowTestEnvironment);

using app::testing::AppRun;
using launcher::MirelLauncherChannel;
using protocol::LauncherMessageType;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using window::testing::requests_for;
using window::testing::run_in_page;
using window::testing::service;
using window::testing::wait_for_page;

constexpr const char* kProdHost = "prod.client.corvanes.example";
constexpr const char* kSignInAddress = "https://eu-west-1.quennoch.corvanes.example/signin?client=corvanes";
constexpr const char* kConfirmKiosk =
    R"({"protocol_version":{"major":1,"minor":0},"oem_name":"Acme","presentation_mode":"Kiosk"})";
constexpr const char* kConfirmNormal =
    R"({"protocol_version":{"major":1,"minor":0},"oem_name":"Acme","presentation_mode":"Normal"})";

// A page of the service with a style sheet and the page's settings button; it reports what the
// client sends it like the bridge test page does.
std::string service_page(const std::string& title) {
  return R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>)html" +
         title + R"html(</title><style>body { margin: 0; }</style></head>
<body><button id="cv-settings-button">Settings</button>
<script>
"use strict";
window.BrowserMirelCall = {
  onMessage: function (text) {
    fetch("/page-received", { method: "POST", body: text, headers: { "Content-Type": "text/plain" } });
  }
};
</script></body></html>)html";
}

// The test process's standard input replaced by a pipe that the test writes as the launcher,
// for as long as this lives.
class LauncherStdin {
 public:
  LauncherStdin() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe";
      return;
    }
    saved_ = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    write_fd_ = fds[1];
  }
  ~LauncherStdin() {
    close_writing();
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  LauncherStdin(const LauncherStdin&) = delete;
  LauncherStdin& operator=(const LauncherStdin&) = delete;

  void send(LauncherMessageType type, std::string_view message) {
    std::string line = wire_line(type, message);
    ASSERT_EQ(::write(write_fd_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  void close_writing() {
    if (write_fd_ >= 0) close(write_fd_);
    write_fd_ = -1;
  }

 private:
  int saved_ = -1;
  int write_fd_ = -1;
};

// The application in embedded mode with the test as its launcher: its lines go into memory
// rather than to the test's standard output.
struct EmbeddedRun {
  LauncherStdin launcher;
  MemoryOutput out;
  AppRun run;

  int go(std::function<void(AppRun&)> scenario) {
    // The channel exists once the command line is handled; its reader writes its first line from
    // the main loop, after this higher-priority idle has pointed it at memory.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) {
          auto* self = static_cast<EmbeddedRun*>(data);
          if (auto channel = self->run.application->launcher_channel()) channel->set_output_stream(self->out.stream);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    run.on_started = std::move(scenario);
    return run.run({"--embedded-mode"});
  }

  MirelLauncherChannel* channel() { return run.application->launcher_channel().get(); }
  bool wait_for_status(MirelLauncherStatus status) {
    return run_until([&] { return channel()->status() == status; });
  }
};

bool action_enabled(window::MirelWindow* window, const char* name) {
  return g_action_group_get_action_enabled(G_ACTION_GROUP(window), name);
}

// Asks the page how its settings button is displayed; the answer arrives as a page report.
// Forgets what the service recorded before.
bool settings_button_display_is(WebKitWebView* view, const std::string& display) {
  const std::string answer = "settings button: " + display;
  service().clear_records();
  run_in_page(view,
              "window.BrowserMirelCall.onMessage('settings button: ' + "
              "getComputedStyle(document.getElementById('cv-settings-button')).display);");
  return run_until([&] {
    const auto& received = service().received_by_page();
    return std::find(received.begin(), received.end(), answer) != received.end();
  });
}

class LauncherWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window::testing::reset_all_settings();
    window::testing::use_proxy_port(service().port());
    window::testing::save_registration("https://prod.client.corvanes.example/web-client", "REGSAVED");
    service().set_page("/web-client", service_page("Web client page"));
    service().set_page("/oauth", service_page("Sign-in result page"));
    service().clear_records();
    captured_log().take();
  }
};

TEST_F(LauncherWindowTest, AKioskLauncherDrivesTheWholeSignInUpToTheBlob) {
  EmbeddedRun e;
  std::vector<std::string> before_request, after_request;
  EXPECT_EQ(e.go([&](AppRun& r) {
    // The reader wrote its request first.
    ASSERT_TRUE(e.wait_for_status(MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED));
    EXPECT_THAT(e.out.take(), ElementsAre(StartsWith(R"(launcher-process-msg:{"message_type":"ConnectionRequest")")));

    e.launcher.send(LauncherMessageType::ConnectionConfirm, kConfirmKiosk);
    ASSERT_TRUE(e.wait_for_status(MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED));
    EXPECT_TRUE(r.windows.empty());
    EXPECT_TRUE(r.application->is_held_for_launcher());

    // The window exists once the launcher asks for authentication; in kiosk mode it is not
    // presented and offers no connection settings.
    e.launcher.send(LauncherMessageType::AuthenticationRequest, R"({"registration_code":""})");
    ASSERT_TRUE(e.wait_for_status(MIREL_LAUNCHER_STATUS_AUTHENTICATION_REQUESTED));
    ASSERT_EQ(r.windows.size(), 1u);
    window::MirelWindow* window = r.windows[0].get();
    EXPECT_FALSE(r.application->is_held_for_launcher());
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
    EXPECT_FALSE(action_enabled(window, window::kConnectionSettingsDialogAction));
    EXPECT_TRUE(action_enabled(window, window::kAboutDialogAction));
    ASSERT_TRUE(wait_for_page(window->web_view(), "Web client page"));
    // Every page that finishes loading hides the page's own settings button.
    EXPECT_TRUE(settings_button_display_is(window->web_view(), "none"));
    EXPECT_THAT(e.out.take(), IsEmpty());

    // DISPLAY_QUENNOCH_URL: the page's address and its sign-in address; the launcher asked
    // already, so the address goes out at once.
    e.channel()->set_web_client_url(window->current_uri());
    e.channel()->set_authentication_uri(kSignInAddress);
    EXPECT_THAT(
        e.out.take(),
        ElementsAre(
            R"(launcher-process-msg:{"message_type":"AuthenticationUri","message":"{\"uri\":\"https://eu-west-1.quennoch.corvanes.example/signin?client=corvanes\"}"})"));
    EXPECT_EQ(e.channel()->status(), MIREL_LAUNCHER_STATUS_AUTHENTICATION_URI_SENT);

    // The launcher's token is a sign-in URL of the web client's domain: the window loads it.
    e.launcher.send(LauncherMessageType::AuthenticationToken,
                    token_message("https://prod.client.corvanes.example/oauth?code=0auth-c0de"));
    ASSERT_TRUE(e.wait_for_status(MIREL_LAUNCHER_STATUS_AUTHENTICATION_TOKEN_RECEIVED));
    ASSERT_TRUE(wait_for_page(window->web_view(), "Sign-in result page"));
    EXPECT_EQ(requests_for(kProdHost).back().path, "/oauth?code=0auth-c0de");
    EXPECT_TRUE(settings_button_display_is(window->web_view(), "none"));

    // BROKER_AUTHENTICATION_RESULT.
    ASSERT_TRUE(e.channel()->send_authentication_result(true).ok());
    EXPECT_THAT(e.out.take(),
                ElementsAre(R"(launcher-process-msg:{"message_type":"AuthenticationSuccess","message":"{}"})"));

    // The launcher asks for the blob parameters before STREAM_CONTEXT gave them.
    e.launcher.send(LauncherMessageType::RequestAuthBlobGenerationParams, "{}");
    ASSERT_TRUE(e.wait_for_status(MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_PARAMS_REQUESTED));
    EXPECT_THAT(e.out.take(), IsEmpty());
    e.channel()->set_auth_blob_generation_params({"c29tZS1tb2R1bHVz", "AQAB", "corp.example", 1767225600});
    EXPECT_THAT(
        e.out.take(),
        ElementsAre(
            R"(launcher-process-msg:{"message_type":"AuthBlobGenerationResponse","message":"{\"modulus\":\"c29tZS1tb2R1bHVz\",\"exponent\":\"AQAB\",\"expiry_time\":1767225600,\"domain_name\":\"corp.example\"}"})"));

    // The blob reaches the page as the answer to its stream context.
    service().clear_records();
    e.launcher.send(LauncherMessageType::AuthBlobResponse, R"({"auth_blob":"bl0b'with\"quotes"})");
    ASSERT_TRUE(e.wait_for_status(MIREL_LAUNCHER_STATUS_AUTH_BLOB_RECEIVED));
    ASSERT_TRUE(run_until([] { return !service().received_by_page().empty(); }));
    EXPECT_THAT(
        service().received_by_page(),
        ElementsAre(
            R"({"Version":"1.0","Action":"STREAM_CONTEXT","ActionType":"RESPONSE","Payload":{"StreamAttributes":{"AuthBlob":"bl0b'with\"quotes"}}})"));

    // Once streaming, the window tells the launcher.
    ASSERT_TRUE(e.channel()->notify_streaming_event(protocol::StreamingEvent::Streaming).ok());
    EXPECT_THAT(e.out.take(),
                ElementsAre(StartsWith(R"(launcher-process-msg:{"message_type":"NotifyStreamingEvent")")));

    r.close_all();
  }),
            0);
  EXPECT_EQ(e.run.windows.size(), 1u);

  for (const std::string& message : captured_log().everything()) {
    EXPECT_EQ(message.find("0auth-c0de"), std::string::npos) << message;
    EXPECT_EQ(message.find("bl0b'with"), std::string::npos) << message;
  }
}

TEST_F(LauncherWindowTest, ANormalLauncherSeesItsAbortsAndTheWindowStaysUsable) {
  EmbeddedRun e;
  EXPECT_EQ(e.go([&](AppRun& r) {
    ASSERT_TRUE(e.wait_for_status(MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED));
    e.out.take();
    // The page gives its sign-in address before the launcher asks for it.
    e.launcher.send(LauncherMessageType::ConnectionConfirm, kConfirmNormal);
    ASSERT_TRUE(e.wait_for_status(MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED));
    e.channel()->set_authentication_uri(kSignInAddress);
    EXPECT_THAT(e.out.take(), IsEmpty());

    e.launcher.send(LauncherMessageType::AuthenticationRequest, R"({"registration_code":""})");
    ASSERT_TRUE(e.wait_for_status(MIREL_LAUNCHER_STATUS_AUTHENTICATION_URI_SENT));
    EXPECT_THAT(e.out.take(), ElementsAre(StartsWith(R"(launcher-process-msg:{"message_type":"AuthenticationUri")")));
    ASSERT_EQ(r.windows.size(), 1u);
    window::MirelWindow* window = r.windows[0].get();
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
    EXPECT_TRUE(action_enabled(window, window::kConnectionSettingsDialogAction));
    ASSERT_TRUE(wait_for_page(window->web_view(), "Web client page"));
    EXPECT_TRUE(settings_button_display_is(window->web_view(), "inline-block"));
    e.channel()->set_web_client_url(window->current_uri());

    // A token of another domain: aborted, not loaded, and the reading ends.
    service().clear_records();
    e.launcher.send(LauncherMessageType::AuthenticationToken, token_message("https://www.outside.test/oauth?code=1"));
    ASSERT_TRUE(e.wait_for_status(MIREL_LAUNCHER_STATUS_ERROR));
    EXPECT_THAT(e.out.take(), ElementsAre(abort_line("GenericError")));
    ASSERT_TRUE(run_until(
        [] { return captured_log().has_line("WARN Launcher process communication failed: Domains do not match"); }));
    EXPECT_THAT(requests_for("www.outside.test"), IsEmpty());
    // The window and the page stay; the channel refuses what the page would still send.
    EXPECT_FALSE(e.channel()->send_authentication_result(true).ok());
    EXPECT_FALSE(e.channel()->notify_streaming_event(protocol::StreamingEvent::Streaming).ok());
    EXPECT_THAT(e.out.take(), IsEmpty());
    EXPECT_EQ(window->current_uri(), "https://prod.client.corvanes.example/web-client?registrationCode=REGSAVED");
    r.close_all();
  }),
            0);
}

// A sign-in that failed and is asked for again: the launcher's one window stays, and the page
// gets the blob once. A request with the window's own code loads that code's web client again; a
// request with another code makes the window that code's, as a window built for it would be: the
// code's web client is saved and loaded (not the regional address the first code's page
// announced), or for a region this client does not serve the no-connection page shows and nothing
// is saved.
TEST_F(LauncherWindowTest, ASignInAskedForAgainKeepsTheOneWindowAndOnePageGetsTheBlob) {
  constexpr const char* kStagePage = "Stage web client page";
  constexpr const char* kStageAddress = "https://prod.client.corvanes.example/";
  const struct {
    const char* name;
    const char* first;   // the code of the first request
    const char* second;  // the code it is asked for again with
    const char* uri;     // what the window then shows
    const char* title;
    const char* saved_url;  // the registration saved then
    const char* saved_code;
    const char* regional = nullptr;  // the regional web-client address the first code's page announces
  } cases[] = {
      {"another code", "CODEA", "CODEB", "https://prod.client.corvanes.example/?registrationCode=CODEB", kStagePage,
       kStageAddress, "CODEB"},
      {"another code after a regional address", "CODEA", "CODEB",
       "https://prod.client.corvanes.example/?registrationCode=CODEB", kStagePage, kStageAddress, "CODEB",
       "https://eu-west-1.client.corvanes.example/"},
      {"the same code", "CODEA", "CODEA", "https://prod.client.corvanes.example/?registrationCode=CODEA", kStagePage,
       kStageAddress, "CODEA"},
      {"a code after none", "", "REGAGAIN", "https://prod.client.corvanes.example/?registrationCode=REGAGAIN",
       kStagePage, kStageAddress, "REGAGAIN"},
      {"a code of a region not served", "CODEA", "xxDCAx+CODE", "about:blank", "No internet connection", kStageAddress,
       "CODEA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window::testing::save_registration("https://prod.client.corvanes.example/web-client", "REGSAVED");
    service().set_page("/", service_page(kStagePage));
    EmbeddedRun e;
    EXPECT_EQ(e.go([&](AppRun& r) {
      ASSERT_TRUE(e.wait_for_status(MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED));
      e.launcher.send(LauncherMessageType::ConnectionConfirm, kConfirmNormal);
      e.launcher.send(LauncherMessageType::AuthenticationRequest,
                      fmt::format(R"({{"registration_code":"{}"}})", c.first));
      ASSERT_TRUE(e.wait_for_status(MIREL_LAUNCHER_STATUS_AUTHENTICATION_REQUESTED));
      ASSERT_EQ(r.windows.size(), 1u);
      window::MirelWindow* window = r.windows[0].get();
      ASSERT_TRUE(wait_for_page(window->web_view(), *c.first ? kStagePage : "Web client page"));
      if (c.regional) {
        // The first code's page announces its regional web client, as the service's page does.
        run_in_page(
            window->web_view(),
            fmt::format(
                R"(window.webkit.messageHandlers.MirelBrowserCall.postMessage('{{"Version":"1.0","Action":"SETTINGS_UPDATE","ActionType":"REQUEST",)"
                R"("Payload":{{"UserSettings":{{"WebClientEndpoint":"{}"}}}}}}');)",
                c.regional));
        ASSERT_TRUE(run_until([&] { return window->regionalized_webclient_url() == c.regional; }));
      }
      e.channel()->set_web_client_url(window->current_uri());
      e.channel()->set_authentication_uri(kSignInAddress);
      e.launcher.send(LauncherMessageType::AuthenticationToken,
                      token_message("https://prod.client.corvanes.example/oauth?code=first"));
      ASSERT_TRUE(wait_for_page(window->web_view(), "Sign-in result page"));
      ASSERT_TRUE(e.channel()->send_authentication_result(false).ok());
      e.out.take();
      service().clear_records();

      // The launcher asks again: the same window shows the web client again.
      e.launcher.send(LauncherMessageType::AuthenticationRequest,
                      fmt::format(R"({{"registration_code":"{}"}})", c.second));
      ASSERT_TRUE(e.wait_for_status(MIREL_LAUNCHER_STATUS_AUTHENTICATION_URI_SENT));
      EXPECT_THAT(e.out.take(), ElementsAre(StartsWith(R"(launcher-process-msg:{"message_type":"AuthenticationUri")")));
      ASSERT_TRUE(run_until([&] {
        return !webkit_web_view_is_loading(window->web_view()) && window->current_uri() == c.uri &&
               window::testing::title_of(window->web_view()) == c.title;
      })) << window->current_uri();
      // Only the page of the code asked for was asked for.
      std::vector<std::string> paths;
      for (const auto& request : requests_for(kProdHost)) paths.push_back(request.path);
      if (std::string_view(c.uri).starts_with("https:"))
        EXPECT_THAT(paths, ElementsAre(std::string(c.uri).substr(std::string_view(kStageAddress).size() - 1)));
      else
        EXPECT_THAT(paths, IsEmpty());
      EXPECT_EQ(window::testing::saved(config::settings::kWebClientUrl), c.saved_url);
      EXPECT_EQ(window::testing::saved(config::settings::kRegistrationCode), c.saved_code);
      EXPECT_EQ(window->reg_code(), c.second);
      EXPECT_EQ(r.windows.size(), 1u);
      EXPECT_EQ(r.open_windows(), 1u);
      EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
      EXPECT_EQ(r.application->launch_values().registration_code, c.second);

      // The rest of the road: the blob goes to that one page.
      e.launcher.send(LauncherMessageType::AuthenticationToken,
                      token_message("https://prod.client.corvanes.example/oauth?code=second"));
      ASSERT_TRUE(e.wait_for_status(MIREL_LAUNCHER_STATUS_AUTHENTICATION_TOKEN_RECEIVED));
      ASSERT_TRUE(wait_for_page(window->web_view(), "Sign-in result page"));
      ASSERT_TRUE(e.channel()->send_authentication_result(true).ok());
      e.channel()->set_auth_blob_generation_params({"bW9k", "AQAB", "corp.example", 1767225600});
      e.launcher.send(LauncherMessageType::RequestAuthBlobGenerationParams, "{}");
      ASSERT_TRUE(e.wait_for_status(MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_RESPONSE_SENT));
      service().clear_records();
      e.launcher.send(LauncherMessageType::AuthBlobResponse, R"({"auth_blob":"the-blob"})");
      ASSERT_TRUE(e.wait_for_status(MIREL_LAUNCHER_STATUS_AUTH_BLOB_RECEIVED));
      ASSERT_TRUE(run_until([] { return !service().received_by_page().empty(); }));
      // Once: a second delivery to the page would come before its answer to this probe.
      run_in_page(window->web_view(), "window.BrowserMirelCall.onMessage('probe');");
      ASSERT_TRUE(run_until([] { return service().received_by_page().size() >= 2; }));
      EXPECT_THAT(
          service().received_by_page(),
          UnorderedElementsAre(
              R"({"Version":"1.0","Action":"STREAM_CONTEXT","ActionType":"RESPONSE","Payload":{"StreamAttributes":{"AuthBlob":"the-blob"}}})",
              "probe"));
      EXPECT_EQ(r.open_windows(), 1u);
      r.close_all();
    }),
              0);
    EXPECT_EQ(e.run.windows.size(), 1u);
  }
}

// The line that says the launcher went away is written when its input ends, and only then: not
// after the client's own abort.
TEST_F(LauncherWindowTest, TheLauncherIsSaidToHaveGoneOnlyWhenItsInputEnds) {
  struct Case {
    const char* name;
    std::function<void(EmbeddedRun&)> end;
    bool gone;
  };
  const Case cases[] = {
      {"input ended", [](EmbeddedRun& e) { e.launcher.close_writing(); }, true},
      {"the client's abort",
       [](EmbeddedRun& e) {
         e.launcher.send(
             LauncherMessageType::ConnectionConfirm,
             R"({"protocol_version":{"major":2,"minor":0},"oem_name":"Acme","presentation_mode":"Normal"})");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    captured_log().take();
    EmbeddedRun e;
    // Before authentication the client ends with its launcher.
    EXPECT_EQ(e.go([&](AppRun&) {
      ASSERT_TRUE(e.wait_for_status(MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED));
      c.end(e);
    }),
              0);
    EXPECT_TRUE(e.run.windows.empty());
    const auto lines = captured_log().take_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO The launcher went away before it asked for authentication"),
              c.gone ? 1 : 0);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                              return line.starts_with("WARN Launcher process communication failed: ");
                            }),
              c.gone ? 0 : 1);
  }
}

// --- closing the window while a desktop is streamed --------------------------------------------------------

// A running child standing in for the streaming child; stopped when the test ends.
struct RunningChild {
  glib::Ref<GSubprocess> process;
  RunningChild() {
    glib::Unique<GError> error;
    process = glib::adopt_ref(g_subprocess_new(G_SUBPROCESS_FLAGS_STDIN_PIPE, error.out(), "cat", nullptr));
    if (!process) ADD_FAILURE() << error->message;
  }
  ~RunningChild() {
    if (!process) return;
    g_subprocess_force_exit(process.get());
    g_subprocess_wait(process.get(), nullptr, nullptr);
  }
};

struct CloseCase {
  const char* name;
  MirelLauncherStatus status;
  std::vector<std::string> lines;
  std::vector<std::string> warnings;
};

TEST_F(LauncherWindowTest, ClosingWhileStreamingTellsAConfirmedLauncherAndKeepsTheWindow) {
  const std::vector<CloseCase> cases = {
      {"confirmed",
       MIREL_LAUNCHER_STATUS_AUTH_BLOB_RECEIVED,
       {R"(launcher-process-msg:{"message_type":"NotifyStreamingEvent","message":"{\"event\":\"MyCorVaneControlClosed\"}"})"},
       {}},
      {"not confirmed",
       MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED,
       {},
       {"WARN Could not send 'MyCorVaneControlClosed' streaming event: Launcher connection is not confirmed"}},
      {"in error",
       MIREL_LAUNCHER_STATUS_ERROR,
       {},
       {"WARN Could not send 'MyCorVaneControlClosed' streaming event: Launcher connection is in error"}},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryOutput out;
    auto channel = MirelLauncherChannel::create_for_stream(glib::adopt_ref(g_memory_input_stream_new()));
    channel->set_output_stream(out.stream);
    channel->set_status(c.status);
    bool destroyed = false;
    auto window = window::testing::make_window("launcher-channel", channel.get());
    g_signal_connect(window.get(), "destroy",
                     G_CALLBACK(+[](GtkWidget*, gpointer flag) { *static_cast<bool*>(flag) = true; }), &destroyed);
    RunningChild child;
    window->set_streaming_child(child.process.get());
    captured_log().take();

    gtk_window_close(GTK_WINDOW(window.get()));
    drain();
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(out.take(), c.lines);
    std::vector<std::string> warnings;
    for (auto& line : captured_log().take_lines())
      if (line.starts_with("WARN")) warnings.push_back(line);
    EXPECT_EQ(warnings, c.warnings);

    // Once the child has gone, closing destroys the window and tells the launcher nothing.
    window->set_streaming_child(nullptr);
    gtk_window_close(GTK_WINDOW(window.get()));
    drain();
    EXPECT_TRUE(destroyed);
    EXPECT_THAT(out.take(), IsEmpty());
    window.window = nullptr;
  }
}

}  // namespace
}  // namespace corvanes::launcher::testing
