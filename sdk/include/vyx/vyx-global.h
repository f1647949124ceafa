/* libvyx: process-wide functions: folders, SASL, root certificates, logging set-up, the system
 * resource monitor and the cursor type. */
#ifndef VYX_GLOBAL_H
#define VYX_GLOBAL_H

#include <vyx/vyx-enums.h>

G_BEGIN_DECLS

/* Owned texts, NULL when the SDK has no such folder. The stand-in takes each from the
 * environment when set there (VYX_STANDIN_DATA_DIR, VYX_STANDIN_LOCALE_DIR,
 * VYX_STANDIN_SASL_CONFIG_DIR, VYX_STANDIN_SASL_PLUGIN_DIR, and VYX_STANDIN_DOWNLOAD_DIR for the
 * download folder); set to the empty text, the SDK has no such folder. */
VYX_API char *vyx_dirs_get_data_dir(void);
VYX_API char *vyx_dirs_get_locale_dir(void);
VYX_API char *vyx_dirs_get_sasl_config_dir(void);
VYX_API char *vyx_dirs_get_sasl_plugin_dir(void);

VYX_API gboolean vyx_sasl_init_client(const char *plugin_dir, const char *config_dir,
                                      GError **error);
VYX_API void vyx_sasl_shutdown(void);
VYX_API void vyx_root_certificates_init(void);

/* Whether the text is a comma-separated list of known protocol versions ("Kqt10",
 * "Kqt02Draft", "Kqt01Draft", "Vyx20Basic"), each at most once, without spaces. */
VYX_API gboolean vyx_is_valid_kqt_alpn_versions(const char *versions);

/* Sets up the SDK's own log: the file "<folder>/<name>.log" (the folder is created), appended
 * to; a file that has reached max_file_size bytes (0: no limit) is first rotated aside, keeping
 * `rotate` older copies named with the suffix. Lines go into the file at or above the level that
 * the text `level` names ("trace", "debug", "info", "warning", "error"; otherwise level_value),
 * and, with log_to_stderr, to standard error at or above level_value, the file's level and the
 * warning level, whichever is highest. Debug and informational records that other libraries
 * write through GLib go nowhere unless G_MESSAGES_DEBUG names their domain. Times are in UTC or
 * local time. FALSE when the name is not a plain file name or the file cannot be opened. The SDK
 * never writes to standard output. */
VYX_API gboolean vyx_log_setup(const char *name, const char *folder, const char *level,
                               guint32 max_file_size, guint32 rotate, gint suffix, gint level_value,
                               gboolean log_to_stderr, gint timestamps);
/* extra may be NULL. FALSE without a name. */
VYX_API gboolean vyx_log_setup_metrics(const char *name, const char *extra);
/* Rotates "<folder>/<file_name>" aside, if it exists, keeping `count` older copies: "<file>.1"
 * (the older ones move up) with the index suffix, "<file>.<date-time>" with the time stamp. */
VYX_API void vyx_metrics_rotate_files(const char *file_name, const char *folder, gint suffix,
                                      guint32 count);

/* Released record. The monitor samples the process's resident memory and processor time when
 * created and then every minute on the creating thread's main context, and reports them as
 * "<name>.memory.resident_bytes" and "<name>.cpu.time_ms" to the default metric registry. */
VYX_API GType vyx_system_resource_monitor_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_SYSTEM_RESOURCE_MONITOR (vyx_system_resource_monitor_get_type())
VYX_API VyxSystemResourceMonitor *vyx_system_resource_monitor_new(const char *name);
VYX_API void vyx_system_resource_monitor_unref(VyxSystemResourceMonitor *monitor);

/* The remote cursor's class. */
VYX_API GType vyx_cursor_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_CURSOR (vyx_cursor_get_type())
G_DECLARE_FINAL_TYPE(VyxCursor, vyx_cursor, VYX, CURSOR, GObject)

G_END_DECLS

#endif /* VYX_GLOBAL_H */
