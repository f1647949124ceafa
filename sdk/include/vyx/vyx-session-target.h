/* libvyx: session target, one session on a server that the user may join. */
#ifndef VYX_SESSION_TARGET_H
#define VYX_SESSION_TARGET_H

#include <vyx/vyx-types.h>

G_BEGIN_DECLS

/* Counted record of a session id and an authentication token. */
VYX_API GType vyx_session_target_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_SESSION_TARGET (vyx_session_target_get_type())

VYX_API VyxSessionTarget *vyx_session_target_new(const char *session_id, const char *auth_token);
VYX_API VyxSessionTarget *vyx_session_target_ref(VyxSessionTarget *target);
VYX_API void vyx_session_target_unref(VyxSessionTarget *target);
/* Borrowed text. */
VYX_API const char *vyx_session_target_get_session_id(VyxSessionTarget *target);

G_END_DECLS

#endif /* VYX_SESSION_TARGET_H */
