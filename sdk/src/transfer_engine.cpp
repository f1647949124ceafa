/*
 * Copies batches of files into temporary names beside their targets and renames them once every
 * byte of the batch is written, so a half-copied file does not appear under its final name. The
 * path helpers walk remote folders one component at a time from an open descriptor and refuse
 * links. Prepared pieces reach a TransferJob through start_engine_transfer(), or through
 * WaitingTransfer when the call has to exist before the pieces do. A timer then drives tick()
 * while the call is held, and publish_all() resolves it. The call's completion hook runs
 * finished(), which removes whatever must not stay.
 */
#include "transfer_engine.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vyx::standin {

// Storing -1 makes a second reset harmless; otherwise it could close a number that the system has
// since given to another file.
void Fd::reset() noexcept {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// The duplicate is closed independently but shares the file offset and status flags with the
// original. If fcntl() fails, its -1 yields an empty Fd.
Fd Fd::duplicate() const noexcept { return fd_ >= 0 ? Fd(fcntl(fd_, F_DUPFD_CLOEXEC, 0)) : Fd(); }

// Makes a name fit for a message: g_strescape() turns quotes, backslashes, control characters and
// non-ASCII bytes into escapes, so a line break in a name shows as \n and the message stays on one
// line.
std::string shown(const std::string &name) {
  OwnedChars escaped(g_strescape(name.c_str(), nullptr));
  return escaped.get();
}

namespace {

bool refuse(GError **error, const std::string &path, const char *why) {
  g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_FILENAME, "The name \"%s\" %s",
              shown(path).c_str(), why);
  return false;
}

}  // namespace

// Splits "docs/a.txt" into "docs" and "a.txt". On failure the vector may already hold the
// components before the bad one, so callers must go by the return value.
bool split_remote_path(const char *path, bool allow_root, std::vector<std::string> *components,
                       GError **error) {
  components->clear();
  if (!path || !*path) {
    // The root is expressed as success with no components, which open_folder_beneath() turns into
    // the root folder itself.
    if (allow_root) return true;
    return refuse(error, "", "is empty");
  }
  const std::string text(path);
  if (text.front() == '/') return refuse(error, text, "is an absolute path");
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    std::string component =
        text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Catches "a//b" and also a trailing slash: for "a/" the second round starts at the end of the
    // text and yields an empty component.
    if (component.empty()) return refuse(error, text, "has an empty component");
    if (component == "." || component == "..") {
      return refuse(error, text, "refers to a folder by \".\" or \"..\"");
    }
    components->push_back(std::move(component));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

// A count beyond the end is cut to the size. For "a", "b", "c" and a count of 2 the result is
// "a/b".
std::string join_components(const std::vector<std::string> &components, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count && i < components.size(); ++i) {
    if (i > 0) path += '/';
    path += components[i];
  }
  return path;
}

void set_errno_error(GError **error, int saved_errno, const std::string &what) {
  // ELOOP is what an open with O_NOFOLLOW reports for a link; callers also pass it when they have
  // found a link themselves.
  if (saved_errno == ELOOP) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_FILENAME,
                "\"%s\" is a link, which is not followed", shown(what).c_str());
    return;
  }
  g_set_error(error, G_IO_ERROR, g_io_error_from_errno(saved_errno), "\"%s\": %s",
              shown(what).c_str(), g_strerror(saved_errno));
}

// Returns the folder reached by the first `count` components. The components must come without
// "..", as split_remote_path() ensures, because openat() would follow it out of the root.
Fd open_folder_beneath(int root_fd, const std::vector<std::string> &components, std::size_t count,
                       GError **error) {
  // Reopening "." gives a descriptor of its own, so the caller keeps ownership of root_fd even
  // when no component follows.
  Fd current(openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current) {
    set_errno_error(error, errno, "the storage folder");
    return Fd();
  }
  for (std::size_t i = 0; i < count && i < components.size(); ++i) {
    // O_NOFOLLOW refuses a link as the last component of each step: every step is one
    // component, so no link is ever followed.
    Fd next(openat(current.get(), components[i].c_str(),
                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // Saved first, because fstatat() may overwrite errno. The extra look is needed since opening
      // a link with O_DIRECTORY and O_NOFOLLOW can fail with ENOTDIR, which would hide that it is
      // a link.
      const int saved = errno;
      struct stat st {};
      const bool is_link =
          fstatat(current.get(), components[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode);
      set_errno_error(error, is_link ? ELOOP : saved, join_components(components, i + 1));
      return Fd();
    }
    current = std::move(next);
  }
  return current;
}

// Unlike the remote walk above, this follows links in the given path.
Fd open_local_folder(const std::string &path, GError **error) {
  Fd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) set_errno_error(error, errno, path);
  return fd;
}

// Writes `size` on success only. The type and size are read from the open descriptor, so they
// describe the very file that will be read, even if the name is replaced meanwhile.
Fd open_regular_file(int dir_fd, const std::string &name, guint64 *size, GError **error) {
  // Non-blocking, so that a FIFO planted in the folder cannot stall the open.
  Fd fd(openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    const int saved = errno;
    struct stat st {};
    const bool is_link =
        fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    set_errno_error(error, is_link ? ELOOP : saved, name);
    return Fd();
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) {
    set_errno_error(error, errno, name);
    return Fd();
  }
  // Needed because opening a folder read-only succeeds; without this test the failure would come
  // later, from read().
  if (S_ISDIR(st.st_mode)) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_IS_DIRECTORY, "\"%s\" is a folder",
                shown(name).c_str());
    return Fd();
  }
  if (!S_ISREG(st.st_mode)) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_NOT_REGULAR_FILE, "\"%s\" is not a regular file",
                shown(name).c_str());
    return Fd();
  }
  const int flags = fcntl(fd.get(), F_GETFL);
  // O_NONBLOCK was wanted for the open alone, so the descriptor is handed on without it.
  if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  *size = static_cast<guint64>(st.st_size);
  return fd;
}

// Deletes depth first and stops at the first failure, leaving what is already deleted deleted. A
// link is removed as an entry of its own; its target is untouched.
bool remove_tree(int dir_fd, const std::string &name, GError **error) {
  struct stat st {};
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    set_errno_error(error, errno, name);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    // O_NOFOLLOW matters even after the check above: if the folder is swapped for a link in
    // between, the open fails instead of descending into the target.
    int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      set_errno_error(error, errno, name);
      return false;
    }
    DIR *dir = fdopendir(fd);
    if (!dir) {
      set_errno_error(error, errno, name);
      // fdopendir() takes the descriptor over only on success, so it is closed by hand here and by
      // closedir() otherwise.
      close(fd);
      return false;
    }
    // All names are copied before anything is deleted, because deleting during readdir() leaves it
    // open which entries still turn up, and the entry's buffer may be reused by the next read.
    std::vector<std::string> entries;
    while (struct dirent *entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      entries.emplace_back(entry->d_name);
    }
    bool ok = true;
    for (const auto &entry : entries) {
      if (!remove_tree(dirfd(dir), entry, error)) {
        ok = false;
        break;
      }
    }
    closedir(dir);
    if (!ok) return false;
    if (unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) {
      set_errno_error(error, errno, name);
      return false;
    }
    return true;
  }
  if (unlinkat(dir_fd, name.c_str(), 0) != 0) {
    set_errno_error(error, errno, name);
    return false;
  }
  return true;
}

// The temporary file lies in the target folder, hence on the same file system, which the later
// rename needs. piece.dir must be open; piece.temp and piece.temp_fd are set on success only.
bool create_temp(TransferPiece &piece, GError **error) {
  // Room for the dot, the random part and the suffix within a file name's 255 bytes.
  std::string base = piece.final.substr(0, 200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char random[16];
    g_snprintf(random, sizeof random, "%08x", g_random_int());
    // At most 1 + 200 + 1 + 8 + 5 = 215 bytes.
    std::string name = "." + base + "." + random + ".part";
    // O_EXCL makes the check and the creation one step: a taken name fails with EEXIST and another
    // random part is tried, while any other error ends the search.
    int fd = openat(piece.dir.get(), name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      piece.temp_fd = Fd(fd);
      piece.temp = std::move(name);
      return true;
    }
    if (errno != EEXIST) {
      set_errno_error(error, errno, piece.final);
      return false;
    }
  }
  g_set_error(error, G_IO_ERROR, G_IO_ERROR_EXISTS, "No free temporary name for \"%s\"",
              shown(piece.final).c_str());
  return false;
}

namespace {

// The longest file name, in bytes.
constexpr std::size_t kNameMax = 255;
// How far the numbered names go before a name counts as taken for good.
constexpr unsigned kLastNumber = 9999;

// Compression suffixes that belong with a ".tar" before them to one extension.
bool compresses_a_tar(const std::string &extension) {
  for (const char *suffix : {".gz", ".bz2", ".xz", ".zst", ".lz", ".lzma", ".z", ".Z"}) {
    // Case matters here, but not for the ".tar" before it: "a.TAR.gz" counts as one extension,
    // "a.tar.GZ" does not.
    if (extension == suffix) return true;
  }
  return false;
}

// `text` cut to at most `bytes` bytes, never inside a UTF-8 character of a valid text.
std::string cut(const std::string &text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // Invalid text has no character boundaries to respect, so it is cut at the exact byte.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return text.substr(0, bytes);
  }
  // Steps back while the first byte to be dropped is a continuation byte. "aé" is the three bytes
  // 61 C3 A9; cut to 2 it would split the last character, so the end moves to 1 and "a" remains.
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Renames the temporary file to `name` without replacing an entry that exists: 0, or the errno.
int publish_as(TransferPiece &piece, const std::string &name) {
  if (renameat2(piece.dir.get(), piece.temp.c_str(), piece.dir.get(), name.c_str(),
                RENAME_NOREPLACE) == 0) {
    return 0;
  }
  int saved = errno;
  // Other errors, EEXIST among them, go straight back to the caller.
  if (saved == EINVAL || saved == ENOSYS) {
    // A file system without RENAME_NOREPLACE: a hard link fails on an existing name as well.
    if (linkat(piece.dir.get(), piece.temp.c_str(), piece.dir.get(), name.c_str(), 0) == 0) {
      // After the link both names refer to the same file, so dropping the temporary one completes
      // the move.
      unlinkat(piece.dir.get(), piece.temp.c_str(), 0);
      return 0;
    }
    saved = errno;
  }
  return saved;
}

// Publishes the piece under its final name, or the first free numbered one when it may.
bool publish(TransferPiece &piece, GError **error) {
  // With 0 as the last number the loop tries the plain name and no other.
  const unsigned last = piece.next_free_name ? kLastNumber : 0;
  for (unsigned number = 0;; ++number) {
    std::string name = number == 0 ? piece.final : numbered_name(piece.final, number);
    const int saved = publish_as(piece, name);
    if (saved == 0) {
      // Keeps the name actually taken, since the answer and any later removal use piece.final.
      // Without it a rollback could delete the older file that held the wanted name.
      piece.final = std::move(name);
      return true;
    }
    if (saved != EEXIST) {
      set_errno_error(error, saved, name);
      return false;
    }
    // Tested after the attempt, so the last number itself is still tried.
    if (number >= last) break;
  }
  if (last == 0) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_EXISTS, "\"%s\" exists already",
                shown(piece.final).c_str());
  } else {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_EXISTS,
                "\"%s\" and its numbered names up to (%u) exist already",
                shown(piece.final).c_str(), last);
  }
  return false;
}

}  // namespace

// Number 1 turns "report.pdf" into "report (1).pdf", "a.tar.gz" into "a (1).tar.gz" and ".profile"
// into ".profile (1)".
std::string numbered_name(const std::string &name, unsigned number) {
  // The extension starts at the last dot, unless that dot begins or ends the name.
  std::string stem = name;
  std::string extension;
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0 && dot + 1 < name.size()) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
    const std::size_t tar = stem.size() >= 4 ? stem.size() - 4 : std::string::npos;
    // Requiring a position above 0 keeps the stem from becoming empty: ".tar.gz" gives ".tar
    // (1).gz".
    if (compresses_a_tar(extension) && tar != std::string::npos && tar > 0 &&
        g_ascii_strcasecmp(stem.c_str() + tar, ".tar") == 0) {
      extension = stem.substr(tar) + extension;
      stem.resize(tar);
    }
  }
  const std::string suffix = " (" + std::to_string(number) + ")";
  if (stem.size() + suffix.size() + extension.size() > kNameMax) {
    // Too long: the stem gives way, or all of the name when the extension leaves it no room.
    if (suffix.size() + extension.size() >= kNameMax) {
      stem = name;
      extension.clear();
    }
    // For a 255-byte name ending in ".txt" and the number 1, suffix and extension take 4 bytes
    // each, so the stem is cut to 247 bytes or slightly fewer at a character boundary.
    stem = cut(stem, kNameMax - suffix.size() - extension.size());
  }
  return stem + suffix + extension;
}

// Takes ownership of the error, which must not be null: its fields are copied out before it is
// freed.
Failure failure_of(GError *error) {
  Failure failure;
  failure.domain = error->domain;
  failure.code = error->code;
  failure.message = error->message;
  g_error_free(error);
  return failure;
}

DefaultValue local_file_value(std::string path) {
  // The file object is created when the returned function runs, not now. An empty path stands for
  // no value.
  return [path = std::move(path)] {
    if (path.empty()) return Value();
    Ref<GFile> file = Ref<GFile>::adopt(g_file_new_for_path(path.c_str()));
    return Value::of_object(file.get());
  };
}

TransferJob::TransferJob(std::vector<TransferPiece> pieces, TransferPace pace,
                         GFileProgressCallback progress, gpointer progress_data,
                         std::function<void(bool)> done)
    : pieces_(std::move(pieces)),
      pace_(pace),
      progress_(progress),
      progress_data_(progress_data),
      done_(std::move(done)) {
  for (const auto &piece : pieces_) total_ += piece.size;
  // At least one byte: with an empty buffer read() would return 0, which tick() takes for a file
  // that became shorter.
  buffer_.resize(std::max<guint>(pace_.chunk, 1));
}

TransferJob::~TransferJob() {
  stop_timer();
  if (call_) vyx_standin_call_unref(call_);
}

// The job must already be owned by a shared_ptr, since shared_from_this() is used below. If the
// call no longer waits, no timer starts and the cleanup is left to finished().
void TransferJob::run(guint64 call_id) {
  call_id_ = call_id;
  if (!awaits_resolve(call_id)) return;  // a scripted outcome took the call over
  // The reference obtained here is released in the destructor.
  call_ = vyx_standin_lookup_call(call_id);
  if (!still_running()) return;  // a scripted outcome took the call over
  // An interval of 0 copies one chunk for each idle dispatch of the main loop.
  timer_ = pace_.interval_ms == 0 ? g_idle_source_new() : g_timeout_source_new(pace_.interval_ms);
  g_source_set_name(timer_, "vyx-standin transfer");
  // The source owns a shared_ptr to the job, so a running timer keeps the job alive; destroying
  // the source deletes that pointer and breaks the cycle.
  g_source_set_callback(
      timer_, on_tick, new std::shared_ptr<TransferJob>(shared_from_this()),
      [](gpointer data) { delete static_cast<std::shared_ptr<TransferJob> *>(data); });
  // Attaching to the thread-default context makes the progress callback run in the main context of
  // the thread that called run().
  GMainContext *context = g_main_context_ref_thread_default();
  g_source_attach(timer_, context);
  g_main_context_unref(context);
}

bool TransferJob::still_running() const {
  return !ended_ && call_ && vyx_standin_call_get_state(call_) == VYX_STANDIN_CALL_HELD;
}

void TransferJob::stop_timer() {
  if (!timer_) return;
  // The member is cleared first because destroying the source may drop the last reference to the
  // job; from here on only the local pointer is used.
  GSource *timer = std::exchange(timer_, nullptr);
  g_source_destroy(timer);
  g_source_unref(timer);
}

gboolean TransferJob::on_tick(gpointer data) {
  // A local copy keeps the job alive to the end of this function, even if tick() resolves the call
  // and finished() destroys the source.
  std::shared_ptr<TransferJob> job = *static_cast<std::shared_ptr<TransferJob> *>(data);
  if (job->tick()) return G_SOURCE_CONTINUE;
  job->stop_timer();
  return G_SOURCE_REMOVE;
}

// Copies one chunk and reports it; at the end publishes the pieces and completes the call.
// Answers whether more is to come.
bool TransferJob::tick() {
  if (!still_running()) return false;  // stopped, reset or released by a script
  // Closes and passes over complete pieces, including empty files, which are complete from the
  // start. They remain temporary until publish_all().
  auto skip_done = [this] {
    while (current_ < pieces_.size() && pieces_[current_].done >= pieces_[current_].size) {
      pieces_[current_].temp_fd.reset();
      pieces_[current_].source.reset();
      ++current_;
    }
  };
  skip_done();
  if (current_ < pieces_.size()) {
    TransferPiece &piece = pieces_[current_];
    // Capped by the size noted when the piece was prepared, so data added to the source later is
    // not copied. A size of 10 and a buffer of 4 give reads of 4, 4 and 2.
    const std::size_t want =
        static_cast<std::size_t>(std::min<guint64>(buffer_.size(), piece.size - piece.done));
    ssize_t n;
    do {
      n = read(piece.source.get(), buffer_.data(), want);
    } while (n < 0 && errno == EINTR);
    // The end of the file before the noted size is an error, because skip_done() has left only
    // pieces with bytes outstanding.
    if (n <= 0) {
      GError *error = nullptr;
      if (n == 0) {
        g_set_error(&error, G_IO_ERROR, G_IO_ERROR_FAILED,
                    "\"%s\" became shorter while it was copied", shown(piece.final).c_str());
      } else {
        set_errno_error(&error, errno, piece.final);
      }
      resolve(call_id_, failure_of(error));
      return false;
    }
    // write() may take fewer bytes than offered, so the rest of the chunk is offered again until
    // all is written.
    for (ssize_t written = 0; written < n;) {
      ssize_t w = write(piece.temp_fd.get(), buffer_.data() + written,
                        static_cast<std::size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        GError *error = nullptr;
        // A write of 0 bytes sets no errno, so it is reported as a full disk.
        set_errno_error(&error, w < 0 ? errno : ENOSPC, piece.final);
        resolve(call_id_, failure_of(error));
        return false;
      }
      written += w;
    }
    piece.done += static_cast<guint64>(n);
    copied_ += static_cast<guint64>(n);
    reported_ = true;
    if (progress_)
      progress_(static_cast<goffset>(copied_), static_cast<goffset>(total_), progress_data_);
    // The progress callback may have stopped the transfer.
    if (!still_running()) return false;
    // Repeated so that the last chunk leads to publishing in the same tick rather than after
    // another interval.
    skip_done();
    if (current_ < pieces_.size()) return true;
  }
  if (!reported_) {
    // Nothing to copy: one report of the empty total (0 of 0).
    reported_ = true;
    if (progress_)
      progress_(static_cast<goffset>(copied_), static_cast<goffset>(total_), progress_data_);
    if (!still_running()) return false;
  }
  publish_all();
  return false;
}

// All or nothing: when one piece cannot be published, those published before it are deleted again
// and the call fails.
void TransferJob::publish_all() {
  for (auto &piece : pieces_) {
    // Closed before the first rename, so every temporary file is finished before any becomes
    // visible.
    piece.temp_fd.reset();
    piece.source.reset();
  }
  Value answer;
  for (auto &piece : pieces_) {
    GError *error = nullptr;
    if (!publish(piece, &error)) {
      for (auto &other : pieces_) {
        if (other.published) unlinkat(other.dir.get(), other.final.c_str(), 0);
        // Cleared so that finished() does not delete by that name a second time. The temporary
        // files of the remaining pieces are left for finished() to remove.
        other.published = false;
      }
      resolve(call_id_, failure_of(error));
      return;
    }
    piece.published = true;
    // The published file under the name it got.
    if (!piece.folder_path.empty() && answer.empty()) {
      OwnedChars path(g_build_filename(piece.folder_path.c_str(), piece.final.c_str(), nullptr));
      Ref<GFile> file = Ref<GFile>::adopt(g_file_new_for_path(path.get()));
      answer = Value::of_object(file.get());
    }
  }
  // Set before resolving, because finished() reads it and may run from within resolve().
  complete_ = true;
  resolve(call_id_, std::nullopt, std::move(answer));
}

// The one place where a job's leftovers are removed, whichever way the call ended. Repeated calls
// return at once.
void TransferJob::finished(const GError *error) {
  if (ended_) return;
  ended_ = true;
  stop_timer();
  // Both conditions are needed: a scripted success in the middle of copying brings no error, yet
  // the files are incomplete and count as failed.
  const bool success = !error && complete_;
  for (auto &piece : pieces_) {
    piece.temp_fd.reset();
    piece.source.reset();
    if (!piece.dir) continue;
    if (!piece.published && !piece.temp.empty()) unlinkat(piece.dir.get(), piece.temp.c_str(), 0);
    // Stopped after the last chunk: the caller is told it was stopped, so nothing stays.
    if (piece.published && !success) unlinkat(piece.dir.get(), piece.final.c_str(), 0);
    // Closed last, since both removals above are relative to this folder.
    piece.dir.reset();
  }
  if (done_) {
    // Moved out before the call, so `done` runs at most once and its captures are released when
    // this block ends.
    auto done = std::move(done_);
    done_ = nullptr;
    done(success);
  }
}

// For pieces that did not become a job, whose finished() would otherwise remove the files.
static void remove_temps(std::vector<TransferPiece> &pieces) {
  for (auto &piece : pieces) {
    piece.temp_fd.reset();
    if (piece.dir && !piece.temp.empty()) unlinkat(piece.dir.get(), piece.temp.c_str(), 0);
    piece.temp.clear();
  }
}

// Starts a transfer of the engine as the call `operation`: prepared pieces run as a job that
// completes the call; a preparation failure completes it with that error. Queued outcomes keep
// precedence over both.
guint64 start_engine_transfer(const char *operation, gpointer tag, gpointer source,
                              GCancellable *cancellable, GAsyncReadyCallback callback,
                              gpointer user_data, Args &args, const Transfer &transfer,
                              DefaultValue default_value, std::optional<Failure> failure,
                              std::vector<TransferPiece> pieces, TransferPace pace,
                              std::function<void(bool)> done) {
  Hooks hooks;
  if (failure) {
    remove_temps(pieces);
    // The prepared failure becomes the call's answer, so it reaches the caller by the usual
    // completion path, and `done` hears false.
    hooks.answer = [failure] { return failure; };
    if (done) hooks.on_complete = [done](const GError *) { done(false); };
    return start(operation, tag, source, cancellable, callback, user_data, args, &transfer,
                 std::move(default_value), std::move(hooks));
  }
  auto job = std::make_shared<TransferJob>(std::move(pieces), pace, transfer.progress,
                                           transfer.progress_data, std::move(done));
  // Keeps the call held until the job resolves it.
  hooks.wait = true;
  // The hook shares ownership of the job, so the job is there for cleanup even when no timer was
  // started.
  hooks.on_complete = [job](const GError *error) { job->finished(error); };
  const guint64 id = start(operation, tag, source, cancellable, callback, user_data, args,
                           &transfer, std::move(default_value), std::move(hooks));
  // Comes after start(), because the job needs the call's id. Should the call have ended by then,
  // run() notices and returns.
  job->run(id);
  return id;
}

std::shared_ptr<WaitingTransfer> WaitingTransfer::start(const char *operation, gpointer tag,
                                                        gpointer source, GCancellable *cancellable,
                                                        GAsyncReadyCallback callback,
                                                        gpointer user_data, Args &args,
                                                        const Transfer &transfer,
                                                        DefaultValue default_value) {
  auto waiting = std::make_shared<WaitingTransfer>();
  waiting->progress_ = transfer.progress;
  waiting->progress_data_ = transfer.progress_data;
  Hooks hooks;
  hooks.wait = true;
  // The call ends the job once it has one; a call that ends while it waits has none. The call
  // holds the transfer until then, as it holds a job of start_engine_transfer().
  hooks.on_complete = [self = waiting](const GError *error) {
    self->ended_ = true;
    if (self->job_) self->job_->finished(error);
  };
  // The qualified name is needed because this class's own start() hides the free function.
  waiting->call_id_ =
      vyx::standin::start(operation, tag, source, cancellable, callback, user_data, args, &transfer,
                          std::move(default_value), std::move(hooks));
  return waiting;
}

// True while begin() may still attach a job: the call has not ended, has none yet and is held. The
// looked-up reference is released before returning.
bool WaitingTransfer::waiting() const {
  if (ended_ || job_ || !awaits_resolve(call_id_)) return false;
  VyxStandinCall *call = vyx_standin_lookup_call(call_id_);
  if (!call) return false;
  // A stopped call is no longer held, though it has not completed yet.
  const bool held = vyx_standin_call_get_state(call) == VYX_STANDIN_CALL_HELD;
  vyx_standin_call_unref(call);
  return held;
}

// Takes the pieces over in every case. It returns true once a job has been attached and run; on
// false their temporary files are removed and `done` is not called.
bool WaitingTransfer::begin(std::optional<Failure> failure, std::vector<TransferPiece> pieces,
                            TransferPace pace, std::function<void(bool)> done) {
  if (!waiting()) {
    remove_temps(pieces);
    return false;
  }
  if (failure) {
    remove_temps(pieces);
    resolve(call_id_, std::move(failure));
    return false;
  }
  // Stored before run(), because the completion hook reaches the job through this member and needs
  // it to clean up. From now on waiting() is false, so a second begin() is turned away.
  job_ = std::make_shared<TransferJob>(std::move(pieces), pace, progress_, progress_data_,
                                       std::move(done));
  job_->run(call_id_);
  return true;
}

}  // namespace vyx::standin
