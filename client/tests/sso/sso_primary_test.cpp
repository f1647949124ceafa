// The SSO hand-over as the application does it, in a primary instance in this process, on the
// private session bus the test runs on: a second process forwards a launch address with SSO
// values, and the primary writes them into the pipe of the instance that waits for them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/src/app/corvanes_application.hpp"
#include "client/src/app/resources.hpp"
#include "client/src/sso/pipe_message_reader.hpp"
#include "client/src/sso/sso_pipe_path.hpp"
#include "client/src/sso/sso_resume_server.hpp"
#include "client/tests/sso/sso_test_support.hpp"
#include "client/tests/support/app_run.hpp"
#include "client/tests/support/app_test_support.hpp"
#include "client/tests/support/recording_sink.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/rt/task.hpp"
#include "common/glib/unique.hpp"
#include "tests/support/display_required.hpp"

namespace corvanes::app {
namespace {

using corvanes::testing::captured_log;
using sso::testing::Fd;
using sso::testing::fill_pipe;
using sso::testing::open_reader;
using sso::testing::writer_came;
using testing::AppRun;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    testing::use_private_environment();
    // Before the application sets up its logging, which then leaves this logger in place.
    captured_log();
    ASSERT_TRUE(register_resource_bundle());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << corvanes::testing::display_unavailable();
  }
};

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

std::string unique_state(const std::string& what) {
  return "corvanes-sso-test-" + what + "-" + std::to_string(getpid()) + "-" + std::to_string(g_get_real_time());
}

std::string launch_address(const std::string& state) {
  return "corvanes://dave@REG4?SsoState=" + state + "&SsoAuthCode=c0de%2Bsecret&AuthProvider=Prov%20One&AuthFlow=flow";
}

// What the waiting instance finds in its pipe for launch_address(state).
std::string sso_json(const std::string& state) {
  return R"({"SsoState":")" + state + R"(","SsoAuthCode":"c0de+secret","AuthProvider":"Prov One","AuthFlow":"flow"})";
}

// A second instance (sso_second_instance) started on `words`; `on_exit` runs from the main loop
// once it has ended, with its exit status (-1 when it did not end by itself).
void start_second_instance(const std::vector<std::string>& words, std::function<void(int)> on_exit) {
  std::vector<const char*> argv{SSO_SECOND_INSTANCE};
  for (const auto& word : words) argv.push_back(word.c_str());
  argv.push_back(nullptr);
  glib::Unique<GError> error;
  auto process = glib::adopt_ref(g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, error.out()));
  if (!process) {
    ADD_FAILURE() << "could not start the second instance: " << error->message;
    on_exit(-1);
    return;
  }
  g_subprocess_wait_async(
      process.get(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(int)>> on_exit(static_cast<std::function<void(int)>*>(data));
        auto* process = G_SUBPROCESS(source);
        glib::Unique<GError> error;
        bool waited = g_subprocess_wait_finish(process, result, error.out());
        EXPECT_TRUE(waited) << error->message;
        (*on_exit)(waited && g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1);
      },
      new std::function<void(int)>(std::move(on_exit)));
}

// Asks the primary over the session bus, through its org.freedesktop.Application interface, to
// open a new window; `on_answer` runs from the main loop once the primary has answered.
void ask_for_a_window(CorvanesApplication* application, std::function<void(bool answered)> on_answer) {
  GApplication* app = G_APPLICATION(application);
  g_dbus_connection_call(
      g_application_get_dbus_connection(app), kApplicationId, g_application_get_dbus_object_path(app),
      "org.freedesktop.Application", "ActivateAction",
      g_variant_new("(s@av@a{sv})", "new-window", g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0),
                    g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* connection, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(bool)>> on_answer(static_cast<std::function<void(bool)>*>(data));
        glib::Unique<GError> error;
        glib::Unique<GVariant> reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, error.out()));
        EXPECT_TRUE(reply) << error->message;
        (*on_answer)(reply != nullptr);
      },
      new std::function<void(bool)>(std::move(on_answer)));
}

// Runs `work` on a later turn of the main loop, never inside the caller.
void later(std::function<void()> work) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

constexpr const char* kHandOverStarts = "INFO Instance is SSO Resume Use Case";
constexpr const char* kSent = "INFO Successfully sent SSO Info to server!";
constexpr const char* kNotSent = "WARN Could not send SSO Info to server: ";

// The pipe in /tmp goes whatever happens in the test.
struct RemovedAtEnd {
  sso::SsoResumeServer& server;
  ~RemovedAtEnd() {
    if (server.is_open()) (void)server.close();
  }
};

// How the hand-over ends, once the primary has answered while it waited.
enum class Then { Read, ReaderGoes, NothingHappens };

// A reader that holds the pipe open but does not read leaves the primary's send waiting for
// room. Meanwhile the primary answers on the bus at once and opens a window; the forwarded
// invocation ends only when the hand-over does, with its exit status.
TEST(SsoPrimary, AReaderThatDoesNotReadLeavesThePrimaryAnswering) {
  const struct {
    const char* name;
    bool reader_open;  // the waiting instance holds the pipe open (and has filled it)
    Then then;
    // The answer comes while the send waits: checked where the test itself ends the wait,
    // not where the time limit does.
    bool answered_while_waiting;
    int status;
    std::string outcome;
  } cases[] = {
      {"the reader reads at last", true, Then::Read, true, 0, kSent},
      {"the reader goes away", true, Then::ReaderGoes, true, 1, std::string(kNotSent) + "Broken pipe"},
      {"the reader never reads", true, Then::NothingHappens, false, 1,
       std::string(kNotSent) + "Timed out writing to the named pipe"},
      {"nobody has the pipe open", false, Then::NothingHappens, false, 1,
       std::string(kNotSent) + "No such device or address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string state = unique_state("primary");
    const std::string path = sso::sso_pipe_path(state);
    sso::SsoResumeServer server(path);
    ASSERT_TRUE(server.open());
    RemovedAtEnd remove_pipe{server};
    Fd reader;
    std::size_t filled = 0;
    if (c.reader_open) {
      reader = open_reader(path);
      filled = fill_pipe(path);
      ASSERT_GT(filled, 0u);
    }

    struct {
      std::optional<int> status;  // the second instance's exit status
      bool answered = false;
      bool waiting_when_answered = false;  // the hand-over had not ended when the answer came
      std::size_t windows_when_answered = 0;
      bool reading = false;
      std::optional<Result<SecretText>> read;
    } seen;

    AppRun primary;
    auto finish_when_done = [&] {
      if (seen.status && seen.answered && (!seen.reading || seen.read)) primary.close_all();
    };
    // Once the hand-over has started, the test's next turn of the main loop asks the primary.
    captured_log().take();
    captured_log().watch([&](const std::string& line) {
      if (line != kHandOverStarts) return;
      later([&] {
        ask_for_a_window(primary.application.get(), [&](bool answered) {
          seen.answered = answered;
          seen.waiting_when_answered =
              !seen.status && !captured_log().has_line(kSent) && !captured_log().has_line(kNotSent);
          seen.windows_when_answered = primary.open_windows();
          if (c.then == Then::ReaderGoes) reader.reset();
          if (c.then == Then::Read) {
            seen.reading = true;
            rt::spawn_local([](rt::Future<SecretText> read, decltype(seen)* seen,
                               decltype(finish_when_done)* finish) -> rt::Task<> {
              seen->read.emplace(co_await read);
              (*finish)();
            }(sso::read_pipe_message(path, 1024 * 1024), &seen, &finish_when_done));
          }
          finish_when_done();
        });
      });
    });
    primary.on_window = [&](AppRun& r) {
      if (r.windows.size() != 1) return;
      start_second_instance({launch_address(state)}, [&](int status) {
        seen.status = status;
        finish_when_done();
      });
    };

    EXPECT_EQ(primary.run({}), 0);
    captured_log().watch({});
    auto lines = captured_log().take_lines();

    EXPECT_FALSE(primary.timed_out);
    ASSERT_TRUE(seen.answered);
    if (c.answered_while_waiting) {
      EXPECT_TRUE(seen.waiting_when_answered);
      EXPECT_EQ(seen.windows_when_answered, 2u);
    }
    EXPECT_EQ(seen.status, c.status);
    EXPECT_THAT(lines, Contains(kHandOverStarts));
    EXPECT_THAT(lines, Contains(c.outcome));
    EXPECT_THAT(lines, Not(Contains(HasSubstr("c0de"))));
    if (c.then == Then::Read) {
      ASSERT_TRUE(seen.read && *seen.read) << (seen.read ? seen.read->error().message : "not read");
      EXPECT_EQ((*seen.read)->as_str(), std::string(filled, 'x') + sso_json(state));
    }
    EXPECT_TRUE(server.close());
    EXPECT_FALSE(server.is_open());
  }
}

// A primary without windows that was started only to hand its SSO values over stays up until
// the send has ended, and opens no window.
TEST(SsoPrimary, AloneItStaysUpUntilTheSendHasEnded) {
  const std::string state = unique_state("alone");
  const std::string path = sso::sso_pipe_path(state);
  sso::SsoResumeServer server(path);
  ASSERT_TRUE(server.open());
  RemovedAtEnd remove_pipe{server};
  Fd reader = open_reader(path);
  const std::size_t filled = fill_pipe(path);
  ASSERT_GT(filled, 0u);

  // The waiting instance reads only once the hand-over has started.
  std::optional<rt::Future<SecretText>> read;
  captured_log().take();
  captured_log().watch([&](const std::string& line) {
    if (line == kHandOverStarts) later([&] { read.emplace(sso::read_pipe_message(path, 1024 * 1024)); });
  });

  AppRun primary;
  EXPECT_EQ(primary.run({launch_address(state)}), 0);
  captured_log().watch({});
  EXPECT_FALSE(primary.timed_out);
  EXPECT_TRUE(primary.windows.empty());
  EXPECT_THAT(captured_log().take_lines(), Contains(kSent));

  ASSERT_TRUE(read);
  auto text = testing::await_result(std::move(*read));
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(text->as_str(), std::string(filled, 'x') + sso_json(state));
  EXPECT_TRUE(server.close());
}

// What a reader holding the pipe open finds there now, without waiting.
std::string available(const Fd& reader) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(reader.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Two sign-ins in a row through the running instance: the first answer is handed over; the
// second, an identity provider's error answer (a state but no code), is not completed with the
// first one's code and is an ordinary launch that opens a window.
TEST(SsoPrimary, AnAnswerWithoutACodeIsNotCompletedWithAnEarlierOne) {
  const std::string first_state = unique_state("first");
  const std::string second_state = unique_state("second");
  sso::SsoResumeServer first(sso::sso_pipe_path(first_state));
  sso::SsoResumeServer second(sso::sso_pipe_path(second_state));
  ASSERT_TRUE(first.open());
  RemovedAtEnd remove_first{first};
  ASSERT_TRUE(second.open());
  RemovedAtEnd remove_second{second};
  Fd first_reader = open_reader(sso::sso_pipe_path(first_state));
  Fd second_reader = open_reader(sso::sso_pipe_path(second_state));
  ASSERT_GE(first_reader.get(), 0);
  ASSERT_GE(second_reader.get(), 0);

  std::vector<int> statuses;
  std::size_t windows_after_first = 0;
  AppRun primary;
  captured_log().take();
  primary.on_window = [&](AppRun& r) {
    if (r.windows.size() != 1) return;
    start_second_instance({launch_address(first_state)}, [&](int status) {
      statuses.push_back(status);
      windows_after_first = primary.open_windows();
      start_second_instance({"corvanes://dave@REG4?SsoState=" + second_state +
                             "&AuthProvider=Prov%20One&AuthFlow=flow&error=access_denied"},
                            [&](int status) {
                              statuses.push_back(status);
                              primary.close_all();
                            });
    });
  };

  EXPECT_EQ(primary.run({}), 0);
  EXPECT_FALSE(primary.timed_out);
  EXPECT_EQ(statuses, (std::vector<int>{0, 0}));
  EXPECT_EQ(available(first_reader), sso_json(first_state));
  EXPECT_FALSE(writer_came(second_reader)) << available(second_reader);
  EXPECT_EQ(windows_after_first, 1u);
  ASSERT_EQ(primary.windows.size(), 2u);
  auto lines = captured_log().take_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kHandOverStarts), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kSent), 1);
  EXPECT_THAT(lines, Not(Contains(HasSubstr("c0de"))));
}

}  // namespace
}  // namespace corvanes::app
