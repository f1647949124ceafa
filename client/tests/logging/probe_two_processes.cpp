// Probe: two client processes that set up their logging within one clock second write files of
// their own, each under a name that is the stem and that second, and each keeps every line it
// wrote, in order, through its rotations, while the other writes and rotates at the same time.
// Each process is a child forked by the probe (the logger is set up once per process).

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
#include <vector>

#include "client/src/logging/log.hpp"
#include "client/src/logging/log_manager.hpp"
#include "client/src/logging/log_utils.hpp"
#include "client/src/logging/logger.hpp"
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

TEST(ProbeTwoProcesses, EachKeepsAFileOfItsOwnAndEveryLineThroughItsRotations) {
  TempFolder root;
  ScopedEnv xdg("XDG_DATA_HOME", root / "data");
  const std::string logs = log_utils::log_folder_location();

  struct Child {
    char process;
    pid_t pid = -1;
    int ready[2] = {-1, -1};
    int go[2] = {-1, -1};
  };
  Child children[] = {{'A'}, {'B'}};
  for (Child& c : children) {
    ASSERT_EQ(::pipe(c.ready), 0);
    ASSERT_EQ(::pipe(c.go), 0);
    c.pid = ::fork();
    ASSERT_GE(c.pid, 0);
    if (c.pid == 0) child(c.process, c.ready[1], c.go[0]);
    ::close(c.ready[1]);
    ::close(c.go[0]);
  }
  // Both have set up their logging before either writes; then they write at the same time.
  for (Child& c : children) {
    pollfd ready{c.ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, static_cast<int>(corvanes::testing::scaled(std::chrono::seconds(30)).count())), 1);
    char state = 0;
    ASSERT_EQ(::read(c.ready[0], &state, 1), 1);
    EXPECT_EQ(state, 'r') << c.process << " could not set up its logging";
  }
  for (Child& c : children) ASSERT_EQ(::write(c.go[1], "g", 1), 1);
  for (Child& c : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(c.pid, &status, 0), c.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.process << " ended with " << status;
    ::close(c.ready[0]);
    ::close(c.go[1]);
  }

  // Two current files, the second second's name numbered, each with its two compressed
  // rotated files, nothing else.
  const std::string first = "CorVanesClient_2024_03_05_14_07_09.log";
  const std::string second = "CorVanesClient_2024_03_05_14_07_09_2.log";
  EXPECT_THAT(folder_names(logs),
              ElementsAre(first, first + ".1.gz", first + ".2.gz", second, second + ".1.gz", second + ".2.gz"));

  // Each name holds the lines of one process only, all of them, in order: the oldest rotated
  // file first.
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
  std::sort(writers.begin(), writers.end());
  EXPECT_THAT(writers, ElementsAre('A', 'B'));
}

}  // namespace probe_two_processes
}  // namespace
}  // namespace corvanes::logging
