// The remote file storage.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vyx/vyx.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "internal.hpp"
#include "objects.hpp"
#include "scheduler.hpp"
#include "transfer_engine.hpp"
#include "vyx-standin/control.h"

using namespace vyx::standin;

// Offers a folder of the local disk as a file storage object with a list model, properties and
// asynchronous calls. vyx_standin_filestorage_set_root installs a StorageEngine; with one, the
// calls work on real files, and without one they pass to the scheduler with no file work attached.
// A listing runs from start_listing through the scheduler to finish_listing, which reads the
// folder and replaces the model's entries. Uploads into one folder run one after another through
// the engine's `busy` and `waiting` tables, while a second download of the same path is refused.
// Closures that outlive a call hold the storage weakly.
struct _VyxFilestorage {
  GObject parent_instance;
};

namespace {

// The values are GObject property ids and also indexes into filestorage_pspecs. GObject reserves
// id 0, so that slot of the array stays null. A new property goes before FILESTORAGE_N_PROPS,
// which sizes the array.
enum {
  FILESTORAGE_PROP_0,
  FILESTORAGE_PROP_STATUS,
  FILESTORAGE_PROP_PATH,
  FILESTORAGE_PROP_PHASE,
  FILESTORAGE_PROP_N_ITEMS,
  FILESTORAGE_N_PROPS
};

// Filled by the class initialiser, which GObject runs before it creates the first instance, so the
// entries are there by the time a PropertyBag uses them.
GParamSpec *filestorage_pspecs[FILESTORAGE_N_PROPS];

// Shared by the storages of the process, so two of them do not hand out the same number side by
// side. It starts at 1 because vyx_filestorage_upload_async returns 0 when its storage argument is
// invalid.
std::atomic<guint32> next_upload_id{1};

// The storage engine: a real folder that the storage shows and changes (see
// vyx_standin_filestorage_set_root). Running transfers share it.
struct StorageEngine {
  // Paths are resolved from this open descriptor, not from the path text, so the engine stays on
  // the same folder even if that folder is renamed.
  Fd root;
  std::string root_path;
  std::optional<std::string> download_folder;
  // Destinations of running uploads ("upload:<folder>") and paths of running downloads
  // ("download:<path>").
  std::set<std::string, std::less<>> busy;
  // Uploads asked for while another upload into the same folder ran, by that folder's key, in
  // the order they came: each starts when the upload before it has ended (see
  // start_next_upload). An entry answers whether its upload now runs.
  std::map<std::string, std::deque<std::function<bool()>>, std::less<>> waiting;
  // Counts listings: only the latest one fills the model.
  guint64 generation = 0;
};

}  // namespace

// The C++ state of one storage. `engine` is null until a root is set, so code must test it before
// use; operations copy the shared pointer and thereby keep the old engine and its root open when
// another root is set. The model is created once and only its contents change, so a view that
// holds it stays connected. `pace` lies outside the engine and therefore survives a change of
// root.
struct VyxFilestoragePrivate {
  PropertyBag props{filestorage_pspecs, FILESTORAGE_N_PROPS};
  Ref<GListStore> model = Ref<GListStore>::adopt(g_list_store_new(VYX_TYPE_FILESTORAGE_ITEM));
  std::shared_ptr<StorageEngine> engine;
  TransferPace pace;
  // Whether the session offers the storage (filestorage_await_session).
  bool offered = true;
};

VYX_STANDIN_DEFINE_FINAL(VyxFilestorage, vyx_filestorage, G_TYPE_OBJECT)

static void vyx_filestorage_class_init(VyxFilestorageClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_filestorage_finalize;
  object_class->get_property = bag_get_property<vyx_filestorage_bag>;
  object_class->set_property = bag_set_property<vyx_filestorage_bag>;
  // The specifications are read-only for users of the object; the functions here change the values
  // through the property bag. They must all be in the array before
  // g_object_class_install_properties reads it.
  filestorage_pspecs[FILESTORAGE_PROP_STATUS] =
      g_param_spec_enum("status", nullptr, nullptr, VYX_TYPE_FEATURE_STATUS,
                        VYX_FEATURE_STATUS_NOT_AVAILABLE, kReadOnly);
  filestorage_pspecs[FILESTORAGE_PROP_PATH] =
      g_param_spec_string("path", nullptr, nullptr, "", kReadOnly);
  // The range covers every gint, so GObject's range check turns no phase value away.
  filestorage_pspecs[FILESTORAGE_PROP_PHASE] = g_param_spec_int(
      "phase", nullptr, nullptr, G_MININT, G_MAXINT, VYX_FILESTORAGE_PHASE_LISTED, kReadOnly);
  filestorage_pspecs[FILESTORAGE_PROP_N_ITEMS] =
      g_param_spec_uint("n-items", nullptr, nullptr, 0, G_MAXUINT, 0, kReadOnly);
  g_object_class_install_properties(object_class, FILESTORAGE_N_PROPS, filestorage_pspecs);
}

namespace vyx::standin {

// A file name for a local copy that cannot leave its folder: the last component of `name`, or
// `fallback` when that is empty, "." or "..".
std::string safe_file_name(const char *name, const char *fallback) {
  // g_path_get_basename does not accept NULL, so this case is answered first.
  if (!name) return fallback;
  OwnedChars base(g_path_get_basename(name));
  std::string text = base.get();
  // GLib gives "." for an empty name and "/" for a name made only of slashes, hence these
  // comparisons. "../../a.txt" becomes "a.txt" and "docs/" becomes "docs", while "docs/.." ends in
  // ".." and gives the fallback.
  if (text.empty() || text == "." || text == ".." || text == G_DIR_SEPARATOR_S) return fallback;
  return text;
}

// Holds back the AVAILABLE status: until filestorage_follow_client_status sees a connection,
// setting a root leaves the status as it is. A status that is already set does not change here, so
// the call belongs before vyx_standin_filestorage_set_root.
void filestorage_await_session(VyxFilestorage *storage) {
  vyx_filestorage_priv(storage)->offered = false;
}

// Works once, in one direction: after the first CONNECTED the storage counts as offered and later
// client statuses are ignored. If no root is set at that moment, only the flag changes, and
// vyx_standin_filestorage_set_root raises the status later.
void filestorage_follow_client_status(VyxFilestorage *storage, gint status) {
  auto *priv = vyx_filestorage_priv(storage);
  if (priv->offered || status != VYX_CLIENT_STATUS_CONNECTED) return;
  priv->offered = true;
  // A status a script gave meanwhile stays.
  if (priv->engine &&
      priv->props.get_enum(FILESTORAGE_PROP_STATUS) == VYX_FEATURE_STATUS_NOT_AVAILABLE) {
    priv->props.set_enum(G_OBJECT(storage), FILESTORAGE_PROP_STATUS, VYX_FEATURE_STATUS_AVAILABLE);
  }
}

// The local file into which a download or a printed file goes by default.
Value local_copy(const char *name, const char *fallback) {
  // Without a download folder the result is an empty Value. Otherwise only the last component of
  // the name is used: "docs/a.pdf" gives "a.pdf" in that folder, and an empty name gives the
  // fallback.
  auto folder = dir(Dir::Download);
  if (!folder) return Value();
  OwnedChars path(
      g_build_filename(folder->c_str(), safe_file_name(name, fallback).c_str(), nullptr));
  Ref<GFile> file = Ref<GFile>::adopt(g_file_new_for_path(path.get()));
  return Value::of_object(file.get());
}

}  // namespace vyx::standin

namespace {

// Returns a copy of the path, so that later work does not depend on the item. A null item gives an
// empty string.
std::string item_path(VyxFilestorageItem *item) {
  OwnedChars path(item ? vyx_filestorage_item_get_path(item) : nullptr);
  return path ? path.get() : "";
}

// ---- Engine ---------------------------------------------------------------------------------

constexpr const char *kListing = "vyx_standin_filestorage_listing";

// A weak reference that closures share through a shared_ptr. GLib records the address of a
// GWeakRef in the object it refers to, so the struct must not be copied or moved as bytes; capture
// the shared_ptr, not the struct.
struct WeakStorage {
  GWeakRef ref;
  explicit WeakStorage(VyxFilestorage *storage) { g_weak_ref_init(&ref, storage); }
  ~WeakStorage() { g_weak_ref_clear(&ref); }
  // g_weak_ref_get returns a new strong reference, which the Ref adopts and later drops. The
  // result is empty once the storage is gone; otherwise the storage stays alive as long as the
  // caller keeps the Ref.
  Ref<VyxFilestorage> get() {
    return Ref<VyxFilestorage>::adopt(static_cast<VyxFilestorage *>(g_weak_ref_get(&ref)));
  }
};

// Logs the error and turns it into the failure that the scheduler reports. `error` must be set, as
// its message is read, and callers leave it alone afterwards.
Failure refused(GError *error, const char *what) {
  g_warning("File storage: %s refused: %s", what, error->message);
  return failure_of(error);
}

// One splice swaps the whole contents, so a view gets a single change instead of one for each
// entry. The list store takes its own references; the caller keeps and releases those in `items`.
// The "n-items" property follows after the model has changed.
void replace_items(VyxFilestorage *storage, const std::vector<gpointer> &items) {
  auto *priv = vyx_filestorage_priv(storage);
  GListStore *model = priv->model.get();
  g_list_store_splice(model, 0, g_list_model_get_n_items(G_LIST_MODEL(model)),
                      const_cast<gpointer *>(items.data()), static_cast<guint>(items.size()));
  priv->props.set_uint(G_OBJECT(storage), FILESTORAGE_PROP_N_ITEMS,
                       static_cast<guint>(items.size()));
}

// A transfer's temporary files (".<name>.<random>.part") are not shown.
bool is_temporary(const char *name) { return name[0] == '.' && g_str_has_suffix(name, ".part"); }

// Reads the folder `path` of the engine's root into items, folders first, each group by name.
bool read_folder(StorageEngine &engine, const std::string &path, std::vector<gpointer> *items,
                 GError **error) {
  std::vector<std::string> components;
  if (!split_remote_path(path.c_str(), true, &components, error)) return false;
  Fd folder = open_folder_beneath(engine.root.get(), components, components.size(), error);
  if (!folder) return false;
  // fdopendir takes over the descriptor only when it succeeds. On failure `folder` still owns and
  // closes it; on success it is released below, since closedir will close it and a second close
  // could hit an unrelated descriptor.
  DIR *dir = fdopendir(folder.get());
  if (!dir) {
    set_errno_error(error, errno, path);
    return false;
  }
  folder.release();
  struct Entry {
    std::string name;
    bool is_folder;
    guint64 size;
    gint64 seconds;
    gint64 nanoseconds;
  };
  std::vector<Entry> entries;
  while (struct dirent *entry = readdir(dir)) {
    const char *name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || is_temporary(name)) continue;
    struct stat st {};
    // Links are neither followed nor shown; nor are devices, FIFOs and sockets.
    if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    // Folders get size 0, because st_size of a folder says nothing about its contents.
    entries.push_back(
        {name, S_ISDIR(st.st_mode) != 0, S_ISREG(st.st_mode) ? static_cast<guint64>(st.st_size) : 0,
         static_cast<gint64>(st.st_mtim.tv_sec), static_cast<gint64>(st.st_mtim.tv_nsec)});
  }
  closedir(dir);
  // Names compare byte by byte, so capitals come before small letters: folders "b" and "Z" with a
  // file "a" are listed as "Z", "b", "a". Names are unique within a folder, so the order does not
  // depend on what readdir returned first.
  std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
    if (a.is_folder != b.is_folder) return a.is_folder;
    return a.name < b.name;
  });
  for (const auto &entry : entries) {
    // Item paths are relative to the root and have no leading slash: "a.txt" in the root,
    // "docs/a.txt" in "docs". The same form comes back through item_path when an item is moved,
    // deleted or downloaded.
    std::string item_path = path.empty() ? entry.name : path + "/" + entry.name;
    // A file name need not be valid UTF-8. The display name is converted for showing, while the
    // path keeps the original bytes so that the file can be found again.
    OwnedChars display(g_filename_display_name(entry.name.c_str()));
    GDateTime *base = g_date_time_new_from_unix_utc(entry.seconds);
    // g_date_time_add counts in microseconds, so 250000000 nanoseconds become 250000. GLib returns
    // NULL for a time outside the years 1 to 9999, and the item then has no timestamp.
    GDateTime *timestamp = base ? g_date_time_add(base, entry.nanoseconds / 1000) : nullptr;
    if (base) g_date_time_unref(base);
    items->push_back(vyx_standin_filestorage_item_new(
        item_path.c_str(), display.get(),
        entry.is_folder ? VYX_FILESTORAGE_ITEM_TYPE_FOLDER : VYX_FILESTORAGE_ITEM_TYPE_FILE,
        entry.size, timestamp));
    if (timestamp) g_date_time_unref(timestamp);
  }
  return true;
}

// Ends a listing, with the scheduler's failure if there is one, else with the result of reading
// the folder. A failure empties the model, so entries of an earlier folder do not stay under the
// new path.
void finish_listing(VyxFilestorage *storage, const GError *failure) {
  auto *priv = vyx_filestorage_priv(storage);
  if (!priv->engine) return;
  const char *current = priv->props.get_string(FILESTORAGE_PROP_PATH);
  std::string path = current ? current : "";
  std::vector<gpointer> items;
  // The given error belongs to the caller, so a copy is made; this way one branch can free the
  // error wherever it came from.
  GError *error = failure ? g_error_copy(failure) : nullptr;
  if (!error) read_folder(*priv->engine, path, &items, &error);
  if (error) {
    g_warning("File storage: listing \"%s\" failed: %s", shown(path).c_str(), error->message);
    g_error_free(error);
    for (auto item : items) g_object_unref(item);
    items.clear();
  }
  // Holds back the property notifications until both values are set, so a handler of "n-items"
  // already reads the final phase. The model's own change signal is not held back and arrives
  // before the phase changes.
  g_object_freeze_notify(G_OBJECT(storage));
  replace_items(storage, items);
  priv->props.set_int(G_OBJECT(storage), FILESTORAGE_PROP_PHASE,
                      error ? VYX_FILESTORAGE_PHASE_FAILED : VYX_FILESTORAGE_PHASE_LISTED);
  g_object_thaw_notify(G_OBJECT(storage));
  // The store holds its own references by now, so the ones that read_folder created are released.
  for (auto item : items) g_object_unref(item);
}

// Lists the current folder: "phase" 1 now, then 0 with the entries, or 2 on a failure, when
// the call "vyx_standin_filestorage_listing" completes (scripts may delay, hold or fail it).
void start_listing(VyxFilestorage *storage) {
  // The engine is used without a test, so callers must have checked that there is one.
  auto *priv = vyx_filestorage_priv(storage);
  // Each listing remembers its own number. If listing 5 starts while 4 is pending, the completion
  // of 4 finds 5 in the engine and does nothing.
  const guint64 generation = ++priv->engine->generation;
  const char *path = priv->props.get_string(FILESTORAGE_PROP_PATH);
  priv->props.set_int(G_OBJECT(storage), FILESTORAGE_PROP_PHASE, VYX_FILESTORAGE_PHASE_LISTING);
  auto weak = std::make_shared<WeakStorage>(storage);
  Args args;
  args.pointer("storage", storage, "storage").text("path", path ? path : "");
  Hooks hooks;
  // The hook holds the storage weakly, so a delayed or held listing does not keep it alive, and
  // the engine is tested again because the root may have been removed meanwhile.
  hooks.on_complete = [weak, generation](const GError *error) {
    Ref<VyxFilestorage> target = weak->get();
    if (!target) return;
    auto *p = vyx_filestorage_priv(target.get());
    if (p->engine && p->engine->generation == generation) finish_listing(target.get(), error);
  };
  // No caller waits for this call, so it has no source object, callback or finish function; its
  // effect comes from the completion hook alone.
  start(kListing, nullptr, nullptr, nullptr, nullptr, nullptr, args, nullptr, {}, std::move(hooks));
}

// After a change, the current folder is listed again.
OnComplete relist_on_success(VyxFilestorage *storage) {
  // The returned function leaves the shown entries alone when the operation failed. It also does
  // nothing when the storage or its engine is gone by then.
  auto weak = std::make_shared<WeakStorage>(storage);
  return [weak](const GError *error) {
    if (error) return;
    Ref<VyxFilestorage> target = weak->get();
    if (target && vyx_filestorage_priv(target.get())->engine) start_listing(target.get());
  };
}

// The parent folder of a confined path, opened beneath the root; `last` is its last component.
Fd open_parent(StorageEngine &engine, const char *path, std::string *last, GError **error) {
  std::vector<std::string> components;
  if (!split_remote_path(path, false, &components, error)) return Fd();
  *last = components.back();
  // Leaves off the last component: for "docs/a/b.txt" it opens "docs/a" and `last` is "b.txt". The
  // callers then act on that name relative to the descriptor, without resolving the whole path
  // again.
  return open_folder_beneath(engine.root.get(), components, components.size() - 1, error);
}

std::optional<Failure> engine_create_folder(StorageEngine &engine, const std::string &path) {
  GError *error = nullptr;
  std::string last;
  Fd parent = open_parent(engine, path.c_str(), &last, &error);
  if (!parent) return refused(error, "creating a folder");
  // The process's umask may take bits from 0755. A name that exists already makes mkdirat fail, so
  // an existing folder is reported and not silently accepted.
  if (mkdirat(parent.get(), last.c_str(), 0755) != 0) {
    set_errno_error(&error, errno, path);
    return refused(error, "creating a folder");
  }
  return std::nullopt;
}

std::optional<Failure> engine_delete(StorageEngine &engine, const std::string &path) {
  GError *error = nullptr;
  std::string last;
  Fd parent = open_parent(engine, path.c_str(), &last, &error);
  // Both steps fill `error` when they fail, and the second does not run without a parent, so one
  // return serves both.
  if (!parent || !remove_tree(parent.get(), last, &error)) return refused(error, "deleting");
  return std::nullopt;
}

// The new name is a name in the item's folder, or with a "/" a path from the root.
std::optional<Failure> engine_move(StorageEngine &engine, const std::string &path,
                                   const std::optional<std::string> &new_name) {
  GError *error = nullptr;
  std::string last;
  Fd from = open_parent(engine, path.c_str(), &last, &error);
  if (!from) return refused(error, "moving");
  std::string target;
  // Moving "docs/a.txt" to "b.txt" finds the slash at 4, keeps "docs/" and gives "docs/b.txt". For
  // "a.txt" in the root there is no slash and the target is just "b.txt". A new name of
  // "pics/b.txt" is taken from the root as it stands.
  if (new_name && new_name->find('/') == std::string::npos) {
    const std::size_t slash = path.rfind('/');
    target = slash == std::string::npos ? *new_name : path.substr(0, slash + 1) + *new_name;
    // Without this, an empty name for "docs/a.txt" would give "docs/", which names the folder
    // itself instead of nothing.
    if (new_name->empty()) target = "";
  } else if (new_name) {
    target = *new_name;
  }
  std::string new_last;
  Fd to = open_parent(engine, new_name ? target.c_str() : nullptr, &new_last, &error);
  if (!to) return refused(error, "moving");
  // RENAME_NOREPLACE makes the kernel refuse an existing target in the same step as the rename, so
  // no other process can create the target between a check and the move.
  if (renameat2(from.get(), last.c_str(), to.get(), new_last.c_str(), RENAME_NOREPLACE) != 0) {
    // Saved at once, because the calls that build the error may change errno.
    int saved = errno;
    if (saved == EEXIST || saved == ENOTEMPTY) {
      g_set_error(&error, G_IO_ERROR, G_IO_ERROR_EXISTS, "\"%s\" exists already",
                  shown(target).c_str());
    } else {
      set_errno_error(&error, saved, path);
    }
    return refused(error, "moving");
  }
  return std::nullopt;
}

// The local folder downloads go to.
std::optional<std::string> download_folder_of(const StorageEngine &engine) {
  // The folder given with the root comes first. The default is looked up at each call, and the
  // result may be empty, which prepare_download reports as an error.
  return engine.download_folder ? engine.download_folder : dir(Dir::Download);
}

// A piece that writes `final` into the folder `folder` from `source`, after checking that the
// name is free (unless it takes the next free name).
bool prepare_piece(TransferPiece &piece, const Fd &folder, GError **error) {
  // The piece gets its own descriptor, because the transfer goes on after the caller's `folder`
  // has been closed.
  piece.dir = folder.duplicate();
  if (!piece.dir) {
    set_errno_error(error, errno, piece.final);
    return false;
  }
  struct stat st {};
  // Checks the name before any data is copied. AT_SYMLINK_NOFOLLOW makes a link count as taken
  // even if its target does not exist. The temporary file is created only after this, so a refused
  // name leaves none behind.
  if (!piece.next_free_name &&
      fstatat(piece.dir.get(), piece.final.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_EXISTS, "\"%s\" exists already",
                shown(piece.final).c_str());
    return false;
  }
  return create_temp(piece, error);
}

// The key of uploads into the folder `destination` (the root for NULL or ""), which one upload
// at a time fills.
std::optional<Failure> upload_key(const char *destination, std::string *key) {
  // The key is built from the split components and not from the given text, so texts that split
  // into the same components share one key and wait for each other.
  GError *error = nullptr;
  std::vector<std::string> components;
  if (!split_remote_path(destination, true, &components, &error))
    return refused(error, "an upload");
  *key = "upload:" + join_components(components, components.size());
  return std::nullopt;
}

// An upload of local files into the folder `destination` (the root for NULL or ""): each file
// keeps its name, which must be free.
std::optional<Failure> prepare_upload(StorageEngine &engine, const std::vector<GFile *> &files,
                                      const char *destination, std::vector<TransferPiece> *pieces) {
  GError *error = nullptr;
  std::vector<std::string> components;
  if (!split_remote_path(destination, true, &components, &error))
    return refused(error, "an upload");
  Fd folder = open_folder_beneath(engine.root.get(), components, components.size(), &error);
  if (!folder) return refused(error, "an upload");
  // The first file that fails ends the loop and refuses the whole upload. An empty list succeeds
  // with no pieces, but only after the destination has been opened.
  for (GFile *file : files) {
    TransferPiece piece;
    OwnedChars local(g_file_get_path(file));
    OwnedChars name(g_file_get_basename(file));
    std::vector<std::string> name_components;
    if (!local) {
      error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED,
                                  "Only local files can be uploaded");
    } else if (split_remote_path(name.get(), false, &name_components, &error)) {
      // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. The type is then
      // checked on the open descriptor, so the check concerns the very file that will be read,
      // even if the name is replaced meanwhile.
      Fd source(open(local.get(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      if (!source) {
        set_errno_error(&error, errno, local.get());
      } else {
        struct stat st {};
        if (fstat(source.get(), &st) != 0) {
          set_errno_error(&error, errno, local.get());
        } else if (!S_ISREG(st.st_mode)) {
          error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_REGULAR_FILE,
                              "\"%s\" is not a regular file", shown(name.get()).c_str());
        } else {
          // The flag was needed only for opening; it is cleared so that the descriptor goes to the
          // transfer in ordinary blocking mode.
          const int flags = fcntl(source.get(), F_GETFL);
          if (flags >= 0) fcntl(source.get(), F_SETFL, flags & ~O_NONBLOCK);
          piece.source = std::move(source);
          piece.size = static_cast<guint64>(st.st_size);
          piece.final = name.get();
          // The result is not looked at here, because a failure also sets `error`, which is tested
          // after the piece has been stored.
          prepare_piece(piece, folder, &error);
        }
      }
    }
    // Stored before the error check, so the caller also receives the piece that failed, with
    // whatever it has opened so far.
    pieces->push_back(std::move(piece));
    if (error) return refused(error, "an upload");
  }
  return std::nullopt;
}

// A download of the remote file `path` into the download folder, named by its last component,
// or the next free numbered name when a file of the folder has that name.
std::optional<Failure> prepare_download(StorageEngine &engine, const std::string &path,
                                        const std::string &key, std::vector<TransferPiece> *pieces,
                                        std::string *local_path) {
  GError *error = nullptr;
  // Unlike an upload into a busy folder, a second download of the same path does not wait; it is
  // refused while the first runs.
  if (engine.busy.count(key)) {
    return refused(g_error_new(G_IO_ERROR, G_IO_ERROR_BUSY,
                               "A download of \"%s\" is running already", shown(path).c_str()),
                   "a download");
  }
  std::string last;
  Fd parent = open_parent(engine, path.c_str(), &last, &error);
  if (!parent) return refused(error, "a download");
  TransferPiece piece;
  piece.source = open_regular_file(parent.get(), last, &piece.size, &error);
  if (!piece.source) return refused(error, "a download");
  auto folder_path = download_folder_of(engine);
  if (!folder_path) {
    return refused(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No download folder"),
                   "a download");
  }
  Fd folder = open_local_folder(*folder_path, &error);
  if (!folder) return refused(error, "a download");
  piece.final = last;
  // Set before prepare_piece, which then skips its check for an existing name, so a file of that
  // name in the download folder does not refuse the download.
  piece.next_free_name = true;
  piece.folder_path = *folder_path;
  OwnedChars local(g_build_filename(folder_path->c_str(), last.c_str(), nullptr));
  *local_path = local.get();
  // The result is kept in a variable so that the piece can be handed over first, on failure as
  // well.
  const bool ready = prepare_piece(piece, folder, &error);
  pieces->push_back(std::move(piece));
  if (!ready) return refused(error, "a download");
  return std::nullopt;
}

// The pointers are borrowed and valid only as long as `files` keeps its references.
std::vector<GFile *> files_of(const std::vector<Ref<GFile>> &files) {
  std::vector<GFile *> out;
  for (const auto &file : files) out.push_back(file.get());
  return out;
}

// Starts the uploads that wait for the folder `key`, in their order, until one runs: those that
// were stopped meanwhile are dropped, those that fail to start complete with their failure.
void start_next_upload(const std::shared_ptr<StorageEngine> &engine, const std::string &key) {
  // With A stopped, B ready and C behind them, A is dropped, B starts and ends the loop, and C
  // stays queued until B has ended and calls this again.
  auto it = engine->waiting.find(key);
  while (it != engine->waiting.end() && !it->second.empty() && !engine->busy.count(key)) {
    // The entry leaves the queue before it runs, because running it may change the table and make
    // `it` invalid.
    std::function<bool()> next = std::move(it->second.front());
    it->second.pop_front();
    const bool runs = next();
    // The entry may have changed the table.
    it = engine->waiting.find(key);
    if (runs) break;
  }
  // Removes an emptied queue, so that the map does not collect a key for every folder that once
  // had waiting uploads.
  if (it != engine->waiting.end() && it->second.empty()) engine->waiting.erase(it);
}

// Marks the folder `key` busy for a starting upload; the answer, run when that upload has
// ended, frees the folder, lists the storage's folder again after a success and starts the next
// upload that waits for the folder.
std::function<void(bool)> upload_done(const std::shared_ptr<StorageEngine> &engine,
                                      const std::string &key, std::shared_ptr<WeakStorage> weak) {
  // The mark is set by this call itself, not by the function it returns. A caller whose upload
  // then does not start has to erase the key again, or later uploads into the folder would wait
  // for nothing.
  engine->busy.insert(key);
  // The captured shared pointer keeps the engine, and with it the queue, alive until the upload
  // has ended, even if the storage has been given another root.
  return [engine, key, weak](bool success) {
    // The key must go before start_next_upload runs, since its loop starts nothing while the
    // folder is busy.
    engine->busy.erase(key);
    Ref<VyxFilestorage> target = weak->get();
    // If the storage shows another root by now, the upload changed nothing that it lists, so no
    // new listing starts.
    if (success && target && vyx_filestorage_priv(target.get())->engine == engine) {
      start_listing(target.get());
    }
    start_next_upload(engine, key);
  };
}

}  // namespace

void vyx_filestorage_create_folder_async(VyxFilestorage *storage, const char *path,
                                         GAsyncReadyCallback callback, gpointer user_data) {
  g_return_if_fail(VYX_IS_FILESTORAGE(storage));
  Args args;
  args.text("path", path);
  Hooks hooks;
  // With an engine, `answer` does the file work and `on_complete` lists the folder again. The path
  // is copied into the closure, as the caller's string may be gone when it runs, and a NULL path
  // is kept apart from "" by a flag.
  if (auto engine = vyx_filestorage_priv(storage)->engine) {
    std::string target = path ? path : "";
    bool root = path == nullptr;
    hooks.answer = [engine, target, root]() -> std::optional<Failure> {
      if (root)
        return refused(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_FILENAME,
                                           "No folder name was given"),
                       "creating a folder");
      return engine_create_folder(*engine, target);
    };
    hooks.on_complete = relist_on_success(storage);
  }
  start("vyx_filestorage_create_folder_async",
        reinterpret_cast<gpointer>(vyx_filestorage_create_folder_async), storage, nullptr, callback,
        user_data, args, nullptr, {}, std::move(hooks));
}

gboolean vyx_filestorage_create_folder_finish(VyxFilestorage *storage, GAsyncResult *result,
                                              GError **error) {
  // The address of the async function marks which operation a result belongs to; it must be the
  // same one that was passed when the operation started.
  return finish_boolean(storage, result,
                        reinterpret_cast<gpointer>(vyx_filestorage_create_folder_async), error);
}

void vyx_filestorage_delete_async(VyxFilestorage *storage, VyxFilestorageItem *item,
                                  GAsyncReadyCallback callback, gpointer user_data) {
  g_return_if_fail(VYX_IS_FILESTORAGE(storage));
  // The path is read now, so the deletion concerns the path that the item had when the call was
  // made.
  std::string path = item_path(item);
  Args args;
  args.pointer("item", item, path);
  Hooks hooks;
  if (auto engine = vyx_filestorage_priv(storage)->engine) {
    hooks.answer = [engine, path] { return engine_delete(*engine, path); };
    hooks.on_complete = relist_on_success(storage);
  }
  start("vyx_filestorage_delete_async", reinterpret_cast<gpointer>(vyx_filestorage_delete_async),
        storage, nullptr, callback, user_data, args, nullptr, {}, std::move(hooks));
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
  std::string path = item_path(item);
  Args args;
  args.pointer("item", item, path).text("new_name", new_name);
  Hooks hooks;
  if (auto engine = vyx_filestorage_priv(storage)->engine) {
    // opt keeps a NULL name apart from an empty one, and engine_move tells the two apart.
    hooks.answer = [engine, path, name = opt(new_name)] {
      return engine_move(*engine, path, name);
    };
    hooks.on_complete = relist_on_success(storage);
  }
  start("vyx_filestorage_move_async", reinterpret_cast<gpointer>(vyx_filestorage_move_async),
        storage, nullptr, callback, user_data, args, nullptr, {}, std::move(hooks));
}

gboolean vyx_filestorage_move_finish(VyxFilestorage *storage, GAsyncResult *result,
                                     GError **error) {
  return finish_boolean(storage, result, reinterpret_cast<gpointer>(vyx_filestorage_move_async),
                        error);
}

guint32 vyx_filestorage_upload_async(VyxFilestorage *storage, GFile *const *files, guint32 n_files,
                                     const char *destination, GCancellable *cancellable,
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
  // The flag "terminated" records whether the list has the expected form. For n_files 3 and {a, b,
  // NULL} the loop stops at 2 and the flag is false. The entry after the last is read only when
  // all n_files entries were present.
  args.pointer("files", files, description)
      .unsigned_number("n_files", n_files)
      .boolean("terminated", !files || (i == n_files && files[n_files] == nullptr))
      .text("destination", destination)
      .boolean("cancellable", cancellable != nullptr)
      .boolean("progress", progress_callback != nullptr)
      .unsigned_number("upload_id", upload_id);
  // The tag lets vyx_filestorage_stop_upload reach this transfer, which builds the same text from
  // the number: upload 7 has "upload:7". The engine's busy keys also begin with "upload:" but go
  // on with a folder, and live in a separate table.
  Transfer transfer{progress_callback, progress_data, "upload:" + std::to_string(upload_id)};
  auto *priv = vyx_filestorage_priv(storage);
  if (auto engine = priv->engine) {
    // The files are gathered in a vector that a waiting upload can own, because the caller's array
    // may be gone when its turn comes. Counting stops at the same NULL entry as above.
    std::vector<Ref<GFile>> local;
    for (guint32 k = 0; files && k < n_files && files[k]; ++k)
      local.push_back(Ref<GFile>::take(files[k]));
    std::string key;
    std::optional<Failure> failure = upload_key(destination, &key);
    if (!failure && engine->busy.count(key)) {
      // Into a folder another upload fills: this one follows once that one has ended.
      auto waiting = WaitingTransfer::start(
          "vyx_filestorage_upload_async", reinterpret_cast<gpointer>(vyx_filestorage_upload_async),
          storage, cancellable, callback, user_data, args, transfer, {});
      if (waiting->waiting()) {
        // The entry holds the engine weakly, because the engine's own table owns the entry; a
        // shared pointer here would keep both alive for good. It also copies the pace, so a later
        // vyx_standin_filestorage_set_pace does not change an upload that already waits.
        engine->waiting[key].push_back([weak_engine = std::weak_ptr<StorageEngine>(engine),
                                        weak = std::make_shared<WeakStorage>(storage),
                                        local = std::move(local), target = opt(destination), key,
                                        waiting, pace = priv->pace] {
          auto held = weak_engine.lock();
          if (!held || !waiting->waiting()) return false;
          std::vector<TransferPiece> pieces;
          // The files are opened and checked only now, not when the upload was asked for, because
          // the uploads before it may have taken a name or changed the folder.
          std::optional<Failure> refusal =
              prepare_upload(*held, files_of(local), target ? target->c_str() : nullptr, &pieces);
          // Refused before the folder was marked busy, so there is nothing to free and no function
          // to run at the end.
          if (refusal) return waiting->begin(std::move(refusal), std::move(pieces), pace, {});
          if (waiting->begin(std::nullopt, std::move(pieces), pace, upload_done(held, key, weak)))
            return true;
          // upload_done marked the folder busy while the arguments of begin were evaluated. As the
          // upload did not start, the mark is taken back here, and the next waiting upload can
          // have its turn.
          held->busy.erase(key);
          return false;
        });
      }
      return upload_id;
    }
    std::vector<TransferPiece> pieces;
    if (!failure) failure = prepare_upload(*engine, files_of(local), destination, &pieces);
    std::function<void(bool)> done;
    // Only an upload that passed its checks marks the folder busy. The mark is set before the
    // transfer starts, so another upload asked for from then on goes to the queue.
    if (!failure) done = upload_done(engine, key, std::make_shared<WeakStorage>(storage));
    start_engine_transfer("vyx_filestorage_upload_async",
                          reinterpret_cast<gpointer>(vyx_filestorage_upload_async), storage,
                          cancellable, callback, user_data, args, transfer, {}, std::move(failure),
                          std::move(pieces), priv->pace, std::move(done));
    return upload_id;
  }
  // Without an engine no file is opened here; the scheduler alone decides how the call ends.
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
                                    GFileProgressCallback progress_callback, gpointer progress_data,
                                    GAsyncReadyCallback callback, gpointer user_data) {
  g_return_if_fail(VYX_IS_FILESTORAGE(storage));
  std::string path = item_path(item);
  Args args;
  args.pointer("item", item, path).boolean("progress", progress_callback != nullptr);
  Transfer transfer{progress_callback, progress_data, "download:" + path};
  auto *priv = vyx_filestorage_priv(storage);
  if (auto engine = priv->engine) {
    const std::string key = "download:" + path;
    std::vector<TransferPiece> pieces;
    std::string local_path;
    std::optional<Failure> failure = prepare_download(*engine, path, key, &pieces, &local_path);
    std::function<void(bool)> done;
    // The path is marked only after prepare_download has accepted it, so a refused second download
    // does not disturb the mark of the running one.
    if (!failure) done = hold_busy(engine, key);
    start_engine_transfer("vyx_filestorage_download_async",
                          reinterpret_cast<gpointer>(vyx_filestorage_download_async), storage,
                          nullptr, callback, user_data, args, transfer,
                          local_file_value(local_path), std::move(failure), std::move(pieces),
                          priv->pace, std::move(done));
    return;
  }
  // Without an engine nothing is copied. The result is a file object for the place where the
  // download would go, worked out by the function only when it is called.
  start("vyx_filestorage_download_async",
        reinterpret_cast<gpointer>(vyx_filestorage_download_async), storage, nullptr, callback,
        user_data, args, &transfer, [path] { return local_copy(path.c_str(), "download"); });
}

GFile *vyx_filestorage_download_finish(VyxFilestorage *storage, GAsyncResult *result,
                                       GError **error) {
  return static_cast<GFile *>(finish_pointer(
      storage, result, reinterpret_cast<gpointer>(vyx_filestorage_download_async), error));
}

// The path changes even without an engine; entries are listed only with one. NULL and "" both mean
// the root.
void vyx_filestorage_list_folder(VyxFilestorage *storage, const char *path) {
  g_return_if_fail(VYX_IS_FILESTORAGE(storage));
  Args args;
  args.text("path", path);
  record("vyx_filestorage_list_folder", storage, args);
  auto *priv = vyx_filestorage_priv(storage);
  // Lets the changes of "path" and "phase" be notified together. The path must be set before
  // start_listing, which reads it from the property.
  g_object_freeze_notify(G_OBJECT(storage));
  priv->props.set_string(G_OBJECT(storage), FILESTORAGE_PROP_PATH, path ? path : "");
  if (priv->engine) start_listing(storage);
  g_object_thaw_notify(G_OBJECT(storage));
}

void vyx_filestorage_list_refresh(VyxFilestorage *storage) {
  g_return_if_fail(VYX_IS_FILESTORAGE(storage));
  Args args;
  record("vyx_filestorage_list_refresh", storage, args);
  if (vyx_filestorage_priv(storage)->engine) start_listing(storage);
}

// The returned model still belongs to the storage and no reference is added, so a caller that
// needs it longer has to take its own.
GListModel *vyx_filestorage_get_model(VyxFilestorage *storage) {
  g_return_val_if_fail(VYX_IS_FILESTORAGE(storage), nullptr);
  return G_LIST_MODEL(vyx_filestorage_priv(storage)->model.get());
}

guint vyx_filestorage_get_n_items(VyxFilestorage *storage) {
  g_return_val_if_fail(VYX_IS_FILESTORAGE(storage), 0);
  // Counts the model itself, so a handler of the model's change signal gets the new number
  // although the "n-items" property is updated only after it.
  return g_list_model_get_n_items(G_LIST_MODEL(vyx_filestorage_priv(storage)->model.get()));
}

char *vyx_filestorage_get_path(VyxFilestorage *storage) {
  g_return_val_if_fail(VYX_IS_FILESTORAGE(storage), nullptr);
  const char *path = vyx_filestorage_priv(storage)->props.get_string(FILESTORAGE_PROP_PATH);
  // The caller owns the copy and frees it with g_free. An unset path is returned as "", not as
  // NULL.
  return g_strdup(path ? path : "");
}

gint vyx_filestorage_get_phase(VyxFilestorage *storage) {
  g_return_val_if_fail(VYX_IS_FILESTORAGE(storage), VYX_FILESTORAGE_PHASE_LISTED);
  return static_cast<gint>(vyx_filestorage_priv(storage)->props.get_int(FILESTORAGE_PROP_PHASE));
}

gint vyx_filestorage_get_status(VyxFilestorage *storage) {
  g_return_val_if_fail(VYX_IS_FILESTORAGE(storage), VYX_FEATURE_STATUS_NOT_AVAILABLE);
  return static_cast<gint>(vyx_filestorage_priv(storage)->props.get_enum(FILESTORAGE_PROP_STATUS));
}

void vyx_filestorage_stop_upload(VyxFilestorage *storage, guint32 upload_id) {
  g_return_if_fail(VYX_IS_FILESTORAGE(storage));
  Args args;
  args.unsigned_number("upload_id", upload_id);
  record("vyx_filestorage_stop_upload", storage, args);
  // An upload that is stopped while it waits for its folder keeps its queue entry until
  // start_next_upload reaches it and passes over it.
  stop(storage, "upload:" + std::to_string(upload_id));
}

void vyx_filestorage_stop_download(VyxFilestorage *storage, const char *remote_path) {
  g_return_if_fail(VYX_IS_FILESTORAGE(storage));
  Args args;
  args.text("remote_path", remote_path);
  record("vyx_filestorage_stop_download", storage, args);
  // The text must equal the item's path exactly, since the download's tag was built from that. A
  // NULL path is recorded but stops nothing.
  if (remote_path) stop(storage, std::string("download:") + remote_path);
}

void vyx_standin_filestorage_set_items(VyxFilestorage *storage, VyxFilestorageItem *const *items,
                                       guint n_items) {
  g_return_if_fail(VYX_IS_FILESTORAGE(storage));
  std::vector<gpointer> next;
  for (guint i = 0; items && i < n_items; ++i) {
    // NULL entries and objects of another type are left out, and "n-items" counts what remains:
    // three entries with one NULL give 2. The vector only borrows the items; the store takes its
    // own references. Path, phase and engine stay as they are, and a later listing replaces these
    // entries.
    if (VYX_IS_FILESTORAGE_ITEM(items[i])) next.push_back(items[i]);
  }
  auto *priv = vyx_filestorage_priv(storage);
  GListStore *model = priv->model.get();
  g_list_store_splice(model, 0, g_list_model_get_n_items(G_LIST_MODEL(model)), next.data(),
                      static_cast<guint>(next.size()));
  priv->props.set_uint(G_OBJECT(storage), FILESTORAGE_PROP_N_ITEMS,
                       static_cast<guint>(next.size()));
}

gboolean vyx_standin_filestorage_set_root(VyxFilestorage *storage, const char *root,
                                          const char *download_folder) {
  g_return_val_if_fail(VYX_IS_FILESTORAGE(storage), FALSE);
  auto *priv = vyx_filestorage_priv(storage);
  if (!root) {
    // Drops only the storage's own hold on the engine: running operations that share it can still
    // finish. The status changes, while the model, path and phase keep their values.
    priv->engine.reset();
    priv->props.set_enum(G_OBJECT(storage), FILESTORAGE_PROP_STATUS,
                         VYX_FEATURE_STATUS_NOT_AVAILABLE);
    return TRUE;
  }
  GError *error = nullptr;
  // The folder is opened before anything changes, so on failure the earlier engine and the shown
  // entries stay in place.
  Fd fd = open_local_folder(root, &error);
  if (!fd) {
    g_warning("File storage: cannot use \"%s\" as its folder: %s", shown(root).c_str(),
              error->message);
    g_error_free(error);
    return FALSE;
  }
  // A new engine starts with empty tables, so transfers of the earlier root neither block nor
  // delay those of this one.
  auto engine = std::make_shared<StorageEngine>();
  engine->root = std::move(fd);
  engine->root_path = root;
  engine->download_folder = opt(download_folder);
  priv->engine = std::move(engine);
  // Groups the notifications, so that handlers see the count, path, phase and status of the new
  // root together.
  g_object_freeze_notify(G_OBJECT(storage));
  // Entries of what the storage showed before belong to another folder.
  replace_items(storage, {});
  priv->props.set_string(G_OBJECT(storage), FILESTORAGE_PROP_PATH, "");
  priv->props.set_int(G_OBJECT(storage), FILESTORAGE_PROP_PHASE, VYX_FILESTORAGE_PHASE_LISTED);
  // While the session is awaited, the status stays unchanged here;
  // filestorage_follow_client_status raises it on connection.
  if (priv->offered)
    priv->props.set_enum(G_OBJECT(storage), FILESTORAGE_PROP_STATUS, VYX_FEATURE_STATUS_AVAILABLE);
  g_object_thaw_notify(G_OBJECT(storage));
  return TRUE;
}

void vyx_standin_filestorage_set_pace(VyxFilestorage *storage, guint chunk_size,
                                      guint interval_ms) {
  g_return_if_fail(VYX_IS_FILESTORAGE(storage));
  auto &pace = vyx_filestorage_priv(storage)->pace;
  // A chunk of 0 bytes would never move a transfer forward, so it becomes 1: a call with 0 and 50
  // sets one byte and 50 ms. The interval is taken as given, 0 included.
  pace.chunk = chunk_size > 0 ? chunk_size : 1;
  pace.interval_ms = interval_ms;
}
