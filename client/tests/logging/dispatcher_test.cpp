// The dispatcher: lines from many threads into one rotating file, the level filter, failed
// writes, and a record logged from inside the dispatcher.

#include "client/src/logging/dispatcher.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <new>
#include <thread>

#include "client/src/logging/rotating_file_writer.hpp"
#include "client/tests/support/logging_test_support.hpp"

namespace corvanes::logging {
namespace {

using namespace testing;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr WallTime kMarch5 = {1709647629, 0};

std::unique_ptr<RotatingFileWriter> open_writer(const std::string& path, std::uint64_t max_lines) {
  auto writer = RotatingFileWriter::open(path, max_lines);
  if (!writer) throw std::runtime_error(writer.error().message);
  return std::move(*writer);
}

// Several threads log as fast as they can into a file with a small line limit. Within the
// files that are kept, every line is whole and well-formed, each thread's lines follow one
// another without a gap up to its last, every rotated file holds exactly the limit and
// passes gzip -t.
TEST(DispatcherSoak, ManyThreadsSmallLimitNoTornOrLostLines) {
  constexpr int kThreads = 6;
  constexpr int kLinesPerThread = 2001;
  constexpr std::uint64_t kLimit = 50;
  constexpr int kTotal = kThreads * kLinesPerThread;
  constexpr int kRotations = kTotal / kLimit;  // 240
  constexpr int kKept = 10 * kLimit + kTotal % kLimit;

  TempFolder folder;
  const std::string path = folder / "soak.log";
  Dispatcher dispatcher(Level::Info, open_writer(path, kLimit), Clock::system());

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&dispatcher, t] {
      for (int n = 0; n < kLinesPerThread; ++n)
        dispatcher.log({soak_level(n), "CorvanesClient", "soak", soak_message(t, n)});
    });
  }
  for (auto& thread : threads) thread.join();
  dispatcher.flush();

  std::vector<std::string> kept;  // oldest first
  ASSERT_NO_FATAL_FAILURE(read_rotated_files(folder.path(), "soak.log", kLimit, kept));
  ASSERT_EQ(kept.size(), static_cast<std::size_t>(kKept));
  (void)kRotations;

  std::map<int, std::vector<int>> sequence;
  for (const std::string& line : kept) {
    const auto soak = read_soak_line(line);
    ASSERT_TRUE(soak) << line;
    sequence[soak->thread].push_back(soak->number);
  }
  for (const auto& [t, numbers] : sequence) {
    EXPECT_EQ(numbers.back(), kLinesPerThread - 1) << "thread " << t;
    for (std::size_t i = 1; i < numbers.size(); ++i) {
      ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << "thread " << t;
    }
  }
}

TEST(Dispatcher, DropsRecordsLessSevereThanItsLevel) {
  TempFolder folder;
  Dispatcher dispatcher(Level::Warn, open_writer(folder / "x.log", 100), Clock::fixed(kMarch5));
  for (Level level : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
    dispatcher.log({level, "t", "m", std::string(level_name(level))});
  }
  EXPECT_EQ(read_file(folder / "x.log"),
            "2024-03-05T14:07.09Z [ Native ]: [ERROR] ERROR\n"
            "2024-03-05T14:07.09Z [ Native ]: [WARN] WARN\n");
}

// A message with line feeds stays one line of the file, and counts as one: the page's line
// cannot start a line of its own in the file, nor bring the rotation forward.
TEST(Dispatcher, AMessageWithLineFeedsIsOneLineOfTheFile) {
  TempFolder folder;
  auto writer = open_writer(folder / "x.log", 3);
  Dispatcher dispatcher(Level::Info, std::move(writer), Clock::fixed(kMarch5));
  dispatcher.log({Level::Info, "t", "m", "[WEB_CLIENT]first\nsecond\n2024-03-05T14:07.09Z [ Native ]: [ERROR] x"});
  dispatcher.log({Level::Info, "t", "m", "third"});
  dispatcher.flush();
  EXPECT_FALSE(exists(folder / "x.log.1.gz"));
  EXPECT_EQ(read_file(folder / "x.log"),
            "2024-03-05T14:07.09Z [ Web    ]: [INFO] first\\nsecond\\n2024-03-05T14:07.09Z [ Native ]: [ERROR] x\n"
            "2024-03-05T14:07.09Z [ Native ]: [INFO] third\n");
  dispatcher.log({Level::Info, "t", "m", "fourth"});
  dispatcher.flush();
  EXPECT_TRUE(exists(folder / "x.log.1.gz"));
}

class FailingOutput final : public LineOutput {
 public:
  Result<void> write(std::string_view) override { return Error("disk full"); }
};

TEST(Dispatcher, AFailedWriteIsReportedOnStandardError) {
  Dispatcher dispatcher(Level::Info, std::make_unique<FailingOutput>(), Clock::fixed(kMarch5));
  OutputCapture captured(STDERR_FILENO);
  dispatcher.log({Level::Info, "t", "m", "lost line"});
  EXPECT_THAT(captured.finish(),
              AllOf(::testing::StartsWith("Error performing logging."),
                    HasSubstr("2024-03-05T14:07.09Z [ Native ]: [INFO] lost line"), HasSubstr("disk full")));
}

// An output that throws (out of memory, say) on its first write and keeps the rest.
class ThrowingOnceOutput final : public LineOutput {
 public:
  std::vector<std::string> written;
  Result<void> write(std::string_view bytes) override {
    if (!thrown) {
      thrown = true;
      throw std::bad_alloc();
    }
    written.emplace_back(bytes);
    return {};
  }

 private:
  bool thrown = false;
};

// The exception is reported like a failed write, and the lock is let go: the next line (from
// the main thread, which would otherwise hand it to a holder that no longer exists) is written.
TEST(Dispatcher, AnOutputThatThrowsIsReportedAndLeavesTheLockFree) {
  auto output = std::make_unique<ThrowingOnceOutput>();
  ThrowingOnceOutput& seen = *output;
  Dispatcher dispatcher(Level::Info, std::move(output), Clock::fixed(kMarch5));
  OutputCapture captured(STDERR_FILENO);
  dispatcher.log({Level::Info, "t", "m", "first"});
  dispatcher.log({Level::Info, "t", "m", "second"});
  std::thread([&dispatcher] { dispatcher.log({Level::Info, "t", "m", "third"}); }).join();
  EXPECT_EQ(captured.finish(),
            "Error performing logging. Message: 2024-03-05T14:07.09Z [ Native ]: [INFO] first Error: Out of memory\n");
  EXPECT_THAT(seen.written, ElementsAre("2024-03-05T14:07.09Z [ Native ]: [INFO] second\n",
                                        "2024-03-05T14:07.09Z [ Native ]: [INFO] third\n"));
}

// Something inside the dispatcher that logs again on the same thread (the output here) must
// not wait for the lock that thread already holds: its record goes to standard error.
class ReenteringOutput final : public LineOutput {
 public:
  Dispatcher* dispatcher = nullptr;
  std::vector<std::string> written;
  Result<void> write(std::string_view bytes) override {
    dispatcher->log({Level::Warn, "t", "m", "from inside"});
    written.emplace_back(bytes);
    return {};
  }
};

TEST(Dispatcher, ARecordLoggedFromInsideGoesToStandardError) {
  auto output = std::make_unique<ReenteringOutput>();
  ReenteringOutput& seen = *output;
  Dispatcher dispatcher(Level::Info, std::move(output), Clock::fixed(kMarch5));
  seen.dispatcher = &dispatcher;
  OutputCapture captured(STDERR_FILENO);
  dispatcher.log({Level::Info, "t", "m", "outer"});
  dispatcher.log({Level::Info, "t", "m", "again"});
  EXPECT_EQ(captured.finish(), "[WARN] from inside\n[WARN] from inside\n");
  EXPECT_THAT(seen.written, ElementsAre("2024-03-05T14:07.09Z [ Native ]: [INFO] outer\n",
                                        "2024-03-05T14:07.09Z [ Native ]: [INFO] again\n"));
}

}  // namespace
}  // namespace corvanes::logging
