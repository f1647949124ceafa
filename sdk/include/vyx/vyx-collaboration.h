/* libvyx: the other users of a shared session. */
#ifndef VYX_COLLABORATION_H
#define VYX_COLLABORATION_H

#include <vyx/vyx-types.h>

G_BEGIN_DECLS

/* One collaborator. Construct-only properties "id", "text" (Pango markup),
 * "primary-action-label", "primary-action-name", "primary-action-target" (GVariant). */
VYX_API GType vyx_collaborator_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_COLLABORATOR (vyx_collaborator_get_type())
G_DECLARE_FINAL_TYPE(VyxCollaborator, vyx_collaborator, VYX, COLLABORATOR, GObject)

/* Read-only "has-collaborators", "is-owner". */
VYX_API GType vyx_collaboration_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_COLLABORATION (vyx_collaboration_get_type())
G_DECLARE_FINAL_TYPE(VyxCollaboration, vyx_collaboration, VYX, COLLABORATION, GObject)

/* Borrowed list model of VyxCollaborator. */
VYX_API GListModel *vyx_collaboration_get_model(VyxCollaboration *collaboration);
VYX_API gboolean vyx_collaboration_is_owner(VyxCollaboration *collaboration);
VYX_API void vyx_collaboration_disconnect_collaborator(VyxCollaboration *collaboration,
                                                       const char *collaborator_id);
VYX_API void vyx_collaboration_disconnect_all_collaborators(VyxCollaboration *collaboration);

G_END_DECLS

#endif /* VYX_COLLABORATION_H */
