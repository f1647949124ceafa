/* libvyx: the authenticator, the sign-in step before a session exists. */
#ifndef VYX_AUTHENTICATOR_H
#define VYX_AUTHENTICATOR_H

#include <vyx/vyx-types.h>

/* Signs a user in to a host and yields the sessions that may then be joined. Connecting and
   authenticating are separate GIO asynchronous operations, each started by one call and concluded
   by its finish function from the callback. A session target obtained here is what
   vyx_client_connect_async() takes to open the session itself. */
G_BEGIN_DECLS

VYX_API GType vyx_authenticator_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_AUTHENTICATOR (vyx_authenticator_get_type())
/* The macro also generates the VYX_AUTHENTICATOR() cast, the VYX_IS_AUTHENTICATOR() check and
   g_autoptr support; a final type cannot be subclassed. */
G_DECLARE_FINAL_TYPE(VyxAuthenticator, vyx_authenticator, VYX, AUTHENTICATOR, GObject)

/* Construct properties "host", "port" (guint), "proxy" (VyxProxy), "web-url-path".
 * Read-only: "completed", "requires-interaction". */

VYX_API void vyx_authenticator_connect_async(VyxAuthenticator *authenticator,
                                             GCancellable *cancellable,
                                             GAsyncReadyCallback callback, gpointer user_data);
/* By GIO convention, FALSE comes with error set; pass NULL for error to ignore the reason. */
VYX_API gboolean vyx_authenticator_connect_finish(VyxAuthenticator *authenticator,
                                                  GAsyncResult *result, GError **error);
/* username and password may be NULL. */
VYX_API void vyx_authenticator_authenticate_async(VyxAuthenticator *authenticator,
                                                  const char *username, const char *password,
                                                  GCancellable *cancellable,
                                                  GAsyncReadyCallback callback, gpointer user_data);
/* Takes only the result of an authenticate call, not one from connect. */
VYX_API gboolean vyx_authenticator_authenticate_finish(VyxAuthenticator *authenticator,
                                                       GAsyncResult *result, GError **error);
VYX_API gboolean vyx_authenticator_requires_interaction(VyxAuthenticator *authenticator);
VYX_API gboolean vyx_authenticator_get_completed(VyxAuthenticator *authenticator);
/* Bounds the index below: with two targets, 0 and 1 are valid and 2 gives NULL. */
VYX_API guint vyx_authenticator_get_n_session_targets(VyxAuthenticator *authenticator);
/* New references; NULL for an index out of range or an unknown id. */
VYX_API VyxSessionTarget *vyx_authenticator_get_session_target(VyxAuthenticator *authenticator,
                                                               guint index);
/* Suits a caller that already holds an id, such as the "#session-id" part of a connection URI. */
VYX_API VyxSessionTarget *vyx_authenticator_get_session_target_by_id(
    VyxAuthenticator *authenticator, const char *session_id);
/* As vyx_client_get_https_status(). */
VYX_API gboolean vyx_authenticator_get_https_status(VyxAuthenticator *authenticator,
                                                    GTlsCertificate **certificate,
                                                    GTlsCertificateFlags *flags);

G_END_DECLS

#endif /* VYX_AUTHENTICATOR_H */
