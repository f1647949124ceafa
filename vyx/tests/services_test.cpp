// The session services without media through the binding: notifications and their store,
// collaboration, statistics, the token providers, the server's software and extension records,
// the printer's redirection, discarding and announcements, and the file storage's listing state.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/glib/unique.hpp"
#include "tests/support/await_result.hpp"
#include "tests/support/notify_counter.hpp"
#include "tests/support/secret_releases.hpp"
#include "tests/support/standin.hpp"
#include "vyx/client.hpp"
#include "vyx/gateway_token_provider.hpp"
#include "vyx/reconnection_token_provider.hpp"
#include "vyx/tests/standin_client.hpp"
#include "vyx/tests/test_support.hpp"
#include "vyx/vyx.hpp"

namespace {
namespace services_test {

using corvanes::glib::Ref;
using corvanes::glib::Unique;
using corvanes::testing::drain;
using corvanes::testing::last_call;
using corvanes::testing::NotifyCounter;
using corvanes::testing::run_until;
using ::testing::ElementsAre;

// A text property as it reads back; absent for NULL.
std::optional<std::string> text_property(gpointer object, const char* name) {
  // The optional keeps NULL and the empty text apart, a difference that the button and
  // collaborator tests depend on.
  return vyx::property<std::optional<std::string>>(object, name);
}

// The text form of a GVariant property ("'report.pdf'", "3"); absent for NULL.
std::optional<std::string> variant_property(gpointer object, const char* name) {
  // g_object_get hands over a reference for a variant property, which is released below. The
  // pointer starts as NULL, so a property without a value takes the early return.
  GVariant* variant = nullptr;
  g_object_get(object, name, &variant, nullptr);
  if (!variant) return std::nullopt;
  // The printed text is a separate allocation, so the variant can be released before the text is
  // copied. Type annotations are on: a 32-bit signed 3 prints as "3", while an unsigned one would
  // print as "uint32 3".
  Unique<gchar> text(g_variant_print(variant, TRUE));
  g_variant_unref(variant);
  return std::string(text.get());
}

// Most groups below are aliases of this class. They share the fixture and its client, while the
// test framework reports each group under its own suite name.
class ServicesTest : public vyx_test::StandinClientTest {
 protected:
  ServicesTest() : StandinClientTest("services.test") {}
};

// ---- Notifications ---------------------------------------------------------------------------

using NotificationTest = ServicesTest;

TEST_F(NotificationTest, ActionsPassTheirTextsOrNullsAndTheSdkParsesTheDetailedName) {
  // Each row gives the two arguments first and then the three texts expected back.
  // "notification.open('report.pdf')" should come back as the name "notification.open" and the
  // target "'report.pdf'". A name that does not parse loses both parts but leaves the label in
  // place.
  const struct {
    const char* what;
    vyx::OptionalText label;
    vyx::OptionalText action;
    std::optional<std::string> label_read;
    std::optional<std::string> name_read;
    std::optional<std::string> target_read;
  } cases[] = {
      {"a string target", "Open", "notification.open('report.pdf')", "Open", "notification.open", "'report.pdf'"},
      {"a number target", "Retry", "notification.retry(3)", "Retry", "notification.retry", "3"},
      {"no target", "Stop", "notification.stop", "Stop", "notification.stop", std::nullopt},
      {"an unparsable name keeps the label only", "Bad", "notification.open('unterminated", "Bad", std::nullopt,
       std::nullopt},
      {"a label without an action", "Dismiss", std::nullopt, "Dismiss", std::nullopt, std::nullopt},
      {"empty texts are not NULL", "", "", "", std::nullopt, std::nullopt},
      {"two NULLs clear the button", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  // Pointers to the two setters let one loop check both buttons. The prefix selects the matching
  // properties, such as "primary-action-label".
  const struct {
    const char* prefix;
    void (vyx::Notification::*set)(vyx::OptionalText, vyx::OptionalText) const;
  } buttons[] = {{"primary-action-", &vyx::Notification::set_primary_action},
                 {"secondary-action-", &vyx::Notification::set_secondary_action}};

  for (const auto& button : buttons) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(button.prefix) + c.what);
      auto notification = vyx::Notification::new_();
      // Something to replace, so that a NULL that the binding failed to pass would show.
      (notification.*button.set)("Earlier", "notification.earlier('x')");
      (notification.*button.set)(c.label, c.action);
      const std::string prefix = button.prefix;
      // The joined name is a temporary that lives until the end of the full expression, so its
      // c_str() stays valid during the read.
      EXPECT_EQ(text_property(notification.raw(), (prefix + "label").c_str()), c.label_read);
      EXPECT_EQ(text_property(notification.raw(), (prefix + "name").c_str()), c.name_read);
      EXPECT_EQ(variant_property(notification.raw(), (prefix + "target").c_str()), c.target_read);
    }
  }
}

TEST_F(NotificationTest, IdsAreUniqueAndIncreasing) {
  // The notifications are kept alive together, so no id can come from an object that has already
  // been released.
  std::vector<vyx::Notification> made;
  for (int i = 0; i < 5; ++i) made.push_back(vyx::Notification::new_());
  // Each id being strictly greater than the one before also proves that no two are equal.
  for (std::size_t i = 1; i < made.size(); ++i) EXPECT_GT(made[i].id(), made[i - 1].id());
  EXPECT_EQ(made[0].id(), made[0].property<std::uint64_t>("id")) << "the getter and the property agree";
}

TEST_F(NotificationTest, SettersReachTheirPropertiesAndProgressIsNotified) {
  auto notification = vyx::Notification::new_();
  notification.set_heading_text("Upload");
  notification.set_text("report.pdf to /docs");
  notification.set_level(vyx::NotificationLevel::Warning);
  notification.set_persistent(true);
  EXPECT_EQ(text_property(notification.raw(), "heading-text"), "Upload");
  EXPECT_EQ(text_property(notification.raw(), "text"), "report.pdf to /docs");
  EXPECT_EQ(notification.property<vyx::NotificationLevel>("level"), vyx::NotificationLevel::Warning);
  EXPECT_TRUE(notification.property<bool>("persistent"));

  EXPECT_DOUBLE_EQ(notification.progress(), -1.0) << "no progress at first";
  // The counter is attached after the object is made, so it sees just the two changes below, to
  // 0.25 and to 1.0.
  NotifyCounter progress(notification.raw(), "progress");
  notification.set_progress(0.25);
  EXPECT_DOUBLE_EQ(notification.progress(), 0.25);
  notification.set_progress(1.0);
  EXPECT_DOUBLE_EQ(notification.progress(), 1.0);
  EXPECT_EQ(progress.count(), 2u);

  // A level the binding does not name goes to the SDK as its raw value.
  notification.set_level(vyx::NotificationLevel::from_raw(1));
  // Compared as a plain number, which shows that the SDK stored the 1 and that the binding did not
  // replace it with a level it knows.
  EXPECT_EQ(notification.property<vyx::NotificationLevel>("level").raw(), 1);
}

TEST(ProgressFractionTest, NeverDividesByZeroAndStaysWithinOne) {
  // The largest 64-bit values test the conversion to double. Both kMax - 1 and kMax round to 2 to
  // the power of 64, so their quotient is exactly 1.0, while adding to either before the division
  // could wrap around.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::uint64_t done, total;
    double fraction;
  } cases[] = {
      {0, 0, 0.0},
      {5, 0, 0.0},  // total unknown
      {0, 10, 0.0},
      {5, 10, 0.5},
      {9, 10, 0.9},
      {10, 10, 1.0},
      {11, 10, 1.0},  // more than announced
      {kMax - 1, kMax, static_cast<double>(kMax - 1) / static_cast<double>(kMax)},
      {kMax, kMax, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.done) + "/" + std::to_string(c.total));
    const double fraction = vyx::progress_fraction(c.done, c.total);
    // This comparison tolerates a tiny rounding difference. The two bounds below do not, so a
    // result just above 1 would still fail.
    EXPECT_DOUBLE_EQ(fraction, c.fraction);
    EXPECT_GE(fraction, 0.0);
    EXPECT_LE(fraction, 1.0);
  }
}

TEST_F(NotificationTest, TheStoreAddsLooksUpAndRemoves) {
  auto store = client->notification_store();
  // The model is fetched once, before anything is added. The later counts are read from the same
  // object, so it has to follow the store's changes.
  auto model = store.model();
  auto info = vyx::Notification::new_();
  auto other = vyx::Notification::new_();
  auto third = vyx::Notification::new_();
  store.add_notification(info);
  store.add_notification(other);
  store.add_notification(third);
  store.add_notification(info);  // held already: nothing changes
  EXPECT_EQ(g_list_model_get_n_items(model.get()), 3u);
  EXPECT_EQ(store.property<std::uint32_t>("num-items"), 3u);
  EXPECT_EQ(g_list_model_get_item_type(model.get()), vyx::Notification::static_type());

  auto found = store.lookup(other.id());
  ASSERT_TRUE(found);
  // The raw pointers are equal, so the lookup gives back the stored object and not a copy of it.
  EXPECT_EQ(found->raw(), other.raw());
  EXPECT_FALSE(store.lookup(third.id() + 1000));
  EXPECT_FALSE(store.lookup(0));

  store.remove_notification_by_id(other.id());
  EXPECT_FALSE(store.lookup(other.id()));
  store.remove_notification(info);
  // Of the three stored, "other" went by id and "info" by object. The unknown id takes nothing
  // away, which leaves "third" alone.
  store.remove_notification_by_id(987654321);  // unknown: nothing happens
  EXPECT_EQ(g_list_model_get_n_items(model.get()), 1u);
  EXPECT_EQ(store.property<std::uint32_t>("num-items"), 1u);
  ASSERT_TRUE(store.lookup(third.id()));
}

TEST_F(NotificationTest, NeedsAttentionWhileAWarningOrWorseIsStored) {
  auto store = client->notification_store();
  // Expected notifications: one when the warning is added, one when it is removed, and one when
  // the stored "info" rises to Error. Adding "info" at its first level changes nothing and so must
  // not notify, which gives 3.
  NotifyCounter attention(store.raw(), "needs-attention");
  auto info = vyx::Notification::new_();
  store.add_notification(info);
  EXPECT_FALSE(store.property<bool>("needs-attention"));

  auto warning = vyx::Notification::new_();
  warning.set_level(vyx::NotificationLevel::Warning);
  store.add_notification(warning);
  EXPECT_TRUE(store.property<bool>("needs-attention"));
  store.remove_notification(warning);
  EXPECT_FALSE(store.property<bool>("needs-attention"));

  // A stored notification raised to Error afterwards.
  info.set_level(vyx::NotificationLevel::Error);
  // Nothing was added or removed here, so the store has to follow the level of what it already
  // holds.
  EXPECT_TRUE(store.property<bool>("needs-attention"));
  EXPECT_EQ(attention.count(), 3u);
}

TEST_F(NotificationTest, ClearAllKeepsOnlyRunningTransfers) {
  auto store = client->notification_store();
  // Every notification the viewer makes is persistent; only a running transfer stays.
  auto ready_print = vyx::Notification::new_();
  ready_print.set_persistent(true);
  auto finished = vyx::Notification::new_();
  finished.set_persistent(true);
  finished.set_progress(1.0);
  auto webcam = vyx::Notification::new_();
  webcam.set_persistent(true);
  webcam.set_level(vyx::NotificationLevel::Warning);
  auto upload = vyx::Notification::new_();
  upload.set_persistent(true);
  upload.set_level(vyx::NotificationLevel::Warning);
  upload.set_progress(0.4);
  auto starting = vyx::Notification::new_();
  starting.set_progress(0.0);
  auto almost = vyx::Notification::new_();
  almost.set_progress(0.999);
  // Six go in, and those with a progress from 0 up to but not including 1 stay: 0.4, 0.0 and
  // 0.999. Level and persistence have no say: the webcam warning goes although it is persistent,
  // while "starting" and "almost" stay although neither was made persistent.
  for (const auto* n : {&ready_print, &finished, &webcam, &upload, &starting, &almost}) store.add_notification(*n);

  store.clear_all();
  EXPECT_EQ(store.property<std::uint32_t>("num-items"), 3u);
  EXPECT_FALSE(store.lookup(ready_print.id())) << "progress -1: no transfer";
  EXPECT_FALSE(store.lookup(finished.id())) << "progress 1: ended";
  EXPECT_FALSE(store.lookup(webcam.id()));
  EXPECT_TRUE(store.lookup(upload.id()));
  EXPECT_TRUE(store.lookup(starting.id())) << "progress 0: started";
  EXPECT_TRUE(store.lookup(almost.id()));
  EXPECT_TRUE(store.property<bool>("needs-attention")) << "the kept upload is a warning";

  // Once the transfer ends, Clear All removes it too.
  upload.set_progress(1.0);
  // A transfer also ends when its progress goes back to -1, not only when it reaches 1.
  starting.set_progress(-1.0);
  store.clear_all();
  EXPECT_EQ(store.property<std::uint32_t>("num-items"), 1u);
  EXPECT_TRUE(store.lookup(almost.id()));
  // The only one left still has the level it was made with, so the flag falls once the upload's
  // warning is gone.
  EXPECT_FALSE(store.property<bool>("needs-attention"));
}

// ---- Collaboration ---------------------------------------------------------------------------

TEST_F(ServicesTest, CollaboratorsJoinLeaveAndAreDisconnectedByTheOwner) {
  auto collaboration = client->collaboration();
  auto model = collaboration.model();
  NotifyCounter owner(collaboration.raw(), "is-owner");
  vyx_standin_collaboration_set_owner(collaboration.raw(), TRUE);
  EXPECT_TRUE(collaboration.is_owner());
  EXPECT_EQ(owner.count(), 1u);

  for (const char* id : {"c-1", "c-2", "c-3"}) {
    VyxCollaborator* c = vyx_standin_collaborator_new(id, id, nullptr, nullptr, nullptr);
    vyx_standin_collaboration_join(collaboration.raw(), c);
    // The collaboration keeps a reference of its own after the join, so the test drops the one it
    // got from creating the object.
    g_object_unref(c);
  }
  EXPECT_EQ(g_list_model_get_n_items(model.get()), 3u);
  EXPECT_TRUE(collaboration.has_collaborators());
  // Leaving by themselves takes out c-1 and the owner's call takes out c-2, so the single item
  // left must be c-3.
  EXPECT_TRUE(vyx_standin_collaboration_leave(collaboration.raw(), "c-1"));

  collaboration.disconnect_collaborator("c-2");
  ASSERT_EQ(g_list_model_get_n_items(model.get()), 1u);
  // g_list_model_get_item returns a new reference. Adopting it takes that one over without adding
  // another, so the wrapper releases exactly what it was given.
  vyx::Collaborator left(
      Ref<VyxCollaborator>::adopt(static_cast<VyxCollaborator*>(g_list_model_get_item(model.get(), 0))));
  EXPECT_EQ(text_property(left.raw(), "id"), "c-3");
  EXPECT_TRUE(collaboration.has_collaborators());
  collaboration.disconnect_collaborator("nobody");
  EXPECT_EQ(g_list_model_get_n_items(model.get()), 1u);
  // Attached only now, so the earlier joins are not counted. The flag changes once, when the last
  // collaborator goes.
  NotifyCounter has(collaboration.raw(), "has-collaborators");
  collaboration.disconnect_collaborator("c-3");
  EXPECT_FALSE(collaboration.has_collaborators());
  EXPECT_EQ(has.count(), 1u);

  VyxCollaborator* again = vyx_standin_collaborator_new("c-4", "Dee", nullptr, nullptr, nullptr);
  vyx_standin_collaboration_join(collaboration.raw(), again);
  g_object_unref(again);
  collaboration.disconnect_all_collaborators();
  EXPECT_EQ(g_list_model_get_n_items(model.get()), 0u);
  EXPECT_FALSE(collaboration.has_collaborators());
}

using CollaborationTest = ServicesTest;

TEST_F(CollaborationTest, TheModelOwnerFlagAndDisconnections) {
  auto collaboration = client->collaboration();
  // Nobody has joined and no ownership was granted, so both flags start out false.
  EXPECT_FALSE(collaboration.has_collaborators());
  EXPECT_FALSE(collaboration.is_owner());

  VyxCollaborator* joined[] = {vyx_standin_collaborator_new("c-1", "<b>Ann</b>", "Disconnect",
                                                            "collaboration.disconnect", g_variant_new_string("c-1")),
                               vyx_standin_collaborator_new("c-2", "Bob", nullptr, nullptr, nullptr)};
  NotifyCounter has(collaboration.raw(), "has-collaborators");
  // Two collaborators arrive in one call, yet the flag goes from false to true only once, so a
  // single notification is expected.
  vyx_standin_collaboration_set_collaborators(collaboration.raw(), joined, 2);
  for (auto* c : joined) g_object_unref(c);
  vyx_standin_set(collaboration.raw(), "is-owner", TRUE, nullptr);

  EXPECT_TRUE(collaboration.has_collaborators());
  EXPECT_EQ(has.count(), 1u);
  EXPECT_TRUE(collaboration.is_owner());
  auto model = collaboration.model();
  ASSERT_EQ(g_list_model_get_n_items(model.get()), 2u);
  EXPECT_EQ(g_list_model_get_item_type(model.get()), vyx::Collaborator::static_type());
  vyx::Collaborator first(
      Ref<VyxCollaborator>::adopt(static_cast<VyxCollaborator*>(g_list_model_get_item(model.get(), 0))));
  EXPECT_EQ(text_property(first.raw(), "id"), "c-1");
  // The text comes back as it was given, with its angle brackets. The binding neither escapes it
  // nor reads it as markup.
  EXPECT_EQ(text_property(first.raw(), "text"), "<b>Ann</b>");

  collaboration.disconnect_collaborator("c-2");
  // This test looks at the argument that reached the SDK. The effect on the model is covered by
  // the test before it.
  EXPECT_EQ(last_call("vyx_collaboration_disconnect_collaborator").arg("collaborator_id"), "c-2");
  collaboration.disconnect_all_collaborators();
  EXPECT_TRUE(last_call("vyx_collaboration_disconnect_all_collaborators"));
}

// ---- Statistics ------------------------------------------------------------------------------

using StatsTest = ServicesTest;

TEST_F(StatsTest, ValuesArePassedOnAsReadSignedOnesIncluded) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The fields have the exact widths of the properties, because the variadic setter below cannot
  // convert what it is given. A plain int in place of a 64-bit value would be read wrongly.
  const struct {
    guint fps;
    gint64 latency, first_frame;
    guint64 bytes;
  } cases[] = {
      {0, 0, -1, 0},                       // before the first frame
      {25, 40000, 120000, 5000000000ull},  // beyond 32 bits
      {std::numeric_limits<guint>::max(), -250, -5, std::numeric_limits<guint64>::max()},
      {1, kMin, kMin, 1},
      {60, kMax, kMax, 4294967296ull},
  };
  // The rows look for lost bits and lost signs. The last one has 4294967296 bytes, which is 2 to
  // the power of 32: cut to 32 bits it would read as 0. Negative times, such as -1 before the
  // first frame, must come through as they are.
  auto stats = client->stats();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first_frame));
    vyx_standin_set(stats.raw(), "fps", c.fps, "latency", c.latency, "time-to-first-frame", c.first_frame,
                    "bytes-received", c.bytes, nullptr);
    EXPECT_EQ(stats.fps(), c.fps);
    EXPECT_EQ(stats.latency(), c.latency);
    EXPECT_EQ(stats.time_to_first_frame(), c.first_frame);
    EXPECT_EQ(stats.bytes_received(), c.bytes);
  }
}

// ---- Tokens ----------------------------------------------------------------------------------

TEST(TokenAgeTest, EveryNegativeCountIsAbsentAndZeroIsAZeroDuration) {
  using std::chrono::seconds;
  // The line is drawn below zero and not at -1 alone, so -5 and the smallest value are absent as
  // well. 0 is a real age, that of a token just received.
  const struct {
    std::int64_t sdk;
    std::optional<seconds> age;
  } cases[] = {
      {-1, std::nullopt},
      {-5, std::nullopt},
      {-2, std::nullopt},
      {std::numeric_limits<std::int64_t>::min(), std::nullopt},
      {0, seconds(0)},
      {1, seconds(1)},
      {86400, seconds(86400)},
      {std::numeric_limits<std::int64_t>::max(), seconds(std::numeric_limits<std::int64_t>::max())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sdk);
    EXPECT_EQ(vyx::detail::token_age(c.sdk), c.age);
  }
}

class TokensTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    vyx_standin_clock_set_manual(TRUE);
  }
  void TearDown() override {
    // The switch belongs to no object, so it would stay on for the tests that follow if it were
    // not turned back here.
    vyx_standin_clock_set_manual(FALSE);
    ServicesTest::TearDown();
  }
  static void advance(std::chrono::seconds by) {
    vyx_standin_clock_advance(std::chrono::duration_cast<std::chrono::microseconds>(by).count());
  }
};

// Makes a plain string for comparing. That copy is not wiped on release as a SecretText is, so the
// wiping test further down reads its tokens without this helper.
std::optional<std::string> revealed(const std::optional<corvanes::SecretText>& secret) {
  if (!secret) return std::nullopt;
  return std::string(secret->as_str());
}

TEST_F(TokensTest, TheReconnectionTokenAndItsAge) {
  auto provider = vyx::ReconnectionTokenProvider::new_();
  EXPECT_EQ(revealed(provider.token()), std::nullopt);
  EXPECT_EQ(provider.token_age(), std::nullopt) << "-1 without a token";

  NotifyCounter token(provider.raw(), "token");
  provider.set_client("reconnect-1", *client);
  EXPECT_EQ(revealed(provider.token()), "reconnect-1");
  EXPECT_EQ(provider.token_age(), std::chrono::seconds(0)) << "0 is a zero duration, not absent";
  advance(std::chrono::seconds(4));
  EXPECT_EQ(provider.token_age(), std::chrono::seconds(4));
  // Setting the token notified once. The four seconds that passed changed its age but not the
  // token, so they add nothing.
  EXPECT_EQ(token.count(), 1u);

  // A new token restarts the age; none and no client are passed as NULL.
  provider.set_client("reconnect-2", std::nullopt);
  // The client is optional too: without one, the token is still set and its age starts again from
  // 0.
  EXPECT_EQ(last_call("vyx_reconnection_token_provider_set_client").arg("client"), std::nullopt);
  EXPECT_EQ(provider.token_age(), std::chrono::seconds(0));
  provider.set_client(std::nullopt, *client);
  EXPECT_EQ(last_call("vyx_reconnection_token_provider_set_client").arg("token"), std::nullopt);
  EXPECT_EQ(revealed(provider.token()), std::nullopt);
  EXPECT_EQ(provider.token_age(), std::nullopt);
  // One notification for each change: to "reconnect-1", to "reconnect-2", and to no token at all.
  EXPECT_EQ(token.count(), 3u);
}

TEST_F(TokensTest, TheGatewayTokenItsAgeAndItsArguments) {
  auto provider = vyx::GatewayTokenProvider::new_("gw.services.test", 8443, std::nullopt, "session-7", "gateway-1");
  auto call = last_call("vyx_gateway_token_provider_new");
  EXPECT_EQ(call.arg("host"), "gw.services.test");
  EXPECT_EQ(call.arg("port"), "8443");
  EXPECT_EQ(call.arg("proxy"), std::nullopt);
  EXPECT_EQ(call.arg("session_id"), "session-7");
  EXPECT_EQ(revealed(provider.token()), "gateway-1");
  EXPECT_EQ(provider.token_age(), std::chrono::seconds(0));
  advance(std::chrono::seconds(90));
  EXPECT_EQ(provider.token_age(), std::chrono::seconds(90));
  // The same token is read through the generic property path, which must also deliver it as a
  // SecretText.
  EXPECT_EQ(provider.property<std::optional<corvanes::SecretText>>("gateway-token")->as_str(), "gateway-1");

  auto proxy = vyx::Proxy::new_(vyx::ProxyType::Http, "proxy.test", 3128, std::nullopt, std::nullopt);
  // Port 0 and an empty session id are passed on as they are and not refused by the binding. For
  // the proxy, only its presence is checked.
  auto proxied = vyx::GatewayTokenProvider::new_("gw.services.test", 0, proxy, "", "gateway-2");
  EXPECT_NE(last_call("vyx_gateway_token_provider_new").arg("proxy"), std::nullopt);
  EXPECT_EQ(last_call("vyx_gateway_token_provider_new").arg("port"), "0");
  EXPECT_EQ(revealed(proxied.token()), "gateway-2");
}

TEST_F(TokensTest, ARotationNotifiesTheNewTokenAndRestartsItsAge) {
  auto reconnection = vyx::ReconnectionTokenProvider::new_();
  reconnection.set_client("reconnect-first", *client);
  auto gateway = vyx::GatewayTokenProvider::new_("gw.services.test", 443, std::nullopt, "s-1", "gateway-first");
  NotifyCounter token(reconnection.raw(), "token");
  NotifyCounter gateway_token(gateway.raw(), "gateway-token");
  // Both providers rotate after 10000 milliseconds of the manual clock. The first advance of 6
  // seconds stays below that, and the 4 seconds after it reach it exactly.
  vyx_standin_token_provider_set_rotation(reconnection.raw(), 10000);
  vyx_standin_token_provider_set_rotation(gateway.raw(), 10000);

  advance(std::chrono::seconds(6));
  // Runs whatever is waiting in the loop, so a rotation that came too early would be seen by the
  // count below.
  drain();
  EXPECT_EQ(reconnection.token_age(), std::chrono::seconds(6));
  EXPECT_EQ(gateway.token_age(), std::chrono::seconds(6));
  EXPECT_EQ(token.count(), 0u);

  advance(std::chrono::seconds(4));
  // The notifications are waited for in the loop and not expected straight after the advance. Both
  // providers must have notified exactly once.
  ASSERT_TRUE(run_until([&] { return token.count() == 1u && gateway_token.count() == 1u; }));
  EXPECT_EQ(reconnection.token_age(), std::chrono::seconds(0));
  EXPECT_EQ(gateway.token_age(), std::chrono::seconds(0));
  auto fresh = reconnection.token();
  auto fresh_gateway = gateway.token();
  ASSERT_TRUE(fresh && fresh_gateway);
  EXPECT_NE(fresh->as_str(), "reconnect-first");
  EXPECT_NE(fresh_gateway->as_str(), "gateway-first");
  EXPECT_FALSE(fresh->as_str().empty());

  advance(std::chrono::seconds(3));
  drain();
  EXPECT_EQ(reconnection.token_age(), std::chrono::seconds(3));
  EXPECT_EQ(gateway.token_age(), std::chrono::seconds(3));
}

// Every copy of a token that the binding makes or reads is a SecretText, wiped when released,
// and no text of the call log shows a token.
TEST_F(TokensTest, TokenCopiesAreWipedAndNeverLogged) {
  // The number is the least count of copies to be wiped. Setting a token makes one, the getter
  // adds a second and the property read a third, which is why the last row asks for 3.
  const struct {
    const char* secret;
    std::size_t copies;
    std::function<void()> run;
  } cases[] = {
      {"reconnect-secret-1", 1,
       [&] { vyx::ReconnectionTokenProvider::new_().set_client("reconnect-secret-1", *client); }},
      {"reconnect-secret-2", 2,
       [&] {
         auto provider = vyx::ReconnectionTokenProvider::new_();
         provider.set_client("reconnect-secret-2", std::nullopt);
         ASSERT_TRUE(provider.token());
       }},
      {"gateway-secret-3", 1,
       [] { vyx::GatewayTokenProvider::new_("gw.test", 443, std::nullopt, "s-1", "gateway-secret-3"); }},
      {"gateway-secret-4", 3,
       [] {
         auto provider = vyx::GatewayTokenProvider::new_("gw.test", 443, std::nullopt, "s-1", "gateway-secret-4");
         ASSERT_TRUE(provider.token());
         ASSERT_TRUE(provider.property<std::optional<corvanes::SecretText>>("gateway-token"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secret);
    // Created before the case runs, so it sees the releases of that case. Copies are recognised by
    // length: "reconnect-secret-1" has 18 characters and "gateway-secret-3" has 16.
    corvanes::testing::SecretReleases releases;
    c.run();
    // At least, not exactly: a further temporary copy does no harm as long as it is wiped too.
    EXPECT_GE(releases.wiped_copies_of(std::strlen(c.secret)), c.copies);
  }
  // A NULL name counts the calls of all functions. The four tokens each contain the word "secret",
  // so one search of the recorded text covers them all.
  const guint n = vyx_standin_count_calls(nullptr);
  for (guint i = 0; i < n; ++i) {
    corvanes::testing::RecordedCall call(vyx_standin_get_call(nullptr, i));
    EXPECT_EQ(call.str().find("secret"), std::string::npos) << call.str();
  }
}

TEST(SecretPropertyTest, TheValuesOwnCopyIsWipedAndALentOneLeftAlone) {
  GValue owned = G_VALUE_INIT;
  g_value_init(&owned, G_TYPE_STRING);
  g_value_set_string(&owned, "owned-token");
  // Points into the value's own buffer. It may be read after the wipe but only until g_value_unset
  // frees that buffer, so the comparison has to stand between the two.
  const char* bytes = g_value_get_string(&owned);
  vyx::detail::wipe_string_value(&owned);
  // Compares all 11 bytes of "owned-token". A C string comparison would stop at the first NUL and
  // miss a wipe that cleared only the beginning.
  EXPECT_EQ(std::string(bytes, 11), std::string(11, '\0'));
  g_value_unset(&owned);

  static const char lent[] = "lent-token";
  GValue borrowed = G_VALUE_INIT;
  g_value_init(&borrowed, G_TYPE_STRING);
  // A static string is stored as a bare pointer, without a copy. Wiping it would write into a
  // constant that the value does not own.
  g_value_set_static_string(&borrowed, lent);
  vyx::detail::wipe_string_value(&borrowed);
  EXPECT_STREQ(lent, "lent-token");
  g_value_unset(&borrowed);

  GValue number = G_VALUE_INIT;
  g_value_init(&number, G_TYPE_INT);
  vyx::detail::wipe_string_value(&number);  // not a string: untouched
  g_value_unset(&number);
}

// ---- Server software and extensions ----------------------------------------------------------

using InfoTest = ServicesTest;

TEST_F(InfoTest, ServerInfoIsAbsentUntilTheServerTellsAndKeepsAbsentTexts) {
  // Starts from a client that knows nothing of its server, so the first read must be absent and
  // not a record with empty fields.
  vyx_standin_client_set_server_info(client->raw(), nullptr);
  EXPECT_FALSE(client->server_info());
  VyxSoftwareInfo* info = vyx_standin_software_info_new("x86_64", "host-1", nullptr, "4.2.1");
  vyx_standin_client_set_server_info(client->raw(), info);
  // The test gives up its own reference here. What is counted below belongs to the client and to
  // the binding's wrapper alone.
  vyx_software_info_unref(info);
  {
    auto read = client->server_info();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->arch(), "x86_64");
    EXPECT_EQ(read->hostname(), "host-1");
    // The NULL given for the system stays absent and does not turn into an empty text.
    EXPECT_EQ(read->os(), std::nullopt);
    EXPECT_EQ(read->version(), "4.2.1");
    EXPECT_EQ(vyx_standin_live_count("VyxSoftwareInfo"), 2u) << "the client's copy and ours";
  }
  EXPECT_EQ(vyx_standin_live_count("VyxSoftwareInfo"), 1u) << "ours is released";
}

TEST_F(InfoTest, ExtensionsInfoWithTheirVirtualChannels) {
  VyxExtensionInfo* first =
      vyx_standin_extension_info_new("Clipboard", "Shared clipboard", "/opt/ext/clip.so", "4242", "clip");
  // The numbers after the name are bytes read, bytes written and the raw status, where 1 reads
  // back as Connected and 0 as Waiting.
  vyx_standin_extension_info_add_virtual_channel(first, "text", 10, 20, 1);
  vyx_standin_extension_info_add_virtual_channel(first, "files", 5000000000ull, 0, 0);
  VyxExtensionInfo* second = vyx_standin_extension_info_new("Idle", "", "/opt/ext/idle.so", nullptr, nullptr);
  vyx_standin_extension_info_add_virtual_channel(second, "raw", 0, 1, 7);  // a status without a name
  VyxExtensionInfo* both[] = {first, second};
  vyx_standin_client_set_extensions_info(client->raw(), both, 2);
  // The client holds the records by itself after the call, so the test's references can go before
  // the list is read.
  vyx_extension_info_unref(first);
  vyx_extension_info_unref(second);

  std::vector<vyx::ExtensionInfo> infos = client->extensions_info();
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].name(), "Clipboard");
  EXPECT_EQ(infos[0].description(), "Shared clipboard");
  EXPECT_EQ(infos[0].path(), "/opt/ext/clip.so");
  EXPECT_EQ(infos[0].pid(), "4242");
  EXPECT_EQ(infos[0].virtual_channel_namespace(), "clip");
  ASSERT_EQ(infos[0].n_virtual_channel_info(), 2u);
  {
    auto text = infos[0].virtual_channel_info(0);
    auto files = infos[0].virtual_channel_info(1);
    // The channel records live in this inner block only. Held any longer, they would keep the live
    // count of channels above 0 at the end of the test.
    ASSERT_TRUE(text && files);
    EXPECT_EQ(text->name(), "text");
    EXPECT_EQ(text->read_bytes(), 10u);
    EXPECT_EQ(text->written_bytes(), 20u);
    EXPECT_EQ(text->status(), vyx::VirtualChannelStatus::Connected);
    EXPECT_EQ(files->read_bytes(), 5000000000ull);
    EXPECT_EQ(files->status(), vyx::VirtualChannelStatus::Waiting);
  }
  // The two channels have the indexes 0 and 1, so 2 is the first one past the end and gives an
  // absent result.
  EXPECT_FALSE(infos[0].virtual_channel_info(2));

  EXPECT_EQ(infos[1].description(), "");
  EXPECT_EQ(infos[1].pid(), std::nullopt);
  EXPECT_EQ(infos[1].virtual_channel_namespace(), std::nullopt);
  {
    auto raw_status = infos[1].virtual_channel_info(0);
    ASSERT_TRUE(raw_status);
    EXPECT_EQ(raw_status->status(), vyx::VirtualChannelStatus::Unknown);
    // A status without a name compares equal to Unknown but keeps its number, so the two checks
    // hold at the same time.
    EXPECT_EQ(raw_status->status().raw(), 7);
  }

  // Each element holds a reference of its own: the records outlive the client and the array.
  client.reset();
  EXPECT_EQ(vyx_standin_live_count("VyxExtensionInfo"), 2u);
  EXPECT_EQ(infos[1].name(), "Idle");
  // Copying the list adds references and does not duplicate records, so the count stays at 2.
  // Clearing the first list leaves the copies as the holders, and clearing those releases the
  // records.
  std::vector<vyx::ExtensionInfo> copies = infos;
  infos.clear();
  EXPECT_EQ(vyx_standin_live_count("VyxExtensionInfo"), 2u);
  copies.clear();
  EXPECT_EQ(vyx_standin_live_count("VyxExtensionInfo"), 0u);
  EXPECT_EQ(vyx_standin_live_count("VyxVirtualChannelInfo"), 0u) << "each channel record released by its holder";
}

TEST_F(InfoTest, AClientWithoutExtensionsGivesAnEmptyList) {
  // No array and a count of 0 must give an empty list, with no element read from the NULL array.
  vyx_standin_client_set_extensions_info(client->raw(), nullptr, 0);
  EXPECT_TRUE(client->extensions_info().empty());
}

// The viewer's classes declare object and boxed properties with these types.
TEST(DeclaredTypesTest, WrappersGiveTheSdkTypesForPropertySpecifications) {
  // Each row sets the wrapper's type beside the one that the SDK's own function returns. The
  // registered name is compared as well.
  const struct {
    const char* name;
    GType type;
    GType expected;
  } objects[] = {
      {"VyxClient", vyx::Client::static_type(), vyx_client_get_type()},
      {"VyxFilestorage", vyx::Filestorage::static_type(), vyx_filestorage_get_type()},
      {"VyxFilestorageItem", vyx::FilestorageItem::static_type(), vyx_filestorage_item_get_type()},
      {"VyxCollaborator", vyx::Collaborator::static_type(), vyx_collaborator_get_type()},
      {"VyxNotification", vyx::Notification::static_type(), vyx_notification_get_type()},
      {"VyxNotificationStore", vyx::NotificationStore::static_type(), vyx_notification_store_get_type()},
  };
  for (const auto& o : objects) {
    SCOPED_TRACE(o.name);
    EXPECT_EQ(o.type, o.expected);
    EXPECT_STREQ(g_type_name(o.type), o.name);
    // A new property specification starts with a floating reference. Sinking it turns that into a
    // real one, which the smart pointer can then release.
    Unique<GParamSpec> pspec(
        g_param_spec_ref_sink(g_param_spec_object("p", nullptr, nullptr, o.type, G_PARAM_READWRITE)));
    EXPECT_EQ(pspec->value_type, o.expected);
  }
  EXPECT_EQ(vyx::ExtensionInfo::static_type(), vyx_extension_info_get_type());
  // This record is a boxed type and not an object, so its property needs the boxed kind of
  // specification used below.
  EXPECT_TRUE(G_TYPE_IS_BOXED(vyx::ExtensionInfo::static_type()));
  Unique<GParamSpec> boxed(g_param_spec_ref_sink(
      g_param_spec_boxed("p", nullptr, nullptr, vyx::ExtensionInfo::static_type(), G_PARAM_READWRITE)));
  EXPECT_EQ(boxed->value_type, vyx_extension_info_get_type());
}

TEST_F(InfoTest, AnExtensionInfoTravelsInAGValueWithAReferenceOfItsOwn) {
  VyxExtensionInfo* raw = vyx_standin_extension_info_new("One", "", "/x", nullptr, nullptr);
  vyx_standin_client_set_extensions_info(client->raw(), &raw, 1);
  vyx_extension_info_unref(raw);
  GValue value = G_VALUE_INIT;
  {
    auto infos = client->extensions_info();
    ASSERT_EQ(infos.size(), 1u);
    // The list is destroyed at the end of this block and the client right after it, which leaves
    // the value as the only holder of the record.
    infos[0].init_value(&value);
  }
  client.reset();
  EXPECT_EQ(vyx_standin_live_count("VyxExtensionInfo"), 1u) << "the GValue holds a reference";
  // g_value_get_boxed only lends the pointer, so the wrapper must take a reference before the
  // value is unset. In the other order, the name would be read from a released record.
  auto back = vyx::ExtensionInfo::retain(static_cast<VyxExtensionInfo*>(g_value_get_boxed(&value)));
  g_value_unset(&value);
  EXPECT_EQ(back.name(), "One");
}

// ---- Printer ---------------------------------------------------------------------------------

using PrinterTest = ServicesTest;

TEST_F(PrinterTest, RedirectionAndDiscardPassTheirArguments) {
  auto printer = client->printer();
  printer.set_enable_printer_redirection(true);
  // The call log shows what was passed, and the property shows that the SDK took it. Switching off
  // again proves that the argument is not a fixed true.
  EXPECT_EQ(last_call("vyx_printer_set_enable_printer_redirection").arg("enable"), "true");
  EXPECT_TRUE(printer.property<bool>("enable-printer-redirection"));
  printer.set_enable_printer_redirection(false);
  EXPECT_FALSE(printer.property<bool>("enable-printer-redirection"));

  printer.discard_file("job 1.pdf");
  EXPECT_EQ(last_call("vyx_printer_discard_file").arg("file_name"), "job 1.pdf");
  // The queued error is used by the next discard, which reports it to the caller as a plain false.
  ASSERT_TRUE(vyx_standin_queue_error("vyx_printer_discard_file", G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such job"));
  EXPECT_FALSE(printer.discard_file("job 2.pdf"));
}

TEST_F(PrinterTest, FilePrintedReadsANullNameAsEmptyAndEndsWithItsReceiver) {
  auto printer = client->printer();
  std::vector<std::string> names;
  {
    // The handler's life is tied to this object, and the block holds its only reference. When the
    // block ends the receiver goes, so "after.pdf" must not be delivered.
    Ref<GObject> receiver = Ref<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
    printer.on_file_printed(receiver, [&](std::string_view name) { names.emplace_back(name); });
    vyx_standin_emit(printer.raw(), "file-printed", "report.pdf");
    // The cast gives the variadic call a pointer of the signal's argument type, where a bare
    // nullptr would not be a const char*.
    vyx_standin_emit(printer.raw(), "file-printed", static_cast<const char*>(nullptr));
    vyx_standin_emit(printer.raw(), "file-printed", "");
  }
  vyx_standin_emit(printer.raw(), "file-printed", "after.pdf");
  // NULL and the empty text both arrive as "", so the handler gets a valid view in either case.
  EXPECT_THAT(names, ElementsAre("report.pdf", "", ""));
}

// ---- Names with a NUL byte --------------------------------------------------------------------

using NulNameTest = ServicesTest;

// Cut short at the NUL, "docs\0/../../etc" would reach the SDK as "docs": such names never reach
// it. Operations with a result fail with GIO's "invalid filename", once and from the loop.
TEST_F(NulNameTest, NamesWithANulByteNeverReachTheSdk) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the full length of 15 characters with the NUL among them. Built from a
  // plain C string, the view would end after "docs" and there would be nothing to test.
  const std::string_view name = "docs\0/../../etc"sv;
  auto storage = client->filestorage();
  auto printer = client->printer();
  VyxFilestorageItem* raw_item = vyx_standin_filestorage_item_new("docs/a.txt", "a.txt", 1, 5, nullptr);
  vyx::FilestorageItem item(Ref<VyxFilestorageItem>::adopt(raw_item));
  // The operations deliver different result types. Each start function turns its own into one
  // form, a null pointer for success or a pointer to the error, so that one loop can check them.
  // The pointer is valid only during the callback.
  const struct {
    const char* operation;
    std::function<void(std::function<void(const vyx::Error*)>)> start;
  } cases[] = {
      {"vyx_filestorage_create_folder_async",
       [&](auto done) {
         storage.create_folder(name, [done](vyx::Result<void> r) { done(r.ok() ? nullptr : &r.error()); });
       }},
      {"vyx_filestorage_move_async",
       [&](auto done) {
         storage.move_(item, name, [done](vyx::Result<void> r) { done(r.ok() ? nullptr : &r.error()); });
       }},
      {"vyx_filestorage_upload_async",
       [&](auto done) {
         // Starting an upload normally gives an id. 0 means that none was started, yet the
         // callback must still report the failure.
         EXPECT_EQ(
             storage.upload({}, name, nullptr, [done](vyx::Result<void> r) { done(r.ok() ? nullptr : &r.error()); }),
             0u);
       }},
      {"vyx_printer_retrieve_file_async",
       [&](auto done) {
         printer.retrieve_file(name, nullptr,
                               [done](vyx::Result<Ref<GFile>> r) { done(r.ok() ? nullptr : &r.error()); });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    int calls = 0;
    // Stays true while the start function runs. The callback checks it, which shows whether the
    // failure came from inside the call or later from the loop.
    bool in_start = true;
    c.start([&](const vyx::Error* error) {
      ++calls;
      EXPECT_FALSE(in_start) << "delivered from inside the start call";
      ASSERT_NE(error, nullptr);
      EXPECT_TRUE(error->matches(G_IO_ERROR, G_IO_ERROR_INVALID_FILENAME)) << error->message;
      // The message shows just the part in front of the NUL byte, which is what the SDK would have
      // been given.
      EXPECT_EQ(error->message, "The name \"docs\" is cut short by a NUL byte");
    });
    in_start = false;
    ASSERT_TRUE(run_until([&] { return calls > 0; }));
    // A second delivery would still be waiting in the loop, so the loop is emptied before the
    // count is compared with 1.
    drain();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(vyx_standin_count_calls(c.operation), 0u);
  }

  // The future forms go the same way.
  auto created = corvanes::testing::await_result(storage.create_folder_future(name));
  ASSERT_FALSE(created.ok());
  EXPECT_TRUE(created.error().matches(G_IO_ERROR, G_IO_ERROR_INVALID_FILENAME));
  // The future form returns an id and a result side by side. The id is 0 at once, while the error
  // has to be awaited.
  auto upload = storage.upload_future({}, name);
  EXPECT_EQ(upload.id, 0u);
  auto uploaded = corvanes::testing::await_result(std::move(upload.result));
  ASSERT_FALSE(uploaded.ok());
  EXPECT_TRUE(uploaded.error().matches(G_IO_ERROR, G_IO_ERROR_INVALID_FILENAME));

  // Without a result: nothing reaches the SDK, and nothing is discarded.
  storage.stop_download(name);
  storage.list_folder(name);
  printer.stop_retrieve_file(name);
  EXPECT_FALSE(printer.discard_file(name));
  // The last two names are counted again because the future forms called above could have reached
  // the SDK by way of them.
  for (const char* operation :
       {"vyx_filestorage_stop_download", "vyx_filestorage_list_folder", "vyx_printer_stop_retrieve_file",
        "vyx_printer_discard_file", "vyx_filestorage_create_folder_async", "vyx_filestorage_upload_async"}) {
    EXPECT_EQ(vyx_standin_count_calls(operation), 0u) << operation;
  }
}

// ---- File storage state ----------------------------------------------------------------------

using FilestorageStateTest = ServicesTest;

TEST_F(FilestorageStateTest, ListingPassesThePathOrNull) {
  auto storage = client->filestorage();
  storage.list_folder("docs/2026");
  EXPECT_EQ(last_call("vyx_filestorage_list_folder").arg("path"), "docs/2026");
  // The listing finishes in the loop, so the path is read back only after its pending work has
  // run.
  drain();
  EXPECT_EQ(storage.path(), "docs/2026");
  storage.list_folder(std::nullopt);
  EXPECT_EQ(last_call("vyx_filestorage_list_folder").arg("path"), std::nullopt);
  storage.list_refresh();
  EXPECT_TRUE(last_call("vyx_filestorage_list_refresh"));
  // Lets the refresh finish here, so that no listing is still under way when the fixture is taken
  // down.
  drain();
}

TEST_F(FilestorageStateTest, PhasesAreReadAsNotifiedAndUnknownOnesKeepTheirValue) {
  auto storage = client->filestorage();
  std::vector<vyx::FilestoragePhase> seen;
  // The phase is read inside the handler, so each step is recorded as it happens and not only the
  // last. The plus sign turns the lambda into a plain function pointer, which G_CALLBACK needs.
  const gulong handler =
      g_signal_connect(storage.object(), "notify::phase", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
                         static_cast<std::vector<vyx::FilestoragePhase>*>(data)->push_back(
                             vyx::FilestoragePhase::from_raw(vyx_filestorage_get_phase(VYX_FILESTORAGE(object))));
                       }),
                       &seen);
  // Six values, six notifications. 1 is Listing, 0 is Idle and 2 is Failed, while 3 and -1 have no
  // name and must read as Unknown.
  for (int phase : {1, 0, 1, 2, 3, -1}) vyx_standin_set(storage.raw(), "phase", phase, nullptr);
  // The handler writes to the local list "seen", so it has to go before that list does. Later
  // changes to the storage then leave the list alone.
  g_signal_handler_disconnect(storage.object(), handler);
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0], vyx::FilestoragePhase::Listing);
  EXPECT_EQ(seen[1], vyx::FilestoragePhase::Idle);
  EXPECT_EQ(seen[2], vyx::FilestoragePhase::Listing);
  EXPECT_EQ(seen[3], vyx::FilestoragePhase::Failed);
  EXPECT_EQ(seen[4], vyx::FilestoragePhase::Unknown);
  EXPECT_EQ(seen[4].raw(), 3);
  EXPECT_EQ(storage.phase(), vyx::FilestoragePhase::Unknown);
  // Only the raw number tells -1 from the 3 before it, since both compare equal to Unknown.
  EXPECT_EQ(storage.phase().raw(), -1);
  EXPECT_EQ(storage.property<std::int32_t>("phase"), -1);

  vyx_standin_set(storage.raw(), "status", 2, nullptr);
  EXPECT_EQ(storage.status(), vyx::FeatureStatus::Available);
}

TEST_F(FilestorageStateTest, TheModelItsItemsAndTheirSizeAndTimestamp) {
  auto storage = client->filestorage();
  Unique<GDateTime> when(g_date_time_new_utc(2026, 12, 14, 9, 30, 5));
  // The argument before the size is the kind, 0 for a folder and 1 for a file. The size of 1
  // shifted by 40 is 1099511627776 bytes, far beyond 32 bits, so a narrowed size would show.
  VyxFilestorageItem* items[] = {
      vyx_standin_filestorage_item_new("docs", "docs", 0, 0, nullptr),
      vyx_standin_filestorage_item_new("docs/big.iso", "big.iso", 1, 1ull << 40, when.get())};
  vyx_standin_filestorage_set_items(storage.raw(), items, 2);
  // The storage keeps its own references, so the test releases those it got from creating the
  // items.
  for (auto* item : items) g_object_unref(item);

  EXPECT_EQ(storage.n_items(), 2u);
  auto model = storage.model();
  ASSERT_EQ(g_list_model_get_n_items(model.get()), 2u);
  EXPECT_EQ(g_list_model_get_item_type(model.get()), vyx::FilestorageItem::static_type());
  // As with the collaborators, the model returns a new reference for each item and the wrapper
  // takes it over.
  vyx::FilestorageItem folder(
      Ref<VyxFilestorageItem>::adopt(static_cast<VyxFilestorageItem*>(g_list_model_get_item(model.get(), 0))));
  vyx::FilestorageItem file(
      Ref<VyxFilestorageItem>::adopt(static_cast<VyxFilestorageItem*>(g_list_model_get_item(model.get(), 1))));
  EXPECT_EQ(folder.item_type(), vyx::FilestorageItemType::Folder);
  EXPECT_EQ(folder.size(), 0u);
  EXPECT_FALSE(folder.timestamp()) << "a storage that does not say when gives none";
  EXPECT_EQ(file.display_name(), "big.iso");
  EXPECT_EQ(file.size(), 1ull << 40);
  auto timestamp = file.timestamp();
  ASSERT_TRUE(timestamp);
  // Compares the moments and not the pointers, so the binding is free to return a different object
  // for the same time.
  EXPECT_TRUE(g_date_time_equal(timestamp->get(), when.get()));
}

}  // namespace services_test
}  // namespace
