// Outside text in a log line or a diagnostic text: escaped, kept readable as it stands, bounded.

#include "common/text/outside_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvanes::text {
namespace {
namespace outside_text_test {

struct TextCase {
  const char* name;
  std::string text;
  std::string shown;
};

TEST(OutsideText, EscapesWhatWouldBreakOrMisleadTheLineAndBoundsTheLength) {
  const std::string x512(kOutsideTextLimit, 'x');
  const std::string ellipsis = "\u2026";
  const TextCase cases[] = {
      {"plain", "Acme Corp", "Acme Corp"},
      {"line feed", "Acme\n2024-03-05T14:07.09Z [ Native ]: [INFO] forged",
       "Acme\\n2024-03-05T14:07.09Z [ Native ]: [INFO] forged"},
      {"carriage return", "Acme\rforged", "Acme\\rforged"},
      {"both at the end", "Acme\r\n", "Acme\\r\\n"},
      {"tab", "a\tb", "a\\tb"},
      {"escape sequence", "\x1b[2Kforged", "\\u{1b}[2Kforged"},
      {"nul and delete", std::string("a\0b\x7f", 4), "a\\0b\\u{7f}"},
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
      // A backslash or a quote in the text cannot pass for an escape or the end of a quoted text.
      {"a literal backslash and n", "Acme\\nforged", "Acme\\\\nforged"},
      {"a literal escape of a character", "a\\u{202e}b", "a\\\\u{202e}b"},
      {"quotes", "say \"hi\"", "say \\\"hi\\\""},
      // Characters that change how the rest of the line reads, or that cannot be seen.
      {"right-to-left override",
       "evil\xe2\x80\xae"
       "gnp.exe",
       "evil\\u{202e}gnp.exe"},
      {"left-to-right isolate",
       "a\xe2\x81\xa6"
       "b",
       "a\\u{2066}b"},
      {"zero-width space",
       "a\xe2\x80\x8b"
       "b",
       "a\\u{200b}b"},
      {"byte order mark",
       "\xef\xbb\xbf"
       "Acme",
       "\\u{feff}Acme"},
      {"soft hyphen",
       "a\xc2\xad"
       "b",
       "a\\u{ad}b"},
      {"a combining mark on its own",
       "\xcc\x81"
       "a",
       "\\u{301}a"},
      {"other text unchanged", "Acme \xc3\xbc \xe2\x98\x83 \xf0\x9f\x98\x80 'x' / \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d",
       "Acme \xc3\xbc \xe2\x98\x83 \xf0\x9f\x98\x80 'x' / \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"},
      {"not UTF-8",
       "a\xff"
       "b",
       "a\\xffb"},
      {"a character cut short", "a\xe2\x98", "a\\xe2\\x98"},
      {"empty", "", ""},
      // The bound, on both sides.
      {"at the bound", x512, x512},
      {"one byte over", x512 + "y", x512 + ellipsis + " (513 bytes)"},
      {"great length", std::string(64u << 20, 'x'), x512 + ellipsis + " (67108864 bytes)"},
      {"a character at the bound", x512.substr(2) + "\xc3\xbc", x512.substr(2) + "\xc3\xbc"},
      {"a four-byte character at the bound", x512.substr(4) + "\xf0\x9f\x98\x80", x512.substr(4) + "\xf0\x9f\x98\x80"},
      // A character across the bound is left out whole, however many of its bytes lie past it.
      {"two-byte character across the bound", x512.substr(1) + "\xc3\xbc", x512.substr(1) + ellipsis + " (513 bytes)"},
      {"three-byte character, two bytes over", x512.substr(1) + "\xe2\x98\x83",
       x512.substr(1) + ellipsis + " (514 bytes)"},
      {"three-byte character, one byte over", x512.substr(2) + "\xe2\x98\x83",
       x512.substr(2) + ellipsis + " (513 bytes)"},
      {"four-byte character, three bytes over", x512.substr(1) + "\xf0\x9f\x98\x80",
       x512.substr(1) + ellipsis + " (515 bytes)"},
      {"four-byte character, one byte over", x512.substr(3) + "\xf0\x9f\x98\x80",
       x512.substr(3) + ellipsis + " (513 bytes)"},
      {"escapes at the bound", std::string(kOutsideTextLimit, '\n'),
       [] {
         std::string all;
         for (std::size_t i = 0; i < kOutsideTextLimit; ++i) all += "\\n";
         return all;
       }()},
      {"escapes over the bound", std::string(kOutsideTextLimit + 1, '\n'),
       [&] {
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

TEST(OutsideText, QuotedFormHasTheLengthAfterTheClosingQuote) {
  const std::string x512(kOutsideTextLimit, 'x');
  EXPECT_EQ(quoted_outside_text(""), "\"\"");
  EXPECT_EQ(quoted_outside_text("a \"b\"\n"), "\"a \\\"b\\\"\\n\"");
  EXPECT_EQ(quoted_outside_text(x512), "\"" + x512 + "\"");
  EXPECT_EQ(quoted_outside_text(x512 + "y"), "\"" + x512 + "\"\u2026 (513 bytes)");
  std::string appended = "found ";
  append_quoted_outside_text(appended, "\xe2\x80\xae");
  EXPECT_EQ(appended, "found \"\\u{202e}\"");
}

// A joining mark reads as itself where it joins a character of the text, and as an escape where
// it would join the line's own text: at the start of the text, or after an escape. Every mark
// alike, whatever its block.
TEST(OutsideText, AJoiningMarkIsEscapedOnlyWhereItWouldJoinTheLinesOwnText) {
  const TextCase cases[] = {
      {"decomposed letters of a file name", "Re\u0301sume\u0301.pdf", "Re\u0301sume\u0301.pdf"},
      {"marks of every block inside words", "a\u20d7 b\u1ab0 c\u1dc0 d\ufe20 e\u0903 f\u20dd",
       "a\u20d7 b\u1ab0 c\u1dc0 d\ufe20 e\u0903 f\u20dd"},
      {"two marks on one letter", "e\u0301\u0323", "e\u0301\u0323"},
      {"a mark at the start", "\u0301x", "\\u{301}x"},
      {"a combining mark for symbols at the start", "\u20d7x", "\\u{20d7}x"},
      {"an enclosing mark at the start", "\u20ddx", "\\u{20dd}x"},
      {"an extended mark at the start", "\u1ab0x", "\\u{1ab0}x"},
      {"a supplementary mark at the start", "\u1dc0x", "\\u{1dc0}x"},
      {"a half mark at the start", "\ufe20x", "\\u{fe20}x"},
      {"a spacing mark at the start", "\u0903x", "\\u{903}x"},
      {"two marks at the start", "\u0301\u20d7x", "\\u{301}\\u{20d7}x"},
      {"a mark after an escaped line feed", "a\n\u20d7b", "a\\n\\u{20d7}b"},
      {"a mark after an escaped backslash", "a\\\u0301b", "a\\\\\\u{301}b"},
      {"a mark after a byte that is not UTF-8", "a\xff\u20ddb", "a\\xff\\u{20dd}b"},
      {"a mark after an escaped format character", "a\u202e\ufe20b", "a\\u{202e}\\u{fe20}b"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outside_text(c.text), c.shown);
  }
  // In quotes, a mark at the start would join the opening quote.
  EXPECT_EQ(quoted_outside_text("\u20ddx"), "\"\\u{20dd}x\"");
  EXPECT_EQ(quoted_outside_text("e\u20dd"), "\"e\u20dd\"");
}

// A text inside the line's own quotation marks cannot close them.
TEST(OutsideText, TheLinesOwnQuoteIsEscapedWhenGiven) {
  const TextCase cases[] = {
      {"apostrophes", "x' with protocol version 9.9 and presentation-mode 'kiosk",
       "x\\' with protocol version 9.9 and presentation-mode \\'kiosk"},
      {"the other quote stays escaped", "a\"b'c", "a\\\"b\\'c"},
      {"no quote", "Acme", "Acme"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outside_text(c.text, '\''), c.shown);
  }
  // Without it, the apostrophe is an ordinary character.
  EXPECT_EQ(outside_text("it's"), "it's");
}

}  // namespace outside_text_test
}  // namespace
}  // namespace corvanes::text
