// The connection viewer widget on the test display against the SDK stand-in: property
// notifications, the configuration hand-over, attaching and detaching clients with their
// handlers, the smart-card attachment, the small session operations, and the connection road
// from a session target to a connected client or a failure.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"
#include "protocol/corvane_interface.hpp"
#include "tests/support/accessibility.hpp"
#include "tests/support/gdk_events.hpp"
#include "tests/support/notify_counter.hpp"
#include "tests/support/standin.hpp"
#include "tests/support/temp_folder.hpp"
#include "viewer/src/base/status_lines.hpp"
#include "viewer/src/config/connection_config.hpp"
#include "viewer/src/connection/vyx_connection_form.hpp"
#include "viewer/src/connection/vyx_connection_viewer.hpp"
#include "viewer/src/connection/vyx_pre_session_viewer.hpp"
#include "viewer/tests/support/viewer_window_test.hpp"
#include "vyx-standin/control.h"
#include "vyx/client.hpp"
#include "vyx/probe_endpoint.hpp"

namespace viewer::connection {
namespace {
namespace connection_viewer_test {

namespace glib = corvanes::glib;
using corvanes::testing::drain;
using corvanes::testing::notifications;
using corvanes::testing::RecordedCall;
using corvanes::testing::run_until;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::kConnect;
using testing::kConstructed;
using testing::kDomain;
using ::testing::Not;
using viewer::testing::LogRecord;
// Records are told apart by module path. Warnings about connecting and about a failed channel send
// carry the first path, while messages about mapping, smart-card attachment and disposal carry the
// second. Comparing a whole LogRecord therefore also checks which module wrote it.
constexpr const char* kRoad = testing::kViewerLog;
constexpr const char* kImp = testing::kImpLog;
constexpr const char kProbeServer[] = "vyx_client_probe_server_async";
constexpr const char kProbeEndpoints[] = "vyx_probe_endpoints_async";

// The tests read a road's result from events_ rather than from a return value, because the
// connection runs on the main loop. Whoever runs several roads in one test clears events_ in
// between; a leftover entry would make road_ended() true before the next road has begun.
class ConnectionViewerTest : public testing::ViewerWindowTest {
 protected:
  // The road's ends and closing the window are recorded in events_.
  void window_made() override {
    auto& hooks = viewer()->hooks();
    // The entry names the endpoint that won, so a test with several endpoints can tell them apart:
    // if QUIC on port 4433 is refused and TCP follows, the entry reads "established
    // h.example:443".
    hooks.connection_established = [this](VyxConnectionViewer*, const config::VyxEndpoint& endpoint) {
      events_.push_back("established " + endpoint.hostname + ":" + endpoint.port);
    };
    hooks.connect_failed = [this](VyxConnectionViewer*, const vyx::Client&, bool prompt, const corvanes::Error& e) {
      // The prompt flag becomes a word in the entry. A refusal with prompting gives "failed prompt
      // refused", and the row that sets prompt_reconnect to false gives "failed no sessions".
      events_.push_back(std::string("failed ") + (prompt ? "prompt " : "") + e.message);
    };
    // The road closes the session's window itself.
    glib::connect(window_, "destroy", viewer(), [this] {
      // A close made while closing_ is set leaves no entry. The disposal test depends on this: it
      // calls close_window() and then expects events_ to be empty.
      if (!closing_) events_.push_back("destroy window");
      // The pointer must not outlive the widget. Loops over several rows also use the null as the
      // sign that a road closed its window and that make_window() has to run before the next row.
      window_ = nullptr;
    });
  }

  std::unique_ptr<config::ConnectionConfig> make_config(
      const std::function<void(config::ConnectionConfig::Fields&)>& edit = {}) {
    return testing::config_without_proxy(edit);
  }

  // Filters by level alone, so an expectation of no warnings covers all modules that log under
  // kDomain, not just the road.
  std::vector<LogRecord> road_records(GLogLevelFlags level) {
    std::vector<LogRecord> out;
    for (auto& r : log().take(kDomain))
      if (r.level == level) out.push_back(r);
    return out;
  }

  // Host, port, web port and transport of each client built since the last reset.
  std::vector<std::string> built_clients() {
    std::vector<std::string> out;
    // Because the operation name is passed along, i counts constructions only; with a null name,
    // as in calls_of_new_client(), the index runs over all recorded calls.
    for (guint i = 0, n = vyx_standin_count_calls(kConstructed); i < n; ++i) {
      RecordedCall call(vyx_standin_get_call(kConstructed, i));
      // An argument that was not recorded shows as "-". A QUIC client for the default road
      // configuration reads "h.example:4433 web 443 t1", and a WebSocket one "h.example:443 web
      // 443 t0".
      out.push_back(call.arg("host").value_or("-") + ":" + call.arg("port").value_or("-") + " web " +
                    call.arg("web-port").value_or("-") + " t" + call.arg("transport-type").value_or("-"));
    }
    return out;
  }

  // Success, failure and a closed window all count as an end. A road that stops at an error on the
  // form records no event, which is why run_road() also looks at the visible page.
  bool road_ended() { return !events_.empty(); }

  // Entries are in the order they happened, and tests compare that order: after an error without a
  // prompt, "destroy window" comes before "failed no sessions".
  std::vector<std::string> events_;
};

// ---- Properties and configuration ---------------------------------------------------------------

TEST_F(ConnectionViewerTest, PropertiesAreNotifiedOnlyOnChangeAndClientOnEveryAttachment) {
  // Setting true on a new viewer notifies nothing, so the property starts out true. Below, setting
  // false twice gives one notification, since the second call changes nothing.
  EXPECT_EQ(notifications(viewer(), "requests-layout", [&] { viewer()->set_requests_layout(true); }), 0u);
  EXPECT_EQ(notifications(viewer(), "requests-layout",
                          [&] {
                            viewer()->set_requests_layout(false);
                            viewer()->set_requests_layout(false);
                          }),
            1u);
  EXPECT_FALSE(viewer()->requests_layout());
  EXPECT_EQ(notifications(viewer(), "high-pixel-density",
                          [&] {
                            viewer()->set_high_pixel_density(true);
                            viewer()->set_high_pixel_density(true);
                          }),
            1u);
  auto client = new_client();
  EXPECT_EQ(notifications(viewer(), "client",
                          [&] {
                            // Unlike the two booleans, attaching the object that is already
                            // attached notifies again: two calls, two notifications. Code that
                            // connects its own handlers on notify::client relies on this, because
                            // each attachment first drops the widget's handlers.
                            viewer()->set_client(client);
                            viewer()->set_client(client);
                          }),
            2u);
  EXPECT_EQ(viewer()->client()->raw(), client.raw());
  // Written through the property system, the same attachment happens.
  EXPECT_EQ(notifications(viewer(), "client", [&] { g_object_set(viewer(), "client", nullptr, nullptr); }), 1u);
  EXPECT_FALSE(viewer()->client());
  // Detaching notifies when there was a client to detach, as just above, and stays silent when
  // there was none.
  EXPECT_EQ(notifications(viewer(), "client", [&] { viewer()->set_client(std::nullopt); }), 0u);
}

// The value wanted comes from the configuration if it has one, otherwise from the stored setting.
// It can switch the property on but not off, so a density that was already high survives a
// configuration that says false.
TEST_F(ConnectionViewerTest, SetConfigOnlyRaisesHighPixelDensityAndKeepsTheConfiguration) {
  GSettings* state = nullptr;
  struct Row {
    bool before;
    std::optional<bool> explicit_value;
    bool setting;
    bool after;
    guint notified;
  };
  // Read each row as before, explicit value, setting, after, notifications. In {false, false,
  // true, false, 0} the explicit false beats a stored true. In {true, false, false, true, 0} both
  // sources say false, yet the property stays true and nothing is notified.
  const std::vector<Row> rows = {
      {false, std::nullopt, false, false, 0}, {false, std::nullopt, true, true, 1}, {false, true, false, true, 1},
      {false, false, true, false, 0},         {true, std::nullopt, false, true, 0}, {true, false, false, true, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.before << " " << row.explicit_value.value_or(2) << " " << row.setting);
    // Sets the row's starting value outside the counted call below, so that a notification caused
    // by this line is not mistaken for one from set_config().
    viewer()->set_high_pixel_density(row.before);
    auto config = make_config([&](auto& f) { f.enable_high_pixel_density = row.explicit_value; });
    state = config->state_connection_settings();
    g_settings_set_boolean(state, "enable-high-pixel-density", row.setting);
    // Taken before the move empties the unique pointer. The viewer owns the configuration
    // afterwards, which also keeps state usable for the reset at the end of the row.
    config::ConnectionConfig* raw = config.get();
    EXPECT_EQ(notifications(viewer(), "high-pixel-density", [&] { viewer()->set_config(std::move(config)); }),
              row.notified);
    EXPECT_EQ(viewer()->high_pixel_density(), row.after);
    EXPECT_EQ(viewer()->config(), raw);
    // Stored settings outlast the configuration object, so the key goes back to its default before
    // the next row or test reads it.
    g_settings_reset(state, "enable-high-pixel-density");
  }
  // None keeps what is held.
  config::ConnectionConfig* held = viewer()->config();
  viewer()->set_config(nullptr);
  EXPECT_EQ(viewer()->config(), held);
}

TEST_F(ConnectionViewerTest, TheConfigurationReachesThePreSessionScreens) {
  // Handing over the configuration is enough for the host to arrive in the pre-session viewer's
  // data; connect_to_target() is not called here, and the page stays on the pre-session screens.
  viewer()->set_config(make_config([](auto& f) { f.host = "hand.example"; }));
  const ConnectionData* data = viewer()->pre_session_viewer()->connection_data();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->host, "hand.example");
  EXPECT_STREQ(viewer()->visible_page(), "pre_session_viewer");
  EXPECT_FALSE(viewer()->automatic_reconnection());
  EXPECT_FALSE(viewer()->multi_monitor());
}

// ---- Attaching clients -------------------------------------------------------------------------

TEST_F(ConnectionViewerTest, AttachingTheSameClientTwiceLeavesOneHandlerPerSignalAndDetachingNone) {
  auto client = new_client();
  auto display = client.display();
  auto card = client.smartcard();
  struct Watched {
    gpointer object;
    const char* signal;
  };
  // Handlers are counted per object and signal, over the smart card, the client and the display.
  // The local wrappers keep the three objects alive, so they can still be counted after the viewer
  // has let go of the client.
  const std::vector<Watched> watched = {
      {card.object(), "notify::status"},
      {client.object(), "notify::status"},
      {display.object(), "notify::adaptive-resolution"},
      {display.object(), "notify::layout"},
      {display.object(), "layout-received"},
      {client.object(), "idle-warning-notification"},
      {display.object(), "notify::ready"},
  };
  // The SDK may hold handlers of its own: count the widget's beyond them.
  std::vector<guint> before;
  for (const auto& w : watched) before.push_back(handler_count(w.object, w.signal));
  viewer()->set_client(client);
  // The second attachment has to remove the handlers of the first. If it did not, each count below
  // would be two above its starting value, and each signal would be handled twice.
  viewer()->set_client(client);
  for (std::size_t i = 0; i < watched.size(); ++i)
    EXPECT_EQ(handler_count(watched[i].object, watched[i].signal), before[i] + 1) << watched[i].signal;
  // Replacing a client is a detachment too: with another client attached, the counts on the old
  // objects must be back where they began.
  viewer()->set_client(new_client());
  for (std::size_t i = 0; i < watched.size(); ++i)
    EXPECT_EQ(handler_count(watched[i].object, watched[i].signal), before[i]) << watched[i].signal;
}

TEST_F(ConnectionViewerTest, TheWidgetsStatusHandlerRunsBeforeTheWindowsAndTheLayoutSignalsReachTheWidget) {
  // GObject runs handlers of the same kind in the order they were connected. The widget must
  // therefore connect to notify::status before it notifies "client"; the other way round, the
  // window's handler would run first and read the page of the previous status.
  std::vector<std::string> order;
  glib::connect(viewer(), "display-config-changed", viewer(), [&] { order.push_back("display-config-changed"); });
  // The window connects its own status handler when "client" is notified; by then the widget's
  // handler has shown the page of the new status.
  struct Watch {
    // Both callbacks get the address of this local as their data. It also serves as the key for
    // disconnecting them at the end of the test, which has to happen before the local goes out of
    // scope.
    std::vector<std::string>* order;
    VyxConnectionViewer* viewer;
  } watch{&order, viewer()};
  // The plus sign turns a lambda without captures into a plain function pointer, which G_CALLBACK
  // can cast. Such a lambda cannot capture anything, so whatever it needs travels through the data
  // pointer.
  g_signal_connect(viewer(), "notify::client", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
                     auto client = reinterpret_cast<VyxConnectionViewer*>(object)->client();
                     // notify::client is also emitted on detachment, when there is no client to
                     // connect to.
                     if (!client) return;
                     g_signal_connect(client->object(), "notify::status",
                                      G_CALLBACK(+[](GObject*, GParamSpec*, gpointer d) {
                                        auto* w = static_cast<Watch*>(d);
                                        w->order->push_back(std::string("window sees ") + w->viewer->visible_page());
                                      }),
                                      data);
                   }),
                   &watch);
  auto client = new_client(2);
  viewer()->set_client(client);
  // The status change runs the widget's handler, which shows primary_frame, and then the window's
  // handler, which records the page it finds. That gives the first entry expected in order.
  set_status(client, 3);
  // A received layout outside multi-monitor mode changes nothing; a new layout maps all heads
  // into the frame and tells the window; so does a change of adaptive resolution.
  const guint maps = vyx_standin_count_calls("vyx_display_mapper_map_all");
  vyx_standin_emit(client.display().raw(), "layout-received", nullptr);
  EXPECT_EQ(vyx_standin_count_calls("vyx_display_mapper_map_all"), maps);
  vyx_standin_notify(client.display().raw(), "layout");
  EXPECT_EQ(vyx_standin_count_calls("vyx_display_mapper_map_all"), maps + 1);
  vyx_standin_set(client.display().raw(), "adaptive-resolution", TRUE, nullptr);
  EXPECT_THAT(order, ElementsAre("window sees primary_frame", "display-config-changed", "display-config-changed"));
  g_signal_handlers_disconnect_matched(client.object(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &watch);
  g_signal_handlers_disconnect_matched(viewer(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &watch);
}

// Detaching unmaps the heads through the same mapper call that maps them, with an empty list. An
// error from that call must not stop the rest: the property is still notified once, the client is
// dropped and the handler count returns to its starting value.
TEST_F(ConnectionViewerTest, AFailingUnmapIsLoggedAndDetachingGoesOn) {
  auto client = new_client();
  const guint own = handler_count(client.object(), "notify::status");
  viewer()->set_client(client);
  log().take();
  // The queued error is used up by the next mapper call, which is the one made by the detachment
  // in the following line. The later detachment finds no error queued and succeeds.
  vyx_standin_queue_error("vyx_display_mapper_map", G_IO_ERROR, G_IO_ERROR_FAILED, "mapper refused");
  EXPECT_EQ(notifications(viewer(), "client", [&] { viewer()->set_client(std::nullopt); }), 1u);
  EXPECT_FALSE(viewer()->client());
  EXPECT_THAT(log().take(kDomain),
              Contains(LogRecord{kDomain, G_LOG_LEVEL_WARNING, kImp, "Mapping failed: mapper refused"}));
  EXPECT_EQ(handler_count(client.object(), "notify::status"), own);
  // A good unmap is one mapper call with an empty list, and logs nothing.
  viewer()->set_client(client);
  guint before = vyx_standin_count_calls("vyx_display_mapper_map");
  viewer()->set_client(std::nullopt);
  EXPECT_EQ(vyx_standin_count_calls("vyx_display_mapper_map"), before + 1);
}

TEST_F(ConnectionViewerTest, TheSmartCardAttachesOnAvailableOnlyWhenTheSettingReadAtAttachmentWasOn) {
  struct Row {
    bool setting;
    int status;
    guint attaches;
  };
  // With the setting on, status 2 attaches the card, while 0, 1 and 4 do not; with the setting
  // off, status 2 does nothing either. Each row flips the stored setting after attaching the
  // client, so {true, 2, 1} attaches although the store says false by then, and {false, 2, 0} does
  // not although it says true.
  const std::vector<Row> rows = {{true, 2, 1}, {false, 2, 0}, {true, 0, 0}, {true, 1, 0}, {true, 4, 0}};
  GSettings* state = g_settings_new(config::kStateConnectionSchema);
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.setting << " status " << row.status);
    g_settings_set_boolean(state, "enable-smartcard-redirection", row.setting);
    auto client = new_client();
    // The setting is read during this call, so the row's value has to be written before it.
    viewer()->set_client(client);
    // A later change of the setting does not count.
    g_settings_set_boolean(state, "enable-smartcard-redirection", !row.setting);
    log().take();
    // Cleared after the attachment of the client, so that the count below holds just the calls
    // that the status change caused.
    vyx_standin_clear_calls();
    vyx_standin_set(client.smartcard().raw(), "status", row.status, nullptr);
    EXPECT_EQ(vyx_standin_count_calls("vyx_smartcard_attach"), row.attaches);
    auto info = LogRecord{kDomain, G_LOG_LEVEL_INFO, kImp, "Automatically attaching smartcard"};
    if (row.attaches)
      EXPECT_THAT(log().take(kDomain), Contains(info));
    else
      EXPECT_THAT(log().take(kDomain), Not(Contains(info)));
    viewer()->set_client(std::nullopt);
  }
  // The row loop leaves the stored value flipped, and settings are shared with later tests, so the
  // key is reset before the reference is given up.
  g_settings_reset(state, "enable-smartcard-redirection");
  g_object_unref(state);
}

TEST_F(ConnectionViewerTest, RelativeMouseAndTheAutoQuicQuestionFollowTheClient) {
  EXPECT_FALSE(viewer()->uses_relative_mouse_position());
  // The value lives on the client's pointer object. With no client attached, the setter makes no
  // SDK call and the getter answers false, so the test sets the value again once a client is
  // there.
  viewer()->set_uses_relative_mouse_position(true);
  EXPECT_EQ(vyx_standin_count_calls("vyx_pointer_set_uses_relative_position"), 0u);
  auto client = new_client();
  viewer()->set_client(client);
  viewer()->set_uses_relative_mouse_position(true);
  EXPECT_TRUE(viewer()->uses_relative_mouse_position());
  EXPECT_TRUE(client.pointer().uses_relative_position());
  viewer()->set_uses_relative_mouse_position(false);
  EXPECT_FALSE(viewer()->uses_relative_mouse_position());

  struct Row {
    vyx::TransportSelection selection;
    vyx::TransportType transport;
    bool answer;
  };
  // The answer needs both halves: Auto in the configuration and QUIC as the transport of the
  // attached client. QUIC chosen explicitly gives false, and so does Auto that ended up on
  // WebSocket.
  const std::vector<Row> rows = {{vyx::TransportSelection::Auto, vyx::TransportType::Quic, true},
                                 {vyx::TransportSelection::Auto, vyx::TransportType::Websocket, false},
                                 {vyx::TransportSelection::Quic, vyx::TransportType::Quic, false},
                                 {vyx::TransportSelection::Websocket, vyx::TransportType::Quic, false}};
  for (const auto& row : rows) {
    viewer()->set_config(make_config([&](auto& f) { f.transport_selection = row.selection; }));
    // The client is built directly with the row's transport, so selection and transport can be
    // combined freely, including WebSocket selected with a QUIC client, without running a
    // connection.
    auto built = vyx::Client::builder().transport_type(row.transport).build();
    viewer()->set_client(built);
    EXPECT_EQ(viewer()->is_auto_quic_connection(), row.answer) << row.selection.raw() << " " << row.transport.raw();
  }
  viewer()->set_client(std::nullopt);
}

TEST_F(ConnectionViewerTest, CustomChannelMessagesAreEchoedOnTheirChannelAndAFailedSendIsLogged) {
  auto client = new_client();
  auto name = vyx::ChannelName::new_from_string("ns::echo");
  ASSERT_TRUE(name);
  ASSERT_TRUE(client.register_custom_channel(*name));
  // The payload is six bytes with a zero in the middle: p, i, n, g, 0, x. The length is given
  // explicitly because treating the data as a C string would stop after four.
  glib::Unique<GBytes> bytes(g_bytes_new("ping\0x", 6));
  VyxConnectionViewer::echo_custom_channel_message(client, name->raw(), bytes.get());
  RecordedCall sent = corvanes::testing::last_call("vyx_client_send_custom_channel_message");
  ASSERT_TRUE(sent);
  EXPECT_THAT(sent.str(), ::testing::HasSubstr("ns::echo"));
  EXPECT_TRUE(road_records(G_LOG_LEVEL_WARNING).empty());

  // The next send fails with this error. The echo function returns nothing, so the failure shows
  // only as a warning, which names the channel and quotes the error's message.
  vyx_standin_queue_error("vyx_client_send_custom_channel_message", G_IO_ERROR, G_IO_ERROR_CLOSED, "channel gone");
  VyxConnectionViewer::echo_custom_channel_message(client, name->raw(), bytes.get());
  EXPECT_THAT(road_records(G_LOG_LEVEL_WARNING),
              ElementsAre(LogRecord{kDomain, G_LOG_LEVEL_WARNING, kRoad,
                                    "Failed to send custom channel message on channel 'ns::echo': channel gone"}));
}

// Tests for saving the configuration through the native-style chooser. save_as() checks the
// chooser's title, parent window and suggested name on each use, so those hold for a cancelled
// save as well as for an accepted one.
class SaveConnectionFileTest : public ConnectionViewerTest {
 protected:
  // Opens the chooser and answers it: Accept with `name` in the temporary folder, else Cancel.
  void save_as(std::optional<std::string> name, std::string folder = {}) {
    // Without a folder the file goes into the temporary one, which folder_entries() lists. A test
    // passes another folder when the write is meant to fail.
    if (folder.empty()) folder = folder_.path();
    // The call returns while the chooser is still open; the answer is given afterwards, from the
    // same thread. A version that blocked here until the user replied would never reach the line
    // that replies.
    viewer()->save_connection_file();
    ShownChooser shown;
    answer_file_chooser(name ? ChooserReply::save(*name, folder) : ChooserReply::cancel(), &shown);
    EXPECT_EQ(shown.title, "Save Connection File");
    EXPECT_EQ(shown.transient_for, GTK_WINDOW(window_));
    EXPECT_EQ(shown.current_name, "connection.vyx");
  }

  std::vector<std::string> folder_entries() {
    std::vector<std::string> out;
    // If the folder cannot be opened, dir is null, the loop ends at once and the result is empty.
    // The names belong to the GDir, so they are copied before the next read, and they are sorted
    // because the directory gives them in no fixed order.
    GDir* dir = g_dir_open(folder_.path().c_str(), 0, nullptr);
    while (const char* name = dir ? g_dir_read_name(dir) : nullptr) out.emplace_back(name);
    if (dir) g_dir_close(dir);
    std::sort(out.begin(), out.end());
    return out;
  }

  corvanes::testing::TempFolder folder_;
};

TEST_F(SaveConnectionFileTest, CancellingOrHavingNoConfigurationWritesNothingAndShowsNoDialog) {
  viewer()->set_config(make_config([](auto& f) { f.host = "save.example"; }));
  save_as(std::nullopt);
  EXPECT_TRUE(folder_entries().empty());
  EXPECT_EQ(open_toplevel(GTK_TYPE_MESSAGE_DIALOG), nullptr);

  // A new viewer has no configuration yet. The chooser still opens and accepts a name, but there
  // is nothing to write, so neither a file nor an error dialog follows.
  viewer_ = VyxConnectionViewer::create();
  // A GtkWindow holds a single child, so the old viewer has to go before the new one is added.
  gtk_widget_destroy(gtk_bin_get_child(GTK_BIN(window_)));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(viewer_.get()));
  save_as("unsaved.vyx");
  EXPECT_TRUE(folder_entries().empty());
  EXPECT_EQ(open_toplevel(GTK_TYPE_MESSAGE_DIALOG), nullptr);
}

TEST_F(SaveConnectionFileTest, AGoodSaveReadsBackAndAFailedOneShowsOnlyTheDialog) {
  viewer()->set_config(make_config([](auto& f) {
    f.host = "save.example";
    f.web_port = 4443;
    f.session_id = "sess";
  }));
  save_as("mine.vyx");
  EXPECT_THAT(folder_entries(), ElementsAre("mine.vyx"));
  // The saved file is applied to a separate configuration, so the host and session id compared
  // below come from the file and not from the object that was saved.
  auto reread = make_config();
  glib::Ref<GFile> file = glib::Ref<GFile>::adopt(g_file_new_for_path((folder_ / "mine.vyx").c_str()));
  ASSERT_TRUE(reread->apply_connection_file(file.get()));
  EXPECT_EQ(reread->fields.host, "save.example");
  EXPECT_EQ(reread->fields.session_id, "sess");
  EXPECT_EQ(open_toplevel(GTK_TYPE_MESSAGE_DIALOG), nullptr);

  // No one, root included, can make a file in /proc.
  log().take();
  save_as("refused.vyx", "/proc");
  GtkWidget* message = nullptr;
  // The error dialog may appear a few main-loop turns after the chooser was answered, so the test
  // waits for it instead of looking once. The pointer is assigned inside the condition and used
  // for the checks that follow.
  ASSERT_TRUE(run_until([&] { return (message = open_toplevel(GTK_TYPE_MESSAGE_DIALOG)) != nullptr; }));
  gchar* text = nullptr;
  g_object_get(message, "text", &text, nullptr);
  EXPECT_STREQ(text, "Failed to save connection file");
  // g_object_get() hands out a copy of a string property, which the caller has to free.
  g_free(text);
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(message)));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(message)), GTK_WINDOW(window_));
  // No log line about the failure.
  for (const auto& r : log().take(kDomain)) EXPECT_NE(r.level, G_LOG_LEVEL_WARNING) << r.message;
  // Answering the dialog must also remove it; a dialog left open would be found by a later search
  // for message dialogs.
  gtk_dialog_response(GTK_DIALOG(message), GTK_RESPONSE_CLOSE);
  EXPECT_TRUE(run_until([&] { return open_toplevel(GTK_TYPE_MESSAGE_DIALOG) == nullptr; }));
}

TEST_F(ConnectionViewerTest, DisposalDetachesTheClientAndCancelsTheWidgetsWaits) {
  auto client = new_client();
  const guint own = handler_count(client.object(), "notify::status");
  viewer()->set_client(client);
  GCancellable* cancellable = viewer()->cancellable();
  ASSERT_NE(cancellable, nullptr);
  // The viewer lends its cancellable. The extra reference keeps the object alive through the
  // disposal, so that its cancelled state can still be read afterwards.
  g_object_ref(cancellable);
  log().take();
  close_window();
  EXPECT_TRUE(g_cancellable_is_cancelled(cancellable));
  g_object_unref(cancellable);
  // Closing the window disposes the widget, but viewer_ still holds a reference, so the disposed
  // object can be asked for its client.
  EXPECT_FALSE(viewer()->client());
  EXPECT_EQ(handler_count(client.object(), "notify::status"), own);
  EXPECT_THAT(log().take(kDomain),
              Contains(LogRecord{kDomain, G_LOG_LEVEL_DEBUG, kImp, "Disposing connection viewer"}));
}

// ---- The connection road -----------------------------------------------------------------------

constexpr const char kThreeEndpoints[] =
    R"([{"transport":"QUIC","port":"4433","hostname":"q.example","gateway_auth_token":"gw-secret-1",)"
    R"("ip_version":"IPv4","gateway_type":"NLB"},)"
    R"({"transport":"TCP","port":"443","hostname":"refused.example","gateway_auth_token":"gw-secret-2",)"
    R"("ip_version":"IPv4","gateway_type":"NLB"},)"
    R"({"transport":"QUIC","port":"4434","hostname":"good.example","tcp_port":"8443",)"
    R"("gateway_auth_token":"gw-secret-3","ip_version":"IPv4","gateway_type":"NLB"}])";
// One TCP endpoint and no QUIC one. After a QUIC probe that was answered, the road keeps QUIC
// endpoints only, so this list leaves it with nothing to try.
constexpr const char kTcpOnly[] =
    R"([{"transport":"TCP","port":"443","hostname":"t.example","ip_version":"IPv4","gateway_type":"NLB"}])";

// Makes the next connection attempt fail. With the default arguments the error is one that lets
// the road move on to the next endpoint, unless the configuration says it is reconnecting. Several
// calls queue up and are used in order, one per attempt.
void refuse_next_connect(GQuark domain = vyx_connection_error_quark(), int code = 1, const char* message = "refused") {
  vyx_standin_queue_error(kConnect, domain, code, message);
}

// One scenario with its expected outcome. Members left out of a row keep their empty defaults:
// clients, events, warnings and disconnection_lines are then expected to be empty, while info and
// form_error are not checked at all.
struct RoadRow {
  const char* name;
  // Applied on top of the defaults that run_road() sets, so a row names just what differs from
  // them.
  std::function<void(config::ConnectionConfig::Fields&)> edit;
  std::function<void()> script = {};
  std::vector<std::string> clients = {};
  std::vector<std::string> events = {};
  // Null means that the road is expected to close the window, so that there is no page left to
  // compare.
  const char* page = nullptr;
  std::vector<std::string> warnings = {};
  const char* info = nullptr;
  // The connection form's error once the road has ended on the form.
  const char* form_error = nullptr;
  // The payloads of the "CorvaneDisconnected" lines written.
  std::vector<std::string> disconnection_lines = {};
};

class ConnectionRoadTest : public ConnectionViewerTest {
 protected:
  // Runs the road for the row's configuration; true when it came to an end.
  bool run_road(const RoadRow& row) {
    // The defaults come first and the row's edit second, so the edit wins: a row that sets
    // web_port to 0 really starts with 0 and not with 443.
    viewer()->set_config(make_config([&](auto& f) {
      f.host = "h.example";
      f.web_port = 443;
      f.quic_port = 4433;
      f.transport_selection = vyx::TransportSelection::Auto;
      if (row.edit) row.edit(f);
    }));
    if (row.script) row.script();
    // Drops what was logged while the configuration was handed over, so the warnings compared
    // later belong to the road.
    log().take();
    viewer()->connect_to_target(vyx::SessionTarget::new_("session-1", "auth-secret"));
    // The form page is already showing when the road starts and stays there while probes are
    // running. It therefore counts as an end only when no SDK call is pending; otherwise the wait
    // would stop in the middle of a probe.
    bool ended = run_until([&] {
      return road_ended() ||
             (std::string(viewer()->visible_page()) == "pre_session_viewer" && vyx_standin_pending(nullptr) == 0);
    });
    // Lets the main loop finish what the end of the road has queued, so that a second outcome
    // arriving late would still show up in events_.
    drain();
    return ended;
  }
};

TEST_F(ConnectionRoadTest, EachRoadEndsWithItsClientsOutcomeAndPage) {
  // Two error domains are in play. The same road treats errors differently by domain and code, so
  // rows name the domain together with the code.
  const GQuark proto = vyx_protocol_error_quark();
  const std::string all_failed = "Connection failed for all specified endpoints. Disconnecting client...";
  // The set-up once connected, for an endpoint without a gateway token.
  const std::string refresher_off = "Token refresher disabled";
  // Auto with a QUIC probe commits to one transport: an answer leaves QUIC on port 4433, a failure
  // leaves WebSocket on port 443. Auto without the probe keeps both and tries QUIC first. Clients
  // are listed in the order they were built, so two entries mean that the first attempt failed and
  // the road moved on.
  const std::vector<RoadRow> rows = {
      {"auto, QUIC probe answered",
       {},
       {},
       {"h.example:4433 web 443 t1"},
       {"established h.example:4433"},
       "primary_frame",
       {refresher_off}},
      {"auto, QUIC probe failing",
       {},
       [] { vyx_standin_queue_error(kProbeServer, vyx_connection_error_quark(), 2, "no answer"); },
       {"h.example:443 web 443 t0"},
       {"established h.example:443"},
       "primary_frame",
       {refresher_off},
       "Probe failed: no answer. Falling back to WebSocket"},
      {"auto without probe: QUIC refused, then TCP",
       [](auto& f) { f.enable_quic_probe = false; },
       [] { refuse_next_connect(); },
       {"h.example:4433 web 443 t1", "h.example:443 web 443 t0"},
       {"established h.example:443"},
       "primary_frame",
       {refresher_off}},
      {"auto without probe, extended endpoints",
       [](auto& f) {
         // Extended endpoints take the place of the configured host. The first of the three is
         // QUIC without a TCP port and is skipped with a warning. The second is tried and refused.
         // The third succeeds, and its tcp_port 8443 becomes the client's web port.
         f.enable_quic_probe = false;
         f.extended_vyx_endpoints = corvanes::SecretText(kThreeEndpoints);
       },
       [] { refuse_next_connect(); },
       {"refused.example:443 web 443 t0", "good.example:4434 web 8443 t1"},
       {"established good.example:4434"},
       "primary_frame",
       {"Skipping QUIC endpoint q.example:4433 without a valid TCP port"}},
      {"websocket",
       [](auto& f) { f.transport_selection = vyx::TransportSelection::Websocket; },
       {},
       {"h.example:443 web 443 t0"},
       {"established h.example:443"},
       "primary_frame",
       {refresher_off}},
      {"quic",
       [](auto& f) { f.transport_selection = vyx::TransportSelection::Quic; },
       {},
       {"h.example:4433 web 443 t1"},
       {"established h.example:4433"},
       "primary_frame",
       {refresher_off}},
      {"auto with probe, no host", [](auto& f) { f.host = std::nullopt; }, {}, {}, {}, "pre_session_viewer", {}},
      {"auto with probe answered, web port 0", [](auto& f) { f.web_port = 0; }, {}, {}, {}, "pre_session_viewer", {}},
      {"websocket, web port 0",
       [](auto& f) {
         // No endpoint can be made without a web port, and here the road closes the window. With
         // Auto and the probe, the same missing port sends the user back to the form instead, as
         // the row above shows.
         f.transport_selection = vyx::TransportSelection::Websocket;
         f.web_port = 0;
       },
       {},
       {},
       {"destroy window"},
       nullptr,
       {"Failed to connect. No endpoints available."}},
      {"quic, web port 0 with a QUIC port",
       [](auto& f) {
         // The QUIC port 4433 is still set, yet it is not enough: a QUIC endpoint needs the web
         // port as well, so the outcome equals that of the WebSocket row.
         f.transport_selection = vyx::TransportSelection::Quic;
         f.web_port = 0;
       },
       {},
       {},
       {"destroy window"},
       nullptr,
       {"Failed to connect. No endpoints available."}},
      {"websocket, no host",
       [](auto& f) {
         f.transport_selection = vyx::TransportSelection::Websocket;
         // An empty host counts as no host, just like an absent one.
         f.host = "";
       },
       {},
       {},
       {"destroy window"},
       nullptr,
       {"Failed to connect. No endpoints available."}},
      {"QUIC probe answered, only TCP extended endpoints",
       [](auto& f) { f.extended_vyx_endpoints = corvanes::SecretText(kTcpOnly); },
       {},
       {},
       {"destroy window"},
       nullptr,
       {"Failed to connect. No endpoints available."}},
      {"the last endpoint failing",
       [](auto& f) { f.transport_selection = vyx::TransportSelection::Websocket; },
       [] { refuse_next_connect(); },
       {"h.example:443 web 443 t0"},
       {"failed prompt refused"},
       "pre_session_viewer",
       {all_failed},
       nullptr,
       "Unable to connect: refused"},
      {"both of two endpoints failing: the second's error is reported",
       [](auto& f) { f.enable_quic_probe = false; },
       [] {
         // The first refusal goes to the QUIC attempt, the second to the TCP attempt. Their texts
         // differ so that the event and the form show which of the two errors was reported.
         refuse_next_connect();
         refuse_next_connect(vyx_connection_error_quark(), 1, "refused again");
       },
       {"h.example:4433 web 443 t1", "h.example:443 web 443 t0"},
       {"failed prompt refused again"},
       "pre_session_viewer",
       {all_failed},
       nullptr,
       "Unable to connect: refused again"},
      {"another error on the first of two",
       [](auto& f) {
         // Two endpoints are available, but this error is not one that moves on, so a single
         // client is built. Without a prompt the window is closed before connect_failed is called,
         // hence the order of the events, and one disconnection line is written.
         f.enable_quic_probe = false;
         f.prompt_reconnect = false;
       },
       [] { refuse_next_connect(vyx_connection_error_quark(), 5, "no sessions"); },
       {"h.example:4433 web 443 t1"},
       {"destroy window", "failed no sessions"},
       nullptr,
       {"Disconnecting client due to no sessions"},
       nullptr,
       nullptr,
       {"NotDisconnected"}},
      {"reconnecting: a refusal does not move on",
       [](auto& f) {
         // The same refusal moves on to TCP in the rows without reconnecting. Here it ends the
         // road after one client, and the warning names the error itself instead of saying that
         // all endpoints failed.
         f.enable_quic_probe = false;
         f.reconnecting = true;
       },
       [] { refuse_next_connect(); },
       {"h.example:4433 web 443 t1"},
       {"failed prompt refused"},
       "pre_session_viewer",
       {"Disconnecting client due to refused"},
       nullptr,
       "Unable to connect: refused"},
      {"reconnecting: transport unavailable moves on",
       [](auto& f) {
         // Reconnecting does not rule out the second endpoint altogether: this protocol error
         // still moves the road on from QUIC to TCP.
         f.enable_quic_probe = false;
         f.reconnecting = true;
       },
       [proto] { refuse_next_connect(proto, 18, "no transport"); },
       {"h.example:4433 web 443 t1", "h.example:443 web 443 t0"},
       {"established h.example:443"},
       "primary_frame",
       {refresher_off}},
  };
  // The status lines, one entry per write.
  std::vector<std::string> writes;
  // Returning the full size tells the caller that the whole line was written. The bytes are copied
  // into a string because the buffer is the caller's.
  base::status_lines::set_writer([&writes](const void* data, std::size_t size) -> ssize_t {
    writes.emplace_back(static_cast<const char*>(data), size);
    return static_cast<ssize_t>(size);
  });
  // The writer refers to the local vector, so it must be removed before that vector dies. A
  // destructor does this even when an ASSERT leaves the test early, and being declared after
  // writes, it runs before writes is destroyed.
  struct WriterReset {
    ~WriterReset() { base::status_lines::set_writer({}); }
  } writer_reset;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The previous row may have closed its window, which sets window_ to null and takes its viewer
    // along.
    if (!window_) make_window();
    events_.clear();
    writes.clear();
    // Clears the calls recorded for the previous row. built_clients() lists constructions since
    // the last reset, so without this a row would also see the clients of the rows before it.
    vyx_standin_reset();
    drain();
    ASSERT_TRUE(run_road(row));
    EXPECT_EQ(built_clients(), row.clients);
    EXPECT_EQ(events_, row.events);
    std::vector<std::string> reasons;
    for (const auto& line : writes) {
      // A status line is the prefix, one JSON document and a newline. For a line of L bytes and a
      // prefix of P bytes, the document is the L - P - 1 bytes after the prefix; the 1 is the
      // newline.
      ASSERT_TRUE(line.starts_with(corvanes::protocol::kStatusLinePrefix) && line.ends_with("\n")) << line;
      auto envelope = corvanes::protocol::parse_corvane_interface_json(
          std::string_view(line).substr(corvanes::protocol::kStatusLinePrefix.size(),
                                        line.size() - corvanes::protocol::kStatusLinePrefix.size() - 1));
      ASSERT_TRUE(envelope.ok()) << line;
      EXPECT_EQ(envelope.value().message_type, "CorvaneDisconnected");
      reasons.push_back(envelope.value().payload);
    }
    EXPECT_EQ(reasons, row.disconnection_lines);
    if (row.form_error) {
      auto* form = viewer()->pre_session_viewer()->connection_form();
      auto* label = GTK_LABEL(
          gtk_widget_get_template_child(GTK_WIDGET(form), vyx_connection_form_get_type(), "connection_explanation"));
      EXPECT_STREQ(gtk_label_get_text(label), row.form_error);
    }
    // A road that closed the window leaves no page to show.
    if (row.page)
      EXPECT_STREQ(viewer()->visible_page(), row.page);
    else
      EXPECT_EQ(window_, nullptr);
    auto records = log().take(kDomain);
    std::vector<std::string> warnings;
    bool info_seen = false;
    for (const auto& r : records) {
      // Warnings are compared as an exact list, but just those written by the road's own module,
      // so a warning from the attachment code does not fail a row here.
      if (r.level == G_LOG_LEVEL_WARNING && r.module_path == kRoad) warnings.push_back(r.message);
      if (row.info && r.level == G_LOG_LEVEL_INFO && r.message == row.info) info_seen = true;
    }
    EXPECT_EQ(warnings, row.warnings);
    if (row.info) {
      EXPECT_TRUE(info_seen) << row.info;
    }
    // An attempt that moved on released its client: one client is left, attached while the
    // window lives; a closed window took it along.
    if (!row.clients.empty()) {
      EXPECT_EQ(vyx_standin_live_count("VyxClient"), window_ ? 1u : 0u);
      if (window_) {
        ASSERT_TRUE(viewer()->client());
      }
    }
    // Searches the log without the filter by domain. The two patterns match the gateway tokens of
    // the three-endpoint list and the token of the session target, neither of which may reach a
    // log line on any road, failed ones included.
    for (const auto& text : log().everything()) {
      EXPECT_EQ(text.find("gw-secret"), std::string::npos) << text;
      EXPECT_EQ(text.find("auth-secret"), std::string::npos) << text;
    }
    if (!window_) continue;
    // Without this the attached client would still be alive in the next row, whose count of live
    // clients expects one at most.
    viewer()->set_client(std::nullopt);
    // Back to the form for the next row.
    gtk_stack_set_visible_child_name(GTK_STACK(gtk_bin_get_child(GTK_BIN(viewer()))), "pre_session_viewer");
  }
}

// Once connected, the remote desktop has the keyboard (what was typed on the form had the focus on a
// page that is gone), and a screen reader names it; its view made again keeps the keyboard.
TEST_F(ConnectionRoadTest, TheRemoteDesktopHasTheKeyboardOnceConnectedAndIsNamed) {
  GtkWidget* entry = GTK_WIDGET(viewer()->pre_session_viewer()->connection_form()->destination_entry());
  // Puts the focus on a form field first, as if the user had just typed the address. The road then
  // has to move it, because the page with that field is no longer shown.
  gtk_widget_grab_focus(entry);
  ASSERT_EQ(gtk_window_get_focus(GTK_WINDOW(window_)), entry);
  ASSERT_TRUE(run_road({"websocket", [](auto& f) { f.transport_selection = vyx::TransportSelection::Websocket; }}));
  ASSERT_STREQ(viewer()->visible_page(), "primary_frame");
  GtkWidget* frame = GTK_WIDGET(
      gtk_widget_get_template_child(GTK_WIDGET(viewer()), vyx_connection_viewer_get_type(), "primary_frame"));
  // Showing the frame's page and filling the frame are separate steps, so the remote desktop's
  // widget may arrive after the road has reported success.
  ASSERT_TRUE(run_until([&] { return gtk_bin_get_child(GTK_BIN(frame)) != nullptr; }));
  GtkWidget* display = gtk_bin_get_child(GTK_BIN(frame));
  EXPECT_TRUE(gtk_widget_get_can_focus(display));
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window_)), display) << "the remote desktop has the keyboard";
  EXPECT_EQ(corvanes::testing::accessible_name(display), "Remote desktop");

  // What is typed there is the session's alone: Tab and Shift+Tab move through the remote
  // desktop's own fields and never take the keyboard away from it.
  ASSERT_TRUE(gtk_widget_get_realized(display));
  for (guint keyval : {GDK_KEY_Tab, GDK_KEY_ISO_Left_Tab, GDK_KEY_Escape, GDK_KEY_a}) {
    SCOPED_TRACE(gdk_keyval_name(keyval));
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // Freeing the event releases its window, so the event needs a reference of its own; without it
    // the widget would lose one that it still uses.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(display)));
    event->key.send_event = TRUE;
    event->key.keyval = keyval;
    // GTK expects a key event to carry the keyboard it came from, and a hand-made event has no
    // device until one is set.
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(display))));
    // TRUE means the widget handled the key, which stops it from travelling up to the parents. Tab
    // matters most here: if it reached the window, it would move the focus to another widget.
    EXPECT_TRUE(gtk_widget_event(display, event)) << "the key went on past the remote desktop";
    gdk_event_free(event);
  }
  // The loop above gave the keys straight to the remote desktop. These two enter at the window, so
  // they also cover what the window does with Tab before or after the focused widget sees it.
  ASSERT_TRUE(corvanes::testing::press_key(window_, GDK_KEY_Tab));
  ASSERT_TRUE(corvanes::testing::press_key(window_, GDK_KEY_Tab, GDK_SHIFT_MASK));
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window_)), display) << "a Tab took the keyboard away";
}

TEST_F(ConnectionRoadTest, FormErrorsAreShownOnTheConnectionForm) {
  RoadRow row{"no host", [](auto& f) { f.host = std::nullopt; }, {}, {}, {}, "pre_session_viewer", {}};
  ASSERT_TRUE(run_road(row));
  auto* form = viewer()->pre_session_viewer()->connection_form();
  ASSERT_NE(form, nullptr);
  auto* label = GTK_LABEL(
      gtk_widget_get_template_child(GTK_WIDGET(form), vyx_connection_form_get_type(), "connection_explanation"));
  // The road stops before a client is built and explains itself on the form, where the user can
  // correct the host.
  EXPECT_STREQ(gtk_label_get_text(label), "Insert a server hostname/address");
  auto* inner = GTK_STACK(gtk_widget_get_template_child(GTK_WIDGET(viewer()->pre_session_viewer()),
                                                        vyx_pre_session_viewer_get_type(), "connect_stack"));
  EXPECT_EQ(gtk_stack_get_visible_child(inner), GTK_WIDGET(form));
  // Without a configuration a target is refused on the form.
  viewer_ = VyxConnectionViewer::create();
  // This viewer was never given a configuration and sits in no window. The target cannot be used
  // without a host, so it is refused at once, with a different text from the one for a missing
  // host.
  viewer()->connect_to_target(vyx::SessionTarget::new_("s", "t"));
  label = GTK_LABEL(gtk_widget_get_template_child(GTK_WIDGET(viewer()->pre_session_viewer()->connection_form()),
                                                  vyx_connection_form_get_type(), "connection_explanation"));
  EXPECT_STREQ(gtk_label_get_text(label), "Invalid connection data");
  EXPECT_EQ(vyx_standin_count_calls(kConstructed), 0u);
  // No window owns this viewer, so closing one would not dispose it; the test does so itself.
  gtk_widget_destroy(GTK_WIDGET(viewer()));
}

TEST_F(ConnectionRoadTest, ProbesUseTheirTimeOutsAndTheEndpointsInOrder) {
  // The server probe is answered, so the road stays with QUIC. Of the three endpoints the first
  // lacks a TCP port and the second is TCP, which leaves good.example for the endpoint probe and
  // for the connection.
  RoadRow row{"auto", [](auto& f) { f.extended_vyx_endpoints = corvanes::SecretText(kThreeEndpoints); }};
  ASSERT_TRUE(run_road(row));
  RecordedCall probe = corvanes::testing::last_call(kProbeServer);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe.arg("host"), "h.example");
  EXPECT_EQ(probe.arg("port"), "4433");
  // The two probes have separate limits: one second for the single QUIC question to the server,
  // five seconds for the probe of the endpoint list.
  EXPECT_EQ(probe.arg("timeout_ms"), "1000");
  RecordedCall endpoints = corvanes::testing::last_call(kProbeEndpoints);
  ASSERT_TRUE(endpoints);
  EXPECT_EQ(endpoints.arg("timeout_ms"), "5000");
  // QUIC selected: only the usable QUIC endpoint is probed and attempted.
  EXPECT_THAT(endpoints.str(), ::testing::HasSubstr("good.example:4434"));
  EXPECT_THAT(endpoints.str(), Not(::testing::HasSubstr("refused.example")));
  EXPECT_THAT(built_clients(), ElementsAre("good.example:4434 web 8443 t1"));
  RecordedCall connect = corvanes::testing::last_call(kConnect);
  ASSERT_TRUE(connect);
  // The endpoint brings its own gateway token, and the attempt has to pass it on; an endpoint
  // without one connects with no gateway token, as the test of the channel options checks.
  EXPECT_TRUE(connect.arg("gateway_token").has_value());
}

TEST_F(ConnectionRoadTest, ProbeAnswersInAnotherOrderAreMappedBack) {
  RoadRow row{"websocket two", [](auto& f) {
                f.transport_selection = vyx::TransportSelection::Auto;
                f.enable_quic_probe = false;
              }};
  // The probe answers only the TCP endpoint: the QUIC one is passed over with one warning.
  glib::Ref<GListStore> answer = glib::Ref<GListStore>::adopt(g_list_store_new(vyx::ProbeEndpoint::static_type()));
  // The answer names an endpoint by "host:port" and transport, not by its place in the list. The
  // road finds its own TCP endpoint through these values, although that one is second in its list
  // and first in the answer.
  auto tcp = vyx::ProbeEndpoint::new_("h.example:443", vyx::TransportType::Websocket);
  g_list_store_append(answer.get(), tcp.object());
  VyxStandinOutcome* outcome = vyx_standin_outcome_new_success();
  vyx_standin_outcome_set_list(outcome, G_LIST_MODEL(answer.get()));
  vyx_standin_queue(kProbeEndpoints, outcome);
  ASSERT_TRUE(run_road(row));
  EXPECT_THAT(built_clients(), ElementsAre("h.example:443 web 443 t0"));
  EXPECT_THAT(events_, ElementsAre("established h.example:443"));
}

// The calls from the client's construction up to its connect, each "operation key=value ...".
std::vector<std::string> calls_of_new_client() {
  std::vector<std::string> out;
  bool in = false;
  for (guint i = 0, n = vyx_standin_count_calls(nullptr); i < n; ++i) {
    RecordedCall call(vyx_standin_get_call(nullptr, i));
    std::string op = vyx_standin_call_get_operation(call.get());
    // Listing begins with the first construction, which is itself included, and ends at the first
    // connect after it. Connects recorded before a construction are passed over, and if a road
    // builds several clients, just the first one's calls are returned.
    if (op == kConstructed) in = true;
    if (!in) continue;
    if (op == kConnect) break;
    out.push_back(call.str());
  }
  return out;
}

// The layouts a new client asked for before connecting.
std::vector<std::string> initial_layout_requests() {
  std::vector<std::string> out;
  for (const auto& c : calls_of_new_client())
    if (c.rfind("vyx_display_request_layout(", 0) == 0) out.push_back(c);
  return out;
}

// The calls without the render window's address, which changes from run to run, and without the
// initial layout request and the server's answer, whose size is the window's.
std::vector<std::string> stable_calls() {
  std::vector<std::string> out;
  for (auto c : calls_of_new_client()) {
    if (c.rfind("vyx_display_request_layout(", 0) == 0 || c.rfind("vyx_standin_layout_answer(", 0) == 0) continue;
    // Cuts the text at the view argument and closes the bracket again, so "op(a view
    // render-window@...)" becomes "op(a)" and can be compared as a fixed string.
    if (auto at = c.find(" view render-window@"); at != std::string::npos) c = c.substr(0, at) + ")";
    out.push_back(c);
  }
  return out;
}

TEST_F(ConnectionRoadTest, ClientsAreBuiltWithTheirPropertiesThenTheChannelOptionsInOrder) {
  RoadRow tcp{"websocket defaults", [](auto& f) { f.transport_selection = vyx::TransportSelection::Websocket; }};
  ASSERT_TRUE(run_road(tcp));
  // ElementsAre compares the complete list in order, so an option added, dropped or moved between
  // construction and connect fails here. Everything after the constructor depends on the client
  // existing, and all of it has to be set before the session starts.
  EXPECT_THAT(
      stable_calls(),
      ElementsAre(
          "vyx_client_constructed(name=VYX Client, host=h.example, port=443, web-port=443, transport-type=0, "
          "proxy=0 , enable-unreliable-input=false, enable-enhanced-avsync=false, extensions-load-policy=0, "
          "log-quic-stats-period-ms=60000, connection-failure-retry-attempts=10, connection-block-retry-attempts=0, "
          "web-url-path=NULL, kqt-alpn-versions=NULL)",
          "vyx_audio_set_buffer_time(buffer_time=100)", "vyx_audio_set_avsync_buffer_time(buffer_time=200)",
          "vyx_audio_set_frame_length(frame_length=20)", "vyx_audio_set_playback_channels(channels=2)",
          "vyx_display_set_render_config(config=renderer 0 flags 2 debug 0)",
          "vyx_display_set_quality(quality=mode 0 range 30..70)", "vyx_display_set_enable_qu(enable=true)",
          "vyx_display_set_enable_yuv444(enable=false)", "vyx_display_set_enable_hardware_decoder(enable=true)",
          "vyx_display_set_enabled_codecs(codecs=[h264, h265])",
          "vyx_display_set_lossless_colorspace(colorspace=yuv444)", "vyx_display_set_adaptive_resolution(enable=true)",
          "vyx_keyboard_set_grab_all_keys(grab=false)", "vyx_keyboard_set_map_control_alt_end_to_sas(map=true)",
          "vyx_webcam_set_target_bitrate(bitrate=0)", "vyx_printer_set_enable_printer_redirection(enable=true)",
          "vyx_timezone_set_enable_timezone_redirection(enable=true)",
          "vyx_display_request_configuration(high_color_accuracy=false)"));
  // No gateway token without extension data.
  EXPECT_EQ(corvanes::testing::last_call(kConnect).arg("gateway_token"), std::nullopt);
  // Adaptive resolution: the window's size, as one head.
  auto requests = initial_layout_requests();
  // One request is expected. Its size is matched by pattern because it is the window's, which the
  // test does not fix.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0], ::testing::MatchesRegex(
                               R"(vyx_display_request_layout\(layout=\[primary [0-9]+x[0-9]+\+0\+0 primary\]\))"));

  events_.clear();
  vyx_standin_reset();
  // Lets go of the first road's client before the second road, and the reset above drops its
  // calls, so that calls_of_new_client() starts at the new client.
  viewer()->set_client(std::nullopt);
  GSettings* state = g_settings_new(config::kStateConnectionSchema);
  // These two come from the stored settings rather than from the configuration's fields, and the
  // second road has to honour them: the card is attached and the pixel density raised.
  g_settings_set_boolean(state, "enable-smartcard-redirection", TRUE);
  g_settings_set_boolean(state, "enable-high-pixel-density", TRUE);
  RoadRow quic{"quic with explicit values", [](auto& f) {
                 f.transport_selection = vyx::TransportSelection::Quic;
                 f.web_url_path = "";
                 f.kqt_alpn_versions = "Kqt10,Vyx20Basic";
                 f.extension_data = corvanes::SecretText("ext-data");
                 f.enable_vaapi = false;
                 f.debug_layer = true;
                 f.renderer_type = vyx::RendererType::Software;
                 f.enable_unreliable_input = true;
                 // No period in the configuration means 0 at the client, not the 60000 that the
                 // first road showed.
                 f.log_quic_stats_period_ms = std::nullopt;
                 // The property is an unsigned 32-bit number, so -1 arrives as 4294967296 - 1 =
                 // 4294967295.
                 f.connection_failure_retry_attempts = -1;
                 f.audio_buffer_time_msec = 55;
                 f.webcam_target_bitrate = 900;
                 f.redirect_timezone = false;
                 f.fullscreen = true;
                 f.use_all_monitors = true;
               }};
  guint hpd = notifications(viewer(), "high-pixel-density", [&] { ASSERT_TRUE(run_road(quic)); });
  auto calls = stable_calls();
  // An ASSERT inside the lambda above leaves just the lambda, not the test. This check stops the
  // test if the road built no client, before calls[0] is read.
  ASSERT_FALSE(calls.empty());
  // A signed value reaches an unsigned property unclamped.
  EXPECT_EQ(calls[0],
            "vyx_client_constructed(name=VYX Client, host=h.example, port=4433, web-port=443, transport-type=1, "
            "proxy=0 , enable-unreliable-input=true, enable-enhanced-avsync=false, extensions-load-policy=0, "
            "log-quic-stats-period-ms=0, connection-failure-retry-attempts=4294967295, "
            "connection-block-retry-attempts=0, web-url-path=, kqt-alpn-versions=Kqt10,Vyx20Basic)");
  EXPECT_THAT(calls, Contains("vyx_audio_set_buffer_time(buffer_time=55)"));
  EXPECT_THAT(calls, Contains("vyx_display_set_render_config(config=renderer 2 flags 14 debug 3)"));
  EXPECT_THAT(calls, Contains("vyx_webcam_set_target_bitrate(bitrate=900)"));
  EXPECT_THAT(calls, Contains("vyx_timezone_set_enable_timezone_redirection(enable=false)"));
  // The smart card is attached last, before the client is made the widget's.
  ASSERT_GE(calls.size(), 2u);
  // The place before the last, since one more call follows the smart card; in the first road the
  // list ended with the request for the display configuration.
  EXPECT_EQ(calls[calls.size() - 2], "vyx_smartcard_attach()");
  // Extension data in the configuration gives the connection a gateway token, where the first road
  // had none. The recorder shows that one was passed but not its text.
  EXPECT_EQ(corvanes::testing::last_call(kConnect).arg("gateway_token"), "<blanked>");
  EXPECT_TRUE(viewer()->high_pixel_density());
  EXPECT_EQ(hpd, 1u);
  // Fullscreen on all monitors: nothing asked before the first layout.
  EXPECT_FALSE(viewer()->requests_layout());
  // The start on all monitors is remembered here, and size changes of the window ask for no layout
  // in the meantime; a request for a single head would get in the way of the one for all monitors.
  EXPECT_TRUE(priv().pending_all_monitor_start);
  EXPECT_TRUE(initial_layout_requests().empty());
  g_settings_reset(state, "enable-smartcard-redirection");
  g_settings_reset(state, "enable-high-pixel-density");
  g_object_unref(state);
}

TEST_F(ConnectionRoadTest, WithoutAdaptiveResolutionTheFirstLayoutIsTheConfiguredResolution) {
  glib::Ref<GSettings> state = glib::Ref<GSettings>::adopt(g_settings_new(config::kStateConnectionSchema));
  g_settings_set_boolean(state.get(), "adaptive-resolution", FALSE);
  // The format "(uu)" reads two unsigned integers from the variable arguments, so the literals
  // have to be unsigned. They are width and height, and become the head "1280x720+0+0".
  g_settings_set(state.get(), "resolution", "(uu)", 1280u, 720u);
  RoadRow row{"fixed resolution", [](auto& f) { f.transport_selection = vyx::TransportSelection::Websocket; }};
  ASSERT_TRUE(run_road(row));
  EXPECT_THAT(initial_layout_requests(),
              ElementsAre("vyx_display_request_layout(layout=[primary 1280x720+0+0 primary])"));
  EXPECT_FALSE(priv().pending_all_monitor_start);
  // Nothing is pending without fullscreen on all monitors, so later size changes may ask for a
  // layout straight away.
  EXPECT_TRUE(viewer()->requests_layout());
  g_settings_reset(state.get(), "adaptive-resolution");
  g_settings_reset(state.get(), "resolution");
}

TEST_F(ConnectionRoadTest, TheSettingsOfEachNewClientAreReadAtItsCreation) {
  GSettings* state = g_settings_new(config::kStateConnectionSchema);
  GSettings* keyboard = g_settings_new("com.ostrel.corvanesclient.vyx.keyboard");
  GSettings* quality = g_settings_new("com.ostrel.corvanesclient.vyx.quality");
  struct Row {
    const char* webcam;
    std::optional<std::string> device;
    int grab_mode;
    bool grab_all;
    std::string grab;
  };
  // The webcam text must be a whole number that fits 32 unsigned bits. Empty text, "abc", "-1" and
  // 4294967296 set no device. 4294967295 just fits and is recorded as -1, the same bits read as
  // signed. Keys are grabbed when grab_all is true or the mode is 2: mode 2 with false gives true,
  // mode 1 with false gives false.
  const std::vector<Row> rows = {
      {"", std::nullopt, 0, false, "false"},
      {"abc", std::nullopt, 0, true, "true"},
      {"-1", std::nullopt, 2, false, "true"},
      {"4294967296", std::nullopt, 1, false, "false"},
      {"7", "7", 2, true, "true"},
      {"4294967295", "-1", 0, false, "false"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.webcam);
    events_.clear();
    vyx_standin_reset();
    g_settings_set_string(state, "selected-webcam", row.webcam);
    g_settings_set_enum(keyboard, "grab-keyboard-mode", row.grab_mode);
    g_settings_set_boolean(keyboard, "grab-all-keys", row.grab_all);
    // Each row runs a complete road, because the settings take effect on the client that is being
    // built and not on one that already exists.
    ASSERT_TRUE(run_road({"websocket", [](auto& f) { f.transport_selection = vyx::TransportSelection::Websocket; }}));
    RecordedCall device = corvanes::testing::last_call("vyx_webcam_set_device_id");
    // When the setter was not called there is no recorded call to ask, and the row expects no
    // value.
    EXPECT_EQ(device ? device.arg("device_id") : std::nullopt, row.device);
    EXPECT_EQ(corvanes::testing::last_call("vyx_keyboard_set_grab_all_keys").arg("grab"), row.grab);
    viewer()->set_client(std::nullopt);
  }
  // The stored quality mode and its range, read for every new client.
  g_settings_set_enum(state, "quality", 1);
  events_.clear();
  vyx_standin_reset();
  ASSERT_TRUE(run_road({"websocket", [](auto& f) { f.transport_selection = vyx::TransportSelection::Websocket; }}));
  RecordedCall set_quality = corvanes::testing::last_call("vyx_display_set_quality");
  ASSERT_TRUE(set_quality);
  EXPECT_THAT(set_quality.str(), ::testing::HasSubstr("mode 1"));
  g_settings_reset(state, "quality");
  g_settings_reset(state, "selected-webcam");
  g_settings_reset(keyboard, "grab-keyboard-mode");
  g_settings_reset(keyboard, "grab-all-keys");
  g_object_unref(quality);
  g_object_unref(keyboard);
  g_object_unref(state);
}

// ---- Disposal and stale results ----------------------------------------------------------------

TEST_F(ConnectionRoadTest, DisposalDuringAHeldStepCancelsItAndTouchesNothing) {
  struct Row {
    const char* name;
    const char* held;
    bool probe;
    bool cancelled;
  };
  // Each row stops the road at one step. Disposal cancels the QUIC probe and the connection
  // attempt. The endpoint probe is not cancelled: it runs to its end, and its answer then has to
  // be ignored.
  const std::vector<Row> rows = {{"QUIC probe", kProbeServer, true, true},
                                 {"endpoint probe", kProbeEndpoints, false, false},
                                 {"connection attempt", kConnect, false, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (!window_) make_window();
    events_.clear();
    vyx_standin_reset();
    drain();
    // A held call stays pending until it is released or cancelled, which gives the test time to
    // close the window in the middle of that step.
    vyx_standin_set_hold(row.held, TRUE);
    viewer()->set_config(make_config([&](auto& f) {
      f.host = "h.example";
      f.transport_selection = vyx::TransportSelection::Auto;
      // Without the QUIC probe the road goes directly to the endpoint probe, so the later steps
      // are reached without passing the first one.
      f.enable_quic_probe = row.probe;
    }));
    viewer()->connect_to_target(vyx::SessionTarget::new_("s", "t"));
    ASSERT_TRUE(run_until([&] { return vyx_standin_pending(row.held) == 1; }));
    // Fetched before the window closes and kept, so that the same call can be asked afterwards
    // whether it was cancelled.
    RecordedCall call = corvanes::testing::last_call(row.held);
    close_window();
    // A call that disposal does not cancel would stay pending for good, so the test lets it answer
    // into the closed viewer.
    if (!row.cancelled) vyx_standin_release_all(row.held);
    EXPECT_TRUE(run_until([&] { return vyx_standin_pending(nullptr) == 0; }));
    drain();
    EXPECT_EQ(call.cancelled(), row.cancelled);
    EXPECT_TRUE(events_.empty());
    // The road may not continue after disposal: a connect is recorded just in the row that was
    // already waiting in one. The comparison is by address, which works because the row holds the
    // same constant.
    EXPECT_EQ(vyx_standin_count_calls(kConnect), row.held == kConnect ? 1u : 0u);
    vyx_standin_set_hold(row.held, FALSE);
    // Drops the last reference the test holds to the disposed viewer before the next row makes a
    // new window and viewer.
    viewer_ = {};
  }
}

TEST_F(ConnectionRoadTest, AnAttemptWhoseClientWasReplacedEndsWithoutEffect) {
  vyx_standin_set_hold(kConnect, TRUE);
  viewer()->set_config(make_config([](auto& f) {
    f.host = "h.example";
    f.transport_selection = vyx::TransportSelection::Websocket;
  }));
  viewer()->connect_to_target(vyx::SessionTarget::new_("s", "t"));
  ASSERT_TRUE(run_until([&] { return vyx_standin_pending(kConnect) == 1; }));
  // The attempt is still waiting when another client takes the place of its own. Its success,
  // released in the next line, must then be dropped, as reporting it would announce a connection
  // that the widget no longer shows.
  viewer()->set_client(new_client());
  vyx_standin_release_all(kConnect);
  EXPECT_TRUE(run_until([&] { return vyx_standin_pending(nullptr) == 0; }));
  drain();
  EXPECT_TRUE(events_.empty());
  vyx_standin_set_hold(kConnect, FALSE);
}

TEST_F(ConnectionRoadTest, ThePreSessionTargetStartsTheRoadAfterStoringTheTypedData) {
  viewer()->set_config(make_config([](auto& f) {
    f.host = "h.example";
    f.transport_selection = vyx::TransportSelection::Websocket;
  }));
  auto target = vyx::SessionTarget::new_("from-selector", "tok");
  // Emits the signal on the pre-session viewer instead of calling connect_to_target(), so the test
  // covers the handler that links the two.
  g_signal_emit_by_name(viewer()->pre_session_viewer(), "session-target-available", target.raw());
  ASSERT_TRUE(run_until([&] { return road_ended(); }));
  // The web port from the settings when none was given.
  EXPECT_THAT(events_, ElementsAre("established h.example:8443"));
  RecordedCall connect = corvanes::testing::last_call(kConnect);
  EXPECT_THAT(connect.str(), ::testing::HasSubstr("from-selector"));
}

TEST_F(ConnectionRoadTest, ACancelledQuicProbeFallsBackToWebSocketAndACancelledAttemptFails) {
  vyx_standin_set_hold(kProbeServer, TRUE);
  viewer()->set_config(make_config([](auto& f) {
    f.host = "h.example";
    f.web_port = 443;
    f.transport_selection = vyx::TransportSelection::Auto;
  }));
  log().take();
  viewer()->connect_to_target(vyx::SessionTarget::new_("s", "t"));
  ASSERT_TRUE(run_until([&] { return vyx_standin_pending(kProbeServer) == 1; }));
  // The widget's cancellable ends the probe; the road goes on over WebSocket.
  vyx_standin_set_hold(kConnect, TRUE);
  // A GCancellable stays cancelled until it is reset. This one call therefore ends the QUIC probe
  // now and also the connection attempt later, although that attempt is held and nobody releases
  // it.
  g_cancellable_cancel(viewer()->cancellable());
  // Both states are accepted because the attempt may have been cancelled already by the time the
  // loop looks; waiting for the pending call alone could miss it.
  ASSERT_TRUE(run_until([&] { return vyx_standin_pending(kConnect) == 1 || road_ended(); }));
  EXPECT_TRUE(log().find(kDomain, "Probe failed: Task cancelled. Falling back to WebSocket"));
  // The attempt waits under the same, already cancelled, cancellable.
  ASSERT_TRUE(run_until([&] { return road_ended(); }));
  // The two steps treat cancellation differently: the probe takes it as a failed probe and falls
  // back, the attempt reports it as a failure with a prompt.
  EXPECT_THAT(events_, ElementsAre("failed prompt Task cancelled"));
  EXPECT_THAT(built_clients(), ElementsAre("h.example:443 web 443 t0"));
  vyx_standin_set_hold(kProbeServer, FALSE);
  vyx_standin_set_hold(kConnect, FALSE);
}

// A loopback port that accepts connections while the object lives.
class LoopbackListener {
 public:
  LoopbackListener() : service_(glib::Ref<GSocketService>::adopt(g_socket_service_new())) {
    // The system picks a free port; 0 comes back if none could be opened, which the test checks
    // before using it.
    port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_.get()), nullptr, nullptr);
    g_socket_service_start(service_.get());
  }
  ~LoopbackListener() {
    // Stopping the service ends the accepting but leaves the socket listening, and the system
    // would still complete connections to it. Closing the listener is what frees the port.
    g_socket_service_stop(service_.get());
    g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
  }
  guint16 port() const { return port_; }

 private:
  glib::Ref<GSocketService> service_;
  guint16 port_ = 0;
};

// A loopback port with nothing listening (bound, then closed).
guint16 closed_port() {
  LoopbackListener gone;
  // The port number is copied into the return value before the listener is destroyed, so the
  // caller gets a number that was valid and is now unused.
  return gone.port();
}

TEST_F(ConnectionRoadTest, RealLoopbackProbesKeepTheEndpointThatAnswers) {
  LoopbackListener open;
  // The open listener already holds its port at this point, so the system cannot hand out the same
  // number for the closed one.
  const guint16 closed = closed_port();
  ASSERT_NE(open.port(), 0);
  vyx_standin_set_real_probes(TRUE);
  // The dead endpoint comes first. Order alone would pick it, so a client for the second endpoint
  // shows that the probe's result decided.
  const std::string json = "[{\"transport\":\"TCP\",\"port\":\"" + std::to_string(closed) +
                           "\",\"hostname\":\"127.0.0.1\",\"ip_version\":\"IPv4\",\"gateway_type\":\"NLB\"},"
                           "{\"transport\":\"TCP\",\"port\":\"" +
                           std::to_string(open.port()) +
                           "\",\"hostname\":\"127.0.0.1\",\"ip_version\":\"IPv4\",\"gateway_type\":\"NLB\"}]";
  RoadRow row{"loopback", [&](auto& f) {
                f.enable_quic_probe = false;
                f.extended_vyx_endpoints = corvanes::SecretText(json);
              }};
  vyx_standin_set_real_probes(TRUE);
  ASSERT_TRUE(run_road(row));
  const std::string good = "127.0.0.1:" + std::to_string(open.port());
  // A TCP endpoint serves as its own web port, so the open port appears twice in the expected
  // text.
  EXPECT_THAT(built_clients(), ElementsAre(good + " web " + std::to_string(open.port()) + " t0"));
  EXPECT_THAT(events_, ElementsAre("established " + good));
  vyx_standin_set_real_probes(FALSE);
}

TEST_F(ConnectionRoadTest, TheConfigurationsOwnTargetNeedsBothValues) {
  EXPECT_FALSE(viewer()->session_target_from_config());
  struct Row {
    std::optional<std::string> id, token;
    bool made;
  };
  // An empty string is treated like a missing value, for the id as well as for the token; a target
  // is made just when both have text.
  for (const Row& row : std::vector<Row>{{"s", "t", true},
                                         {"s", "", false},
                                         {"", "t", false},
                                         {std::nullopt, "t", false},
                                         {"s", std::nullopt, false}}) {
    viewer()->set_config(make_config([&](auto& f) {
      f.session_id = row.id;
      // The field is left untouched when the row has no token, which tests absence separately from
      // the empty token of the second row.
      if (row.token) f.auth_token = corvanes::SecretText(*row.token);
    }));
    auto target = viewer()->session_target_from_config();
    EXPECT_EQ(target.has_value(), row.made);
    if (target) {
      EXPECT_EQ(target->session_id(), "s");
    }
  }
}

}  // namespace connection_viewer_test
}  // namespace
}  // namespace viewer::connection
