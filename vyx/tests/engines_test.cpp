// The stand-in's connection and sign-in engines, driven through the binding as the viewer drives
// them: reachability of endpoints, the client's status roads, the sign-in roads, custom-channel
// echo and the idle period on the fake clock.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/await_result.hpp"
#include "tests/support/secret_releases.hpp"
#include "tests/support/standin.hpp"
#include "vyx/authenticator.hpp"
#include "vyx/client.hpp"
#include "vyx/connection_file.hpp"
#include "vyx/connection_url.hpp"
#include "vyx/probe_endpoint.hpp"
#include "vyx/tests/test_support.hpp"

namespace {

using corvanes::testing::await_result;
using corvanes::testing::last_call;
using corvanes::testing::run_until;
using corvanes::testing::StandinTest;
using ::testing::ElementsAre;

// Records every value of the client's "status" as it is notified.
class StatusLog {
 public:
  // The handler is given the address of values_, so a log must stay where it was built: a copied
  // or moved one would leave the handler writing to the old vector.
  explicit StatusLog(const vyx::Client& client) : client_(client) {
    // A notify signal carries no value, so the handler asks the object for its status while the
    // notification runs. The unary plus turns the lambda into a plain function pointer, which the
    // cast in G_CALLBACK needs; without captures, the vector has to travel in the data pointer.
    handler_ = g_signal_connect(
        client.object(), "notify::status", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
          static_cast<std::vector<int>*>(data)->push_back(vyx_client_get_status(VYX_CLIENT(object)));
        }),
        &values_);
  }
  // The client often outlives its log. Disconnecting here, before the members are destroyed, keeps
  // a later status change from writing into a vector that is gone.
  ~StatusLog() { g_signal_handler_disconnect(client_.object(), handler_); }
  const std::vector<int>& values() const { return values_; }
  // Leaves the handler connected, so a test can drop the statuses of one phase and check the next
  // phase alone.
  void clear() { values_.clear(); }

 private:
  vyx::Client client_;
  gulong handler_ = 0;
  std::vector<int> values_;
};

// Adds nothing to the base fixture; the tests that need a signed-in user have their own fixture,
// SignInTest.
class EnginesTest : public StandinTest {};

// Leaves "web-port" unset and fixes the transport to QUIC. Tests that depend on the web port or on
// WebSocket build their client themselves.
vyx::Client make_client(const char* host, std::uint32_t port) {
  return vyx::Client::builder().property("host", host).port(port).transport_type(vyx::TransportType::Quic).build();
}

TEST_F(EnginesTest, ProbesFollowTheReachabilityTable) {
  // Only the failing endpoints are entered. up.test has no entry, and its row below shows that an
  // endpoint without one answers.
  vyx_standin_set_endpoint_outcome("down.test", 443, VYX_CONNECTION_ERROR_REFUSED);
  vyx_standin_set_endpoint_outcome("nowhere.test", 443, VYX_CONNECTION_ERROR_HOST_NOT_FOUND);
  const struct {
    const char* host;
    int code;  // -1: answers
  } cases[] = {{"up.test", -1},
               {"down.test", VYX_CONNECTION_ERROR_REFUSED},
               {"nowhere.test", VYX_CONNECTION_ERROR_HOST_NOT_FOUND}};
  // A negative code marks the row that must succeed; the other rows compare both the error domain
  // and the code.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto result = await_result(vyx::Client::probe_server_future(c.host, 443, vyx::TransportType::Quic, 1000));
    if (c.code < 0) {
      EXPECT_TRUE(result.ok());
    } else {
      // This is an ASSERT because the next line reads the error, which is there only when the
      // result failed. It ends the whole test, not just this row.
      ASSERT_FALSE(result.ok());
      EXPECT_TRUE(result.error().matches(VYX_CONNECTION_ERROR, c.code)) << result.error().message;
    }
  }
  // The same host on another port answers: the table is per host and port.
  EXPECT_TRUE(await_result(vyx::Client::probe_server_future("down.test", 444, vyx::TransportType::Quic, 1000)).ok());
  // A queued outcome keeps precedence over the table.
  vyx_standin_queue(("vyx_client_probe_server_async"), vyx_standin_outcome_new_success());
  // down.test:443 is still refused in the table, so a success here can come only from the queued
  // outcome.
  EXPECT_TRUE(await_result(vyx::Client::probe_server_future("down.test", 443, vyx::TransportType::Quic, 1000)).ok());
}

// The time-out is given in milliseconds and the clock is advanced in microseconds. The first step
// is 999 * 1000 = 999,000, one millisecond short of the 1000 ms time-out; the second adds 1000 and
// lands exactly on 1,000,000.
TEST_F(EnginesTest, ATimedOutProbeEndsAtItsTimeOutOnTheFakeClock) {
  vyx_standin_set_endpoint_outcome("slow.test", 443, VYX_CONNECTION_ERROR_TIMED_OUT);
  // The clock has to be manual before the probe starts, so that its whole time-out is measured in
  // the steps made below and no real second is spent waiting.
  vyx_standin_clock_set_manual(TRUE);
  // Stays empty until the callback has run, which separates "not finished yet" from "finished with
  // an error". The callback writes to it by reference.
  std::optional<vyx::Result<void>> result;
  vyx::Client::probe_server("slow.test", 443, vyx::TransportType::Websocket, 1000, nullptr,
                            [&](vyx::Result<void> r) { result.emplace(std::move(r)); });
  corvanes::testing::drain();
  vyx_standin_clock_advance(999 * 1000);
  // Gives a probe that ended too early the chance to deliver its result. Without this turn the
  // check below could pass with a callback still pending.
  corvanes::testing::drain();
  EXPECT_FALSE(result.has_value()) << "before its time-out";
  vyx_standin_clock_advance(1000);
  // An ASSERT, since the lines after it dereference the optional.
  ASSERT_TRUE(run_until([&] { return result.has_value(); }));
  ASSERT_FALSE(result->ok());
  EXPECT_TRUE(result->error().matches(VYX_CONNECTION_ERROR, VYX_CONNECTION_ERROR_TIMED_OUT));
}

TEST_F(EnginesTest, ProbingEndpointsKeepsOnlyThoseThatAnswer) {
  vyx_standin_set_endpoint_outcome("a.test", 443, VYX_CONNECTION_ERROR_REFUSED);
  auto first = vyx::ProbeEndpoint::new_("a.test:443", vyx::TransportType::Quic);
  auto second = vyx::ProbeEndpoint::new_("b.test:443", vyx::TransportType::Websocket);
  auto result = await_result(vyx::probe_endpoints_future({first, second}, 5000));
  ASSERT_TRUE(result.ok());
  // Borrowed from the result, which must stay alive while the list is read; it is therefore not
  // released here.
  GListModel* answered = result.value().get();
  ASSERT_EQ(g_list_model_get_n_items(answered), 1u);
  // The list hands out a new reference with each item, which is released after the comparison. The
  // comparison is by address: the list must hold the very endpoint object that was passed in, not
  // an equal one.
  auto* item = static_cast<VyxProbeEndpoint*>(g_list_model_get_item(answered, 0));
  EXPECT_EQ(item, second.raw());
  g_object_unref(item);
}

TEST_F(EnginesTest, AFailedFirstEndpointFallsOverToTheSecond) {
  vyx_standin_set_endpoint_outcome("first.test", 443, VYX_CONNECTION_ERROR_REFUSED);
  // One target serves both clients: the failed connect of the first must not use it up for the
  // second.
  auto target = vyx::SessionTarget::new_("s-1", "token");
  auto first = make_client("first.test", 443);
  // Created before the connect, because status 2 is the first thing the connect reports and a
  // later log would miss it.
  StatusLog first_log(first);
  auto failed = await_result(first.connect_future(std::nullopt, target));
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().matches(VYX_CONNECTION_ERROR, VYX_CONNECTION_ERROR_REFUSED));
  EXPECT_THAT(first_log.values(), ElementsAre(2, 7)) << "a failed first connect never reports 5";
  // The session id appears only after a successful connect. The second client below gets "s-1"
  // from the same target.
  EXPECT_EQ(first.session_id(), std::nullopt);

  auto second = make_client("second.test", 443);
  // Set before the connect on purpose: the getter must still give nothing until the client is
  // connected, and then exactly this text.
  vyx_standin_client_set_server_extension_data(second.raw(), "{\"ext\":true}");
  StatusLog second_log(second);
  EXPECT_EQ(second.server_extension_data(), std::nullopt) << "read once connected";
  ASSERT_TRUE(await_result(second.connect_future(std::nullopt, target)).ok());
  EXPECT_THAT(second_log.values(), ElementsAre(2, 3));
  EXPECT_EQ(second.session_id(), "s-1");
  ASSERT_TRUE(second.server_extension_data());
  EXPECT_EQ(second.server_extension_data()->as_str(), "{\"ext\":true}");
}

TEST_F(EnginesTest, WebsocketConnectsReachTheWebPort) {
  // Only port 8443 is given an outcome. A connect that went to 443 would find no entry and
  // succeed, so the certificate error proves that "web-port" was used for WebSocket.
  vyx_standin_set_endpoint_outcome("web.test", 8443, VYX_CONNECTION_ERROR_CERTIFICATE);
  auto client = vyx::Client::builder()
                    .property("host", "web.test")
                    .port(443)
                    .web_port(8443)
                    .transport_type(vyx::TransportType::Websocket)
                    .build();
  auto result = await_result(client.connect_future(std::nullopt, vyx::SessionTarget::new_("s", "t")));
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().matches(VYX_CONNECTION_ERROR, VYX_CONNECTION_ERROR_CERTIFICATE));
}

TEST_F(EnginesTest, UserDisconnectLossAndReconnection) {
  auto client = make_client("live.test", 443);
  auto target = vyx::SessionTarget::new_("s-2", "token");
  // One log covers the whole test and is cleared before each phase, so each list below holds only
  // the statuses of its own phase.
  StatusLog log(client);
  ASSERT_TRUE(await_result(client.connect_future(std::nullopt, target)).ok());

  // A scripted loss: 5 with the reason, raw values outside the enumeration too.
  log.clear();
  vyx_standin_client_lose_connection(client.raw(), 99);
  // There is no main loop turn between the loss and this check, so the status has to be notified
  // inside the call itself.
  EXPECT_THAT(log.values(), ElementsAre(5));
  // Read through raw(), as 99 has no enumerator to compare with.
  EXPECT_EQ(client.disconnection_reason().raw(), 99);

  // A failed reconnection goes 6 then 7, never 5; a good one 6 then 3.
  log.clear();
  // The queued error is used up by the next connect. The one after it finds the queue empty and
  // succeeds, although neither the client nor the target has changed.
  vyx_standin_queue_error("vyx_client_connect_async", VYX_CONNECTION_ERROR, VYX_CONNECTION_ERROR_TIMED_OUT,
                          "timed out");
  // The client had been connected before, so this attempt begins with 6, where a first connect
  // begins with 2.
  EXPECT_FALSE(await_result(client.connect_future(std::nullopt, target)).ok());
  EXPECT_THAT(log.values(), ElementsAre(6, 7));
  log.clear();
  ASSERT_TRUE(await_result(client.connect_future(std::nullopt, target)).ok());
  EXPECT_THAT(log.values(), ElementsAre(6, 3));
  // The 99 left by the scripted loss must not survive a good reconnection.
  EXPECT_EQ(client.disconnection_reason(), vyx::DisconnectionReason::NotDisconnected);

  // The user's disconnect: 4 then 5, and the reason is set before 5 is notified.
  log.clear();
  // Empty unless status 5 is seen, so the comparison below also fails when 5 is never notified.
  std::optional<int> reason_at_5;
  // The reason is read inside the notification. Reading it after disconnect() has returned would
  // not show whether it was set before or after the status changed.
  gulong handler = g_signal_connect(
      client.object(), "notify::status", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
        if (vyx_client_get_status(VYX_CLIENT(object)) == 5) {
          static_cast<std::optional<int>*>(data)->emplace(vyx_client_get_disconnection_reason(VYX_CLIENT(object)));
        }
      }),
      &reason_at_5);
  client.disconnect();
  // The handler holds the address of a local variable, so it is removed as soon as the one
  // disconnect it watches is over.
  g_signal_handler_disconnect(client.object(), handler);
  EXPECT_THAT(log.values(), ElementsAre(4, 5));
  EXPECT_EQ(reason_at_5, VYX_DISCONNECTION_REASON_DISCONNECT_BY_USER);
  EXPECT_EQ(client.disconnection_reason(), vyx::DisconnectionReason::DisconnectByUser);

  // A client that is not connected records the call and stays as it is.
  log.clear();
  client.disconnect();
  EXPECT_TRUE(log.values().empty());
  // Two calls: the disconnect that worked and the one just made on a client that was no longer
  // connected.
  EXPECT_EQ(vyx_standin_count_calls("vyx_client_disconnect"), 2u);
}

// ---- Sign-in -----------------------------------------------------------------------------------

// The password of a URI, read once.
bool reveal_password(const char* text) {
  // Gives false when the text does not parse or holds no password. The parsed URL and the password
  // copy both end with this function, so their buffers are released by the time the caller looks
  // at them.
  auto url = vyx::ConnectionUrl::parse(text);
  return url && url->password();
}

class SignInTest : public StandinTest {
 protected:
  // Each test gets a fresh fixture and with it a fresh authenticator, so a lockout, a mechanism
  // count or a completed sign-in from one test does not reach another.
  vyx::Authenticator authenticator_ = vyx::Authenticator::builder().property("host", "auth.test").port(443).build();
  void SetUp() override {
    StandinTest::SetUp();
    // The one account the tests know. An attempt succeeds only with exactly this name and
    // password.
    vyx_standin_authenticator_add_user(authenticator_.raw(), "ann", "right");
  }
  // Runs one sign-in to its end and returns its result. An absent value and an empty string are
  // passed on as they are, so a test can tell the two apart.
  vyx::Result<void> attempt(std::optional<std::string> user, std::optional<std::string> password) {
    return await_result(authenticator_.authenticate_future(user, password));
  }
};

// All rows share one authenticator and run in order. The successful row comes last, so completed()
// is true after the loop. A missing and an empty password both count as credentials required,
// while an unknown user gets the same error as a wrong password.
TEST_F(SignInTest, EachRoadGivesItsErrorAndInteractionFlag) {
  const struct {
    std::optional<std::string> user, password;
    GQuark domain;
    int code;  // -1: success
    bool requires_interaction;
  } cases[] = {
      {std::nullopt, std::nullopt, VYX_AUTHENTICATION_ERROR, VYX_AUTHENTICATION_ERROR_CREDENTIALS_REQUIRED, true},
      {"ann", std::nullopt, VYX_AUTHENTICATION_ERROR, VYX_AUTHENTICATION_ERROR_CREDENTIALS_REQUIRED, true},
      {"ann", "", VYX_AUTHENTICATION_ERROR, VYX_AUTHENTICATION_ERROR_CREDENTIALS_REQUIRED, true},
      {"ann", "wrong", VYX_AUTHENTICATION_ERROR, VYX_AUTHENTICATION_ERROR_INVALID_CREDENTIALS, true},
      {"bob", "right", VYX_AUTHENTICATION_ERROR, VYX_AUTHENTICATION_ERROR_INVALID_CREDENTIALS, true},
      {"ann", "right", 0, -1, false},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message: an absent password prints as "ann/(none)", an empty one
    // as "ann/".
    SCOPED_TRACE(c.user.value_or("(none)") + "/" + c.password.value_or("(none)"));
    auto result = attempt(c.user, c.password);
    if (c.code < 0) {
      EXPECT_TRUE(result.ok());
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_TRUE(result.error().matches(c.domain, c.code)) << result.error().message;
    }
    // Checked after the successful row too, where the flag must have gone back to false.
    EXPECT_EQ(authenticator_.requires_interaction(), c.requires_interaction);
  }
  EXPECT_TRUE(authenticator_.completed());
}

TEST_F(SignInTest, TooManyFailuresLockTheAccount) {
  // With a limit of 2, the attempts w1 and w2 still fail like ordinary wrong passwords and leave
  // the sign-in open. The lock shows on the third attempt, which is refused although its password
  // is right.
  vyx_standin_authenticator_set_lockout(authenticator_.raw(), 2);
  EXPECT_TRUE(attempt("ann", "w1").error().matches(VYX_AUTHENTICATION_ERROR, 0));
  EXPECT_TRUE(attempt("ann", "w2").error().matches(VYX_AUTHENTICATION_ERROR, 0));
  EXPECT_FALSE(authenticator_.completed());
  EXPECT_TRUE(authenticator_.requires_interaction());
  auto locked = attempt("ann", "right");
  ASSERT_FALSE(locked.ok());
  // The lock is reported in the protocol error domain, not in the authentication domain of the two
  // failures before it.
  EXPECT_TRUE(locked.error().matches(VYX_PROTOCOL_ERROR, VYX_PROTOCOL_ERROR_ACCOUNT_LOCKED));
  // The same error once more through the binding's typed view, which must agree with the raw
  // domain and code.
  EXPECT_EQ(locked.error().kind<vyx::ProtocolError>(), vyx::ProtocolError::AccountLocked);
  // The locked account ends the sign-in, so that nobody tries again without end.
  EXPECT_TRUE(authenticator_.completed());
  EXPECT_FALSE(authenticator_.requires_interaction());
}

TEST_F(SignInTest, AFiniteMechanismListEndsTheRetryLoop) {
  // Two mechanisms allow two failed attempts: completed() is false before the first and second,
  // and true after the second, which ends the loop.
  vyx_standin_authenticator_set_mechanisms(authenticator_.raw(), 2);
  int attempts = 0;
  // The bound of 10 only makes the test end if completed() never turns true; the count would then
  // be 10 and the check after the loop would fail.
  while (!authenticator_.completed() && attempts < 10) {
    EXPECT_FALSE(attempt("ann", "wrong").ok());
    ++attempts;
  }
  EXPECT_EQ(attempts, 2);
}

TEST_F(SignInTest, TheSessionCountMayExceedTheTargetsHeld) {
  auto target = vyx::SessionTarget::new_("s-1", "token");
  VyxSessionTarget* targets[] = {target.raw()};
  vyx_standin_authenticator_set_session_targets(authenticator_.raw(), targets, 1);
  // Set after the targets, so that the count of 2 stands against a list of one. The getter for
  // index 0 then gives the target, and index 1 gives nothing instead of reading past the list.
  vyx_standin_authenticator_set_session_count(authenticator_.raw(), 2);
  EXPECT_EQ(authenticator_.n_session_targets(), 2u);
  EXPECT_TRUE(authenticator_.session_target(0));
  EXPECT_EQ(authenticator_.session_target(1), std::nullopt);
  // The authenticator belongs to the fixture and outlives the local target, so the list is emptied
  // while the target still exists.
  vyx_standin_authenticator_set_session_targets(authenticator_.raw(), nullptr, 0);
}

TEST_F(SignInTest, PasswordsNeverReachTheCallLog) {
  EXPECT_FALSE(attempt("ann", "hunter2-secret").ok());
  auto call = last_call("vyx_authenticator_authenticate_async");
  // The argument keeps its place in the log and only its value is replaced; the user name beside
  // it stays readable.
  EXPECT_EQ(call.arg("password"), "<blanked>");
  // Searches the whole text of the call, since a password could also show up outside its own
  // argument.
  EXPECT_EQ(call.str().find("hunter2-secret"), std::string::npos) << call.str();
  EXPECT_EQ(call.arg("username"), "ann");
}

// Every secret that passes through the binding on the connection and sign-in roads, looked for
// in every call of the log in its text form.
TEST_F(SignInTest, NoSecretReachesAnyTextOfTheCallLog) {
  // Each value is distinct, so a failure tells which road let it through: 0 is the gateway token
  // of the connect, 1 the target's token, 2 the extension data, 3 the password, also stored in the
  // connection file, and 4 the proxy password.
  const std::vector<std::string> secrets = {"gw-secret-1", "target-secret-2", "ext-secret-3", "pw-secret-4",
                                            "proxy-secret-5"};
  auto proxy = vyx::Proxy::new_(vyx::ProxyType::Http, "proxy.test", 3128, "user", secrets[4]);
  auto client = vyx::Client::builder().property("host", "live.test").port(443).proxy(proxy).build();
  auto target = vyx::SessionTarget::new_("s-9", secrets[1]);
  ASSERT_TRUE(await_result(client.connect_future(secrets[0], target)).ok());
  client.set_extension_data(secrets[2]);
  EXPECT_FALSE(attempt("ann", secrets[3]).ok());
  auto file = vyx::ConnectionFile::new_();
  file.set_string("connect", "password", secrets[3]);

  const guint n = vyx_standin_count_calls(nullptr);
  // A search of an empty log would find nothing and pass, so the log must first be shown to hold
  // the calls. It is a lower limit: more calls do no harm.
  ASSERT_GE(n, 4u);  // construction, connect, extension data, sign-in
  for (guint i = 0; i < n; ++i) {
    // With a null name the count and the index run over the calls of all functions, so the loop
    // sees the whole log.
    corvanes::testing::RecordedCall call(vyx_standin_get_call(nullptr, i));
    const std::string text = call.str();
    for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

// Each operation that carries a secret keeps the binding's copies of it in SecretText buffers
// (so many buffers at least as long as the secret are released: the call copy, and a future's
// copy besides), each wiped before it is freed; and no text form of the call log shows a secret.
TEST_F(SignInTest, EverySecretCopyIsWipedWhenReleasedAndNeverLogged) {
  auto client = vyx::Client::builder().property("host", "live.test").port(443).build();
  vyx_standin_client_set_server_extension_data(client.raw(), "{\"reconnectToken\":\"srv-ext-secret-0\"}");
  auto target = vyx::SessionTarget::new_("s-9", "target-token-1");
  // The rows share one client and depend on their order: the server's extension data can be read
  // only once connected, which the two connect rows before it see to.
  const struct {
    const char* secret;
    std::size_t copies;  // released buffers at least as long as the secret
    // Everything a row creates for its secret must end inside this function, because the released
    // buffers are counted as soon as it returns.
    std::function<void()> run;
  } cases[] = {
      {"gw-call-secret-2", 1,
       [&] {
         bool done = false;
         client.connect("gw-call-secret-2", target, nullptr, [&](vyx::Result<void> result) {
           // A check inside one of these functions leaves only that function when it fails, so the
           // count after it and the remaining rows still run.
           EXPECT_TRUE(result.ok());
           done = true;
         });
         // Waiting here also keeps done alive until the callback, which writes to it by reference,
         // has run.
         ASSERT_TRUE(run_until([&] { return done; }));
       }},
      {"gw-future-secret-3", 2,
       [&] { ASSERT_TRUE(await_result(client.connect_future("gw-future-secret-3", target)).ok()); }},
      {"{\"reconnectToken\":\"srv-ext-secret-0\"}", 1, [&] { ASSERT_TRUE(client.server_extension_data()); }},
      {"target-new-secret-4", 1, [] { vyx::SessionTarget::new_("s-1", "target-new-secret-4"); }},
      {"ext-data-secret-5", 1, [&] { client.set_extension_data("ext-data-secret-5"); }},
      {"pw-call-secret-6", 1,
       [&] {
         bool done = false;
         // The outcome is ignored: this password is not ann's, and only the handling of its copies
         // matters.
         authenticator_.authenticate("ann", "pw-call-secret-6", nullptr, [&](vyx::Result<void>) { done = true; });
         ASSERT_TRUE(run_until([&] { return done; }));
       }},
      {"pw-future-secret-7", 2,
       [&] { EXPECT_FALSE(await_result(authenticator_.authenticate_future("ann", "pw-future-secret-7")).ok()); }},
      // The whole URI is a secret while it is parsed; each getter's copy is another.
      {"url-pw-secret-8", 2, [] { ASSERT_TRUE(reveal_password("u:url-pw-secret-8@example.test")); }},
      {"url-auth-secret-9", 2,
       [] {
         // The URL is local, so the buffer of the whole URI is released at the end of the
         // function, along with the copy made by the getter: the two copies the row asks for.
         auto url = vyx::ConnectionUrl::parse("example.test?authtoken=url-auth-secret-9");
         ASSERT_TRUE(url && url->auth_token());
       }},
      {"url-gw-secret-10", 2,
       [] {
         auto url = vyx::ConnectionUrl::parse("example.test?gatewaytoken=url-gw-secret-10");
         ASSERT_TRUE(url && url->gateway_token());
       }},
      {"file-value-secret-11", 2,
       [] {
         auto file = vyx::ConnectionFile::new_();
         file.set_string("connect", "host", "file-value-secret-11");
         ASSERT_TRUE(file.string("connect", "host"));
       }},
  };
  corvanes::testing::SecretReleases releases;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secret);
    // Without this, buffers released by earlier rows, or between them, would count for the current
    // one.
    releases.clear();
    c.run();
    EXPECT_GE(releases.wiped_copies_of(std::strlen(c.secret)), c.copies)
        << "a copy of the secret is not held as a SecretText";
  }

  const guint n = vyx_standin_count_calls(nullptr);
  ASSERT_GE(n, 6u);  // construction, two connects, extension data, two sign-ins
  for (guint i = 0; i < n; ++i) {
    corvanes::testing::RecordedCall call(vyx_standin_get_call(nullptr, i));
    const std::string text = call.str();
    for (const auto& c : cases) EXPECT_EQ(text.find(c.secret), std::string::npos) << text;
    // All secrets in the table contain this word, so the check also catches one that was cut short
    // or had its quotes escaped, which the search for the full text would miss. For the same
    // reason no logged name or harmless value in this test may contain it.
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  }
}

// ---- Custom channels and the idle period -----------------------------------------------------

TEST_F(EnginesTest, EchoedMessagesComeBackAndRefusedNamesFail) {
  auto client = make_client("live.test", 443);
  // Echo and refusal are set side by side on one client: refusing one name must not affect
  // another.
  vyx_standin_client_set_custom_channel_echo(client.raw(), TRUE);
  vyx_standin_client_refuse_custom_channel(client.raw(), "vyx::refused");
  auto refused = client.register_custom_channel(*vyx::ChannelName::new_from_string("vyx::refused"));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().matches(VYX_PROTOCOL_ERROR, VYX_PROTOCOL_ERROR_CHANNEL_REFUSED));

  struct Received {
    std::string name, message;
  };
  std::vector<Received> received;
  g_signal_connect(client.object(), "custom-channel-message-received",
                   G_CALLBACK(+[](VyxClient*, VyxChannelName* name, GBytes* bytes, gpointer data) {
                     gsize size = 0;
                     // The bytes carry no terminating zero, so the string is built from the
                     // pointer and the size.
                     auto* bytes_data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                     // Name and message are copied, since the arguments of a signal are only
                     // borrowed while the handler runs.
                     static_cast<std::vector<Received>*>(data)->push_back(
                         {vyx_channel_name_get_representation(name), std::string(bytes_data, size)});
                   }),
                   &received);
  auto name = vyx::ChannelName::new_from_string("vyx::echo");
  ASSERT_TRUE(client.register_custom_channel(*name).ok());
  // Wraps the literal without copying it, which is fine for static data.
  auto message = g_bytes_new_static("ping", 4);
  ASSERT_TRUE(client.send_custom_channel_message(*name, message).ok());
  // Released before the echo arrives, so the pending message cannot lean on the caller's
  // reference.
  g_bytes_unref(message);
  EXPECT_TRUE(received.empty()) << "the echo comes from the main loop, not from inside the send";
  ASSERT_TRUE(run_until([&] { return !received.empty(); }));
  EXPECT_EQ(received[0].name, "vyx::echo");
  EXPECT_EQ(received[0].message, "ping");
}

TEST_F(EnginesTest, TheIdleWarningIsShownWithdrawnAndExpiresOnTheFakeClock) {
  auto client = make_client("live.test", 443);
  ASSERT_TRUE(await_result(client.connect_future(std::nullopt, vyx::SessionTarget::new_("s", "t"))).ok());
  std::vector<bool> warnings;  // true: a deadline, false: withdrawn
  g_signal_connect(client.object(), "idle-warning-notification",
                   G_CALLBACK(+[](VyxClient*, GDateTime* deadline, gpointer data) {
                     static_cast<std::vector<bool>*>(data)->push_back(deadline != nullptr);
                   }),
                   &warnings);
  // Created after the connect, so it starts empty and the only status it should ever see is the 5
  // at expiry.
  StatusLog log(client);
  // Switched before arming, so that both deadlines count from a clock that moves only by the steps
  // below.
  vyx_standin_clock_set_manual(TRUE);
  // Both times are milliseconds from the start of the period: the warning at 60 s, the end at 120
  // s. The reset at 60 s starts a new period, which moves the warning to 120 s and the end to 180
  // s.
  vyx_standin_client_arm_idle_warning(client.raw(), 60000, 120000);
  // The clock takes microseconds: 59999 * 1000 stops one millisecond before the warning.
  vyx_standin_clock_advance(59999 * 1000);
  corvanes::testing::drain();
  EXPECT_TRUE(warnings.empty());
  vyx_standin_clock_advance(1000);
  ASSERT_TRUE(run_until([&] { return warnings.size() == 1; }));
  EXPECT_TRUE(warnings[0]);

  // The user is back: the warning is withdrawn and the period starts again.
  client.reset_idle_timeout();
  // The withdrawal is notified inside the reset itself, with no main loop turn in between.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_FALSE(warnings[1]);
  // Brings the clock to 120 s, where the first period would have ended the session. Now only the
  // second warning may come.
  vyx_standin_clock_advance(60000 * 1000);
  corvanes::testing::drain();
  ASSERT_TRUE(run_until([&] { return warnings.size() == 3; }));
  EXPECT_TRUE(log.values().empty()) << "the old deadline no longer ends the session";

  // At 180 s, which is 120 s after the reset, nobody has come back and the session ends with 5.
  vyx_standin_clock_advance(60000 * 1000);
  ASSERT_TRUE(run_until([&] { return !log.values().empty(); }));
  EXPECT_THAT(log.values(), ElementsAre(5));
  EXPECT_EQ(client.disconnection_reason(), vyx::DisconnectionReason::IdleTimeoutExpired);
}

// ---- Real probes of loopback ports --------------------------------------------------------------

// The IPv4 loopback address with port 0: bound, it takes a free port.
GSocketAddress* any_loopback_port() {
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  // The socket address keeps its own reference to the loopback address, so the local one can be
  // released. The caller owns the returned address and must release it.
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  return address;
}

// A UDP socket on a free loopback port; with `answer`, every datagram gets a reply.
class UdpPeer {
 public:
  explicit UdpPeer(bool answer) {
    socket_ = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, nullptr);
    GSocketAddress* any_port = any_loopback_port();
    // An EXPECT, because GoogleTest's fatal checks return from the function and cannot be used in
    // a constructor.
    EXPECT_TRUE(g_socket_bind(socket_, any_port, FALSE, nullptr));
    g_object_unref(any_port);
    // The bind asked for port 0, so the port really taken has to be read back from the socket.
    GSocketAddress* bound = g_socket_get_local_address(socket_, nullptr);
    port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    // A silent peer stays bound but never reads. The system accepts the datagrams, so the sender
    // gets neither a reply nor a refusal and has to run into its time-out.
    if (!answer) return;
    // The handler runs on the main loop the test itself waits on, so a receive without data must
    // return at once and not block it.
    g_socket_set_blocking(socket_, FALSE);
    source_ = g_socket_create_source(socket_, G_IO_IN, nullptr);
    GSocketSourceFunc on_datagram = [](GSocket* socket, GIOCondition, gpointer data) -> gboolean {
      char buffer[64];
      GSocketAddress* from = nullptr;
      gssize n = g_socket_receive_from(socket, &from, buffer, sizeof buffer, nullptr, nullptr);
      // An error gives a negative count and may leave no sender; only a real datagram is recorded
      // and answered.
      if (n > 0 && from) {
        static_cast<std::vector<std::string>*>(data)->emplace_back(buffer, n);
        g_socket_send_to(socket, from, "OK", 2, nullptr, nullptr);
      }
      if (from) g_object_unref(from);
      // Keeps the source attached, so that later datagrams are received and an unwanted second
      // probe would show in received().
      return G_SOURCE_CONTINUE;
    };
    // The callback gets the address of received_, so the object must not be copied or moved while
    // the source is attached.
    g_source_set_callback(source_, G_SOURCE_FUNC(on_datagram), &received_, nullptr);
    // Attached to the default main context: replies go out only while the test runs that context.
    g_source_attach(source_, nullptr);
  }
  ~UdpPeer() {
    if (source_) {
      // Destroying the source detaches it from the main context, so the callback cannot run again
      // with a received_ that is gone. The unref then gives up the reference held since its
      // creation.
      g_source_destroy(source_);
      g_source_unref(source_);
    }
    g_object_unref(socket_);
  }
  guint16 port() const { return port_; }
  const std::vector<std::string>& received() const { return received_; }

 private:
  GSocket* socket_ = nullptr;
  GSource* source_ = nullptr;
  guint16 port_ = 0;
  std::vector<std::string> received_;
};

// A free loopback TCP port, added to `listener`.
guint16 tcp_port(GSocketListener* listener) {
  GSocketAddress* any_port = any_loopback_port();
  GSocketAddress* effective = nullptr;
  // Binding to port 0 lets the system choose; the address actually taken comes back in effective,
  // which is owned here. If it fails, the function returns 0 after a failed check.
  EXPECT_TRUE(g_socket_listener_add_address(listener, any_port, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr,
                                            &effective, nullptr));
  guint16 port = effective ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective)) : 0;
  if (effective) g_object_unref(effective);
  g_object_unref(any_port);
  return port;
}

// Two loopback TCP ports: `open` listens while the object lives; `closed` was free a moment ago
// and nothing listens on it.
class TcpPorts {
 public:
  TcpPorts() : listening_(g_socket_listener_new()) {
    // The first listener stays open while the second takes its port, so the two numbers cannot be
    // equal. Nothing here accepts connections: the system completes the TCP handshake for a
    // listening port by itself.
    open = tcp_port(listening_);
    GSocketListener* closed_listener = g_socket_listener_new();
    closed = tcp_port(closed_listener);
    // Closing the listener is what makes the port refuse connections; only its number is kept.
    g_socket_listener_close(closed_listener);
    g_object_unref(closed_listener);
  }
  ~TcpPorts() {
    g_socket_listener_close(listening_);
    g_object_unref(listening_);
  }
  // A copy would make two destructors close and release the same listener.
  TcpPorts(const TcpPorts&) = delete;
  TcpPorts& operator=(const TcpPorts&) = delete;

  guint16 open = 0;
  guint16 closed = 0;

 private:
  GSocketListener* listening_;
};

// A loopback UDP port that was bound a moment ago and is closed: a datagram to it is refused.
guint16 closed_udp_port() {
  // The port is read before the peer is destroyed at the end of the function, which closes the
  // socket.
  UdpPeer peer(false);
  return peer.port();
}

vyx::Result<void> probe(const char* host, guint16 port, vyx::TransportType transport, std::uint32_t timeout_ms) {
  return await_result(vyx::Client::probe_server_future(host, port, transport, timeout_ms));
}

TEST_F(EnginesTest, RealProbesReachLoopbackPortsOverTcpAndUdp) {
  const TcpPorts tcp;
  const guint16 open_port = tcp.open;
  const guint16 closed_port = tcp.closed;
  UdpPeer answering(true);
  UdpPeer silent(false);

  // Without the mode, loopback follows the table like any host: nothing listens, yet it answers.
  EXPECT_TRUE(probe("127.0.0.1", closed_port, vyx::TransportType::Websocket, 5000).ok());

  // From here on loopback hosts are probed for real. The same closed port that has just answered
  // by the table is now refused.
  vyx_standin_set_real_probes(TRUE);
  EXPECT_TRUE(probe("127.0.0.1", open_port, vyx::TransportType::Websocket, 5000).ok());
  auto refused = probe("127.0.0.1", closed_port, vyx::TransportType::Websocket, 5000);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().matches(VYX_CONNECTION_ERROR, VYX_CONNECTION_ERROR_REFUSED)) << refused.error().message;

  // Uses the name instead of the address: "localhost" counts as loopback too.
  EXPECT_TRUE(probe("localhost", answering.port(), vyx::TransportType::Quic, 5000).ok());
  // Exactly one datagram, so a probe that gets its reply does not send again.
  EXPECT_THAT(answering.received(), ElementsAre("VYX-PROBE"));
  // The time-out is short because this probe really waits for it.
  auto unanswered = probe("127.0.0.1", silent.port(), vyx::TransportType::Quic, 100);
  ASSERT_FALSE(unanswered.ok());
  EXPECT_TRUE(unanswered.error().matches(VYX_CONNECTION_ERROR, VYX_CONNECTION_ERROR_TIMED_OUT))
      << unanswered.error().message;
  // Nobody on the UDP port: the port-unreachable answer refuses it long before the time-out.
  auto unreachable = probe("127.0.0.1", closed_udp_port(), vyx::TransportType::Quic, 60000);
  ASSERT_FALSE(unreachable.ok());
  EXPECT_TRUE(unreachable.error().matches(VYX_CONNECTION_ERROR, VYX_CONNECTION_ERROR_REFUSED))
      << unreachable.error().message;

  // A host that is not loopback still follows the table.
  vyx_standin_set_endpoint_outcome("remote.test", open_port, VYX_CONNECTION_ERROR_HOST_NOT_FOUND);
  EXPECT_TRUE(probe("remote.test", open_port, vyx::TransportType::Websocket, 5000)
                  .error()
                  .matches(VYX_CONNECTION_ERROR, VYX_CONNECTION_ERROR_HOST_NOT_FOUND));
}

// All endpoints are probed together: each loopback endpoint by its real port, the others by the
// table, and the list keeps those that answered in the order given. The silent port ends the
// call at its time-out with the rest still listed.
TEST_F(EnginesTest, RealProbesOfEndpointsKeepThoseWhosePortsAnswer) {
  const TcpPorts tcp;
  const guint16 open_port = tcp.open;
  const guint16 closed_port = tcp.closed;
  UdpPeer answering(true);
  UdpPeer silent(false);
  // Taken while the other two UDP peers are bound, so it cannot be the port of either.
  const std::string refused_udp = "127.0.0.1:" + std::to_string(closed_udp_port());
  vyx_standin_set_endpoint_outcome("down.test", 443, VYX_CONNECTION_ERROR_REFUSED);
  vyx_standin_set_real_probes(TRUE);

  const std::string open_tcp = "127.0.0.1:" + std::to_string(open_port);
  const std::string closed_tcp = "localhost:" + std::to_string(closed_port);
  const std::string answering_udp = "127.0.0.1:" + std::to_string(answering.port());
  const std::string silent_udp = "127.0.0.1:" + std::to_string(silent.port());
  // Failing and answering endpoints are mixed, with the silent one first. Refused or silent are 0,
  // 1, 3 and 4, so the list must be 2, 5 and 6, in this order and not in the order in which the
  // answers came in.
  const std::vector<vyx::ProbeEndpoint> endpoints = {
      vyx::ProbeEndpoint::new_(silent_udp.c_str(), vyx::TransportType::Quic),
      vyx::ProbeEndpoint::new_(closed_tcp.c_str(), vyx::TransportType::Websocket),
      vyx::ProbeEndpoint::new_(open_tcp.c_str(), vyx::TransportType::Websocket),
      vyx::ProbeEndpoint::new_("down.test:443", vyx::TransportType::Websocket),
      vyx::ProbeEndpoint::new_(refused_udp.c_str(), vyx::TransportType::Quic),
      vyx::ProbeEndpoint::new_("up.test:443", vyx::TransportType::Quic),
      vyx::ProbeEndpoint::new_(answering_udp.c_str(), vyx::TransportType::Quic),
  };
  auto result = await_result(vyx::probe_endpoints_future(endpoints, 200));
  ASSERT_TRUE(result.ok()) << result.error().message;
  std::vector<VyxProbeEndpoint*> answered;
  for (guint i = 0; i < g_list_model_get_n_items(result.value().get()); ++i) {
    auto* item = static_cast<VyxProbeEndpoint*>(g_list_model_get_item(result.value().get(), i));
    answered.push_back(item);
    // Only the address is kept for the comparison; the list and the endpoints vector still hold
    // the object.
    g_object_unref(item);
  }
  EXPECT_THAT(answered, ElementsAre(endpoints[2].raw(), endpoints[5].raw(), endpoints[6].raw()));
  EXPECT_THAT(answering.received(), ElementsAre("VYX-PROBE"));

  // A queued outcome keeps precedence: no port is probed, and a scripted success lists the
  // endpoints the table lets through.
  ASSERT_TRUE(vyx_standin_queue_error("vyx_probe_endpoints_async", VYX_CONNECTION_ERROR,
                                      VYX_CONNECTION_ERROR_NO_SESSIONS, "scripted"));
  auto scripted = await_result(vyx::probe_endpoints_future(endpoints, 200));
  ASSERT_FALSE(scripted.ok());
  EXPECT_TRUE(scripted.error().matches(VYX_CONNECTION_ERROR, VYX_CONNECTION_ERROR_NO_SESSIONS));
  // The peer has still seen only the datagram of the first call, so the scripted error came
  // without any port being probed.
  EXPECT_THAT(answering.received(), ElementsAre("VYX-PROBE")) << "probed once only";

  // Without the mode the same loopback endpoints follow the table, which lets them all through.
  vyx_standin_set_real_probes(FALSE);
  auto table = await_result(vyx::probe_endpoints_future(endpoints, 200));
  ASSERT_TRUE(table.ok());
  // Seven endpoints, of which the table refuses only down.test, leave six.
  EXPECT_EQ(g_list_model_get_n_items(table.value().get()), 6u);
}

// A connect to a loopback host reaches its port for real: the port that answers connects (2 then
// 3), a refused one fails with 2 then 7, over TCP for WebSocket ("web-port" when set) and UDP for
// QUIC.
TEST_F(EnginesTest, RealConnectsReachLoopbackPorts) {
  const TcpPorts tcp;
  const guint16 open_port = tcp.open;
  const guint16 closed_port = tcp.closed;
  UdpPeer answering(true);
  const guint16 refused_udp = closed_udp_port();
  // Applies to connects as well as to probes.
  vyx_standin_set_real_probes(TRUE);
  auto target = vyx::SessionTarget::new_("s-1", "token");
  const struct {
    const char* name;
    vyx::TransportType transport;
    guint16 port;
    // 0 means that the property is left unset, so the WebSocket connect falls back to the plain
    // port.
    guint16 web_port;
    int error;  // -1: connects
  } cases[] = {
      {"tcp open", vyx::TransportType::Websocket, open_port, 0, -1},
      {"tcp closed", vyx::TransportType::Websocket, closed_port, 0, VYX_CONNECTION_ERROR_REFUSED},
      {"web port open", vyx::TransportType::Websocket, closed_port, open_port, -1},
      {"web port closed", vyx::TransportType::Websocket, open_port, closed_port, VYX_CONNECTION_ERROR_REFUSED},
      {"udp answered", vyx::TransportType::Quic, answering.port(), 0, -1},
      {"udp refused", vyx::TransportType::Quic, refused_udp, 0, VYX_CONNECTION_ERROR_REFUSED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto builder = vyx::Client::builder();
    builder.property("host", "127.0.0.1").port(c.port).transport_type(c.transport);
    // Set only when the row asks for it, so that the first two rows show the case without a web
    // port.
    if (c.web_port) builder.web_port(c.web_port);
    auto client = builder.build();
    // One log for each client, made before the connect so that it sees the 2.
    StatusLog log(client);
    auto result = await_result(client.connect_future(std::nullopt, target));
    if (c.error < 0) {
      // The message is evaluated only if the check fails, so error() is not called on a successful
      // result.
      EXPECT_TRUE(result.ok()) << result.error().message;
      EXPECT_THAT(log.values(), ElementsAre(2, 3));
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_TRUE(result.error().matches(VYX_CONNECTION_ERROR, c.error)) << result.error().message;
      EXPECT_THAT(log.values(), ElementsAre(2, 7));
    }
  }
  // Of all the rows only "udp answered" is sent to this peer, and its connect probes the port
  // once.
  EXPECT_THAT(answering.received(), ElementsAre("VYX-PROBE"));
}

// ---- Certificates ------------------------------------------------------------------------------

// The fixture certificates load, give the fingerprint the certificate dialog shows, and the
// flags each stands for give the acceptance the viewer decides on: only an issuer that is not
// trusted here is acceptable under AcceptUntrusted (2); an expired or wrong-host certificate
// must make the viewer ask (1).
TEST_F(EnginesTest, FixtureCertificatesAndTheirAcceptance) {
  const struct {
    const char* file;
    // Handed to the client as they stand, not worked out from the certificate, so the acceptance
    // depends on this column alone.
    unsigned flags;
    int acceptance;
  } cases[] = {
      {"self-signed.pem", G_TLS_CERTIFICATE_UNKNOWN_CA, 2},
      {"expired.pem", G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_EXPIRED, 1},
      {"wrong-host.pem", G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_BAD_IDENTITY, 1},
  };
  std::vector<std::string> fingerprints;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    GError* error = nullptr;
    const std::string path = std::string(VYX_TEST_CERTIFICATES) + "/" + c.file;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(path.c_str(), &error);
    ASSERT_TRUE(certificate) << (error ? error->message : "");
    auto client = make_client("vyx.example.test", 443);
    // Sets the certificate and flags directly, so https_status() has a value although the client
    // never connects.
    vyx_standin_set_https_status(client.raw(), TRUE, certificate, c.flags);
    auto status = client.https_status();
    ASSERT_TRUE(status);
    // The status must hold the same certificate object, not a reloaded equal one.
    EXPECT_EQ(status->certificate.get(), certificate);
    EXPECT_EQ(vyx::CertificateAcceptance::from_flags(status->flags).raw(), c.acceptance);
    auto fingerprint = vyx::certificate_fingerprint(certificate);
    ASSERT_TRUE(fingerprint.ok());
    EXPECT_EQ(fingerprint.value().size(), 59u);
    fingerprints.push_back(fingerprint.value());
    // Gives up the reference from loading the file, after its last use in this row.
    g_object_unref(certificate);
  }
  // Reading by index is fine here: a row that fails an ASSERT leaves the test, so all three
  // fingerprints are present.
  EXPECT_NE(fingerprints[0], fingerprints[1]);
  EXPECT_NE(fingerprints[1], fingerprints[2]);
}

}  // namespace
