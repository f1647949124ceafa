// The strict reader: syntax, number classes, strings, nesting and failure positions, checked
// through untyped values.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/json/value.hpp"

namespace corvanes::json {
namespace {

// One row of the syntax table. The text reaches the reader as a C string, so a row cannot hold an
// embedded NUL byte.
struct SyntaxCase {
  const char* text;
  const char* error;  // nullptr: accepted
};

// Gives the failure message, or an empty string when the text is accepted, so accepted and
// rejected rows can both be checked by comparing strings.
std::string read_error(std::string_view text) {
  auto v = parse_json_value(text);
  return v ? std::string() : v.error().message;
}

TEST(JsonReader, SyntaxTable) {
  const SyntaxCase cases[] = {
      {"null", nullptr},
      {" \t\r\n[1, 2 ,3 ]\n", nullptr},
      {"{\"a\":{\"b\":[true,false,null]}}", nullptr},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"True", "expected value at line 1 column 1"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,2,]", "trailing comma at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}x", "trailing characters at line 1 column 3"},
      {"{}\n\n  x", "trailing characters at line 3 column 3"},
      {"'a'", "expected value at line 1 column 1"},
      {"/* c */ 1", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD83D\\uDE00\"", nullptr},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"caf\xc3\xa9\"", nullptr},
      {"\"\x7f\"", nullptr},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {".5", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"1e-400", nullptr},
      {"[1.5e3, -0, 0.0, 18446744073709551616]", nullptr},
  };
  for (const auto& c : cases) {
    // The message is compared whole, so a change of wording or of column in the reader breaks the
    // row, and the streamed input tells which one.
    std::string got = read_error(c.text);
    if (c.error)
      EXPECT_EQ(got, c.error) << "input: " << c.text;
    else
      EXPECT_EQ(got, "") << "input: " << c.text;
  }
}

// The class follows from the spelling as well as the size. Whole numbers without a sign are U64 up
// to 18446744073709551615, negative ones are I64 down to -9223372036854775808, and one step past
// either limit falls back to F64. A fraction or an exponent gives F64 even for a whole value such
// as 1e2.
TEST(JsonReader, NumberClasses) {
  struct {
    const char* text;
    Value::Kind kind;
  } cases[] = {
      {"0", Value::Kind::U64},
      {"18446744073709551615", Value::Kind::U64},
      {"18446744073709551616", Value::Kind::F64},
      {"-1", Value::Kind::I64},
      {"-9223372036854775808", Value::Kind::I64},
      {"-9223372036854775809", Value::Kind::F64},
      {"-0", Value::Kind::F64},
      {"1.0", Value::Kind::F64},
      {"1e2", Value::Kind::F64},
      {"1E+2", Value::Kind::F64},
  };
  for (const auto& c : cases) {
    auto v = parse_json_value(c.text);
    // ASSERT leaves the test on failure, so the dereference below is reached only with a value
    // present.
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(v->kind(), c.kind) << c.text;
  }
  EXPECT_EQ(parse_json_value("-9223372036854775808")->as_i64(), INT64_MIN);
  // -0 is read as F64 because an integer zero could not keep the sign; signbit is needed since
  // -0.0 == 0.0 holds.
  EXPECT_TRUE(std::signbit(parse_json_value("-0")->as_f64()));
  // Too small a number rounds to zero and is accepted, while 1e400 in the syntax table is rejected
  // as out of range.
  EXPECT_EQ(parse_json_value("1e-400")->as_f64(), 0.0);
}

// The raw literal hands the backslashes to the reader untouched, so the reader decodes them and
// not the C++ compiler.
TEST(JsonReader, StringsDecodeEscapes) {
  auto v = parse_json_value(R"("a\"b\\c\/d\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00\u0000")");
  ASSERT_TRUE(v.ok()) << v.error().message;
  EXPECT_EQ(v->as_string(), std::string("a\"b\\c/d\b\f\n\r\tA\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 22) + '\0');
}

// The limit is on depth, for arrays and objects alike: 127 open containers pass and the 128th
// fails at its own opening byte.
TEST(JsonReader, NestingLimitIs127) {
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_json_value(ok).ok());
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(read_error(deep), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  objects += "1" + std::string(128, '}');
  // Each {"a": takes 5 bytes, so 127 of them fill 635 columns and the 128th brace stands at column
  // 636.
  EXPECT_EQ(read_error(objects), "recursion limit exceeded at line 1 column 636");
  // Siblings do not add up.
  std::string wide =
      "[" + std::string(126, '[') + std::string(126, ']') + "," + std::string(126, '[') + std::string(126, ']') + "]";
  // Each branch reaches depth 1 + 126 = 127, though the text holds 253 arrays in total; this
  // passes only if leaving a container gives its depth back.
  EXPECT_TRUE(parse_json_value(wide).ok());
}

// An object is a list of members in source order, not a map, so a repeated key stays and is
// written out again.
TEST(JsonReader, ObjectsKeepOrderRepeatedKeysAndOffsets) {
  auto v = parse_json_value("{\"b\":1,\n \"a\":2, \"b\":3}");
  ASSERT_TRUE(v.ok());
  const auto& members = v->as_object();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "b");
  EXPECT_EQ(members[1].key, "a");
  EXPECT_EQ(members[2].key, "b");
  // Lookup takes the last of the repeated keys, hence 3 and not 1.
  EXPECT_EQ(v->find("b")->as_u64(), 3u);
  // Offsets count bytes from 0 over the whole text, newline included: the key offset is that of
  // its opening quote at 9, and the value 2 starts at 13.
  EXPECT_EQ(members[1].key_offset, 9u);
  EXPECT_EQ(members[1].value.offset(), 13u);
  EXPECT_EQ(to_json(*v), "{\"b\":1,\"a\":2,\"b\":3}");
}

TEST(JsonReader, PositionsCountBytesAndLines) {
  // Columns count bytes, not characters: the two-byte character counts twice.
  EXPECT_EQ(read_error("\"\xc3\xa9\" x"), "trailing characters at line 1 column 6");
  EXPECT_EQ(read_error("[\n1,\n2,\n]"), "trailing comma at line 4 column 1");
  auto p = position_of("ab\ncd", 4);
  EXPECT_EQ(p.line, 2u);
  EXPECT_EQ(p.column, 1u);
}

// The two arrays are matched by index and must stay the same length. They differ only in 1.0e-7,
// which comes back in its shortest form as 1e-7.
TEST(JsonWriter, ValuesRoundTripCompact) {
  const char* texts[] = {
      "null", "true", "[]", "{}", "[1,-2,1.5,-0.0,1e100,1.0e-7]", "{\"k\":[{\"x\":\"\\\"\"}]}",
  };
  const char* expected[] = {
      "null", "true", "[]", "{}", "[1,-2,1.5,-0.0,1e100,1e-7]", "{\"k\":[{\"x\":\"\\\"\"}]}",
  };
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    auto v = parse_json_value(texts[i]);
    ASSERT_TRUE(v.ok()) << texts[i];
    EXPECT_EQ(to_json(*v), expected[i]);
  }
}

// The rows sit on both sides of the switch between forms: 1e15 and 0.00001 are still positional,
// 1e16 and 1e-6 are exponential.
TEST(JsonWriter, FloatForms) {
  struct {
    double value;
    const char* json;
  } cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1.25e-7, "1.25e-7"},
      {123456.789, "123456.789"},
  };
  for (const auto& c : cases) {
    // The writers append without clearing, so each case needs a fresh string.
    std::string out;
    append_json_float(out, c.value);
    EXPECT_EQ(out, c.json);
  }
  std::string nan;
  append_json_float(nan, std::nan(""));
  EXPECT_EQ(nan, "null");
}

TEST(JsonWriter, EscapesExactly) {
  std::string out;
  // The length 15 is given because the text ends in a NUL that a plain literal would lose. The
  // slash, the apostrophe, 0x7f and the two bytes of the accented letter must pass unescaped.
  append_json_string_body(out, std::string_view("\"\\/'\b\f\n\r\t\x01\x1f\x7f\xc3\xa9\0", 15));
  EXPECT_EQ(out, std::string("\\\"\\\\/'\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\\u0000"));
}

TEST(JsonDebug, TextAndFloatForms) {
  std::string s;
  append_debug_string(s, std::string_view("a\"b\\c\n\t\r\0'\x01\xc3\xa9", 13));
  EXPECT_EQ(s, "\"a\\\"b\\\\c\\n\\t\\r\\0'\\u{1}\xc3\xa9\"");
  struct {
    double value;
    // 0.00001 is where the two float forms part: 1e-5 here, 0.00001 in JSON.
    const char* text;
  } cases[] = {{1.0, "1.0"}, {0.0001, "0.0001"}, {0.00001, "1e-5"}, {1e16, "1e16"}, {-0.0, "-0.0"}, {2.5e20, "2.5e20"}};
  for (const auto& c : cases) {
    std::string out;
    append_debug_float(out, c.value);
    EXPECT_EQ(out, c.text);
  }
  std::string v;
  // Signed, unsigned and floating numbers all print as Number(...), so this form does not show
  // which class was stored.
  append_debug_value(v, *parse_json_value(R"({"a":[1,-1,1.5,"x",null,true]})"));
  EXPECT_EQ(v, R"(Object {"a": Array [Number(1), Number(-1), Number(1.5), String("x"), Null, Bool(true)]})");
}

}  // namespace
}  // namespace corvanes::json
