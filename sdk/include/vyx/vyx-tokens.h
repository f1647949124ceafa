/* libvyx: providers that keep the gateway and reconnection tokens fresh. */
#ifndef VYX_TOKENS_H
#define VYX_TOKENS_H

#include <vyx/vyx-types.h>

G_BEGIN_DECLS

/* Read-only "token". */
VYX_API GType vyx_reconnection_token_provider_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_RECONNECTION_TOKEN_PROVIDER (vyx_reconnection_token_provider_get_type())
G_DECLARE_FINAL_TYPE(VyxReconnectionTokenProvider, vyx_reconnection_token_provider, VYX,
                     RECONNECTION_TOKEN_PROVIDER, GObject)

VYX_API VyxReconnectionTokenProvider *vyx_reconnection_token_provider_new(void);
/* token and client may be NULL; the provider does not keep the client alive. */
VYX_API void vyx_reconnection_token_provider_set_client(VyxReconnectionTokenProvider *provider,
                                                        const char *token, VyxClient *client);
/* Whole seconds since the token was last set, -1 without a token. */
VYX_API gint64
vyx_reconnection_token_provider_get_token_age(VyxReconnectionTokenProvider *provider);

/* Read-only "gateway-token". */
VYX_API GType vyx_gateway_token_provider_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_GATEWAY_TOKEN_PROVIDER (vyx_gateway_token_provider_get_type())
G_DECLARE_FINAL_TYPE(VyxGatewayTokenProvider, vyx_gateway_token_provider, VYX,
                     GATEWAY_TOKEN_PROVIDER, GObject)

/* proxy may be NULL. */
VYX_API VyxGatewayTokenProvider *vyx_gateway_token_provider_new(const char *host, guint16 port,
                                                                VyxProxy *proxy,
                                                                const char *session_id,
                                                                const char *gateway_token);
/* Owned text, NULL without a token. */
VYX_API char *vyx_gateway_token_provider_get_token(VyxGatewayTokenProvider *provider);
/* Whole seconds since the token was last set, -1 without a token. */
VYX_API gint64 vyx_gateway_token_provider_get_token_age(VyxGatewayTokenProvider *provider);

G_END_DECLS

#endif /* VYX_TOKENS_H */
