/* libvyx: connection URIs.
 *
 * Grammar: [https://][user[:password]@]host[:port][/path][?query][#session-id], where the
 * query may hold transport=auto|websocket|quic, webport=N, authtoken=T and gatewaytoken=T.
 * A text without a scheme is read as https. */
#ifndef VYX_CONNECTION_URL_H
#define VYX_CONNECTION_URL_H

#include <vyx/vyx-types.h>

G_BEGIN_DECLS

/* Boxed record; copy with g_boxed_copy() or vyx_connection_url_copy(), free with
 * g_boxed_free() or vyx_connection_url_free(). */
VYX_API GType vyx_connection_url_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_CONNECTION_URL (vyx_connection_url_get_type())

/* NULL when the text does not parse. */
VYX_API VyxConnectionUrl *vyx_connection_url_parse(const char *text);
VYX_API VyxConnectionUrl *vyx_connection_url_copy(const VyxConnectionUrl *url);
VYX_API void vyx_connection_url_free(VyxConnectionUrl *url);
/* Borrowed texts, NULL when the URI has no such part. */
VYX_API const char *vyx_connection_url_get_host(const VyxConnectionUrl *url);
VYX_API const char *vyx_connection_url_get_path(const VyxConnectionUrl *url);
VYX_API const char *vyx_connection_url_get_transport(const VyxConnectionUrl *url);
VYX_API const char *vyx_connection_url_get_username(const VyxConnectionUrl *url);
VYX_API const char *vyx_connection_url_get_password(const VyxConnectionUrl *url);
VYX_API const char *vyx_connection_url_get_session_id(const VyxConnectionUrl *url);
VYX_API const char *vyx_connection_url_get_auth_token(const VyxConnectionUrl *url);
VYX_API const char *vyx_connection_url_get_gateway_token(const VyxConnectionUrl *url);
/* 0 when absent. */
VYX_API guint vyx_connection_url_get_port(const VyxConnectionUrl *url);
VYX_API guint vyx_connection_url_get_web_port(const VyxConnectionUrl *url);

G_END_DECLS

#endif /* VYX_CONNECTION_URL_H */
