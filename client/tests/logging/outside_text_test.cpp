// Outside text in a log line: escaped, made valid and bounded.

#include "client/src/logging/outside_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvanes::logging {
namespace {
namespace outside_text_test {

// Runs outside_text over a table of named inputs and compares the complete result of each,
// covering control and separator characters, invalid UTF-8 and the length bound.
struct TextCase {
  const char* name;
  std::string text;
  std::string shown;
};

TEST(OutsideText, EscapesWhatWouldBreakTheLineAndBoundsTheLength) {
  const std::string x512(kOutsideTextLimit, 'x');
  const std::string ellipsis = "\u2026";
  // Literals such as "a\x85" and "b" are split because the letter b would otherwise be read as
  // another hex digit. The bound counts bytes of input: 510 x and a two-byte character make 512
  // and pass whole, while 511 x and the same character make 513, so the character is dropped
  // entirely, not cut in half.
  const TextCase cases[] = {
      {"plain", "Acme Corp", "Acme Corp"},
      {"line feed", "Acme\n2024-03-05T14:07.09Z [ Native ]: [INFO] forged",
       "Acme\\n2024-03-05T14:07.09Z [ Native ]: [INFO] forged"},
      {"carriage return", "Acme\rforged", "Acme\\rforged"},
      {"both at the end", "Acme\r\n", "Acme\\r\\n"},
      {"tab", "a\tb", "a\\tb"},
      {"escape sequence", "\x1b[2Kforged", "\\u{1b}[2Kforged"},
      {"nul and delete", std::string("a\0b\x7f", 4), "a\\u{0}b\\u{7f}"},
      {"next line (C1)",
       "a\xc2\x85"
       "b",
       "a\\u{85}b"},
      {"line separator",
       "a\xe2\x80\xa8"
       "b",
       "a\\u{2028}b"},
      {"paragraph separator",
       "a\xe2\x80\xa9"
       "b",
       "a\\u{2029}b"},
      {"other text unchanged", "Acme \xc3\xbc \xe2\x98\x83 \\n 'x' \"y\"", "Acme \xc3\xbc \xe2\x98\x83 \\n 'x' \"y\""},
      {"not UTF-8",
       "a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"empty", "", ""},
      // The bound, on both sides.
      {"at the bound", x512, x512},
      {"one byte over", x512 + "y", x512 + ellipsis + " (513 bytes)"},
      {"great length", std::string(64u << 20, 'x'), x512 + ellipsis + " (67108864 bytes)"},
      {"a character at the bound", x512.substr(2) + "\xc3\xbc", x512.substr(2) + "\xc3\xbc"},
      {"a character across the bound", x512.substr(1) + "\xc3\xbc", x512.substr(1) + ellipsis + " (513 bytes)"},
      {"escapes at the bound", std::string(kOutsideTextLimit, '\n'),
       [] {
         // 512 line feeds turn into 1024 characters and nothing is cut, so the growth from
         // escaping does not count towards the bound.
         std::string all;
         for (std::size_t i = 0; i < kOutsideTextLimit; ++i) all += "\\n";
         return all;
       }()},
      {"escapes over the bound", std::string(kOutsideTextLimit + 1, '\n'),
       [&] {
         // One line feed more crosses the bound: the first 512 are still shown escaped, and the
         // note gives the input's length, 513, not the length shown.
         std::string all;
         for (std::size_t i = 0; i < kOutsideTextLimit; ++i) all += "\\n";
         return all + ellipsis + " (513 bytes)";
       }()},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outside_text(c.text), c.shown);
  }
}

}  // namespace outside_text_test
}  // namespace
}  // namespace corvanes::logging
