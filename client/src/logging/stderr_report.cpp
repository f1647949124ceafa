#include "client/src/logging/stderr_report.hpp"

#include <errno.h>
#include <sys/uio.h>
#include <unistd.h>

namespace corvanes::logging {

void report_to_stderr(std::string_view text) noexcept {
  // One writev for the text and its line feed, so that the report stays one piece unless it
  // is very long; the rest follows if the kernel took only part of it.
  char line_feed = '\n';
  iovec parts[2] = {{const_cast<char*>(text.data()), text.size()}, {&line_feed, 1}};
  int count = 2;
  iovec* next = parts;
  while (count > 0) {
    ssize_t written = ::writev(STDERR_FILENO, next, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    auto done = static_cast<size_t>(written);
    while (count > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
}

}  // namespace corvanes::logging
