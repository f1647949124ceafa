#pragma once

// Helpers for the logger's tests: temporary folders, file contents (plain and gzip),
// modification times, standard error capture, a recording sink and a one-shot event.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/logging/clock.hpp"
#include "client/src/logging/sink.hpp"

namespace corvanes::logging::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Sets (or, with no value, unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Sets the process umask for the life of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();

 private:
  mode_t old_;
};

// Collects everything written to standard error (file descriptor 2) while it lives.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  // What was written so far; ends the capture.
  std::string finish();

 private:
  int saved_ = -1;
  std::string file_;
  bool finished_ = false;
};

void write_file(const std::string& path, std::string_view content);
std::string read_file(const std::string& path);
// The decompressed content of a gzip file.
std::string read_gzip(const std::string& path);
// Whether `gzip -t` accepts the file.
bool gzip_test_passes(const std::string& path);
std::vector<std::string> split_lines(std::string_view text);  // without the line feeds
// Sets the modification time of `path` (of a link itself, not its target).
void set_mtime(const std::string& path, WallTime time);
mode_t mode_of(const std::string& path);
bool exists(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::string& folder);

// A clock whose time the test moves.
class ManualClock {
 public:
  explicit ManualClock(std::optional<WallTime> now) : now_(now) {}
  void set(std::optional<WallTime> now);
  Clock clock();

 private:
  std::mutex mutex_;
  std::optional<WallTime> now_;
};

// A sink that keeps every record.
class RecordingSink final : public Sink {
 public:
  struct Entry {
    Level level;
    std::string target;
    std::string module_path;
    std::string message;
    bool operator==(const Entry&) const = default;
    friend void PrintTo(const Entry& entry, std::ostream* out) {
      *out << "{" << static_cast<int>(entry.level) << ", " << entry.target << ", " << entry.module_path << ", \""
           << entry.message << "\"}";
    }
  };

  void log(const Record& record) noexcept override;
  std::vector<Entry> take();

 private:
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

// Something that happens once, for threads to wait for: set by one, awaited by any.
class Event {
 public:
  void set();
  void wait();
  bool is_set();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

}  // namespace corvanes::logging::testing
