// The printing channel.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vyx/vyx.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "internal.hpp"
#include "objects.hpp"
#include "scheduler.hpp"
#include "transfer_engine.hpp"
#include "vyx-standin/control.h"

using namespace vyx::standin;

// Plays the printing channel: documents are announced with the file-printed signal, then retrieved
// into a local folder or discarded. With a SpoolEngine in place, documents come from a watched
// spool folder or from content handed in by a script, and a retrieval copies real bytes through
// the transfer engine. Without one, retrievals and discards get a default answer with no document
// lookup. vyx_standin_printer_set_spool installs an engine, and vyx_standin_printer_print creates
// one without a folder when there is none yet. The engine is shared because a running retrieval
// may need it after the printer has dropped it.
struct _VyxPrinter {
  GObject parent_instance;
};

namespace {

enum { PRINTER_PROP_0, PRINTER_PROP_ENABLE_PRINTER_REDIRECTION, PRINTER_N_PROPS };

GParamSpec *printer_pspecs[PRINTER_N_PROPS];

enum { PRINTER_SIGNAL_FILE_PRINTED, PRINTER_N_SIGNALS };

guint printer_signals[PRINTER_N_SIGNALS];

// The print spool: the documents printed on the remote side, waiting to be retrieved or
// discarded. A document is a file of the spool folder, or content given by a script.
struct SpoolEngine {
  std::optional<std::string> spool_path;
  // Lookups, opens and removals are made relative to this descriptor, so they keep reaching the
  // same folder even if its path is renamed.
  Fd spool;
  // When unset, each retrieval asks dir(Dir::Download) for the folder instead.
  std::optional<std::string> download_folder;
  // Name -> scripted content (NULL: the file of that name in the spool folder).
  std::map<std::string, OwnedBytes, std::less<>> documents;
  // Names being retrieved.
  std::set<std::string, std::less<>> busy;
  Ref<GFileMonitor> monitor;
  gulong monitor_handler = 0;

  // Disconnecting comes first, so no change is delivered during the cancel; it also releases the
  // closure, whose destroy notify frees the weak reference to the printer.
  ~SpoolEngine() {
    if (monitor && monitor_handler) g_signal_handler_disconnect(monitor.get(), monitor_handler);
    if (monitor) g_file_monitor_cancel(monitor.get());
  }
};

}  // namespace

struct VyxPrinterPrivate {
  PropertyBag props{printer_pspecs, PRINTER_N_PROPS};
  // Null until a spool is set or a document is printed. The entry points test it to choose between
  // document lookup and the default answer.
  std::shared_ptr<SpoolEngine> engine;
  TransferPace pace;
};

VYX_STANDIN_DEFINE_FINAL(VyxPrinter, vyx_printer, G_TYPE_OBJECT)

static void vyx_printer_class_init(VyxPrinterClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_printer_finalize;
  object_class->get_property = bag_get_property<vyx_printer_bag>;
  object_class->set_property = bag_set_property<vyx_printer_bag>;
  printer_pspecs[PRINTER_PROP_ENABLE_PRINTER_REDIRECTION] =
      g_param_spec_boolean("enable-printer-redirection", nullptr, nullptr, FALSE, kReadWrite);
  g_object_class_install_properties(object_class, PRINTER_N_PROPS, printer_pspecs);
  printer_signals[PRINTER_SIGNAL_FILE_PRINTED] =
      g_signal_new("file-printed", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                   nullptr, G_TYPE_NONE, 1, G_TYPE_STRING);
}

namespace {

// The error must be set, since its message is read for the warning before it is turned into a
// Failure.
Failure failure_from(GError *error, const char *what) {
  g_warning("Printer: %s refused: %s", what, error->message);
  return failure_of(error);
}

// A document's name is one plain file name.
bool valid_document_name(const char *name, GError **error) {
  std::vector<std::string> components;
  if (!split_remote_path(name, false, &components, error)) return false;
  // A split that fails has set its own error already. This one covers names that split well but do
  // not give exactly one component, such as a path with a folder in it.
  if (components.size() != 1) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_FILENAME,
                "The name \"%s\" is not a plain file name", shown(name).c_str());
    return false;
  }
  return true;
}

// A printed file waiting in the spool folder: a regular file, not hidden (files being written
// there are hidden until they are complete), not a link.
bool is_spooled(const SpoolEngine &engine, const char *name) {
  // The name is checked before it reaches fstatat: a slash would let the lookup leave the folder,
  // and the leading dot rules out "." and ".." along with hidden files.
  if (!engine.spool || !name || name[0] == '.' || std::strchr(name, '/')) return false;
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW makes the lookup describe a link itself, so a link to a regular file fails
  // S_ISREG.
  return fstatat(engine.spool.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Forgets a document and, if it came from the spool folder, deletes its file. An invalid or
// unknown name gives FALSE. A failed deletion only causes a warning: the document is forgotten all
// the same and the result is TRUE.
bool discard(SpoolEngine &engine, const char *file_name) {
  GError *error = nullptr;
  if (!valid_document_name(file_name, &error)) {
    failure_from(error, "discarding a printed file");
    return FALSE;
  }
  auto it = engine.documents.find(file_name);
  if (it == engine.documents.end()) return FALSE;
  // Read before the erase, which invalidates the iterator. A null content marks a document that
  // lives as a file in the spool folder.
  const bool spooled = !it->second;
  engine.documents.erase(it);
  // ENOENT is accepted because a file that is already gone is the wanted end state.
  if (spooled && engine.spool && unlinkat(engine.spool.get(), file_name, 0) != 0 &&
      errno != ENOENT) {
    g_warning("Printer: cannot remove the printed file \"%s\": %s", shown(file_name).c_str(),
              g_strerror(errno));
  }
  return TRUE;
}

// A descriptor reading scripted content.
Fd content_source(GBytes *content, guint64 *size, GError **error) {
  // An anonymous memory file gives scripted content a descriptor, so it can go through the same
  // transfer as a file from the spool folder.
  Fd fd(memfd_create("vyx-printed-file", MFD_CLOEXEC));
  if (!fd) {
    set_errno_error(error, errno, "printed file");
    return Fd();
  }
  gsize length = 0;
  const auto *data = static_cast<const char *>(g_bytes_get_data(content, &length));
  // A write may take fewer bytes than offered: with 10 bytes and a first write of 4, the next one
  // offers 6 from offset 4. Empty content skips the loop and yields an empty file.
  for (gsize written = 0; written < length;) {
    ssize_t n = write(fd.get(), data + written, length - written);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so ENOSPC is reported in its place.
    if (n <= 0) {
      set_errno_error(error, n < 0 ? errno : ENOSPC, "printed file");
      return Fd();
    }
    written += static_cast<gsize>(n);
  }
  // Writing left the offset at the end, where a sequential read would find no data.
  lseek(fd.get(), 0, SEEK_SET);
  *size = length;
  return fd;
}

// Checks a retrieval and builds its single piece: an open source with its size, and a temporary
// file in the download folder. It returns the first failure, or nothing when the transfer can
// begin. The temporary file comes last, so a bad name, source or folder leaves nothing behind in
// the download folder.
std::optional<Failure> prepare_retrieval(SpoolEngine &engine, const char *file_name,
                                         std::vector<TransferPiece> *pieces,
                                         std::string *local_path) {
  GError *error = nullptr;
  if (!valid_document_name(file_name, &error)) return failure_from(error, "a retrieval");
  // Refuses a second retrieval of the same name while one is running. The mark is set by the
  // caller, and only after this function has succeeded.
  if (engine.busy.count(file_name)) {
    return failure_from(
        g_error_new(G_IO_ERROR, G_IO_ERROR_BUSY,
                    "The printed file \"%s\" is being retrieved already", shown(file_name).c_str()),
        "a retrieval");
  }
  auto it = engine.documents.find(file_name);
  if (it == engine.documents.end()) {
    return failure_from(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No printed file \"%s\"",
                                    shown(file_name).c_str()),
                        "a retrieval");
  }
  TransferPiece piece;
  // Scripted content is used if there is any, otherwise the file in the spool folder. A document
  // printed without content into an engine without a folder has neither and is reported as not
  // found.
  if (it->second) {
    piece.source = content_source(it->second.get(), &piece.size, &error);
  } else if (engine.spool) {
    piece.source = open_regular_file(engine.spool.get(), file_name, &piece.size, &error);
  } else {
    error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No printed file \"%s\"",
                        shown(file_name).c_str());
  }
  if (!piece.source) return failure_from(error, "a retrieval");
  auto folder_path = engine.download_folder ? engine.download_folder : dir(Dir::Download);
  if (!folder_path) {
    return failure_from(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No download folder"),
                        "a retrieval");
  }
  Fd folder = open_local_folder(*folder_path, &error);
  if (!folder) return failure_from(error, "a retrieval");
  // A file of that name in the folder stays: the document takes the next free numbered name.
  piece.final = file_name;
  piece.next_free_name = true;
  piece.folder_path = *folder_path;
  // The piece outlives this function, while folder closes its own descriptor on return.
  piece.dir = folder.duplicate();
  OwnedChars local(g_build_filename(folder_path->c_str(), file_name, nullptr));
  *local_path = local.get();
  const bool ready = create_temp(piece, &error);
  // The piece is handed over even when its temporary file could not be made, so the caller's list
  // owns its descriptors in both cases.
  pieces->push_back(std::move(piece));
  if (!ready) return failure_from(error, "a retrieval");
  return std::nullopt;
}

// A document is announced each time it is printed, a name printed again with what it holds now;
// a name that goes away is forgotten.
void announce(VyxPrinter *printer, SpoolEngine &engine, const char *name, GBytes *content) {
  // The document is stored before the signal goes out, so a handler can retrieve it at once. A
  // null name is announced but not stored.
  if (name) {
    engine.documents.insert_or_assign(name, OwnedBytes(content ? g_bytes_ref(content) : nullptr));
  }
  g_signal_emit(printer, printer_signals[PRINTER_SIGNAL_FILE_PRINTED], 0, name);
}

void on_spool_changed(GFileMonitor *, GFile *file, GFile *other, GFileMonitorEvent event,
                      gpointer data) {
  // The monitor may outlive the printer while a retrieval holds the spool: the printer is held
  // weakly.
  Ref<VyxPrinter> held = Ref<VyxPrinter>::adopt(
      static_cast<VyxPrinter *>(g_weak_ref_get(static_cast<GWeakRef *>(data))));
  if (!held) return;
  VyxPrinter *printer = held.get();
  // This copy keeps the engine alive to the end of the handler, since a listener to file-printed
  // may install another spool and drop the printer's own reference.
  auto engine = vyx_printer_priv(printer)->engine;
  if (!engine) return;
  OwnedChars name(file ? g_file_get_basename(file) : nullptr);
  OwnedChars other_name(other ? g_file_get_basename(other) : nullptr);
  // Drops an entry only if it has no scripted content and its file is really gone. A late event
  // for a name that a new file has taken since then changes nothing.
  auto forget = [&](const char *gone) {
    auto it = gone ? engine->documents.find(gone) : engine->documents.end();
    if (it != engine->documents.end() && !it->second && !is_spooled(*engine, gone)) {
      engine->documents.erase(it);
    }
  };
  switch (event) {
    // Announced once complete: written and closed, or moved in whole (not when created).
    case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
    case G_FILE_MONITOR_EVENT_MOVED_IN:
      if (is_spooled(*engine, name.get())) announce(printer, *engine, name.get(), nullptr);
      break;
    // The first file is the old name and the other the new one. Renaming a.pdf to b.pdf forgets
    // a.pdf and announces b.pdf; renaming a hidden file to a.pdf announces a.pdf, as its writing
    // is then complete.
    case G_FILE_MONITOR_EVENT_RENAMED:
      forget(name.get());
      if (is_spooled(*engine, other_name.get()))
        announce(printer, *engine, other_name.get(), nullptr);
      break;
    case G_FILE_MONITOR_EVENT_DELETED:
    case G_FILE_MONITOR_EVENT_MOVED_OUT:
      forget(name.get());
      break;
    default:
      break;
  }
}

std::shared_ptr<SpoolEngine> engine_of(VyxPrinter *printer) {
  auto *priv = vyx_printer_priv(printer);
  if (!priv->engine) priv->engine = std::make_shared<SpoolEngine>();
  return priv->engine;
}

}  // namespace

gboolean vyx_printer_discard_file(VyxPrinter *printer, const char *file_name) {
  g_return_val_if_fail(VYX_IS_PRINTER(printer), FALSE);
  Args args;
  args.text("file_name", file_name);
  if (!record_fallible("vyx_printer_discard_file", printer, args, nullptr)) return FALSE;
  if (auto engine = vyx_printer_priv(printer)->engine) return discard(*engine, file_name);
  // With no engine there is no document to look up, so any name except null counts as discarded.
  return file_name != nullptr;
}

void vyx_printer_retrieve_file_async(VyxPrinter *printer, const char *file_name,
                                     GFileProgressCallback progress_callback,
                                     gpointer progress_data, GAsyncReadyCallback callback,
                                     gpointer user_data) {
  g_return_if_fail(VYX_IS_PRINTER(printer));
  // A std::string must not be built from null, so the transfer key uses an empty name, while
  // prepare_retrieval gets the original pointer and judges it itself.
  std::string name = file_name ? file_name : "";
  Args args;
  args.text("file_name", file_name).boolean("progress", progress_callback != nullptr);
  // vyx_printer_stop_retrieve_file builds the same "retrieve:" key to find this transfer, so the
  // two must change together.
  Transfer transfer{progress_callback, progress_data, "retrieve:" + name};
  auto *priv = vyx_printer_priv(printer);
  if (auto engine = priv->engine) {
    std::vector<TransferPiece> pieces;
    std::string local_path;
    std::optional<Failure> failure = prepare_retrieval(*engine, file_name, &pieces, &local_path);
    std::function<void(bool)> done;
    // Marked busy only after a successful preparation: a retrieval refused as a duplicate must not
    // touch the mark of the one still running.
    if (!failure) done = hold_busy(engine, name);
    start_engine_transfer("vyx_printer_retrieve_file_async",
                          reinterpret_cast<gpointer>(vyx_printer_retrieve_file_async), printer,
                          nullptr, callback, user_data, args, transfer,
                          local_file_value(local_path), std::move(failure), std::move(pieces),
                          priv->pace, std::move(done));
    return;
  }
  // The name is captured by value, so the fallback does not depend on the caller's string.
  start("vyx_printer_retrieve_file_async",
        reinterpret_cast<gpointer>(vyx_printer_retrieve_file_async), printer, nullptr, callback,
        user_data, args, &transfer, [name] { return local_copy(name.c_str(), "printed-file"); });
}

GFile *vyx_printer_retrieve_file_finish(VyxPrinter *printer, GAsyncResult *result, GError **error) {
  // The address of the async function identifies the operation, so it must be the same one that
  // was passed at the start.
  return static_cast<GFile *>(finish_pointer(
      printer, result, reinterpret_cast<gpointer>(vyx_printer_retrieve_file_async), error));
}

void vyx_printer_stop_retrieve_file(VyxPrinter *printer, const char *file_name) {
  g_return_if_fail(VYX_IS_PRINTER(printer));
  Args args;
  args.text("file_name", file_name);
  record("vyx_printer_stop_retrieve_file", printer, args);
  if (file_name) stop(printer, std::string("retrieve:") + file_name);
}

void vyx_printer_set_enable_printer_redirection(VyxPrinter *printer, gboolean enable) {
  g_return_if_fail(VYX_IS_PRINTER(printer));
  Args args;
  args.boolean("enable", enable);
  record("vyx_printer_set_enable_printer_redirection", printer, args);
  vyx_printer_priv(printer)->props.set_boolean(G_OBJECT(printer),
                                               PRINTER_PROP_ENABLE_PRINTER_REDIRECTION, enable);
}

// Builds the new engine completely before it replaces the old one, so a failure returns FALSE and
// leaves the former spool in use. A null spool gives an engine without a folder. Documents known
// to the former engine are not carried over.
gboolean vyx_standin_printer_set_spool(VyxPrinter *printer, const char *spool,
                                       const char *download_folder) {
  g_return_val_if_fail(VYX_IS_PRINTER(printer), FALSE);
  auto engine = std::make_shared<SpoolEngine>();
  engine->download_folder = opt(download_folder);
  if (spool) {
    GError *error = nullptr;
    engine->spool = open_local_folder(spool, &error);
    if (!engine->spool) {
      g_warning("Printer: cannot use \"%s\" as the spool folder: %s", spool, error->message);
      g_error_free(error);
      return FALSE;
    }
    engine->spool_path = spool;
    Ref<GFile> folder = Ref<GFile>::adopt(g_file_new_for_path(spool));
    GError *monitor_error = nullptr;
    // Watching starts before the folder is listed. In the other order, a file arriving between the
    // two steps would be missed by both.
    engine->monitor = Ref<GFileMonitor>::adopt(g_file_monitor_directory(
        folder.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, &monitor_error));
    if (!engine->monitor) {
      g_warning("Printer: cannot watch the spool folder \"%s\": %s", spool, monitor_error->message);
      g_error_free(monitor_error);
      return FALSE;
    }
    // Allocated on the heap because a GWeakRef must stay at its address while in use. The signal
    // closure owns it and frees it through the destroy notify below.
    auto *weak = g_new0(GWeakRef, 1);
    g_weak_ref_init(weak, printer);
    engine->monitor_handler = g_signal_connect_data(
        engine->monitor.get(), "changed", G_CALLBACK(on_spool_changed), weak,
        [](gpointer data, GClosure *) {
          g_weak_ref_clear(static_cast<GWeakRef *>(data));
          g_free(data);
        },
        static_cast<GConnectFlags>(0));
    // Files waiting already are documents, announced when they were printed.
    Fd listing = engine->spool.duplicate();
    if (DIR *dir = listing ? fdopendir(listing.get()) : nullptr) {
      // After a successful fdopendir the stream owns the descriptor and closedir closes it;
      // without the release it would be closed twice.
      listing.release();
      while (struct dirent *entry = readdir(dir)) {
        if (is_spooled(*engine, entry->d_name))
          engine->documents.emplace(entry->d_name, OwnedBytes());
      }
      closedir(dir);
    }
  }
  vyx_printer_priv(printer)->engine = std::move(engine);
  return TRUE;
}

void vyx_standin_printer_print(VyxPrinter *printer, const char *file_name, GBytes *content) {
  g_return_if_fail(VYX_IS_PRINTER(printer));
  // Creates the engine if needed, even for a name that is then refused, so later retrievals and
  // discards go by the known documents.
  auto engine = engine_of(printer);
  GError *error = nullptr;
  if (file_name && !valid_document_name(file_name, &error)) {
    // The name is announced as the server sends it; it can never be retrieved.
    g_warning("Printer: the printed file \"%s\" cannot be kept: %s", shown(file_name).c_str(),
              error->message);
    g_error_free(error);
    g_signal_emit(printer, printer_signals[PRINTER_SIGNAL_FILE_PRINTED], 0, file_name);
    return;
  }
  announce(printer, *engine, file_name, content);
}

void vyx_standin_printer_set_pace(VyxPrinter *printer, guint chunk_size, guint interval_ms) {
  g_return_if_fail(VYX_IS_PRINTER(printer));
  auto &pace = vyx_printer_priv(printer)->pace;
  // A chunk size of 0 is raised to 1, so each step has at least one byte to move.
  pace.chunk = chunk_size > 0 ? chunk_size : 1;
  pace.interval_ms = interval_ms;
}
