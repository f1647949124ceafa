#pragma once

#include <unistd.h>  // STDOUT_FILENO, STDERR_FILENO

#include <string>

namespace corvanes::testing {

// Sends what is written to one of the process's descriptors (standard output or error, say)
// into a temporary file while it lives, and answers it when finished. The C streams are flushed
// at both ends, so what went through them lands on the right side.
class OutputCapture {
 public:
  // Throws std::runtime_error when there is no temporary file to capture into.
  explicit OutputCapture(int fd);
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Stops capturing and answers what was written; later calls answer the same.
  std::string finish();

 private:
  int fd_;
  int saved_ = -1;
  std::string path_;
  std::string written_;
};

}  // namespace corvanes::testing
