/*
 * Gives the logger's tests their files, environment, clock and thread signal, and checks what a
 * rotating log leaves on disk. soak_message and soak_level derive a line from its thread and
 * number alone, so read_soak_line can work back from a written line to those two numbers.
 * read_rotated_files gathers a folder's lines with the other file helpers here. Those that read or
 * write a file's content throw std::runtime_error on failure, while read_rotated_files reports
 * mismatches through gtest.
 */
#include "client/tests/support/logging_test_support.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace corvanes::logging::testing {

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // The old value is copied before the change, since getenv's pointer may not outlive g_setenv. An
  // empty old_ means the variable was unset, and the destructor then unsets it again.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    g_setenv(name, value->c_str(), TRUE);
  } else {
    g_unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    g_setenv(name_.c_str(), old_->c_str(), TRUE);
  } else {
    g_unsetenv(name_.c_str());
  }
}

ScopedUmask::ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
ScopedUmask::~ScopedUmask() { ::umask(old_); }

void write_file(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string read_gzip(const std::string& path) {
  gzFile gz = gzopen(path.c_str(), "rb");
  if (!gz) throw std::runtime_error("cannot open " + path);
  std::string text;
  char buffer[16384];
  int got;
  while ((got = gzread(gz, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  gzclose(gz);
  // got is 0 at the end of the data and negative on an error; testing it after gzclose releases
  // the handle on both paths.
  if (got < 0) throw std::runtime_error("cannot decompress " + path);
  return text;
}

bool gzip_test_passes(const std::string& path) {
  const gchar* argv[] = {"gzip", "-t", path.c_str(), nullptr};
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                    nullptr, &status, &error)) {
    g_error_free(error);
    return false;
  }
  return g_spawn_check_wait_status(status, nullptr);
}

void set_mtime(const std::string& path, WallTime time) {
  timespec times[2] = {{time.seconds, time.nanoseconds}, {time.seconds, time.nanoseconds}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set the time of " + path);
  }
}

mode_t mode_of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path);
  return info.st_mode & 07777;
}

bool exists(const std::string& path) {
  struct stat info {};
  // lstat looks at a link itself, so a link whose target is gone still exists here, while mode_of
  // follows it.
  return ::lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string soak_message(int thread, int number) {
  std::string id = fmt::format("t={} n={}", thread, number);
  // For thread 2 and number 7 this is "t=2 n=7", then 180 times "c", then "t=2 n=7" again.
  return fmt::format("{} {} {}", id, std::string(180, static_cast<char>('a' + thread)), id);
}

Level soak_level(int number) { return number % 3 == 0 ? Level::Warn : Level::Info; }

std::optional<SoakLine> read_soak_line(const std::string& line) {
  static const std::regex shape(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d\.\d\dZ \[ Native \]: \[(INFO|WARN)\] (t=(\d) n=(\d+)) ([a-z])+ (t=\d n=\d+)$)");
  std::smatch match;
  // Groups 2 and 6 are the head and the tail: they differ when the two ends come from different
  // messages.
  if (!std::regex_match(line, match, shape) || match[2] != match[6]) return std::nullopt;
  const SoakLine soak{std::stoi(match[3]), std::stoi(match[4])};
  if (match[5] != std::string(1, static_cast<char>('a' + soak.thread))) return std::nullopt;
  if (match[1] != (soak_level(soak.number) == Level::Warn ? "WARN" : "INFO")) return std::nullopt;
  return soak;
}

void read_rotated_files(const std::string& folder, const std::string& name, std::uint64_t limit,
                        std::vector<std::string>& kept) {
  const std::string path = folder + "/" + name;
  std::vector<std::string> expected_names = {name};
  for (int number = 1; number <= 10; ++number) expected_names.push_back(name + "." + std::to_string(number) + ".gz");
  // folder_names sorts as strings, which puts name.10.gz before name.2.gz, so the expected list
  // needs the same order.
  std::sort(expected_names.begin(), expected_names.end());
  ASSERT_EQ(folder_names(folder), expected_names);
  // Higher numbers are older copies: counting down from 10 and adding the live file last keeps the
  // lines in logged order.
  for (int number = 10; number >= 1; --number) {
    const std::string rotated = path + "." + std::to_string(number) + ".gz";
    // Needed beside read_gzip, because gzread hands back a file without a gzip header as it is.
    EXPECT_TRUE(gzip_test_passes(rotated)) << rotated;
    auto lines = split_lines(read_gzip(rotated));
    EXPECT_EQ(lines.size(), limit) << rotated;
    kept.insert(kept.end(), lines.begin(), lines.end());
  }
  for (auto& line : split_lines(read_file(path))) kept.push_back(std::move(line));
}

void ManualClock::set(std::optional<WallTime> now) {
  std::lock_guard hold(mutex_);
  now_ = now;
}

Clock ManualClock::clock() {
  // The lambda holds a pointer to this ManualClock, which must outlive the Clock. It reads now_
  // when called, and so sees later calls of set.
  return Clock([this] {
    std::lock_guard hold(mutex_);
    return now_;
  });
}

void Event::set() {
  {
    std::lock_guard hold(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

void Event::wait() {
  std::unique_lock hold(mutex_);
  // The predicate is tested before sleeping, so a wait that begins after set returns at once.
  changed_.wait(hold, [this] { return set_; });
}

bool Event::is_set() {
  std::lock_guard hold(mutex_);
  return set_;
}

}  // namespace corvanes::logging::testing
