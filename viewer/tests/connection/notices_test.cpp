// The three notices of a session: the printed-file notification in the client's notification
// store, the idle warning on the desktop, and the disconnect confirmation dialog.
//
// The binary runs on a private session bus that starts nothing on demand (dbus-run-session with
// private-bus.conf), with the fake desktop notification server of this process owning both
// notification interfaces. The idle warning is checked twice: in this process, through a
// registered application of its own and GLib's default backend (GTK's interface, since the fake
// server owns it); and through the viewer program itself, started as child processes, where the
// program's own start-up chooses the backend: a non-unique viewer (the client's marker, or
// "--standalone") whose application id another process holds must get "Reset" back itself.
// The texts are read once more in another language, from a helper process (notices_text_probe)
// over a test catalogue.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <pango/pango.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"
#include "protocol/viewer_child.hpp"
#include "tests/e2e/support/fake_notification_server.hpp"
#include "tests/e2e/support/viewer_harness.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/subprocess.hpp"
#include "viewer/src/connection/disconnect_confirmation.hpp"
#include "viewer/src/connection/vyx_connection_viewer.hpp"
#include "viewer/src/connection/vyx_connection_viewer_idle_notification.hpp"
#include "viewer/tests/connection/reconnection_fixture.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"
#include "vyx-standin/control.h"
#include "vyx/client.hpp"
#include "vyx/notification_store.hpp"

namespace viewer::connection {
namespace {

namespace glib = corvanes::glib;
using corvanes::testing::drain;
using corvanes::testing::EnvChanges;
using corvanes::testing::FakeNotificationServer;
using corvanes::testing::run_until;
using corvanes::testing::ViewerHarness;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using viewer::testing::LogRecord;
using viewer::testing::press_key;
using viewer::testing::send_close;

constexpr const char kDomain[] = "VYX:viewer";
constexpr const char kViewerModule[] = "viewer::connection_viewer";
constexpr const char kIdleModule[] = "viewer::idle_notification";
constexpr const char kAppId[] = "com.ostrel.corvanesclient";
// The application of this process: an id of its own, so the viewer programs started by the
// tests can own the viewer's.
constexpr const char kTestAppId[] = "com.ostrel.corvanesclient.notices_test";
constexpr const char kReset[] = "vyx_client_reset_idle_timeout";

// GLib chooses its notification backend once per process; nothing may choose it for this one.
const bool backend_left_to_glib = [] {
  g_unsetenv("GNOTIFICATION_BACKEND");
  return true;
}();

// The private bus this binary was started on, as dbus-run-session gave it: the fixture of the
// viewer's GUI tests points the variable at no bus once it sets the process up.
const std::string kSessionBus = [] {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  return std::string(address ? address : "");
}();

// Points this process back at the private bus, before its first use of a bus.
void use_the_private_bus() { g_setenv("DBUS_SESSION_BUS_ADDRESS", kSessionBus.c_str(), TRUE); }

std::string str(const gchar* text) { return text ? text : ""; }

// ---- The printed file

// One notification of a store, as its fields read back.
struct Notice {
  guint64 id = 0;
  std::string heading;
  std::string text;
  int level = -1;
  bool persistent = false;
  std::string labels[2];
  std::string actions[2];
  glib::Unique<GVariant> targets[2];
};

std::vector<Notice> notices_of(const vyx::Client& client) {
  std::vector<Notice> out;
  auto model = client.notification_store().model();
  for (guint i = 0, n = g_list_model_get_n_items(model.get()); i < n; ++i) {
    auto item = glib::adopt_ref(static_cast<GObject*>(g_list_model_get_item(model.get(), i)));
    Notice notice;
    gchar *heading = nullptr, *text = nullptr, *labels[2] = {}, *actions[2] = {};
    GVariant* targets[2] = {};
    gboolean persistent = FALSE;
    g_object_get(item.get(), "id", &notice.id, "heading-text", &heading, "text", &text, "level", &notice.level,
                 "persistent", &persistent, "primary-action-label", &labels[0], "primary-action-name", &actions[0],
                 "primary-action-target", &targets[0], "secondary-action-label", &labels[1], "secondary-action-name",
                 &actions[1], "secondary-action-target", &targets[1], nullptr);
    notice.heading = str(heading);
    notice.text = str(text);
    notice.persistent = persistent != FALSE;
    for (int b = 0; b < 2; ++b) {
      notice.labels[b] = str(labels[b]);
      notice.actions[b] = str(actions[b]);
      notice.targets[b].reset(targets[b]);
      g_free(labels[b]);
      g_free(actions[b]);
    }
    g_free(heading);
    g_free(text);
    out.push_back(std::move(notice));
  }
  return out;
}

class PrintedFileTest : public testing::ViewerWindowTest {};

// A target must be the pair (name, id) of type (st).
::testing::AssertionResult is_target(GVariant* target, const std::string& name, guint64 id) {
  if (!target) return ::testing::AssertionFailure() << "no target";
  if (!g_variant_is_of_type(target, G_VARIANT_TYPE("(st)")))
    return ::testing::AssertionFailure() << "type " << g_variant_get_type_string(target);
  const gchar* got_name = nullptr;
  guint64 got_id = 0;
  g_variant_get(target, "(&st)", &got_name, &got_id);
  if (got_name != name || got_id != id)
    return ::testing::AssertionFailure() << "(" << got_name << ", " << got_id << ")";
  return ::testing::AssertionSuccess();
}

TEST_F(PrintedFileTest, TheNotificationHasItsFieldsAndTheNameStaysLiteral) {
  const struct {
    std::string name;
    std::string text;  // as stored: the notification rows show it as markup
  } cases[] = {
      {"report.pdf", "Print document report.pdf is ready."},
      // Quotes, parentheses and a backslash would end or change a target written by hand.
      {"a'b (c)\\d", "Print document a&apos;b (c)\\d is ready."},
      {"R&D <v2>.pdf", "Print document R&amp;D &lt;v2&gt;.pdf is ready."},
      {"\"q\" 'x', @t (1)", "Print document &quot;q&quot; &apos;x&apos;, @t (1) is ready."},
      {"<b>bold</b>", "Print document &lt;b&gt;bold&lt;/b&gt; is ready."},
      {"Übersicht 報告.pdf", "Print document Übersicht 報告.pdf is ready."},
      {"", "Print document  is ready."},
  };
  auto client = new_client();
  for (const auto& c : cases) {
    const std::size_t before = notices_of(client).size();
    viewer()->on_file_printed(client, c.name);
    auto notices = notices_of(client);
    ASSERT_EQ(notices.size(), before + 1) << c.name;
    const Notice& n = notices.back();
    EXPECT_EQ(n.heading, "File printed.");
    EXPECT_EQ(n.text, c.text);
    // The text parses as markup and shows the name as it is.
    glib::Unique<GError> error;
    gchar* plain = nullptr;
    EXPECT_TRUE(pango_parse_markup(n.text.c_str(), -1, 0, nullptr, &plain, nullptr, error.out()))
        << c.name << ": " << (error ? error->message : "");
    EXPECT_EQ(str(plain), "Print document " + c.name + " is ready.");
    g_free(plain);
    EXPECT_EQ(n.level, 0);
    EXPECT_TRUE(n.persistent);
    EXPECT_EQ(n.labels[0], "Open It");
    EXPECT_EQ(n.actions[0], "notification.printer-open-print");
    EXPECT_EQ(n.labels[1], "Discard");
    EXPECT_EQ(n.actions[1], "notification.printer-discard-print");
    EXPECT_TRUE(is_target(n.targets[0].get(), c.name, n.id)) << c.name;
    EXPECT_TRUE(is_target(n.targets[1].get(), c.name, n.id)) << c.name;
    EXPECT_THAT(log().take(kDomain), ElementsAre(LogRecord{kDomain, G_LOG_LEVEL_INFO, kViewerModule,
                                                           "Print file " + c.name + " is ready."}));
  }
}

TEST_F(PrintedFileTest, EachPrintedFileGetsANotificationOfItsOwnOnItsClient) {
  auto client = new_client();
  auto other = new_client();
  for (const char* name : {"one.pdf", "two.pdf", "one.pdf"}) viewer()->on_file_printed(client, name);
  auto notices = notices_of(client);
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_TRUE(notices_of(other).empty());
  // Every notification names itself in its targets, so each button acts on its own row.
  EXPECT_NE(notices[0].id, notices[2].id);
  const char* names[] = {"one.pdf", "two.pdf", "one.pdf"};
  for (std::size_t i = 0; i < notices.size(); ++i) {
    EXPECT_TRUE(is_target(notices[i].targets[0].get(), names[i], notices[i].id));
    EXPECT_TRUE(is_target(notices[i].targets[1].get(), names[i], notices[i].id));
  }
}

TEST_F(PrintedFileTest, ANameThatIsNotUtf8IsNamedWithItsBadBytesReplaced) {
  auto client = new_client();
  viewer()->on_file_printed(client, "bad\xff(1).pdf");
  auto notices = notices_of(client);
  ASSERT_EQ(notices.size(), 1u);
  const std::string shown = "bad\xef\xbf\xbd(1).pdf";
  EXPECT_EQ(notices[0].text, "Print document " + shown + " is ready.");
  EXPECT_TRUE(is_target(notices[0].targets[0].get(), shown, notices[0].id));
  EXPECT_TRUE(is_target(notices[0].targets[1].get(), shown, notices[0].id));
  EXPECT_THAT(log().take(kDomain),
              ElementsAre(LogRecord{kDomain, G_LOG_LEVEL_WARNING, kViewerModule,
                                    "The name of print file " + shown + " is not valid UTF-8"},
                          LogRecord{kDomain, G_LOG_LEVEL_INFO, kViewerModule, "Print file " + shown + " is ready."}));
}

// The printer's signal through the connection road: a session connected by the widget, then
// dropped and reconnected by it several times.
class PrintedFileRoadTest : public testing::ReconnectionFixture {};

TEST_F(PrintedFileRoadTest, EachPrintedFileGivesOneNotificationAcrossReconnections) {
  ASSERT_NO_FATAL_FAILURE(connect_session());
  ASSERT_THAT(events_, ElementsAre("established h.example:443"));
  ASSERT_NO_FATAL_FAILURE(arm_reconnection(5));
  const vyx::Client client = *viewer()->client();
  auto print = [&](const std::string& name) {
    vyx_standin_emit(client.printer().raw(), "file-printed", name.c_str());
    drain();
  };
  print("a'b (c)\\d & <x>.pdf");
  auto notices = notices_of(client);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "Print document a&apos;b (c)\\d &amp; &lt;x&gt;.pdf is ready.");
  EXPECT_EQ(notices[0].actions[0], "notification.printer-open-print");
  EXPECT_TRUE(is_target(notices[0].targets[0].get(), "a'b (c)\\d & <x>.pdf", notices[0].id));
  EXPECT_TRUE(is_target(notices[0].targets[1].get(), "a'b (c)\\d & <x>.pdf", notices[0].id));

  for (std::size_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    events_.clear();
    ASSERT_NO_FATAL_FAILURE(lose_connection(4));
    ASSERT_TRUE(run_until([&] { return !events_.empty(); }));
    ASSERT_THAT(events_, ElementsAre("established h.example:443"));
    ASSERT_TRUE(viewer()->client());
    ASSERT_EQ(viewer()->client()->raw(), client.raw()) << "the same client reconnected";
    const std::string name = "round-" + std::to_string(round) + ".pdf";
    print(name);
    notices = notices_of(client);
    ASSERT_EQ(notices.size(), 1 + round) << "one notification per printed file";
    EXPECT_TRUE(is_target(notices.back().targets[0].get(), name, notices.back().id));
  }

  // Detached from the widget, the client's printer reaches no notice any more.
  viewer()->set_client(std::nullopt);
  print("after.pdf");
  EXPECT_EQ(notices_of(client).size(), 4u);
}

// ---- The idle warning in this process

// The fake notification server of this process, started on first use and kept to the end:
// GLib settles on its default backend at the first notification, and finds GTK's interface owned.
FakeNotificationServer* notification_server(std::string* why) {
  static FakeNotificationServer* server = nullptr;
  static std::string failure;
  if (!server && failure.empty()) {
    use_the_private_bus();
    auto* started = new FakeNotificationServer();
    if (started->start(&failure)) {
      server = started;
    } else {
      delete started;
      if (failure.empty()) failure = "the notification server did not start";
    }
  }
  if (!server) *why = failure;
  return server;
}

// A registered application of this process, the default one (GLib needs one to send through).
GApplication* test_application(std::string* why) {
  static GApplication* application = nullptr;
  static std::string failure;
  if (!application && failure.empty()) {
    use_the_private_bus();
    GApplication* made = g_application_new(kTestAppId, G_APPLICATION_DEFAULT_FLAGS);
    glib::Unique<GError> error;
    if (g_application_register(made, nullptr, error.out())) {
      application = made;
      g_application_set_default(application);
    } else {
      failure = error ? error->message : "the application did not register";
      g_object_unref(made);
    }
  }
  if (!application) *why = failure;
  return application;
}

// The notification as GTK's interface carries it.
struct Shown {
  std::string title;
  std::string body;
  std::vector<std::pair<std::string, std::string>> buttons;  // label, detailed action
};

Shown shown_from(const std::string& serialized) {
  Shown shown;
  glib::Unique<GError> error;
  glib::Unique<GVariant> dict{
      g_variant_parse(G_VARIANT_TYPE_VARDICT, serialized.c_str(), nullptr, nullptr, error.out())};
  if (!dict) {
    ADD_FAILURE() << serialized << ": " << error->message;
    return shown;
  }
  const gchar* text = nullptr;
  if (g_variant_lookup(dict.get(), "title", "&s", &text)) shown.title = text;
  if (g_variant_lookup(dict.get(), "body", "&s", &text)) shown.body = text;
  if (glib::Unique<GVariant> buttons{g_variant_lookup_value(dict.get(), "buttons", G_VARIANT_TYPE("aa{sv}"))}) {
    for (gsize i = 0, n = g_variant_n_children(buttons.get()); i < n; ++i) {
      glib::Unique<GVariant> button{g_variant_get_child_value(buttons.get(), i)};
      const gchar *label = nullptr, *action = nullptr;
      g_variant_lookup(button.get(), "label", "&s", &label);
      g_variant_lookup(button.get(), "action", "&s", &action);
      shown.buttons.emplace_back(str(label), str(action));
    }
  }
  return shown;
}

// The deadline given in ISO 8601 form.
glib::Unique<GDateTime> at(const char* iso) {
  glib::Unique<GDateTime> time{g_date_time_new_from_iso8601(iso, nullptr)};
  EXPECT_TRUE(time) << iso;
  return time;
}

class IdleWarningTest : public viewer::testing::SessionDialogTest {
 protected:
  void SetUp() override {
    SessionDialogTest::SetUp();
    if (IsSkipped()) return;
    if (kSessionBus.empty()) GTEST_SKIP() << "needs the private session bus";
    std::string why;
    server_ = notification_server(&why);
    ASSERT_TRUE(server_) << why;
    ASSERT_TRUE(test_application(&why)) << why;
    // This process was started with the local time zone fixed nine hours east of UTC.
    ASSERT_STREQ(g_getenv("TZ"), "JST-9");
    added_from_ = server_->gtk_notifications().size();
    removed_from_ = server_->gtk_removed().size();
    notified_from_ = server_->notifications().size();
    log().take();
  }

  vyx::Client client_with_session(const char* session_id) {
    auto client = new_client();
    vyx_standin_set(client.raw(), "session-id", session_id, nullptr);
    return client;
  }

  // The AddNotification calls of this test.
  std::vector<FakeNotificationServer::GtkNotification> added() const {
    const auto& all = server_->gtk_notifications();
    return {all.begin() + static_cast<std::ptrdiff_t>(added_from_), all.end()};
  }
  std::vector<std::pair<std::string, std::string>> removed() const {
    const auto& all = server_->gtk_removed();
    return {all.begin() + static_cast<std::ptrdiff_t>(removed_from_), all.end()};
  }
  bool wait_for_added(std::size_t count) {
    return run_until([&] { return added().size() >= count; });
  }
  // Nothing of this test went through the freedesktop interface.
  bool nothing_notified() const { return server_->notifications().size() == notified_from_; }

  FakeNotificationServer* server_ = nullptr;

 private:
  std::size_t added_from_ = 0;
  std::size_t removed_from_ = 0;
  std::size_t notified_from_ = 0;
};

TEST_F(IdleWarningTest, TheWarningShowsTheDeadlineInLocalTimeWithItsResetButton) {
  const struct {
    const char* deadline;
    const char* shown;
  } cases[] = {
      {"2026-12-14T05:05:09Z", "14:05:09"},
      {"2026-12-14T14:05:09+09:00", "14:05:09"},
      {"2026-07-01T23:00:00-05:00", "13:00:00"},
      {"2026-01-01T00:00:00+09:00", "00:00:00"},
      // The last second that local time can show, and the first it cannot (year 10000 here).
      {"9999-12-31T14:59:59Z", "23:59:59"},
      {"9999-12-31T15:00:00Z", "Unknown"},
      {"9999-12-31T23:59:59Z", "Unknown"},
  };
  std::size_t sent = 0;
  for (const auto& c : cases) {
    const std::string session = std::string("t-") + std::to_string(sent);
    auto client = client_with_session(session.c_str());
    VyxConnectionViewer::on_idle_warning(client, at(c.deadline).get());
    ASSERT_TRUE(wait_for_added(++sent)) << c.deadline;
    const auto call = added().back();
    EXPECT_EQ(call.app_id, kTestAppId);
    EXPECT_EQ(call.id, "vyx.idle-warning." + session);
    const Shown shown = shown_from(call.notification);
    EXPECT_EQ(shown.title, "Connection to session '" + session + "' is idle");
    EXPECT_EQ(shown.body, std::string("You will get disconnected at '") + c.shown + "'") << c.deadline;
    EXPECT_THAT(shown.buttons, ElementsAre(std::pair<std::string, std::string>{"Reset", "app.reset-idle-timeout"}));
    EXPECT_THAT(log().take(kDomain), ElementsAre(LogRecord{kDomain, G_LOG_LEVEL_INFO, kIdleModule,
                                                           "Showing idle warning notification for session '" + session +
                                                               "' to be disconnected at '" + c.shown + "'"}));
  }
  EXPECT_THAT(removed(), IsEmpty());
  EXPECT_TRUE(nothing_notified()) << "this process's default backend is GTK's interface";
}

TEST_F(IdleWarningTest, ALaterWarningReplacesTheSessionsOwnAndNoneWithdrawsOnlyIt) {
  auto first = client_with_session("desk-1");
  auto second = client_with_session("desk-2");
  VyxConnectionViewer::on_idle_warning(first, at("2026-12-14T01:00:00Z").get());
  VyxConnectionViewer::on_idle_warning(second, at("2026-12-14T02:00:00Z").get());
  VyxConnectionViewer::on_idle_warning(first, at("2026-12-14T03:30:00Z").get());
  ASSERT_TRUE(wait_for_added(3));
  // One id per session: the server keeps one warning for it, the later one.
  std::map<std::string, std::string> bodies;
  for (const auto& call : added()) bodies[call.id] = shown_from(call.notification).body;
  EXPECT_THAT(bodies, ElementsAre(std::pair<const std::string, std::string>{"vyx.idle-warning.desk-1",
                                                                            "You will get disconnected at '12:30:00'"},
                                  std::pair<const std::string, std::string>{
                                      "vyx.idle-warning.desk-2", "You will get disconnected at '11:00:00'"}));
  log().take();
  VyxConnectionViewer::on_idle_warning(first, nullptr);
  ASSERT_TRUE(run_until([&] { return !removed().empty(); }));
  // A later warning of the other session is the barrier: whatever the withdrawal sent came first.
  VyxConnectionViewer::on_idle_warning(second, at("2026-12-14T04:00:00Z").get());
  ASSERT_TRUE(wait_for_added(4));
  EXPECT_THAT(removed(), ElementsAre(std::pair<std::string, std::string>{kTestAppId, "vyx.idle-warning.desk-1"}));
  auto records = log().take(kDomain);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0], (LogRecord{kDomain, G_LOG_LEVEL_INFO, kIdleModule,
                                   "Withdrawing idle warning notification for session 'desk-1'"}));
}

TEST_F(IdleWarningTest, WithoutASessionIdNothingIsShownOrWithdrawn) {
  auto client = new_client();
  ASSERT_FALSE(client.session_id());
  VyxConnectionViewer::on_idle_warning(client, at("2026-12-14T05:05:09Z").get());
  VyxConnectionViewer::on_idle_warning(client, nullptr);
  idle_notification::show_idle_warning(client, at("2026-12-14T05:05:09Z").get());
  idle_notification::withdraw_idle_warning(client);
  EXPECT_THAT(log().take(kDomain), IsEmpty());
  // A warning with a session id afterwards: the server sees it as the first and only call.
  auto barrier = client_with_session("barrier");
  VyxConnectionViewer::on_idle_warning(barrier, at("2026-12-14T05:05:09Z").get());
  ASSERT_TRUE(wait_for_added(1));
  drain();
  ASSERT_EQ(added().size(), 1u);
  EXPECT_EQ(added()[0].id, "vyx.idle-warning.barrier");
  EXPECT_THAT(removed(), IsEmpty());
}

TEST_F(IdleWarningTest, ASessionIdThatIsNotUtf8IsUsedWithItsBadBytesReplaced) {
  auto client = client_with_session("s\xfe-1");
  const std::string shown = "s\xef\xbf\xbd-1";
  VyxConnectionViewer::on_idle_warning(client, at("2026-12-14T05:05:09Z").get());
  ASSERT_TRUE(wait_for_added(1));
  EXPECT_EQ(added()[0].id, "vyx.idle-warning." + shown);
  EXPECT_EQ(shown_from(added()[0].notification).title, "Connection to session '" + shown + "' is idle");
  VyxConnectionViewer::on_idle_warning(client, nullptr);
  ASSERT_TRUE(run_until([&] { return !removed().empty(); }));
  EXPECT_EQ(removed()[0].second, "vyx.idle-warning." + shown);
  auto records = log().take(kDomain);
  EXPECT_THAT(records, Contains(LogRecord{kDomain, G_LOG_LEVEL_WARNING, kIdleModule,
                                          "Session id '" + shown + "' is not valid UTF-8"}));
}

TEST_F(IdleWarningTest, TheClientsSignalReachesTheWarningWhileTheWidgetHoldsTheClient) {
  GtkWidget* window = adopt_toplevel(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  auto viewer = VyxConnectionViewer::create();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(viewer.get()));
  auto client = client_with_session("sig-1");
  viewer->set_client(client);
  auto deadline = at("2026-12-14T05:05:09Z");
  vyx_standin_emit(client.raw(), "idle-warning-notification", deadline.get());
  ASSERT_TRUE(wait_for_added(1));
  EXPECT_EQ(added()[0].id, "vyx.idle-warning.sig-1");
  EXPECT_EQ(shown_from(added()[0].notification).body, "You will get disconnected at '14:05:09'");
  vyx_standin_emit(client.raw(), "idle-warning-notification", static_cast<GDateTime*>(nullptr));
  ASSERT_TRUE(run_until([&] { return !removed().empty(); }));
  EXPECT_EQ(removed()[0].second, "vyx.idle-warning.sig-1");
  // Detached, the client's warnings no longer reach the desktop.
  viewer->set_client(std::nullopt);
  log().take();
  vyx_standin_emit(client.raw(), "idle-warning-notification", deadline.get());
  EXPECT_THAT(log().take(kDomain), Not(Contains(::testing::Field(&LogRecord::module_path, kIdleModule))));
  gtk_widget_destroy(window);
  viewer = {};
}

// ---- The disconnect confirmation

class DisconnectConfirmationTest : public viewer::testing::SessionDialogTest {
 protected:
  void SetUp() override {
    SessionDialogTest::SetUp();
    if (IsSkipped()) return;
    parent_ = adopt_toplevel(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_widget_show(parent_);
  }

  static std::vector<GtkWidget*> buttons_of(GtkWidget* dialog) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* area = gtk_dialog_get_action_area(GTK_DIALOG(dialog));
    G_GNUC_END_IGNORE_DEPRECATIONS
    std::vector<GtkWidget*> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* item = children; item; item = item->next) out.push_back(GTK_WIDGET(item->data));
    g_list_free(children);
    return out;
  }

  GtkWidget* parent_ = nullptr;
};

TEST_F(DisconnectConfirmationTest, AModalQuestionWithCancelAsDefaultAndADestructiveDisconnect) {
  GtkWidget* dialog = new_disconnect_confirmation_dialog(GTK_WINDOW(parent_));
  ASSERT_TRUE(GTK_IS_MESSAGE_DIALOG(dialog));
  glib::WeakRef<GtkWidget> alive(dialog);
  EXPECT_FALSE(gtk_widget_get_visible(dialog)) << "returned unshown";
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(parent_));
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_TRUE(gtk_window_get_destroy_with_parent(GTK_WINDOW(dialog)));
  GtkMessageType type = GTK_MESSAGE_OTHER;
  gchar *text = nullptr, *secondary = nullptr;
  gboolean markup = FALSE;
  g_object_get(dialog, "message-type", &type, "text", &text, "use-markup", &markup, "secondary-text", &secondary,
               nullptr);
  EXPECT_EQ(type, GTK_MESSAGE_QUESTION);
  EXPECT_EQ(str(text), "\n<big><b>Are you sure you want to disconnect?</b></big>");
  EXPECT_TRUE(markup);
  EXPECT_EQ(secondary, nullptr);
  g_free(text);
  g_free(secondary);
  // The label shows the question itself, not the tags.
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
  ASSERT_NE(labels, nullptr);
  EXPECT_EQ(str(gtk_label_get_text(GTK_LABEL(labels->data))), "\nAre you sure you want to disconnect?");
  g_list_free(labels);

  auto buttons = buttons_of(dialog);
  ASSERT_EQ(buttons.size(), 2u) << "no standard buttons besides the two";
  EXPECT_EQ(str(gtk_button_get_label(GTK_BUTTON(buttons[0]))), "_Cancel");
  EXPECT_EQ(str(gtk_button_get_label(GTK_BUTTON(buttons[1]))), "_Disconnect");
  EXPECT_TRUE(gtk_button_get_use_underline(GTK_BUTTON(buttons[0])));
  EXPECT_TRUE(gtk_button_get_use_underline(GTK_BUTTON(buttons[1])));
  EXPECT_EQ(gtk_dialog_get_response_for_widget(GTK_DIALOG(dialog), buttons[0]), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(gtk_dialog_get_response_for_widget(GTK_DIALOG(dialog), buttons[1]), GTK_RESPONSE_YES);
  EXPECT_FALSE(gtk_style_context_has_class(gtk_widget_get_style_context(buttons[0]), "destructive-action"));
  EXPECT_TRUE(gtk_style_context_has_class(gtk_widget_get_style_context(buttons[1]), "destructive-action"));
  EXPECT_TRUE(gtk_widget_has_default(buttons[0]));
  EXPECT_FALSE(gtk_widget_has_default(buttons[1]));

  // Destroyed with its window.
  gtk_widget_destroy(parent_);
  EXPECT_FALSE(alive.lock());
  if (auto left = alive.lock()) gtk_widget_destroy(left.get());
}

TEST_F(DisconnectConfirmationTest, OnlyTheDisconnectButtonAnswersYes) {
  // An answer no action gives: the wait ran out.
  constexpr int kNoAnswer = 4242;
  const struct {
    const char* how;
    std::function<void(GtkWidget* dialog)> act;
    int response;
  } cases[] = {
      {"Escape", [](GtkWidget* d) { EXPECT_TRUE(press_key(d, GDK_KEY_Escape)); }, GTK_RESPONSE_DELETE_EVENT},
      {"window closed", [](GtkWidget* d) { send_close(d); }, GTK_RESPONSE_DELETE_EVENT},
      {"Return", [](GtkWidget* d) { EXPECT_TRUE(press_key(d, GDK_KEY_Return)); }, GTK_RESPONSE_CANCEL},
      {"Alt+C", [](GtkWidget* d) { EXPECT_TRUE(press_key(d, GDK_KEY_c, GDK_MOD1_MASK)); }, GTK_RESPONSE_CANCEL},
      {"_Cancel clicked", [](GtkWidget* d) { gtk_button_clicked(GTK_BUTTON(buttons_of(d)[0])); }, GTK_RESPONSE_CANCEL},
      {"Alt+D", [](GtkWidget* d) { EXPECT_TRUE(press_key(d, GDK_KEY_d, GDK_MOD1_MASK)); }, GTK_RESPONSE_YES},
      {"_Disconnect clicked", [](GtkWidget* d) { gtk_button_clicked(GTK_BUTTON(buttons_of(d)[1])); }, GTK_RESPONSE_YES},
  };
  for (const auto& c : cases) {
    GtkWidget* dialog = new_disconnect_confirmation_dialog(GTK_WINDOW(parent_));
    // Run as the callers run it; the action comes from an idle once the dialog is on screen.
    struct Step {
      GtkWidget* dialog;
      const std::function<void(GtkWidget*)>* act;
    } step{dialog, &c.act};
    g_signal_connect(dialog, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       g_idle_add(
                           [](gpointer s) -> gboolean {
                             auto* step = static_cast<Step*>(s);
                             (*step->act)(step->dialog);
                             return G_SOURCE_REMOVE;
                           },
                           data);
                       return FALSE;
                     }),
                     &step);
    GSource* limit =
        g_timeout_source_new(static_cast<guint>(corvanes::testing::scaled(corvanes::testing::kWaitLimit).count()));
    g_source_set_callback(
        limit,
        [](gpointer d) -> gboolean {
          gtk_dialog_response(GTK_DIALOG(d), kNoAnswer);
          return G_SOURCE_REMOVE;
        },
        dialog, nullptr);
    g_source_attach(limit, nullptr);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    g_source_destroy(limit);
    g_source_unref(limit);
    EXPECT_EQ(response, c.response) << c.how;
    gtk_widget_destroy(dialog);
    drain();
  }
}

// ---- The texts in another language

TEST(NoticesInAnotherLanguage, EveryTextComesFromTheViewersCatalogue) {
  if (kSessionBus.empty()) GTEST_SKIP() << "needs the private session bus";
  std::string why;
  VIEWER_REQUIRE_SESSION_DIALOGS();
  FakeNotificationServer* server = notification_server(&why);
  ASSERT_TRUE(server) << why;
  const std::size_t added_from = server->gtk_notifications().size();

  // The helper process sends its warning to this process's server: wait without blocking it.
  auto launcher = corvanes::testing::subprocess_launcher(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE),
      {{"LANGUAGE", "xx"},
       {"DBUS_SESSION_BUS_ADDRESS", kSessionBus},
       {"GNOTIFICATION_BACKEND", std::nullopt},
       {"VYX_STANDIN_DEMO", "0"},
       {"VYX_STANDIN_SCENARIO", std::nullopt},
       {"VYX_STANDIN_CONTROL", std::nullopt}});
  const char* argv[] = {NOTICES_TEXT_PROBE, NOTICES_LOCALE_DIR, nullptr};
  glib::Unique<GError> error;
  glib::Ref<GSubprocess> probe = glib::adopt_ref(g_subprocess_launcher_spawnv(launcher.get(), argv, error.out()));
  ASSERT_TRUE(probe) << error->message;
  struct Output {
    bool done = false;
    gchar* out = nullptr;
    gchar* err = nullptr;
  } output;
  g_subprocess_communicate_utf8_async(
      probe.get(), nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Output*>(data);
        g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &o->out, &o->err, nullptr);
        o->done = true;
      },
      &output);
  const bool ended = run_until([&] { return output.done; });
  if (!ended) g_subprocess_force_exit(probe.get());
  ASSERT_TRUE(run_until([&] { return output.done; }));
  const std::string out = str(output.out), err = str(output.err);
  g_free(output.out);
  g_free(output.err);
  ASSERT_TRUE(ended);
  ASSERT_TRUE(g_subprocess_wait(probe.get(), nullptr, nullptr));
  ASSERT_TRUE(g_subprocess_get_if_exited(probe.get()));
  ASSERT_EQ(g_subprocess_get_exit_status(probe.get()), 0) << err;

  EXPECT_EQ(out,
            "heading-text=Fichier imprimé.\n"
            "text=R&amp;D.pdf : document prêt.\n"
            "primary-action-label=Ouvrir\n"
            "secondary-action-label=Jeter\n"
            // The translation is markup-escaped inside the dialog's own tags.
            "question=\n<big><b>Se déconnecter &amp; partir ?</b></big>\n"
            "cancel=_Annuler\n"
            "disconnect=_Déconnecter\n");
  ASSERT_TRUE(run_until([&] { return server->gtk_notifications().size() > added_from; }));
  const auto& sent = server->gtk_notifications()[added_from];
  EXPECT_EQ(sent.id, "vyx.idle-warning.s-7");
  const Shown shown = shown_from(sent.notification);
  EXPECT_EQ(shown.title, "Session « s-7 » inactive");
  EXPECT_EQ(shown.body, "Déconnexion à 14:05:09 !");
  EXPECT_THAT(shown.buttons, ElementsAre(std::pair<std::string, std::string>{"Relancer", "app.reset-idle-timeout"}));
}

// ---- The idle warning through the viewer program

// The number after "key": in a JSON answer of the control socket.
std::optional<long> json_number(const std::string& json, const char* key) {
  std::smatch match;
  if (!std::regex_search(json, match, std::regex(std::string("\"") + key + "\":(-?[0-9]+)"))) return std::nullopt;
  return std::stol(match[1]);
}

class IdleWarningProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kSessionBus.empty()) GTEST_SKIP() << "needs the private session bus";
    std::string why;
    // The process set-up of the GUI tests comes first: it must run before any thread starts,
    // and the notification server's bus connection starts one.
    VIEWER_REQUIRE_SESSION_DIALOGS();
    server_ = notification_server(&why);
    ASSERT_TRUE(server_) << why;
    notified_from_ = server_->notifications().size();
    added_from_ = server_->gtk_notifications().size();
    closed_from_ = server_->closed().size();
  }

  // A viewer program with a session of that id, connected; `args` and `env` come first.
  std::unique_ptr<ViewerHarness> connected_viewer(const std::string& session, std::vector<std::string> args,
                                                  EnvChanges env) {
    ViewerHarness::Options options;
    options.argv = {VYX_VIEWER_PROGRAM};
    for (auto& a : args) options.argv.push_back(a);
    options.argv.push_back("https://" + session + ".example:4172#" + session);
    options.scenario = R"({"sessions": [{"id": ")" + session + R"(", "auth-token": "t"}]})";
    options.control = true;
    // Any GLib critical stops the program, and so fails the case.
    options.env = {{"GSETTINGS_SCHEMA_DIR", VYX_VIEWER_SCHEMA_DIR},
                   {"GSETTINGS_BACKEND", "memory"},
                   {"NO_AT_BRIDGE", "1"},
                   {"G_DEBUG", "fatal-criticals"},
                   {"TZ", "JST-9"},
                   {"DBUS_SESSION_BUS_ADDRESS", kSessionBus},
                   {"GNOTIFICATION_BACKEND", std::nullopt},
                   {corvanes::protocol::kViewerChildVariable, std::nullopt}};
    for (auto& change : env) options.env.push_back(change);
    auto viewer = std::make_unique<ViewerHarness>(options);
    std::string error;
    EXPECT_TRUE(viewer->start(&error)) << error;
    EXPECT_TRUE(run_until([&] {
      return json_number(viewer->command(R"({"op":"get","object":"client","property":"status"})"), "value") == 3;
    })) << session
        << " did not connect";
    return viewer;
  }

  static void emit_deadline(ViewerHarness& viewer, const std::string& iso) {
    int status = -1;
    const std::string answer = viewer.command(
        R"({"op":"emit","object":"client","signal":"idle-warning-notification","args":[")" + iso + R"("]})", &status);
    EXPECT_EQ(status, 0) << answer;
  }

  // A call the viewer that sent `notification` answers from its main loop: D-Bus keeps the order
  // of its messages, so the server's reply to that notification has been taken in by then (GLib's
  // backend replaces a notification by the id that reply gave).
  ::testing::AssertionResult settled(const FakeNotificationServer::FreedesktopNotification& notification) {
    glib::Unique<GError> error;
    glib::Unique<GVariant> reply{g_dbus_connection_call_sync(
        server_->connection(), notification.sender.c_str(), "/com/ostrel/corvanesclient", "org.gtk.Actions", "List",
        nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out())};
    if (!reply) return ::testing::AssertionFailure() << error->message;
    return ::testing::AssertionSuccess();
  }

  static long resets(ViewerHarness& viewer) {
    return json_number(viewer.command(std::string(R"({"op":"calls","operation":")") + kReset + R"("})"), "count")
        .value_or(-1);
  }

  std::vector<FakeNotificationServer::FreedesktopNotification> notified() const {
    const auto& all = server_->notifications();
    return {all.begin() + static_cast<std::ptrdiff_t>(notified_from_), all.end()};
  }
  std::vector<FakeNotificationServer::GtkNotification> added() const {
    const auto& all = server_->gtk_notifications();
    return {all.begin() + static_cast<std::ptrdiff_t>(added_from_), all.end()};
  }
  std::vector<std::uint32_t> closed() const {
    const auto& all = server_->closed();
    return {all.begin() + static_cast<std::ptrdiff_t>(closed_from_), all.end()};
  }

  FakeNotificationServer* server_ = nullptr;
  std::size_t notified_from_ = 0;
  std::size_t added_from_ = 0;
  std::size_t closed_from_ = 0;
};

TEST_F(IdleWarningProgramTest, ANonUniqueViewerGetsResetBackWhileAnotherProcessHoldsTheName) {
  // The holder: a viewer started by the user, the single instance, with a session of its own.
  auto holder = connected_viewer("holder", {}, {});
  const struct {
    const char* how;
    std::vector<std::string> args;
    EnvChanges env;
  } cases[] = {
      {"the client's marker", {}, {{corvanes::protocol::kViewerChildVariable, corvanes::protocol::kViewerChildValue}}},
      {"--standalone", {"--standalone"}, {}},
      {"-s", {"-s"}, {}},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const std::string session = "child" + std::to_string(++round);
    const std::size_t from = notified().size();
    const std::size_t closed_before = closed().size();
    auto child = connected_viewer(session, c.args, c.env);
    emit_deadline(*child, "2026-12-14T05:05:09Z");
    ASSERT_TRUE(run_until([&] { return notified().size() >= from + 1; }));
    const auto first = notified()[from];
    EXPECT_EQ(first.summary, "Connection to session '" + session + "' is idle");
    EXPECT_EQ(first.body, "You will get disconnected at '14:05:09'");
    EXPECT_THAT(first.actions, ElementsAre("app.reset-idle-timeout", "Reset"));
    EXPECT_EQ(first.replaces_id, 0u);
    // A later deadline replaces it.
    ASSERT_TRUE(settled(first));
    emit_deadline(*child, "2026-12-14T05:40:00Z");
    ASSERT_TRUE(run_until([&] { return notified().size() >= from + 2; }));
    const auto second = notified()[from + 1];
    EXPECT_EQ(second.replaces_id, first.id);
    EXPECT_EQ(second.body, "You will get disconnected at '14:40:00'");
    // "Reset" pressed on the desktop reaches this viewer's session, not the holder's.
    ASSERT_TRUE(settled(second));
    ASSERT_TRUE(server_->invoke_action(second.id, second.actions[0]));
    EXPECT_TRUE(run_until([&] { return resets(*child) == 1; }));
    EXPECT_EQ(resets(*holder), 0);
    // The SDK's own warning: the reset withdraws it, and the desktop's notification closes.
    int status = -1;
    const std::string armed_answer =
        child->command(R"({"op":"idle-warning","warning-ms":0,"timeout-ms":600000})", &status);
    ASSERT_EQ(status, 0) << armed_answer;
    ASSERT_TRUE(run_until([&] { return notified().size() >= from + 3; }));
    const auto armed = notified()[from + 2];
    ASSERT_TRUE(settled(armed));
    ASSERT_TRUE(server_->invoke_action(armed.id, armed.actions[0]));
    EXPECT_TRUE(run_until([&] { return closed().size() > closed_before; }));
    EXPECT_THAT(closed(), Contains(armed.id));
    EXPECT_EQ(resets(*child), 2);
    EXPECT_EQ(resets(*holder), 0);
  }
  EXPECT_THAT(added(), IsEmpty()) << "nothing went through GTK's interface";
}

TEST_F(IdleWarningProgramTest, TheEnvironmentsChoiceOfBackendIsKept) {
  auto holder = connected_viewer("holder", {}, {});
  auto child = connected_viewer("envchild", {"--standalone"}, {{"GNOTIFICATION_BACKEND", "gtk"}});
  emit_deadline(*child, "2026-12-14T05:05:09Z");
  ASSERT_TRUE(run_until([&] { return !added().empty(); }));
  EXPECT_EQ(added()[0].app_id, kAppId);
  EXPECT_EQ(added()[0].id, "vyx.idle-warning.envchild");
  EXPECT_TRUE(notified().empty());
}

TEST_F(IdleWarningProgramTest, AUniqueViewerUsesGLibsDefaultBackendAndItsResetAction) {
  auto viewer = connected_viewer("unique", {}, {});
  emit_deadline(*viewer, "2026-12-14T05:05:09Z");
  ASSERT_TRUE(run_until([&] { return !added().empty(); }));
  EXPECT_EQ(added()[0].app_id, kAppId);
  EXPECT_EQ(added()[0].id, "vyx.idle-warning.unique");
  const Shown shown = shown_from(added()[0].notification);
  EXPECT_EQ(shown.title, "Connection to session 'unique' is idle");
  EXPECT_EQ(shown.body, "You will get disconnected at '14:05:09'");
  EXPECT_THAT(shown.buttons, ElementsAre(std::pair<std::string, std::string>{"Reset", "app.reset-idle-timeout"}));
  EXPECT_TRUE(notified().empty());
  // GTK's notification server activates the button's action on the application by its id.
  glib::Unique<GError> error;
  glib::Unique<GVariant> reply{g_dbus_connection_call_sync(
      server_->connection(), kAppId, "/com/ostrel/corvanesclient", "org.freedesktop.Application", "ActivateAction",
      g_variant_new("(s@av@a{sv})", "reset-idle-timeout", g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0),
                    g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out())};
  ASSERT_TRUE(reply) << error->message;
  EXPECT_TRUE(run_until([&] { return resets(*viewer) == 1; }));
}

}  // namespace
}  // namespace viewer::connection
