// The built-in demo in process, on the SDK's manual clock: a first connection is answered at once,
// whether the demo takes it or refuses it; a reconnection of the same client, taken or refused, is
// answered only once the demo's reconnection delay has passed. Every connection the demo takes,
// not only the first of the process, is offered the session's file storage and screenshots.
#include <gtest/gtest.h>
#include <vyx-standin/demo.h>
#include <vyx/vyx.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "tests/support/completion.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/standin.hpp"

namespace {

using corvanes::testing::Completion;
using corvanes::testing::drain;

// The demo plays unless the environment switches it off (as the stand-in reads it when it loads).
bool demo_switched_off() {
  const char *demo = g_getenv("VYX_STANDIN_DEMO");
  return demo && (g_strcmp0(demo, "0") == 0 || g_ascii_strcasecmp(demo, "off") == 0);
}

class DemoTest : public corvanes::testing::StandinTest {
 protected:
  void SetUp() override {
    if (demo_switched_off()) GTEST_SKIP() << "the built-in demo is switched off (VYX_STANDIN_DEMO)";
    StandinTest::SetUp();
  }
};

// A new client of the demo's streaming host and port.
VyxClient *demo_client() {
  return VYX_CLIENT(g_object_new(VYX_TYPE_CLIENT, "host", VYX_STANDIN_DEMO_HOST, "port",
                                 static_cast<guint>(VYX_STANDIN_DEMO_PORT), nullptr));
}

// A client that goes with the block that made it, also when a failed check leaves it early.
struct ClientUnref {
  void operator()(VyxClient *client) const { g_object_unref(client); }
};
using OwnedClient = std::unique_ptr<VyxClient, ClientUnref>;

// A connection of `client` to the demo's session 1 with an allocation token made for `session`,
// or with no token (a session chosen after signing in).
struct Connection {
  Completion done;
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;
  explicit Connection(VyxClient *client, const std::optional<std::string> &session) {
    const std::optional<std::string> token =
        session ? std::optional(VYX_STANDIN_DEMO_TOKEN_PREFIX + *session + ".0123456789abcdef")
                : std::nullopt;
    VyxSessionTarget *target =
        vyx_session_target_new(VYX_STANDIN_DEMO_SESSION_1, token ? token->c_str() : nullptr);
    vyx_client_connect_async(client, nullptr, target, nullptr, Completion::callback, &done);
    vyx_session_target_unref(target);
  }
  // Whether the answer has reached its caller, once the main loop has run what is ready.
  bool answered() {
    drain();
    return done.calls > 0;
  }
  // The error of the answer; none for a success.
  std::optional<std::string> refusal(VyxClient *client) const {
    GError *error = nullptr;
    if (vyx_client_connect_finish(client, done.result, &error)) return std::nullopt;
    std::string message = error->message;
    g_error_free(error);
    return message;
  }
  // A connection still unanswered when it goes (a failed check ended its row early) is ended
  // first, so that its answer never reaches a completion that is gone.
  ~Connection() {
    if (done.calls > 0) return;
    vyx_standin_reset();
    EXPECT_TRUE(done.wait()) << "the connection's call ended";
  }
};

TEST_F(DemoTest, OnlyAReconnectionWaitsForTheReconnectionDelay) {
  const std::string taken = VYX_STANDIN_DEMO_SESSION_1;
  const std::string other = VYX_STANDIN_DEMO_SESSION_2;
  const std::string refused =
      "The authentication token was not made for session '" VYX_STANDIN_DEMO_SESSION_1 "'";
  const struct {
    const char *name;
    bool reconnection;      // the client was connected before, and lost its transport
    std::string token_for;  // the session the token was made for
    std::optional<std::string> refusal;
  } rows[] = {
      {"a first connection", false, taken, std::nullopt},
      {"a refused first connection", false, other, refused},
      {"a reconnection of the same client", true, taken, std::nullopt},
      {"a refused reconnection", true, other, refused},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    vyx_standin_reset();
    VyxClient *client = demo_client();
    if (row.reconnection) {
      Connection first(client, taken);
      ASSERT_TRUE(first.done.wait());
      ASSERT_EQ(first.refusal(client), std::nullopt);
      vyx_standin_client_lose_connection(client, VYX_DISCONNECTION_REASON_TRANSPORT_ERROR);
      drain();
    }
    // The clock stands still: an answer that waits on it comes only when it is moved.
    vyx_standin_clock_set_manual(TRUE);
    Connection attempt(client, row.token_for);
    if (row.reconnection) {
      EXPECT_FALSE(attempt.answered()) << "at once";
      vyx_standin_clock_advance(gint64{VYX_STANDIN_DEMO_RECONNECTION_DELAY_MS - 1} * 1000);
      EXPECT_FALSE(attempt.answered()) << "a millisecond before the delay";
      vyx_standin_clock_advance(1000);
      EXPECT_TRUE(attempt.done.wait()) << "at the delay";
    } else {
      EXPECT_TRUE(attempt.answered()) << "at once";
    }
    if (attempt.done.calls > 0) {
      EXPECT_EQ(attempt.refusal(client), row.refusal);
    }
    // A call still waiting ends here, while its completion is alive.
    vyx_standin_reset();
    EXPECT_TRUE(attempt.done.wait());
    g_object_unref(client);
    drain();
  }
}

// The statuses of the services a session offers its client: its file storage's and its
// display's screenshot download.
struct Services {
  gint filestorage = VYX_FEATURE_STATUS_NOT_AVAILABLE;
  gint screenshot_download = VYX_FEATURE_STATUS_NOT_AVAILABLE;
  bool operator==(const Services &) const = default;
};

Services services_of(VyxClient *client) {
  return {vyx_filestorage_get_status(vyx_client_get_filestorage(client)),
          vyx_display_get_screenshot_download_status(vyx_client_get_display(client))};
}

void PrintTo(const Services &services, std::ostream *out) {
  *out << "{filestorage " << services.filestorage << ", screenshot download "
       << services.screenshot_download << "}";
}

// A server offers its services on every connection: each client the demo connects, on any road,
// has its file storage attached and screenshots to download, once the connection has reached it;
// they go when the connection ends or its transport is lost.
TEST_F(DemoTest, EveryConnectionIsOfferedFileStorageAndScreenshots) {
  const Services offered{VYX_FEATURE_STATUS_ATTACHED, VYX_FEATURE_STATUS_ACTIVE};
  const Services none{};
  const std::string taken = VYX_STANDIN_DEMO_SESSION_1;
  const std::string other = VYX_STANDIN_DEMO_SESSION_2;
  enum class Before {
    nothing,
    another_client_ended,  // another client connected and was disconnected
    lost_transport,        // the same client connected and lost its transport
  };
  const struct {
    const char *name;
    Before before;
    std::optional<std::string> token_for;  // none: a session chosen after signing in
    Services expected;
  } rows[] = {
      {"a first connection with the allocation's token", Before::nothing, taken, offered},
      {"a first connection after signing in", Before::nothing, std::nullopt, offered},
      {"a new client's connection after another one ended", Before::another_client_ended,
       std::nullopt, offered},
      {"a new client's connection with a token after another one ended",
       Before::another_client_ended, taken, offered},
      {"a reconnection of the same session", Before::lost_transport, taken, offered},
      {"a refused connection", Before::nothing, other, none},
  };
  // A row whose check fails ends there; the rows after it still run.
  const auto check_row = [&](const auto &row) {
    vyx_standin_reset();
    vyx_standin_clock_set_manual(TRUE);
    if (row.before == Before::another_client_ended) {
      OwnedClient earlier(demo_client());
      Connection first(earlier.get(), taken);
      ASSERT_TRUE(first.answered());
      ASSERT_EQ(first.refusal(earlier.get()), std::nullopt);
      EXPECT_EQ(services_of(earlier.get()), offered) << "the earlier client";
      vyx_client_disconnect(earlier.get());
      drain();
      EXPECT_EQ(services_of(earlier.get()), none) << "the earlier client, disconnected";
    }
    OwnedClient client(demo_client());
    if (row.before == Before::lost_transport) {
      Connection first(client.get(), taken);
      ASSERT_TRUE(first.answered());
      ASSERT_EQ(first.refusal(client.get()), std::nullopt);
      EXPECT_EQ(services_of(client.get()), offered) << "before the transport was lost";
      vyx_standin_client_lose_connection(client.get(), VYX_DISCONNECTION_REASON_TRANSPORT_ERROR);
      drain();
      // They go with the transport, so that the reconnection offers them again.
      EXPECT_EQ(services_of(client.get()), none) << "while the transport is lost";
    }
    Connection attempt(client.get(), row.token_for);
    if (row.before == Before::lost_transport)
      vyx_standin_clock_advance(gint64{VYX_STANDIN_DEMO_RECONNECTION_DELAY_MS} * 1000);
    ASSERT_TRUE(attempt.answered());
    EXPECT_EQ(attempt.refusal(client.get()).has_value(), row.expected == none);
    EXPECT_EQ(services_of(client.get()), row.expected);
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    check_row(row);
    drain();
  }
}

}  // namespace
