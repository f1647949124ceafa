/* libvyx: remote file storage and printing. */
#ifndef VYX_FILESTORAGE_H
#define VYX_FILESTORAGE_H

#include <vyx/vyx-enums.h>

G_BEGIN_DECLS

/* One entry of a folder. Construct-only properties "path", "display-name", "item-type" (gint),
 * "size" (guint64), "timestamp" (GDateTime, may be NULL). */
VYX_API GType vyx_filestorage_item_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_FILESTORAGE_ITEM (vyx_filestorage_item_get_type())
G_DECLARE_FINAL_TYPE(VyxFilestorageItem, vyx_filestorage_item, VYX, FILESTORAGE_ITEM, GObject)

/* Owned texts. */
VYX_API char *vyx_filestorage_item_get_path(VyxFilestorageItem *item);
VYX_API char *vyx_filestorage_item_get_display_name(VyxFilestorageItem *item);
VYX_API gint vyx_filestorage_item_get_item_type(VyxFilestorageItem *item);

/* The storage. Read-only properties "status" (VyxFeatureStatus), "path" (current folder,
 * relative to the root, "" for the root), "phase" (gint, VyxFilestoragePhase), "n-items". */
VYX_API GType vyx_filestorage_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_FILESTORAGE (vyx_filestorage_get_type())
G_DECLARE_FINAL_TYPE(VyxFilestorage, vyx_filestorage, VYX, FILESTORAGE, GObject)

VYX_API void vyx_filestorage_create_folder_async(VyxFilestorage *storage, const char *path,
                                                 GAsyncReadyCallback callback, gpointer user_data);
VYX_API gboolean vyx_filestorage_create_folder_finish(VyxFilestorage *storage, GAsyncResult *result,
                                                      GError **error);
VYX_API void vyx_filestorage_delete_async(VyxFilestorage *storage, VyxFilestorageItem *item,
                                          GAsyncReadyCallback callback, gpointer user_data);
VYX_API gboolean vyx_filestorage_delete_finish(VyxFilestorage *storage, GAsyncResult *result,
                                               GError **error);
VYX_API void vyx_filestorage_move_async(VyxFilestorage *storage, VyxFilestorageItem *item,
                                        const char *new_name, GAsyncReadyCallback callback,
                                        gpointer user_data);
VYX_API gboolean vyx_filestorage_move_finish(VyxFilestorage *storage, GAsyncResult *result,
                                             GError **error);
/* Uploads the n files of the NULL-terminated array into the folder `destination`; answers the
 * upload id that vyx_filestorage_stop_upload() takes. Progress reports (bytes done, bytes total)
 * come on the same main context before the completion. */
VYX_API guint32 vyx_filestorage_upload_async(VyxFilestorage *storage, GFile *const *files,
                                             guint32 n_files, const char *destination,
                                             GCancellable *cancellable,
                                             GFileProgressCallback progress_callback,
                                             gpointer progress_data, GAsyncReadyCallback callback,
                                             gpointer user_data);
VYX_API gboolean vyx_filestorage_upload_finish(VyxFilestorage *storage, GAsyncResult *result,
                                               GError **error);
/* progress_callback may be NULL. */
VYX_API void vyx_filestorage_download_async(VyxFilestorage *storage, VyxFilestorageItem *item,
                                            GFileProgressCallback progress_callback,
                                            gpointer progress_data, GAsyncReadyCallback callback,
                                            gpointer user_data);
/* New reference to the downloaded local file. */
VYX_API GFile *vyx_filestorage_download_finish(VyxFilestorage *storage, GAsyncResult *result,
                                               GError **error);
/* path NULL lists the root. */
VYX_API void vyx_filestorage_list_folder(VyxFilestorage *storage, const char *path);
VYX_API void vyx_filestorage_list_refresh(VyxFilestorage *storage);
/* Borrowed list model of VyxFilestorageItem. */
VYX_API GListModel *vyx_filestorage_get_model(VyxFilestorage *storage);
VYX_API guint vyx_filestorage_get_n_items(VyxFilestorage *storage);
/* Owned text. */
VYX_API char *vyx_filestorage_get_path(VyxFilestorage *storage);
VYX_API gint vyx_filestorage_get_phase(VyxFilestorage *storage);
VYX_API gint vyx_filestorage_get_status(VyxFilestorage *storage);
/* A stopped transfer completes with G_IO_ERROR_CANCELLED. */
VYX_API void vyx_filestorage_stop_upload(VyxFilestorage *storage, guint32 upload_id);
VYX_API void vyx_filestorage_stop_download(VyxFilestorage *storage, const char *remote_path);

/* Printing. Read-write "enable-printer-redirection". Signal "file-printed"
 * (const char *file_name). */
VYX_API GType vyx_printer_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_PRINTER (vyx_printer_get_type())
G_DECLARE_FINAL_TYPE(VyxPrinter, vyx_printer, VYX, PRINTER, GObject)

VYX_API gboolean vyx_printer_discard_file(VyxPrinter *printer, const char *file_name);
/* progress_callback may be NULL. */
VYX_API void vyx_printer_retrieve_file_async(VyxPrinter *printer, const char *file_name,
                                             GFileProgressCallback progress_callback,
                                             gpointer progress_data, GAsyncReadyCallback callback,
                                             gpointer user_data);
/* New reference to the retrieved local file. */
VYX_API GFile *vyx_printer_retrieve_file_finish(VyxPrinter *printer, GAsyncResult *result,
                                                GError **error);
VYX_API void vyx_printer_stop_retrieve_file(VyxPrinter *printer, const char *file_name);
VYX_API void vyx_printer_set_enable_printer_redirection(VyxPrinter *printer, gboolean enable);

G_END_DECLS

#endif /* VYX_FILESTORAGE_H */
