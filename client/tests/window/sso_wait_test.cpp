// The window's wait for a sign-in result: the pipe it makes and removes, the result address it
// loads, what stopping a wait leaves behind, and the whole hand-over from a second client
// process to a waiting window of this process's application (on the private session bus the
// test runs on).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/src/sso/sso_pipe_path.hpp"
#include "client/tests/support/app_run.hpp"
#include "client/tests/support/child_process.hpp"
#include "client/tests/support/window_test_support.hpp"
#include "common/glib/connect.hpp"
#include "protocol/sso_info.hpp"

namespace corvanes::window::testing {
namespace {
namespace sso_wait_test {

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

constexpr const char* kProdAddress = "https://prod.client.corvanes.example/";
constexpr const char* kFallback = "https://prod.client.corvanes.example/error/";
constexpr const char* kUnknownErrorAddress = "https://prod.client.corvanes.example/error/AuthPortalUnknownError";
// The authorisation code of most cases: it must never show up in the log.
constexpr const char* kCode = "c0de-5ecret";

std::string unique_state(const std::string& what) {
  return "corvanes-sso-wait-" + what + "-" + std::to_string(getpid()) + "-" + std::to_string(g_get_real_time());
}

protocol::SsoInfo sso_info(std::string state, std::string_view code = kCode, std::string provider = "Prov") {
  protocol::SsoInfo info;
  info.sso_state = std::move(state);
  info.sso_auth_code = SecretText(code);
  info.auth_provider = std::move(provider);
  info.auth_flow = "flow";
  return info;
}

std::string page(const char* title) {
  return std::string("<!DOCTYPE html><html><head><title>") + title + "</title></head><body></body></html>";
}

bool is_fifo(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

bool exists(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

// Writes `text` into the pipe as the sending instance does; the waiting reader must have it
// open already.
::testing::AssertionResult write_to_pipe(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ::testing::AssertionFailure() << "cannot open " << path << ": " << g_strerror(errno);
  ssize_t written = ::write(fd, text.data(), text.size());
  int error_number = errno;
  ::close(fd);
  if (written != static_cast<ssize_t>(text.size()))
    return ::testing::AssertionFailure() << "cannot write: " << g_strerror(error_number);
  return ::testing::AssertionSuccess();
}

// This process's descriptors open on `path`.
int descriptors_on(const std::string& path) {
  int count = 0;
  glib::Unique<GDir> dir(g_dir_open("/proc/self/fd", 0, nullptr));
  while (const char* name = dir ? g_dir_read_name(dir.get()) : nullptr) {
    std::string link = std::string("/proc/self/fd/") + name;
    glib::Unique<gchar> target(g_file_read_link(link.c_str(), nullptr));
    if (target && target.view().starts_with(path)) ++count;
  }
  return count;
}

// This process's threads that the kernel keeps waiting on a pipe: opening one that nobody has
// open from the other end, or reading one.
int threads_blocked_on_pipes() {
  int count = 0;
  glib::Unique<GDir> dir(g_dir_open("/proc/self/task", 0, nullptr));
  while (const char* name = dir ? g_dir_read_name(dir.get()) : nullptr) {
    std::string file = std::string("/proc/self/task/") + name + "/wchan";
    glib::Unique<gchar> text;
    if (!g_file_get_contents(file.c_str(), text.out(), nullptr, nullptr)) continue;
    std::string_view wchan = text.view();
    if (wchan == "wait_for_partner" || wchan == "fifo_open" || wchan == "pipe_read" || wchan == "pipe_wait") ++count;
  }
  return count;
}

// Whether the log has `lines` in this order, others between them allowed.
::testing::AssertionResult in_order(const std::vector<std::string>& log, const std::vector<std::string>& lines) {
  auto at = log.begin();
  for (const std::string& line : lines) {
    at = std::find(at, log.end(), line);
    if (at == log.end()) return ::testing::AssertionFailure() << "missing or out of order: " << line;
    ++at;
  }
  return ::testing::AssertionSuccess();
}

bool logged_anywhere(std::string_view text) {
  for (const std::string& message : captured_log().everything())
    if (message.find(text) != std::string::npos) return true;
  return false;
}

// Removes whatever a test left at a pipe path.
struct RemovedAtEnd {
  std::vector<std::string> paths;
  ~RemovedAtEnd() {
    for (const auto& path : paths) ::unlink(path.c_str());
  }
};

class SsoWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_all_settings();
    use_proxy_port(service().port());
    service().clear_records();
    service().set_page("/auth/saml", page("SSO result"));
    service().set_page("/app/auth/saml", page("SSO result"));
    service().set_page("/app//auth/saml", page("SSO result"));
    service().set_page("/error/AuthPortalUnknownError", page("Unknown error"));
  }

  // A window whose first page has finished loading.
  static TestWindow settled_window(const char* launch_code = nullptr) {
    auto window = make_window("reg-code", launch_code);
    EXPECT_TRUE(run_until([&] { return !webkit_web_view_is_loading(window.view()); }));
    return window;
  }
};

// --- the result address ------------------------------------------------------------------------

struct AddressCase {
  const char* name;
  const char* saved_url;    // the saved web-client address
  const char* launch_code;  // the window's launch registration code, or none
  const char* state;
  const char* code;
  const char* provider;
  const char* uri;      // what the web view loads
  const char* request;  // the path and query the service sees
  const char* title;
  const char* warning;  // the window's warning, or none
};

class ResultAddressTest : public SsoWaitTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(ResultAddressTest, IsTheSavedAddressAtAuthSamlWithTheResultAsItsQuery) {
  const AddressCase& c = GetParam();
  save_registration(c.saved_url, "SAVED1");
  auto window = settled_window(c.launch_code);
  service().clear_records();
  LogLines log;

  window->on_sso_info_received(sso_info(c.state, c.code, c.provider), kFallback);
  ASSERT_TRUE(wait_for_page(window.view(), c.title)) << title_of(window.view());
  EXPECT_EQ(window->current_uri(), c.uri);
  std::vector<std::string> paths;
  for (const auto& request : requests_for(kProdHost)) paths.push_back(request.path);
  // (The request as sent has "~" for "%7E".)
  EXPECT_THAT(paths, Contains(c.request));

  std::vector<std::string> expected = {"INFO Retrieved SSO Info Successfully!"};
  if (c.warning) {
    expected.push_back(c.warning);
    EXPECT_FALSE(log.contains("Loading Web Client URL with SSO Information in it"));
  } else {
    expected.push_back("INFO Loading Web Client URL with SSO Information in it");
  }
  EXPECT_TRUE(in_order(log.lines(), expected));
  EXPECT_FALSE(logged_anywhere(c.code));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResultAddressTest,
    ::testing::Values(
        // The launch code's registrationCode query goes; only the three pairs stay.
        AddressCase{"RootPathWithALaunchCode", kProdAddress, "LAUNCH42", "st-1", kCode, "Prov",
                    "https://prod.client.corvanes.example/auth/saml?state=st-1&code=c0de-5ecret&authProvider=Prov",
                    "/auth/saml?state=st-1&code=c0de-5ecret&authProvider=Prov", "SSO result", nullptr},
        // An empty path is the root path.
        AddressCase{"NoPath", "https://prod.client.corvanes.example", nullptr, "st-2", kCode, "Prov",
                    "https://prod.client.corvanes.example/auth/saml?state=st-2&code=c0de-5ecret&authProvider=Prov",
                    "/auth/saml?state=st-2&code=c0de-5ecret&authProvider=Prov", "SSO result", nullptr},
        // Form encoding: letters, digits and "*-._" stay; "~", "&", "+", "/", "=" and UTF-8 are escaped.
        AddressCase{"BlanksAndAmpersands", kProdAddress, nullptr, "a b&c*-._~\xC3\xA9", "x y&z+/=", "Prov One&Two",
                    "https://prod.client.corvanes.example/auth/saml?state=a+b%26c*-._%7E%C3%A9&code=x+y%26z%2B%2F%3D"
                    "&authProvider=Prov+One%26Two",
                    "/auth/saml?state=a+b%26c*-._~%C3%A9&code=x+y%26z%2B%2F%3D&authProvider=Prov+One%26Two",
                    "SSO result", nullptr},
        AddressCase{"PathWithoutTrailingSlash", "https://prod.client.corvanes.example/app", nullptr, "st-3", kCode,
                    "Prov",
                    "https://prod.client.corvanes.example/app/auth/saml?state=st-3&code=c0de-5ecret&authProvider=Prov",
                    "/app/auth/saml?state=st-3&code=c0de-5ecret&authProvider=Prov", "SSO result", nullptr},
        // A trailing "/" after a segment stays, and "auth" gets a "/" of its own.
        AddressCase{"TrailingSlash", "https://prod.client.corvanes.example/app/?old=1", nullptr, "st-4", kCode, "Prov",
                    "https://prod.client.corvanes.example/app//auth/saml?state=st-4&code=c0de-5ecret&authProvider=Prov",
                    "/app//auth/saml?state=st-4&code=c0de-5ecret&authProvider=Prov", "SSO result", nullptr},
        AddressCase{"Fragment", "https://prod.client.corvanes.example/app#start", nullptr, "st-5", kCode, "Prov",
                    "https://prod.client.corvanes.example/app/auth/saml?state=st-5&code=c0de-5ecret&authProvider=Prov"
                    "#start",
                    "/app/auth/saml?state=st-5&code=c0de-5ecret&authProvider=Prov", "SSO result", nullptr},
        AddressCase{"NoUrl", "", nullptr, "st-6", kCode, "Prov", kUnknownErrorAddress, "/error/AuthPortalUnknownError",
                    "Unknown error", "WARN Could not parse base web client URL to load with SSO params! Received: "},
        AddressCase{"NoScheme", "prod.client.corvanes.example/app", nullptr, "st-7", kCode, "Prov",
                    kUnknownErrorAddress, "/error/AuthPortalUnknownError", "Unknown error",
                    "WARN Could not parse base web client URL to load with SSO params! Received: "
                    "prod.client.corvanes.example/app"},
        // A URL without a hierarchical path.
        AddressCase{"NoSegments", "mailto:someone@prod.client.corvanes.example", nullptr, "st-8", kCode, "Prov",
                    kUnknownErrorAddress, "/error/AuthPortalUnknownError", "Unknown error",
                    "WARN Cannot build segments for url!"}),
    [](const auto& info) { return info.param.name; });

// --- starting, replacing, stopping ---------------------------------------------------------------

TEST_F(SsoWaitTest, StartMakesThePipeOfTheStateAndAResultEndsTheWait) {
  auto window = settled_window();
  const std::string state = unique_state("start");
  const std::string path = sso::sso_pipe_path(state);
  RemovedAtEnd cleanup{{path}};
  LogLines log;

  window->start_sso_info_wait(state, kFallback);
  EXPECT_TRUE(window->is_waiting_for_sso_info());
  ASSERT_TRUE(is_fifo(path));
  struct stat status {};
  ASSERT_EQ(lstat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 077, 0u);
  EXPECT_EQ(status.st_uid, geteuid());
  EXPECT_TRUE(in_order(log.lines(), {"INFO Starting wait for SSO Info", "INFO Created new SSO Info Server",
                                     "INFO Started SSO Info Server", "INFO Waiting in local task for SSO Info"}));
  EXPECT_FALSE(log.contains("already waiting"));

  save_registration(kProdAddress, "SAVED1");
  ASSERT_TRUE(write_to_pipe(path, protocol::serialize_sso_info(sso_info(state)).as_str()));
  ASSERT_TRUE(wait_for_page(window.view(), "SSO result"));
  EXPECT_EQ(window->current_uri(),
            "https://prod.client.corvanes.example/auth/saml?state=" + state + "&code=c0de-5ecret&authProvider=Prov");
  EXPECT_FALSE(window->is_waiting_for_sso_info());
  EXPECT_FALSE(exists(path));
  EXPECT_TRUE(in_order(
      log.lines(), {"INFO Retrieved SSO Info Successfully!", "INFO Loading Web Client URL with SSO Information in it",
                    "INFO Aborted local task that was waiting for SSO Info", "INFO Closed SSO Info server"}));
  EXPECT_FALSE(logged_anywhere(kCode));
  // The ended wait leaves nothing that a second result could reach.
  EXPECT_TRUE(run_until([&] { return descriptors_on(path) == 0; }));
}

TEST_F(SsoWaitTest, ASecondStartReplacesTheFirstPipe) {
  auto window = settled_window();
  const std::string first = unique_state("first");
  const std::string second = unique_state("second");
  RemovedAtEnd cleanup{{sso::sso_pipe_path(first), sso::sso_pipe_path(second)}};
  window->start_sso_info_wait(first, kFallback);
  ASSERT_TRUE(is_fifo(sso::sso_pipe_path(first)));
  LogLines log;

  window->start_sso_info_wait(second, kFallback);
  EXPECT_TRUE(window->is_waiting_for_sso_info());
  EXPECT_FALSE(exists(sso::sso_pipe_path(first)));
  EXPECT_TRUE(is_fifo(sso::sso_pipe_path(second)));
  EXPECT_TRUE(in_order(
      log.lines(),
      {"INFO Starting wait for SSO Info", "INFO Client already waiting for SSO Info, cancelling existing wait!",
       "INFO Aborted local task that was waiting for SSO Info", "INFO Closed SSO Info server",
       "INFO Created new SSO Info Server", "INFO Started SSO Info Server", "INFO Waiting in local task for SSO Info"}));
  EXPECT_TRUE(run_until([&] { return descriptors_on(sso::sso_pipe_path(first)) == 0; }));

  // Only the second wait answers.
  save_registration(kProdAddress, "SAVED1");
  ASSERT_TRUE(write_to_pipe(sso::sso_pipe_path(second), protocol::serialize_sso_info(sso_info(second)).as_str()));
  ASSERT_TRUE(wait_for_page(window.view(), "SSO result"));
  EXPECT_THAT(window->current_uri(), HasSubstr("state=" + second + "&"));
  EXPECT_FALSE(window->is_waiting_for_sso_info());
}

TEST_F(SsoWaitTest, AStartThatCannotMakeItsPipeLeavesNothingWaiting) {
  auto window = settled_window();
  const std::string first = unique_state("before");
  const std::string taken = unique_state("taken");
  const std::string taken_path = sso::sso_pipe_path(taken);
  RemovedAtEnd cleanup{{sso::sso_pipe_path(first), taken_path}};
  ASSERT_TRUE(g_file_set_contents(taken_path.c_str(), "someone else's", -1, nullptr));
  window->start_sso_info_wait(first, kFallback);
  LogLines log;

  window->start_sso_info_wait(taken, kFallback);
  EXPECT_FALSE(window->is_waiting_for_sso_info());
  // The wait before it has ended; the file in the way is left as it was.
  EXPECT_FALSE(exists(sso::sso_pipe_path(first)));
  glib::Unique<gchar> contents;
  ASSERT_TRUE(g_file_get_contents(taken_path.c_str(), contents.out(), nullptr, nullptr));
  EXPECT_EQ(contents.view(), "someone else's");
  EXPECT_THAT(log.lines(), Contains("WARN Could not start SSO Info Server: File exists"));
  EXPECT_FALSE(log.contains("Started SSO Info Server"));

  // Stopping an idle window says nothing.
  LogLines after;
  window->stop_sso_info_wait();
  EXPECT_THAT(after.lines(), Not(Contains(HasSubstr("SSO Info"))));

  // The wait's lines are the window's.
  captured_log().take();
  window->start_sso_info_wait(taken, kFallback);
  std::vector<corvanes::testing::LogEntry> entries;
  for (auto& entry : captured_log().take())
    if (entry.message.find("SSO Info") != std::string::npos) entries.push_back(std::move(entry));
  EXPECT_EQ(entries.size(), 3u);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.target, "CorvanesClient") << entry.message;
    EXPECT_EQ(entry.module_path, "client::window") << entry.message;
  }
}

// Every way of ending a wait removes the pipe and leaves no reader behind: no descriptor on the
// pipe, no thread waiting on one, and a late writer finds nothing to write to.
TEST_F(SsoWaitTest, StoppingRemovesThePipeAndLeavesNoReader) {
  const struct {
    const char* name;
    void (*stop)(TestWindow&);
  } ways[] = {
      {"stop", [](TestWindow& w) { w->stop_sso_info_wait(); }},
      {"Return to Sign In Page",
       [](TestWindow& w) { g_action_group_activate_action(G_ACTION_GROUP(w.get()), kResetButtonAction, nullptr); }},
      // The close request comes as a delete event from the main loop.
      {"closing the window",
       [](TestWindow& w) {
         gtk_window_close(GTK_WINDOW(w.get()));
         drain();
       }},
      {"destroying the window", [](TestWindow& w) { gtk_widget_destroy(GTK_WIDGET(w.get())); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    auto window = settled_window();
    const std::string state = unique_state("stop");
    const std::string path = sso::sso_pipe_path(state);
    RemovedAtEnd cleanup{{path}};
    const int blocked_before = threads_blocked_on_pipes();

    window->start_sso_info_wait(state, kFallback);
    drain();
    ASSERT_TRUE(is_fifo(path));
    // While it waits the reader holds the pipe open, without a thread of its own.
    EXPECT_EQ(descriptors_on(path), 1);
    EXPECT_EQ(threads_blocked_on_pipes(), blocked_before);
    LogLines log;

    way.stop(window);
    EXPECT_FALSE(window->is_waiting_for_sso_info());
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(in_order(log.lines(),
                         {"INFO Aborted local task that was waiting for SSO Info", "INFO Closed SSO Info server"}));
    EXPECT_TRUE(run_until([&] { return descriptors_on(path) == 0; }));
    EXPECT_EQ(threads_blocked_on_pipes(), blocked_before);
    errno = 0;
    EXPECT_EQ(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC), -1);
    EXPECT_EQ(errno, ENOENT);
    // The dropped task says nothing more.
    drain();
    EXPECT_FALSE(log.contains("Could not retrieve SSO Info"));
    EXPECT_FALSE(log.contains("Retrieved SSO Info"));
  }
}

TEST_F(SsoWaitTest, AMessageThatIsNotAnSsoInfoEndsTheWaitWithItsWarning) {
  const struct {
    const char* name;
    std::string message;
  } cases[] = {
      {"not JSON", "not json at all"},
      {"another record", R"({"SsoState":"s","AuthProvider":"p"})"},
      {"nothing", ""},
      {"a code that is not text", R"({"SsoState":"s","SsoAuthCode":918273645,"AuthProvider":"p","AuthFlow":"f"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = settled_window();
    const std::string before = window->current_uri();
    const std::string state = unique_state("bad");
    const std::string path = sso::sso_pipe_path(state);
    RemovedAtEnd cleanup{{path}};
    window->start_sso_info_wait(state, kFallback);
    LogLines log;

    ASSERT_TRUE(write_to_pipe(path, c.message));
    ASSERT_TRUE(run_until([&] { return !window->is_waiting_for_sso_info(); }));
    EXPECT_FALSE(exists(path));
    const auto& lines = log.lines();
    auto warning = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with(
          "WARN Could not retrieve SSO Info from Server: Cannot parse received JSON into SsoInfo: ");
    });
    EXPECT_NE(warning, lines.end());
    EXPECT_TRUE(
        in_order(lines, {"INFO Aborted local task that was waiting for SSO Info", "INFO Closed SSO Info server"}));
    EXPECT_FALSE(log.contains("Retrieved SSO Info"));
    // A code sent as a number is not quoted in the parse failure either.
    EXPECT_FALSE(log.contains("918273645"));
    drain();
    EXPECT_EQ(window->current_uri(), before);
  }
}

// --- the whole hand-over -------------------------------------------------------------------------

// This process's application opens its window, which waits; a second corvanesclient started
// with the launch address of the sign-in result forwards it here, the application hands the
// values over through the window's pipe, and the window comes to the front with the result
// page. The second process ends without a window.
TEST_F(SsoWaitTest, ASecondClientProcessHandsTheResultToTheWaitingWindow) {
  save_registration(kProdAddress, "SAVED1");
  const std::string state = unique_state("round-trip");
  const std::string path = sso::sso_pipe_path(state);
  RemovedAtEnd cleanup{{path}};
  const std::string result_uri =
      "https://prod.client.corvanes.example/auth/saml?state=" + state + "&code=c0de%2Bsecret&authProvider=Prov+One";

  app::testing::AppRun primary;
  std::shared_ptr<app::testing::ChildResult> child;
  bool waiting_when_started = false;
  bool hidden_before = false;
  bool result_shown = false;
  bool visible_when_shown = false;
  auto finish_when_done = [&] {
    if (child && child->done && result_shown) primary.close_all();
  };
  std::function<void(MirelWindow*)> start_waiting;
  bool started = false;
  primary.on_window = [&](app::testing::AppRun& r) {
    if (r.windows.size() != 1) return;
    MirelWindow* window = r.windows[0].get();
    // The wait starts once the first page is in, as it does when the page asks for it.
    glib::connect(window->web_view(), "load-changed", window, [&, window](WebKitLoadEvent event) {
      if (event != WEBKIT_LOAD_FINISHED) return;
      if (!started) {
        started = true;
        start_waiting(window);
      } else if (window->current_uri() == result_uri) {
        result_shown = true;
        visible_when_shown = gtk_widget_get_visible(GTK_WIDGET(window));
        finish_when_done();
      }
    });
  };
  start_waiting = [&](MirelWindow* window) {
    window->start_sso_info_wait(state, kFallback);
    waiting_when_started = window->is_waiting_for_sso_info();
    // Out of sight, as when the user is busy in the desktop browser.
    gtk_widget_hide(GTK_WIDGET(window));
    hidden_before = !gtk_widget_get_visible(GTK_WIDGET(window));
    child = app::testing::spawn_client(
        {"corvanes://dave@REG4?SsoState=" + state + "&SsoAuthCode=c0de%2Bsecret&AuthProvider=Prov%20One&AuthFlow=flow"},
        {}, finish_when_done);
  };
  captured_log().take();
  EXPECT_EQ(primary.run({}, 120), 0);
  EXPECT_FALSE(primary.timed_out);
  auto lines = captured_log().take_lines();

  ASSERT_TRUE(child && child->done);
  EXPECT_TRUE(child->exited);
  EXPECT_EQ(child->status, 0);
  EXPECT_EQ(primary.windows.size(), 1u);  // the hand-over opened no window
  EXPECT_TRUE(waiting_when_started);
  EXPECT_TRUE(hidden_before);
  EXPECT_TRUE(result_shown);
  ASSERT_FALSE(primary.windows.empty());
  EXPECT_TRUE(visible_when_shown);
  EXPECT_FALSE(primary.windows[0]->is_waiting_for_sso_info());
  EXPECT_FALSE(exists(path));

  EXPECT_THAT(lines, Not(Contains(HasSubstr("Unable to Reach the webclient"))));
  std::vector<std::string> paths;
  for (const auto& request : requests_for(kProdHost)) paths.push_back(request.path);
  EXPECT_THAT(paths, Contains("/auth/saml?state=" + state + "&code=c0de%2Bsecret&authProvider=Prov+One"));
  EXPECT_TRUE(in_order(
      lines,
      {"INFO Starting wait for SSO Info", "INFO Started SSO Info Server", "INFO Waiting in local task for SSO Info",
       "INFO Instance is SSO Resume Use Case", "INFO Retrieved SSO Info Successfully!",
       "INFO Loading Web Client URL with SSO Information in it", "INFO Closed SSO Info server"}));
  EXPECT_THAT(lines, Contains("INFO Successfully sent SSO Info to server!"));
  EXPECT_FALSE(logged_anywhere("c0de"));
}

// An identity provider's error answer: the launch address carries the state but no code. A second
// corvanesclient forwards it here. When the window waits for that state, its wait ends (its pipe
// goes), it comes to the front on the page its sign-in starts from, and no window opens; the
// second process ends. An answer to a sign-in that no window waits for stays an ordinary launch,
// and the window goes on waiting.
TEST_F(SsoWaitTest, AnAnswerWithoutACodeEndsTheWaitForItsStateInstead) {
  const struct {
    const char* name;
    const char* query;  // after the state
    bool answers_the_wait;
  } cases[] = {
      {"no code", "&AuthProvider=Prov%20One&AuthFlow=flow&error=access_denied", true},
      {"an empty code", "&SsoAuthCode=&AuthProvider=Prov%20One&AuthFlow=flow", true},
      {"the state alone", "", true},
      {"another sign-in's state", "&AuthProvider=Prov%20One&AuthFlow=flow&error=access_denied", false},
  };
  const std::string start_page = "https://prod.client.corvanes.example/?registrationCode=SAVED1";
  const std::string signing_in = "https://prod.client.corvanes.example/signing-in";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    save_registration(kProdAddress, "SAVED1");
    service().set_page("/", page("Web client"));
    service().set_page("/signing-in", page("Signing in"));
    const std::string state = unique_state("no-code");
    const std::string path = sso::sso_pipe_path(state);
    const std::string answered = c.answers_the_wait ? state : unique_state("other");
    RemovedAtEnd cleanup{{path, sso::sso_pipe_path(answered)}};

    app::testing::AppRun primary;
    std::shared_ptr<app::testing::ChildResult> child;
    MirelWindow* window = nullptr;
    enum class Step { FirstPage, SigningIn, Answered } step = Step::FirstPage;
    struct {
      bool hidden = false;  // before the answer came
      bool back = false;    // on the start page again
      bool visible = false;
      bool waiting = true;
      bool pipe = true;
      std::size_t windows = 0;
    } seen;
    // Once the second process has ended, what its answer brings (the start page again, or a
    // window of its own) comes within a bounded wait, not by the run's own time-out.
    const char* awaited = c.answers_the_wait ? "the window back on the page its sign-in starts from"
                                             : "a window of its own for the ordinary launch";
    guint gave_up = 0;
    bool finished = false;
    auto finish = [&] {
      if (gave_up) g_source_remove(std::exchange(gave_up, 0u));
      finished = true;
      seen.waiting = window->is_waiting_for_sso_info();
      seen.pipe = is_fifo(path);
      seen.windows = primary.open_windows();
      primary.close_all();
    };
    std::function<void()> give_up = [&] {
      gave_up = 0;
      ADD_FAILURE() << "waited " << corvanes::testing::scaled(corvanes::testing::kWaitLimit).count()
                    << " ms after the second process ended for " << awaited << "; the window shows "
                    << window->current_uri();
      finish();
    };
    auto finish_when_done = [&] {
      if (finished || !child || !child->done) return;
      if (seen.back || primary.windows.size() > 1) return finish();
      if (gave_up) return;
      gave_up = g_timeout_add(
          static_cast<guint>(corvanes::testing::scaled(corvanes::testing::kWaitLimit).count()),
          +[](gpointer f) {
            (*static_cast<std::function<void()>*>(f))();
            return G_SOURCE_REMOVE;
          },
          &give_up);
    };
    primary.on_window = [&](app::testing::AppRun& r) {
      if (r.windows.size() != 1) return finish_when_done();
      window = r.windows[0].get();
      glib::connect(window->web_view(), "load-changed", window, [&](WebKitLoadEvent event) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        if (step == Step::FirstPage) {
          // The page starts the sign-in in the desktop browser and goes on to another page.
          step = Step::SigningIn;
          window->start_sso_info_wait(state, kFallback);
          window->load_http_url(signing_in);
        } else if (step == Step::SigningIn && window->current_uri() == signing_in) {
          step = Step::Answered;
          gtk_widget_hide(GTK_WIDGET(window));
          seen.hidden = !gtk_widget_get_visible(GTK_WIDGET(window));
          child =
              app::testing::spawn_client({"corvanes://dave@REG4?SsoState=" + answered + c.query}, {}, finish_when_done);
        } else if (step == Step::Answered && window->current_uri() == start_page) {
          seen.back = true;
          seen.visible = gtk_widget_get_visible(GTK_WIDGET(window));
          finish_when_done();
        }
      });
    };
    captured_log().take();
    EXPECT_EQ(primary.run({}, 120), 0);
    EXPECT_FALSE(primary.timed_out);
    if (gave_up) g_source_remove(gave_up);
    auto lines = captured_log().take_lines();

    ASSERT_TRUE(child && child->done);
    EXPECT_TRUE(child->exited);
    EXPECT_EQ(child->status, 0);
    EXPECT_TRUE(seen.hidden);
    if (c.answers_the_wait) {
      EXPECT_EQ(seen.windows, 1u);
      EXPECT_TRUE(seen.back);
      EXPECT_TRUE(seen.visible);
      EXPECT_FALSE(seen.waiting);
      EXPECT_FALSE(seen.pipe);
      EXPECT_TRUE(
          in_order(lines, {"INFO Starting wait for SSO Info", "INFO The application is launched from URI",
                           "INFO Instance answers a waiting sign-in that ended without an authorisation code",
                           "WARN The sign-in in the desktop browser ended without an authorisation code",
                           "INFO Stopping login page load monitoring",
                           "INFO Aborted local task that was waiting for SSO Info", "INFO Closed SSO Info server"}));
    } else {
      // An ordinary launch: a window of its own, while the first one goes on waiting.
      EXPECT_EQ(seen.windows, 2u);
      EXPECT_FALSE(seen.back);
      EXPECT_TRUE(seen.waiting);
      EXPECT_TRUE(seen.pipe);
      EXPECT_THAT(lines, Not(Contains(HasSubstr("without an authorisation code"))));
    }
    // Nothing is handed over, and neither state is quoted.
    EXPECT_THAT(lines, Not(Contains("INFO Instance is SSO Resume Use Case")));
    EXPECT_FALSE(logged_anywhere(state));
    EXPECT_FALSE(logged_anywhere(answered));
  }
}

}  // namespace sso_wait_test
}  // namespace
}  // namespace corvanes::window::testing
