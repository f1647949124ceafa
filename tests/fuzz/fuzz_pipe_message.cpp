// The SSO hand-over as the waiting client reads it: read_pipe_message on a named pipe that a
// writer fills in chunks of any size. The first input byte picks the largest message accepted
// (0: the client's own limit, otherwise a small one the input can pass), then come the chunks:
// a length byte (its low seven bits the chunk's length, its high bit "let the reader run before
// the next chunk") and that many bytes.
//
// Checks: the reader gives exactly the bytes written, or fails with "message too large" when
// they are more than the limit.

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "client/src/sso/pipe_message_reader.hpp"
#include "common/glib/unique.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

using corvanes::SecretText;
namespace sso = corvanes::sso;

std::string& pipe_folder() {
  static std::string folder;
  return folder;
}

void remove_pipe_folder() {
  g_remove((pipe_folder() + "/pipe").c_str());
  g_rmdir(pipe_folder().c_str());
}

// A named pipe in a folder of this process's own; a writer that outlives the reader gets EPIPE,
// not the signal.
const std::string& pipe_path() {
  static const std::string path = [] {
    signal(SIGPIPE, SIG_IGN);
    gchar* folder = g_dir_make_tmp("fuzz-pipe-message-XXXXXX", nullptr);
    if (!folder) std::abort();
    pipe_folder() = folder;
    g_free(folder);
    std::atexit(remove_pipe_folder);
    std::string made = pipe_folder() + "/pipe";
    if (mkfifo(made.c_str(), 0700) != 0) std::abort();
    return made;
  }();
  return path;
}

struct ReadOutcome {
  bool done = false;
  SecretText text;
  corvanes::glib::Unique<GError> error;
};

void on_read(GObject*, GAsyncResult* result, gpointer data) {
  auto* outcome = static_cast<ReadOutcome*>(data);
  outcome->text = sso::read_pipe_message_finish(result, outcome->error.out());
  outcome->done = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t max_size = data[0] == 0 ? sso::kMaxPipeMessageSize : data[0];
  const std::string& path = pipe_path();

  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  ReadOutcome outcome;
  sso::read_pipe_message_async(path, max_size, nullptr, on_read, &outcome);
  FUZZ_CHECK(!outcome.done, "the read ended before a writer came");

  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  FUZZ_CHECK(fd >= 0, g_strerror(errno));
  std::string written;
  bool reader_gone = false;
  std::size_t at = 1;
  while (at < size && !reader_gone) {
    const bool let_run = data[at] & 0x80;
    const std::size_t length = std::min<std::size_t>(data[at] & 0x7f, size - at - 1);
    std::string_view chunk = corvanes::fuzz::as_text(data + at + 1, length);
    at += 1 + length;
    while (!chunk.empty()) {
      const ssize_t count = ::write(fd, chunk.data(), chunk.size());
      if (count > 0) {
        written.append(chunk.substr(0, static_cast<std::size_t>(count)));
        chunk.remove_prefix(static_cast<std::size_t>(count));
      } else if (count < 0 && errno == EAGAIN) {
        g_main_context_iteration(context, TRUE);  // the pipe is full: the reader empties it
      } else {
        FUZZ_CHECK(count < 0 && errno == EPIPE, g_strerror(errno));
        reader_gone = true;
        break;
      }
    }
    if (let_run)
      while (g_main_context_iteration(context, FALSE)) {
      }
  }
  ::close(fd);
  while (!outcome.done) g_main_context_iteration(context, TRUE);
  g_main_context_pop_thread_default(context);
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_unref(context);

  if (written.size() <= max_size) {
    FUZZ_CHECK(!outcome.error, outcome.error ? outcome.error->message : "");
    FUZZ_CHECK(outcome.text.as_str() == written, "read " + std::to_string(outcome.text.size()) + " of " +
                                                     std::to_string(written.size()) + " bytes written");
  } else {
    FUZZ_CHECK(outcome.error && g_error_matches(outcome.error.get(), G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE),
               outcome.error ? outcome.error->message : "no failure for " + std::to_string(written.size()) + " bytes");
  }
  return 0;
}
