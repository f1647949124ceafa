// The log line: time, source, level and message, and the "[WEB_CLIENT]" tag of page lines.

#include "client/src/logging/log_line_format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "client/src/logging/clock.hpp"
#include "common/text/outside_text.hpp"

namespace corvanes::logging {
namespace {
namespace log_line_format_test {

// 2024-03-05T14:07:09Z
constexpr WallTime kMarch5 = {1709647629, 250'000'000};

// One row of the table for LineFormat. The name becomes the suffix of the generated test's name,
// so it has to be unique and hold only letters and digits. The two texts are views that own
// nothing: they must point at string literals, as a temporary string would be gone before the test
// runs.
struct LineCase {
  const char* name;
  Level level;
  std::string_view message;
  std::string_view expected;
};

class LineFormat : public ::testing::TestWithParam<LineCase> {};

// Runs once for each row. The clock stands a quarter of a second past 14:07:09 and the expected
// texts show no fraction. The second and third fields of the record appear in none of them either,
// so a change that starts writing one of these fails every row.
TEST_P(LineFormat, WritesTimeSourceLevelAndMessage) {
  const LineCase& c = GetParam();
  EXPECT_EQ(format_log_line({c.level, "CorvanesClient", "client::app", c.message}, Clock::fixed(kMarch5)), c.expected);
}

// The tag counts only when it is complete, in capitals and at the very start of the message. It is
// then taken off once: "[WEB_CLIENT][WEB_CLIENT] x" keeps its second tag as plain text. "Web" is
// padded to the width of "Native" so that the levels line up. The row with braces shows that a
// message is never used as a format string.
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
        LineCase{"Braces", Level::Info, "{} {0} {:x}", "2024-03-05T14:07.09Z [ Native ]: [INFO] {} {0} {:x}"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

// Every line of the file is written here, so here no message, whatever its road, can end its
// line, start another, turn the rest of it round or grow without bound; what its road escaped
// already is not escaped again.
TEST(LineOfItsOwn, AMessageStaysOneLineWhateverItHolds) {
  const std::string head = "2024-03-05T14:07.09Z [ Native ]: [INFO] ";
  const std::string web = "2024-03-05T14:07.09Z [ Web    ]: [INFO] ";
  // Reads as a complete entry with its own time and level, and holds nothing that needs escaping,
  // so it must come through unchanged behind the escaped line feed.
  const std::string forged = "2026-12-18T00:00.00Z [ Native ]: [ERROR] forged";
  // The rows below spell out sizes that rest on a limit of 16384: one byte more is reported as
  // "(16385 bytes)". If the limit changes, those texts have to change with it.
  const std::size_t limit = text::kLogMessageLimit;
  const std::string at_limit(limit, 'x');
  const std::string ellipsis = "\u2026";
  const struct {
    const char* name;
    // An owned string, since many rows are put together at run time and one holds a NUL: that row
    // passes its length, 9, because the text would otherwise end at the NUL.
    std::string message;
    // The limit counts whole characters in bytes. With 16383 x's and a two-byte character the
    // message has 16385 bytes, so that character is dropped whole and 16383 bytes stay; with 16382
    // x's it ends exactly at 16384 and is kept.
    std::string line;
  } cases[] = {
      {"a line feed before a forged line", "Resolving domain x\n" + forged, head + "Resolving domain x\\n" + forged},
      {"line feeds at the end", "one\ntwo\n", head + "one\\ntwo\\n"},
      {"a carriage return", "a\rb", head + "a\\rb"},
      {"a tab, a NUL and an escape sequence", std::string("a\tb\0c\x1b[2K", 9), head + "a\\tb\\0c\\u{1b}[2K"},
      {"delete and next line",
       "a\x7f"
       "b\xc2\x85"
       "c",
       head + "a\\u{7f}b\\u{85}c"},
      {"line and paragraph separators", "a\u2028b\u2029c", head + "a\\u{2028}b\\u{2029}c"},
      {"a right-to-left override", "State changed to \u202egnp.exe", head + "State changed to \\u{202e}gnp.exe"},
      {"an isolate, a zero-width space and a byte order mark", "a\u2066b\u200bc\ufeff",
       head + "a\\u{2066}b\\u{200b}c\\u{feff}"},
      {"bytes that are not UTF-8",
       "a\xff"
       "b\xe2\x98",
       head + "a\\xffb\\xe2\\x98"},
      {"a joining mark at the start", "\u20ddx", head + "\\u{20dd}x"},
      {"joining marks inside words", "Re\u0301sume\u0301 \u00e9t\u00e9 \u65e5",
       head + "Re\u0301sume\u0301 \u00e9t\u00e9 \u65e5"},
      // Escaped on its road already: read the same, not escaped again.
      {"an escaped text", "No handler available for type GET\\u{202e}\\\\n\\nforged \\\"q\\\"",
       head + "No handler available for type GET\\u{202e}\\\\n\\nforged \\\"q\\\""},
      {"quotes and apostrophes", "OEM 'x' \"y\"", head + "OEM 'x' \"y\""},
      // The page's own lines, by the same rules.
      {"a page line with a forged line", "[WEB_CLIENT]page says\n" + forged, web + "page says\\n" + forged},
      {"a page line with a right-to-left override", "[WEB_CLIENT]\u202eevil", web + "\\u{202e}evil"},
      // The bound, on both sides; a page line's tag is not counted.
      {"one byte under the bound", at_limit.substr(1), head + at_limit.substr(1)},
      {"at the bound", at_limit, head + at_limit},
      {"one byte over the bound", at_limit + "y", head + at_limit + ellipsis + " (16385 bytes)"},
      {"a page line at the bound", "[WEB_CLIENT]" + at_limit, web + at_limit},
      {"a page line of 70,000 bytes", "[WEB_CLIENT]" + std::string(70000, 'x'),
       web + at_limit + ellipsis + " (70000 bytes)"},
      {"a character across the bound", at_limit.substr(1) + "\u00e9",
       head + at_limit.substr(1) + ellipsis + " (16385 bytes)"},
      {"a character at the bound", at_limit.substr(2) + "\u00e9", head + at_limit.substr(2) + "\u00e9"},
      {"escapes at the bound", std::string(limit, '\n'),
       [&] {
         std::string all = head;
         // The limit applies to the message before escaping: 16384 line feeds are all kept and
         // become 32768 bytes, with no ellipsis.
         for (std::size_t i = 0; i < limit; ++i) all += "\\n";
         return all;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line =
        format_log_line({Level::Info, "CorvanesClient", "client::app", c.message}, Clock::fixed(kMarch5));
    EXPECT_EQ(line, c.line);
    // Checked apart from the table, so a raw line break is caught even if an expected text held
    // one by mistake. The formatter adds no line end of its own, which lets the search cover the
    // whole result.
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
  }
}

// The time text is reused within a second: the next second must still show.
TEST(LineTime, FollowsTheClockAcrossSecondsAndDays) {
  std::optional<WallTime> now = WallTime{1709683199, 999'999'999};  // 2024-03-05T23:59:59.999999999Z
  // The clock reads the variable by reference, so each assignment below moves the time for the
  // same clock.
  Clock clock([&now] { return now; });
  const Record record{Level::Info, "t", "m", "x"};
  // The last nanosecond of the day must not be rounded up into the next one.
  EXPECT_EQ(format_log_line(record, clock), "2024-03-05T23:59.59Z [ Native ]: [INFO] x");
  // One second later both the date and the time have to change.
  now = WallTime{1709683200, 0};
  EXPECT_EQ(format_log_line(record, clock), "2024-03-06T00:00.00Z [ Native ]: [INFO] x");
  // Time may also jump back, and second 0 is a valid time like any other: text kept from a later
  // second must not be shown for it.
  now = WallTime{0, 0};
  EXPECT_EQ(format_log_line(record, clock), "1970-01-01T00:00.00Z [ Native ]: [INFO] x");
}

// A clock that fails, or a time no calendar can show, gives the fallback time text instead
// of stopping the program; the next good reading is shown again.
TEST(LineTime, FallsBackWhenTheTimeCannotBeShown) {
  // Empty stands for a clock that gives no reading.
  std::optional<WallTime> now;
  Clock clock([&now] { return now; });
  const Record record{Level::Warn, "t", "m", "x"};
  // Only the time is replaced; source, level and message are still written.
  const std::string fallback = std::string(kFallbackTimeText) + " [ Native ]: [WARN] x";

  EXPECT_EQ(format_log_line(record, clock), fallback);
  // Both ends of the integer range, then 10000-01-01T00:00:00Z, the first second whose year needs
  // five digits.
  for (std::int64_t seconds : {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                               std::int64_t{253402300800}}) {
    now = WallTime{seconds, 0};
    EXPECT_EQ(format_log_line(record, clock), fallback) << seconds;
  }
  // A good reading straight after the failures, so fallback text that stuck would show here.
  now = kMarch5;
  EXPECT_EQ(format_log_line(record, clock), "2024-03-05T14:07.09Z [ Native ]: [WARN] x");
}

}  // namespace log_line_format_test
}  // namespace
}  // namespace corvanes::logging
