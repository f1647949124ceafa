/*
 * Builds the streaming window, reacts to its GTK events and tears it down again. Construction
 * opens the settings, adds the actions, creates the connection viewer inside the fullscreen
 * overlay and subscribes to its signals. From then on, viewer signals and window state changes
 * drive fullscreen, the layout requests and the enabled actions. The handlers share the instance's
 * Private record, above all the last seen window state and the viewer reference. Size and state
 * are written to delayed settings as the window changes and are committed at the first dispose, so
 * the handlers must not expect them in the backend earlier.
 */
#include "viewer/src/window/vyx_window.hpp"

#include "common/fatal.hpp"
#include "common/glib/connect.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/value.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/base/status_lines.hpp"
#include "viewer/src/base/translated_text.hpp"
#include "viewer/src/config/settings_schemas.hpp"
#include "viewer/src/connection/vyx_connection_viewer.hpp"
#include "viewer/src/logging/log.hpp"
#include "viewer/src/session/vyx_collaborator_button.hpp"
#include "viewer/src/session/vyx_notification_button.hpp"
#include "viewer/src/window/vyx_window_private.hpp"

namespace viewer::window {
namespace {

namespace glib = corvanes::glib;
namespace protocol = corvanes::protocol;
using detail::Def;
using detail::kImpLog;
using detail::kLog;
using detail::priv;
using detail::Private;
using glib::Param;

// Emitting "reconnection-failed" ends the session by closing its window. The client program first
// hears why, as it would have without reconnection.
void on_reconnection_failed(VyxWindow* self) {
  // The reason is read from the viewer before the window is destroyed, because disposing the
  // window starts its teardown. Without a viewer or a recorded reason no status line is sent, but
  // the window closes all the same.
  logging::info(kImpLog, "Reconnection failed. Destroying the window...");
  if (auto* viewer = priv(self).connection_viewer.get()) {
    if (auto reason = viewer->reconnection_failure_reason()) base::status_lines::send_disconnection_reason(*reason);
  }
  gtk_widget_destroy(GTK_WIDGET(self));
}

// The viewer lost its multi-monitor layout: it asks for a layout again and the window leaves
// fullscreen. The viewer has left multi-monitor mode before it says so, so "requests-layout" asks
// for the configured resolution again.
void on_multi_monitor_lost(VyxWindow* self) {
  // The layout request is switched on here because the fullscreen branch of window_state_event
  // does so only while the viewer is still in multi-monitor mode, which it has already left by
  // now.
  if (auto* viewer = priv(self).connection_viewer.get()) viewer->set_requests_layout(true);
  detail::leave_fullscreen(self);
}

// Files dragged over the window open its file-storage dialog (the drop goes to that dialog).
gboolean on_drag_motion(VyxWindow* self) {
  // GTK emits "drag-motion" repeatedly while the pointer moves, so a dialog that already exists is
  // merely shown again. The action is activated only when there is none, and only while it is
  // enabled. TRUE tells GTK that the position is a valid drop zone, even if no dialog opened.
  Private& p = priv(self);
  if (GtkWidget* dialog = p.filestorage_dialog.kept()) {
    gtk_widget_show(dialog);
  } else if (g_action_get_enabled(G_ACTION(self->lookup_simple_action("filestorage-dialog")))) {
    g_action_activate(G_ACTION(self->lookup_simple_action("filestorage-dialog")), nullptr);
  }
  return TRUE;
}

// Runs once the construct properties are set, so the menu and presentation mode are already in the
// Private record, and the template children exist from instance_init. The order matters: the
// settings come first, the viewer exists before its signals are connected, and the actions and
// titles are brought up to date last.
void constructed(GObject* object) noexcept {
  Def::parent_class()->constructed(object);
  auto* self = reinterpret_cast<VyxWindow*>(object);
  Private& p = priv(self);
  p.connected_reported = false;

  p.connection_settings = glib::open_settings(config::kStateConnectionSchema);
  p.window_settings = glib::open_settings(config::kStateWindowSchema);
  // Puts the window settings in delayed mode: each resize or state change only alters pending
  // values in memory, and dispose writes them out in one go with g_settings_apply.
  g_settings_delay(p.window_settings.get());
  p.keyboard_settings = glib::open_settings(config::kKeyboardSchema);

  GdkScreen* screen = gdk_screen_get_default();
  if (!screen) corvanes::fatal("cannot get default screen");

  detail::add_actions(self);
  detail::connect_toolbar_handlers(self);
  detail::connect_fullscreen_header(self);

  // GTK_TARGET_OTHER_APP limits the target to drags that start in another application, such as a
  // file manager. The const_cast is there because the GTK struct has a non-const string field.
  static const GtkTargetEntry kUriList = {const_cast<char*>("text/uri-list"), GTK_TARGET_OTHER_APP, 0};
  gtk_drag_dest_set(GTK_WIDGET(self), GTK_DEST_DEFAULT_ALL, &kUriList, 1, GDK_ACTION_COPY);
  glib::connect(self, "drag-motion", self,
                [self](GdkDragContext*, int, int, guint) -> bool { return on_drag_motion(self); });

  detail::connect_monitors_changed(self, screen);

  // Both header bars show the same menu model, so a change to the model appears in the windowed
  // and the fullscreen menu alike.
  gtk_menu_button_set_menu_model(p.main_menu_button, G_MENU_MODEL(p.main_menu.get()));
  gtk_menu_button_set_menu_model(p.fullscreen_main_menu_button, G_MENU_MODEL(p.main_menu.get()));

  p.connection_viewer = connection::VyxConnectionViewer::create();
  auto* viewer = p.connection_viewer.get();
  gtk_container_add(GTK_CONTAINER(p.fullscreen_overlay), GTK_WIDGET(viewer));
  gtk_widget_show(GTK_WIDGET(viewer));
  glib::connect(viewer, "reconnection-failed", self, [self]() { on_reconnection_failed(self); });
  detail::connect_display_config_changed(self, viewer);
  glib::connect(viewer, "multi-monitor-lost", self, [self]() { on_multi_monitor_lost(self); });
  detail::connect_session(self);

  self->update_actions();
  self->update_titles();
}

// Called for every state change, including focus and maximizing. The state is recorded each time,
// but the fullscreen work runs only when the FULLSCREEN bit is in changed_mask. For example, a
// fullscreen window that loses focus has the bit in new_window_state but not in changed_mask, so
// nothing is switched.
gboolean window_state_event(GtkWidget* widget, GdkEventWindowState* event) noexcept {
  auto* self = reinterpret_cast<VyxWindow*>(widget);
  Private& p = priv(self);
  // Stored before anything else, since save_size uses it to decide whether a size may be recorded.
  p.window_state = event->new_window_state;
  if (!g_settings_set_int(p.window_settings.get(), "state", static_cast<gint>(event->new_window_state))) {
    logging::warn(kImpLog, "Unable to set 'state' setting: {}", "the key is not writable");
  }
  if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
    const bool fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    // Fullscreen reached: no second request after the move.
    if (fullscreen) p.fullscreen_after_move = false;
    if (auto viewer = p.connection_viewer) {
      detail::grab_keyboard_for_fullscreen(self, fullscreen);
      if (!fullscreen && viewer->multi_monitor()) {
        logging::info(kImpLog, "Switching to windowed mode due to monitor changed event");
        // Out of multi-monitor mode first: only then does "requests-layout" ask for the
        // configured resolution.
        viewer->set_multi_monitor_layout(std::nullopt);
        viewer->set_requests_layout(true);
      }
    }
    gtk_widget_set_visible(p.fullscreen_event_box, fullscreen);
    // The strip starts collapsed at every fullscreen: a pointer that was in it when the window
    // left fullscreen is not there any more.
    p.pointer_in_header_area = false;
    detail::update_fullscreen_header_reveal(self);
    self->update_actions();
  }
  return Def::parent_class<GtkWidgetClass>()->window_state_event(widget, event);
}

// Called when the window is moved or resized. It records the size and, if fullscreen was put off
// until after a move, requests it now that the move has arrived.
gboolean configure_event(GtkWidget* widget, GdkEventConfigure* event) noexcept {
  auto* self = reinterpret_cast<VyxWindow*>(widget);
  if (gtk_widget_get_realized(widget)) self->save_size();
  if (Private& p = priv(self); p.fullscreen_after_move) {
    // Cleared before the request, so that the configure events fullscreen itself brings about do
    // not ask for it again.
    p.fullscreen_after_move = false;
    gtk_window_fullscreen(GTK_WINDOW(self));
  }
  return Def::parent_class<GtkWidgetClass>()->configure_event(widget, event);
}

// GObject may run dispose more than once, so every step must bear repeating: the settings are
// applied only the first time, and the capture protector is reset once detached. The parent's
// dispose comes last, because the detach still needs the widget.
void dispose(GObject* object) noexcept {
  logging::debug(kImpLog, "Disposing window");
  auto* self = reinterpret_cast<VyxWindow*>(object);
  Private& p = priv(self);
  if (!p.disposed) {
    p.disposed = true;
    // Commits the size and state held back since g_settings_delay; without it they would be lost.
    // The check covers an instance whose settings were never opened.
    if (p.window_settings) g_settings_apply(p.window_settings.get());
  }
  // The per-window dialogs go with their window.
  p.streaming_metrics_dialog.destroy();
  p.filestorage_dialog.destroy();
  p.preferences_dialog.destroy();
  // The security-key prompts go with their parent; the window lets go of them.
  p.touch_prompt.reset();
  p.setup_prompt.reset();
  p.pin_prompt.reset();
  p.credential_prompt.reset();
  if (p.capture_protector) {
    vyx::GtkCaptureProtector::detach(*p.capture_protector, GTK_WIDGET(self));
    p.capture_protector.reset();
  }
  Def::parent_class()->dispose(object);
}

// The three custom widget types are registered before the template is set, because GtkBuilder
// finds classes by name and fails on a type that is not registered yet.
void class_init(VyxWindowClass* klass) {
  base::class_setup::require_gtk();
  g_type_ensure(session::vyx_notification_button_get_type());
  g_type_ensure(session::vyx_collaborator_button_get_type());
  g_type_ensure(connection::vyx_connection_viewer_get_type());
  G_OBJECT_CLASS(klass)->dispose = dispose;
  G_OBJECT_CLASS(klass)->constructed = constructed;
  GTK_WIDGET_CLASS(klass)->window_state_event = window_state_event;
  GTK_WIDGET_CLASS(klass)->configure_event = configure_event;
  base::class_setup::install_properties<VyxWindow>(
      klass, {
                 {glib::object_param("main-menu", G_TYPE_MENU_MODEL, Param::read_write | Param::construct_only),
                  [](VyxWindow* self, GValue* v) { glib::set_value(v, priv(self).main_menu); },
                  [](VyxWindow* self, const GValue* v) { priv(self).main_menu = glib::value_object<GObject>(v); }},
                 {glib::enum_param("presentation-mode", protocol::presentation_mode_get_type(), 0,
                                   Param::read_write | Param::construct_only),
                  [](VyxWindow* self, GValue* v) { g_value_set_enum(v, priv(self).presentation_mode); },
                  [](VyxWindow* self, const GValue* v) {
                    // The kiosk flag is derived in the same setter as the mode. As the property is
                    // construct-only, the two cannot drift apart later through it.
                    Private& p = priv(self);
                    p.presentation_mode = g_value_get_enum(v);
                    p.kiosk = p.presentation_mode == static_cast<gint>(protocol::PresentationMode::Kiosk);
                  }},
             });
  // Each string must equal the id of a widget in the UI resource, and the field beside it receives
  // that widget. Renaming an id means changing both places.
  glib::set_template<Def>(
      GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/window.ui",
      {{"header_bar", &Private::header_bar},
       {"volume_button", &Private::volume_button},
       {"microphone_button", &Private::microphone_button},
       {"webcam_button", &Private::webcam_button},
       {"filestorage_button", &Private::filestorage_button},
       {"fullscreen_button", &Private::fullscreen_button},
       {"fullscreen_menu_button", &Private::fullscreen_menu_button},
       {"fullscreen_selected_monitors_model_button", &Private::fullscreen_selected_monitors_model_button},
       {"main_menu_button", &Private::main_menu_button},
       {"notifications_button", &Private::notifications_button},
       {"collaborator_button", &Private::collaborator_button},
       {"metrics_button", &Private::metrics_button},
       {"fps_label", &Private::fps_label},
       {"latency_label", &Private::latency_label},
       {"fullscreen_event_box", &Private::fullscreen_event_box},
       {"fullscreen_header_bar", &Private::fullscreen_header_bar},
       {"fullscreen_header_bar_revealer", &Private::fullscreen_header_bar_revealer},
       {"fullscreen_volume_button", &Private::fullscreen_volume_button},
       {"fullscreen_microphone_button", &Private::fullscreen_microphone_button},
       {"fullscreen_webcam_button", &Private::fullscreen_webcam_button},
       {"fullscreen_filestorage_button", &Private::fullscreen_filestorage_button},
       {"fullscreen_main_menu_button", &Private::fullscreen_main_menu_button},
       {"fullscreen_notifications_button", &Private::fullscreen_notifications_button},
       {"fullscreen_collaborator_button", &Private::fullscreen_collaborator_button},
       {"fullscreen_metrics_button", &Private::fullscreen_metrics_button},
       {"fullscreen_fps_label", &Private::fullscreen_fps_label},
       {"fullscreen_latency_label", &Private::fullscreen_latency_label},
       {"fullscreen_overlay", &Private::fullscreen_overlay}});
}

// Creates the template's widgets before any construct property is set, which is why constructed
// can use the bound fields directly.
void instance_init(VyxWindow* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

// The mode and menu are construct-only and so can be given only here. The mode is cast to gint
// because GObject collects enum values from variable arguments as int.
corvanes::glib::Ref<VyxWindow> VyxWindow::create(GtkApplication* application, protocol::PresentationMode mode,
                                                 GMenuModel* main_menu) {
  return corvanes::glib::new_object<VyxWindow>(vyx_window_get_type(), "presentation-mode", static_cast<gint>(mode),
                                               "application", application, "main-menu", main_menu);
}

connection::VyxConnectionViewer* VyxWindow::connection_viewer() const { return priv(this).connection_viewer.get(); }

GMenuModel* VyxWindow::main_menu() const { return reinterpret_cast<GMenuModel*>(priv(this).main_menu.get()); }

protocol::PresentationMode VyxWindow::presentation_mode() const {
  return static_cast<protocol::PresentationMode>(priv(this).presentation_mode);
}

// Reads the mode through the GObject property, which yields the same value as the stored field.
// The const_cast is needed because g_object_get takes a non-const pointer, though nothing is
// modified.
bool VyxWindow::is_kiosk() const {
  gint mode = 0;
  g_object_get(const_cast<VyxWindow*>(this), "presentation-mode", &mode, nullptr);
  return mode == static_cast<gint>(protocol::PresentationMode::Kiosk);
}

void VyxWindow::update_titles() {
  Private& p = priv(this);
  const char* title = base::translate("Ostrel Corvanes");
  gtk_header_bar_set_title(p.header_bar, title);
  gtk_header_bar_set_title(p.fullscreen_header_bar, title);
  const bool metrics = detail::metrics_in_toolbar_enabled(this);
  gtk_widget_set_visible(p.metrics_button, metrics);
  gtk_widget_set_visible(p.fullscreen_metrics_button, metrics);
}

void VyxWindow::save_size() {
  Private& p = priv(this);
  // Keeps the stored size at the last normal one. If a 1280x720 window is maximized to 1920x1080,
  // the call returns here and (1280, 720) stays stored. An empty state, before the first state
  // event, also returns, since the window might already be maximized.
  if (!p.window_state || (*p.window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))) return;
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(this), &width, &height);
  // The new variant has a floating reference that g_settings_set_value consumes, so there is
  // nothing to release. The value stays pending until dispose applies it.
  if (!g_settings_set_value(p.window_settings.get(), "size", g_variant_new("(ii)", width, height))) {
    logging::warn(kLog, "Unable to set 'size' setting: {}", "the key is not writable");
  }
}

GType vyx_window_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return Def::register_type({"VyxWindow", GTK_TYPE_APPLICATION_WINDOW, class_init, instance_init});
  });
}

}  // namespace viewer::window
