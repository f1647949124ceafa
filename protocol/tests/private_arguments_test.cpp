// The words the client hands its streaming viewer on a descriptor: each followed by a NUL byte,
// read back into the same words, and the limit on both sides.

#include "protocol/private_arguments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvanes::protocol {
namespace {

using namespace std::string_literals;

// Encodes each word list and compares the bytes, then decodes the expected bytes and compares the
// words. The two directions are checked separately because they need not mirror each other: a word
// holding a NUL is cut when written, so "ab\0cd" reads back as "ab".
TEST(PrivateArguments, WordsGoOutEachWithItsNulAndComeBackTheSame) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string bytes;
    std::vector<std::string> read_back;
  };
  const std::string uri = "https://stream.example.test:4172?authtoken=t.k-n#desk-1";
  // The s suffix keeps the NULs inside the literals, which a plain C string would end at. In
  // \0008443 the escape takes all three octal digits, so the word 8443 starts after it.
  const std::vector<Case> cases = {
      {"no words", {}, "", {}},
      {"the allocation's URI", {uri}, uri + "\0"s, {uri}},
      {"options and targets in order",
       {"--fullscreen", "--web-port", "8443", uri},
       "--fullscreen\0--web-port\0008443\0"s + uri + "\0"s,
       {"--fullscreen", "--web-port", "8443", uri}},
      {"an empty word stays a word", {"", "a"}, "\0a\0"s, {"", "a"}},
      {"a word ends at its first NUL, as on a command line", {"ab\0cd"s, "e"}, "ab\0e\0"s, {"ab", "e"}},
      {"bytes that are not UTF-8 pass", {"\xff\xfe"}, "\xff\xfe\0"s, {"\xff\xfe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode_private_arguments(c.words).as_str(), c.bytes);
    auto words = decode_private_arguments(c.bytes);
    ASSERT_TRUE(words.ok()) << words.error().message;
    EXPECT_EQ(*words, c.read_back);
  }
}

TEST(PrivateArguments, CutWordsAndTooManyBytesAreRefused) {
  // The limit counts the closing NUL: one byte less than the limit plus the NUL is accepted, and a
  // full limit of letters plus the NUL is one byte too long.
  const std::string at_limit = std::string(kPrivateArgumentsLimit - 1, 'w') + "\0"s;
  const std::string over_limit = std::string(kPrivateArgumentsLimit, 'w') + "\0"s;
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // nullptr: read
  };
  const std::vector<Case> cases = {
      {"the last word without its NUL", "a\0b"s, "The handed-over arguments end inside a word"},
      {"one word without its NUL", "a", "The handed-over arguments end inside a word"},
      {"exactly the limit", at_limit, nullptr},
      {"one byte over the limit", over_limit, "The handed-over arguments are longer than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto words = decode_private_arguments(c.bytes);
    if (!c.error) {
      ASSERT_TRUE(words.ok()) << words.error().message;
      EXPECT_EQ(words->size(), 1u);
      // A row without an error text is expected to read, as a single word.
      continue;
    }
    ASSERT_FALSE(words.ok());
    EXPECT_EQ(words.error().message, c.error);
  }
}

TEST(PrivateArguments, TheCommandLineWordNamesTheDescriptor) {
  // Without an argument the word names descriptor 3, the first one after standard input, output
  // and error.
  EXPECT_EQ(private_arguments_word(), "--private-arguments-fd=3");
  EXPECT_EQ(private_arguments_word(12), "--private-arguments-fd=12");
}

}  // namespace
}  // namespace corvanes::protocol
