#pragma once

// Shared pieces of the SSO hand-over tests: a private temporary folder per test, the log lines
// of client::sso_ipc, awaiting futures on the default main context, counting descriptors and
// threads, and writers that speak to a pipe the way other processes could.

#include <fcntl.h>
#include <ftw.h>
#include <gio/gio.h>
#include <gio/gunixoutputstream.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/src/logging/logger.hpp"
#include "client/src/logging/sink.hpp"
#include "protocol/sso_info.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/rt/future.hpp"
#include "common/glib/rt/task.hpp"
#include "common/glib/tests/test_support.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::sso_ipc::testing {

using glib::testing::drain;
using glib::testing::run_until;

// --- log lines ----------------------------------------------------------------------------------

struct LogLine {
  logging::Level level;
  std::string message;
  bool operator==(const LogLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const LogLine& line) {
  return out << logging::level_name(line.level) << " " << line.message;
}

// Keeps what client::sso_ipc logs; installed once as the process's sink.
class CapturedLog final : public logging::Sink {
 public:
  static CapturedLog& get() {
    static CapturedLog* const log = [] {
      auto sink = std::make_unique<CapturedLog>();
      CapturedLog* raw = sink.get();
      if (!logging::Logger::install(std::move(sink))) ADD_FAILURE() << "a logger was installed already";
      logging::Logger::set_max_level(logging::Level::Trace);
      return raw;
    }();
    return *log;
  }

  void log(const logging::Record& record) noexcept override {
    std::lock_guard lock(mutex_);
    all_.push_back(std::string(record.message));
    if (record.target == "CorvanesClient" && record.module_path == "client::sso_ipc")
      lines_.push_back({record.level, std::string(record.message)});
  }

  std::vector<LogLine> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }
  // Every message of every module, for checks that a secret never shows up.
  std::vector<std::string> everything() {
    std::lock_guard lock(mutex_);
    return all_;
  }

 private:
  std::mutex mutex_;
  std::vector<LogLine> lines_;
  std::vector<std::string> all_;
};

// --- awaiting -----------------------------------------------------------------------------------

// Awaits `future` from a task on the default main context, iterating the context meanwhile.
template <class T>
Result<T> await_result(rt::Future<T> future) {
  auto out = std::make_shared<std::optional<Result<T>>>();
  rt::spawn_local([](rt::Future<T> future, std::shared_ptr<std::optional<Result<T>>> out) -> rt::Task<> {
    auto result = co_await future;
    out->emplace(std::move(result));
  }(std::move(future), out));
  if (!run_until([&] { return out->has_value(); })) return Error("the test gave up waiting");
  return std::move(**out);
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
inline Fd open_reader(const std::string& path) {
  return Fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

// Whether any writer has opened the pipe behind `reader` since it was opened: poll reports
// data or a hang-up only then.
inline bool writer_came(const Fd& reader) {
  struct pollfd ready {reader.get(), POLLIN, 0};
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
        g_output_stream_write_all_async(stream.get(), bytes->data(), bytes->size(),
                                        G_PRIORITY_DEFAULT, cancellable, done, data);
      },
      [stream, bytes](GAsyncResult* result, GError** error) {
        g_output_stream_write_all_finish(stream.get(), result, nullptr, error);
        g_output_stream_close(stream.get(), nullptr, nullptr);
      });
}

inline protocol::SsoInfo sso_info(std::string state, std::string_view code, std::string provider,
                                  std::string flow) {
  return {std::move(state), SecretText(code), std::move(provider), std::move(flow)};
}

// --- the fixture --------------------------------------------------------------------------------

// Every test works in a folder of its own; the log is emptied before each test.
class SsoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both programs ignore SIGPIPE; so does this one, for writers whose reader went away.
    std::signal(SIGPIPE, SIG_IGN);
    glib::Unique<GError> error;
    glib::Unique<gchar> dir(g_dir_make_tmp("corvanes-sso-XXXXXX", error.out()));
    ASSERT_TRUE(dir) << error->message;
    dir_ = dir.get();
    CapturedLog::get().take();
  }

  void TearDown() override {
    g_chmod(dir_.c_str(), 0700);
    nftw(
        dir_.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
    drain();
  }

  std::string path(const std::string& name = "pipe") const { return dir_ + "/" + name; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

}  // namespace corvanes::sso_ipc::testing
