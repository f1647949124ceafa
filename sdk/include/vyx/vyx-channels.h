/* libvyx: custom channel names and virtual channels of server extensions. */
#ifndef VYX_CHANNELS_H
#define VYX_CHANNELS_H

#include <vyx/vyx-enums.h>

G_BEGIN_DECLS

/* Released record. A channel name is "namespace::name"; each part is 1 to 64 characters from
 * A-Z, a-z, 0-9, '_', '-' and '.'. */
VYX_API GType vyx_channel_name_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_CHANNEL_NAME (vyx_channel_name_get_type())

/* NULL when the text is not a valid channel name. */
VYX_API VyxChannelName *vyx_channel_name_new_from_string(const char *text);
VYX_API void vyx_channel_name_unref(VyxChannelName *name);
/* Borrowed text "namespace::name". */
VYX_API const char *vyx_channel_name_get_representation(VyxChannelName *name);

/* Released record: one virtual channel of a server extension. */
VYX_API GType vyx_virtual_channel_info_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_VIRTUAL_CHANNEL_INFO (vyx_virtual_channel_info_get_type())

VYX_API void vyx_virtual_channel_info_unref(VyxVirtualChannelInfo *info);
/* Borrowed text. */
VYX_API const char *vyx_virtual_channel_info_get_name(VyxVirtualChannelInfo *info);
VYX_API guint64 vyx_virtual_channel_info_get_read_bytes(VyxVirtualChannelInfo *info);
VYX_API guint64 vyx_virtual_channel_info_get_written_bytes(VyxVirtualChannelInfo *info);
VYX_API gint vyx_virtual_channel_info_get_status(VyxVirtualChannelInfo *info);

G_END_DECLS

#endif /* VYX_CHANNELS_H */
