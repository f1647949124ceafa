// The client's captured log keeps every level with its target and module, gives lines and
// prefixes, remembers everything and calls its watcher.

#include "client/tests/support/recording_sink.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/src/logging/log.hpp"
#include "client/src/logging/log_target.hpp"

namespace corvanes::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr auto kLog = logging::LogTarget::client("client::tests::support");

TEST(CapturedLogTest, KeepsEveryLevelWithTargetAndModule) {
  auto& captured = captured_log();
  EXPECT_EQ(&captured, &captured_log()) << "installed once";
  // The sink is shared by the whole process, so records left by earlier tests are dropped before
  // the exact comparison below.
  captured.take();
  logging::trace(kLog, "t {}", 1);
  logging::error(kLog, "e");
  EXPECT_THAT(captured.take(),
              ElementsAre(LogEntry{logging::Level::Trace, "CorvanesClient", "client::tests::support", "t 1"},
                          LogEntry{logging::Level::Error, "CorvanesClient", "client::tests::support", "e"}));
  EXPECT_THAT(captured.take(), IsEmpty());
}

TEST(CapturedLogTest, LinesPrefixesEverythingAndTheWatcher) {
  auto& captured = captured_log();
  captured.take();
  std::vector<std::string> watched;
  captured.watch([&](const std::string& line) { watched.push_back(line); });
  logging::warn(kLog, "first {}", "one");
  // The watcher refers to the local vector, so it must be removed before the test returns. It also
  // keeps "second" out of watched.
  captured.watch({});
  logging::info(kLog, "second");
  EXPECT_THAT(watched, ElementsAre("WARN first one"));
  EXPECT_TRUE(captured.has_line("INFO sec"));
  // The prefix covers the level too: "first one" was logged as WARN, so "INFO first" finds
  // nothing.
  EXPECT_FALSE(captured.has_line("INFO first"));
  EXPECT_THAT(captured.take_lines(), ElementsAre("WARN first one", "INFO second"));
  EXPECT_FALSE(captured.has_line("WARN")) << "taken lines are gone";
  auto everything = captured.everything();
  // An ASSERT, because end() - 2 below is invalid on a shorter vector. Only the last two are
  // compared, since take never clears this list and other tests may have added to it.
  ASSERT_GE(everything.size(), 2u);
  EXPECT_THAT(std::vector<std::string>(everything.end() - 2, everything.end()), ElementsAre("first one", "second"));
}

}  // namespace
}  // namespace corvanes::testing
