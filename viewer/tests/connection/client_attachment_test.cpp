// What attaching a client does beyond its handlers: the token providers of the previous
// connection, the main window's state while the display is ready (the stream pauses while
// nobody can see it), and the layout requests of a widget whose size or scale changes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "tests/support/standin.hpp"
#include "viewer/src/connection/vyx_connection_viewer.hpp"
#include "viewer/src/connection/vyx_connection_viewer_private.hpp"
#include "viewer/tests/support/viewer_window_test.hpp"
#include "vyx-standin/control.h"
#include "vyx/client.hpp"

namespace viewer::connection {
namespace {
namespace client_attachment_test {

namespace glib = corvanes::glib;
using corvanes::testing::drain;
using corvanes::testing::last_call;
using corvanes::testing::run_until;
using ::testing::ElementsAre;

class ClientAttachmentTest : public testing::ViewerWindowTest {
 protected:
  // The tests show the window themselves, or leave it hidden.
  ClientAttachmentTest() {
    default_size_ = {400, 300};
    show_window_ = false;
  }

  // Sends the main window a state change as the display server would.
  void send_window_state(GdkWindowState state) {
    GdkEvent* event = gdk_event_new(GDK_WINDOW_STATE);
    event->window_state.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window_)));
    event->window_state.new_window_state = state;
    event->window_state.changed_mask = state;
    gboolean handled = FALSE;
    g_signal_emit_by_name(window_, "window-state-event", event, &handled);
    gdk_event_free(event);
  }

  // The stream calls (pause and resume) made on `display` since the last reset, in order.
  static std::vector<std::string> stream_calls() {
    std::vector<std::string> out;
    for (guint i = 0, n = vyx_standin_count_calls(nullptr); i < n; ++i) {
      corvanes::testing::RecordedCall call(vyx_standin_get_call(nullptr, i));
      std::string text = call.str();
      if (text.rfind("vyx_display_pause", 0) == 0) out.push_back("pause");
      if (text.rfind("vyx_display_resume", 0) == 0) out.push_back("resume");
    }
    return out;
  }

  std::vector<std::string> imp_messages() {
    std::vector<std::string> out;
    for (auto& r : log().take())
      if (r.module_path == testing::kImpLog) out.push_back(r.message);
    return out;
  }

  static void set_ready(const vyx::Client& client, bool ready) {
    vyx_standin_set(client.display().raw(), "ready", ready ? TRUE : FALSE, nullptr);
  }
};

TEST_F(ClientAttachmentTest, ANewClientReleasesTheGatewayProviderAndDetachesTheReconnectionProvider) {
  auto first = new_client();
  viewer()->set_client(first);
  priv().gateway_token_provider =
      vyx::GatewayTokenProvider::new_("gw.example", 443, std::nullopt, "session-1", "gw-secret");
  priv().reconnection_token_provider = vyx::ReconnectionTokenProvider::new_();
  priv().reconnection_token_provider->set_client(std::string("reconnect-secret"), first);
  ASSERT_EQ(vyx_standin_live_count("VyxGatewayTokenProvider"), 1u);

  auto second = new_client();
  viewer()->set_client(second);
  EXPECT_FALSE(priv().gateway_token_provider);
  EXPECT_EQ(vyx_standin_live_count("VyxGatewayTokenProvider"), 0u);
  // The reconnection provider stays, without token or client.
  ASSERT_TRUE(priv().reconnection_token_provider);
  auto detach = last_call("vyx_reconnection_token_provider_set_client");
  EXPECT_EQ(detach.arg("token"), std::nullopt);
  EXPECT_EQ(detach.arg("client"), std::nullopt);
  EXPECT_FALSE(priv().reconnection_token_provider->token());

  // Detaching (as at disposal) does the same with no client to follow.
  priv().gateway_token_provider =
      vyx::GatewayTokenProvider::new_("gw.example", 443, std::nullopt, "session-1", "gw-secret");
  viewer()->set_client(std::nullopt);
  EXPECT_EQ(vyx_standin_live_count("VyxGatewayTokenProvider"), 0u);
  priv().reconnection_token_provider.reset();
  for (const auto& text : log().everything()) EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

TEST_F(ClientAttachmentTest, TheStreamPausesWhileTheMainWindowIsIconifiedOrWithdrawn) {
  gtk_widget_show_all(window_);
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(window_); }));
  auto client = new_client();
  viewer()->set_client(client);
  set_ready(client, true);
  ASSERT_NE(priv().window_state_handler, 0u);
  EXPECT_TRUE(stream_calls().empty());

  struct Step {
    GdkWindowState state;
    std::vector<std::string> calls;
  };
  const auto iconified = GDK_WINDOW_STATE_ICONIFIED;
  const auto withdrawn = GDK_WINDOW_STATE_WITHDRAWN;
  const auto fullscreen = GDK_WINDOW_STATE_FULLSCREEN;
  const auto maximized = GDK_WINDOW_STATE_MAXIMIZED;
  const std::vector<Step> steps = {
      {maximized, {}},                                            // still seen
      {iconified, {"pause"}},                                     // hidden: pause once
      {static_cast<GdkWindowState>(iconified | maximized), {}},   // still hidden
      {withdrawn, {}},                                            // hidden another way
      {static_cast<GdkWindowState>(0), {"resume"}},               // seen again
      {static_cast<GdkWindowState>(fullscreen | iconified), {}},  // fullscreen: ignored
      {fullscreen, {}},
      {static_cast<GdkWindowState>(withdrawn | iconified), {"pause"}},
      {maximized, {"resume"}},
  };
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    send_window_state(steps[i].state);
    expected.insert(expected.end(), steps[i].calls.begin(), steps[i].calls.end());
    EXPECT_EQ(stream_calls(), expected);
  }
  auto messages = imp_messages();
  EXPECT_EQ(
      std::count(messages.begin(), messages.end(), "Main window status change ignored as window is in fullscreen mode"),
      2);

  // A display that stops being ready stops the tracker; nothing follows the window any more.
  set_ready(client, false);
  EXPECT_EQ(priv().window_state_handler, 0u);
  send_window_state(iconified);
  EXPECT_EQ(stream_calls(), expected);
}

TEST_F(ClientAttachmentTest, ATrackerRegisteredWhileTheWindowIsHiddenStartsPausedAndAClientChangeEndsIt) {
  // Realized but never shown: the window is withdrawn.
  gtk_widget_realize(window_);
  auto client = new_client();
  viewer()->set_client(client);
  set_ready(client, true);
  EXPECT_THAT(stream_calls(), ElementsAre("pause"));
  EXPECT_THAT(imp_messages(),
              ::testing::Contains("Main window is iconified when registering the tracker, stream will start paused"));
  // Registering again while registered changes nothing.
  detail::register_display_stream_tracker(viewer(), true);
  EXPECT_THAT(stream_calls(), ElementsAre("pause"));
  // The window comes up: the stream resumes.
  send_window_state(static_cast<GdkWindowState>(0));
  EXPECT_THAT(stream_calls(), ElementsAre("pause", "resume"));

  const gulong handler = priv().window_state_handler;
  ASSERT_NE(handler, 0u);
  viewer()->set_client(new_client());
  EXPECT_EQ(priv().window_state_handler, 0u);
  EXPECT_FALSE(g_signal_handler_is_connected(window_, handler));
  EXPECT_FALSE(priv().last_window_state);
}

TEST_F(ClientAttachmentTest, ATrackerWhoseWindowWasDestroyedEndsWithoutAComplaint) {
  // The widget is taken out of the window it follows, and the window is destroyed with the
  // tracker's handler: ending the tracker forgets the handler (criticals stop the binary).
  make_warnings_fatal();
  gtk_widget_realize(window_);
  auto client = new_client();
  viewer()->set_client(client);
  set_ready(client, true);
  ASSERT_NE(priv().window_state_handler, 0u);
  gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(viewer()));
  close_window();
  viewer()->set_client(std::nullopt);
  EXPECT_EQ(priv().window_state_handler, 0u);
  EXPECT_FALSE(priv().tracked_window);
}

TEST_F(ClientAttachmentTest, SizeAndScaleChangesAskForAWindowLayoutOnlyWithAClient) {
  constexpr const char* kRequest = "vyx_display_request_layout";
  gtk_widget_show_all(window_);
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(window_); }));
  drain();

  GtkWidget* stack = gtk_bin_get_child(GTK_BIN(viewer()));
  auto client = new_client();
  vyx_standin_set(client.display().raw(), "adaptive-resolution", TRUE, nullptr);
  viewer()->set_client(client);
  vyx_standin_clear_calls();
  gtk_window_resize(GTK_WINDOW(window_), 640, 480);
  ASSERT_TRUE(run_until([&] { return vyx_standin_count_calls(kRequest) > 0; }));
  EXPECT_EQ(gtk_widget_get_allocated_width(stack), 640);
  EXPECT_EQ(last_call(kRequest).arg("layout"), "[primary 640x480+0+0 primary]");

  // "requests-layout" off: no request for a new size.
  viewer()->set_requests_layout(false);
  const guint before = vyx_standin_count_calls(kRequest);
  gtk_window_resize(GTK_WINDOW(window_), 600, 400);
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_allocated_width(stack) == 600; }));
  g_object_notify(G_OBJECT(stack), "scale-factor");
  EXPECT_EQ(vyx_standin_count_calls(kRequest), before);
  // On again, a scale change asks for the size as it is.
  viewer()->set_requests_layout(true);
  g_object_notify(G_OBJECT(stack), "scale-factor");
  EXPECT_EQ(vyx_standin_count_calls(kRequest), before + 1);
  EXPECT_EQ(last_call(kRequest).arg("layout"), "[primary 600x400+0+0 primary]");

  viewer()->set_client(std::nullopt);
  const guint detached = vyx_standin_count_calls(kRequest);
  g_object_notify(G_OBJECT(stack), "scale-factor");
  gtk_window_resize(GTK_WINDOW(window_), 500, 300);
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_allocated_width(stack) == 500; }));
  EXPECT_EQ(vyx_standin_count_calls(kRequest), detached);
}

}  // namespace client_attachment_test
}  // namespace
}  // namespace viewer::connection
