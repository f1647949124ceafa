/* libvyx: connection files (key files of groups and keys). */
#ifndef VYX_CONNECTION_FILE_H
#define VYX_CONNECTION_FILE_H

#include <vyx/vyx-types.h>

G_BEGIN_DECLS

/* Released record: the holder owns it alone and releases it with vyx_connection_file_unref. */
VYX_API GType vyx_connection_file_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_CONNECTION_FILE (vyx_connection_file_get_type())

VYX_API VyxConnectionFile *vyx_connection_file_new(void);
VYX_API void vyx_connection_file_unref(VyxConnectionFile *file);
/* Replaces the content with the file's; on failure the content is unchanged. */
VYX_API gboolean vyx_connection_file_load(VyxConnectionFile *file, GFile *source, GError **error);
VYX_API gboolean vyx_connection_file_save(VyxConnectionFile *file, GFile *target, GError **error);
/* *found tells whether the key exists with a value of that type; the string is owned. */
VYX_API char *vyx_connection_file_get_string(VyxConnectionFile *file, const char *group,
                                             const char *key, gboolean *found);
VYX_API gint32 vyx_connection_file_get_int(VyxConnectionFile *file, const char *group,
                                           const char *key, gboolean *found);
VYX_API gboolean vyx_connection_file_get_boolean(VyxConnectionFile *file, const char *group,
                                                 const char *key, gboolean *found);
VYX_API void vyx_connection_file_set_string(VyxConnectionFile *file, const char *group,
                                            const char *key, const char *value);
VYX_API void vyx_connection_file_set_int(VyxConnectionFile *file, const char *group,
                                         const char *key, gint32 value);

G_END_DECLS

#endif /* VYX_CONNECTION_FILE_H */
