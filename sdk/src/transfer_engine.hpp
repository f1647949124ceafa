// The transfer engine behind the file storage and the print spool: names confined to a real
// folder, temporary files published without replacing anything, and transfers that copy in
// chunks on a timer of the caller's main context with progress reports.
//
// Every name that comes from the remote side or the viewer is split into plain components
// first: empty, ".", "..", "/", an absolute path or an empty component is refused with
// G_IO_ERROR_INVALID_FILENAME. Folders are then opened one component at a time beneath the
// root's descriptor without following links, so nothing outside the root is ever reached.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal.hpp"
#include "scheduler.hpp"
#include "vyx-standin/control.h"

namespace vyx::standin {

// One file descriptor, closed with the object.
class Fd {
 public:
  Fd() noexcept = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd &operator=(Fd &&other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }
  // A second descriptor of the same open file (an empty one on failure).
  Fd duplicate() const noexcept;
  explicit operator bool() const noexcept { return fd_ >= 0; }
  void reset() noexcept;

 private:
  int fd_ = -1;
};

// A name as it may appear in a message: escaped, so that control characters from the remote
// side cannot forge log lines.
std::string shown(const std::string &name);

// The components of a name relative to a root. `allow_root`: NULL and "" name the root itself
// (no components); otherwise they are refused.
bool split_remote_path(const char *path, bool allow_root, std::vector<std::string> *components,
                       GError **error);
// The components joined with "/".
std::string join_components(const std::vector<std::string> &components, std::size_t count);

// Opens the folder named by the first `count` components beneath `root_fd`, one component at a
// time, never following a link. A link on the way is refused with G_IO_ERROR_INVALID_FILENAME.
Fd open_folder_beneath(int root_fd, const std::vector<std::string> &components, std::size_t count,
                       GError **error);
// Opens a local folder (the download folder) as given.
Fd open_local_folder(const std::string &path, GError **error);
// Opens the regular file `name` of the folder `dir_fd` for reading without following a link;
// answers its size.
Fd open_regular_file(int dir_fd, const std::string &name, guint64 *size, GError **error);

// Sets a GError from an errno value, naming `what`. A link met where none may be
// (ELOOP, or ENOTDIR from O_NOFOLLOW on a link) is an invalid file name.
void set_errno_error(GError **error, int saved_errno, const std::string &what);
// Removes a file or a whole folder tree beneath `dir_fd` without following links.
bool remove_tree(int dir_fd, const std::string &name, GError **error);

// How fast transfers go: `chunk` bytes every `interval_ms` milliseconds (0: each idle turn).
struct TransferPace {
  guint chunk = 64 * 1024;
  guint interval_ms = 10;
};

// One file of a transfer: read from `source`, written to the temporary file `temp` of the
// folder `dir`, published as `final` there once the whole transfer has been copied. Nothing is
// ever replaced: a `final` that is taken by then refuses the transfer (G_IO_ERROR_EXISTS), or
// with `next_free_name` the piece takes the first free numbered name instead, as a desktop names
// a second download of a file ("notes (1).txt", "notes (2).txt", ...), and `final` becomes that
// name.
struct TransferPiece {
  Fd source;
  guint64 size = 0;
  Fd dir;
  Fd temp_fd;
  std::string temp;
  std::string final;
  guint64 done = 0;
  bool published = false;
  bool next_free_name = false;
  // The path of `dir`, for the piece whose published file the call answers (downloads and
  // retrievals); empty for the others.
  std::string folder_path;
};

// The name `number` of the numbered names that stand in for a taken `name`: " (number)" before
// its extension ("notes.txt" gives "notes (1).txt", "archive.tar.gz" "archive (1).tar.gz",
// ".profile" and "README" "... (1)" at their end), shortened where needed to stay within a
// file name's 255 bytes.
std::string numbered_name(const std::string &name, unsigned number);

// Creates the temporary file of a piece in its folder (".<final>.<random>.part", never an
// existing entry). Answers false with the error.
bool create_temp(TransferPiece &piece, GError **error);

// A running transfer of one scheduler call. Lives until the call completes.
class TransferJob : public std::enable_shared_from_this<TransferJob> {
 public:
  // `done` runs once the call completes, with whether the transfer was published and the call
  // succeeded.
  TransferJob(std::vector<TransferPiece> pieces, TransferPace pace, GFileProgressCallback progress,
              gpointer progress_data, std::function<void(bool)> done);
  ~TransferJob();
  TransferJob(const TransferJob &) = delete;
  TransferJob &operator=(const TransferJob &) = delete;

  // Begins copying for the call `call_id` on the caller's thread-default main context, unless
  // a scripted outcome took the call over.
  void run(guint64 call_id);
  // The call completed (`error` NULL for a success): stops the timer and removes every partial
  // file, and a published one when the call did not succeed.
  void finished(const GError *error);

  guint64 total() const { return total_; }

 private:
  static gboolean on_tick(gpointer data);
  bool tick();
  bool still_running() const;
  void stop_timer();
  void publish_all();

  LiveCount live_{"VyxStandinTransfer"};
  std::vector<TransferPiece> pieces_;
  TransferPace pace_;
  GFileProgressCallback progress_;
  gpointer progress_data_;
  std::function<void(bool)> done_;
  guint64 total_ = 0;
  guint64 copied_ = 0;
  std::size_t current_ = 0;
  guint64 call_id_ = 0;
  VyxStandinCall *call_ = nullptr;
  GSource *timer_ = nullptr;
  bool complete_ = false;
  bool reported_ = false;
  bool ended_ = false;
  std::vector<char> buffer_;
};

// The failure of a call made of `error`, which is taken over (freed).
Failure failure_of(GError *error);

// The value of a call that answers the local file `path`: a GFile for it, no value for "" (the
// preparation failed and the call completes with its failure).
DefaultValue local_file_value(std::string path);

// Marks `key` busy in the engine's `busy` set and answers the `done` of start_engine_transfer()
// that clears the mark again; it keeps the engine alive until then.
template <typename Engine>
std::function<void(bool)> hold_busy(const std::shared_ptr<Engine> &engine, const std::string &key) {
  engine->busy.insert(key);
  return [engine, key](bool) { engine->busy.erase(key); };
}

// A transfer call that waits before anything of it is prepared, because another transfer has to
// end first (an upload into a folder another upload is filling): it is recorded at once, can be
// stopped or cancelled while it waits, and runs once begin() gives it its pieces.
class WaitingTransfer {
 public:
  // Starts the call `operation` (arguments as for start()) as a waiting one.
  static std::shared_ptr<WaitingTransfer> start(const char *operation, gpointer tag,
                                                gpointer source, GCancellable *cancellable,
                                                GAsyncReadyCallback callback, gpointer user_data,
                                                Args &args, const Transfer &transfer,
                                                DefaultValue default_value);
  // Whether the call still waits: false once it was stopped, cancelled or reset, or when a
  // queued outcome took it over.
  bool waiting() const;
  // Runs the prepared pieces as the call's job, as start_engine_transfer() does, and answers
  // true: `done` then runs once the call completed. With a `failure` the call completes with it
  // instead; nothing happens when the call no longer waits. Both answer false, and the pieces'
  // temporary files go.
  bool begin(std::optional<Failure> failure, std::vector<TransferPiece> pieces, TransferPace pace,
             std::function<void(bool)> done);

 private:
  guint64 call_id_ = 0;
  GFileProgressCallback progress_ = nullptr;
  gpointer progress_data_ = nullptr;
  std::shared_ptr<TransferJob> job_;
  bool ended_ = false;
};

// Starts a transfer of an engine as the call `operation` (arguments as for start()): the
// prepared pieces run as a job that completes the call, and `done` runs when it completed; with
// a `failure` (a preparation that failed) the call completes with it instead and the pieces'
// temporary files go. Queued outcomes keep precedence over both. Answers the call's id.
guint64 start_engine_transfer(const char *operation, gpointer tag, gpointer source,
                              GCancellable *cancellable, GAsyncReadyCallback callback,
                              gpointer user_data, Args &args, const Transfer &transfer,
                              DefaultValue default_value, std::optional<Failure> failure,
                              std::vector<TransferPiece> pieces, TransferPace pace,
                              std::function<void(bool)> done);

}  // namespace vyx::standin
