// The remote file storage.
#include <vyx/vyx.h>

#include <atomic>

#include "internal.hpp"
#include "objects.hpp"
#include "scheduler.hpp"
#include "vyx-standin/control.h"

using namespace vyx::standin;

struct _VyxFilestorage {
  GObject parent_instance;
};

namespace {

enum { PROP_0, PROP_STATUS, PROP_PATH, PROP_PHASE, PROP_N_ITEMS, N_PROPS };

GParamSpec *pspecs[N_PROPS];

std::atomic<guint32> next_upload_id{1};

}  // namespace

struct VyxFilestoragePrivate {
  PropertyBag props{pspecs, N_PROPS};
  Ref<GListStore> model = Ref<GListStore>::adopt(g_list_store_new(VYX_TYPE_FILESTORAGE_ITEM));
};

VYX_STANDIN_DEFINE_FINAL(VyxFilestorage, vyx_filestorage, G_TYPE_OBJECT)

static void vyx_filestorage_class_init(VyxFilestorageClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_filestorage_finalize;
  object_class->get_property = bag_get_property<vyx_filestorage_bag>;
  object_class->set_property = bag_set_property<vyx_filestorage_bag>;
  pspecs[PROP_STATUS] = g_param_spec_enum("status", nullptr, nullptr, VYX_TYPE_FEATURE_STATUS,
                                          VYX_FEATURE_STATUS_NOT_AVAILABLE, kReadOnly);
  pspecs[PROP_PATH] = g_param_spec_string("path", nullptr, nullptr, "", kReadOnly);
  pspecs[PROP_PHASE] = g_param_spec_int("phase", nullptr, nullptr, G_MININT, G_MAXINT,
                                        VYX_FILESTORAGE_PHASE_LISTED, kReadOnly);
  pspecs[PROP_N_ITEMS] =
      g_param_spec_uint("n-items", nullptr, nullptr, 0, G_MAXUINT, 0, kReadOnly);
  g_object_class_install_properties(object_class, N_PROPS, pspecs);
}

namespace vyx::standin {

// A file name for a local copy that cannot leave its folder: the last component of `name`, or
// `fallback` when that is empty, "." or "..".
std::string safe_file_name(const char *name, const char *fallback) {
  if (!name) return fallback;
  OwnedChars base(g_path_get_basename(name));
  std::string text = base.get();
  if (text.empty() || text == "." || text == ".." || text == G_DIR_SEPARATOR_S) return fallback;
  return text;
}

// The local file into which a download or a printed file goes by default.
Value local_copy(const char *name, const char *fallback) {
  auto folder = dir(Dir::Download);
  if (!folder) return Value();
  OwnedChars path(g_build_filename(folder->c_str(), safe_file_name(name, fallback).c_str(), nullptr));
  Ref<GFile> file = Ref<GFile>::adopt(g_file_new_for_path(path.get()));
  return Value::of_object(file.get());
}

}  // namespace vyx::standin

namespace {

std::string item_path(VyxFilestorageItem *item) {
  OwnedChars path(item ? vyx_filestorage_item_get_path(item) : nullptr);
  return path ? path.get() : "";
}

}  // namespace

void vyx_filestorage_create_folder_async(VyxFilestorage *storage, const char *path,
                                         GAsyncReadyCallback callback, gpointer user_data) {
  g_return_if_fail(VYX_IS_FILESTORAGE(storage));
  Args args;
  args.text("path", path);
  start("vyx_filestorage_create_folder_async",
        reinterpret_cast<gpointer>(vyx_filestorage_create_folder_async), storage, nullptr,
        callback, user_data, args);
}

gboolean vyx_filestorage_create_folder_finish(VyxFilestorage *storage, GAsyncResult *result,
                                              GError **error) {
  return finish_boolean(storage, result,
                        reinterpret_cast<gpointer>(vyx_filestorage_create_folder_async), error);
}

void vyx_filestorage_delete_async(VyxFilestorage *storage, VyxFilestorageItem *item,
                                  GAsyncReadyCallback callback, gpointer user_data) {
  g_return_if_fail(VYX_IS_FILESTORAGE(storage));
  Args args;
  args.pointer("item", item, item_path(item));
  start("vyx_filestorage_delete_async", reinterpret_cast<gpointer>(vyx_filestorage_delete_async),
        storage, nullptr, callback, user_data, args);
}

gboolean vyx_filestorage_delete_finish(VyxFilestorage *storage, GAsyncResult *result,
                                       GError **error) {
  return finish_boolean(storage, result, reinterpret_cast<gpointer>(vyx_filestorage_delete_async),
                        error);
}

void vyx_filestorage_move_async(VyxFilestorage *storage, VyxFilestorageItem *item,
                                const char *new_name, GAsyncReadyCallback callback,
                                gpointer user_data) {
  g_return_if_fail(VYX_IS_FILESTORAGE(storage));
  Args args;
  args.pointer("item", item, item_path(item)).text("new_name", new_name);
  start("vyx_filestorage_move_async", reinterpret_cast<gpointer>(vyx_filestorage_move_async),
        storage, nullptr, callback, user_data, args);
}

gboolean vyx_filestorage_move_finish(VyxFilestorage *storage, GAsyncResult *result,
                                     GError **error) {
  return finish_boolean(storage, result, reinterpret_cast<gpointer>(vyx_filestorage_move_async),
                        error);
}

guint32 vyx_filestorage_upload_async(VyxFilestorage *storage, GFile *const *files,
                                     guint32 n_files, const char *destination,
                                     GCancellable *cancellable,
                                     GFileProgressCallback progress_callback,
                                     gpointer progress_data, GAsyncReadyCallback callback,
                                     gpointer user_data) {
  g_return_val_if_fail(VYX_IS_FILESTORAGE(storage), 0);
  guint32 upload_id = next_upload_id.fetch_add(1);
  // The array holds n_files entries and a terminating NULL; a NULL entry ends it early.
  std::string description = "[";
  guint32 i = 0;
  for (; files && i < n_files && files[i]; ++i) {
    OwnedChars name(g_file_get_parse_name(files[i]));
    if (i > 0) description += ", ";
    description += name.get();
  }
  description += "]";
  Args args;
  args.pointer("files", files, description)
      .unsigned_number("n_files", n_files)
      .boolean("terminated", !files || (i == n_files && files[n_files] == nullptr))
      .text("destination", destination)
      .boolean("cancellable", cancellable != nullptr)
      .boolean("progress", progress_callback != nullptr)
      .unsigned_number("upload_id", upload_id);
  Transfer transfer{progress_callback, progress_data, "upload:" + std::to_string(upload_id)};
  start("vyx_filestorage_upload_async", reinterpret_cast<gpointer>(vyx_filestorage_upload_async),
        storage, cancellable, callback, user_data, args, &transfer);
  return upload_id;
}

gboolean vyx_filestorage_upload_finish(VyxFilestorage *storage, GAsyncResult *result,
                                       GError **error) {
  return finish_boolean(storage, result, reinterpret_cast<gpointer>(vyx_filestorage_upload_async),
                        error);
}

void vyx_filestorage_download_async(VyxFilestorage *storage, VyxFilestorageItem *item,
                                    GFileProgressCallback progress_callback,
                                    gpointer progress_data, GAsyncReadyCallback callback,
                                    gpointer user_data) {
  g_return_if_fail(VYX_IS_FILESTORAGE(storage));
  std::string path = item_path(item);
  Args args;
  args.pointer("item", item, path).boolean("progress", progress_callback != nullptr);
  Transfer transfer{progress_callback, progress_data, "download:" + path};
  start("vyx_filestorage_download_async",
        reinterpret_cast<gpointer>(vyx_filestorage_download_async), storage, nullptr, callback,
        user_data, args, &transfer, [path] { return local_copy(path.c_str(), "download"); });
}

GFile *vyx_filestorage_download_finish(VyxFilestorage *storage, GAsyncResult *result,
                                       GError **error) {
  return static_cast<GFile *>(finish_pointer(
      storage, result, reinterpret_cast<gpointer>(vyx_filestorage_download_async), error));
}

void vyx_filestorage_list_folder(VyxFilestorage *storage, const char *path) {
  g_return_if_fail(VYX_IS_FILESTORAGE(storage));
  Args args;
  args.text("path", path);
  record("vyx_filestorage_list_folder", storage, args);
  vyx_filestorage_priv(storage)->props.set_string(G_OBJECT(storage), PROP_PATH, path ? path : "");
}

void vyx_filestorage_list_refresh(VyxFilestorage *storage) {
  g_return_if_fail(VYX_IS_FILESTORAGE(storage));
  Args args;
  record("vyx_filestorage_list_refresh", storage, args);
}

GListModel *vyx_filestorage_get_model(VyxFilestorage *storage) {
  g_return_val_if_fail(VYX_IS_FILESTORAGE(storage), nullptr);
  return G_LIST_MODEL(vyx_filestorage_priv(storage)->model.get());
}

guint vyx_filestorage_get_n_items(VyxFilestorage *storage) {
  g_return_val_if_fail(VYX_IS_FILESTORAGE(storage), 0);
  return g_list_model_get_n_items(G_LIST_MODEL(vyx_filestorage_priv(storage)->model.get()));
}

char *vyx_filestorage_get_path(VyxFilestorage *storage) {
  g_return_val_if_fail(VYX_IS_FILESTORAGE(storage), nullptr);
  const char *path = vyx_filestorage_priv(storage)->props.get_string(PROP_PATH);
  return g_strdup(path ? path : "");
}

gint vyx_filestorage_get_phase(VyxFilestorage *storage) {
  g_return_val_if_fail(VYX_IS_FILESTORAGE(storage), VYX_FILESTORAGE_PHASE_LISTED);
  return static_cast<gint>(vyx_filestorage_priv(storage)->props.get_int(PROP_PHASE));
}

gint vyx_filestorage_get_status(VyxFilestorage *storage) {
  g_return_val_if_fail(VYX_IS_FILESTORAGE(storage), VYX_FEATURE_STATUS_NOT_AVAILABLE);
  return static_cast<gint>(vyx_filestorage_priv(storage)->props.get_enum(PROP_STATUS));
}

void vyx_filestorage_stop_upload(VyxFilestorage *storage, guint32 upload_id) {
  g_return_if_fail(VYX_IS_FILESTORAGE(storage));
  Args args;
  args.unsigned_number("upload_id", upload_id);
  record("vyx_filestorage_stop_upload", storage, args);
  stop(storage, "upload:" + std::to_string(upload_id));
}

void vyx_filestorage_stop_download(VyxFilestorage *storage, const char *remote_path) {
  g_return_if_fail(VYX_IS_FILESTORAGE(storage));
  Args args;
  args.text("remote_path", remote_path);
  record("vyx_filestorage_stop_download", storage, args);
  if (remote_path) stop(storage, std::string("download:") + remote_path);
}

void vyx_standin_filestorage_set_items(VyxFilestorage *storage, VyxFilestorageItem *const *items,
                                       guint n_items) {
  g_return_if_fail(VYX_IS_FILESTORAGE(storage));
  std::vector<gpointer> next;
  for (guint i = 0; items && i < n_items; ++i) {
    if (VYX_IS_FILESTORAGE_ITEM(items[i])) next.push_back(items[i]);
  }
  auto *priv = vyx_filestorage_priv(storage);
  GListStore *model = priv->model.get();
  g_list_store_splice(model, 0, g_list_model_get_n_items(G_LIST_MODEL(model)), next.data(),
                      static_cast<guint>(next.size()));
  priv->props.set_uint(G_OBJECT(storage), PROP_N_ITEMS, static_cast<guint>(next.size()));
}
