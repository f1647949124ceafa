// The streaming window bound to its session's client: the toolbar and actions follow the client's
// objects, the actions that reach the session (control-alt-del) or open its dialogs (the
// application's notification and collaborator dialogs, the file storage while it is Active), the
// dialogs and device actions when the client goes, the status lines the window writes (the first
// connection, the end of the session, also one that its reconnection gave up on, a confirmed
// close), the capture protector and the stored device choices.

#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/glib/connect.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"
#include "protocol/corvane_interface.hpp"
#include "viewer/src/app/vyx_application.hpp"
#include "viewer/src/base/status_lines.hpp"
#include "viewer/src/config/settings_schemas.hpp"
#include "viewer/src/connection/vyx_connection_viewer_private.hpp"
#include "viewer/src/dialogs/vyx_preferences_dialog.hpp"
#include "viewer/src/dialogs/vyx_streaming_metrics_dialog.hpp"
#include "viewer/src/session/vyx_filestorage_dialog.hpp"
#include "viewer/src/window/vyx_window.hpp"
#include "viewer/tests/support/application_fixture.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"
#include "vyx-standin/control.h"
#include "vyx/gateway_token_provider.hpp"
#include "vyx/reconnection_token_provider.hpp"

namespace viewer::window {
namespace {

namespace glib = corvanes::glib;
namespace protocol = corvanes::protocol;
using corvanes::testing::drain;
using corvanes::testing::run_until;

// The payload is itself JSON carried as a string, so its quotes are escaped; in a raw literal the
// backslashes stand exactly as they are written out. Tests compare the whole line, so the order of
// the members and the spacing count too.
constexpr const char* kStreaming =
    R"(streaming-process-msg:{"version":"1.0","message_type":"Streaming","payload":"{\"status\":\"success\"}"})";
constexpr const char* kFault =
    R"(streaming-process-msg:{"version":"1.0","message_type":"Metric","payload":"{\"operation\":\"SSIG\",\"metric_name\":\"Fault\",\"metric_value\":\"0\",\"dimensions\":{\"Operation\":\"Ssig\"}}"})";

// Here the payload is the bare reason and not nested JSON. The reason goes in unescaped, so it
// must be a plain name such as TransportError. The line has no newline at its end, because the
// fixture's writer strips it before storing.
std::string disconnected_line(const char* reason) {
  return std::string(R"(streaming-process-msg:{"version":"1.0","message_type":"CorvaneDisconnected","payload":")") +
         reason + "\"}";
}

class SessionBindingTest : public viewer::testing::SessionDialogTest {
 protected:
  void SetUp() override {
    // This comes before anything is created. When it skips the test, GoogleTest still calls
    // TearDown, which therefore has to cope with an `app` that was never set.
    VIEWER_REQUIRE_SESSION_DIALOGS();
    SessionDialogTest::SetUp();
    app = viewer::testing::new_registered_application("com.ostrel.corvanesclient.session_binding_test");
    ASSERT_TRUE(app);
    connection_settings = glib::open_settings(config::kStateConnectionSchema);
    // The writer keeps the contract of write(2): the number of bytes taken, or -1 with errno set.
    // EPIPE is what a closed output gives. A failing call returns before anything is stored, so
    // `lines` holds delivered text and nothing else.
    base::status_lines::set_writer([this](const void* data, std::size_t size) -> ssize_t {
      if (writer_fails) {
        errno = EPIPE;
        return -1;
      }
      std::string text(static_cast<const char*>(data), size);
      // One trailing newline is removed so that an entry can be compared with the constants above.
      // Each call becomes one entry, so lines.size() counts writes.
      if (!text.empty() && text.back() == '\n') text.pop_back();
      lines.push_back(text);
      return static_cast<ssize_t>(size);
    });
  }

  void TearDown() override {
    // The writer holds a pointer to this fixture, so it is taken out before the fixture goes.
    // Doing it first also keeps lines written while the application ends out of `lines`.
    base::status_lines::set_writer({});
    if (app) viewer::testing::end_application(app);
    SessionDialogTest::TearDown();
  }

  VyxWindow* new_window(const std::optional<vyx::Client>& client, std::optional<bool> prompt_reconnect = std::nullopt) {
    VyxWindow* window = app->create_window();
    // The configuration goes in before the client, so the prompting choice is already there when
    // the window first sees the client. Without a value no configuration is set at all, which is a
    // case of its own: the tests below expect it to behave like prompting.
    if (prompt_reconnect) {
      auto config = std::make_unique<config::ConnectionConfig>();
      config->fields.prompt_reconnect = prompt_reconnect;
      window->connection_viewer()->set_config(std::move(config));
    }
    if (client) window->connection_viewer()->set_client(client);
    return window;
  }

  // Template children are registered per class, so the type passed must be the window's own class,
  // which declares them, and `name` the id in its template. The widget belongs to the window and
  // is not to be released here.
  static GtkWidget* child(VyxWindow* window, const char* name) {
    return GTK_WIDGET(gtk_widget_get_template_child(GTK_WIDGET(window), vyx_window_get_type(), name));
  }
  static bool visible(VyxWindow* window, const char* name) { return gtk_widget_get_visible(child(window, name)); }
  static bool enabled(VyxWindow* window, const char* action) {
    return g_action_group_get_action_enabled(G_ACTION_GROUP(window), action);
  }
  static bool state_of(VyxWindow* window, const char* action) {
    // The group hands out a new reference to the state, which Unique releases. The action must
    // have a boolean state: one without a state would give NULL here.
    glib::Unique<GVariant> state(g_action_group_get_action_state(G_ACTION_GROUP(window), action));
    return g_variant_get_boolean(state.get());
  }

  // A user's close as the window manager asks it: true when the window stopped the close; the
  // window is destroyed otherwise, as GTK does.
  static bool close_stopped(VyxWindow* window) {
    // The window may be destroyed while the signal is still being emitted, for instance when the
    // session ends during the question. The weak reference tells that apart from a window that is
    // still there.
    glib::WeakRef<VyxWindow> weak(window);
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    gboolean stopped = FALSE;
    // The emission is synchronous. A handler that asks a question returns after the answer, so
    // `stopped` already reflects it here, and whatever gives the answer must be scheduled before
    // this call.
    g_signal_emit_by_name(window, "delete-event", event, &stopped);
    gdk_event_free(event);
    // GTK's event dispatch destroys a window whose delete event nobody stopped. Emitting the
    // signal by hand bypasses that step, so it is done here, provided the window has not gone
    // already.
    if (!stopped) {
      if (auto alive = weak.lock()) gtk_widget_destroy(GTK_WIDGET(alive.get()));
    }
    return stopped;
  }

  // Runs `action` from an idle once a visible question is open for `window`.
  static void when_asked(VyxWindow* window, std::function<void(GtkDialog*)> action) {
    struct Pending {
      glib::WeakRef<VyxWindow> window;
      std::function<void(GtkDialog*)> action;
    };
    // Call this before the step that opens the question: that step does not return until the
    // question is answered, and the idle runs from the main loop that turns meanwhile.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          auto* pending = static_cast<Pending*>(data);
          auto window = pending->window.lock();
          // Without its window the question can no longer come, so the source ends and the action
          // does not run.
          if (!window) return G_SOURCE_REMOVE;
          GList* toplevels = gtk_window_list_toplevels();
          GtkDialog* question = nullptr;
          for (GList* item = toplevels; item; item = item->next) {
            auto* dialog = GTK_WIDGET(item->data);
            if (GTK_IS_MESSAGE_DIALOG(dialog) && gtk_widget_get_visible(dialog) &&
                gtk_window_get_transient_for(GTK_WINDOW(dialog)) == GTK_WINDOW(window.get())) {
              question = GTK_DIALOG(dialog);
            }
          }
          // The list is the caller's to free, the windows in it are not. The dialog found stays
          // alive through GTK's own reference.
          g_list_free(toplevels);
          // No question yet: the idle stays and looks again on the next turn of the loop. It stops
          // once it has found one or the window is gone.
          if (!question) return G_SOURCE_CONTINUE;
          pending->action(question);
          return G_SOURCE_REMOVE;
        },
        new Pending{glib::WeakRef<VyxWindow>(window), std::move(action)},
        [](gpointer data) { delete static_cast<Pending*>(data); });
  }

  glib::Ref<app::VyxApplication> app;
  glib::Ref<GSettings> connection_settings;
  std::vector<std::string> lines;
  bool writer_fails = false;
};

// ---- Binding -----------------------------------------------------------------------------------

TEST_F(SessionBindingTest, ASecondClientAndTheFirstAgainLeaveOneSetAndNoneResetsTheWindow) {
  auto first = new_client(3);
  auto second = new_client(3);
  vyx_standin_set(first.audio().raw(), "playback-status", 2, "recording-status", 2, nullptr);
  VyxWindow* window = new_window(first);
  window->update_actions();
  EXPECT_TRUE(visible(window, "volume_button"));
  // Taken while the first client is bound for the first time. The same count after going to the
  // second client and back shows that the switches neither left a handler behind nor added one
  // twice.
  const guint status_handlers = handler_count(first.raw(), "notify::status");
  // Its handler and the bindings to the "microphone" action and both microphone buttons.
  const guint recording = handler_count(first.audio().raw(), "notify::recording-status");
  EXPECT_EQ(recording, 4u);

  window->connection_viewer()->set_client(second);
  EXPECT_EQ(handler_count(first.audio().raw(), "notify::recording-status"), 0u);
  EXPECT_EQ(handler_count(second.audio().raw(), "notify::recording-status"), recording);
  window->connection_viewer()->set_client(first);
  EXPECT_EQ(handler_count(first.audio().raw(), "notify::recording-status"), recording);
  EXPECT_EQ(handler_count(second.audio().raw(), "notify::recording-status"), 0u);
  EXPECT_EQ(handler_count(first.pointer().raw(), "notify::supports-relative-mouse"), 1u);
  EXPECT_EQ(handler_count(first.display().raw(), "notify::protect-captures"), 1u);
  EXPECT_EQ(handler_count(first.webcam().raw(), "notify::status"), 8u);  // 1 + 7 bindings
  EXPECT_EQ(handler_count(first.raw(), "notify::status"), status_handlers);
  // A bound playback volume moves once per change, from either side.
  vyx_standin_set(first.audio().raw(), "playback-volume", 0.25, nullptr);
  EXPECT_DOUBLE_EQ(gtk_scale_button_get_value(GTK_SCALE_BUTTON(child(window, "volume_button"))), 0.25);
  // The change now starts at the fullscreen button and must arrive both in the client's audio
  // object and on the windowed button.
  gtk_scale_button_set_value(GTK_SCALE_BUTTON(child(window, "fullscreen_volume_button")), 0.75);
  gdouble volume = 0;
  g_object_get(first.audio().raw(), "playback-volume", &volume, nullptr);
  EXPECT_DOUBLE_EQ(volume, 0.75);
  EXPECT_DOUBLE_EQ(gtk_scale_button_get_value(GTK_SCALE_BUTTON(child(window, "volume_button"))), 0.75);

  g_action_group_activate_action(G_ACTION_GROUP(window), "streaming-metrics", nullptr);
  GtkWidget* metrics = open_toplevel(GTK_TYPE_DIALOG);
  ASSERT_TRUE(metrics);
  // The metrics dialog is open when the client is taken away, and it has to close with it. The
  // loop is drained first because the closing need not happen within set_client.
  window->connection_viewer()->set_client(std::nullopt);
  drain();
  EXPECT_FALSE(gtk_widget_get_visible(metrics));
  EXPECT_EQ(handler_count(first.audio().raw(), "notify::recording-status"), 0u);
  EXPECT_FALSE(visible(window, "volume_button"));
  EXPECT_FALSE(visible(window, "microphone_button"));
  for (const char* action : kWindowActions) EXPECT_FALSE(enabled(window, action)) << action;
}

TEST_F(SessionBindingTest, ButtonsAndActionsFollowTheFeatureStatus) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  // Raw values from 2 up show the controls, Detaching included.
  for (int raw : {0, 1, 2, 3, 4, 5, 6, 1}) {
    vyx_standin_set(client.audio().raw(), "playback-status", raw, "recording-status", raw, nullptr);
    vyx_standin_set(client.webcam().raw(), "status", raw, nullptr);
    vyx_standin_set(client.filestorage().raw(), "status", raw, nullptr);
    // The sequence goes from 6 back to 1, so the controls must also disappear again and not merely
    // appear. A window that reacted to rising values alone would pass up to 6 and fail on the last
    // round.
    const bool shown = raw >= 2;
    for (const char* name :
         {"volume_button", "fullscreen_volume_button", "microphone_button", "fullscreen_microphone_button",
          "webcam_button", "fullscreen_webcam_button", "filestorage_button", "fullscreen_filestorage_button"})
      EXPECT_EQ(visible(window, name), shown) << name << " at " << raw;
    for (const char* action : {"playback", "microphone", "webcam"})
      EXPECT_EQ(enabled(window, action), shown) << action << " at " << raw;
  }
}

TEST_F(SessionBindingTest, WebcamIconClassAndTooltipFollowTheStatus) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  struct Case {
    int status;
    const char* icon;
    bool streaming;
    const char* tooltip;
  };
  // The rows build on each other and cannot be reordered. Statuses 1 and 5 change the icon but
  // leave the tooltip of the row before: 1 keeps "Webcam available" from 2, and 5 keeps "Webcam
  // streaming" from 6 although the icon and the style class have already gone back.
  const Case cases[] = {
      {2, "glimra-icon-video-stop-symbolic", false, "Webcam available"},
      {1, "glimra-icon-video-stop-symbolic", false, "Webcam available"},  // Busy keeps the text
      {4, "glimra-icon-video-symbolic", false, "Webcam enabled"},
      {6, "glimra-icon-video-rec-symbolic", true, "Webcam streaming"},
      {5, "glimra-icon-video-stop-symbolic", false, "Webcam streaming"},
  };
  for (const Case& c : cases) {
    vyx_standin_set(client.webcam().raw(), "status", c.status, nullptr);
    for (const char* name : {"webcam_button", "fullscreen_webcam_button"}) {
      GtkWidget* image = gtk_button_get_image(GTK_BUTTON(child(window, name)));
      ASSERT_TRUE(GTK_IS_IMAGE(image));
      const char* icon = nullptr;
      gtk_image_get_icon_name(GTK_IMAGE(image), &icon, nullptr);
      EXPECT_STREQ(icon, c.icon) << name << " at " << c.status;
      EXPECT_EQ(gtk_style_context_has_class(gtk_widget_get_style_context(image), "webcam-streaming"), c.streaming);
      // The tooltip text is a copy that the caller frees, whereas the icon name above still
      // belongs to the image.
      glib::Unique<gchar> tooltip(gtk_widget_get_tooltip_text(child(window, name)));
      EXPECT_STREQ(tooltip.get(), c.tooltip) << name << " at " << c.status;
    }
  }
}

TEST_F(SessionBindingTest, NotificationButtonsShowWithItems) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  EXPECT_FALSE(visible(window, "notifications_button"));
  vyx_standin_set(client.notification_store().raw(), "num-items", 1u, nullptr);
  EXPECT_TRUE(visible(window, "notifications_button"));
  EXPECT_TRUE(visible(window, "fullscreen_notifications_button"));
  vyx_standin_set(client.notification_store().raw(), "num-items", 0u, nullptr);
  EXPECT_FALSE(visible(window, "notifications_button"));
}

// The store counts every notification; the buttons show at most 999 and follow the count on
// both sides of that limit, without a warning.
TEST_F(SessionBindingTest, NotificationButtonsShowTheCountUpTo999) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  struct Row {
    guint count;
    const char* label;
  };
  // The order matters: the rows step over the limit in both directions and also move above it,
  // where 1000 to 1001 changes the count but not the label. G_MAXUINT would turn negative if it
  // passed through a signed integer before being limited.
  const Row rows[] = {{5, "5"},      {998, "998"}, {999, "999"},  {1000, "999"}, {5, "5"},           {1000, "999"},
                      {1001, "999"}, {998, "998"}, {5000, "999"}, {999, "999"},  {G_MAXUINT, "999"}, {1, "1"}};
  // A value out of the buttons' range would warn: while the counts change, a warning stops the test.
  const GLogLevelFlags fatal_before = g_log_set_always_fatal(
      static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.count);
    vyx_standin_set(client.notification_store().raw(), "num-items", row.count, nullptr);
    for (const char* name : {"notifications_button", "fullscreen_notifications_button"}) {
      EXPECT_TRUE(visible(window, name));
      EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(child(window, name))), row.label) << name;
      guint shown = 0;
      g_object_get(child(window, name), "num-items", &shown, nullptr);
      // The button's own property is limited, not just its label: 1000 in the store is 999 here.
      EXPECT_EQ(shown, std::min(row.count, 999u)) << name;
    }
  }
  // The fatal mask holds for the whole process, so it must be put back for the tests that follow.
  // The loop uses EXPECT throughout, since a failing ASSERT would return from the test before this
  // line.
  g_log_set_always_fatal(fatal_before);
  guint counted = 0;
  g_object_get(client.notification_store().raw(), "num-items", &counted, nullptr);
  EXPECT_EQ(counted, 1u);
}

// ---- Actions and dialogs -----------------------------------------------------------------------

TEST_F(SessionBindingTest, ControlAltDelReachesTheKeyboardOnlyWhileKeyboardAndSasAreActive) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  struct Case {
    int keyboard;
    int sas;
    bool sent;
  };
  // Active is 6: either status one below it holds the sequence back.
  for (const Case& c : {Case{6, 6, true}, Case{6, 5, false}, Case{5, 6, false}, Case{4, 4, false}, Case{6, 6, true}}) {
    vyx_standin_set(client.keyboard().raw(), "keyboard-status", c.keyboard, "sas-status", c.sas, nullptr);
    EXPECT_EQ(enabled(window, "control-alt-del"), c.sent) << c.keyboard << "/" << c.sas;
    vyx_standin_clear_calls();
    // The action is activated even when it is disabled. That must have no effect, as a shortcut or
    // a caller may still try it.
    g_action_group_activate_action(G_ACTION_GROUP(window), "control-alt-del", nullptr);
    EXPECT_EQ(vyx_standin_count_calls("vyx_keyboard_send_sas"), c.sent ? 1u : 0u) << c.keyboard << "/" << c.sas;
  }
}

// Both windows' actions open the application's one dialog, bound to the client of the window
// that asked and transient for it.
TEST_F(SessionBindingTest, NotificationsAndCollaboratorsOpenTheApplicationsDialogForThatWindowsClient) {
  auto first = new_client(3);
  auto second = new_client(3);
  for (const auto& client : {first, second})
    vyx_standin_set(client.collaboration().raw(), "has-collaborators", TRUE, nullptr);
  VyxWindow* one = new_window(first);
  VyxWindow* two = new_window(second);
  for (VyxWindow* window : {one, two}) window->update_actions();
  struct Case {
    const char* action;
    // Functions rather than stored values, because the dialog and its client are to be read after
    // each activation: the client changes from round to round.
    std::function<GtkWidget*()> dialog;
    std::function<std::optional<vyx::Client>()> bound;
  };
  const Case cases[] = {
      {"notifications", [&] { return GTK_WIDGET(app->notification_dialog()); },
       [&] { return app->notification_dialog()->client(); }},
      {"collaborators", [&] { return GTK_WIDGET(app->collaborator_dialog()); },
       [&] { return app->collaborator_dialog()->client(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // Going two, one, two makes the dialog change its owner and its client twice. A dialog that
    // kept its first client, or a second dialog made for the other window, would show up here.
    for (auto [window, client] : {std::pair{two, second}, std::pair{one, first}, std::pair{two, second}}) {
      ASSERT_TRUE(enabled(window, c.action));
      g_action_group_activate_action(G_ACTION_GROUP(window), c.action, nullptr);
      GtkWidget* dialog = c.dialog();
      EXPECT_TRUE(gtk_widget_get_visible(dialog));
      EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window));
      auto bound = c.bound();
      ASSERT_TRUE(bound);
      // The wrappers are separate handles, so identity is checked on the object underneath.
      EXPECT_EQ(bound->raw(), client.raw());
      EXPECT_EQ(open_toplevel(G_OBJECT_TYPE(dialog)), dialog);
    }
    gtk_widget_hide(c.dialog());
  }
}

TEST_F(SessionBindingTest, TheFileStorageDialogClosesWhenTheStorageLeavesActive) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  // Attached, Detaching, Attaching, Available, NotAvailable: each closes an open dialog.
  for (int status : {4, 5, 3, 2, 0}) {
    // Each round starts from Active again, because the round before left the storage in another
    // status and the action opens its dialog while the storage is Active.
    vyx_standin_set(client.filestorage().raw(), "status", 6, nullptr);
    g_action_group_activate_action(G_ACTION_GROUP(window), "filestorage-dialog", nullptr);
    GtkWidget* dialog = open_toplevel(session::vyx_filestorage_dialog_get_type());
    ASSERT_TRUE(dialog) << status;
    // Told again that it is Active, the dialog stays.
    vyx_standin_notify(client.filestorage().raw(), "status");
    // A close that was wrongly asked for would come from the main loop, so the loop has to run
    // before the dialog can be said to have stayed.
    drain();
    EXPECT_TRUE(gtk_widget_get_visible(dialog)) << status;
    vyx_standin_set(client.filestorage().raw(), "status", status, nullptr);
    EXPECT_TRUE(run_until([&] { return !gtk_widget_get_visible(dialog); })) << status;
  }
}

// The client goes: the streaming-metrics, preferences and file-storage dialogs are closed in this
// order, whatever order they were opened in, and the three device actions are back at their start.
TEST_F(SessionBindingTest, WithoutAClientTheDialogsCloseInTheirOrderAndTheDevicesStartAgain) {
  auto client = new_client(3);
  vyx_standin_set(client.audio().raw(), "playback-status", 2, "recording-status", 2, nullptr);
  vyx_standin_set(client.webcam().raw(), "status", 4, nullptr);
  vyx_standin_set(client.filestorage().raw(), "status", 6, nullptr);
  client.display().request_layout(
      vyx::DisplayLayout::new_({vyx::DisplayHead::new_("primary", vyx::Rect::new_(0, 0, 1280, 720), true, 96)}));
  // The layout that was asked for arrives through the main loop, so the window is not created
  // before it is there.
  ASSERT_TRUE(run_until([&] { return client.display().layout().has_value(); }));
  VyxWindow* window = new_window(client);
  window->update_actions();
  // File storage is opened first and has to close last, so closing in the order of opening would
  // be caught below.
  for (const char* action : {"filestorage-dialog", "preferences-dialog", "streaming-metrics"})
    g_action_group_activate_action(G_ACTION_GROUP(window), action, nullptr);
  const std::pair<GType, const char*> kinds[] = {
      {dialogs::vyx_streaming_metrics_dialog_get_type(), "streaming metrics"},
      {dialogs::vyx_preferences_dialog_get_type(), "preferences"},
      {session::vyx_filestorage_dialog_get_type(), "file storage"},
  };
  std::map<GtkWidget*, std::string> names;
  for (const auto& [type, name] : kinds) {
    GtkWidget* dialog = open_toplevel(type);
    ASSERT_TRUE(dialog) << name;
    names[dialog] = name;
  }
  // Each device is moved away from its starting state, playback off and the other two on;
  // otherwise the return to the start at the end would prove nothing. The new variants are
  // floating and are consumed by the calls.
  g_action_group_change_action_state(G_ACTION_GROUP(window), "playback", g_variant_new_boolean(FALSE));
  g_action_group_change_action_state(G_ACTION_GROUP(window), "microphone", g_variant_new_boolean(TRUE));
  g_action_group_change_action_state(G_ACTION_GROUP(window), "webcam", g_variant_new_boolean(TRUE));
  ASSERT_FALSE(state_of(window, "playback"));
  ASSERT_TRUE(state_of(window, "microphone"));
  ASSERT_TRUE(state_of(window, "webcam"));

  // Every close reaches its dialog as a delete event.
  struct Closed {
    std::map<GtkWidget*, std::string>* names;
    std::vector<std::string> order;
  } closed{&names, {}};
  const guint delete_event = g_signal_lookup("delete-event", GTK_TYPE_WIDGET);
  // An emission hook sees the signal for widgets of any kind, so the callback looks the sender up
  // among the three dialogs and ignores the rest. The sender is the first of the values.
  const gulong hook = g_signal_add_emission_hook(
      delete_event, 0,
      [](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
        auto* seen = static_cast<Closed*>(data);
        auto found = seen->names->find(GTK_WIDGET(g_value_get_object(&values[0])));
        if (found != seen->names->end()) seen->order.push_back(found->second);
        // TRUE keeps the hook installed; FALSE would remove it after the first close.
        return TRUE;
      },
      &closed, nullptr);
  window->connection_viewer()->set_client(std::nullopt);
  const bool all_closed = run_until([&] { return closed.order.size() == 3; });
  // The hook points at `closed` on this stack frame. It has to go before the assertion below,
  // which may return from the test.
  g_signal_remove_emission_hook(delete_event, hook);
  ASSERT_TRUE(all_closed) << ::testing::PrintToString(closed.order);
  EXPECT_EQ(closed.order, (std::vector<std::string>{"streaming metrics", "preferences", "file storage"}));
  for (const auto& [dialog, name] : names) EXPECT_FALSE(gtk_widget_get_visible(dialog)) << name;
  EXPECT_TRUE(state_of(window, "playback"));
  EXPECT_FALSE(state_of(window, "microphone"));
  EXPECT_FALSE(state_of(window, "webcam"));
  for (const char* action : {"playback", "microphone", "webcam"}) EXPECT_FALSE(enabled(window, action)) << action;
}

// ---- Status ------------------------------------------------------------------------------------

TEST_F(SessionBindingTest, TheFirstConnectionIsReportedOncePerWindow) {
  auto client = new_client(1);
  // The value is passed as a 64-bit constant because variadic arguments are not converted to the
  // property's type. It is negative to show that the number reaches the OpTime line as it is, as
  // "-1500".
  vyx_standin_set(client.stats().raw(), "time-to-first-frame", G_GINT64_CONSTANT(-1500), nullptr);
  VyxWindow* window = new_window(client);
  set_status(client, 2);
  EXPECT_TRUE(lines.empty());
  set_status(client, 3);
  // Status 2 writes nothing and 3 writes four lines at once: the streaming report, then the Fault,
  // Error and OpTime metrics in this order.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], kStreaming);
  EXPECT_EQ(lines[1], kFault);
  const std::string prefix = "streaming-process-msg:";
  const char* names[] = {"Fault", "Error", "OpTime"};
  const char* values[] = {"0", "0", "-1500"};
  for (std::size_t i = 1; i < 4; ++i) {
    auto envelope = protocol::parse_corvane_interface_json(lines[i].substr(prefix.size()));
    ASSERT_TRUE(envelope) << lines[i];
    EXPECT_EQ(envelope->message_type, "Metric");
    auto metric = protocol::parse_corvane_metric_json(envelope->payload);
    ASSERT_TRUE(metric) << envelope->payload;
    EXPECT_EQ(metric->operation, "SSIG");
    EXPECT_EQ(metric->metric_name, names[i - 1]);
    EXPECT_EQ(metric->metric_value, values[i - 1]);
  }
  // The same client reconnecting, and a new client: nothing more.
  auto& p = connection::detail::priv(window->connection_viewer());
  // The viewer's private state is set by hand to that of a running reconnection. Without it,
  // status 5 with prompting off would end the session and destroy the window before the client
  // could come back.
  p.automatic_reconnection = true;
  p.reconnection_in_progress = true;
  auto config = std::make_unique<config::ConnectionConfig>();
  config->fields.prompt_reconnect = false;
  window->connection_viewer()->set_config(std::move(config));
  vyx_standin_set(client.raw(), "disconnection-reason", 4, nullptr);
  set_status(client, 5);
  set_status(client, 2);
  set_status(client, 3);
  // A different client on the same window: whether the report was sent is remembered by the window
  // and not by the client, so the count stays at four.
  auto other = new_client(2);
  window->connection_viewer()->set_client(other);
  set_status(other, 3);
  EXPECT_EQ(lines.size(), 4u);
}

TEST_F(SessionBindingTest, StatusTableAndTheQuicFallbackLine) {
  auto client = new_client(1);
  VyxWindow* window = new_window(client);
  set_status(client, 2);
  EXPECT_TRUE(gtk_widget_get_visible(child(window, "fullscreen_menu_button")) ||
              gtk_widget_get_visible(child(window, "fullscreen_button")));
  set_status(client, 3);
  EXPECT_TRUE(enabled(window, "disconnect"));
  // 42 lies outside the enumeration and must be treated like the other statuses without a session,
  // with disconnect disabled.
  for (int status : {7, 42, 1}) {
    set_status(client, status);
    EXPECT_FALSE(enabled(window, "disconnect")) << status;
  }
  set_status(client, 3);
  vyx_standin_set(client.audio().raw(), "playback-status", 2, nullptr);
  EXPECT_TRUE(visible(window, "volume_button"));
  // Empties the captured log, so that the search below finds a message written by the next status
  // and not an earlier one.
  log().take();
  set_status(client, 4);
  EXPECT_FALSE(visible(window, "volume_button"));
  EXPECT_TRUE(log().find("VYX:viewer", "Resetting window state").has_value());
  // 6 logs the fallback only on an automatically chosen QUIC transport.
  log().take();
  set_status(client, 6);
  EXPECT_FALSE(log().find("VYX:viewer", "Connection error, falling back...").has_value());
  struct Case {
    vyx::TransportSelection::Value selection;
    int transport;  // 0 WebSocket, 1 QUIC
    bool logged;
  };
  // Both conditions have to hold. QUIC chosen by the user gives no fallback message, and neither
  // does an automatic choice that ended up on WebSocket.
  for (const Case& c : {Case{vyx::TransportSelection::Auto, 1, true}, Case{vyx::TransportSelection::Quic, 1, false},
                        Case{vyx::TransportSelection::Auto, 0, false}}) {
    auto config = std::make_unique<config::ConnectionConfig>();
    config->fields.transport_selection = vyx::TransportSelection(c.selection);
    window->connection_viewer()->set_config(std::move(config));
    vyx_standin_set(client.raw(), "transport-type", c.transport, nullptr);
    // Back to 3 first, so that the 6 below is a change of status again. The log is emptied after
    // this step, which keeps its messages out of the check.
    set_status(client, 3);
    log().take();
    set_status(client, 6);
    EXPECT_EQ(log().find("VYX:viewer", "Connection error, falling back...").has_value(), c.logged) << c.transport;
  }
}

// ---- End of the session ------------------------------------------------------------------------

TEST_F(SessionBindingTest, WithPromptingTheWindowStaysReset) {
  // A configuration that leaves the prompting choice open has to behave like one that turns it on.
  for (std::optional<bool> prompt : {std::optional<bool>(), std::optional<bool>(true)}) {
    auto client = new_client(3);
    VyxWindow* window = new_window(client, prompt);
    gtk_widget_show(GTK_WIDGET(window));
    vyx_standin_set(client.display().raw(), "protect-captures", TRUE, nullptr);
    vyx_standin_set(client.audio().raw(), "playback-status", 2, nullptr);
    EXPECT_TRUE(vyx_standin_is_capture_protected(GTK_WIDGET(window)));
    glib::WeakRef<VyxWindow> weak(window);
    set_status(client, 5);
    drain();
    // An assertion that stops the test, because the lines below use the raw window pointer and
    // must not do so once the window is gone.
    ASSERT_TRUE(weak.lock());
    EXPECT_FALSE(vyx_standin_is_capture_protected(GTK_WIDGET(window)));
    EXPECT_FALSE(visible(window, "volume_button"));
    // Empty for two reasons: with prompting the end of a session sends no line, and a client that
    // was already at 3 when it was bound produced no first-connection report.
    EXPECT_TRUE(lines.empty());
    gtk_widget_destroy(GTK_WIDGET(window));
  }
}

TEST_F(SessionBindingTest, WithoutPromptingOrReconnectionOneLineAndTheWindowGoes) {
  struct Case {
    int reason;
    const char* member;
  };
  for (const Case& c :
       {Case{4, "TransportError"}, Case{1, "Normal"}, Case{11, "DisconnectByOwner"}, Case{13, "Unknown"}}) {
    lines.clear();
    auto client = new_client(3);
    VyxWindow* window = new_window(client, false);
    set_status(client, 2);
    set_status(client, 3);
    // Going through 2 and 3 wrote the first-connection report. It is dropped here, so the size
    // check below counts the end of the session alone.
    lines.clear();
    glib::WeakRef<VyxWindow> weak(window);
    // The reason has to be in place before the status changes, since the window reads it while it
    // handles status 5. Reason 13 has no name of its own here and is reported as Unknown.
    vyx_standin_set(client.raw(), "disconnection-reason", c.reason, nullptr);
    set_status(client, 5);
    drain();
    EXPECT_FALSE(weak.lock()) << c.member;
    ASSERT_EQ(lines.size(), 1u) << c.member;
    EXPECT_EQ(lines[0], disconnected_line(c.member));
  }
}

TEST_F(SessionBindingTest, WithAutomaticReconnectionOnlyTheTailThenOneConfirmation) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client, false);
  set_status(client, 2);
  set_status(client, 3);
  lines.clear();
  auto& p = connection::detail::priv(window->connection_viewer());
  // With both flags set the viewer counts as reconnecting, so status 5 resets the window but
  // neither sends a line nor destroys it, although prompting is off.
  p.automatic_reconnection = true;
  p.reconnection_in_progress = true;
  vyx_standin_set(client.raw(), "disconnection-reason", 4, nullptr);
  glib::WeakRef<VyxWindow> weak(window);
  set_status(client, 5);
  drain();
  ASSERT_TRUE(weak.lock());
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(enabled(window, "disconnect"));
  set_status(client, 2);
  set_status(client, 3);
  EXPECT_TRUE(lines.empty());
  // Status 2 and 3 come twice in this test. If the close handler were connected again on the way,
  // one close would ask the user twice.
  EXPECT_EQ(handler_count(window, "delete-event"), 1u);
}

// ---- Close confirmation ------------------------------------------------------------------------

TEST_F(SessionBindingTest, ACloseAsksOnlyWithPromptingOff) {
  {
    auto client = new_client(2);
    VyxWindow* window = new_window(client);
    set_status(client, 3);
    // Without the prompting choice turned off there is no handler at all, so the close goes
    // straight through and the helper destroys the window.
    EXPECT_EQ(handler_count(window, "delete-event"), 0u);
    EXPECT_FALSE(close_stopped(window));
  }
  auto client = new_client(1);
  VyxWindow* window = new_window(client, false);
  set_status(client, 2);
  set_status(client, 3);
  // Moving between 2 and 3 must leave a single handler, whichever of the two installed it.
  set_status(client, 2);
  EXPECT_EQ(handler_count(window, "delete-event"), 1u);
  lines.clear();

  // The answer is scheduled before the close, because the close waits for it. Cancel stops the
  // close and sends nothing.
  when_asked(window, [](GtkDialog* dialog) { gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL); });
  EXPECT_TRUE(close_stopped(window));
  EXPECT_TRUE(lines.empty());

  glib::WeakRef<VyxWindow> weak(window);
  // The same window is asked a second time, which shows that a cancelled question leaves the
  // confirmation in place. This time the answer lets the window go and sends exactly one line.
  when_asked(window, [](GtkDialog* dialog) { gtk_dialog_response(dialog, GTK_RESPONSE_YES); });
  EXPECT_FALSE(close_stopped(window));
  EXPECT_FALSE(weak.lock());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], disconnected_line("DisconnectByUser"));
}

TEST_F(SessionBindingTest, AfterTheResetACloseAsksNothing) {
  auto client = new_client(1);
  VyxWindow* window = new_window(client, false);
  set_status(client, 2);
  EXPECT_EQ(handler_count(window, "delete-event"), 1u);
  // Status 0 resets the window and takes the handler off with it. From then on there is no session
  // to confirm the end of, so a close neither asks nor writes.
  set_status(client, 0);
  EXPECT_EQ(handler_count(window, "delete-event"), 0u);
  glib::WeakRef<VyxWindow> weak(window);
  EXPECT_FALSE(close_stopped(window));
  EXPECT_FALSE(weak.lock());
  EXPECT_TRUE(lines.empty());
}

// The session ends while the question waits: one line, and the late answer sends nothing.
TEST_F(SessionBindingTest, TheSessionEndingWhileTheQuestionWaitsSendsOneLine) {
  // The question can be opened in two ways, by closing the window and by the disconnect action.
  // Both wait in the same manner and must cope with the session ending meanwhile.
  for (bool from_action : {false, true}) {
    lines.clear();
    auto client = new_client(1);
    VyxWindow* window = new_window(client, false);
    set_status(client, 2);
    set_status(client, 3);
    lines.clear();
    vyx_standin_set(client.raw(), "disconnection-reason", 4, nullptr);
    glib::WeakRef<VyxWindow> weak(window);
    // The dialog is left unanswered; instead the session ends under it. The client is captured by
    // value, so the handle stays valid until the idle has run.
    when_asked(window, [client](GtkDialog*) { set_status(client, 5); });
    if (from_action) {
      g_action_group_activate_action(G_ACTION_GROUP(window), "disconnect", nullptr);
    } else {
      // Not stopped, although nobody agreed: the end of the session closed the question and took
      // the window with it. The helper's weak reference keeps it from destroying the window a
      // second time.
      EXPECT_FALSE(close_stopped(window));
    }
    drain();
    EXPECT_FALSE(weak.lock()) << from_action;
    ASSERT_EQ(lines.size(), 1u) << from_action;
    EXPECT_EQ(lines[0], disconnected_line("TransportError"));
    // The question ending late must not be taken for a yes. The session is already over, so no
    // disconnect may be requested.
    EXPECT_EQ(vyx_standin_count_calls("vyx_client_disconnect"), 0u);
  }
}

// A session armed for automatic reconnection, as the client program starts the viewer (no prompt),
// that ends for good: the client program hears why once, before the window goes, as it would
// without reconnection. A session that ends for another cause than a lost transport reports that
// cause; a reconnection that gives up reports the lost transport.
TEST_F(SessionBindingTest, EachEndOfAnArmedSessionSendsItsOneLineBeforeTheWindowGoes) {
  struct Row {
    const char* name;
    int reason;  // of the loss
    std::int64_t count;
    std::int64_t gateway_age;
    std::int64_t reconnection_age;
    std::optional<int> attempt_error;  // ConnectionError of the first attempt
    const char* line;                  // nullptr: reconnected, the window stays and nothing is sent
  };
  // The two ages lie on either side of a limit: 1201 is too old and 1199 is accepted. Either token
  // alone is enough to give up. Rows whose reason is not 4 allow three attempts and have fresh
  // tokens, so it is the reason that prevents a reconnection there.
  const std::vector<Row> rows = {
      {"another reason: Evicted", 10, 3, 0, 0, {}, "Evicted"},
      {"another reason: Normal", 1, 3, 0, 0, {}, "Normal"},
      {"another reason: IdleTimeoutExpired", 9, 3, 0, 0, {}, "IdleTimeoutExpired"},
      {"another reason: AuthorizationRevoked", 7, 3, 0, 0, {}, "AuthorizationRevoked"},
      {"another reason outside the enumeration", 77, 3, 0, 0, {}, "Unknown"},
      {"attempts used up", 4, 0, 0, 0, {}, "TransportError"},
      {"gateway token too old", 4, 3, 1201, 0, {}, "TransportError"},
      {"reconnection token too old", 4, 3, 0, 1201, {}, "TransportError"},
      {"an attempt refused", 4, 3, 0, 0, 3, "TransportError"},
      {"reconnected", 4, 3, 1199, 1199, {}, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    lines.clear();
    auto client = new_client(3);
    VyxWindow* window = new_window(client, false);
    auto* viewer = window->connection_viewer();
    auto& p = connection::detail::priv(viewer);
    // The viewer has a configuration to write to because new_window was given a prompting choice;
    // without one it would not have set any.
    p.config->fields.session_id = "session-1";
    p.config->fields.auth_token = corvanes::SecretText("auth-secret");
    config::VyxEndpoint endpoint;
    endpoint.transport = "TCP";
    endpoint.hostname = "h.example";
    endpoint.port = "443";
    p.config->fields.connected_endpoint = endpoint;
    p.automatic_reconnection = true;
    p.max_reconnection_count = row.count;
    // Host, port and session repeat those of the endpoint and configuration above, so the provider
    // belongs to the session that is to be resumed.
    p.gateway_token_provider = vyx::GatewayTokenProvider::new_("h.example", 443, std::nullopt, "session-1", "gw");
    p.reconnection_token_provider = vyx::ReconnectionTokenProvider::new_();
    p.reconnection_token_provider->set_client("reconnect", client);
    vyx_standin_token_provider_set_token_age(p.gateway_token_provider->raw(), row.gateway_age);
    vyx_standin_token_provider_set_token_age(p.reconnection_token_provider->raw(), row.reconnection_age);
    if (row.attempt_error)
      vyx_standin_queue_error("vyx_client_connect_async", vyx_connection_error_quark(), *row.attempt_error, "closed");
    // Taken before the connection is lost, because the count keeps running through the rows of the
    // table.
    const guint connects = vyx_standin_count_calls("vyx_client_connect_async");

    glib::WeakRef<VyxWindow> weak(window);
    // Empty until the window is destroyed, which keeps "not destroyed" apart from "destroyed
    // before a line was sent", which would be 0. A 1 proves the order: the line was already out
    // when the signal came.
    std::optional<std::size_t> lines_when_destroyed;
    glib::connect(window, "destroy", viewer, [&] { lines_when_destroyed = lines.size(); });
    vyx_standin_client_lose_connection(client.raw(), row.reason);
    if (row.line) {
      ASSERT_TRUE(run_until([&] { return !weak.lock(); }));
      EXPECT_EQ(lines, std::vector<std::string>{disconnected_line(row.line)});
      EXPECT_EQ(lines_when_destroyed, 1u) << "the line comes before the window goes";
    } else {
      ASSERT_TRUE(run_until([&] {
        // The client starts out connected, so its status alone would pass before anything had
        // happened. A further connect call must have been counted as well.
        return vyx_standin_count_calls("vyx_client_connect_async") > connects &&
               client.status() == vyx::ClientStatus::Connected;
      }));
      drain();
      EXPECT_TRUE(weak.lock());
      // (The connection report of the window's first Connected status comes now.)
      for (const auto& line : lines) EXPECT_EQ(line.find("CorvaneDisconnected"), std::string::npos) << line;
      // A window that reconnected lives on, so it is destroyed here and does not reach into the
      // next row.
      gtk_widget_destroy(GTK_WIDGET(window));
    }
    drain();
  }
}

// Only a reconnection that gave up names a reason: the signal on its own sends nothing.
TEST_F(SessionBindingTest, ReconnectionFailedWithoutAnEndedSessionSendsNoLine) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client, false);
  glib::WeakRef<VyxWindow> weak(window);
  // The signal is emitted by hand on a session that has not ended. The window still goes, as it
  // does after a real failure, but there is no reason to report.
  g_signal_emit_by_name(window->connection_viewer(), "reconnection-failed");
  drain();
  EXPECT_FALSE(weak.lock());
  EXPECT_TRUE(lines.empty());
}

// ---- Features ----------------------------------------------------------------------------------

TEST_F(SessionBindingTest, ProtectCapturesAttachesOnceAndDetachesOnce) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  gtk_widget_show(GTK_WIDGET(window));
  // The property is set to TRUE twice and announced once more after each, so the window may hear
  // of it up to four times. The protector must still be attached a single time.
  for (gboolean protect : {TRUE, TRUE}) {
    vyx_standin_set(client.display().raw(), "protect-captures", protect, nullptr);
    vyx_standin_notify(client.display().raw(), "protect-captures");
  }
  EXPECT_TRUE(vyx_standin_is_capture_protected(GTK_WIDGET(window)));
  EXPECT_EQ(vyx_standin_count_calls("vyx_gtk_capture_protector_attach"), 1u);
  vyx_standin_set(client.display().raw(), "protect-captures", FALSE, nullptr);
  EXPECT_FALSE(vyx_standin_is_capture_protected(GTK_WIDGET(window)));
  EXPECT_EQ(vyx_standin_count_calls("vyx_gtk_capture_protector_detach"), 1u);

  // A window destroyed while protected is detached as it goes.
  vyx_standin_set(client.display().raw(), "protect-captures", TRUE, nullptr);
  EXPECT_EQ(vyx_standin_count_calls("vyx_gtk_capture_protector_attach"), 2u);
  // No FALSE comes from the client this time. The detach has to come from the destruction of the
  // window, which brings both counts to two.
  gtk_widget_destroy(GTK_WIDGET(window));
  EXPECT_EQ(vyx_standin_count_calls("vyx_gtk_capture_protector_detach"), 2u);
}

TEST_F(SessionBindingTest, StoredChoicesSwitchMicrophoneAndWebcamBackOn) {
  struct Case {
    bool preserve;
    bool chosen;
    bool on;
  };
  // Both settings are needed: a stored "on" counts for nothing when preserving is off, and
  // preserving alone turns nothing on.
  for (const Case& c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
    // The settings are written before the window exists, and the devices become available after it
    // does. Switching on is then a reaction to the status reaching 2.
    g_settings_set_boolean(connection_settings.get(), "preserve-audio-video-status", c.preserve);
    g_settings_set_boolean(connection_settings.get(), "microphone-enabled", c.chosen);
    g_settings_set_boolean(connection_settings.get(), "webcam-enabled", c.chosen);
    auto client = new_client(3);
    VyxWindow* window = new_window(client);
    const guint microphone_calls = vyx_standin_count_calls("vyx_audio_set_microphone_enabled");
    vyx_standin_set(client.audio().raw(), "recording-status", 2, nullptr);
    EXPECT_EQ(state_of(window, "microphone"), c.on);
    // When nothing is to be switched on, the call must not be made at all, not even to set the
    // microphone to off.
    EXPECT_EQ(vyx_standin_count_calls("vyx_audio_set_microphone_enabled") - microphone_calls, c.on ? 1u : 0u);
    vyx_standin_set(client.webcam().raw(), "status", 2, nullptr);
    EXPECT_EQ(state_of(window, "webcam"), c.on);
    gtk_widget_destroy(GTK_WIDGET(window));
    drain();
  }
}

// "Remember audio and video status": what the user turned on comes back on in the next session
// of the window, after a disconnect from the menu; what the user turned off stays off. The
// window's own reset of the devices when a session ends is no choice of the user's.
TEST_F(SessionBindingTest, TheUsersDeviceChoicesOutliveADisconnect) {
  g_settings_set_boolean(connection_settings.get(), "preserve-audio-video-status", TRUE);
  VyxWindow* window = new_window(std::nullopt);
  // Binds a fresh client whose devices then become available, which is the moment the stored
  // choices are applied. The same window is used throughout, so whatever it keeps from the last
  // session would show.
  auto connect = [&] {
    auto client = new_client(3);
    window->connection_viewer()->set_client(client);
    vyx_standin_set(client.audio().raw(), "recording-status", 2, nullptr);
    vyx_standin_set(client.webcam().raw(), "status", 2, nullptr);
    drain();  // (a webcam switched back on attaches from a task)
    return client;
  };
  auto disconnect = [&](const vyx::Client& client) {
    g_action_group_activate_action(G_ACTION_GROUP(window), "disconnect", nullptr);
    drain();
    EXPECT_EQ(client.status(), vyx::ClientStatus::Disconnected);
    EXPECT_FALSE(window->connection_viewer()->client()) << "back on the connection form";
    // Both actions fall back to off with the session. The caller then checks that the stored
    // choices did not follow them.
    EXPECT_FALSE(state_of(window, "microphone"));
    EXPECT_FALSE(state_of(window, "webcam"));
  };
  auto stored = [&](const char* key) { return bool(g_settings_get_boolean(connection_settings.get(), key)); };

  // On has to come before off. In the second round the devices come back on from the first round's
  // choice, so the clicks below really turn them off; the other way round there would be nothing
  // to turn off.
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "turned on" : "turned off");
    auto client = connect();
    // The user's clicks, on the windowed and on the fullscreen toolbar.
    if (state_of(window, "microphone") != on) gtk_button_clicked(GTK_BUTTON(child(window, "microphone_button")));
    if (state_of(window, "webcam") != on) gtk_button_clicked(GTK_BUTTON(child(window, "fullscreen_webcam_button")));
    ASSERT_EQ(state_of(window, "microphone"), on);
    ASSERT_EQ(state_of(window, "webcam"), on);
    EXPECT_EQ(stored("microphone-enabled"), on);
    EXPECT_EQ(stored("webcam-enabled"), on);

    disconnect(client);
    // Compared again after the reset: if the window stored its own switching off, this would now
    // be false in the round that turned the devices on.
    EXPECT_EQ(stored("microphone-enabled"), on);
    EXPECT_EQ(stored("webcam-enabled"), on);

    // Counted after the clicks, so the differences below cover the reconnection alone: one call
    // for each device that comes back on, none for those left off.
    const guint microphone_calls = vyx_standin_count_calls("vyx_audio_set_microphone_enabled");
    const guint webcam_attaches = vyx_standin_count_calls("vyx_webcam_attach_async");
    auto again = connect();
    EXPECT_EQ(state_of(window, "microphone"), on);
    EXPECT_EQ(state_of(window, "webcam"), on);
    EXPECT_EQ(vyx_standin_count_calls("vyx_audio_set_microphone_enabled") - microphone_calls, on ? 1u : 0u);
    EXPECT_EQ(vyx_standin_count_calls("vyx_webcam_attach_async") - webcam_attaches, on ? 1u : 0u);
    // Switching a device back on from the stored choice must leave that choice as it was.
    EXPECT_EQ(stored("microphone-enabled"), on);
    EXPECT_EQ(stored("webcam-enabled"), on);
    disconnect(again);
  }
}

TEST_F(SessionBindingTest, AClosedOutputStillEndsTheWindow) {
  // Set before the window exists, so the report of the first connection fails as well as the line
  // about its end. Neither failure may keep the window open.
  writer_fails = true;
  auto client = new_client(2);
  VyxWindow* window = new_window(client, false);
  set_status(client, 3);
  glib::WeakRef<VyxWindow> weak(window);
  vyx_standin_set(client.raw(), "disconnection-reason", 4, nullptr);
  set_status(client, 5);
  drain();
  EXPECT_FALSE(weak.lock());
  // Nothing was delivered, because the failing writer returns before it stores the text. The check
  // confirms that the window went without a successful write.
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace viewer::window
