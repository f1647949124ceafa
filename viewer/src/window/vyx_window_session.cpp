// The streaming window's session binding: it follows its connection viewer's client, binds the
// toolbar and the actions to the client's objects, answers the client's status (the first
// connection reported once, the end of the session), the capture protector, the stored device
// choices, and the confirmation of a user's close.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "common/fatal.hpp"
#include "common/glib/connect.hpp"
#include "common/glib/connection_set.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/weak_ref.hpp"
#include "viewer/src/base/status_lines.hpp"
#include "viewer/src/base/translated_text.hpp"
#include "viewer/src/connection/disconnect_confirmation.hpp"
#include "viewer/src/logging/log.hpp"
#include "viewer/src/session/vyx_collaborator_button.hpp"
#include "viewer/src/session/vyx_notification_button.hpp"
#include "viewer/src/window/vyx_window.hpp"
#include "viewer/src/window/vyx_window_private.hpp"

namespace viewer::window {

namespace glib = corvanes::glib;

namespace {

using detail::kImpLog;
using detail::leave_fullscreen;
using detail::priv;
using detail::Private;

// ---- Binding transforms ------------------------------------------------------------------------

gint feature_status_of(const GValue* from) {
  // g_value_get_enum accepts a value of any enum type, so a binding from a property of another
  // enum would be read without complaint as a feature status. The exact type is therefore checked
  // first.
  if (!G_VALUE_HOLDS(from, vyx::FeatureStatus::gtype())) {
    corvanes::fatal(fmt::format("feature status binding from a {}", G_VALUE_TYPE_NAME(from)));
  }
  return g_value_get_enum(from);
}

// Available or any later state (the raw values from Available's up).
gboolean feature_status_available(GBinding*, const GValue* from, GValue* to, gpointer) {
  g_value_set_boolean(to, feature_status_of(from) >= vyx::FeatureStatus::Available);
  // TRUE makes the binding write `to` into the target property; FALSE would leave the target
  // untouched, which webcam_status_tooltip uses.
  return TRUE;
}

// Used for the notification buttons' visibility: a count of 0 hides them, 1 or more shows them.
gboolean count_is_nonzero(GBinding*, const GValue* from, GValue* to, gpointer) {
  if (!G_VALUE_HOLDS_UINT(from)) corvanes::fatal(fmt::format("count binding from a {}", G_VALUE_TYPE_NAME(from)));
  g_value_set_boolean(to, g_value_get_uint(from) != 0);
  return TRUE;
}

// The buttons show at most 999 notifications; the store counts them all.
constexpr guint kMostNotificationsShown = 999;

// Caps only the number handed to the button: 12 stays 12, 1500 becomes 999. The store's own count
// is not changed, since this binding runs one way.
gboolean count_shown(GBinding*, const GValue* from, GValue* to, gpointer) {
  if (!G_VALUE_HOLDS_UINT(from)) corvanes::fatal(fmt::format("count binding from a {}", G_VALUE_TYPE_NAME(from)));
  g_value_set_uint(to, std::min(g_value_get_uint(from), kMostNotificationsShown));
  return TRUE;
}

// Builds a new image on every call. A GTK widget can have only one parent, so the normal and the
// fullscreen button must not share one; each has its own binding and so gets its own image. Any
// status other than Attached and Active keeps the stop icon.
gboolean webcam_status_icon(GBinding*, const GValue* from, GValue* to, gpointer) {
  const auto status = vyx::FeatureStatus::from_raw(feature_status_of(from));
  const char* icon = "glimra-icon-video-stop-symbolic";
  if (status == vyx::FeatureStatus::Attached) icon = "glimra-icon-video-symbolic";
  if (status == vyx::FeatureStatus::Active) icon = "glimra-icon-video-rec-symbolic";
  GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  if (status == vyx::FeatureStatus::Active) {
    gtk_style_context_add_class(gtk_widget_get_style_context(image), "webcam-streaming");
  }
  // A new widget starts with a floating reference. Sinking it makes a real one, which
  // g_value_take_object then hands to the value, so it is released when the value is cleared and
  // the button keeps the image by its own reference.
  g_value_take_object(to, g_object_ref_sink(image));
  return TRUE;
}

// Statuses without a text of their own leave the tooltip as it was.
gboolean webcam_status_tooltip(GBinding*, const GValue* from, GValue* to, gpointer) {
  const auto status = vyx::FeatureStatus::from_raw(feature_status_of(from));
  const char* text = nullptr;
  if (status == vyx::FeatureStatus::Available) text = base::translate("Webcam available");
  if (status == vyx::FeatureStatus::Attached) text = base::translate("Webcam enabled");
  if (status == vyx::FeatureStatus::Active) text = base::translate("Webcam streaming");
  if (!text) return FALSE;
  g_value_set_string(to, text);
  return TRUE;
}

// ---- Helpers -----------------------------------------------------------------------------------

// The window stands: not destroyed and not being destroyed.
bool stands(VyxWindow* self) { return !priv(self).disposed && !gtk_widget_in_destruction(GTK_WIDGET(self)); }

// g_object_get stores an enum property as a gint, so callers compare the result with the enum's
// raw values. It stays 0 if the object has no property of that name.
gint enum_property(gpointer object, const char* name) {
  gint value = 0;
  g_object_get(object, name, &value, nullptr);
  return value;
}

// The refresh that ends the handling of a status or client change. The microphone button is drawn
// from the action's state, so where reset_state is needed it has to run before this.
void common_tail(VyxWindow* self) {
  self->update_fullscreen_buttons();
  self->update_actions();
  detail::update_microphone_button(self);
}

// Switches a device back on when the session offers it and the user's stored choice asks for it.
void restore_device(VyxWindow* self, gint status, const char* key, const char* action) {
  // Tests for exactly Available, not "Available or later" as the visibility bindings do: a device
  // already Attached or Active is past the point of being switched on, and activating its action
  // again is avoided.
  Private& p = priv(self);
  if (status != static_cast<gint>(vyx::FeatureStatus::Available) || !p.connection_settings) return;
  // Both settings must be true: the general one that keeps device states across sessions, and the
  // device's own key, such as "webcam-enabled".
  if (!g_settings_get_boolean(p.connection_settings.get(), "preserve-audio-video-status") ||
      !g_settings_get_boolean(p.connection_settings.get(), key)) {
    return;
  }
  // Goes through the same action as a click, so it runs inside set_device_states to keep the
  // toolbar's click handlers from storing it as a new choice. A disabled GSimpleAction ignores
  // activation, so the action must already be enabled when this runs.
  detail::set_device_states(self, [&] { g_action_activate(G_ACTION(self->lookup_simple_action(action)), nullptr); });
}

// Compares what the session asks for with what the window holds, so a repeated notification with
// the same value neither attaches a second protector nor detaches one that is gone.
void on_protect_captures_changed(VyxWindow* self, GObject* display) {
  self->update_actions();
  Private& p = priv(self);
  gboolean protect = FALSE;
  g_object_get(display, "protect-captures", &protect, nullptr);
  if (protect && !p.capture_protector) {
    p.capture_protector = vyx::GtkCaptureProtector::attach(GTK_WIDGET(self));
  } else if (!protect && p.capture_protector) {
    // Moving out of the contained value leaves the optional engaged, so the reset is what marks
    // the window as unprotected. Done before detach, it also means the field is already empty
    // while detach runs.
    auto handle = std::move(*p.capture_protector);
    p.capture_protector.reset();
    vyx::GtkCaptureProtector::detach(handle, GTK_WIDGET(self));
  }
}

// ---- Status ------------------------------------------------------------------------------------

void report_connected(VyxWindow* self, const vyx::Client& client) {
  // Set before the line is sent, so a failed write is not tried again when the client reaches
  // Connected another time.
  priv(self).connected_reported = true;
  const std::int64_t time_to_first_frame = client.stats().time_to_first_frame();
  // A line that cannot be written ends the report; the window goes on.
  (void)base::status_lines::send_streaming_started(time_to_first_frame);
}

// Chooses between three ends of a session. With prompting on, the window stays and is reset;
// otherwise, with automatic reconnection, it stays as it is; otherwise it is destroyed. Prompting
// is tested first, so it wins when both are on.
void end_session(VyxWindow* self, connection::VyxConnectionViewer* viewer, const vyx::Client& client) {
  Private& p = priv(self);
  if (detail::prompt_reconnect_configured(self)) {
    leave_fullscreen(self);
    if (p.capture_protector) {
      auto handle = std::move(*p.capture_protector);
      p.capture_protector.reset();
      vyx::GtkCaptureProtector::detach(handle, GTK_WIDGET(self));
    }
    // Comes before common_tail, which draws the microphone button from the state the reset has
    // just put back to off.
    detail::reset_state(self);
    common_tail(self);
    return;
  }
  // No reset here: the fullscreen state, the capture protector, the device states and the close
  // confirmation are all kept for the reconnection.
  if (viewer->automatic_reconnection()) {
    common_tail(self);
    return;
  }
  // The viewer ends such a session itself before this handler runs; only a window that still
  // stands gets here, and it reports the end once.
  if (!stands(self)) return;
  logging::info(kImpLog,
                "Connection configured to not prompt for reconnection, and automatic reconnection disabled. "
                "Destroying the window...");
  // The reason is read, logged and sent before the window is destroyed. The destroy is the last
  // step, and the caller returns at once without touching the window again.
  const vyx::DisconnectionReason reason = client.disconnection_reason();
  logging::info(kImpLog, "Window - Client disconnection reason: {}", reason);
  base::status_lines::send_disconnection_reason(reason);
  gtk_widget_destroy(GTK_WIDGET(self));
}

void on_client_status_changed(VyxWindow* self, const glib::WeakRef<connection::VyxConnectionViewer>& weak_viewer,
                              const vyx::Client& client) {
  // The handler can outlive both the viewer and a usable window, because it stays on the client.
  // The locked reference keeps the viewer alive for the whole call, including end_session.
  auto viewer = weak_viewer.lock();
  if (!viewer || !stands(self)) return;
  switch (client.status().value()) {
    case vyx::ClientStatus::None:
    case vyx::ClientStatus::Disconnecting:
      detail::reset_state(self);
      break;
    case vyx::ClientStatus::Connecting:
      self->setup_toolbar_handlers(client);
      break;
    case vyx::ClientStatus::Connected:
      if (!priv(self).connected_reported) report_connected(self, client);
      break;
    case vyx::ClientStatus::Disconnected:
      end_session(self, viewer.get(), client);
      // Returns instead of breaking: end_session has already run common_tail where the window
      // stays, and in the remaining case the window has been destroyed and must not be refreshed.
      return;
    case vyx::ClientStatus::Suspended:
      if (viewer->is_auto_quic_connection()) logging::info(kImpLog, "Connection error, falling back...");
      break;
    default:
      break;
  }
  common_tail(self);
}

// The status handler stays on a client for its whole life, once per window.
void watch_status(VyxWindow* self, const vyx::Client& client) {
  // The viewer can drop a client and later offer the same one again. Comparing object identity
  // keeps a second handler off it, which would otherwise handle each status change twice. The
  // handler is deliberately not in client_set, so unbind_client leaves it in place and a client
  // the viewer has let go can still report its end.
  Private& p = priv(self);
  GObject* object = client.object();
  std::erase_if(p.status_watched, [](const glib::WeakRef<GObject>& ref) { return !ref.lock(); });
  for (const auto& watched : p.status_watched) {
    if (watched.lock().get() == object) return;
  }
  p.status_watched.emplace_back(object);
  // Held weakly so that the handler, which lives as long as the client, does not keep the viewer
  // alive.
  glib::WeakRef<connection::VyxConnectionViewer> weak_viewer(p.connection_viewer.get());
  // The client is wrapped anew from the sender on each call. A strong reference captured in a
  // handler on the client itself would form a cycle and keep the client from ever being freed.
  glib::connect(object, "notify::status", self, [self, weak_viewer](GObject* sender, GParamSpec*) {
    on_client_status_changed(self, weak_viewer,
                             vyx::Client(glib::Ref<VyxClient>::retain(reinterpret_cast<VyxClient*>(sender))));
  });
}

// Runs on every change of the viewer's client, including the change to none. The old client's
// bindings are undone first because the new ones drive the same buttons and actions; two clients
// bound at once would overwrite each other's values.
void on_viewer_client_changed(VyxWindow* self) {
  detail::unbind_client(self);
  Private& p = priv(self);
  auto* viewer = p.connection_viewer.get();
  if (!viewer) return;
  if (auto client = viewer->client()) {
    detail::bind_client(self, *client);
    const config::ConnectionConfig* config = viewer->config();
    // An unset fullscreen option counts as false, so only an explicit true requests fullscreen for
    // a new client.
    if (config && config->fields.fullscreen.value_or(false)) gtk_window_fullscreen(GTK_WINDOW(self));
    watch_status(self, *client);
    return;
  }
  // Without a new client the window goes back to its idle look, and the dialogs that belonged to
  // the session are closed.
  leave_fullscreen(self);
  detail::reset_state(self);
  common_tail(self);
  // Each close may run the dialog's own handlers; the fields are read again each time.
  if (GtkWidget* dialog = priv(self).streaming_metrics_dialog.kept()) gtk_window_close(GTK_WINDOW(dialog));
  if (GtkWidget* dialog = priv(self).preferences_dialog.kept()) gtk_window_close(GTK_WINDOW(dialog));
  if (GtkWidget* dialog = priv(self).filestorage_dialog.kept()) gtk_window_close(GTK_WINDOW(dialog));
}

// Asks before a user's close of a connected window; true keeps the window open.
bool on_delete_event(VyxWindow* self) {
  // gtk_dialog_run spins a nested main loop, so the session can end, and destroy the dialog or the
  // window, before it returns. Both are therefore held by weak references and looked up again
  // afterwards.
  GtkWidget* dialog = connection::new_disconnect_confirmation_dialog(GTK_WINDOW(self));
  glib::WeakRef<GtkWidget> weak_dialog(dialog);
  glib::WeakRef<VyxWindow> weak_self(self);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  if (auto alive = weak_dialog.lock()) gtk_widget_destroy(alive.get());
  // The session may have ended the window while the dialog ran: then nothing is reported twice.
  auto window = weak_self.lock();
  // False lets the delete event go on to GTK's default handling, which destroys the window. For a
  // window already gone or going there is nothing left to keep open.
  if (!window || !stands(window.get())) return false;
  // Only an explicit Yes closes. Dismissing the dialog, for instance with Escape, gives another
  // response and keeps the window.
  if (response != GTK_RESPONSE_YES) return true;
  base::status_lines::send_disconnection_reason(vyx::DisconnectionReason::DisconnectByUser);
  return false;
}

// A plain cast without a runtime type check: the caller must know that the widget really is of the
// class Button.
template <class Button>
Button* as(GtkWidget* widget) {
  return reinterpret_cast<Button*>(widget);
}

}  // namespace

namespace detail {

// Reacts only to later changes of the viewer's client; one already set when this runs is not bound
// here. The connection viewer must exist by now.
void connect_session(VyxWindow* self) {
  glib::connect(priv(self).connection_viewer.get(), "notify::client", self,
                [self](GParamSpec*) { on_viewer_client_changed(self); });
}

// Compares with an optional holding false, so an unset option does not count as off: unset and
// true install nothing, and only an explicit false does.
void install_close_confirmation(VyxWindow* self) {
  Private& p = priv(self);
  auto* viewer = p.connection_viewer.get();
  const config::ConnectionConfig* config = viewer ? viewer->config() : nullptr;
  if (!config || config->fields.prompt_reconnect != std::optional<bool>(false)) return;
  // Removes an earlier handler and zeroes its id, so repeated calls leave one handler and a close
  // asks once. An id of 0 is simply skipped.
  g_clear_signal_handler(&p.delete_event_handler, self);
  p.delete_event_handler =
      glib::connect(self, "delete-event", self, [self](GdkEvent*) -> bool { return on_delete_event(self); });
}

// Collects every binding and handler in a local set and stores it in client_set at the end, so
// that unbind_client can undo them together. It expects the previous client to be unbound already,
// as on_viewer_client_changed ensures.
void bind_client(VyxWindow* self, const vyx::Client& client) {
  Private& p = priv(self);
  glib::ConnectionSet set(glib::ConnectionSet::Hold::strong);
  auto on_features = [self](GParamSpec*) { self->update_actions(); };
  auto both = [](GtkWidget* a, GtkWidget* b) { return std::array<GtkWidget*, 2>{a, b}; };
  auto bind = [&](gpointer source, const char* property, gpointer target, const char* target_property,
                  GBindingTransformFunc transform) {
    // SYNC_CREATE copies the current value at once, so the buttons are right from the start. The
    // handlers connected through `set` run only at later changes.
    set.add_binding(g_object_bind_property_full(source, property, target, target_property, G_BINDING_SYNC_CREATE,
                                                transform, nullptr, nullptr, nullptr));
  };

  GObject* pointer = client.pointer().object();
  set.connect(pointer, "notify::supports-relative-mouse", self, on_features);

  GObject* filestorage = client.filestorage().object();
  for (GtkWidget* button : both(p.filestorage_button, p.fullscreen_filestorage_button)) {
    bind(filestorage, "status", button, "visible", feature_status_available);
  }
  set.connect(filestorage, "notify::status", self, [self](GObject* sender, GParamSpec*) {
    self->update_actions();
    // Any status other than Active closes the dialog, so falling back from Active to Attached is
    // enough. With no dialog kept, nothing happens.
    if (enum_property(sender, "status") == static_cast<gint>(vyx::FeatureStatus::Active)) return;
    if (GtkWidget* dialog = priv(self).filestorage_dialog.kept()) gtk_window_close(GTK_WINDOW(dialog));
  });

  GObject* audio = client.audio().object();
  bind(audio, "playback-status", self->lookup_simple_action("playback"), "enabled", feature_status_available);
  for (GtkWidget* button : both(p.volume_button, p.fullscreen_volume_button)) {
    bind(audio, "playback-status", button, "visible", feature_status_available);
  }
  set.connect(audio, "notify::playback-status", self, on_features);
  for (GtkWidget* button : both(p.volume_button, p.fullscreen_volume_button)) {
    // Both volume buttons are tied to the one playback volume in both directions, so moving either
    // one changes the audio and, through it, the other button. At creation the value flows from
    // the audio to the button.
    set.add_binding(
        g_object_bind_property(audio, "playback-volume", button, "value",
                               static_cast<GBindingFlags>(G_BINDING_SYNC_CREATE | G_BINDING_BIDIRECTIONAL)));
  }
  // Made before the notify handler below on the same property. Handlers run in the order of
  // connection, so the action is already enabled when restore_device activates it; the other way
  // round the activation would be ignored. The webcam's binding and handler keep the same order.
  bind(audio, "recording-status", self->lookup_simple_action("microphone"), "enabled", feature_status_available);
  for (GtkWidget* button : both(p.microphone_button, p.fullscreen_microphone_button)) {
    bind(audio, "recording-status", button, "visible", feature_status_available);
  }
  set.connect(audio, "notify::recording-status", self, [self](GObject* sender, GParamSpec*) {
    self->update_actions();
    restore_device(self, enum_property(sender, "recording-status"), "microphone-enabled", "microphone");
  });

  GObject* webcam = client.webcam().object();
  bind(webcam, "status", self->lookup_simple_action("webcam"), "enabled", feature_status_available);
  for (GtkWidget* button : both(p.webcam_button, p.fullscreen_webcam_button)) {
    bind(webcam, "status", button, "visible", feature_status_available);
    // The transform runs once per binding, which gives each of the two buttons its own image.
    bind(webcam, "status", button, "image", webcam_status_icon);
    bind(webcam, "status", button, "tooltip-text", webcam_status_tooltip);
  }
  set.connect(webcam, "notify::status", self, [self](GObject* sender, GParamSpec*) {
    self->update_actions();
    restore_device(self, enum_property(sender, "status"), "webcam-enabled", "webcam");
  });

  set.connect(client.smartcard().object(), "notify::status", self, on_features);

  GObject* display = client.display().object();
  set.connect(display, "notify::protect-captures", self,
              [self](GObject* sender, GParamSpec*) { on_protect_captures_changed(self, sender); });
  set.connect(display, "notify::screenshot-download-status", self, on_features);

  GObject* keyboard = client.keyboard().object();
  set.connect(keyboard, "notify::sas-status", self, on_features);
  set.connect(keyboard, "notify::keyboard-status", self, on_features);

  // A client may have no security-key channel. When it has one, its handlers join the same set and
  // go away with the other bindings.
  if (const auto webauthn = client.webauthn()) connect_webauthn(self, set, *webauthn);

  GObject* store = client.notification_store().object();
  for (GtkWidget* button : both(p.notifications_button, p.fullscreen_notifications_button)) {
    // One count drives two properties: whether the button is visible and the capped number it
    // shows.
    bind(store, "num-items", button, "visible", count_is_nonzero);
    bind(store, "num-items", button, "num-items", count_shown);
    set.add_binding(g_object_bind_property(store, "needs-attention", button, "needs-attention", G_BINDING_SYNC_CREATE));
    as<session::VyxNotificationButton>(button)->set_client(client);
  }

  GObject* collaboration = client.collaboration().object();
  for (GtkWidget* button : both(p.collaborator_button, p.fullscreen_collaborator_button)) {
    set.add_binding(
        g_object_bind_property(collaboration, "has-collaborators", button, "visible", G_BINDING_SYNC_CREATE));
  }
  set.connect(collaboration, "notify::has-collaborators", self, on_features);
  for (GtkWidget* button : both(p.collaborator_button, p.fullscreen_collaborator_button)) {
    as<session::VyxCollaboratorButton>(button)->bind_collaboration(client);
  }

  p.client_set = std::move(set);
}

void unbind_client(VyxWindow* self) {
  logging::debug(kImpLog, "Unbinding client");
  Private& p = priv(self);
  glib::ConnectionSet set(glib::ConnectionSet::Hold::strong);
  // Swapping first leaves client_set empty before anything is released, so code that runs during
  // the release does not find half-undone connections there.
  set.swap(p.client_set);
  set.release();
  for (GtkWidget* button : {p.notifications_button, p.fullscreen_notifications_button}) {
    as<session::VyxNotificationButton>(button)->set_client(std::nullopt);
  }
  for (GtkWidget* button : {p.collaborator_button, p.fullscreen_collaborator_button}) {
    as<session::VyxCollaboratorButton>(button)->bind_collaboration(std::nullopt);
  }
  // Open dialogs only lose their client here. Closing them is left to on_viewer_client_changed,
  // which does so when no new client follows.
  if (auto* dialog = p.streaming_metrics_dialog.kept()) {
    reinterpret_cast<dialogs::VyxStreamingMetricsDialog*>(dialog)->set_client(std::nullopt);
  }
  if (auto* dialog = priv(self).preferences_dialog.kept()) {
    reinterpret_cast<dialogs::VyxPreferencesDialog*>(dialog)->set_client(std::nullopt);
  }
  if (auto* dialog = priv(self).filestorage_dialog.kept()) {
    reinterpret_cast<session::VyxFilestorageDialog*>(dialog)->set_client(std::nullopt);
  }
}

// Also runs while a client is still bound, for example at Disconnecting, and does not undo the
// bindings.
void reset_state(VyxWindow* self) {
  logging::debug(kImpLog, "Resetting window state");
  self->update_titles();
  Private& p = priv(self);
  for (GtkWidget* widget :
       {p.volume_button, p.microphone_button, p.webcam_button, p.notifications_button, p.collaborator_button,
        p.fullscreen_volume_button, p.fullscreen_microphone_button, p.fullscreen_webcam_button,
        p.fullscreen_notifications_button, p.fullscreen_collaborator_button, p.filestorage_button,
        p.fullscreen_filestorage_button, p.metrics_button, p.fullscreen_metrics_button}) {
    // Hiding does not break the visibility bindings: the next change of a bound status or count
    // sets the button's visibility again.
    gtk_widget_hide(widget);
  }
  // The user's stored choices stay for the next session.
  set_device_states(self, [self] {
    // Playback defaults to on, the microphone and the webcam to off. g_simple_action_set_state
    // writes the state directly and does not emit "change-state", so no handler of that signal
    // runs.
    g_simple_action_set_state(self->lookup_simple_action("playback"), g_variant_new_boolean(TRUE));
    detail::update_microphone_button(self, false);
    g_simple_action_set_state(self->lookup_simple_action("microphone"), g_variant_new_boolean(FALSE));
    g_simple_action_set_state(self->lookup_simple_action("webcam"), g_variant_new_boolean(FALSE));
  });
  // After this a user's close goes through without the question, until install_close_confirmation
  // runs again.
  g_clear_signal_handler(&p.delete_event_handler, self);
}

}  // namespace detail

}  // namespace viewer::window
