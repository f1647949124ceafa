#include "viewer/src/dialogs/vyx_connection_settings_dialog.hpp"

#include "common/glib/properties.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"

namespace viewer::dialogs {
namespace {

namespace glib = corvanes::glib;
using glib::Param;

struct Private {
  GtkComboBoxText* proxy_combo_box_text = nullptr;
  GtkEntry* proxy_host_entry = nullptr;
  GtkSpinButton* proxy_port_spin_button = nullptr;
  GtkGrid* data_grid = nullptr;
  GtkCheckButton* proxy_require_password_check_button = nullptr;
  GtkEntry* proxy_username_entry = nullptr;
  GtkEntry* proxy_password_entry = nullptr;
  GtkComboBoxText* transport_combo_box_text = nullptr;
  GtkLabel* transport_description_label = nullptr;
  GtkSpinButton* tcp_port_spin_button = nullptr;
  GtkLabel* udp_port_label = nullptr;
  GtkSpinButton* udp_port_spin_button = nullptr;
};

using Def = glib::ClassDef<VyxConnectionSettingsDialog, VyxConnectionSettingsDialogClass, Private>;

void class_init(VyxConnectionSettingsDialogClass* klass) {
  class_setup::require_gtk();
  class_setup::no_properties(klass);
  glib::set_template<Def>(GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/connection_settings_dialog.ui",
                          {{"proxy_combo_box_text", &Private::proxy_combo_box_text},
                           {"proxy_host_entry", &Private::proxy_host_entry},
                           {"proxy_port_spin_button", &Private::proxy_port_spin_button},
                           {"data_grid", &Private::data_grid},
                           {"proxy_require_password_check_button", &Private::proxy_require_password_check_button},
                           {"proxy_username_entry", &Private::proxy_username_entry},
                           {"proxy_password_entry", &Private::proxy_password_entry},
                           {"transport_combo_box_text", &Private::transport_combo_box_text},
                           {"transport_description_label", &Private::transport_description_label},
                           {"tcp_port_spin_button", &Private::tcp_port_spin_button},
                           {"udp_port_label", &Private::udp_port_label},
                           {"udp_port_spin_button", &Private::udp_port_spin_button}});
}

void instance_init(VyxConnectionSettingsDialog* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

corvanes::glib::Ref<VyxConnectionSettingsDialog> VyxConnectionSettingsDialog::create() {
  return corvanes::glib::new_object<VyxConnectionSettingsDialog>(vyx_connection_settings_dialog_get_type(),
                                                                 "use-header-bar", 1);
}

GType vyx_connection_settings_dialog_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return Def::register_type({"VyxConnectionSettingsDialog", GTK_TYPE_DIALOG, class_init, instance_init});
  });
}

}  // namespace viewer::dialogs
