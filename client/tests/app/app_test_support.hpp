#pragma once

// Shared pieces of the application tests: a private HOME and XDG folders per test process, the
// build tree's settings schemas with the memory backend, the client's log lines, and waiting on
// the default main context.

#include <ftw.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/src/logging/logger.hpp"
#include "client/src/logging/sink.hpp"
#include "common/glib/rt/future.hpp"
#include "common/glib/rt/task.hpp"
#include "common/glib/tests/test_support.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::app::testing {

using glib::testing::drain;
using glib::testing::run_until;

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    glib::Unique<GError> error;
    glib::Unique<gchar> path(g_dir_make_tmp("corvanes-app-test-XXXXXX", error.out()));
    if (!path) ADD_FAILURE() << "no temporary folder: " << error->message;
    path_ = path ? path.get() : "";
  }
  ~TempFolder() {
    if (path_.empty()) return;
    nftw(
        path_.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Points HOME, the XDG folders and GSettings at private places for the whole test process.
// Call before GLib reads any of them (the first thing in a test binary).
// The folder goes when the process exits.
inline const TempFolder& use_private_environment() {
  static const TempFolder home;
  static const bool set = [] {
    g_setenv("HOME", home.path().c_str(), TRUE);
    g_setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), TRUE);
    g_setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), TRUE);
    g_setenv("GSETTINGS_SCHEMA_DIR", CORVANES_CLIENT_SCHEMA_DIR, TRUE);
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    return true;
  }();
  (void)set;
  return home;
}

// --- log lines --------------------------------------------------------------------------------

// Keeps every record the client logs; installed once as the process's sink, at Debug, so that
// the application's own logger set-up finds a logger in place and leaves it.
class CapturedLog final : public logging::Sink {
 public:
  static CapturedLog& get() {
    static CapturedLog* const log = [] {
      auto sink = std::make_unique<CapturedLog>();
      CapturedLog* raw = sink.get();
      if (!logging::Logger::install(std::move(sink))) ADD_FAILURE() << "a logger was installed already";
      logging::Logger::set_max_level(logging::Level::Debug);
      return raw;
    }();
    return *log;
  }

  void log(const logging::Record& record) noexcept override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(logging::level_name(record.level)) + " " + std::string(record.message));
  }

  // The lines since the last call, as "LEVEL message".
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// --- awaiting ---------------------------------------------------------------------------------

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

}  // namespace corvanes::app::testing
