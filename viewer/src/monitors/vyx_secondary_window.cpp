/*
 * Keeps a GTK window's screen-capture protection in step with a setting of the session display.
 * The client arrives as a construct-only property; the constructed step reads the display's
 * current wish and subscribes to its changes, and the handler then attaches or detaches the
 * protector held in the private struct. Whether that optional is filled records the present state,
 * so a repeated notification with the same value does nothing. Dispose undoes the subscription
 * before it drops the protector.
 */
#include "viewer/src/monitors/vyx_secondary_window.hpp"

#include <utility>

#include "common/fatal.hpp"
#include "common/glib/connection_set.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/value.hpp"
#include "common/glib/weak_ref.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/logging/log.hpp"
#include "vyx/client.hpp"
#include "vyx/display.hpp"
#include "vyx/gtk.hpp"

namespace viewer::monitors {
namespace {

namespace glib = corvanes::glib;
using glib::Param;

constexpr auto kSecondaryWindowLog = logging::Target::viewer("viewer::secondary_window::imp");

struct SecondaryWindowPrivate {
  // A strong reference, so the client lives at least as long as this field holds it. Dispose does
  // not clear it.
  glib::Ref<GObject> client;
  // Held while the window is protected from screen capture.
  std::optional<vyx::CaptureProtection> capture_protector;
  // The display's notify::protect-captures, made at construction and undone at dispose.
  glib::ConnectionSet handlers{glib::ConnectionSet::Hold::strong};
};

using SecondaryWindowDef = glib::ClassDef<VyxSecondaryWindow, VyxSecondaryWindowClass, SecondaryWindowPrivate>;

enum : guint { kPropClient = 1 };

// Takes a further reference for the returned wrapper, so the wrapper stays valid independently of
// the private field and the field keeps its own reference.
vyx::Client client_of(GObject* client) {
  return vyx::Client(glib::Ref<VyxClient>::retain(reinterpret_cast<VyxClient*>(client)));
}

// Attaches or detaches the capture protector once per change of the display's wish.
void follow_protect_captures(VyxSecondaryWindow* self, const vyx::Display& display) {
  SecondaryWindowPrivate& priv = SecondaryWindowDef::priv(self);
  // Reads the value again instead of relying on the notification, which carries no value. Wish on
  // and optional empty attaches; wish off and optional filled detaches; the other two combinations
  // fall through.
  const bool protect = display.protect_captures();
  if (protect && !priv.capture_protector) {
    priv.capture_protector = vyx::GtkCaptureProtector::attach(GTK_WIDGET(self));
  } else if (!protect && priv.capture_protector) {
    vyx::GtkCaptureProtector::detach(*priv.capture_protector, GTK_WIDGET(self));
    priv.capture_protector.reset();
  }
}

void secondary_window_constructed(GObject* object) noexcept {
  SecondaryWindowDef::parent_class()->constructed(object);
  auto* self = reinterpret_cast<VyxSecondaryWindow*>(object);
  SecondaryWindowPrivate& priv = SecondaryWindowDef::priv(self);
  // The property is construct-only, so a client missing at this point could not be supplied later,
  // and the code below needs one to reach the display.
  if (!priv.client) corvanes::fatal("client not set");

  const vyx::Display display = client_of(priv.client.get()).display();
  // A notify signal reports later changes but not the value at the time of connecting, so a
  // display that already asks for protection has to be handled here.
  if (display.protect_captures() && !priv.capture_protector)
    priv.capture_protector = vyx::GtkCaptureProtector::attach(GTK_WIDGET(self));

  // The window is the handler's receiver (held weakly); the client is held weakly too.
  glib::ConnectionSet handlers(glib::ConnectionSet::Hold::strong);
  handlers.connect(display.raw(), "notify::protect-captures", self,
                   [self, client = glib::WeakRef<GObject>(priv.client.get())](GParamSpec*) {
                     // Locking yields a strong reference for the duration of the call, or nothing
                     // if the client has gone, in which case there is no display to ask.
                     const glib::Ref<GObject> live = client.lock();
                     if (!live) return;
                     follow_protect_captures(self, client_of(live.get()).display());
                   });
  priv.handlers = std::move(handlers);
  logging::debug(kSecondaryWindowLog, "Constructed secondary window");
}

void secondary_window_dispose(GObject* object) noexcept {
  logging::debug(kSecondaryWindowLog, "Disposing secondary window");
  SecondaryWindowPrivate& priv = SecondaryWindowDef::priv(reinterpret_cast<VyxSecondaryWindow*>(object));
  // Comes first so that no notification can attach a new protector after the one below has been
  // dropped.
  priv.handlers.release();
  // A window still protected is detached here, while it still lives.
  priv.capture_protector.reset();
  SecondaryWindowDef::parent_class()->dispose(object);
}

// The window manager's close request is refused: the connection viewer owns the window.
gboolean refuse_delete(GtkWidget*, GdkEventAny*) noexcept { return TRUE; }

void class_init(VyxSecondaryWindowClass* klass) {
  base::class_setup::require_gtk();
  G_OBJECT_CLASS(klass)->constructed = secondary_window_constructed;
  G_OBJECT_CLASS(klass)->dispose = secondary_window_dispose;
  // Returning TRUE from delete-event stops GTK's default handling, which would destroy the window.
  GTK_WIDGET_CLASS(klass)->delete_event = refuse_delete;
  base::class_setup::install_properties<VyxSecondaryWindow>(
      klass,
      {
          {glib::object_param("client", vyx::Client::static_type(), Param::writable | Param::construct_only), nullptr,
           [](VyxSecondaryWindow* self, const GValue* v) {
             SecondaryWindowDef::priv(self).client = glib::value_object<GObject>(v);
           }},
      });
}

}  // namespace

corvanes::glib::Ref<VyxSecondaryWindow> VyxSecondaryWindow::create(const char* title, const vyx::Rect& monitor,
                                                                   const vyx::Client& client) {
  // Turning off "deletable" asks the window manager to offer no close button. Close requests that
  // arrive by another route still end in the delete-event handler.
  return corvanes::glib::new_object<VyxSecondaryWindow>(
      vyx_secondary_window_get_type(), "type", GTK_WINDOW_TOPLEVEL, "title", title, "default-width", monitor.width,
      "default-height", monitor.height, "deletable", FALSE, "client", client.raw());
}

std::optional<vyx::Client> VyxSecondaryWindow::client() const {
  GObject* client = SecondaryWindowDef::priv(this).client.get();
  if (!client) return std::nullopt;
  return client_of(client);
}

GType vyx_secondary_window_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return SecondaryWindowDef::register_type({"VyxSecondaryWindow", GTK_TYPE_WINDOW, class_init, nullptr});
  });
}

}  // namespace viewer::monitors
