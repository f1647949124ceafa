/*
 * Compresses a file through zlib and replaces the original with the result. gzip_and_remove opens
 * the source, creates the target and hands both descriptors to compress; the source is removed
 * only after the target was closed without error. Another process may change the folder meanwhile,
 * so the source and a failed target are removed through unlink_if_same, which checks that the name
 * still stands for the recorded file. Fd closes what is still open on each early return.
 */
#include "client/src/logging/gzip_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "client/src/logging/regular_file.hpp"

namespace corvanes::logging {

namespace {

// Owns one descriptor. A negative value means there is nothing to close, which is the state
// release() leaves behind.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Error system_error(std::string_view what, const std::string& path, int code) {
  return Error(fmt::format("{} {}: {}", what, path, std::strerror(code)));
}

// An inode number is unique only within its device, so both are compared.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the entry `path` when it is still the file described by `info`.
int unlink_if_same(const std::string& path, const struct stat& info) {
  struct stat now {};
  if (::lstat(path.c_str(), &now) != 0) return errno;
  // A name that now stands for another file is left alone, and that counts as success.
  if (!same_file(now, info)) return 0;
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

// A new file at `path`, never an existing one; an entry already there is removed first.
Result<int> create_new(const std::string& path) {
  // Two attempts at most: the first EEXIST leads to the unlink and a second open, and an EEXIST
  // from that one is returned. A process that keeps recreating the name cannot hold the loop.
  for (bool retried = false;; retried = true) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    int code = errno;
    if (code != EEXIST || retried) return system_error("Unable to create", path, code);
    // A folder cannot be removed this way: it stays, and so does the failure.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return system_error("Unable to create", path, EEXIST);
  }
}

// Writes the bytes of `input` into the gzip stream over `output`, then sets the times of
// `output` to `times` and closes it.
std::optional<Error> compress(int input, const std::string& source, Fd& output, const std::string& target, int level,
                              const timespec times[2]) {
  // gzclose closes the descriptor it was given, but output must stay open for futimens, so zlib
  // gets a duplicate.
  int stream_fd = ::dup(output.get());
  if (stream_fd < 0) return system_error("Unable to start compressing into", target, errno);
  // zlib takes the level as a digit in the mode: level 6 gives "wb6".
  const std::string mode = fmt::format("wb{}", level);
  gzFile gz = gzdopen(stream_fd, mode.c_str());
  if (!gz) {
    ::close(stream_fd);
    return Error(fmt::format("Unable to start compressing into {}", target));
  }
  std::array<char, 64 * 1024> buffer;
  std::optional<Error> failure;
  for (;;) {
    ssize_t got = ::read(input, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      failure = system_error("Unable to read", source, errno);
      break;
    }
    if (got == 0) break;
    if (gzwrite(gz, buffer.data(), static_cast<unsigned>(got)) != static_cast<int>(got)) {
      int zerr = Z_OK;
      const char* text = gzerror(gz, &zerr);
      failure = Error(fmt::format("Unable to write {}: {}", target,
                                  zerr == Z_ERRNO ? std::strerror(errno) : (text ? text : "compression failed")));
      break;
    }
  }
  // Needed after a failure too, since it frees the stream and closes stream_fd. On success its
  // result matters: it writes the remaining compressed data and the gzip trailer.
  int closed = gzclose(gz);
  if (failure) return failure;
  if (closed != Z_OK) {
    return Error(fmt::format("Unable to finish {}: {}", target,
                             closed == Z_ERRNO ? std::strerror(errno) : "compression failed"));
  }
  // Set only after gzclose, whose last write would move the modification time again.
  if (::futimens(output.get(), times) != 0) return system_error("Unable to set the time of", target, errno);
  // release() comes first so that the destructor does not close the same number a second time.
  if (::close(output.release()) != 0) return system_error("Unable to finish", target, errno);
  return std::nullopt;
}

}  // namespace

Result<GzipOutcome> gzip_and_remove(const std::string& source, int level) {
  RegularFile opened = open_regular_file(source, O_RDONLY);
  if (opened.fd < 0) {
    if (opened.error == ENOENT) return GzipOutcome::Gone;
    return open_error("Unable to open", source, opened.error);
  }
  Fd input(opened.fd);
  const std::string target = source + ".gz";
  auto created = create_new(target);
  if (!created) return std::move(created).error();
  Fd output(*created);
  struct stat made {};
  if (::fstat(output.get(), &made) != 0) {
    // Saved first because unlink may overwrite errno.
    int code = errno;
    ::unlink(target.c_str());  // made a moment ago, with O_EXCL
    return system_error("Unable to create", target, code);
  }

  // futimens expects the access time first, then the modification time.
  const timespec times[2] = {opened.info.st_atim, opened.info.st_mtim};
  if (auto failure = compress(input.get(), source, output, target, level, times)) {
    // The result is ignored: the compression failure is the one to report.
    unlink_if_same(target, made);
    return std::move(*failure);
  }
  // ENOENT means the source has already gone, which is the wanted end state.
  if (int code = unlink_if_same(source, opened.info); code != 0 && code != ENOENT) {
    return system_error("Unable to remove compressed log file", source, code);
  }
  return GzipOutcome::Compressed;
}

}  // namespace corvanes::logging
