// The log line: time, source, level and message, and the "[WEB_CLIENT]" tag of page lines.

#include "client/src/logging/log_line_format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "client/src/logging/clock.hpp"

namespace corvanes::logging {
namespace {
namespace log_line_format_test {

// 2024-03-05T14:07:09Z
constexpr WallTime kMarch5 = {1709647629, 250'000'000};

struct LineCase {
  const char* name;
  Level level;
  std::string_view message;
  std::string_view expected;
};

class LineFormat : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineFormat, WritesTimeSourceLevelAndMessage) {
  const LineCase& c = GetParam();
  EXPECT_EQ(format_log_line({c.level, "CorvanesClient", "client::app", c.message}, Clock::fixed(kMarch5)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineFormat,
    ::testing::Values(
        LineCase{"Info", Level::Info, "Log setup successful.",
                 "2024-03-05T14:07.09Z [ Native ]: [INFO] Log setup successful."},
        LineCase{"Error", Level::Error, "e", "2024-03-05T14:07.09Z [ Native ]: [ERROR] e"},
        LineCase{"Warn", Level::Warn, "w", "2024-03-05T14:07.09Z [ Native ]: [WARN] w"},
        LineCase{"Debug", Level::Debug, "d", "2024-03-05T14:07.09Z [ Native ]: [DEBUG] d"},
        LineCase{"Trace", Level::Trace, "t", "2024-03-05T14:07.09Z [ Native ]: [TRACE] t"},
        LineCase{"Empty", Level::Info, "", "2024-03-05T14:07.09Z [ Native ]: [INFO] "},
        LineCase{"WebTag", Level::Info, "[WEB_CLIENT]page says hi",
                 "2024-03-05T14:07.09Z [ Web    ]: [INFO] page says hi"},
        LineCase{"WebTagOnly", Level::Warn, "[WEB_CLIENT]", "2024-03-05T14:07.09Z [ Web    ]: [WARN] "},
        LineCase{"WebTagTwice", Level::Info, "[WEB_CLIENT][WEB_CLIENT] x",
                 "2024-03-05T14:07.09Z [ Web    ]: [INFO] [WEB_CLIENT] x"},
        LineCase{"WebTagLater", Level::Info, "a [WEB_CLIENT] b",
                 "2024-03-05T14:07.09Z [ Native ]: [INFO] a [WEB_CLIENT] b"},
        LineCase{"WebTagLowerCase", Level::Info, "[web_client] x",
                 "2024-03-05T14:07.09Z [ Native ]: [INFO] [web_client] x"},
        LineCase{"WebTagAfterBlank", Level::Info, " [WEB_CLIENT] x",
                 "2024-03-05T14:07.09Z [ Native ]: [INFO]  [WEB_CLIENT] x"},
        LineCase{"WebTagCut", Level::Info, "[WEB_CLIENT", "2024-03-05T14:07.09Z [ Native ]: [INFO] [WEB_CLIENT"},
        LineCase{"Braces", Level::Info, "{} {0} {:x}", "2024-03-05T14:07.09Z [ Native ]: [INFO] {} {0} {:x}"},
        LineCase{"LineFeeds", Level::Info, "one\ntwo\n", "2024-03-05T14:07.09Z [ Native ]: [INFO] one\ntwo\n"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

// The time text is reused within a second: the next second must still show.
TEST(LineTime, FollowsTheClockAcrossSecondsAndDays) {
  std::optional<WallTime> now = WallTime{1709683199, 999'999'999};  // 2024-03-05T23:59:59.999999999Z
  Clock clock([&now] { return now; });
  const Record record{Level::Info, "t", "m", "x"};
  EXPECT_EQ(format_log_line(record, clock), "2024-03-05T23:59.59Z [ Native ]: [INFO] x");
  now = WallTime{1709683200, 0};
  EXPECT_EQ(format_log_line(record, clock), "2024-03-06T00:00.00Z [ Native ]: [INFO] x");
  now = WallTime{0, 0};
  EXPECT_EQ(format_log_line(record, clock), "1970-01-01T00:00.00Z [ Native ]: [INFO] x");
}

// A clock that fails, or a time no calendar can show, gives the fallback time text instead
// of stopping the program; the next good reading is shown again.
TEST(LineTime, FallsBackWhenTheTimeCannotBeShown) {
  std::optional<WallTime> now;
  Clock clock([&now] { return now; });
  const Record record{Level::Warn, "t", "m", "x"};
  const std::string fallback = std::string(kFallbackTimeText) + " [ Native ]: [WARN] x";

  EXPECT_EQ(format_log_line(record, clock), fallback);
  for (std::int64_t seconds : {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                               std::int64_t{253402300800}}) {
    now = WallTime{seconds, 0};
    EXPECT_EQ(format_log_line(record, clock), fallback) << seconds;
  }
  now = kMarch5;
  EXPECT_EQ(format_log_line(record, clock), "2024-03-05T14:07.09Z [ Native ]: [WARN] x");
}

}  // namespace log_line_format_test
}  // namespace
}  // namespace corvanes::logging
