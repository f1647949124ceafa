#include "client/src/dialogs/cv_connection_settings_dialog.hpp"

#include "client/src/app/settings_schemas.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/widget_template.hpp"

namespace corvanes::dialogs {
namespace {

struct ConnectionSettingsPrivate {
  glib::Ref<GSettings> proxy_settings = glib::adopt_ref(g_settings_new(app::settings::kProxySchema));
  glib::Ref<GSettings> streaming_settings = glib::adopt_ref(g_settings_new(app::settings::kStreamingSchema));

  // Template children.
  GtkRadioButton* dont_use_proxy_server_button = nullptr;
  GtkRadioButton* use_device_os_settings_button = nullptr;
  GtkRadioButton* customize_proxy_server_button = nullptr;
  GtkCheckButton* use_tcp_protocol_button = nullptr;
  GtkCheckButton* use_proxy_with_tcp_button = nullptr;
  GtkEntry* ip_address_entry = nullptr;
  GtkEntry* port_entry = nullptr;
  GtkBox* ip_entry_box = nullptr;
  GtkBox* port_entry_box = nullptr;
  GtkGrid* proxy_settings_grid = nullptr;
  GtkGrid* yrp_settings_grid = nullptr;
  GtkLabel* proxy_settings_label = nullptr;
  GtkLabel* yrp_settings_label = nullptr;
  GtkLabel* proxy_address_label = nullptr;
  GtkLabel* port_label = nullptr;
};

using Def = glib::ClassDef<CvConnectionSettingsDialog, CvConnectionSettingsDialogClass, ConnectionSettingsPrivate>;
using P = ConnectionSettingsPrivate;

void constructed(GObject* object) { Def::parent_class()->constructed(object); }

void response(GtkDialog* dialog, gint response_id) {
  if (auto parent = GTK_DIALOG_CLASS(Def::parent_class())->response) parent(dialog, response_id);
}

void class_init(CvConnectionSettingsDialogClass* klass) {
  G_OBJECT_CLASS(klass)->constructed = constructed;
  GTK_DIALOG_CLASS(klass)->response = response;
  glib::set_template<Def>(GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/connection_settings_dialog.ui",
                          {
                              {"dont_use_proxy_server_button", &P::dont_use_proxy_server_button},
                              {"use_device_os_settings_button", &P::use_device_os_settings_button},
                              {"customize_proxy_server_button", &P::customize_proxy_server_button},
                              {"use_tcp_protocol_button", &P::use_tcp_protocol_button},
                              {"use_proxy_with_tcp_button", &P::use_proxy_with_tcp_button},
                              {"ip_address_entry", &P::ip_address_entry},
                              {"port_entry", &P::port_entry},
                              {"ip_entry_box", &P::ip_entry_box},
                              {"port_entry_box", &P::port_entry_box},
                              {"proxy_settings_grid", &P::proxy_settings_grid},
                              {"yrp_settings_grid", &P::yrp_settings_grid},
                              {"proxy_settings_label", &P::proxy_settings_label},
                              {"yrp_settings_label", &P::yrp_settings_label},
                              {"proxy_address_label", &P::proxy_address_label},
                              {"port_label", &P::port_label},
                          });
}

void instance_init(CvConnectionSettingsDialog* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

glib::Ref<CvConnectionSettingsDialog> CvConnectionSettingsDialog::create() {
  return glib::new_object<CvConnectionSettingsDialog>(cv_connection_settings_dialog_get_type(), "use-header-bar", 1);
}

GType cv_connection_settings_dialog_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return Def::register_type({"CvConnectionSettingsDialog", GTK_TYPE_DIALOG, class_init, instance_init});
  });
}

}  // namespace corvanes::dialogs
