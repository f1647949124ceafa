#pragma once

// Helpers for the logger's tests: file contents (plain and gzip), modification times, the
// environment and umask for a scope, a clock the test moves and a one-shot event. Temporary
// folders, standard error capture and the recording sink are the shared ones (tests/support).

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/logging/clock.hpp"
#include "client/src/logging/level.hpp"
#include "client/tests/support/recording_sink.hpp"
#include "tests/support/output_capture.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/text_lines.hpp"

namespace corvanes::logging::testing {

using corvanes::testing::LogEntry;
using corvanes::testing::OutputCapture;
using corvanes::testing::RecordingSink;
using corvanes::testing::split_lines;
using corvanes::testing::TempFolder;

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

void write_file(const std::string& path, std::string_view content);
std::string read_file(const std::string& path);
// The decompressed content of a gzip file.
std::string read_gzip(const std::string& path);
// Whether `gzip -t` accepts the file.
bool gzip_test_passes(const std::string& path);
// Sets the modification time of `path` (of a link itself, not its target).
void set_mtime(const std::string& path, WallTime time);
mode_t mode_of(const std::string& path);
bool exists(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::string& folder);

// The soak tests' lines: line `number` of thread `thread` (0 to 9), long, with a tail that repeats
// its head so that a torn line cannot pass; every third is at Warn, the others at Info.
std::string soak_message(int thread, int number);
Level soak_level(int number);
// Where a soak line as the dispatcher wrote it (without its line feed) came from; nothing when it
// is not whole and well-formed (its shape, its repeated head, its thread's letter, its level).
struct SoakLine {
  int thread = 0;
  int number = 0;
};
std::optional<SoakLine> read_soak_line(const std::string& line);
// What a rotating file keeps once it has rotated more than ten times: the folder holds `name`
// and its ten gzip copies and nothing else, each copy passes gzip -t and holds exactly `limit`
// lines. `kept` gets every line of them, oldest first (use with ASSERT_NO_FATAL_FAILURE).
void read_rotated_files(const std::string& folder, const std::string& name, std::uint64_t limit,
                        std::vector<std::string>& kept);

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
