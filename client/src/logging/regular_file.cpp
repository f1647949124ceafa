#include "client/src/logging/regular_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstring>

namespace corvanes::logging {

RegularFile open_regular_file(const std::string& path, int flags) noexcept {
  RegularFile file;
  // O_NONBLOCK: opening a FIFO for writing would otherwise wait for a reader.
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    file.error = errno;
    return file;
  }
  if (::fstat(fd, &file.info) != 0) {
    file.error = errno;
    ::close(fd);
    return file;
  }
  if (!S_ISREG(file.info.st_mode)) {
    file.error = kNotARegularFile;
    ::close(fd);
    return file;
  }
  // Writing through another name of a file elsewhere would change that file.
  if ((flags & O_ACCMODE) != O_RDONLY && file.info.st_nlink > 1) {
    file.error = kHasOtherLinks;
    ::close(fd);
    return file;
  }
  // Back to blocking writes (a regular file ignores the flag, but nothing relies on that).
  const int status = ::fcntl(fd, F_GETFL);
  if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
    file.error = errno;
    ::close(fd);
    return file;
  }
  file.fd = fd;
  return file;
}

Error open_error(std::string_view what, const std::string& path, int error) {
  if (error == kNotARegularFile) return Error(fmt::format("{} {}: not a regular file", what, path));
  if (error == kHasOtherLinks) return Error(fmt::format("{} {}: it has other hard links", what, path));
  struct stat info {};
  // ELOOP also stands for a loop of links higher up in the path.
  if (error == ELOOP && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    return Error(fmt::format("{} {}: it is a symbolic link", what, path));
  }
  return Error(fmt::format("{} {}: {}", what, path, std::strerror(error)));
}

}  // namespace corvanes::logging
