/* libvyx: the server's software and its extensions. */
#ifndef VYX_INFO_H
#define VYX_INFO_H

#include <vyx/vyx-channels.h>

G_BEGIN_DECLS

/* Released record. */
VYX_API GType vyx_software_info_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_SOFTWARE_INFO (vyx_software_info_get_type())

VYX_API void vyx_software_info_unref(VyxSoftwareInfo *info);
/* Owned texts, NULL when unknown. */
VYX_API char *vyx_software_info_get_arch(VyxSoftwareInfo *info);
VYX_API char *vyx_software_info_get_hostname(VyxSoftwareInfo *info);
VYX_API char *vyx_software_info_get_os(VyxSoftwareInfo *info);
VYX_API char *vyx_software_info_get_version(VyxSoftwareInfo *info);

/* Counted record: one server extension. */
VYX_API GType vyx_extension_info_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_EXTENSION_INFO (vyx_extension_info_get_type())

VYX_API VyxExtensionInfo *vyx_extension_info_ref(VyxExtensionInfo *info);
VYX_API void vyx_extension_info_unref(VyxExtensionInfo *info);
/* Borrowed texts; pid and namespace may be NULL. */
VYX_API const char *vyx_extension_info_get_name(VyxExtensionInfo *info);
VYX_API const char *vyx_extension_info_get_description(VyxExtensionInfo *info);
VYX_API const char *vyx_extension_info_get_path(VyxExtensionInfo *info);
VYX_API const char *vyx_extension_info_get_pid(VyxExtensionInfo *info);
VYX_API const char *vyx_extension_info_get_virtual_channel_namespace(VyxExtensionInfo *info);
VYX_API guint vyx_extension_info_get_n_virtual_channel_info(VyxExtensionInfo *info);
/* Owned record (release with vyx_virtual_channel_info_unref), NULL out of range. */
VYX_API VyxVirtualChannelInfo *vyx_extension_info_get_virtual_channel_info(VyxExtensionInfo *info,
                                                                           guint index);

G_END_DECLS

#endif /* VYX_INFO_H */
