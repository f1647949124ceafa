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
#include "vyx/enums.hpp"

namespace viewer::dialogs {
namespace {

namespace glib = corvanes::glib;

constexpr auto kConnectionSettingsDialogLog = logging::Target::viewer("viewer::connection_settings_dialog");

// Combo indexes, which are the enum numbers of the settings.
constexpr int kFirstExplicitProxy = vyx::ProxyType::Socksv5;  // SOCKS5, HTTP, HTTPS
constexpr int kWebsocketTransport = vyx::TransportSelection::Websocket;

struct ConnectionSettingsDialogPrivate {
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
  GtkInfoBar* keyring_error_bar = nullptr;
  GtkLabel* keyring_error_label = nullptr;
  glib::Ref<GSettings> proxy_settings;
  glib::Ref<GSettings> connection_settings;
  // Set once the user edits the password entry: a keyring answer arriving later leaves it alone.
  bool password_edited = false;
  // An "_Apply" waits for the keyring; its "apply" answer reaches the opener once it took the
  // password (`passing_apply` lets that second answer through).
  bool saving = false;
  bool passing_apply = false;
  // Cancelled when the dialog goes: a keyring answer after that changes nothing here.
  glib::Ref<GCancellable> cancellable = glib::Ref<GCancellable>::adopt(g_cancellable_new());
};

// What "_Apply" writes, read from the widgets at once: the widgets follow the keys as they are
// written, and a write may wait for the keyring.
struct Values {
  int proxy_index = -1;
  std::string host;
  std::uint16_t port = 0;
  bool require_password = false;
  std::string username;
  int transport_index = -1;
  std::uint16_t web_port = 0;
  std::uint16_t quic_port = 0;
};

using ConnectionSettingsDialogDef =
    glib::ClassDef<VyxConnectionSettingsDialog, VyxConnectionSettingsDialogClass, ConnectionSettingsDialogPrivate>;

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
    logging::warn(kConnectionSettingsDialogLog, "Invalid transport");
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
  ConnectionSettingsDialogPrivate& p = ConnectionSettingsDialogDef::priv(self);
  if (p.password_edited) return;
  const auto identity = config::proxy_identity_from_settings(p.proxy_settings.get());
  // A NUL-terminated copy that is wiped when it goes.
  corvanes::SecretText text;
  if (const auto password = config::ProxyPasswordStore::instance().password_for(identity)) text = *password;
  text.push_back('\0');
  gtk_entry_set_text(p.proxy_password_entry, text.as_str().data());
  p.password_edited = false;
}

Values read_values(const ConnectionSettingsDialogPrivate& p) {
  Values v;
  v.proxy_index = gtk_combo_box_get_active(GTK_COMBO_BOX(p.proxy_combo_box_text));
  v.host = gtk_entry_get_text(p.proxy_host_entry);
  v.port = port_of(p.proxy_port_spin_button);
  v.require_password = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(p.proxy_require_password_check_button));
  v.username = gtk_entry_get_text(p.proxy_username_entry);
  v.transport_index = gtk_combo_box_get_active(GTK_COMBO_BOX(p.transport_combo_box_text));
  v.web_port = port_of(p.tcp_port_spin_button);
  v.quic_port = port_of(p.udp_port_spin_button);
  return v;
}

// Writes the keys. `empty_password_key`: whether the old "password" key goes too (it stays while
// it may still hold a password that the keyring could not take).
void write_values(ConnectionSettingsDialogPrivate& p, const Values& v, bool empty_password_key) {
  GSettings* proxy = p.proxy_settings.get();
  if (v.proxy_index >= 0) {
    write_enum(proxy, "type", v.proxy_index);
    const bool explicit_proxy = v.proxy_index >= kFirstExplicitProxy;
    write(proxy, "hostname", g_variant_new_string(explicit_proxy ? v.host.c_str() : ""));
    write(proxy, "port", g_variant_new_uint16(explicit_proxy ? v.port : 0));
    write(proxy, "require-password", g_variant_new_boolean(explicit_proxy && v.require_password));
    write(proxy, "username", g_variant_new_string(explicit_proxy ? v.username.c_str() : ""));
    // The password goes to the keyring only.
    if (empty_password_key) write(proxy, "password", g_variant_new_string(""));
  }

  GSettings* connection = p.connection_settings.get();
  if (v.transport_index < 0) return;
  write_enum(connection, "transport", v.transport_index);
  write(connection, "web-port", g_variant_new_uint16(v.web_port));
  if (v.transport_index != kWebsocketTransport) write(connection, "quic-port", g_variant_new_uint16(v.quic_port));
}

// The keyring item of a proxy no longer in use goes; should the keyring refuse, the item only
// stays unused (the store logs it).
void forget_old_password(const config::ProxyIdentity& before, const config::ProxyIdentity& after) {
  if (before.has_password() && before != after) config::ProxyPasswordStore::instance().save(before, "");
}

// The keyring's own words as the end of a sentence: a full stop unless they end one already.
std::string keyring_answer_sentence(std::string words) {
  const char last = words.empty() ? '\0' : words.back();
  if (last != '.' && last != '!' && last != '?') words += '.';
  return words;
}

std::string keyring_failure_text(bool removing, const config::KeyringOutcome& outcome) {
  using Kind = config::KeyringOutcome::Kind;
  std::string reason;
  switch (outcome.kind) {
    case Kind::no_keyring:
      reason = base::translate("no keyring service is running.");
      break;
    case Kind::timed_out:
      reason = base::translate("the keyring did not answer in time.");
      break;
    case Kind::cancelled:
      reason = base::translate("the keyring's request was cancelled.");
      break;
    case Kind::failed:
    case Kind::done:
      reason = outcome.detail.empty()
                   ? std::string(base::translate("the keyring refused it."))
                   : base::translated_text("the keyring answered: {}", keyring_answer_sentence(outcome.detail));
      break;
  }
  const char* what = removing ? "The proxy password could not be removed from the keyring: {}"
                              : "The proxy password could not be saved in the keyring: {}";
  return base::translated_text(what, reason) + "\n" +
         base::translate("Nothing was changed; the previous password is kept.");
}

void show_keyring_failure(ConnectionSettingsDialogPrivate& p, const std::string& text) {
  gtk_label_set_text(p.keyring_error_label, text.c_str());
  gtk_widget_show(GTK_WIDGET(p.keyring_error_bar));
}

void set_saving(GtkDialog* dialog, ConnectionSettingsDialogPrivate& p, bool saving) {
  p.saving = saving;
  gtk_dialog_set_response_sensitive(dialog, GTK_RESPONSE_APPLY, !saving);
}

void connection_settings_dialog_constructed(GObject* object) noexcept {
  ConnectionSettingsDialogDef::parent_class()->constructed(object);
  auto* self = reinterpret_cast<VyxConnectionSettingsDialog*>(object);
  ConnectionSettingsDialogPrivate& p = ConnectionSettingsDialogDef::priv(self);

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
  glib::connect(p.proxy_password_entry, "changed", self,
                [self] { ConnectionSettingsDialogDef::priv(self).password_edited = true; });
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

  // Connected before any opener's handler: an "apply" that waits for the keyring goes no further
  // (the opener would close the dialog), and reaches the opener again once the keyring took it.
  glib::connect(self, "response", self, [self](int response) {
    if (response != GTK_RESPONSE_APPLY) return;
    ConnectionSettingsDialogPrivate& p = ConnectionSettingsDialogDef::priv(self);
    if (p.passing_apply) {
      p.passing_apply = false;
      return;
    }
    if (!self->apply()) g_signal_stop_emission_by_name(self, "response");
  });
}

void connection_settings_dialog_dispose(GObject* object) noexcept {
  ConnectionSettingsDialogPrivate& p = ConnectionSettingsDialogDef::priv(object);
  g_cancellable_cancel(p.cancellable.get());
  p.proxy_settings.reset();
  p.connection_settings.reset();
  ConnectionSettingsDialogDef::parent_class()->dispose(object);
}

void class_init(VyxConnectionSettingsDialogClass* klass) {
  base::class_setup::require_gtk();
  G_OBJECT_CLASS(klass)->constructed = connection_settings_dialog_constructed;
  G_OBJECT_CLASS(klass)->dispose = connection_settings_dialog_dispose;
  base::class_setup::no_properties(klass);
  glib::set_template<ConnectionSettingsDialogDef>(
      GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/connection_settings_dialog.ui",
      {{"proxy_combo_box_text", &ConnectionSettingsDialogPrivate::proxy_combo_box_text},
       {"proxy_host_entry", &ConnectionSettingsDialogPrivate::proxy_host_entry},
       {"proxy_port_spin_button", &ConnectionSettingsDialogPrivate::proxy_port_spin_button},
       {"data_grid", &ConnectionSettingsDialogPrivate::data_grid},
       {"proxy_require_password_check_button", &ConnectionSettingsDialogPrivate::proxy_require_password_check_button},
       {"proxy_username_entry", &ConnectionSettingsDialogPrivate::proxy_username_entry},
       {"proxy_password_entry", &ConnectionSettingsDialogPrivate::proxy_password_entry},
       {"transport_combo_box_text", &ConnectionSettingsDialogPrivate::transport_combo_box_text},
       {"transport_description_label", &ConnectionSettingsDialogPrivate::transport_description_label},
       {"tcp_port_spin_button", &ConnectionSettingsDialogPrivate::tcp_port_spin_button},
       {"udp_port_label", &ConnectionSettingsDialogPrivate::udp_port_label},
       {"udp_port_spin_button", &ConnectionSettingsDialogPrivate::udp_port_spin_button},
       {"keyring_error_bar", &ConnectionSettingsDialogPrivate::keyring_error_bar},
       {"keyring_error_label", &ConnectionSettingsDialogPrivate::keyring_error_label}});
}

void instance_init(VyxConnectionSettingsDialog* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

const char* transport_description(int index) {
  switch (vyx::TransportSelection::from_raw(index).value()) {
    case vyx::TransportSelection::Auto:
      return base::translate(
          "Automatically use the QUIC/UDP protocol if it is enabled on the remote machine and if network traffic is "
          "allowed for the specified UDP port.\nUse the WebSocket/TCP protocol otherwise.\nIn either case network "
          "traffic must be allowed for the specified TCP port.");
    case vyx::TransportSelection::Websocket:
      return base::translate(
          "This protocol uses TCP connections to provide maximum performance and quality when the network "
          "connectivity is good (low packet loss) and network latency is low.\nNetwork traffic must be allowed for "
          "the specified TCP port.");
    case vyx::TransportSelection::Quic:
      return base::translate(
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

bool VyxConnectionSettingsDialog::apply() {
  ConnectionSettingsDialogPrivate& p = ConnectionSettingsDialogDef::priv(this);
  if (p.saving) return false;  // "_Apply" is insensitive meanwhile
  logging::info(kConnectionSettingsDialogLog, "Saving connection settings");
  gtk_widget_hide(GTK_WIDGET(p.keyring_error_bar));
  auto& store = config::ProxyPasswordStore::instance();

  const Values values = read_values(p);
  const config::ProxyIdentity before = config::proxy_identity_from_settings(p.proxy_settings.get());
  const bool explicit_proxy = values.proxy_index >= kFirstExplicitProxy;
  const config::ProxyIdentity after{vyx::ProxyType::from_raw(std::max(values.proxy_index, 0)), values.host, values.port,
                                    values.username};

  // What the keyring must take before anything is written: a password the user changed, or the
  // one held for the proxy before when the proxy (host, port, type or user) changes. Nothing
  // when the shown password is what the keyring already holds.
  std::optional<corvanes::SecretText> wanted;
  if (explicit_proxy && after.has_password()) {
    const auto held_before = store.password_for(before);
    if (p.password_edited) {
      const corvanes::SecretText typed(gtk_entry_get_text(p.proxy_password_entry));
      const auto held_after = store.password_for(after);
      const bool same = held_after ? held_after->as_str() == typed.as_str() : typed.empty();
      if (!same) wanted = typed;
    } else if (before != after && held_before) {
      wanted = *held_before;
    }
  }

  if (!wanted) {
    // With no keyring store in this answer, an explicit proxy with a user keeps the old
    // "password" key: it may still hold a password the keyring could not take yet, which the
    // next start tries to move again.
    const bool keeps_password_key = explicit_proxy && after.has_password();
    write_values(p, values, !keeps_password_key);
    if (values.proxy_index >= 0) forget_old_password(before, after);
    return true;
  }

  set_saving(GTK_DIALOG(this), p, true);
  const bool removing = wanted->empty();
  glib::WeakRef<GObject> weak(G_OBJECT(this));
  store.save(
      after, wanted->as_str(),
      [weak, values, before, after, removing](const config::KeyringOutcome& outcome) {
        auto object = weak.lock();
        if (!object) return;
        auto* self = reinterpret_cast<VyxConnectionSettingsDialog*>(object.get());
        ConnectionSettingsDialogPrivate& p = ConnectionSettingsDialogDef::priv(self);
        set_saving(GTK_DIALOG(self), p, false);
        if (!outcome.ok()) {
          // Nothing is written: the stored proxy and its password stay as they were.
          show_keyring_failure(p, keyring_failure_text(removing, outcome));
          return;
        }
        write_values(p, values, true);
        forget_old_password(before, after);
        p.passing_apply = true;
        gtk_dialog_response(GTK_DIALOG(self), GTK_RESPONSE_APPLY);
      },
      p.cancellable.get());
  return false;
}

GType vyx_connection_settings_dialog_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return ConnectionSettingsDialogDef::register_type(
        {"VyxConnectionSettingsDialog", GTK_TYPE_DIALOG, class_init, instance_init});
  });
}

}  // namespace viewer::dialogs
