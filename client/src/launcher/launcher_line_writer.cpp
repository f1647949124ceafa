#include "client/src/launcher/launcher_line_writer.hpp"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

#include "common/glib/unique.hpp"

namespace corvanes::launcher {
namespace {

// Blocks SIGPIPE on this thread while it lives; a SIGPIPE that a write raised meanwhile is
// taken off the thread before the old mask comes back, unless one was pending already.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
  }
  ~SigpipeBlock() {
    if (!was_pending_) {
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        timespec now{};
        while (sigtimedwait(&pipe_, nullptr, &now) == -1 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_;
  sigset_t saved_;
  bool was_pending_ = false;
};

}  // namespace

Result<void> write_launcher_line(GOutputStream* stream, std::string_view line) {
  SigpipeBlock block;
  glib::Unique<GError> error;
  gsize written = 0;
  if (!g_output_stream_write_all(stream, line.data(), line.size(), &written, nullptr, error.out()) ||
      !g_output_stream_flush(stream, nullptr, error.out()))
    return Error::from_gerror(error.get());
  return {};
}

}  // namespace corvanes::launcher
