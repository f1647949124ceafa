#include "viewer/src/dialogs/vyx_streaming_metrics_dialog.hpp"

#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/dialogs/vyx_chart.hpp"
#include "viewer/src/logging/log.hpp"

namespace viewer::dialogs {
namespace {

namespace glib = corvanes::glib;
using glib::Param;

constexpr auto kLog = log::Target::viewer("viewer::streaming_metrics_dialog::imp");

struct Private {
  GtkLabel* protocol_label = nullptr;
  GtkLabel* framerate_label = nullptr;
  GtkLabel* network_latency_label = nullptr;
  GtkWidget* chart = nullptr;
  GtkLabel* current_label = nullptr;
  GtkLabel* average_label = nullptr;
  GtkLabel* peak_label = nullptr;
  glib::Ref<GObject> client;
};

using Def = glib::ClassDef<VyxStreamingMetricsDialog, VyxStreamingMetricsDialogClass, Private>;

void dispose(GObject* object) noexcept {
  auto* self = reinterpret_cast<VyxStreamingMetricsDialog*>(object);
  log::debug(kLog, "Disposing streaming metrics dialog");
  Def::priv(self).client.reset();
  Def::parent_class()->dispose(object);
}

void class_init(VyxStreamingMetricsDialogClass* klass) {
  class_setup::require_gtk();
  g_type_ensure(vyx_chart_get_type());
  G_OBJECT_CLASS(klass)->dispose = dispose;
  class_setup::no_properties(klass);
  glib::set_template<Def>(GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/streaming_metrics_dialog.ui",
                          {{"protocol_label", &Private::protocol_label},
                           {"framerate_label", &Private::framerate_label},
                           {"network_latency_label", &Private::network_latency_label},
                           {"chart", &Private::chart},
                           {"current_label", &Private::current_label},
                           {"average_label", &Private::average_label},
                           {"peak_label", &Private::peak_label}});
}

void instance_init(VyxStreamingMetricsDialog* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

GType vyx_streaming_metrics_dialog_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return Def::register_type({"VyxStreamingMetricsDialog", GTK_TYPE_DIALOG, class_init, instance_init});
  });
}

}  // namespace viewer::dialogs
