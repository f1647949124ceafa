// The installed handlers through the real page bridge: the page's request reaches the handler
// through the window's adapter, and the reply, or the window's change, is the real one.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "client/src/actions/install_handlers.hpp"
#include "client/src/logging/log_utils.hpp"
#include "client/tests/support/window_test_support.hpp"

namespace corvanes::window::testing {
namespace {

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kProdAddress = "https://prod.client.corvanes.example/";

// Builds the script that posts one request. The record is dumped twice: first to JSON text, then
// as a JSON string, which adds the quotes and escapes that make it a script literal. So {"a":1} is
// passed as "{\"a\":1}".
std::string post(std::string_view action, nlohmann::json payload) {
  std::string text =
      nlohmann::json{{"Version", "1.0"}, {"Action", action}, {"ActionType", "REQUEST"}, {"Payload", payload}}.dump();
  return fmt::format("window.postToClient({});", nlohmann::json(text).dump());
}

class BridgeActionsTest : public ::testing::Test {
 protected:
  // Settings are reset before the proxy port is set, so the port is put on top of a clean state.
  // The service's records are cleared because the service is shared, and the tests compare the
  // whole list of what the page received.
  void SetUp() override {
    reset_all_settings();
    use_proxy_port(service().port());
    service().clear_records();
    actions::install_page_action_handlers();
  }

  TestWindow window_on_bridge_page() {
    // The registration is saved first, so that it is already there when the window is made.
    save_registration(kProdAddress, "BRIDGE");
    auto window = make_window();
    // EXPECT rather than ASSERT, because an ASSERT can only be used in a function that returns
    // void.
    EXPECT_TRUE(wait_for_page(window.view(), "Bridge test page"));
    return window;
  }

  // A reference to the service's own list, so a wait that calls this again sees messages that came
  // in since.
  const std::vector<std::string>& received() { return service().received_by_page(); }
};

// Sends requests one after another to the same page. Replies pile up in one list, so each later
// check waits for the list to grow and reads the next index.
TEST_F(BridgeActionsTest, AnsweredAndUnansweredActions) {
  auto window = window_on_bridge_page();
  LogLines log;

  // Actions that only change the window: their effect shows, and the page gets nothing.
  run_in_page(
      window.view(),
      post("STATE_CHANGE",
           {{"State", "CUSTOMIZATION"},
            {"StateConfig", {{"CustomerBranding", {{"ForgotPasswordLink", "https://forgot.example.test/"}}}}}}));
  ASSERT_TRUE(log.wait_for("INFO State changed to CUSTOMIZATION"));
  // The script only posts the request; the window changes later, while run_until waits, so the
  // value cannot be checked straight away.
  ASSERT_TRUE(run_until([&] { return window->forgot_password_link().has_value(); }));
  EXPECT_EQ(window->forgot_password_link(), "https://forgot.example.test/");

  run_in_page(window.view(), post("SETTINGS_UPDATE",
                                  {{"UserSettings", {{"WebClientEndpoint", "https://eu.client.corvanes.example/"}}}}));
  ASSERT_TRUE(run_until([&] { return window->regionalized_webclient_url().has_value(); }));
  EXPECT_EQ(window->regionalized_webclient_url(), "https://eu.client.corvanes.example/");

  // No launcher: nothing at all.
  run_in_page(window.view(), post("DISPLAY_QUENNOCH_URL", {{"URL", "https://signin.example.test/"}}));
  run_in_page(window.view(), post("BROKER_AUTHENTICATION_RESULT", {{"IsAuthenticated", true}}));
  run_in_page(window.view(), post("PUBLISH_LOG", {{"Message", "from the page"}, {"LogLevel", "warn"}}));
  // Requests are served in order, so this line also shows that the two requests before it have
  // been dealt with.
  ASSERT_TRUE(log.wait_for("WARN [WEB_CLIENT]from the page"));

  // The one answered action of these: the captured credentials, here none.
  run_in_page(window.view(), post("AUTH_CONTEXT", {{"AuthContextRequestType", "ReconnectionContext"},
                                                   {"AuthContextInputs", {{"SessionProtocol", "KELVOR"}}}}));
  ASSERT_TRUE(run_until([&] { return !received().empty(); }));
  // The whole list is compared, so this also proves that the five earlier requests sent the page
  // nothing.
  EXPECT_THAT(
      received(),
      ElementsAre(
          R"({"Version":"1.0","Action":"AUTH_CONTEXT","ActionType":"RESPONSE","Payload":{"UserName":"","Password":""}})"));

  // The platform details and the saved list (none in the test's home folder).
  run_in_page(window.view(), post("GET_PLATFORM_DETAILS", "any"));
  ASSERT_TRUE(run_until([&] { return received().size() > 1; }));
  // Parsed rather than compared as text, because the device id is not a fixed value; only its
  // length is checked.
  nlohmann::json details = nlohmann::json::parse(received()[1]);
  EXPECT_EQ(details["Action"], "GET_PLATFORM_DETAILS");
  EXPECT_EQ(details["Payload"]["Platform"], "Linux");
  EXPECT_EQ(details["Payload"]["DeviceId"].get<std::string>().size(), 36u);
  // The test service is the web view's proxy, set as a custom one.
  EXPECT_EQ(details["Payload"]["PlatformSettings"]["ProxyType"], "CustomProxy");
  run_in_page(window.view(), post("MIGRATE_REGISTRATION_CODES", nlohmann::json::array()));
  ASSERT_TRUE(run_until([&] { return received().size() > 2; }));
  EXPECT_EQ(
      received()[2],
      R"({"Version":"1.0","Action":"MIGRATE_REGISTRATION_CODES","ActionType":"RESPONSE","Payload":{"RegistrationCodes":[]}})");
  // Checked after the last reply, when each request above has been served, so a late warning
  // cannot be missed.
  EXPECT_FALSE(log.contains("No handler available"));
  EXPECT_FALSE(log.contains("Unknown payload"));
}

TEST_F(BridgeActionsTest, SamlRedirectionOpensTheBrowserAndWaits) {
  auto window = window_on_bridge_page();
  e2e::FakeBrowser& browser = *WindowTestWorld::get().browser;
  // The browser belongs to the shared test world and may hold addresses from other tests, so the
  // count before the request is the base for the wait.
  std::size_t opened_before = browser.opened().size();
  // "state" appears twice on purpose: the address must reach the browser unchanged, with neither
  // of the two dropped or merged.
  const std::string idp = "https://idp.example.test/sso?SAMLRequest=abc&state=first&state=st4te";
  run_in_page(
      window.view(),
      post("STATE_CHANGE",
           {{"State", "SAML_QVM_REDIRECTION_START"},
            {"StateConfig",
             {{"AuthRedirectUrl", idp}, {"FailedRedirectFallbackUrl", std::string(kProdAddress) + "error/"}}}}));
  ASSERT_TRUE(run_until([&] { return browser.opened().size() > opened_before; }));
  EXPECT_EQ(browser.opened().back(), idp);
  ASSERT_TRUE(run_until([&] { return window->is_waiting_for_sso_info(); }));
  EXPECT_THAT(received(), IsEmpty());
  // Ends the wait that the redirection started, so that it does not go on past the test.
  window->stop_sso_info_wait();
}

// LOG_UPLOAD_PUBLISH serves any plain file name of the log folder or its "YRP" and "pcoip"
// sub-folders, whatever its age, read safely; what cannot be opened gets no reply and no line.
TEST_F(BridgeActionsTest, LogUploadServesTheNamedFileSafely) {
  Result<std::string> found = logging::log_utils::log_folder_path();
  ASSERT_TRUE(found) << found.error().message;
  const std::string folder = *found;
  ASSERT_EQ(g_mkdir_with_parents((folder + "/YRP").c_str(), 0755), 0);
  ASSERT_EQ(g_mkdir_with_parents((folder + "/pcoip").c_str(), 0755), 0);
  TempFolder outside;
  std::ofstream(outside / "secret") << "secret";
  // The stream is a temporary, closed at the end of the statement, so the content is in the file
  // before the next step.
  auto write = [](const std::string& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
  };
  // Sets both times three hours back (3 * 3600 = 10800 seconds). A failed ASSERT in here leaves
  // only the lambda, not the test.
  auto make_old = [](const std::string& path) {
    const timespec old{std::time(nullptr) - 3 * 3600, 0};
    const timespec times[2] = {old, old};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  };

  struct Row {
    const char* what;
    std::string name;
    std::function<void()> plant;
    // Empty and null differ: "" expects a reply with an empty list, as for the empty file, while
    // null expects no reply at all.
    const char* data;     // the reply's "LogUploadData" without its brackets, or none
    const char* warning;  // the one line logged, or none
  };
  // The rows share one folder and run in order, so files planted by one row stay for the next.
  // "YRP/both.log" is there from an earlier row, which means its refusal comes from the name and
  // not from a missing file. Data is given as decimal byte values: "new" is 110,101,119.
  const Row rows[] = {
      {"fresh", "fresh.log", [&] { write(folder + "/fresh.log", "new"); }, "110,101,119", nullptr},
      {"old", "old.log",
       [&] {
         write(folder + "/old.log", "old");
         make_old(folder + "/old.log");
       },
       "111,108,100", nullptr},
      {"empty", "empty.log", [&] { write(folder + "/empty.log", ""); }, "", nullptr},
      {"YRP first", "both.log",
       [&] {
         // Three copies with different content show which one is read: only the "YRP" copy gives
         // 0,255. Its length is passed explicitly, since a plain C string would end at the zero
         // byte.
         write(folder + "/both.log", "top");
         write(folder + "/pcoip/both.log", "pcoip");
         write(folder + "/YRP/both.log", std::string("\x00\xff", 2));
       },
       "0,255", nullptr},
      {"pcoip", "p.log",
       [&] {
         // With no copy in "YRP", the one in "pcoip" comes before the one at the top: "AB" gives
         // 65,66.
         write(folder + "/p.log", "top");
         write(folder + "/pcoip/p.log", "AB");
       },
       "65,66", nullptr},
      {"folder", "YRP", [] {}, nullptr, "WARN Not uploading \"YRP\": not a regular file"},
      {"missing", "missing.log", [] {}, nullptr, nullptr},
      {"link", "link.log",
       [&] { ASSERT_EQ(::symlink((outside / "secret").c_str(), (folder + "/link.log").c_str()), 0); }, nullptr,
       "WARN Not uploading \"link.log\": it is a symbolic link"},
      {"FIFO", "fifo.log", [&] { ASSERT_EQ(::mkfifo((folder + "/fifo.log").c_str(), 0600), 0); }, nullptr,
       "WARN Not uploading \"fifo.log\": not a regular file"},
      {"name with a folder", "YRP/both.log", [] {}, nullptr,
       "WARN Not uploading \"YRP/both.log\": not a plain file name"},
      {"name leaving the folder", "../secret", [] {}, nullptr,
       "WARN Not uploading \"../secret\": not a plain file name"},
  };
  auto window = window_on_bridge_page();
  LogLines log;
  // Written once and requested again after each row's own request; its single byte "M" is the 77
  // in the reply below.
  write(folder + "/marker.log", "M");
  make_old(folder + "/marker.log");
  const std::string marker_reply =
      R"({"Version":"1.0","Action":"LOG_UPLOAD_PUBLISH","ActionType":"RESPONSE","Payload":{"LogUploadFileName":"marker.log","LogUploadData":[77]}})";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.plant();
    // An ASSERT that fails inside `plant` returns only from that lambda, so the test has to stop
    // here itself.
    if (HasFatalFailure()) return;
    const std::size_t before = messages_in_page(window.view()).size();
    const std::size_t lines_before = log.lines().size();
    // The marker's reply comes after whatever the row's request gives, as requests are served in
    // order (the page's own list keeps that order).
    run_in_page(window.view(), post("LOG_UPLOAD_PUBLISH", {{"EligibleLogFileName", row.name}}));
    run_in_page(window.view(), post("LOG_UPLOAD_PUBLISH", {{"EligibleLogFileName", "marker.log"}}));
    std::vector<std::string> in_page;
    // The size check is needed as well as the last message: from the second row on, the list
    // already ends with the previous row's marker reply, which would end the wait at once.
    ASSERT_TRUE(run_until([&] {
      in_page = messages_in_page(window.view());
      return in_page.size() > before && in_page.back() == marker_reply;
    }));
    // What lies between the old end and the marker's reply belongs to this row. With 2 messages
    // before and 4 now, that is the one at index 2.
    std::vector<std::string> replies(in_page.begin() + static_cast<std::ptrdiff_t>(before), in_page.end() - 1);
    if (row.data) {
      // Doubled braces stand for single ones in the format. The name has no quotes around it there
      // because dump() adds them.
      EXPECT_THAT(
          replies,
          ElementsAre(fmt::format(
              R"({{"Version":"1.0","Action":"LOG_UPLOAD_PUBLISH","ActionType":"RESPONSE","Payload":{{"LogUploadFileName":{},"LogUploadData":[{}]}}}})",
              nlohmann::json(row.name).dump(), row.data)));
    } else {
      EXPECT_THAT(replies, IsEmpty());
    }
    // The marker request logs nothing, so each line from `lines_before` on comes from the row's
    // own request.
    const std::vector<std::string>& all_lines = log.lines();
    std::vector<std::string> lines(all_lines.begin() + static_cast<std::ptrdiff_t>(lines_before), all_lines.end());
    if (row.warning) {
      EXPECT_THAT(lines, ElementsAre(row.warning));
    } else {
      EXPECT_THAT(lines, IsEmpty());
    }
  }
}

}  // namespace
}  // namespace corvanes::window::testing
