#include "viewer/src/dialogs/vyx_extensions_list_box_row.hpp"

#include "common/glib/properties.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "vyx/extension_info.hpp"

namespace viewer::dialogs {
namespace {

namespace glib = corvanes::glib;
using glib::Param;

struct Private {
  GtkBox* rowbox = nullptr;
  gpointer info = nullptr;

  Private() = default;
  Private(const Private&) = delete;
  Private& operator=(const Private&) = delete;
  ~Private() {
    if (info) g_boxed_free(vyx::ExtensionInfo::static_type(), info);
  }
};

using Def = glib::ClassDef<VyxExtensionsListBoxRow, VyxExtensionsListBoxRowClass, Private>;

enum : guint { kPropInfo = 1 };

void class_init(VyxExtensionsListBoxRowClass* klass) {
  class_setup::require_gtk();
  class_setup::install_properties<VyxExtensionsListBoxRow>(
      klass,
      {
          {glib::boxed_param("info", vyx::ExtensionInfo::static_type(), Param::read_write | Param::construct_only),
           [](VyxExtensionsListBoxRow* self, GValue* v) { g_value_set_boxed(v, Def::priv(self).info); },
           [](VyxExtensionsListBoxRow* self, const GValue* v) {
             Private& p = Def::priv(self);
             if (p.info) g_boxed_free(vyx::ExtensionInfo::static_type(), p.info);
             p.info = g_value_dup_boxed(v);
           }},
      });
  glib::set_template<Def>(GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/extensions_list_box_row.ui",
                          {{"rowbox", &Private::rowbox}});
}

void instance_init(VyxExtensionsListBoxRow* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

GType vyx_extensions_list_box_row_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return Def::register_type({"VyxExtensionsListBoxRow", GTK_TYPE_LIST_BOX_ROW, class_init, instance_init});
  });
}

}  // namespace viewer::dialogs
