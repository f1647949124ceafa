#pragma once

// Shared pieces of the SSO hand-over tests: a private temporary folder per test, the log lines
// of client::sso_ipc, counting descriptors and threads, and writers that speak to a pipe the way
// other processes could. The captured log and the waits on the main context are the shared ones
// (tests/support); criticals stop every SSO test.

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixoutputstream.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/tests/support/recording_sink.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/rt/future.hpp"
#include "common/glib/unique.hpp"
#include "protocol/sso_info.hpp"
#include "tests/support/await_result.hpp"
#include "tests/support/fatal_criticals.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/temp_folder.hpp"

namespace corvanes::sso::testing {

using corvanes::testing::await_result;
using corvanes::testing::captured_log;
using corvanes::testing::drain;
using corvanes::testing::run_until;
using corvanes::testing::TempFolder;

// --- log lines ----------------------------------------------------------------------------------

// What client::sso_ipc logged since the last take, as "LEVEL message"; what other modules
// logged goes with it. captured_log().everything() still has every message.
inline std::vector<std::string> take_sso_lines() {
  std::vector<std::string> lines;
  for (const auto& entry : captured_log().take())
    if (entry.target == "CorvanesClient" && entry.module_path == "client::sso_ipc") lines.push_back(entry.line());
  return lines;
}

// --- the process --------------------------------------------------------------------------------

inline int count_entries(const char* folder) {
  glib::Unique<GDir> dir(g_dir_open(folder, 0, nullptr));
  int count = 0;
  while (dir && g_dir_read_name(dir.get())) ++count;
  return count;
}
inline int open_descriptors() { return count_entries("/proc/self/fd"); }
inline int threads() { return count_entries("/proc/self/task"); }

// --- the file system ----------------------------------------------------------------------------

inline bool exists(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}
inline bool is_fifo(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}
inline std::string contents(const std::string& path) {
  glib::Unique<gchar> text;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), text.out(), &size, nullptr)) return "<unreadable>";
  return std::string(text.get(), size);
}

// A descriptor that the test closes by itself going away.
class Fd {
 public:
  Fd() noexcept = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const noexcept { return fd_; }
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// The reading end of a named pipe, held open the way a waiting instance would.
inline Fd open_reader(const std::string& path) { return Fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)); }

// Whether any writer has opened the pipe behind `reader` since it was opened: poll reports
// data or a hang-up only then.
inline bool writer_came(const Fd& reader) {
  struct pollfd ready {
    reader.get(), POLLIN, 0
  };
  return poll(&ready, 1, 0) > 0;
}

// A writer on the default main context: opens the pipe (its reader must be open), writes
// `text` and closes it, all without blocking the thread. Completes with the outcome of the
// opening and the write.
inline rt::Future<void> write_and_close(const std::string& path, std::string text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::string opening_error = g_strerror(errno);
    return rt::Future<void>(
        [&](GCancellable*, GAsyncReadyCallback done, gpointer data) {
          g_task_report_new_error(nullptr, done, data, nullptr, G_IO_ERROR, G_IO_ERROR_FAILED, "%s",
                                  opening_error.c_str());
        },
        [](GAsyncResult* result, GError** error) { g_task_propagate_boolean(G_TASK(result), error); });
  }
  auto stream = glib::Ref<GOutputStream>::adopt(g_unix_output_stream_new(fd, TRUE));
  auto bytes = std::make_shared<std::string>(std::move(text));
  return rt::Future<void>(
      [stream, bytes](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        g_output_stream_write_all_async(stream.get(), bytes->data(), bytes->size(), G_PRIORITY_DEFAULT, cancellable,
                                        done, data);
      },
      [stream, bytes](GAsyncResult* result, GError** error) {
        g_output_stream_write_all_finish(stream.get(), result, nullptr, error);
        g_output_stream_close(stream.get(), nullptr, nullptr);
      });
}

// Fills the pipe at `path` (whose reader must be open) until it takes no more, the way a
// reader that never reads leaves it; returns how many bytes went in, all of them 'x'.
inline std::size_t fill_pipe(const std::string& path) {
  Fd writer(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (writer.get() < 0) {
    ADD_FAILURE() << "cannot open " << path << " for writing: " << g_strerror(errno);
    return 0;
  }
  const std::string chunk(4096, 'x');
  std::size_t total = 0;
  // Whole chunks first, then single bytes into whatever room is left.
  for (std::size_t size : {chunk.size(), std::size_t{1}}) {
    for (;;) {
      ssize_t written = ::write(writer.get(), chunk.data(), size);
      if (written <= 0) break;
      total += static_cast<std::size_t>(written);
    }
  }
  return total;
}

inline protocol::SsoInfo sso_info(std::string state, std::string_view code, std::string provider, std::string flow) {
  return {std::move(state), SecretText(code), std::move(provider), std::move(flow)};
}

// --- the fixture --------------------------------------------------------------------------------

// Every test works in a folder of its own; the log is emptied before each test.
class SsoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both programs ignore SIGPIPE; so does this one, for writers whose reader went away.
    std::signal(SIGPIPE, SIG_IGN);
    folder_.emplace();
    captured_log().take();
  }

  void TearDown() override {
    folder_.reset();
    drain();
  }

  std::string path(const std::string& name = "pipe") const { return *folder_ / name; }
  const std::string& dir() const { return folder_->path(); }

 private:
  std::optional<TempFolder> folder_;
};

}  // namespace corvanes::sso::testing
