#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace corvanes::logging {

// A file opened by open_regular_file: its descriptor (the caller closes it) and its status,
// or, when `fd` is negative, why it was not opened.
struct RegularFile {
  int fd = -1;
  // errno of the failure, kNotARegularFile or kHasOtherLinks.
  int error = 0;
  struct stat info {};
};

inline constexpr int kNotARegularFile = -1;
inline constexpr int kHasOtherLinks = -2;

// Opens `path` with `flags` (O_RDONLY, O_RDWR | O_APPEND | O_CREAT, ...) only when what is at
// that name is a regular file: a symbolic link there is not followed (O_NOFOLLOW; with
// O_CREAT not even a dangling one is), and a FIFO or device opened by mistake neither blocks
// the open nor stays open. Opened for writing, a file with more than one name (a hard link
// planted at the log's name) is refused as a symbolic link is. A file it creates gets the
// default permissions.
RegularFile open_regular_file(const std::string& path, int flags) noexcept;

// "<what> <path>: <reason>" for a failed open_regular_file: "it is a symbolic link", "not a
// regular file", "it has other hard links" or the system's text for the error.
Error open_error(std::string_view what, const std::string& path, int error);

}  // namespace corvanes::logging
