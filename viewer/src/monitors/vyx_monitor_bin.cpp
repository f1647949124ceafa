/*
 * Implements a GTK tile whose size request is fixed by numbers given at construction and whose
 * content is a toggle button. Creation hands over the id, name, width and height as construct-only
 * properties; their setters store them in the private struct, and the constructed step then copies
 * the id and name onto the button. The template has to be initialised in the instance step,
 * because the constructed step uses the button that it binds. Size requests later read the stored
 * width and height.
 */
#include "viewer/src/monitors/vyx_monitor_bin.hpp"

#include <optional>
#include <string>

#include "common/glib/properties.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/value.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"

namespace viewer::monitors {
namespace {

namespace glib = corvanes::glib;
using glib::Param;

struct MonitorBinPrivate {
  // Filled in by the template binding, not by a property. It is a plain pointer that holds no
  // reference, so it must not be used once the widget has let go of its template children.
  GtkToggleButton* button = nullptr;
  guint id = 0;
  std::optional<std::string> name;
  gint width = 0;
  gint height = 0;
};

using MonitorBinDef = glib::ClassDef<VyxMonitorBin, VyxMonitorBinClass, MonitorBinPrivate>;

enum : guint { kPropId = 1, kPropName, kPropWidth, kPropHeight };

// Minimum and natural width are the same number, so a width of 160 requests 160 for both and the
// content of the button has no influence on the request.
void preferred_width(GtkWidget* widget, gint* minimum, gint* natural) noexcept {
  *minimum = *natural = MonitorBinDef::priv(widget).width;
}
void preferred_height(GtkWidget* widget, gint* minimum, gint* natural) noexcept {
  *minimum = *natural = MonitorBinDef::priv(widget).height;
}

// The button shows the id as its label and the name as its tooltip.
void monitor_bin_constructed(GObject* object) {
  // GObject sets construct-only properties before it calls this, so the id and name read below
  // already have their final values.
  G_OBJECT_CLASS(MonitorBinDef::parent_class())->constructed(object);
  const MonitorBinPrivate& p = MonitorBinDef::priv(object);
  const std::string label = std::to_string(p.id);
  gtk_button_set_label(GTK_BUTTON(p.button), label.c_str());
  // A null text removes the tooltip, which is how a tile without a name ends up with none.
  gtk_widget_set_tooltip_text(GTK_WIDGET(p.button), p.name ? p.name->c_str() : nullptr);
}

void class_init(VyxMonitorBinClass* klass) {
  base::class_setup::require_gtk();
  G_OBJECT_CLASS(klass)->constructed = monitor_bin_constructed;
  GTK_WIDGET_CLASS(klass)->get_preferred_width = preferred_width;
  GTK_WIDGET_CLASS(klass)->get_preferred_height = preferred_height;
  // Being construct-only, the four values cannot change later. The label and tooltip are therefore
  // set once, with no handler to refresh them.
  base::class_setup::install_properties<VyxMonitorBin>(
      klass, {
                 {glib::uint_param("id", 0, G_MAXUINT, 0, Param::read_write | Param::construct_only),
                  [](VyxMonitorBin* self, GValue* v) { g_value_set_uint(v, MonitorBinDef::priv(self).id); },
                  [](VyxMonitorBin* self, const GValue* v) { MonitorBinDef::priv(self).id = g_value_get_uint(v); }},
                 {glib::string_param("name", nullptr, Param::read_write | Param::construct_only),
                  [](VyxMonitorBin* self, GValue* v) { glib::set_value(v, MonitorBinDef::priv(self).name); },
                  [](VyxMonitorBin* self, const GValue* v) { MonitorBinDef::priv(self).name = glib::value_string(v); }},
                 {glib::int_param("width", G_MININT, G_MAXINT, 0, Param::read_write | Param::construct_only),
                  [](VyxMonitorBin* self, GValue* v) { g_value_set_int(v, MonitorBinDef::priv(self).width); },
                  [](VyxMonitorBin* self, const GValue* v) { MonitorBinDef::priv(self).width = g_value_get_int(v); }},
                 {glib::int_param("height", G_MININT, G_MAXINT, 0, Param::read_write | Param::construct_only),
                  [](VyxMonitorBin* self, GValue* v) { g_value_set_int(v, MonitorBinDef::priv(self).height); },
                  [](VyxMonitorBin* self, const GValue* v) { MonitorBinDef::priv(self).height = g_value_get_int(v); }},
             });
  glib::set_template<MonitorBinDef>(GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/monitor_bin.ui",
                                    {{"button", &MonitorBinPrivate::button}});
}

// Builds the template's children and fills the private button pointer, which has to happen before
// the constructed step dereferences it.
void instance_init(VyxMonitorBin* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

corvanes::glib::Ref<VyxMonitorBin> VyxMonitorBin::create(std::uint32_t id, const std::optional<std::string>& name,
                                                         std::int32_t width, std::int32_t height) {
  return glib::new_object<VyxMonitorBin>(vyx_monitor_bin_get_type(), "id", static_cast<guint>(id), "name",
                                         name ? name->c_str() : static_cast<const char*>(nullptr), "width",
                                         static_cast<gint>(width), "height", static_cast<gint>(height));
}

std::uint32_t VyxMonitorBin::id() const { return MonitorBinDef::priv(this).id; }

GtkToggleButton* VyxMonitorBin::button() const { return MonitorBinDef::priv(this).button; }

GType vyx_monitor_bin_get_type() {
  // GObject accepts a type name for registration once per process, so the id is kept in a static
  // across calls.
  static glib::TypeId id;
  return id.get([] {
    return MonitorBinDef::register_type({"VyxMonitorBin", GTK_TYPE_BIN, class_init, instance_init});
  });
}

}  // namespace viewer::monitors
