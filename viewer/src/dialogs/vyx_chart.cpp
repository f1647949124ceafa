#include "viewer/src/dialogs/vyx_chart.hpp"

#include "common/glib/properties.hpp"
#include "common/glib/type_registration.hpp"
#include "viewer/src/base/class_setup.hpp"

namespace viewer::dialogs {
namespace {

namespace glib = corvanes::glib;
using glib::Param;

struct Private {
  guint bandwidth = 0;
  guint average = 0;
  guint peak = 0;
};

using Def = glib::ClassDef<VyxChart, VyxChartClass, Private>;

enum : guint { kPropBandwidth = 1, kPropAverage, kPropPeak };

void class_init(VyxChartClass* klass) {
  class_setup::require_gtk();
  class_setup::install_properties<VyxChart>(
      klass, {
                 {glib::uint_param("bandwidth", 0, G_MAXUINT, 0, Param::readable),
                  [](VyxChart* self, GValue* v) { g_value_set_uint(v, Def::priv(self).bandwidth); }},
                 {glib::uint_param("average", 0, G_MAXUINT, 0, Param::readable),
                  [](VyxChart* self, GValue* v) { g_value_set_uint(v, Def::priv(self).average); }},
                 {glib::uint_param("peak", 0, G_MAXUINT, 0, Param::readable),
                  [](VyxChart* self, GValue* v) { g_value_set_uint(v, Def::priv(self).peak); }},
             });
  gtk_widget_class_set_css_name(GTK_WIDGET_CLASS(klass), "chart");
}

void instance_init(VyxChart* self) { gtk_widget_set_has_window(GTK_WIDGET(self), FALSE); }

}  // namespace

GType vyx_chart_get_type() {
  static glib::TypeId id;
  return id.get([] { return Def::register_type({"VyxChart", GTK_TYPE_WIDGET, class_init, instance_init}); });
}

}  // namespace viewer::dialogs
