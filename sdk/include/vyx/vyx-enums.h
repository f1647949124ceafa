/* libvyx: enumerations. Values are plain integers; a few are also registered GEnum types. */
#ifndef VYX_ENUMS_H
#define VYX_ENUMS_H

#include <vyx/vyx-types.h>

G_BEGIN_DECLS

typedef enum {
  VYX_CLIENT_STATUS_NONE = 0,
  VYX_CLIENT_STATUS_PREPARING = 1,
  VYX_CLIENT_STATUS_CONNECTING = 2,
  VYX_CLIENT_STATUS_CONNECTED = 3,
  VYX_CLIENT_STATUS_DISCONNECTING = 4,
  VYX_CLIENT_STATUS_DISCONNECTED = 5,
  VYX_CLIENT_STATUS_SUSPENDED = 6,
  VYX_CLIENT_STATUS_CLOSED = 7
} VyxClientStatus;

typedef enum {
  VYX_DISCONNECTION_REASON_NOT_DISCONNECTED = 0,
  VYX_DISCONNECTION_REASON_NORMAL = 1,
  VYX_DISCONNECTION_REASON_GENERIC_ERROR = 2,
  VYX_DISCONNECTION_REASON_INTERNAL_SERVER_ERROR = 3,
  VYX_DISCONNECTION_REASON_TRANSPORT_ERROR = 4,
  VYX_DISCONNECTION_REASON_PROTOCOL_ERROR = 5,
  VYX_DISCONNECTION_REASON_AUTHORIZATION_DENIED = 6,
  VYX_DISCONNECTION_REASON_AUTHORIZATION_REVOKED = 7,
  VYX_DISCONNECTION_REASON_ACCESS_REJECTED = 8,
  VYX_DISCONNECTION_REASON_IDLE_TIMEOUT_EXPIRED = 9,
  VYX_DISCONNECTION_REASON_EVICTED = 10,
  VYX_DISCONNECTION_REASON_DISCONNECT_BY_OWNER = 11,
  VYX_DISCONNECTION_REASON_DISCONNECT_BY_USER = 12
} VyxDisconnectionReason;

typedef enum {
  VYX_FEATURE_STATUS_NOT_AVAILABLE = 0,
  VYX_FEATURE_STATUS_BUSY = 1,
  VYX_FEATURE_STATUS_AVAILABLE = 2,
  VYX_FEATURE_STATUS_ATTACHING = 3,
  VYX_FEATURE_STATUS_ATTACHED = 4,
  VYX_FEATURE_STATUS_DETACHING = 5,
  VYX_FEATURE_STATUS_ACTIVE = 6
} VyxFeatureStatus;

typedef enum {
  VYX_PROXY_TYPE_NONE = 0,
  VYX_PROXY_TYPE_SYSTEM = 1,
  VYX_PROXY_TYPE_SOCKSV5 = 2,
  VYX_PROXY_TYPE_HTTP = 3,
  VYX_PROXY_TYPE_HTTPS = 4
} VyxProxyType;

/* vyx_proxy_parse_proxy_type() answers this value for a text that names no proxy type. */
#define VYX_PROXY_TYPE_INVALID (-1)

typedef enum {
  VYX_RENDERER_TYPE_AUTO = 0,
  VYX_RENDERER_TYPE_HARDWARE = 1,
  VYX_RENDERER_TYPE_SOFTWARE = 2,
  VYX_RENDERER_TYPE_GLX = 3
} VyxRendererType;

typedef enum {
  VYX_TRANSPORT_SELECTION_AUTO = 0,
  VYX_TRANSPORT_SELECTION_WEBSOCKET = 1,
  VYX_TRANSPORT_SELECTION_QUIC = 2
} VyxTransportSelection;

typedef enum { VYX_TRANSPORT_TYPE_WEBSOCKET = 0, VYX_TRANSPORT_TYPE_QUIC = 1 } VyxTransportType;

typedef enum {
  VYX_EXTENSIONS_MANAGER_LOAD_POLICY_ONLY_SIGNED = 0,
  VYX_EXTENSIONS_MANAGER_LOAD_POLICY_ALL = 1
} VyxExtensionsManagerLoadPolicy;

typedef enum {
  VYX_CERTIFICATE_VALIDATION_POLICY_STRICT = 0,
  VYX_CERTIFICATE_VALIDATION_POLICY_ACCEPT_UNTRUSTED = 1,
  VYX_CERTIFICATE_VALIDATION_POLICY_ASK_USER = 2
} VyxCertificateValidationPolicy;

typedef enum {
  VYX_NOTIFICATION_LEVEL_INFO = 0,
  VYX_NOTIFICATION_LEVEL_WARNING = 1,
  VYX_NOTIFICATION_LEVEL_ERROR = 2
} VyxNotificationLevel;

typedef enum {
  VYX_FILESTORAGE_ITEM_TYPE_FOLDER = 0,
  VYX_FILESTORAGE_ITEM_TYPE_FILE = 1
} VyxFilestorageItemType;

/* State of the listing of the current folder. */
typedef enum {
  VYX_FILESTORAGE_PHASE_LISTED = 0,
  VYX_FILESTORAGE_PHASE_LISTING = 1,
  VYX_FILESTORAGE_PHASE_FAILED = 2
} VyxFilestoragePhase;

typedef enum {
  VYX_VIRTUAL_CHANNEL_STATUS_WAITING = 0,
  VYX_VIRTUAL_CHANNEL_STATUS_CONNECTED = 1
} VyxVirtualChannelStatus;

typedef enum {
  VYX_DISPLAY_QUALITY_MODE_SMOOTH = 0,
  VYX_DISPLAY_QUALITY_MODE_SHARP = 1
} VyxDisplayQualityMode;

/* How far a server certificate can be trusted, from its GTlsCertificateFlags: TRUSTED without
 * flags; UNKNOWN_ISSUER when G_TLS_CERTIFICATE_UNKNOWN_CA is the only flag (a sound certificate
 * from an issuer that is not trusted here); INVALID for any other set flag (expired, not yet
 * valid, wrong host, revoked, insecure, generic error, or a bit without a name). */
typedef enum {
  VYX_CERTIFICATE_ACCEPTANCE_TRUSTED = 0,
  VYX_CERTIFICATE_ACCEPTANCE_INVALID = 1,
  VYX_CERTIFICATE_ACCEPTANCE_UNKNOWN_ISSUER = 2
} VyxCertificateAcceptance;

typedef enum {
  VYX_LOG_ROTATION_SUFFIX_INDEX = 0,
  VYX_LOG_ROTATION_SUFFIX_TIMESTAMP = 1
} VyxLogRotationSuffix;

typedef enum {
  VYX_LOG_LEVEL_TRACE = 0,
  VYX_LOG_LEVEL_DEBUG = 1,
  VYX_LOG_LEVEL_INFO = 2,
  VYX_LOG_LEVEL_WARNING = 3,
  VYX_LOG_LEVEL_ERROR = 4
} VyxLogLevel;

typedef enum { VYX_LOG_TIMESTAMPS_UTC = 0, VYX_LOG_TIMESTAMPS_LOCAL = 1 } VyxLogTimestamps;

/* Match flags of vyx_display_layout_matches() and vyx_display_layout_reorder(). */
typedef enum {
  VYX_DISPLAY_LAYOUT_MATCH_SIZE = 1 << 0,
  VYX_DISPLAY_LAYOUT_MATCH_POSITION = 1 << 1,
  VYX_DISPLAY_LAYOUT_MATCH_ANY_ORDER = 1 << 2
} VyxDisplayLayoutMatchFlags;

VYX_API GType vyx_feature_status_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_FEATURE_STATUS (vyx_feature_status_get_type())
VYX_API GType vyx_transport_type_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_TRANSPORT_TYPE (vyx_transport_type_get_type())
VYX_API GType vyx_transport_selection_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_TRANSPORT_SELECTION (vyx_transport_selection_get_type())
VYX_API GType vyx_extensions_manager_load_policy_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_EXTENSIONS_MANAGER_LOAD_POLICY (vyx_extensions_manager_load_policy_get_type())
VYX_API GType vyx_notification_level_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_NOTIFICATION_LEVEL (vyx_notification_level_get_type())

/* Acceptance of a certificate with these validation flags (a VyxCertificateAcceptance value):
 * TRUSTED without flags, UNKNOWN_ISSUER when the only flag is G_TLS_CERTIFICATE_UNKNOWN_CA,
 * INVALID otherwise. */
VYX_API gint vyx_certificate_acceptance_from_flags(GTlsCertificateFlags flags);

G_END_DECLS

#endif /* VYX_ENUMS_H */
