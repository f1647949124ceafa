// The connection viewer when a connection does not go well, on the test display against the SDK
// stand-in: the page of each client status, the ends of a disconnection, the reconnection loop
// of the same client (counts, token ages, pauses, a second loss, a closed window), and a first
// connection that failed, with the status line it reports through a real pipe.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"
#include "viewer/src/connection/reconnection_step.hpp"
#include "viewer/src/connection/vyx_connection_form.hpp"
#include "viewer/src/connection/vyx_pre_session_viewer.hpp"
#include "viewer/tests/connection/reconnection_fixture.hpp"
#include "vyx/channel_name.hpp"

namespace viewer::connection::testing {
namespace {
namespace reconnection_test {

using corvanes::testing::drain;
using corvanes::testing::RecordedCall;
using corvanes::testing::run_until;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The pause between attempts in the unit of g_get_monotonic_time, 5 * 1,000,000 = 5,000,000. It
// serves as a lower bound where the pause must run out, and as an upper bound where closing the
// window must cut it short.
constexpr std::int64_t kPauseMicroseconds = 5 * G_USEC_PER_SEC;

// Reads the widget's own "active" property, so the tests see what the spinner really does rather
// than a flag the viewer keeps about it.
bool spinning(GtkSpinner* spinner) {
  gboolean active = FALSE;
  g_object_get(spinner, "active", &active, nullptr);
  return active != FALSE;
}

// The label is a template child, so it is looked up with the type whose template declares it,
// which is the form's type and not the viewer's. The text belongs to the label; returning a
// std::string copies it, so the result outlives later changes to the form.
std::string form_text(VyxConnectionViewer* viewer) {
  auto* form = viewer->pre_session_viewer()->connection_form();
  auto* label = GTK_LABEL(
      gtk_widget_get_template_child(GTK_WIDGET(form), vyx_connection_form_get_type(), "connection_explanation"));
  return gtk_label_get_text(label);
}

// ---- The loop's rules, without a widget ------------------------------------------------------

TEST(ReconnectionRules, EachRoundAttemptsOrEndsByCountAndTokenAge) {
  using std::chrono::seconds;
  using Step = ReconnectionStep;
  const std::optional<seconds> none;
  struct Row {
    std::int64_t made;
    std::int64_t count;
    std::optional<seconds> gateway;
    std::optional<seconds> reconnection;
    Step step;
  };
  // Three checks in a fixed order: the count, then the gateway token's age, then the reconnection
  // token's. Made 3 of 3 with both ages at 1201 gives up before an age matters, while made 0 of 3
  // with the same ages reports the gateway token. An age of exactly 1200 seconds still passes and
  // 1201 does not. The INT64 rows hold the comparison to its result at the ends of the type.
  const std::vector<Row> rows = {
      {0, 3, seconds(0), seconds(0), Step::attempt},
      {2, 3, seconds(0), seconds(0), Step::attempt},
      {3, 3, seconds(0), seconds(0), Step::give_up},
      {0, 1, seconds(0), seconds(0), Step::attempt},
      {1, 1, seconds(0), seconds(0), Step::give_up},
      {0, 0, seconds(0), seconds(0), Step::give_up},
      // A count below 0 counts as 0.
      {0, -2, seconds(0), seconds(0), Step::give_up},
      {0, INT64_MIN, seconds(0), seconds(0), Step::give_up},
      {INT64_MAX - 1, INT64_MAX, seconds(0), seconds(0), Step::attempt},
      // Ages on both sides of the lifetime; the count first, then the gateway token.
      {0, 3, seconds(1200), seconds(1200), Step::attempt},
      {0, 3, seconds(1201), seconds(0), Step::gateway_token_expired},
      {0, 3, seconds(0), seconds(1201), Step::reconnection_token_expired},
      {0, 3, seconds(1201), seconds(1201), Step::gateway_token_expired},
      {3, 3, seconds(1201), seconds(1201), Step::give_up},
      // No age: no provider, no token, or a negative age from the SDK.
      {0, 3, none, seconds(0), Step::gateway_token_expired},
      {0, 3, seconds(0), none, Step::reconnection_token_expired},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.made << " of " << row.count);
    EXPECT_EQ(next_reconnection_step(row.made, row.count, row.gateway, row.reconnection), row.step);
  }
}

// The error's domain and its code must both match for a retry. Code 1 is retried as a connection
// error but not as a protocol error, and code 0 is retried as a connection error but not as an I/O
// error.
TEST(ReconnectionRules, OnlyAnUnreachableServerIsRetried) {
  struct Row {
    GQuark domain;
    int code;
    bool retried;
  };
  const GQuark connection = vyx_connection_error_quark();
  // Codes 0, 1 and 2 are the whole retried range. The rows at -1 and 3 sit just outside it, so a
  // check with only one bound would fail here.
  const std::vector<Row> rows = {
      {connection, 0, true},
      {connection, 1, true},
      {connection, 2, true},
      {connection, 3, false},
      {connection, 4, false},
      {connection, 5, false},
      {connection, 6, false},
      {connection, -1, false},
      {vyx_protocol_error_quark(), 1, false},
      {vyx_protocol_error_quark(), 18, false},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, false},
      {G_IO_ERROR, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << g_quark_to_string(row.domain) << " " << row.code);
    EXPECT_EQ(retries_after(corvanes::Error(row.domain, row.code, "x")), row.retried);
  }
}

class ReconnectionTest : public ReconnectionFixture {
 protected:
  // Waits until the loop has ended one way or another.
  bool loop_ended() {
    // Turns the main loop until the flag falls. It is true at once when no loop was started, so a
    // caller must first let the loss be delivered, and must check events or call counts to know
    // that a loop ran at all. It reads the widget's private data, so the widget must still be
    // alive.
    return run_until([&] { return !priv().reconnection_in_progress; });
  }
};

// ---- The page of each status ------------------------------------------------------------------

TEST_F(ReconnectionTest, EachClientStatusShowsItsPageAndSpinner) {
  // Each row compares the page, both spinners and the armed flag together, so a status that
  // changes one thing too many is caught as well as one that changes too little.
  struct Row {
    int status;
    const char* page;  // nullptr: the page shown before stays
    bool spinner;
    bool disconnecting_spinner;
    bool disarms;
  };
  const std::vector<Row> rows = {
      {2, "spinner_frame", true, false, false},
      {3, "primary_frame", false, false, false},
      {4, "disconnecting_spinner_frame", false, true, true},
      // Suspended (a reconnection under way), a status before any connection and one outside
      // the enumeration change nothing.
      {6, nullptr, false, false, false},
      {1, nullptr, false, false, false},
      {42, nullptr, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    auto client = new_client(0);
    viewer()->set_client(client);
    auto& p = priv();
    // Every row starts from the same state: a known page, both spinners stopped and reconnection
    // armed. Without this, a row that expects no change could pass or fail on what the row before
    // it left behind.
    gtk_stack_set_visible_child_name(p.stack, "pre_session_viewer");
    gtk_spinner_stop(p.spinner);
    gtk_spinner_stop(p.disconnecting_spinner);
    p.automatic_reconnection = true;
    set_status(client, row.status);
    EXPECT_EQ(page(), row.page ? row.page : "pre_session_viewer");
    EXPECT_EQ(spinning(p.spinner), row.spinner);
    EXPECT_EQ(spinning(p.disconnecting_spinner), row.disconnecting_spinner);
    EXPECT_EQ(p.automatic_reconnection, !row.disarms);
    // The statuses in this table leave the client attached, status 4 included: disconnecting
    // disarms the reconnection but does not yet let go of the client.
    ASSERT_TRUE(viewer()->client());
    viewer()->set_client(std::nullopt);
  }
}

// The table above stops the spinner before each status, so its row for status 3 cannot show that
// connecting's spinner is stopped. Here status 2 starts it first, and status 3 has to stop it.
TEST_F(ReconnectionTest, ConnectedAfterConnectingStopsTheSpinner) {
  auto client = new_client(0);
  viewer()->set_client(client);
  set_status(client, 2);
  EXPECT_TRUE(spinning(priv().spinner));
  set_status(client, 3);
  EXPECT_EQ(page(), "primary_frame");
  EXPECT_FALSE(spinning(priv().spinner));
}

// Reason 4 on an armed session normally starts the loop. Status 4 coming first disarms it, so the
// same loss has to end on the form, with no further connect call, although three attempts were
// allowed.
TEST_F(ReconnectionTest, DisconnectingThenATransportLossReturnsToTheFormWithTheReason) {
  ASSERT_NO_FATAL_FAILURE(connect_session());
  ASSERT_NO_FATAL_FAILURE(arm_reconnection(3));
  // A reference of the test's own. The widget drops its client on this path, and the raw pointer
  // is still needed to report the loss.
  vyx::Client client = *viewer()->client();
  const guint connects = vyx_standin_count_calls(kConnect);
  set_status(client, 4);
  EXPECT_EQ(page(), "disconnecting_spinner_frame");
  EXPECT_TRUE(spinning(priv().disconnecting_spinner));
  log().take();
  vyx_standin_client_lose_connection(client.raw(), 4);
  drain();
  EXPECT_EQ(page(), "pre_session_viewer");
  EXPECT_FALSE(spinning(priv().disconnecting_spinner));
  EXPECT_EQ(form_text(viewer()), "Connection has been closed: network error");
  EXPECT_FALSE(viewer()->client());
  EXPECT_FALSE(priv().reconnection_in_progress);
  EXPECT_EQ(vyx_standin_count_calls(kConnect), connects);
  // With prompting on, the form tells the user the reason, so nothing goes to the client program
  // through the status lines.
  EXPECT_THAT(status_.lines(), IsEmpty());
}

// ---- Where a disconnection ends ---------------------------------------------------------------

TEST_F(ReconnectionTest, EachBranchOfADisconnectionEndsWhereItShould) {
  // An armed row has every condition of a reconnection met by the set-up, and its edit then takes
  // away one of them. A null form means that the form's text is not compared for that row.
  struct Row {
    const char* name;
    bool armed;
    bool prompting;
    int reason;
    std::function<void(detail::Private&)> edit;  // after arming
    const char* page;                            // nullptr: the window is gone
    bool client_kept;
    std::vector<std::string> events;
    std::vector<std::string> warnings;
    std::vector<std::string> lines;
    const char* form;
  };
  // There are four kinds of ending. Without what a reconnection needs, a prompting session returns
  // to the form and drops its client. Without prompting, the window closes and the reason goes out
  // as a status line. An armed session lost for another reason than 4 keeps its page and client
  // and emits the failure signal. Only the last row, with everything in place, reconnects.
  const std::vector<Row> rows = {
      {"not armed",
       false,
       true,
       4,
       {},
       "pre_session_viewer",
       false,
       {},
       {},
       {},
       "Connection has been closed: network error"},
      {"not armed, not prompting",
       false,
       false,
       11,
       {},
       nullptr,
       false,
       {"destroy window"},
       {},
       {disconnection_line("DisconnectByOwner")},
       nullptr},
      {"armed, another reason",
       true,
       true,
       1,
       {},
       "primary_frame",
       true,
       {"reconnection-failed"},
       {"Disconnection reason is 'DisconnectionReason::Normal', aborting reconnection process"},
       {},
       nullptr},
      {"armed, no gateway token provider",
       true,
       true,
       4,
       [](detail::Private& p) { p.gateway_token_provider.reset(); },
       "pre_session_viewer",
       false,
       {},
       {},
       {},
       "Connection has been closed: network error"},
      {"armed, no reconnection token provider",
       true,
       true,
       4,
       [](detail::Private& p) { p.reconnection_token_provider.reset(); },
       "pre_session_viewer",
       false,
       {},
       {},
       {},
       nullptr},
      {"armed, no session id",
       true,
       true,
       4,
       [](detail::Private& p) { p.config->fields.session_id.reset(); },
       "pre_session_viewer",
       false,
       {},
       {},
       {},
       nullptr},
      {"armed, empty token",
       true,
       true,
       4,
       [](detail::Private& p) { p.config->fields.auth_token = corvanes::SecretText(""); },
       "pre_session_viewer",
       false,
       {},
       {},
       {},
       nullptr},
      {"armed, all there", true, true, 4, {}, "primary_frame", true, {"established h.example:443"}, {}, {}, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The window's destroy handler sets window_ to null, both when a row's disconnection closes
    // the window and when the end of the row does, so the next row builds a new one here.
    if (!window_) make_window();
    ASSERT_NO_FATAL_FAILURE(connect_session([&](auto& f) { f.prompt_reconnect = row.prompting; }));
    if (row.armed) {
      ASSERT_NO_FATAL_FAILURE(arm_reconnection(3));
    } else {
      priv().automatic_reconnection = false;
    }
    // The edit has to follow the arming, because arm_reconnection creates both token providers and
    // would put back the one a row removes.
    if (row.edit) row.edit(priv());
    // Connecting has already recorded its own "established" event and log messages. They are
    // dropped so that the comparisons below see the loss alone.
    events_.clear();
    log().take();
    // The pipe's reader returns every line since the test began, not just the new ones. The row
    // that closes the window adds one line, so the row after it starts with a count of 1 and must
    // compare an empty tail.
    const std::size_t lines_before = status_.lines().size();
    ASSERT_NO_FATAL_FAILURE(lose_connection(row.reason));
    drain();
    ASSERT_TRUE(loop_ended());
    drain();
    EXPECT_EQ(events_, row.events);
    if (row.page) {
      ASSERT_NE(window_, nullptr);
      EXPECT_EQ(page(), row.page);
      EXPECT_EQ(viewer()->client().has_value(), row.client_kept);
    } else {
      EXPECT_EQ(window_, nullptr);
    }
    EXPECT_EQ(viewer_messages(G_LOG_LEVEL_WARNING), row.warnings);
    // Kept in a variable because lines() returns a copy: the two iterators below must come from
    // the same vector.
    auto lines = status_.lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(lines_before), lines.end()), row.lines);
    if (row.form) {
      EXPECT_EQ(form_text(viewer()), row.form);
    }
    if (window_) {
      viewer()->set_client(std::nullopt);
      gtk_widget_destroy(window_);
    }
    // Lets whatever the detached client and the destroyed window left on the main loop run now,
    // while this row's trace is still in scope, instead of during the next row.
    drain();
  }
}

// ---- The reconnection loop --------------------------------------------------------------------

TEST_F(ReconnectionTest, AnUnreachableServerIsRetriedOnTheSameClientAfterAPause) {
  ASSERT_NO_FATAL_FAILURE(connect_session());
  ASSERT_NO_FATAL_FAILURE(arm_reconnection(3));
  vyx::Client client = *viewer()->client();
  // Taken after the first connection, so that any client built later shows as a difference.
  // Comparing the client's pointer at the end says which client is attached; this count says that
  // no other one was made on the way.
  const guint built = vyx_standin_count_calls(kConstructed);
  const guint connects = vyx_standin_count_calls(kConnect);
  events_.clear();
  log().take();

  // The first attempt is held, so that the pause is measured from before it fails.
  vyx_standin_queue_error(kConnect, vyx_connection_error_quark(), 0, "host not found");
  vyx_standin_set_hold(kConnect, TRUE);
  ASSERT_NO_FATAL_FAILURE(lose_connection(4));
  // With the attempt held, the state during a reconnection can be examined: the page and its
  // spinner are up and the configuration is marked as reconnecting.
  ASSERT_TRUE(run_until([&] { return vyx_standin_pending(kConnect) == 1; }));
  EXPECT_EQ(page(), "reconnecting_spinner_frame");
  EXPECT_TRUE(spinning(priv().reconnecting_spinner));
  EXPECT_TRUE(priv().config->fields.reconnecting);
  // The clock is read before the held attempt is let go. The failure and the whole pause then lie
  // between the two readings, and the difference cannot come out shorter than the pause.
  const gint64 before_failure = g_get_monotonic_time();
  vyx_standin_set_hold(kConnect, FALSE);
  vyx_standin_release_all(kConnect);
  // Two calls beyond the baseline: the attempt that was held and failed, and the retry. The one
  // queued error is used up by the first, so the retry succeeds.
  ASSERT_TRUE(run_until([&] { return vyx_standin_count_calls(kConnect) == connects + 2; }));
  const gint64 second_attempt = g_get_monotonic_time();
  EXPECT_GE(second_attempt - before_failure, kPauseMicroseconds);
  ASSERT_TRUE(loop_ended());
  drain();

  EXPECT_THAT(events_, ElementsAre("established h.example:443"));
  EXPECT_EQ(page(), "primary_frame");
  // The same client reconnected: nothing new was built, one client lives, still attached.
  EXPECT_EQ(vyx_standin_count_calls(kConstructed), built);
  EXPECT_EQ(vyx_standin_live_count("VyxClient"), 1u);
  ASSERT_TRUE(viewer()->client());
  EXPECT_EQ(viewer()->client()->raw(), client.raw());
  // g_object_get hands back a new copy of the string that the caller frees. The null start keeps
  // both the comparison and g_free well defined if nothing is written.
  gchar* session = nullptr;
  g_object_get(client.object(), "session-id", &session, nullptr);
  EXPECT_STREQ(session, "session-1");
  g_free(session);
  // Each attempt carried the gateway token of the endpoint it reconnected through.
  for (guint i = connects; i < connects + 2; ++i) {
    // Recorded calls are indexed from zero, so the baseline count is the index of the first
    // attempt of the loop: with one call before the loss, the attempts are calls 1 and 2. The
    // token's value is blanked in the record, and the "(none)" fallback makes a missing token
    // differ from a blanked one.
    RecordedCall call(vyx_standin_get_call(kConnect, i));
    EXPECT_EQ(call.arg("gateway_token").value_or("(none)"), "<blanked>") << call.str();
  }
  std::vector<std::string> infos;
  for (const auto& r : log().take(kDomain))
    if (r.level == G_LOG_LEVEL_INFO && r.module_path == kViewerLog) infos.push_back(r.message);
  EXPECT_THAT(infos, ::testing::IsSupersetOf(
                         {std::string("Reconnection attempt: 1/3"),
                          std::string("Received error 'host not found', retrying reconnection attempt in 5 seconds"),
                          std::string("Reconnection attempt: 2/3")}));
  // The second attempt succeeded, so the third of the three allowed must not be made.
  EXPECT_THAT(infos, ::testing::Not(::testing::Contains(std::string("Reconnection attempt: 3/3"))));
  EXPECT_THAT(status_.lines(), IsEmpty());
  // Token texts must not reach the log. The search is for a part of the text, so a token inside a
  // longer message is found too.
  for (const auto& text : log().everything()) {
    EXPECT_EQ(text.find("gw-secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("reconnect-secret"), std::string::npos) << text;
  }
}

TEST_F(ReconnectionTest, ASessionSetUpByTheServerReconnectsWithItsLatestTokens) {
  // The set-up once connected arms the reconnection from the server's policy: a gateway token on
  // the endpoint, a reconnection token and a time-out of 10 (3 attempts).
  vyx_standin_set_hold(kConnect, TRUE);
  // The gateway token enters as extension data here, and arm_reconnection is not called: the
  // viewer's own set-up has to arm the session. The custom channel is there for the echo check at
  // the end.
  viewer()->set_config(make_config([](auto& f) {
    f.extension_data = corvanes::SecretText("gw-secret-1");
    f.custom_channels = "ns::echo";
  }));
  viewer()->connect_to_target(vyx::SessionTarget::new_("session-1", "auth-secret"));
  ASSERT_TRUE(run_until([&] { return vyx_standin_pending(kConnect) == 1; }));
  // The viewer has a client only once the attempt has begun. Holding the attempt leaves time to
  // give that client the server's data before the connection completes and the set-up reads it.
  vyx::Client client = *viewer()->client();
  vyx_standin_client_set_server_extension_data(
      client.raw(),
      R"({"reconnectInfo":{"reconnectEnabled":true,"reconnectToken":"reconnect-secret","reconnectTimeoutConnectionViewer":10}})");
  vyx_standin_set_hold(kConnect, FALSE);
  vyx_standin_release_all(kConnect);
  ASSERT_TRUE(run_until([&] { return !events_.empty(); }));
  ASSERT_THAT(events_, ElementsAre("established h.example:443"));
  // These are preconditions, so they are asserted: without an armed session and a gateway token
  // provider, the steps below would dereference nothing or test the wrong branch.
  ASSERT_TRUE(priv().automatic_reconnection);
  ASSERT_EQ(priv().max_reconnection_count, 3);
  ASSERT_TRUE(priv().gateway_token_provider);
  const guint built = vyx_standin_count_calls(kConstructed);
  events_.clear();
  established_.clear();
  log().take();

  // Lost; the first attempt finds no host, a fresh gateway token arrives during the pause.
  vyx_standin_clock_set_manual(TRUE);
  vyx_standin_token_provider_set_rotation(priv().gateway_token_provider->raw(), 1000);
  vyx_standin_queue_error(kConnect, vyx_connection_error_quark(), 0, "host not found");
  ASSERT_NO_FATAL_FAILURE(lose_connection(4));
  // The retry message marks the start of the pause. Waiting for it makes sure the first attempt
  // has ended with the old token and that the new one arrives before the second attempt reads it.
  ASSERT_TRUE(run_until([&] {
    return log()
        .find(kDomain, "Received error 'host not found', retrying reconnection attempt in 5 seconds")
        .has_value();
  }));
  const auto first_token = priv().gateway_token_provider->token();
  ASSERT_TRUE(first_token);
  vyx_standin_clock_advance(1000 * 1000);
  ASSERT_TRUE(run_until([&] {
    auto now = priv().gateway_token_provider->token();
    return now && now->as_str() != first_token->as_str();
  }));
  const auto fresh_token = priv().gateway_token_provider->token();
  ASSERT_TRUE(fresh_token);
  ASSERT_TRUE(run_until([&] { return !events_.empty(); }));
  ASSERT_TRUE(loop_ended());
  drain();

  EXPECT_THAT(events_, ElementsAre("established h.example:443"));
  ASSERT_EQ(established_.size(), 1u);
  // The second attempt went through the endpoint with the fresh gateway token.
  ASSERT_TRUE(established_[0].gateway_auth_token);
  // Shows that the endpoint is given the provider's current token for each attempt. An endpoint
  // kept from the first connection would still carry the old one.
  EXPECT_EQ(established_[0].gateway_auth_token->as_str(), fresh_token->as_str());
  // The configuration's own target carried the reconnection token.
  ASSERT_TRUE(priv().config->fields.auth_token);
  EXPECT_EQ(vyx_standin_count_calls(kConstructed), built);
  EXPECT_EQ(viewer()->client()->raw(), client.raw());
  std::vector<std::string> infos = viewer_messages(G_LOG_LEVEL_INFO);
  EXPECT_THAT(infos, ::testing::IsSupersetOf(
                         {std::string("Reconnection attempt: 1/3"), std::string("Reconnection attempt: 2/3"),
                          std::string("Reconnection available with max reconnection wait count 3")}));
  // The set-up ran again and armed the next reconnection.
  EXPECT_TRUE(priv().automatic_reconnection);
  EXPECT_EQ(page(), "primary_frame");

  // Two more losses, each reconnected at once: the channel's messages are still echoed once each.
  vyx_standin_clock_set_manual(FALSE);
  // The rounds start at 2 because established_ already holds the reconnection above, so its size
  // after each loss equals the round. The flag is awaited too, so that the next loss meets a
  // finished loop.
  for (std::size_t round = 2; round <= 3; ++round) {
    ASSERT_NO_FATAL_FAILURE(lose_connection(4));
    ASSERT_TRUE(run_until([&] { return established_.size() == round && !priv().reconnection_in_progress; }));
  }
  drain();
  EXPECT_EQ(viewer()->client()->raw(), client.raw());
  auto name = vyx::ChannelName::new_from_string("ns::echo");
  ASSERT_TRUE(name);
  corvanes::glib::Unique<GBytes> message(g_bytes_new_static("ping", 4));
  // The set-up has run four times on this one client: the first connection and three
  // reconnections. If each run added another message handler, a single "ping" would be sent back
  // four times, so exactly one more send is expected.
  const guint sent = vyx_standin_count_calls("vyx_client_send_custom_channel_message");
  vyx_standin_emit(client.raw(), "custom-channel-message-received", name->raw(), message.get());
  drain();
  EXPECT_EQ(vyx_standin_count_calls("vyx_client_send_custom_channel_message"), sent + 1);
  for (const auto& text : log().everything()) {
    EXPECT_EQ(text.find("gw-secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("reconnect-secret"), std::string::npos) << text;
  }
}

// Two ways for the loop to end without a connection: the count is used up, or an attempt fails
// with an error that is not retried. Both emit the failure signal and log one warning, whose text
// tells them apart.
TEST_F(ReconnectionTest, TheLoopGivesUpAfterItsCountOrAnotherError) {
  struct Row {
    const char* name;
    std::int64_t count;
    std::vector<int> errors;  // ConnectionError codes of the attempts, in order
    guint attempts;
    std::vector<std::string> warnings;
  };
  // The last row fails with code 1, which is retried in principle, but 1 of 1 attempts is already
  // made, so the count ends the loop. The rows with codes 5 and 3 stop after one attempt although
  // two are left.
  const std::vector<Row> rows = {
      {"count 0", 0, {}, 0, {"Unable to reconnect after 0 reconnection attempts, aborting reconnection process"}},
      // A count below 0 is taken as 0.
      {"count -2", -2, {}, 0, {"Unable to reconnect after 0 reconnection attempts, aborting reconnection process"}},
      {"no sessions", 3, {5}, 1, {"Received error 'error 5', aborting reconnection process"}},
      {"closed", 3, {3}, 1, {"Received error 'error 3', aborting reconnection process"}},
      {"count 1, refused",
       1,
       {1},
       1,
       {"Unable to reconnect after 1 reconnection attempts, aborting reconnection process"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!window_) make_window();
    ASSERT_NO_FATAL_FAILURE(connect_session());
    ASSERT_NO_FATAL_FAILURE(arm_reconnection(row.count));
    for (int code : row.errors)
      vyx_standin_queue_error(kConnect, vyx_connection_error_quark(), code, ("error " + std::to_string(code)).c_str());
    const guint connects = vyx_standin_count_calls(kConnect);
    events_.clear();
    log().take();
    ASSERT_NO_FATAL_FAILURE(lose_connection(4));
    // Both conditions are awaited, so the checks do not depend on whether the signal or the flag
    // comes first.
    ASSERT_TRUE(run_until([&] { return !events_.empty() && !priv().reconnection_in_progress; }));
    drain();
    // With a count of 0 or below, this difference must be 0: the loop gives up before its first
    // attempt.
    EXPECT_EQ(vyx_standin_count_calls(kConnect) - connects, row.attempts);
    EXPECT_EQ(viewer_messages(G_LOG_LEVEL_WARNING), row.warnings);
    // The window closes itself on the signal (the test's window does not: it is closed here).
    EXPECT_THAT(events_, ElementsAre("reconnection-failed"));
    EXPECT_THAT(status_.lines(), IsEmpty());
    viewer()->set_client(std::nullopt);
    gtk_widget_destroy(window_);
    drain();
  }
}

// Takes the lifetime rule through the real token providers. The ages are read when the loop runs,
// so a token that was still good at arming can have expired by the time of the loss.
TEST_F(ReconnectionTest, TokenAgesDecideOnTheSdkClock) {
  struct Row {
    const char* name;
    std::int64_t gateway_age;
    std::int64_t reconnection_age;
    bool reconnection_token;
    const char* warning;  // nullptr: the attempt is made
  };
  // Every age below grows by one second on the SDK's clock before the loss.
  const std::vector<Row> rows = {
      {"both 1200", 1199, 1199, true, nullptr},
      {"reconnection token 1201", 1199, 1200, true, "Reconnection token expired, aborting reconnection process"},
      {"gateway token 1201", 1200, 0, true, "Gateway token expired, aborting reconnection process"},
      // The gateway token is looked at first.
      {"both 1201", 1200, 1200, true, "Gateway token expired, aborting reconnection process"},
      // A negative age (a server clock ahead) is no age at all.
      {"gateway age negative", -5, 0, true, "Gateway token expired, aborting reconnection process"},
      {"reconnection age negative", 0, -5, true, "Reconnection token expired, aborting reconnection process"},
      {"no reconnection token", 0, 0, false, "Reconnection token expired, aborting reconnection process"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!window_) make_window();
    ASSERT_NO_FATAL_FAILURE(connect_session());
    // The clock stops before the ages are set, so they grow by the step below and not by the time
    // the test takes. An age of 1199 then becomes exactly 1200 and is accepted, and 1200 becomes
    // 1201 and is refused.
    vyx_standin_clock_set_manual(TRUE);
    ASSERT_NO_FATAL_FAILURE(arm_reconnection(3, row.gateway_age, row.reconnection_age));
    // The provider stays and only its token is taken away. That counts as an expired token and
    // ends in the failure signal, whereas a missing provider keeps the loop from starting and
    // leads back to the form.
    if (!row.reconnection_token) priv().reconnection_token_provider->set_client(std::nullopt, *priv().client);
    // One second for every row. The negative ages go from -5 to -4 and so remain negative when the
    // loop reads them.
    vyx_standin_clock_advance(G_USEC_PER_SEC);
    const guint connects = vyx_standin_count_calls(kConnect);
    events_.clear();
    log().take();
    ASSERT_NO_FATAL_FAILURE(lose_connection(4));
    ASSERT_TRUE(run_until([&] { return !events_.empty() && !priv().reconnection_in_progress; }));
    drain();
    if (row.warning) {
      EXPECT_THAT(viewer_messages(G_LOG_LEVEL_WARNING), ElementsAre(row.warning));
      EXPECT_THAT(events_, ElementsAre("reconnection-failed"));
      // The ages are checked before the attempt, so an expired token costs no connect call.
      EXPECT_EQ(vyx_standin_count_calls(kConnect), connects);
    } else {
      EXPECT_THAT(viewer_messages(G_LOG_LEVEL_WARNING), IsEmpty());
      EXPECT_THAT(events_, ElementsAre("established h.example:443"));
      EXPECT_EQ(vyx_standin_count_calls(kConnect), connects + 1);
    }
    // Back to the running clock before the next row connects, so that its connection is not made
    // on a stopped one.
    vyx_standin_clock_set_manual(FALSE);
    viewer()->set_client(std::nullopt);
    gtk_widget_destroy(window_);
    drain();
  }
}

// While a loop is running, a further disconnected status must be ignored: the loop already has an
// attempt out on this client.
TEST_F(ReconnectionTest, ASecondLossDuringTheLoopStartsNoSecondLoop) {
  ASSERT_NO_FATAL_FAILURE(connect_session());
  ASSERT_NO_FATAL_FAILURE(arm_reconnection(3));
  vyx::Client client = *viewer()->client();
  const guint connects = vyx_standin_count_calls(kConnect);
  events_.clear();
  vyx_standin_set_hold(kConnect, TRUE);
  ASSERT_NO_FATAL_FAILURE(lose_connection(4));
  ASSERT_TRUE(run_until([&] { return vyx_standin_pending(kConnect) == 1; }));
  // Emptied after the first attempt has announced itself, so that any "Reconnection attempt"
  // message found at the end could only come from a second loop.
  log().take();
  // Sets the status directly instead of using lose_connection, so the viewer sees a disconnected
  // client again while the attempt is still pending.
  vyx_standin_set(client.raw(), "status", 5, nullptr);
  drain();
  EXPECT_EQ(vyx_standin_count_calls(kConnect), connects + 1);
  EXPECT_TRUE(priv().reconnection_in_progress);
  vyx_standin_set_hold(kConnect, FALSE);
  vyx_standin_release_all(kConnect);
  ASSERT_TRUE(loop_ended());
  drain();
  EXPECT_THAT(events_, ElementsAre("established h.example:443"));
  EXPECT_EQ(vyx_standin_count_calls(kConnect), connects + 1);
  EXPECT_EQ(page(), "primary_frame");
  auto infos = viewer_messages(G_LOG_LEVEL_INFO);
  EXPECT_EQ(std::count_if(infos.begin(), infos.end(),
                          [](const std::string& m) { return m.starts_with("Reconnection attempt"); }),
            0)
      << "no second loop began after the second loss";
}

// A loop's connection set up is the session back: the transport lost again at once, before the
// loop that connected has had its next turn, starts a loop of its own (it was taken for "a
// reconnection is running already", and the session stayed down with nothing to show for it).
TEST_F(ReconnectionTest, ALossRightAfterAReconnectionIsSetUpReconnectsAgain) {
  ASSERT_NO_FATAL_FAILURE(connect_session());
  ASSERT_NO_FATAL_FAILURE(arm_reconnection(3));
  const guint connects = vyx_standin_count_calls(kConnect);
  events_.clear();
  // Nothing is drained between rounds. The next loss follows as soon as the established event is
  // seen, which is the narrow moment this test is about.
  for (std::size_t round = 1; round <= 3; ++round) {
    ASSERT_NO_FATAL_FAILURE(lose_connection(4));
    ASSERT_TRUE(run_until([&] { return events_.size() == round; })) << "round " << round;
    // The flag must already be down when the event arrives. Were it cleared later, the next loss
    // would be taken for one during a running loop, and no attempt would follow.
    EXPECT_FALSE(priv().reconnection_in_progress) << "round " << round;
  }
  ASSERT_TRUE(loop_ended());
  drain();
  EXPECT_THAT(events_,
              ElementsAre("established h.example:443", "established h.example:443", "established h.example:443"));
  EXPECT_EQ(vyx_standin_count_calls(kConnect), connects + 3);
  EXPECT_EQ(page(), "primary_frame");
  EXPECT_FALSE(priv().reconnection_in_progress);
}

// Code 5 would normally end the loop with a warning and the failure signal. With the client
// detached while the attempt is pending, the result concerns nobody, so neither may appear.
TEST_F(ReconnectionTest, TheLoopEndsQuietlyWhenTheClientIsDetachedDuringAnAttempt) {
  ASSERT_NO_FATAL_FAILURE(connect_session());
  ASSERT_NO_FATAL_FAILURE(arm_reconnection(3));
  vyx::Client client = *viewer()->client();
  events_.clear();
  vyx_standin_queue_error(kConnect, vyx_connection_error_quark(), 5, "no sessions");
  vyx_standin_set_hold(kConnect, TRUE);
  ASSERT_NO_FATAL_FAILURE(lose_connection(4));
  ASSERT_TRUE(run_until([&] { return vyx_standin_pending(kConnect) == 1; }));
  // Detached while the attempt is held, so the loop finds its client gone when the attempt's error
  // comes back.
  viewer()->set_client(std::nullopt);
  log().take();
  vyx_standin_set_hold(kConnect, FALSE);
  vyx_standin_release_all(kConnect);
  ASSERT_TRUE(loop_ended());
  drain();
  EXPECT_THAT(events_, IsEmpty());
  EXPECT_THAT(viewer_messages(G_LOG_LEVEL_WARNING), IsEmpty());
}

// Code 2 is a retried error, so the loop enters its pause. The wait for the retry message makes
// sure that the window is closed inside that pause and not during the attempt.
TEST_F(ReconnectionTest, ClosingTheWindowDuringThePauseEndsTheLoop) {
  ASSERT_NO_FATAL_FAILURE(connect_session());
  ASSERT_NO_FATAL_FAILURE(arm_reconnection(3));
  const guint connects = vyx_standin_count_calls(kConnect);
  vyx_standin_queue_error(kConnect, vyx_connection_error_quark(), 2, "timed out");
  events_.clear();
  ASSERT_NO_FATAL_FAILURE(lose_connection(4));
  ASSERT_TRUE(run_until([&] {
    return log().find(kDomain, "Received error 'timed out', retrying reconnection attempt in 5 seconds").has_value();
  }));
  // The loop holds the widget; once it lets go, the widget is finalised.
  corvanes::glib::WeakRef<VyxConnectionViewer> weak(viewer());
  const gint64 closed = g_get_monotonic_time();
  gtk_widget_destroy(window_);
  // Drops the fixture's own reference, so that the weak reference empties as soon as the loop lets
  // go. From here on viewer() and priv() have no widget behind them, which is why loop_ended() is
  // not used.
  viewer_ = {};
  ASSERT_TRUE(run_until([&] { return !weak.lock(); }));
  // Disposal ended the pause rather than letting it run out.
  EXPECT_LT(g_get_monotonic_time() - closed, kPauseMicroseconds);
  drain();
  // Just the attempt that timed out: closing the window must end the loop, not bring the next
  // attempt forward.
  EXPECT_EQ(vyx_standin_count_calls(kConnect), connects + 1);
  EXPECT_THAT(events_, ElementsAre("destroy window"));
}

// ---- A first connection that failed -------------------------------------------------------------

TEST_F(ReconnectionTest, APromptingFailureShowsItsErrorOnTheFormWithTheClientKept) {
  vyx_standin_queue_error(kConnect, vyx_connection_error_quark(), 1, "refused");
  ASSERT_NO_FATAL_FAILURE(connect_session());
  EXPECT_THAT(events_, ElementsAre("failed prompt refused"));
  EXPECT_EQ(page(), "pre_session_viewer");
  EXPECT_EQ(form_text(viewer()), "Unable to connect: refused");
  EXPECT_FALSE(spinning(priv().spinner));
  EXPECT_TRUE(viewer()->client());
  EXPECT_THAT(status_.lines(), IsEmpty());
}

// The reason must reach the client program exactly once, whichever comes first, the failed attempt
// or a disconnected status. An armed viewer reports nothing and keeps its window.
TEST_F(ReconnectionTest, ANonPromptingFailureReportsItsReasonOnceAndClosesTheWindow) {
  struct Row {
    const char* name;
    bool armed;
    // Status 5 reported while the attempt is pending (before), after the road ended, or never.
    enum { never, before, after } disconnected;
    std::vector<std::string> events;
    std::vector<std::string> lines;
  };
  // The window is destroyed before the failure hook runs, hence the order of the events. When the
  // disconnection comes before the attempt's end, it has already closed the window and reported
  // its own reason, so the hook stays silent and no second line follows.
  const std::vector<Row> rows = {
      {"plain", false, Row::never, {"destroy window", "failed no sessions"}, {disconnection_line("NotDisconnected")}},
      {"disconnected after",
       false,
       Row::after,
       {"destroy window", "failed no sessions"},
       {disconnection_line("NotDisconnected")}},
      {"disconnected before", false, Row::before, {"destroy window"}, {disconnection_line("Evicted")}},
      {"automatic reconnection on", true, Row::never, {"failed no sessions"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!window_) make_window();
    events_.clear();
    const std::size_t lines_before = status_.lines().size();
    priv().automatic_reconnection = row.armed;
    vyx_standin_queue_error(kConnect, vyx_connection_error_quark(), 5, "no sessions");
    // The hold has to be set before connecting; otherwise the attempt could fail before the
    // disconnection is reported.
    if (row.disconnected == Row::before) vyx_standin_set_hold(kConnect, TRUE);
    viewer()->set_config(make_config([](auto& f) { f.prompt_reconnect = false; }));
    log().take();
    const guint connects = vyx_standin_count_calls(kConnect);
    viewer()->connect_to_target(vyx::SessionTarget::new_("session-1", "auth-secret"));
    // Waits for the connect call itself, because the client is needed below, and takes its own
    // reference to it before the window's end can release the viewer's.
    ASSERT_TRUE(run_until([&] { return vyx_standin_count_calls(kConnect) > connects; }));
    ASSERT_TRUE(viewer()->client());
    vyx::Client client = *viewer()->client();
    if (row.disconnected == Row::before) {
      ASSERT_TRUE(run_until([&] { return vyx_standin_pending(kConnect) == 1; }));
      vyx_standin_client_lose_connection(client.raw(), 10);
      vyx_standin_set_hold(kConnect, FALSE);
      vyx_standin_release_all(kConnect);
      ASSERT_TRUE(run_until([&] { return vyx_standin_pending(kConnect) == 0; }));
    } else {
      ASSERT_TRUE(run_until([&] { return std::count(events_.begin(), events_.end(), "failed no sessions") > 0; }));
    }
    // A loss reported after the failure was already handled. The row's single expected line shows
    // that it adds no second report.
    if (row.disconnected == Row::after) vyx_standin_client_lose_connection(client.raw(), 4);
    drain();
    EXPECT_EQ(events_, row.events);
    auto lines = status_.lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(lines_before), lines.end()), row.lines);
    // An empty rest means that the last line was written with its line feed, so the reading
    // program is not left waiting for the end of a line.
    EXPECT_EQ(status_.partial(), "");
    std::vector<std::string> infos;
    for (const auto& r : log().take(kDomain))
      if (r.level == G_LOG_LEVEL_INFO && r.module_path == kViewerLog) infos.push_back(r.message);
    const std::string configured =
        "Connection configured to not prompt for reconnection, and automatic reconnection disabled. Destroying the "
        "window...";
    if (row.armed) {
      EXPECT_NE(window_, nullptr);
      EXPECT_THAT(infos, ::testing::Not(::testing::Contains(configured)));
      // The armed row is the one whose window is still open, so the test closes it. The others
      // must have closed theirs already.
      viewer()->set_client(std::nullopt);
      gtk_widget_destroy(window_);
    } else {
      EXPECT_EQ(window_, nullptr);
      EXPECT_THAT(infos, ::testing::Contains(configured));
      // The failed attempt logs its error together with the client's disconnection reason. When
      // the disconnection came first, the window is already closed on that account, so this
      // message is not required there.
      if (row.disconnected != Row::before) {
        EXPECT_THAT(infos,
                    ::testing::Contains(
                        "Client disconnection error (reason): no sessions (DisconnectionReason::NotDisconnected)"));
      }
      EXPECT_THAT(infos, ::testing::Contains("Destroying client window..."));
    }
    drain();
  }
}

}  // namespace reconnection_test
}  // namespace
}  // namespace viewer::connection::testing
