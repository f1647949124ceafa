#include "viewer/src/monitors/vyx_secondary_window.hpp"

#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/value.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/logging/log.hpp"
#include "vyx/client.hpp"

namespace viewer::monitors {
namespace {

namespace glib = corvanes::glib;
using glib::Param;

constexpr auto kLog = log::Target::viewer("viewer::secondary_window::imp");

struct Private {
  glib::Ref<GObject> client;
};

using Def = glib::ClassDef<VyxSecondaryWindow, VyxSecondaryWindowClass, Private>;

enum : guint { kPropClient = 1 };

// The window manager's close request is refused: the connection viewer owns the window.
gboolean refuse_delete(GtkWidget*, GdkEventAny*) noexcept { return TRUE; }

void dispose(GObject* object) noexcept {
  log::debug(kLog, "Disposing secondary window");
  Def::parent_class()->dispose(object);
}

void class_init(VyxSecondaryWindowClass* klass) {
  class_setup::require_gtk();
  G_OBJECT_CLASS(klass)->dispose = dispose;
  GTK_WIDGET_CLASS(klass)->delete_event = refuse_delete;
  class_setup::install_properties<VyxSecondaryWindow>(
      klass,
      {
          {glib::object_param("client", vyx::Client::static_type(), Param::writable | Param::construct_only), nullptr,
           [](VyxSecondaryWindow* self, const GValue* v) { Def::priv(self).client = glib::value_object<GObject>(v); }},
      });
}

}  // namespace

corvanes::glib::Ref<VyxSecondaryWindow> VyxSecondaryWindow::create(const char* title, const MonitorRect& monitor,
                                                                   const vyx::Client& client) {
  return corvanes::glib::new_object<VyxSecondaryWindow>(
      vyx_secondary_window_get_type(), "type", GTK_WINDOW_TOPLEVEL, "title", title, "default-width", monitor.width,
      "default-height", monitor.height, "deletable", FALSE, "client", client.raw());
}

std::optional<vyx::Client> VyxSecondaryWindow::client() const {
  GObject* client = Def::priv(this).client.get();
  if (!client) return std::nullopt;
  return vyx::Client(corvanes::glib::Ref<VyxClient>::retain(reinterpret_cast<VyxClient*>(client)));
}

GType vyx_secondary_window_get_type() {
  static glib::TypeId id;
  return id.get([] { return Def::register_type({"VyxSecondaryWindow", GTK_TYPE_WINDOW, class_init, nullptr}); });
}

}  // namespace viewer::monitors
