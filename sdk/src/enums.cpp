// Enumeration types and error domains.
#include <vyx/vyx.h>

#include <cstring>

#include "internal.hpp"

namespace {

// Registers the enumeration types with the GObject type system, grades TLS certificate flags and
// defines the error quarks. Each get_type function comes from one macro: its first call passes a
// static value table to register_enum, and the resulting GType stays in a static variable that
// later calls return. The value tables must live as long as the process, because GLib keeps a
// pointer to them instead of a copy.
GType register_enum(const char *name, const GEnumValue *values) {
  // g_intern_static_string may keep the given pointer itself, so `name` has to be a string literal
  // or something else that is never freed.
  return g_enum_register_static(g_intern_static_string(name), values);
}

}  // namespace

// g_once_init_enter lets one thread register the type while others wait for g_once_init_leave, so
// two threads asking at once still get one GType. The entry of zero and null pointers ends the
// table, since GLib is given no length. The preprocessor splits the braced entries at their
// commas; __VA_ARGS__ puts them back together unchanged.
#define VYX_STANDIN_ENUM_TYPE(function, name, ...)                             \
  GType function(void) {                                                       \
    static gsize type = 0;                                                     \
    if (g_once_init_enter(&type)) {                                            \
      static const GEnumValue values[] = {__VA_ARGS__, {0, nullptr, nullptr}}; \
      g_once_init_leave(&type, register_enum(name, values));                   \
    }                                                                          \
    return type;                                                               \
  }

// In each entry the last string is the nick, the short name for lookups such as
// g_enum_get_value_by_nick.
VYX_STANDIN_ENUM_TYPE(vyx_feature_status_get_type, "VyxFeatureStatus",
                      {VYX_FEATURE_STATUS_NOT_AVAILABLE, "VYX_FEATURE_STATUS_NOT_AVAILABLE",
                       "not-available"},
                      {VYX_FEATURE_STATUS_BUSY, "VYX_FEATURE_STATUS_BUSY", "busy"},
                      {VYX_FEATURE_STATUS_AVAILABLE, "VYX_FEATURE_STATUS_AVAILABLE", "available"},
                      {VYX_FEATURE_STATUS_ATTACHING, "VYX_FEATURE_STATUS_ATTACHING", "attaching"},
                      {VYX_FEATURE_STATUS_ATTACHED, "VYX_FEATURE_STATUS_ATTACHED", "attached"},
                      {VYX_FEATURE_STATUS_DETACHING, "VYX_FEATURE_STATUS_DETACHING", "detaching"},
                      {VYX_FEATURE_STATUS_ACTIVE, "VYX_FEATURE_STATUS_ACTIVE", "active"})

VYX_STANDIN_ENUM_TYPE(vyx_transport_type_get_type, "VyxTransportType",
                      {VYX_TRANSPORT_TYPE_WEBSOCKET, "VYX_TRANSPORT_TYPE_WEBSOCKET", "websocket"},
                      {VYX_TRANSPORT_TYPE_QUIC, "VYX_TRANSPORT_TYPE_QUIC", "quic"})

VYX_STANDIN_ENUM_TYPE(vyx_transport_selection_get_type, "VyxTransportSelection",
                      {VYX_TRANSPORT_SELECTION_AUTO, "VYX_TRANSPORT_SELECTION_AUTO", "auto"},
                      {VYX_TRANSPORT_SELECTION_WEBSOCKET, "VYX_TRANSPORT_SELECTION_WEBSOCKET",
                       "websocket"},
                      {VYX_TRANSPORT_SELECTION_QUIC, "VYX_TRANSPORT_SELECTION_QUIC", "quic"})

VYX_STANDIN_ENUM_TYPE(vyx_extensions_manager_load_policy_get_type, "VyxExtensionsManagerLoadPolicy",
                      {VYX_EXTENSIONS_MANAGER_LOAD_POLICY_ONLY_SIGNED,
                       "VYX_EXTENSIONS_MANAGER_LOAD_POLICY_ONLY_SIGNED", "only-signed"},
                      {VYX_EXTENSIONS_MANAGER_LOAD_POLICY_ALL,
                       "VYX_EXTENSIONS_MANAGER_LOAD_POLICY_ALL", "all"})

VYX_STANDIN_ENUM_TYPE(vyx_notification_level_get_type, "VyxNotificationLevel",
                      {VYX_NOTIFICATION_LEVEL_INFO, "VYX_NOTIFICATION_LEVEL_INFO", "info"},
                      {VYX_NOTIFICATION_LEVEL_WARNING, "VYX_NOTIFICATION_LEVEL_WARNING", "warning"},
                      {VYX_NOTIFICATION_LEVEL_ERROR, "VYX_NOTIFICATION_LEVEL_ERROR", "error"})

gint vyx_certificate_acceptance_from_flags(GTlsCertificateFlags flags) {
  // Read as an integer: the flags may hold bits that the enumeration does not name.
  guint value = 0;
  // The copy reads as many bytes as a guint has, so it relies on the flags type being at least
  // that wide.
  std::memcpy(&value, &flags, sizeof value);
  if (value == 0) return VYX_CERTIFICATE_ACCEPTANCE_TRUSTED;
  // This compares the whole value and does not test one bit: an unknown issuer counts as such only
  // when it is the sole problem. With G_TLS_CERTIFICATE_EXPIRED as well, the value is 1 | 8 = 9
  // and the answer is INVALID.
  if (value == G_TLS_CERTIFICATE_UNKNOWN_CA) return VYX_CERTIFICATE_ACCEPTANCE_UNKNOWN_ISSUER;
  return VYX_CERTIFICATE_ACCEPTANCE_INVALID;
}

// The quark names are written without spaces: G_DEFINE_QUARK makes them strings as written.
// clang-format off
G_DEFINE_QUARK(vyx-connection-error-quark, vyx_connection_error)
G_DEFINE_QUARK(vyx-protocol-error-quark, vyx_protocol_error)
G_DEFINE_QUARK(vyx-authentication-error-quark, vyx_authentication_error)
G_DEFINE_QUARK(vyx-shared-device-error-quark, vyx_shared_device_error)
// clang-format on
