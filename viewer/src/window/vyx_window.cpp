#include "viewer/src/window/vyx_window.hpp"

#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/value.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/connection/vyx_connection_viewer.hpp"
#include "viewer/src/logging/log.hpp"
#include "viewer/src/session/vyx_collaborator_button.hpp"
#include "viewer/src/session/vyx_notification_button.hpp"

namespace viewer::window {
namespace {

namespace glib = corvanes::glib;
namespace protocol = corvanes::protocol;
using glib::Param;

constexpr auto kLog = log::Target::viewer("viewer::window::imp");

struct Private {
  GtkHeaderBar* header_bar = nullptr;
  GtkVolumeButton* volume_button = nullptr;
  GtkToggleButton* microphone_button = nullptr;
  GtkToggleButton* webcam_button = nullptr;
  GtkButton* filestorage_button = nullptr;
  GtkButton* fullscreen_button = nullptr;
  GtkMenuButton* fullscreen_menu_button = nullptr;
  GtkWidget* fullscreen_selected_monitors_model_button = nullptr;
  GtkMenuButton* main_menu_button = nullptr;
  GtkWidget* notifications_button = nullptr;
  GtkWidget* collaborator_button = nullptr;
  GtkButton* metrics_button = nullptr;
  GtkLabel* fps_label = nullptr;
  GtkLabel* latency_label = nullptr;
  GtkEventBox* fullscreen_event_box = nullptr;
  GtkHeaderBar* fullscreen_header_bar = nullptr;
  GtkRevealer* fullscreen_header_bar_revealer = nullptr;
  GtkVolumeButton* fullscreen_volume_button = nullptr;
  GtkToggleButton* fullscreen_microphone_button = nullptr;
  GtkToggleButton* fullscreen_webcam_button = nullptr;
  GtkButton* fullscreen_filestorage_button = nullptr;
  GtkMenuButton* fullscreen_main_menu_button = nullptr;
  GtkWidget* fullscreen_notifications_button = nullptr;
  GtkWidget* fullscreen_collaborator_button = nullptr;
  GtkButton* fullscreen_metrics_button = nullptr;
  GtkLabel* fullscreen_fps_label = nullptr;
  GtkLabel* fullscreen_latency_label = nullptr;
  GtkOverlay* fullscreen_overlay = nullptr;
  glib::Ref<GObject> main_menu;
  gint presentation_mode = 0;
  glib::Ref<connection::VyxConnectionViewer> connection_viewer;
};

using Def = glib::ClassDef<VyxWindow, VyxWindowClass, Private>;

enum : guint { kPropMainMenu = 1, kPropPresentationMode };

// Emitting "reconnection-failed" ends the session by closing its window.
void on_reconnection_failed(connection::VyxConnectionViewer*, gpointer window) noexcept {
  log::info(kLog, "Reconnection failed. Destroying the window...");
  gtk_widget_destroy(GTK_WIDGET(window));
}

// The viewer lost its multi-monitor layout: it asks for a layout again and the window leaves
// fullscreen.
void on_multi_monitor_lost(connection::VyxConnectionViewer* viewer, gpointer window) noexcept {
  viewer->set_requests_layout(true);
  gtk_window_unfullscreen(GTK_WINDOW(window));
}

void constructed(GObject* object) noexcept {
  Def::parent_class()->constructed(object);
  auto* self = reinterpret_cast<VyxWindow*>(object);
  Private& p = Def::priv(self);
  p.connection_viewer = connection::VyxConnectionViewer::create();
  auto* viewer = p.connection_viewer.get();
  g_signal_connect_object(viewer, "reconnection-failed", G_CALLBACK(on_reconnection_failed), self, GConnectFlags(0));
  g_signal_connect_object(viewer, "multi-monitor-lost", G_CALLBACK(on_multi_monitor_lost), self, GConnectFlags(0));
  gtk_container_add(GTK_CONTAINER(p.fullscreen_overlay), GTK_WIDGET(viewer));
  gtk_widget_show(GTK_WIDGET(viewer));
}

void dispose(GObject* object) noexcept {
  log::debug(kLog, "Disposing window");
  Def::parent_class()->dispose(object);
}

void class_init(VyxWindowClass* klass) {
  class_setup::require_gtk();
  g_type_ensure(session::vyx_notification_button_get_type());
  g_type_ensure(session::vyx_collaborator_button_get_type());
  g_type_ensure(connection::vyx_connection_viewer_get_type());
  G_OBJECT_CLASS(klass)->dispose = dispose;
  G_OBJECT_CLASS(klass)->constructed = constructed;
  class_setup::install_properties<VyxWindow>(
      klass, {
                 {glib::object_param("main-menu", G_TYPE_MENU_MODEL, Param::read_write | Param::construct_only),
                  [](VyxWindow* self, GValue* v) { glib::set_value(v, Def::priv(self).main_menu); },
                  [](VyxWindow* self, const GValue* v) { Def::priv(self).main_menu = glib::value_object<GObject>(v); }},
                 {glib::enum_param("presentation-mode", protocol::presentation_mode_get_type(), 0,
                                   Param::read_write | Param::construct_only),
                  [](VyxWindow* self, GValue* v) { g_value_set_enum(v, Def::priv(self).presentation_mode); },
                  [](VyxWindow* self, const GValue* v) { Def::priv(self).presentation_mode = g_value_get_enum(v); }},
             });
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

void instance_init(VyxWindow* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

corvanes::glib::Ref<VyxWindow> VyxWindow::create(GtkApplication* application, protocol::PresentationMode mode,
                                                 GMenuModel* main_menu) {
  return corvanes::glib::new_object<VyxWindow>(vyx_window_get_type(), "presentation-mode", static_cast<gint>(mode),
                                               "application", application, "main-menu", main_menu);
}

connection::VyxConnectionViewer* VyxWindow::connection_viewer() const {
  return Def::priv(this).connection_viewer.get();
}

GMenuModel* VyxWindow::main_menu() const { return reinterpret_cast<GMenuModel*>(Def::priv(this).main_menu.get()); }

protocol::PresentationMode VyxWindow::presentation_mode() const {
  return static_cast<protocol::PresentationMode>(Def::priv(this).presentation_mode);
}

GType vyx_window_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return Def::register_type({"VyxWindow", GTK_TYPE_APPLICATION_WINDOW, class_init, instance_init});
  });
}

}  // namespace viewer::window
