#include "client/src/dialogs/cv_connection_settings_dialog.hpp"

#include <atk/atk.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "client/src/config/settings_schemas.hpp"
#include "client/src/dialogs/dialog_texts.hpp"
#include "client/src/logging/log.hpp"
#include "common/glib/connect.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/widget_template.hpp"
#include "protocol/proxy_setting.hpp"
#include "protocol/streaming_transport.hpp"

namespace corvanes::dialogs {
namespace {

constexpr auto kSettingsDialogLog = logging::LogTarget::client("client::connection_settings_dialog");

namespace settings = config::settings;
using protocol::ProxyKind;
using protocol::StreamingTransport;

struct ConnectionSettingsPrivate {
  glib::Ref<GSettings> proxy_settings = glib::open_settings(settings::kProxySchema);
  glib::Ref<GSettings> streaming_settings = glib::open_settings(settings::kStreamingSchema);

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
  GtkLabel* port_error_label = nullptr;
};

using ConnectionSettingsDef =
    glib::ClassDef<CvConnectionSettingsDialog, CvConnectionSettingsDialogClass, ConnectionSettingsPrivate>;
using P = ConnectionSettingsPrivate;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_active(gpointer toggle) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle)); }

// --- stored keys to widgets ---------------------------------------------------------------------

// A radio button is active when the stored proxy "type" gives its kind (none, custom, and the
// desktop's settings for every other value).
gboolean proxy_type_is(GValue* value, GVariant* variant, gpointer kind) {
  g_value_set_boolean(value, protocol::proxy_type_from_settings_value(variant) == GPOINTER_TO_INT(kind));
  return TRUE;
}

gboolean port_as_text(GValue* value, GVariant* variant, gpointer) {
  guint16 port = variant && g_variant_is_of_type(variant, G_VARIANT_TYPE_UINT16) ? g_variant_get_uint16(variant) : 0;
  g_value_take_string(value, g_strdup_printf("%u", static_cast<unsigned>(port)));
  return TRUE;
}

gboolean transport_is_websocket(GValue* value, GVariant* variant, gpointer) {
  g_value_set_boolean(value,
                      protocol::streaming_transport_from_settings_value(variant) == StreamingTransport::WebSocket);
  return TRUE;
}

// Widget <- key, now and at every change of the key; the widget never writes back.
void show_key(GSettings* settings, const char* key, gpointer widget, const char* property,
              GSettingsBindGetMapping mapping = nullptr, gpointer data = nullptr) {
  if (mapping)
    g_settings_bind_with_mapping(settings, key, widget, property, G_SETTINGS_BIND_GET, mapping, nullptr, data, nullptr);
  else
    g_settings_bind(settings, key, widget, property, G_SETTINGS_BIND_GET);
}

void show_proxy_type(GSettings* settings, GtkRadioButton* button, ProxyKind kind) {
  show_key(settings, settings::kProxyType, button, "active", proxy_type_is, GINT_TO_POINTER(static_cast<int>(kind)));
}

// --- the port entry's digit filter --------------------------------------------------------------

// Lets an insertion of digits only go ahead; any other insertion is replaced by its digits, in
// their order, at the same position (nothing when it has none). Bytes of multi-byte UTF-8
// characters are never ASCII digits, so filtering bytes filters characters.
void keep_digits(GtkEditable* editable, const char* text, int length, gint* position) {
  if (!text) return;
  std::string_view inserted =
      length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(length));
  if (std::all_of(inserted.begin(), inserted.end(), is_ascii_digit)) return;

  g_signal_stop_emission_by_name(editable, "insert-text");
  std::string digits;
  std::copy_if(inserted.begin(), inserted.end(), std::back_inserter(digits), is_ascii_digit);
  if (digits.empty()) return;
  gint here = position ? *position : gtk_editable_get_position(editable);
  gtk_editable_insert_text(editable, digits.c_str(), static_cast<gint>(digits.size()), &here);
  if (position) *position = here;
}

// --- the port entry's mark ---------------------------------------------------------------------

// Marks the port entry as holding no port the dialog can store, says the range below it and in
// its tooltip (which is also its accessible description), and puts the focus there.
void mark_port(const P& p) {
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(p.port_entry)), GTK_STYLE_CLASS_ERROR);
  const char* message = gtk_label_get_text(p.port_error_label);
  gtk_widget_set_tooltip_text(GTK_WIDGET(p.port_entry), message);
  gtk_widget_show(GTK_WIDGET(p.port_error_label));
  gtk_widget_grab_focus(GTK_WIDGET(p.port_entry));
}

void unmark_port(const P& p) {
  gtk_style_context_remove_class(gtk_widget_get_style_context(GTK_WIDGET(p.port_entry)), GTK_STYLE_CLASS_ERROR);
  gtk_widget_set_tooltip_text(GTK_WIDGET(p.port_entry), nullptr);
  gtk_widget_hide(GTK_WIDGET(p.port_error_label));
}

// --- accessibility ------------------------------------------------------------------------------

AtkObject* accessible(gpointer widget) { return gtk_widget_get_accessible(GTK_WIDGET(widget)); }

void name_accessible(gpointer widget, const char* name) {
  if (AtkObject* object = accessible(widget)) atk_object_set_name(object, name);
}

// A section: the grid is a group named after its heading and labelled by it. The buttons inside
// keep their own roles and names, and the field labels are tied to their entries in the template.
void label_section(gpointer grid, gpointer heading, const char* name) {
  AtkObject* group = accessible(grid);
  if (!group) return;
  atk_object_set_name(group, name);
  atk_object_set_role(group, ATK_ROLE_GROUPING);
  if (AtkObject* label = accessible(heading)) {
    atk_object_add_relationship(group, ATK_RELATION_LABELLED_BY, label);
    atk_object_add_relationship(label, ATK_RELATION_LABEL_FOR, group);
  }
}

// --- construction -------------------------------------------------------------------------------

void connection_settings_constructed(GObject* object) {
  ConnectionSettingsDef::parent_class()->constructed(object);
  auto* self = reinterpret_cast<CvConnectionSettingsDialog*>(object);
  P& p = ConnectionSettingsDef::priv(self);

  // Address and port can be edited only while a custom proxy is chosen.
  for (GtkBox* box : {p.ip_entry_box, p.port_entry_box})
    g_object_bind_property(p.customize_proxy_server_button, "active", box, "sensitive", G_BINDING_SYNC_CREATE);

  glib::connect(p.port_entry, "insert-text", self,
                [](GtkEditable* entry, const char* text, int length, gint* position) {
                  keep_digits(entry, text, length, position);
                });
  // The mark goes once the port is edited or no longer used.
  glib::connect(p.port_entry, "changed", self,
                [self](GtkEditable*) { unmark_port(ConnectionSettingsDef::priv(self)); });
  glib::connect(p.customize_proxy_server_button, "toggled", self,
                [self](GtkToggleButton*) { unmark_port(ConnectionSettingsDef::priv(self)); });

  GSettings* proxy = p.proxy_settings.get();
  GSettings* streaming = p.streaming_settings.get();
  show_proxy_type(proxy, p.dont_use_proxy_server_button, ProxyKind::None);
  show_proxy_type(proxy, p.use_device_os_settings_button, ProxyKind::System);
  show_proxy_type(proxy, p.customize_proxy_server_button, ProxyKind::Http);
  show_key(proxy, settings::kProxyAddress, p.ip_address_entry, "text");
  show_key(proxy, settings::kProxyPort, p.port_entry, "text", port_as_text);
  show_key(streaming, settings::kStreamingType, p.use_tcp_protocol_button, "active", transport_is_websocket);
  show_key(streaming, settings::kUseProxyForTcp, p.use_proxy_with_tcp_button, "active");

  label_section(p.proxy_settings_grid, p.proxy_settings_label, tr("Proxy Settings"));
  label_section(p.yrp_settings_grid, p.yrp_settings_label, tr("YRP Streaming Settings"));
  name_accessible(p.ip_address_entry, tr("IP Address"));
  name_accessible(p.port_entry, tr("Port"));
}

// --- saving -------------------------------------------------------------------------------------

// What the widgets show, taken before anything is written: writing a key updates the widgets
// bound to it.
struct Choice {
  StreamingTransport transport;
  bool proxy_for_tcp;
  ProxyKind proxy;
  std::string address;
  std::optional<std::uint16_t> port;  // none: the entry holds no port that can be stored
};

Choice read_choice(const P& p) {
  Choice choice{};
  choice.transport = is_active(p.use_tcp_protocol_button) ? StreamingTransport::WebSocket : StreamingTransport::Auto;
  choice.proxy_for_tcp = is_active(p.use_proxy_with_tcp_button);
  choice.proxy = is_active(p.dont_use_proxy_server_button)    ? ProxyKind::None
                 : is_active(p.use_device_os_settings_button) ? ProxyKind::System
                                                              : ProxyKind::Http;
  choice.address = gtk_entry_get_text(p.ip_address_entry);
  choice.port = proxy_port_from_text(gtk_entry_get_text(p.port_entry));
  return choice;
}

// Writes through the dialog's own settings objects; a write that GSettings refuses (a locked
// key) is left out silently. Writes nothing, and is false, when a custom proxy's port cannot be
// stored.
bool save_settings(const P& p) {
  const Choice choice = read_choice(p);
  if (choice.proxy == ProxyKind::Http && !choice.port) {
    logging::warn(kSettingsDialogLog, "Not saving connection settings: the proxy port is not a number from 1 to 65535");
    return false;
  }
  logging::info(kSettingsDialogLog, "Saving connection settings");
  GSettings* proxy = p.proxy_settings.get();
  GSettings* streaming = p.streaming_settings.get();

  g_settings_set_enum(streaming, settings::kStreamingType,
                      protocol::streaming_transport_to_settings_enum(choice.transport));
  g_settings_set_boolean(streaming, settings::kUseProxyForTcp, choice.proxy_for_tcp);
  g_settings_set_enum(proxy, settings::kProxyType, static_cast<int>(choice.proxy));
  // Only a custom proxy keeps an address and a port; the other modes clear them, whatever the
  // entries held.
  const bool custom = choice.proxy == ProxyKind::Http;
  g_settings_set_string(proxy, settings::kProxyAddress, custom ? choice.address.c_str() : "");
  g_settings_set_value(proxy, settings::kProxyPort, g_variant_new_uint16(custom ? *choice.port : 0));
  return true;
}

void close_dialog(GtkDialog* dialog) {
  if (auto close = GTK_DIALOG_CLASS(ConnectionSettingsDef::parent_class())->close) close(dialog);
}

void connection_settings_response(GtkDialog* dialog, gint response_id) {
  switch (response_id) {
    case GTK_RESPONSE_CANCEL:
      close_dialog(dialog);
      break;
    case GTK_RESPONSE_APPLY:
      if (save_settings(ConnectionSettingsDef::priv(dialog)))
        close_dialog(dialog);
      else
        mark_port(ConnectionSettingsDef::priv(dialog));
      break;
    default:
      // Among others the response GTK emits when the window is closed: the close goes on.
      break;
  }
}

void connection_settings_class_init(CvConnectionSettingsDialogClass* klass) {
  G_OBJECT_CLASS(klass)->constructed = connection_settings_constructed;
  GTK_DIALOG_CLASS(klass)->response = connection_settings_response;
  auto* widget_class = GTK_WIDGET_CLASS(klass);
  glib::set_template<ConnectionSettingsDef>(widget_class, "/com/ostrel/corvanesclient/ui/connection_settings_dialog.ui",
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
                                                {"port_error_label", &P::port_error_label},
                                            });
}

void connection_settings_instance_init(CvConnectionSettingsDialog* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

glib::Ref<CvConnectionSettingsDialog> CvConnectionSettingsDialog::create() {
  return glib::new_object<CvConnectionSettingsDialog>(cv_connection_settings_dialog_get_type(), "use-header-bar", 1);
}

glib::Ref<CvConnectionSettingsDialog> CvConnectionSettingsDialog::open(GtkWindow* parent) {
  auto dialog = create();
  gtk_window_set_transient_for(GTK_WINDOW(dialog.get()), parent);
  gtk_window_present(GTK_WINDOW(dialog.get()));
  return dialog;
}

GType cv_connection_settings_dialog_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return ConnectionSettingsDef::register_type({"CvConnectionSettingsDialog", GTK_TYPE_DIALOG,
                                                 connection_settings_class_init, connection_settings_instance_init});
  });
}

std::optional<std::uint16_t> proxy_port_from_text(std::string_view text) {
  if (text.empty()) return 0;
  unsigned value = 0;
  for (char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  // 0 is the dialog's own text for no port (the stored 0 shows as "0"): it saves as no port.
  return static_cast<std::uint16_t>(value);
}

}  // namespace corvanes::dialogs
