// Our strict reader against nlohmann-json as an oracle: over hand-written tricky texts and
// thousands of generated and mutated ones, we accept a text exactly when
// nlohmann::json::accept does, and when both accept, both read the same value.
//
// The differences between the two are few and each is recognised narrowly here (see
// nlohmann_verdict below and the DocumentedDifferences table):
//  - a UTF-8 byte order mark at the very start: nlohmann skips it; we reject it (RFC 8259
//    lets a reader treat it as an error, and JSON texts must not carry one).
//  - a NUL byte outside a string: nlohmann takes it for the end of the input (it reads C
//    strings that way); to us it is a stray character after the value.
//  - nesting: we stop at 127 levels of arrays and objects; nlohmann has no limit.
//  - "-0": nlohmann reads it as the integer 0; we read it as the float -0.0 (keeping the sign).
// Where one might expect more differences there are none: numbers that overflow a double are
// rejected by both ("number out of range" / nlohmann's out_of_range.406), and both reject
// ill-formed UTF-8 and lone surrogate escapes.

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.hpp"
#include "tests/fuzz/mutator.hpp"

namespace corvanes::json {
namespace {

using nlohmann_json = nlohmann::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A text as a C literal, for failure messages.
std::string shown(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text.substr(0, 400)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  out += text.size() > 400 ? "\"..." : "\"";
  return out;
}

bool is_recursion_limit(const Result<Value>& r) {
  return !r && r.error().message.starts_with("recursion limit exceeded");
}

// What nlohmann::json::accept should answer, predicted from our reader and the documented
// differences; nullopt where our reader cannot tell (it stopped at the nesting limit).
std::optional<bool> nlohmann_verdict(std::string_view text, bool at_start = true) {
  // nlohmann skips a byte order mark at the very start of the input (only there).
  if (at_start && text.starts_with(kByteOrderMark)) return nlohmann_verdict(text.substr(3), false);
  // nlohmann ends the input at a NUL byte. Inside a string the prefix is an unterminated
  // string, which agrees with nlohmann rejecting the NUL there as a control character.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) return nlohmann_verdict(text.substr(0, nul), false);
  auto ours = parse_json_value(text);
  if (is_recursion_limit(ours)) return std::nullopt;
  return ours.ok();
}

// Where two read values differ, as "path: what"; empty when they are the same.
std::string difference(const Value& ours, const nlohmann_json& theirs, const std::string& path = "$") {
  auto differs = [&](const std::string& what) { return path + ": " + what + ", nlohmann has " + theirs.dump(); };
  switch (ours.kind()) {
    case Value::Kind::Null:
      return theirs.is_null() ? "" : differs("null");
    case Value::Kind::Bool:
      return theirs.is_boolean() && theirs.get<bool>() == ours.as_bool() ? "" : differs(to_json(ours));
    case Value::Kind::U64:
      return theirs.is_number_unsigned() && theirs.get<std::uint64_t>() == ours.as_u64() ? "" : differs(to_json(ours));
    case Value::Kind::I64:
      return theirs.is_number_integer() && !theirs.is_number_unsigned() && theirs.get<std::int64_t>() == ours.as_i64()
                 ? ""
                 : differs(to_json(ours));
    case Value::Kind::F64: {
      double f = ours.as_f64();
      // nlohmann reads "-0" as the integer 0; we keep it a float so that the sign survives.
      if (f == 0 && std::signbit(f) && theirs.is_number_integer() && !theirs.is_number_unsigned() &&
          theirs.get<std::int64_t>() == 0)
        return "";
      if (!theirs.is_number_float()) return differs(to_json(ours));
      double g = theirs.get<double>();
      return std::memcmp(&f, &g, sizeof f) == 0 ? "" : differs(to_json(ours));
    }
    case Value::Kind::String:
      return theirs.is_string() && theirs.get_ref<const std::string&>() == ours.as_string() ? ""
                                                                                            : differs(to_json(ours));
    case Value::Kind::Array: {
      const auto& items = ours.as_array();
      if (!theirs.is_array() || theirs.size() != items.size())
        return differs("an array of " + std::to_string(items.size()));
      for (std::size_t i = 0; i < items.size(); ++i) {
        auto d = difference(items[i], theirs[i], path + "[" + std::to_string(i) + "]");
        if (!d.empty()) return d;
      }
      return "";
    }
    case Value::Kind::Object: {
      // nlohmann keeps one member per key, the last one read, in key order; we keep every
      // member in text order. With unique keys this compares all members; with repeated keys
      // it compares the last value of each key.
      std::map<std::string, const Value*> last;
      for (const auto& m : ours.as_object()) last[m.key] = &m.value;
      if (!theirs.is_object() || theirs.size() != last.size())
        return differs("an object with " + std::to_string(last.size()) + " distinct keys");
      for (const auto& [key, value] : last) {
        auto it = theirs.find(key);
        if (it == theirs.end()) return differs("a member " + shown(key));
        auto d = difference(*value, *it, path + "[" + shown(key) + "]");
        if (!d.empty()) return d;
      }
      return "";
    }
  }
  return "unknown kind";
}

// The core check: the verdicts agree, and when both accept, the values do.
void expect_agreement(std::string_view text) {
  SCOPED_TRACE("text " + shown(text));
  std::string copy(text);  // nlohmann reads the whole std::string, NUL bytes included
  bool theirs = nlohmann_json::accept(copy);
  auto predicted = nlohmann_verdict(text);
  if (!predicted) {
    // We stopped at the nesting limit, so our verdict on the rest is unknown.
    return;
  }
  ASSERT_EQ(theirs, *predicted) << "nlohmann " << (theirs ? "accepts" : "rejects") << ", we "
                                << (parse_json_value(text).ok() ? "accept"
                                                                : "reject: " + parse_json_value(text).error().message);
  auto ours = parse_json_value(text);
  if (!ours) {
    // Where we reject what nlohmann accepts, the text must carry one of the documented causes.
    if (theirs) {
      EXPECT_TRUE(text.starts_with(kByteOrderMark) || text.find('\0') != std::string_view::npos);
    }
    return;
  }
  ASSERT_TRUE(theirs);
  auto d = difference(*ours, nlohmann_json::parse(copy));
  EXPECT_EQ(d, "");
}

// ---- hand-written texts

TEST(JsonDifferential, TrickyTextsAgree) {
  const std::string_view texts[] = {
      // literals and whitespace
      "null",
      "true",
      "false",
      "nul",
      "nulll",
      "NULL",
      "True",
      "tru e",
      "t",
      " \t\r\n null \t\r\n",
      "\fnull",
      "null\f",
      "\vnull",
      "\xc2\xa0null",
      "null\xe2\x80\xa8",
      "",
      " ",
      "\n\n",
      // numbers
      "0",
      "-0",
      "-0.0",
      "0.0",
      "00",
      "-00",
      "01",
      "-01",
      "0.",
      ".0",
      "-",
      "--1",
      "+1",
      "1.",
      "1.e1",
      "1e",
      "1e+",
      "1e-",
      "1E5",
      "1e05",
      "1e+05",
      "1E-05",
      "0e0",
      "-0e-0",
      "0.0e+0",
      "1.5e3.2",
      "1e5e5",
      "0x10",
      "1_000",
      "Infinity",
      "-Infinity",
      "NaN",
      "1.0E+2",
      "123456789012345678901234567890",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "9223372036854775807",
      "9223372036854775808",
      "0.1",
      "0.30000000000000004",
      "2.2250738585072011e-308",
      "4.9406564584124654e-324",
      "2.4703282292062327e-324",
      "2.4703282292062328e-324",
      "1e-400",
      "-1e-400",
      "1.7976931348623157e308",
      "1.7976931348623158e308",
      "1.7976931348623159e308",
      "1e308",
      "1e309",
      "-1e309",
      "1e99999999999999999999",
      "1e-99999999999999999999",
      "0e99999999999999999999",
      "0.0000000001e310",
      "10000000000000000000000e300",
      "[1e400]",
      "{\"a\":-1e400}",
      // strings
      "\"\"",
      "\"a\"",
      "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"",
      "\"\\u0041\\u00e9\\u20AC\"",
      "\"\\u0000\"",
      "\"\\uD834\\uDD1E\"",
      "\"\\ud834\\udd1e\"",
      "\"\\uDBFF\\uDFFF\"",
      "\"\\uD800\"",
      "\"\\uDC00\"",
      "\"\\uDC00\\uD800\"",
      "\"\\uD800\\uD800\"",
      "\"\\uD800\\u0041\"",
      "\"\\uD800\\n\"",
      "\"\\uD800x\"",
      "\"\\uD800\\",
      "\"\\uD800\\u",
      "\"\\u12\"",
      "\"\\u12",
      "\"\\uGGGG\"",
      "\"\\U0041\"",
      "\"\\x41\"",
      "\"\\'\"",
      "\"\\a\"",
      "\"\\",
      "\"abc",
      "'a'",
      "\"a\tb\"",
      "\"a\nb\"",
      "\"a\rb\"",
      "\"\x1f\"",
      "\"\x7f\"",
      "\"caf\xc3\xa9\"",
      "\"\xe2\x82\xac\"",
      "\"\xf0\x9f\x98\x80\"",
      "\"\xef\xbf\xbe\"",
      "\"\xef\xbf\xbf\"",
      "\"\xf4\x8f\xbf\xbf\"",
      "\"\xc0\x80\"",
      "\"\xc1\xbf\"",
      "\"\xc2\x80\"",
      "\"\xe0\x80\x80\"",
      "\"\xe0\x9f\xbf\"",
      "\"\xe0\xa0\x80\"",
      "\"\xed\x9f\xbf\"",
      "\"\xed\xa0\x80\"",
      "\"\xed\xbf\xbf\"",
      "\"\xee\x80\x80\"",
      "\"\xf0\x8f\xbf\xbf\"",
      "\"\xf0\x90\x80\x80\"",
      "\"\xf4\x90\x80\x80\"",
      "\"\xf5\x80\x80\x80\"",
      "\"\xf8\x88\x80\x80\x80\"",
      "\"\xff\"",
      "\"\x80\"",
      "\"\xbf\"",
      "\"\xc3\"",
      "\"\xe2\x82\"",
      "\"\xf0\x9f\x98\"",
      "\"\xc3\xa9",
      "\"\xc3\\n\"",
      "\"\xe2\x82\\u0041\"",
      "\xc3\xa9",
      "\"\\u00e9\xc3\xa9\\u00e9\"",
      // arrays and objects
      "[]",
      "[ ]",
      "[",
      "]",
      "[]]",
      "[[]",
      "[1,]",
      "[,1]",
      "[1,,2]",
      "[1 2]",
      "[1;2]",
      "[null,true,false]",
      "[[[[[]]]]]",
      "{}",
      "{ }",
      "{",
      "}",
      "{}}",
      "{\"a\"}",
      "{\"a\":}",
      "{:1}",
      "{\"a\":1,}",
      "{\"a\":1,,\"b\":2}",
      "{\"a\" 1}",
      "{\"a\":1 \"b\":2}",
      "{\"a\"::1}",
      "{'a':1}",
      "{a:1}",
      "{1:2}",
      "{null:1}",
      "{\"a\":1}{}",
      "[] []",
      "[]x",
      "1 2",
      "{\"\":0}",
      "{\"\\u0000\":0}",
      "{\"a\":1,\"a\":2}",
      "{\"a\":{\"a\":{\"a\":[]}}}",
      "{\"b\":1,\"a\":2,\"b\":3}",
      "[{\"a\":[{\"b\":null}]},{}]",
      // comments and other extensions
      "// c\n1",
      "/* c */ 1",
      "1 // c",
      "1 /* c */",
      "# c\n1",
      "[1,/* c */2]",
      // byte order marks and NUL bytes: the documented differences
      "\xef\xbb\xbf{}",
      "\xef\xbb\xbf",
      "\xef\xbb",
      "\xef\xbb\xbf\xef\xbb\xbf{}",
      " \xef\xbb\xbf{}",
      std::string_view("1\0", 2),
      std::string_view("[1]\0garbage", 11),
      std::string_view("\0", 1),
      std::string_view("[1,\0]", 5),
      std::string_view("\"a\0\"", 4),
      std::string_view("12\0", 3),
      std::string_view("t\0rue", 5),
      std::string_view("\xef\xbb\xbf"
                       "1\0x",
                       6),
  };
  for (auto text : texts) expect_agreement(text);
}

TEST(JsonDifferential, DocumentedDifferences) {
  struct Case {
    std::string_view text;
    bool ours;
    bool theirs;
    const char* reason;
  };
  const Case cases[] = {
      {"\xef\xbb\xbf{}", false, true, "nlohmann skips a leading byte order mark"},
      {"\xef\xbb\xbf[1]", false, true, "nlohmann skips a leading byte order mark"},
      {std::string_view("1\0", 2), false, true, "nlohmann ends the input at a NUL byte"},
      {std::string_view("{}\0{", 4), false, true, "nlohmann ends the input at a NUL byte"},
      {std::string_view("\"a\0\"", 4), false, false, "a NUL inside a string is a control character to both"},
      {"1e309", false, false, "both reject a number beyond the range of a double"},
      {"-1.7976931348623159e308", false, false, "both reject a number beyond the range of a double"},
      {"\"\\uD800\"", false, false, "both reject a lone leading surrogate"},
      {"\"\\uDC00\"", false, false, "both reject a lone trailing surrogate"},
      {"\"\xed\xa0\x80\"", false, false, "both reject a surrogate encoded in UTF-8"},
      {"\"\xc0\xaf\"", false, false, "both reject an overlong UTF-8 sequence"},
  };
  for (const auto& c : cases) {
    std::string copy(c.text);
    EXPECT_EQ(parse_json_value(c.text).ok(), c.ours) << shown(c.text) << ": " << c.reason;
    EXPECT_EQ(nlohmann_json::accept(copy), c.theirs) << shown(c.text) << ": " << c.reason;
  }
  // "-0": the same number to both, an integer to nlohmann, a float with its sign to us.
  auto ours = parse_json_value("-0");
  ASSERT_TRUE(ours.ok());
  EXPECT_TRUE(ours->kind() == Value::Kind::F64 && std::signbit(ours->as_f64()));
  EXPECT_TRUE(nlohmann_json::parse("-0").is_number_integer());
}

TEST(JsonDifferential, NestingLimitIsOurs) {
  auto nest = [](int depth, bool objects, std::string_view inner) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += objects ? (i % 2 ? "[" : "{\"k\":") : "[";
    text += inner;
    for (int i = depth - 1; i >= 0; --i) text += objects ? (i % 2 ? "]" : "}") : "]";
    return text;
  };
  for (bool objects : {false, true}) {
    SCOPED_TRACE(objects ? "objects and arrays" : "arrays");
    // Up to 127 levels both readers agree, values included.
    expect_agreement(nest(126, objects, "[1,{\"x\":\"y\"}]"));
    expect_agreement(nest(127, objects, "1"));
    expect_agreement(nest(127, objects, ""));
    // The 128th level is ours to refuse; nlohmann has no limit.
    for (int depth : {128, 129, 1000}) {
      std::string text = nest(depth, objects, "1");
      auto ours = parse_json_value(text);
      EXPECT_TRUE(is_recursion_limit(ours)) << depth << ": " << (ours ? "accepted" : ours.error().message);
      EXPECT_TRUE(nlohmann_json::accept(text)) << depth;
    }
  }
  // The limit is checked before the rest of the text is seen.
  auto unclosed = parse_json_value(std::string(128, '['));
  EXPECT_TRUE(is_recursion_limit(unclosed));
}

// ---- generated texts

// Random JSON values written in varied but valid ways, together with the value each text must
// read to.
class Generator {
 public:
  explicit Generator(fuzz::Prng& rng) : rng_(rng) {}

  Value value(std::string& text, int depth) {
    ws(text);
    Value v = depth >= kMaxDepth ? scalar(text) : any(text, depth);
    ws(text);
    return v;
  }

 private:
  static constexpr int kMaxDepth = 6;

  void ws(std::string& text) {
    static constexpr std::string_view kSpace[] = {"", "", "", "", " ", "\n", "\t", "\r\n", "  \t "};
    text += kSpace[rng_.below(std::size(kSpace))];
  }

  Value any(std::string& text, int depth) {
    switch (rng_.below(10)) {
      case 0:
      case 1:
      case 2:
        return array(text, depth);
      case 3:
      case 4:
      case 5:
        return object(text, depth);
      case 6:
        // Now and then a long chain of nesting, well inside the limit.
        if (rng_.one_in(20)) return chain(text);
        return scalar(text);
      default:
        return scalar(text);
    }
  }

  Value chain(std::string& text) {
    std::size_t depth = 20 + rng_.below(100);
    std::string close;
    for (std::size_t i = 0; i < depth; ++i) {
      text += i % 3 == 2 ? "{\"c\":" : "[";
      close.insert(close.begin(), i % 3 == 2 ? '}' : ']');
    }
    Value v = scalar(text);
    text += close;
    for (std::size_t i = depth; i-- > 0;) {
      if (i % 3 == 2) {
        Value::Object o;
        o.push_back(Member{"c", std::move(v)});
        v = Value(std::move(o));
      } else {
        Value::Array a;
        a.push_back(std::move(v));
        v = Value(std::move(a));
      }
    }
    return v;
  }

  Value array(std::string& text, int depth) {
    text += '[';
    Value::Array items;
    std::size_t n = rng_.below(6);
    if (n == 0) ws(text);
    for (std::size_t i = 0; i < n; ++i) {
      if (i) text += ',';
      items.push_back(value(text, depth + 1));
    }
    text += ']';
    return Value(std::move(items));
  }

  Value object(std::string& text, int depth) {
    text += '{';
    Value::Object members;
    std::size_t n = rng_.below(6);
    if (n == 0) ws(text);
    for (std::size_t i = 0; i < n; ++i) {
      if (i) text += ',';
      ws(text);
      Member m;
      // Repeated keys now and then.
      if (i > 0 && rng_.one_in(6)) {
        m.key = members[rng_.below(members.size())].key;
        write_string(text, m.key);
      } else {
        m.key = string_value(text, 4);
      }
      ws(text);
      text += ':';
      m.value = value(text, depth + 1);
      members.push_back(std::move(m));
    }
    text += '}';
    return Value(std::move(members));
  }

  Value scalar(std::string& text) {
    switch (rng_.below(8)) {
      case 0:
        text += "null";
        return Value();
      case 1:
        text += "true";
        return Value(true);
      case 2:
        text += "false";
        return Value(false);
      case 3:
        return unsigned_integer(text);
      case 4:
        return negative_integer(text);
      case 5:
      case 6:
        return floating(text);
      default:
        return Value(string_value(text, 12));
    }
  }

  Value unsigned_integer(std::string& text) {
    static constexpr std::uint64_t kEdges[] = {0,
                                               1,
                                               9,
                                               10,
                                               4294967295u,
                                               4294967296u,
                                               9007199254740993u,
                                               9223372036854775807u,
                                               9223372036854775808u,
                                               18446744073709551615u};
    std::uint64_t u = rng_.one_in(3) ? kEdges[rng_.below(std::size(kEdges))] : rng_.next() >> rng_.below(64);
    text += std::to_string(u);
    return Value(u);
  }

  Value negative_integer(std::string& text) {
    static constexpr std::int64_t kEdges[] = {
        -1, -9, -10, -2147483648LL, -9007199254740993LL, std::numeric_limits<std::int64_t>::min()};
    std::int64_t i = rng_.one_in(3) ? kEdges[rng_.below(std::size(kEdges))]
                                    : -static_cast<std::int64_t>((rng_.next() >> 1) >> rng_.below(63)) - 1;
    text += std::to_string(i);
    return Value(i);
  }

  Value floating(std::string& text) {
    // Special texts with a known value.
    struct Fixed {
      const char* text;
      double value;
    };
    static const Fixed kFixed[] = {
        {"-0", -0.0},
        {"-0.0", -0.0},
        {"0.0", 0.0},
        {"0e10", 0.0},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"5e-324", 5e-324},
        {"2.4703282292062328e-324", 5e-324},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"18446744073709551616", 18446744073709551616.0},
        {"-9223372036854775809", -9223372036854775809.0},
        {"123456789012345678901234567890", 123456789012345678901234567890.0},
        {"0.1", 0.1},
        {"1E2", 100.0},
        {"1e+02", 100.0},
    };
    if (rng_.one_in(4)) {
      const auto& f = kFixed[rng_.below(std::size(kFixed))];
      text += f.text;
      return Value(f.value);
    }
    double d;
    if (rng_.one_in(2)) {
      // Any finite double, subnormals included.
      std::uint64_t bits;
      do {
        bits = rng_.next();
        std::memcpy(&d, &bits, sizeof d);
      } while (!std::isfinite(d));
    } else {
      d = static_cast<double>(static_cast<std::int64_t>(rng_.next() % 2000001) - 1000000) /
          static_cast<double>(1u << rng_.below(12));
    }
    char buf[64];
    switch (rng_.below(4)) {
      case 0:
        std::snprintf(buf, sizeof buf, "%.17e", d);
        break;
      case 1:
        std::snprintf(buf, sizeof buf, "%.16E", d);
        break;
      case 2: {
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 3, d);
        (void)ec;
        *end = '\0';
        break;
      }
      default:
        std::snprintf(buf, sizeof buf, "%.17g", d);
        break;
    }
    std::string t = buf;
    // A text without a fraction or exponent would read as an integer.
    if (t.find_first_of(".eE") == std::string::npos) t += ".0";
    text += t;
    return Value(d);
  }

  // Code points chosen to exercise every UTF-8 length and the escapes.
  std::uint32_t code_point() {
    static constexpr std::uint32_t kEdges[] = {0x0,    0x8,     0x1F,    0x22,    0x2F,    0x5C,   0x7F,
                                               0x80,   0x7FF,   0x800,   0xD7FF,  0xE000,  0xFFFD, 0xFFFE,
                                               0xFFFF, 0x10000, 0x1D11E, 0x1F600, 0x10FFFF};
    switch (rng_.below(6)) {
      case 0:
        return kEdges[rng_.below(std::size(kEdges))];
      case 1:
        return 0x80 + static_cast<std::uint32_t>(rng_.below(0x780));
      case 2: {
        std::uint32_t cp = 0x800 + static_cast<std::uint32_t>(rng_.below(0xF800));
        return cp >= 0xD800 && cp <= 0xDFFF ? cp + 0x800 : cp;
      }
      case 3:
        return 0x10000 + static_cast<std::uint32_t>(rng_.below(0x100000));
      default:
        return 0x20 + static_cast<std::uint32_t>(rng_.below(0x5F));
    }
  }

  // Writes one code point, raw or escaped in one of the allowed ways.
  void write_code_point(std::string& text, std::uint32_t cp) {
    static constexpr char kLower[] = "0123456789abcdef";
    static constexpr char kUpper[] = "0123456789ABCDEF";
    auto hex4 = [&](std::uint32_t u) {
      const char* digits = rng_.one_in(2) ? kLower : kUpper;
      text += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) text += digits[(u >> shift) & 0xF];
    };
    bool must_escape = cp < 0x20 || cp == '"' || cp == '\\';
    if (!must_escape && !rng_.one_in(4)) {
      append_utf8(text, cp);
      return;
    }
    switch (cp) {
      case '"':
        text += rng_.one_in(2) ? "\\\"" : "\\u0022";
        return;
      case '\\':
        text += rng_.one_in(2) ? "\\\\" : "\\u005c";
        return;
      case '/':
        text += "\\/";
        return;
      case '\b':
        text += "\\b";
        return;
      case '\f':
        text += "\\f";
        return;
      case '\n':
        text += "\\n";
        return;
      case '\r':
        text += "\\r";
        return;
      case '\t':
        text += "\\t";
        return;
      default:
        break;
    }
    if (cp >= 0x10000) {
      std::uint32_t v = cp - 0x10000;
      hex4(0xD800 + (v >> 10));
      hex4(0xDC00 + (v & 0x3FF));
    } else {
      hex4(cp);
    }
  }

  void write_string(std::string& text, const std::string& value) {
    // Re-writes a known key: every byte of it is plain or needs the JSON escapes.
    text += '"';
    for (unsigned char c : value) {
      if (c < 0x20 || c == '"' || c == '\\') {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        text += buf;
      } else {
        text += static_cast<char>(c);
      }
    }
    text += '"';
  }

  std::string string_value(std::string& text, std::size_t max_length) {
    std::string value;
    text += '"';
    std::size_t n = rng_.below(max_length + 1);
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t cp = code_point();
      append_utf8(value, cp);
      write_code_point(text, cp);
    }
    text += '"';
    return value;
  }

  fuzz::Prng& rng_;
};

TEST(JsonDifferential, GeneratedAndMutatedTextsAgree) {
  fuzz::Prng rng(20240805);
  Generator gen(rng);
  fuzz::Mutator mutator(77);
  std::vector<std::string> pool;
  constexpr int kValues = 2000;
  for (int i = 0; i < kValues; ++i) {
    std::string text;
    Value expected = gen.value(text, 0);
    SCOPED_TRACE("generated " + shown(text));
    // The text reads to exactly the value it was written from.
    auto ours = parse_json_value(text);
    ASSERT_TRUE(ours.ok()) << ours.error().message;
    ASSERT_EQ(to_json(*ours), to_json(expected));
    expect_agreement(text);
    if (HasFatalFailure()) return;

    pool.push_back(std::move(text));
    if (pool.size() > 64) pool.erase(pool.begin());
    for (int k = 0; k < 3; ++k) {
      expect_agreement(mutator.mutate(pool));
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace corvanes::json
