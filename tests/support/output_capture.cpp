/*
 * Points a descriptor at a temporary file and puts the original back from a duplicate kept in
 * saved_, where -1 means that no capture is running.
 */
#include "tests/support/output_capture.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "common/glib/unique.hpp"

namespace corvanes::testing {

OutputCapture::OutputCapture(int fd) : fd_(fd) {
  glib::Unique<GError> error;
  glib::Unique<gchar> path;
  int file = g_file_open_tmp("corvanes-capture-XXXXXX", path.out(), error.out());
  if (file < 0) throw std::runtime_error(std::string("no file to capture into: ") + error->message);
  path_ = path.get();
  std::fflush(nullptr);
  saved_ = ::dup(fd_);
  ::dup2(file, fd_);
  ::close(file);
}

OutputCapture::~OutputCapture() { finish(); }

std::string OutputCapture::finish() {
  // The destructor comes here too, so after an explicit finish() nothing is restored, closed or
  // deleted a second time.
  if (saved_ < 0) return written_;
  std::fflush(nullptr);
  ::dup2(saved_, fd_);
  ::close(saved_);
  saved_ = -1;
  glib::Unique<gchar> text;
  gsize size = 0;
  // If the file cannot be read, written_ stays empty and so does the answer.
  if (g_file_get_contents(path_.c_str(), text.out(), &size, nullptr)) written_.assign(text.get(), size);
  g_unlink(path_.c_str());
  return written_;
}

}  // namespace corvanes::testing
