#include "client/src/logging/gzip_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace corvanes::logging {

namespace {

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

}  // namespace

Result<void> gzip_file(const std::string& source, const std::string& target, int level) {
  Fd input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (input.get() < 0) return system_error("Unable to open", source, errno);
  Fd output(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (output.get() < 0) return system_error("Unable to create", target, errno);

  const std::string mode = fmt::format("wb{}", level);
  gzFile gz = gzdopen(output.get(), mode.c_str());
  if (!gz) {
    ::unlink(target.c_str());
    return Error(fmt::format("Unable to start compressing into {}", target));
  }
  output.release();  // gzclose closes it

  std::array<char, 64 * 1024> buffer;
  std::optional<Error> failure;
  for (;;) {
    ssize_t got = ::read(input.get(), buffer.data(), buffer.size());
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
  int closed = gzclose(gz);
  if (!failure && closed != Z_OK) {
    failure = Error(fmt::format("Unable to finish {}: {}", target,
                                closed == Z_ERRNO ? std::strerror(errno) : "compression failed"));
  }
  if (failure) {
    ::unlink(target.c_str());
    return std::move(*failure);
  }
  return {};
}

}  // namespace corvanes::logging
