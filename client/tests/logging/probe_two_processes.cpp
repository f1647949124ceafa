// Probe: two client processes that set up their logging within one clock second write files of
// their own, each under a name that is the stem and that second, and each keeps every line it
// wrote, in order, through its rotations, while the other writes and rotates at the same time,
// also when the second starts while the first is in the middle of a rotation. Each process is a
// child forked by the probe (the logger is set up once per process).

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "client/src/logging/log.hpp"
#include "client/src/logging/log_manager.hpp"
#include "client/src/logging/log_utils.hpp"
#include "client/src/logging/logger.hpp"
#include "client/src/logging/rotating_file_writer.hpp"
#include "client/tests/support/logging_test_support.hpp"
#include "tests/support/time_scale.hpp"

namespace corvanes::logging {
namespace {
namespace probe_two_processes {

using namespace testing;
using ::testing::ElementsAre;

constexpr auto kLog = LogTarget::client("client::tests::probe_two_processes");
constexpr WallTime kSameSecond = {1709647629, 250'000'000};  // 2024-03-05T14:07:09.25Z
constexpr std::uint64_t kLinesPerFile = 100;
constexpr int kLines = 250;  // two rotations each

std::string line_of(char process, int number) { return fmt::format("process {} line {}", process, number); }

// Waits up to 30 s (scaled) for a byte on `fd`; false when none comes.
bool read_byte(int fd, char& byte) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(corvanes::testing::scaled(std::chrono::seconds(30)).count())) != 1)
    return false;
  return ::read(fd, &byte, 1) == 1;
}

// A child that sets up its logging with the shared clock, says so on `ready`, waits for a byte
// on `go`, writes its lines and ends. Never returns.
[[noreturn]] void child(char process, int ready, int go) {
  auto set_up = setup_logging(LogConfig{"CorVanesClient", kLinesPerFile, 30}, Level::Info, Clock::fixed(kSameSecond));
  const char state = set_up.ok() ? 'r' : 'f';
  if (::write(ready, &state, 1) != 1 || !set_up.ok()) ::_exit(2);
  char byte = 0;
  if (::read(go, &byte, 1) != 1) ::_exit(3);
  for (int i = 1; i <= kLines; ++i) logging::info(kLog, "{}", line_of(process, i));
  Logger::flush();
  ::_exit(0);
}

// The messages of the lines of a log file's text.
std::vector<std::string> messages(const std::string& text) {
  std::vector<std::string> out;
  const std::regex line(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d\.\d\dZ \[ Native \]: \[INFO\] (.*)$)");
  for (const std::string& l : split_lines(text)) {
    if (l.empty()) continue;
    std::smatch match;
    if (std::regex_match(l, match, line))
      out.push_back(match[1]);
    else
      out.push_back("(not a log line) " + l);
  }
  return out;
}

// Two current files in `logs`, the second's name numbered, each with its two compressed rotated
// files and nothing else; each name holds the lines of one process only, all of them, in order
// (the oldest rotated file first). `first_writer` is the process that has the first name, or
// '?' when either may have it.
void expect_a_file_of_its_own_each(const std::string& logs, char first_writer) {
  const std::string first = "CorVanesClient_2024_03_05_14_07_09.log";
  const std::string second = "CorVanesClient_2024_03_05_14_07_09_2.log";
  EXPECT_THAT(folder_names(logs),
              ElementsAre(first, first + ".1.gz", first + ".2.gz", second, second + ".1.gz", second + ".2.gz"));

  std::vector<char> writers;
  for (const std::string& name : {first, second}) {
    SCOPED_TRACE(name);
    const std::string path = logs + "/" + name;
    std::vector<std::string> kept = messages(read_gzip(path + ".2.gz"));
    EXPECT_EQ(kept.size(), kLinesPerFile);
    std::vector<std::string> newer = messages(read_gzip(path + ".1.gz"));
    EXPECT_EQ(newer.size(), kLinesPerFile);
    kept.insert(kept.end(), newer.begin(), newer.end());
    std::vector<std::string> current = messages(read_file(path));
    kept.insert(kept.end(), current.begin(), current.end());
    ASSERT_FALSE(kept.empty());
    const char process = kept.front().size() > 8 ? kept.front()[8] : '?';
    writers.push_back(process);
    std::vector<std::string> expected;
    for (int i = 1; i <= kLines; ++i) expected.push_back(line_of(process, i));
    EXPECT_EQ(kept, expected);
  }
  if (first_writer == '?') std::sort(writers.begin(), writers.end());
  if (first_writer == 'B') {
    EXPECT_THAT(writers, ElementsAre('B', 'A'));
  } else {
    EXPECT_THAT(writers, ElementsAre('A', 'B'));
  }
}

struct Child {
  char process;
  pid_t pid = -1;
  int ready[2] = {-1, -1};
  int go[2] = {-1, -1};
};

// Forks `c`, a child() whose ends of the pipes are closed here.
void start(Child& c) {
  ASSERT_EQ(::pipe(c.ready), 0);
  ASSERT_EQ(::pipe(c.go), 0);
  c.pid = ::fork();
  ASSERT_GE(c.pid, 0);
  if (c.pid == 0) child(c.process, c.ready[1], c.go[0]);
  ::close(c.ready[1]);
  ::close(c.go[0]);
}

void expect_set_up(Child& c) {
  char state = 0;
  ASSERT_TRUE(read_byte(c.ready[0], state)) << c.process << " did not set up its logging in time";
  EXPECT_EQ(state, 'r') << c.process << " could not set up its logging";
}

void expect_ended_well(Child& c) {
  int status = 0;
  ASSERT_EQ(::waitpid(c.pid, &status, 0), c.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.process << " ended with " << status;
  ::close(c.ready[0]);
  ::close(c.go[1]);
}

TEST(ProbeTwoProcesses, EachKeepsAFileOfItsOwnAndEveryLineThroughItsRotations) {
  TempFolder root;
  ScopedEnv xdg("XDG_DATA_HOME", root / "data");
  const std::string logs = log_utils::log_folder_location();

  Child children[] = {{'A'}, {'B'}};
  for (Child& c : children) ASSERT_NO_FATAL_FAILURE(start(c));
  // Both have set up their logging before either writes; then they write at the same time.
  for (Child& c : children) ASSERT_NO_FATAL_FAILURE(expect_set_up(c));
  for (Child& c : children) ASSERT_EQ(::write(c.go[1], "g", 1), 1);
  for (Child& c : children) ASSERT_NO_FATAL_FAILURE(expect_ended_well(c));

  expect_a_file_of_its_own_each(logs, '?');
}

// The second process starts, in the same second, while the first is in the middle of its first
// rotation: its file has its rotated name and the new one has not taken the name yet. A
// rotation that left the name free for that moment would give the second process the first
// one's name, and the first would go on writing into the second's file.
TEST(ProbeTwoProcesses, OneStartedWhileTheOtherRotatesTakesANameOfItsOwn) {
  TempFolder root;
  ScopedEnv xdg("XDG_DATA_HOME", root / "data");
  const std::string logs = log_utils::log_folder_location();

  // The first process says when it is in the middle of its first rotation, and waits there.
  int middle[2] = {-1, -1};
  int resume[2] = {-1, -1};
  ASSERT_EQ(::pipe(middle), 0);
  ASSERT_EQ(::pipe(resume), 0);
  Child first{'A'};
  ASSERT_EQ(::pipe(first.ready), 0);
  ASSERT_EQ(::pipe(first.go), 0);
  first.pid = ::fork();
  ASSERT_GE(first.pid, 0);
  if (first.pid == 0) {
    RotatingFileWriter::set_rotation_hook_for_testing([&middle, &resume, done = false]() mutable {
      if (std::exchange(done, true)) return;
      char byte = 'm';
      if (::write(middle[1], &byte, 1) != 1 || !read_byte(resume[0], byte)) ::_exit(4);
    });
    child(first.process, first.ready[1], first.go[0]);
  }
  ::close(first.ready[1]);
  ::close(first.go[0]);
  ::close(middle[1]);
  ::close(resume[0]);

  ASSERT_NO_FATAL_FAILURE(expect_set_up(first));
  ASSERT_EQ(::write(first.go[1], "g", 1), 1);
  char byte = 0;
  ASSERT_TRUE(read_byte(middle[0], byte)) << "the first process never rotated";

  Child second{'B'};
  ASSERT_NO_FATAL_FAILURE(start(second));
  ASSERT_NO_FATAL_FAILURE(expect_set_up(second));
  // The second has its file before the first's rotation goes on; then both write.
  ASSERT_EQ(::write(resume[1], "c", 1), 1);
  ASSERT_EQ(::write(second.go[1], "g", 1), 1);
  ASSERT_NO_FATAL_FAILURE(expect_ended_well(first));
  ASSERT_NO_FATAL_FAILURE(expect_ended_well(second));
  ::close(middle[0]);
  ::close(resume[1]);

  expect_a_file_of_its_own_each(logs, 'A');
}

}  // namespace probe_two_processes
}  // namespace
}  // namespace corvanes::logging
