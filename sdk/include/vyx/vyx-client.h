/* libvyx: the client, one connection to a server with its channels. */
#ifndef VYX_CLIENT_H
#define VYX_CLIENT_H

#include <vyx/vyx-channels.h>
#include <vyx/vyx-enums.h>

G_BEGIN_DECLS

VYX_API GType vyx_client_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_CLIENT (vyx_client_get_type())
G_DECLARE_FINAL_TYPE(VyxClient, vyx_client, VYX, CLIENT, GObject)

/* Construct properties: "name", "host", "port" (guint), "web-port" (guint), "transport-type"
 * (VyxTransportType), "proxy" (VyxProxy), "enable-unreliable-input", "enable-enhanced-avsync",
 * "extensions-load-policy" (VyxExtensionsManagerLoadPolicy), "log-quic-stats-period-ms"
 * (guint64), "connection-failure-retry-attempts", "connection-block-retry-attempts",
 * "web-url-path", "kqt-alpn-versions".
 * Read-only: "status" (gint, VyxClientStatus), "disconnection-reason" (gint,
 * VyxDisconnectionReason), "session-id", "download-folder", "server-extension-data".
 * Signals: "custom-channel-message-received" (VyxChannelName *name, GBytes *message) and
 * "idle-warning-notification" (GDateTime *deadline or NULL). */

/* gateway_token may be NULL. */
VYX_API void vyx_client_connect_async(VyxClient *client, const char *gateway_token,
                                      VyxSessionTarget *target, GCancellable *cancellable,
                                      GAsyncReadyCallback callback, gpointer user_data);
VYX_API gboolean vyx_client_connect_finish(VyxClient *client, GAsyncResult *result, GError **error);
/* Success when the server answered within timeout_ms. */
VYX_API void vyx_client_probe_server_async(const char *host, guint16 port, gint transport_type,
                                           guint32 timeout_ms, GCancellable *cancellable,
                                           GAsyncReadyCallback callback, gpointer user_data);
VYX_API gboolean vyx_client_probe_server_finish(GAsyncResult *result, GError **error);
VYX_API void vyx_client_disconnect(VyxClient *client);

VYX_API gint vyx_client_get_status(VyxClient *client);
VYX_API gint vyx_client_get_disconnection_reason(VyxClient *client);
VYX_API gint vyx_client_get_transport(VyxClient *client);
/* Owned texts, NULL when unknown. */
VYX_API char *vyx_client_get_host(VyxClient *client);
VYX_API char *vyx_client_get_session_id(VyxClient *client);
VYX_API char *vyx_client_get_download_folder(VyxClient *client);
VYX_API char *vyx_client_get_server_extension_data(VyxClient *client);
VYX_API guint vyx_client_get_port(VyxClient *client);
VYX_API guint vyx_client_get_web_port(VyxClient *client);
/* extension_data may be NULL. */
VYX_API void vyx_client_set_extension_data(VyxClient *client, const char *extension_data);
/* Owned record, or NULL when the server has not told. */
VYX_API VyxSoftwareInfo *vyx_client_get_server_info(VyxClient *client);
/* Owned reference; a proxy of type NONE when the client has none. */
VYX_API VyxProxy *vyx_client_get_proxy(VyxClient *client);
/* Owned array of the loaded extensions; the array holds a reference to each element, which
 * g_ptr_array_unref() releases with it. */
VYX_API GPtrArray *vyx_client_get_extensions_info(VyxClient *client);
/* FALSE when the client has no HTTPS status. Otherwise *certificate (may be set to NULL) is a
 * new reference and *flags the validation flags, which may hold bits beyond the ones
 * GTlsCertificateFlags names (read them as an integer); both out arguments may be NULL. */
VYX_API gboolean vyx_client_get_https_status(VyxClient *client, GTlsCertificate **certificate,
                                             GTlsCertificateFlags *flags);
VYX_API gboolean vyx_client_register_custom_channel(VyxClient *client, VyxChannelName *name,
                                                    GError **error);
VYX_API gboolean vyx_client_send_custom_channel_message(VyxClient *client, VyxChannelName *name,
                                                        GBytes *message, GError **error);
VYX_API void vyx_client_reset_idle_timeout(VyxClient *client);
VYX_API void vyx_client_set_enable_enhanced_avsync(VyxClient *client, gboolean enable);

/* Channel objects, owned by the client (transfer none). */
VYX_API VyxAudio *vyx_client_get_audio(VyxClient *client);
VYX_API VyxCollaboration *vyx_client_get_collaboration(VyxClient *client);
VYX_API VyxDisplay *vyx_client_get_display(VyxClient *client);
VYX_API VyxFilestorage *vyx_client_get_filestorage(VyxClient *client);
VYX_API VyxKeyboard *vyx_client_get_keyboard(VyxClient *client);
VYX_API VyxNotificationStore *vyx_client_get_notification_store(VyxClient *client);
VYX_API VyxPointer *vyx_client_get_pointer(VyxClient *client);
VYX_API VyxPrinter *vyx_client_get_printer(VyxClient *client);
VYX_API VyxSmartcard *vyx_client_get_smartcard(VyxClient *client);
VYX_API VyxStats *vyx_client_get_stats(VyxClient *client);
VYX_API VyxTimezone *vyx_client_get_timezone(VyxClient *client);
/* NULL when the session offers no security-key redirection. */
VYX_API VyxWebauthn *vyx_client_get_webauthn(VyxClient *client);
VYX_API VyxWebcam *vyx_client_get_webcam(VyxClient *client);

/* Owned text: the SHA-1 fingerprint of the certificate's DER form as colon-separated
 * upper-case hexadecimal pairs. */
VYX_API char *vyx_certificate_fingerprint(GTlsCertificate *certificate, GError **error);

G_END_DECLS

#endif /* VYX_CLIENT_H */
