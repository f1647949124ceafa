#include "viewer/src/dialogs/vyx_about_dialog.hpp"

#include <string>
#include <string_view>

#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "vyx/proxy.hpp"
#include "vyx/software_info.hpp"

namespace viewer::dialogs {
namespace {

namespace glib = corvanes::glib;
using glib::Param;

struct Private {
  GtkStack* stack = nullptr;
  GtkTextView* main_info_text_view = nullptr;
  GtkTextView* connection_info_text_view = nullptr;
  GtkTextView* third_party_info_text_view = nullptr;
  GtkListBox* extensions_info_list_box = nullptr;
  GtkLabel* eula_label = nullptr;
  GtkLabel* copyright_label = nullptr;
  glib::Ref<GObject> client;
};

using Def = glib::ClassDef<VyxAboutDialog, VyxAboutDialogClass, Private>;

const char* tr(const char* text) { return g_dgettext("vyxclient", text); }

// `format` translated, its first "{}" replaced by `value`.
std::string tr_with(const char* format, std::string_view value) {
  std::string text = tr(format);
  if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

void add_line(std::string& page, const char* label, const std::optional<std::string>& value) {
  if (value) page.append(tr(label)).append(*value).append("\n");
}

// The connection page for `client`: what it knows of the server and of the connection.
std::string connection_page(const vyx::Client& client) {
  std::string page = std::string(tr("SERVER")) + "\n";
  if (auto server = client.server_info()) {
    add_line(page, "OS: ", server->os());
    add_line(page, "Version: ", server->version());
    add_line(page, "Hostname: ", server->hostname());
    add_line(page, "Architecture: ", server->arch());
  }
  page.append("\n").append(tr("CONNECTION")).append("\n");
  add_line(page, "Session ID: ", client.session_id());
  add_line(page, "Host: ", client.host());
  if (auto port = client.port(); port != 0) add_line(page, "Port: ", std::to_string(port));
  if (auto proxy = client.proxy()) {
    const std::string uri = proxy->uri().value_or("");
    switch (proxy->proxy_type().value()) {
      case vyx::ProxyType::System:
        page.append(tr("Proxy: system")).append("\n");
        break;
      case vyx::ProxyType::Socksv5:
        page.append(tr_with("Proxy: SOCKSv5 ({})", uri)).append("\n");
        break;
      case vyx::ProxyType::Http:
        page.append(tr_with("Proxy: HTTP ({})", uri)).append("\n");
        break;
      case vyx::ProxyType::Https:
        page.append(tr_with("Proxy: HTTPS ({})", uri)).append("\n");
        break;
      default:
        break;
    }
  }
  return page;
}

void class_init(VyxAboutDialogClass* klass) {
  class_setup::require_gtk();
  class_setup::no_properties(klass);
  glib::set_template<Def>(GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/about_dialog.ui",
                          {{"stack", &Private::stack},
                           {"main_info_text_view", &Private::main_info_text_view},
                           {"connection_info_text_view", &Private::connection_info_text_view},
                           {"third_party_info_text_view", &Private::third_party_info_text_view},
                           {"extensions_info_list_box", &Private::extensions_info_list_box},
                           {"eula_label", &Private::eula_label},
                           {"copyright_label", &Private::copyright_label}});
}

void instance_init(VyxAboutDialog* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

corvanes::glib::Ref<VyxAboutDialog> VyxAboutDialog::create() {
  return corvanes::glib::new_object<VyxAboutDialog>(vyx_about_dialog_get_type(), "use-header-bar", 1);
}

void VyxAboutDialog::set_connection_info(const std::optional<vyx::Client>& client) {
  Private& p = Def::priv(this);
  p.client = glib::Ref<GObject>::retain(client ? client->object() : nullptr);
  const std::string text = client ? connection_page(*client) : tr("No connection established");
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(p.connection_info_text_view), text.c_str(), -1);
}

std::optional<vyx::Client> VyxAboutDialog::client() const {
  GObject* client = Def::priv(this).client.get();
  if (!client) return std::nullopt;
  return vyx::Client(glib::Ref<VyxClient>::retain(reinterpret_cast<VyxClient*>(client)));
}

GType vyx_about_dialog_get_type() {
  static glib::TypeId id;
  return id.get([] { return Def::register_type({"VyxAboutDialog", GTK_TYPE_DIALOG, class_init, instance_init}); });
}

}  // namespace viewer::dialogs
