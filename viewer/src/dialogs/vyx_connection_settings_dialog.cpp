#include "viewer/src/dialogs/vyx_connection_settings_dialog.hpp"

#include <algorithm>
#include <string>

#include "common/glib/connect.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"
#include "common/glib/widget_template.hpp"
#include "common/secret/secret_text.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/base/translated_text.hpp"
#include "viewer/src/config/proxy_password_store.hpp"
#include "viewer/src/config/settings_nicks.hpp"
#include "viewer/src/config/settings_schemas.hpp"
#include "viewer/src/logging/log.hpp"

namespace viewer::dialogs {
namespace {

namespace glib = corvanes::glib;

constexpr auto kLog = log::Target::viewer("viewer::connection_settings_dialog");

// Combo indexes, which are the enum numbers of the settings.
constexpr int kFirstExplicitProxy = 2;  // SOCKS5, HTTP, HTTPS
constexpr int kWebsocketTransport = 1;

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
  glib::Ref<GSettings> proxy_settings;
  glib::Ref<GSettings> connection_settings;
  // Set once the user edits the password entry: a keyring answer arriving later leaves it alone.
  bool password_edited = false;
};

using Def = glib::ClassDef<VyxConnectionSettingsDialog, VyxConnectionSettingsDialogClass, Private>;

gboolean explicit_proxy_visible(GBinding*, const GValue* from, GValue* to, gpointer) {
  g_value_set_boolean(to, g_value_get_int(from) >= kFirstExplicitProxy);
  return TRUE;
}

gboolean udp_port_visible(GBinding*, const GValue* from, GValue* to, gpointer) {
  g_value_set_boolean(to, g_value_get_int(from) != kWebsocketTransport);
  return TRUE;
}

gboolean description_of_transport(GBinding*, const GValue* from, GValue* to, gpointer) {
  const char* text = transport_description(g_value_get_int(from));
  if (!text) {
    log::warn(kLog, "Invalid transport");
    return FALSE;
  }
  g_value_set_string(to, text);
  return TRUE;
}

void bind_widget(gpointer source, const char* source_property, gpointer target, const char* target_property,
                 GBindingTransformFunc transform = nullptr) {
  g_object_bind_property_full(source, source_property, target, target_property, G_BINDING_SYNC_CREATE, transform,
                              nullptr, nullptr, nullptr);
}

// Settings to widget only: what the user changes stays in the widget until "_Apply".
void bind_setting(GSettings* settings, const char* key, gpointer widget, const char* property,
                  GSettingsBindGetMapping mapping = nullptr) {
  if (mapping) {
    g_settings_bind_with_mapping(settings, key, widget, property, G_SETTINGS_BIND_GET, mapping, nullptr, nullptr,
                                 nullptr);
  } else {
    g_settings_bind(settings, key, widget, property, G_SETTINGS_BIND_GET);
  }
}

// Whether `key` takes `value` (its type, its range): a value it would refuse is not offered.
bool accepts(GSettings* settings, const char* key, GVariant* value) {
  glib::Unique<GSettingsSchema> schema;
  g_object_get(settings, "settings-schema", schema.out(), nullptr);
  if (!schema || !g_settings_schema_has_key(schema.get(), key)) return false;
  glib::Unique<GSettingsSchemaKey> schema_key(g_settings_schema_get_key(schema.get(), key));
  const GVariantType* type = g_settings_schema_key_get_value_type(schema_key.get());
  return g_variant_is_of_type(value, type) && g_settings_schema_key_range_check(schema_key.get(), value);
}

// A write the settings refuse is dropped; the remaining keys are still written.
void write(GSettings* settings, const char* key, GVariant* value) {
  g_variant_ref_sink(value);
  if (accepts(settings, key, value)) g_settings_set_value(settings, key, value);
  g_variant_unref(value);
}

// An enumerated key by its number; dropped when the key is no enumeration.
void write_enum(GSettings* settings, const char* key, int number) {
  glib::Unique<GSettingsSchema> schema;
  g_object_get(settings, "settings-schema", schema.out(), nullptr);
  if (!schema || !g_settings_schema_has_key(schema.get(), key)) return;
  glib::Unique<GSettingsSchemaKey> schema_key(g_settings_schema_get_key(schema.get(), key));
  glib::Unique<GVariant> range(g_settings_schema_key_get_range(schema_key.get()));
  const char* kind = nullptr;
  g_variant_get_child(range.get(), 0, "&s", &kind);
  if (g_strcmp0(kind, "enum") == 0) g_settings_set_enum(settings, key, number);
}

std::uint16_t port_of(GtkSpinButton* spin) {
  return static_cast<std::uint16_t>(std::clamp(gtk_spin_button_get_value_as_int(spin), 0, 65535));
}

// Shows the password the keyring holds for the stored proxy, unless the user typed one since.
void show_stored_password(VyxConnectionSettingsDialog* self) {
  Private& p = Def::priv(self);
  if (p.password_edited) return;
  const auto identity = config::proxy_identity_from_settings(p.proxy_settings.get());
  // A NUL-terminated copy that is wiped when it goes.
  corvanes::SecretText text;
  if (const auto password = config::ProxyPasswordStore::instance().password_for(identity)) text = *password;
  text.push_back('\0');
  gtk_entry_set_text(p.proxy_password_entry, text.as_str().data());
  p.password_edited = false;
}

void constructed(GObject* object) noexcept {
  Def::parent_class()->constructed(object);
  auto* self = reinterpret_cast<VyxConnectionSettingsDialog*>(object);
  Private& p = Def::priv(self);

  bind_widget(p.proxy_combo_box_text, "active", p.data_grid, "visible", explicit_proxy_visible);
  bind_widget(p.proxy_require_password_check_button, "active", p.proxy_username_entry, "sensitive");
  bind_widget(p.proxy_require_password_check_button, "active", p.proxy_password_entry, "sensitive");

  p.proxy_settings = glib::open_settings(config::kProxySchema);
  GSettings* proxy = p.proxy_settings.get();
  bind_setting(proxy, "type", p.proxy_combo_box_text, "active", config::proxy_type_from_settings_nick);
  bind_setting(proxy, "hostname", p.proxy_host_entry, "text");
  bind_setting(proxy, "port", p.proxy_port_spin_button, "value");
  bind_setting(proxy, "require-password", p.proxy_require_password_check_button, "active");
  bind_setting(proxy, "username", p.proxy_username_entry, "text");
  // The password comes from the keyring, not from the settings: the store answers at once when
  // the stored proxy keeps none, and covers a look-up that is still running.
  glib::connect(p.proxy_password_entry, "changed", self, [self] { Def::priv(self).password_edited = true; });
  glib::WeakRef<GObject> weak(object);
  config::ProxyPasswordStore::instance().load(proxy, [weak] {
    if (auto dialog = weak.lock()) show_stored_password(reinterpret_cast<VyxConnectionSettingsDialog*>(dialog.get()));
  });

  // The stored transport selects its combo row before the rows that follow the combo are bound:
  // bound first, they would start from the template's empty selection, which has no description
  // (a warning on every opening).
  p.connection_settings = glib::open_settings(config::kStateConnectionSchema);
  GSettings* connection = p.connection_settings.get();
  bind_setting(connection, "transport", p.transport_combo_box_text, "active",
               config::transport_selection_from_settings_nick);
  bind_setting(connection, "web-port", p.tcp_port_spin_button, "value");
  bind_setting(connection, "quic-port", p.udp_port_spin_button, "value");

  bind_widget(p.transport_combo_box_text, "active", p.transport_description_label, "label", description_of_transport);
  bind_widget(p.transport_combo_box_text, "active", p.udp_port_label, "visible", udp_port_visible);
  bind_widget(p.transport_combo_box_text, "active", p.udp_port_spin_button, "visible", udp_port_visible);

  glib::connect(self, "response", self, [self](int response) {
    if (response == GTK_RESPONSE_APPLY) self->apply();
  });
}

void dispose(GObject* object) noexcept {
  Private& p = Def::priv(object);
  p.proxy_settings.reset();
  p.connection_settings.reset();
  Def::parent_class()->dispose(object);
}

void class_init(VyxConnectionSettingsDialogClass* klass) {
  class_setup::require_gtk();
  G_OBJECT_CLASS(klass)->constructed = constructed;
  G_OBJECT_CLASS(klass)->dispose = dispose;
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

const char* transport_description(int index) {
  switch (index) {
    case 0:
      return translate(
          "Automatically use the QUIC/UDP protocol if it is enabled on the remote machine and if network traffic is "
          "allowed for the specified UDP port.\nUse the WebSocket/TCP protocol otherwise.\nIn either case network "
          "traffic must be allowed for the specified TCP port.");
    case 1:
      return translate(
          "This protocol uses TCP connections to provide maximum performance and quality when the network "
          "connectivity is good (low packet loss) and network latency is low.\nNetwork traffic must be allowed for "
          "the specified TCP port.");
    case 2:
      return translate(
          "This protocol uses UDP messages to provide a better user experience in presence of network latency and "
          "packet loss.\nThe connection will be successful if QUIC/UDP is enabled on the remote machine and network "
          "traffic is allowed for the specified UDP and TCP ports.");
    default:
      return nullptr;
  }
}

corvanes::glib::Ref<VyxConnectionSettingsDialog> VyxConnectionSettingsDialog::create() {
  return corvanes::glib::new_object<VyxConnectionSettingsDialog>(vyx_connection_settings_dialog_get_type(),
                                                                 "use-header-bar", 1);
}

void VyxConnectionSettingsDialog::apply() {
  Private& p = Def::priv(this);
  log::info(kLog, "Saving connection settings");
  auto& store = config::ProxyPasswordStore::instance();

  GSettings* proxy = p.proxy_settings.get();
  const int proxy_index = gtk_combo_box_get_active(GTK_COMBO_BOX(p.proxy_combo_box_text));
  if (proxy_index >= 0) {
    // Everything is read before the first write: the widgets follow the keys as they are written.
    const config::ProxyIdentity before = config::proxy_identity_from_settings(proxy);
    const std::string host = gtk_entry_get_text(p.proxy_host_entry);
    const std::uint16_t port = port_of(p.proxy_port_spin_button);
    const bool require_password = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(p.proxy_require_password_check_button));
    const std::string username = gtk_entry_get_text(p.proxy_username_entry);
    const corvanes::SecretText password(gtk_entry_get_text(p.proxy_password_entry));

    write_enum(proxy, "type", proxy_index);
    const bool explicit_proxy = proxy_index >= kFirstExplicitProxy;
    write(proxy, "hostname", g_variant_new_string(explicit_proxy ? host.c_str() : ""));
    write(proxy, "port", g_variant_new_uint16(explicit_proxy ? port : 0));
    write(proxy, "require-password", g_variant_new_boolean(explicit_proxy && require_password));
    write(proxy, "username", g_variant_new_string(explicit_proxy ? username.c_str() : ""));
    // The password goes to the keyring only.
    write(proxy, "password", g_variant_new_string(""));

    if (explicit_proxy) {
      const config::ProxyIdentity after{vyx::ProxyType::from_raw(proxy_index), host, port, username};
      store.save(after, password.as_str());
      if (before != after && before.has_password()) store.save(before, "");
    } else if (before.has_password()) {
      store.save(before, "");
    }
  }

  GSettings* connection = p.connection_settings.get();
  const int transport_index = gtk_combo_box_get_active(GTK_COMBO_BOX(p.transport_combo_box_text));
  if (transport_index < 0) return;
  const std::uint16_t web_port = port_of(p.tcp_port_spin_button);
  const std::uint16_t quic_port = port_of(p.udp_port_spin_button);
  write_enum(connection, "transport", transport_index);
  write(connection, "web-port", g_variant_new_uint16(web_port));
  if (transport_index != kWebsocketTransport) write(connection, "quic-port", g_variant_new_uint16(quic_port));
}

GType vyx_connection_settings_dialog_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return Def::register_type({"VyxConnectionSettingsDialog", GTK_TYPE_DIALOG, class_init, instance_init});
  });
}

}  // namespace viewer::dialogs
