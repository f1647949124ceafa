/* libvyx: in-session notifications. */
#ifndef VYX_NOTIFICATION_H
#define VYX_NOTIFICATION_H

#include <vyx/vyx-enums.h>

G_BEGIN_DECLS

/* Properties: "id" (guint64, read-only, unique per process), "heading-text", "text", "level"
 * (VyxNotificationLevel), "persistent", "progress" (gdouble -1..1, -1 by
 * default: no progress; values outside are clamped, NaN is -1), "primary-action-label",
 * "primary-action-name", "primary-action-target" (GVariant), and the same three for
 * "secondary-action-". */
VYX_API GType vyx_notification_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_NOTIFICATION (vyx_notification_get_type())
G_DECLARE_FINAL_TYPE(VyxNotification, vyx_notification, VYX, NOTIFICATION, GObject)

VYX_API VyxNotification *vyx_notification_new(void);
VYX_API guint64 vyx_notification_get_id(VyxNotification *notification);
VYX_API void vyx_notification_set_heading_text(VyxNotification *notification, const char *text);
VYX_API void vyx_notification_set_text(VyxNotification *notification, const char *text);
VYX_API void vyx_notification_set_level(VyxNotification *notification, gint level);
VYX_API void vyx_notification_set_persistent(VyxNotification *notification, gboolean persistent);
VYX_API void vyx_notification_set_progress(VyxNotification *notification, gdouble progress);
VYX_API gdouble vyx_notification_get_progress(VyxNotification *notification);
/* label and detailed_action (an action name with an optional target, as
 * g_action_parse_detailed_name() reads it) may be NULL; both NULL clear the button. A detailed
 * name that does not parse leaves the button without an action. */
VYX_API void vyx_notification_set_primary_action(VyxNotification *notification, const char *label,
                                                 const char *detailed_action);
VYX_API void vyx_notification_set_secondary_action(VyxNotification *notification, const char *label,
                                                   const char *detailed_action);

/* The session's notifications. Read-only "num-items" (guint), "needs-attention" (TRUE while a
 * notification of level WARNING or above is in the store). */
VYX_API GType vyx_notification_store_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_NOTIFICATION_STORE (vyx_notification_store_get_type())
G_DECLARE_FINAL_TYPE(VyxNotificationStore, vyx_notification_store, VYX, NOTIFICATION_STORE, GObject)

/* Adding a notification that the store holds already changes nothing. */
VYX_API void vyx_notification_store_add_notification(VyxNotificationStore *store,
                                                     VyxNotification *notification);
VYX_API void vyx_notification_store_remove_notification(VyxNotificationStore *store,
                                                        VyxNotification *notification);
VYX_API void vyx_notification_store_remove_notification_by_id(VyxNotificationStore *store,
                                                              guint64 id);
/* Borrowed, NULL for an unknown id. */
VYX_API VyxNotification *vyx_notification_store_lookup(VyxNotificationStore *store, guint64 id);
/* Removes every notification but those of a running transfer (progress from 0 up to below 1). */
VYX_API void vyx_notification_store_clear_all(VyxNotificationStore *store);
/* Borrowed list model of VyxNotification. */
VYX_API GListModel *vyx_notification_store_get_model(VyxNotificationStore *store);

G_END_DECLS

#endif /* VYX_NOTIFICATION_H */
