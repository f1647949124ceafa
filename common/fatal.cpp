#include "common/fatal.hpp"

#include <unistd.h>

#include <cstdlib>

namespace corvanes {

[[noreturn]] void fatal(std::string_view message) noexcept {
  // write(2) directly: no allocation, no locks, works from any state.
  auto write_all = [](const char* data, size_t size) {
    while (size > 0) {
      ssize_t n = ::write(STDERR_FILENO, data, size);
      if (n <= 0) return;
      data += n;
      size -= static_cast<size_t>(n);
    }
  };
  write_all(message.data(), message.size());
  write_all("\n", 1);
  std::abort();
}

}  // namespace corvanes
