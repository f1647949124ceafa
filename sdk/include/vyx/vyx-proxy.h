/* libvyx: proxy description. */
#ifndef VYX_PROXY_H
#define VYX_PROXY_H

#include <vyx/vyx-enums.h>

G_BEGIN_DECLS

/* Counted record: type, host, port and optional credentials. */
VYX_API GType vyx_proxy_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_PROXY (vyx_proxy_get_type())

/* host, username and password may be NULL. */
VYX_API VyxProxy *vyx_proxy_new(gint type, const char *host, guint16 port, const char *username,
                                const char *password);
/* Reads "none", "system" or a URI "<scheme>://[user[:password]@]host[:port]" whose scheme is
 * socks5, http or https; NULL when the text is none of these. */
VYX_API VyxProxy *vyx_proxy_parse(const char *text);
/* The type named by a text ("none", "system", "socks5", "http", "https", any letter case);
 * VYX_PROXY_TYPE_INVALID for any other text. */
VYX_API int vyx_proxy_parse_proxy_type(const char *text);
VYX_API VyxProxy *vyx_proxy_ref(VyxProxy *proxy);
VYX_API void vyx_proxy_unref(VyxProxy *proxy);
VYX_API gint vyx_proxy_get_proxy_type(VyxProxy *proxy);
/* Owned text "<scheme>://host:port" (never with credentials); NULL for NONE and SYSTEM. */
VYX_API char *vyx_proxy_get_uri(VyxProxy *proxy);

G_END_DECLS

#endif /* VYX_PROXY_H */
