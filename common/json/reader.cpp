/*
 * Reads strict JSON through one cursor over a borrowed text, turning strings, numbers, literals
 * and container punctuation into values or a recorded failure. A false return tells the caller to
 * stop; the first failure recorded is kept and later ones are dropped. Numbers go from the integer
 * step to the long, decimal or exponent step, and those end in one conversion that rereads the
 * text from the number's start. The steps that look for another element or key leave the closing
 * bracket in place, and the end steps consume it. Failures hold byte offsets, counted into line
 * and column only when their text is built.
 */
#include "common/json/reader.hpp"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/json/text_forms.hpp"

namespace corvanes::json {

std::string_view error_code_text(ErrorCode code) {
  switch (code) {
    case ErrorCode::EofWhileParsingList:
      return "EOF while parsing a list";
    case ErrorCode::EofWhileParsingObject:
      return "EOF while parsing an object";
    case ErrorCode::EofWhileParsingString:
      return "EOF while parsing a string";
    case ErrorCode::EofWhileParsingValue:
      return "EOF while parsing a value";
    case ErrorCode::ExpectedColon:
      return "expected `:`";
    case ErrorCode::ExpectedListCommaOrEnd:
      return "expected `,` or `]`";
    case ErrorCode::ExpectedObjectCommaOrEnd:
      return "expected `,` or `}`";
    case ErrorCode::ExpectedSomeIdent:
      return "expected ident";
    case ErrorCode::ExpectedSomeValue:
      return "expected value";
    case ErrorCode::InvalidEscape:
      return "invalid escape";
    case ErrorCode::InvalidNumber:
      return "invalid number";
    case ErrorCode::NumberOutOfRange:
      return "number out of range";
    case ErrorCode::InvalidUnicodeCodePoint:
      return "invalid unicode code point";
    case ErrorCode::ControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case ErrorCode::KeyMustBeAString:
      return "key must be a string";
    case ErrorCode::LoneLeadingSurrogateInHexEscape:
      return "lone leading surrogate in hex escape";
    case ErrorCode::TrailingComma:
      return "trailing comma";
    case ErrorCode::TrailingCharacters:
      return "trailing characters";
    case ErrorCode::UnexpectedEndOfHexEscape:
      return "unexpected end of hex escape";
    case ErrorCode::RecursionLimitExceeded:
      return "recursion limit exceeded";
  }
  // Reached only by a value cast from outside the enumerators, since each enumerator has its own
  // case above.
  return "unknown error";
}

Position position_of(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  Position p;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = offset - line_start;
  return p;
}

namespace detail {
// Indexed by unsigned byte value. The entries left out at the end are initialized to false, so
// bytes from 0x80 up do not stop a run and must be checked as UTF-8 separately. The extern
// declaration in the header gives this const array external linkage, which the templates there
// need.
const bool kStringStop[256] = {
    // 0x00 - 0x1F: control characters
    true, true, true, true, true, true, true, true, true, true, true, true, true, true, true, true, true, true, true,
    true, true, true, true, true, true, true, true, true, true, true, true, true,
    // 0x20 - 0x2F: '"' at 0x22
    false, false, true, false, false, false, false, false, false, false, false, false, false, false, false, false,
    // 0x30 - 0x5F: '\\' at 0x5C
    false, false, false, false, false, false, false, false, false, false, false, false, false, false, false, false,
    false, false, false, false, false, false, false, false, false, false, false, false, false, false, false, false,
    false, false, false, false, false, false, false, false, false, false, false, false, true, false, false, false,
    // 0x60 - 0xFF
};
}  // namespace detail

void append_utf8(std::string& out, std::uint32_t cp) { detail::push_utf8(out, cp); }

// Decodes each sequence and then checks the code point. For example C3 A4 gives 3 from the lead
// byte, then 3 * 64 + 0x24 = 0xE4. Reader::parse_string calls this for each run between escapes,
// so a multi-byte sequence cut by an escape is rejected.
bool is_valid_utf8(std::string_view bytes) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    // Leads C0 and C1 could only start overlong forms, so they fall to the last branch with stray
    // continuation bytes and leads above F4. That is why the two-byte form needs no minimum check
    // below.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the input is rejected before its missing bytes are read.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800, and is rejected as overlong; ED A0 80 decodes to 0xD800
    // and is rejected as a surrogate.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

bool Reader::set_failure(std::string message, std::optional<std::size_t> at, std::string plain) {
  // The first failure wins as a whole: message, plain form and position stay together, so callers
  // may report again while unwinding.
  if (!failed_) {
    failed_ = true;
    message_ = std::move(message);
    plain_ = std::move(plain);
    at_ = at;
  }
  return false;
}

bool Reader::error(ErrorCode code) { return set_failure(std::string(error_code_text(code)), index_); }

bool Reader::peek_error(ErrorCode code) {
  // Counts the unread byte as if it had been consumed, so the column is that byte's place counted
  // from 1. At the end of the input there is no such byte, and the offset stays at the text size.
  return set_failure(std::string(error_code_text(code)), std::min(text_.size(), index_ + 1));
}

bool Reader::custom(std::string message, std::string plain) {
  return set_failure(std::move(message), std::nullopt, std::move(plain));
}

bool Reader::fix_position() {
  // Only a failure still without a position takes the index. As calls return outward the innermost
  // one sets it, and the outer containers leave it alone.
  if (failed_ && !at_) at_ = index_;
  return false;
}

namespace {

std::string with_position(std::string out, std::string_view text, std::optional<std::size_t> at) {
  if (!at) return out;
  Position p = position_of(text, *at);
  out += " at line ";
  out += std::to_string(p.line);
  out += " column ";
  out += std::to_string(p.column);
  return out;
}

}  // namespace

std::string Reader::failure_text() const { return with_position(message_, text_, at_); }

// An empty plain form means that none was supplied, and the ordinary message is used instead. A
// caller of custom() whose message quotes input must therefore supply one.
std::string Reader::plain_failure_text() const { return with_position(plain_.empty() ? message_ : plain_, text_, at_); }

bool Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    int c = next();
    // next() has already consumed a mismatching byte, so for `nul!` the reported offset includes
    // the `!`.
    if (c == -1) return error(ErrorCode::EofWhileParsingValue);
    if (c != static_cast<unsigned char>(expected)) return error(ErrorCode::ExpectedSomeIdent);
  }
  return true;
}

// The first scan uses a local index, so leaving it early loses nothing and the slow path starts
// again right after the opening quote. Text with bytes from 0x80 up takes the slow path even
// without escapes, because only parse_string checks UTF-8. A caller must copy a result it needs
// after scratch_ is next used, which peek_invalid_type also does.
bool Reader::parse_string_view(std::string_view& out) {
  // Fast path: a plain ASCII run up to the closing quote is borrowed from the input.
  std::size_t start = index_;
  std::size_t i = index_;
  while (i < text_.size()) {
    unsigned char c = static_cast<unsigned char>(text_[i]);
    if (detail::kStringStop[c] || c >= 0x80) break;
    ++i;
  }
  if (i < text_.size() && text_[i] == '"') {
    out = text_.substr(start, i - start);
    index_ = i + 1;
    return true;
  }
  scratch_.clear();
  if (!parse_string(scratch_)) return false;
  out = scratch_;
  return true;
}

bool Reader::skip_string() {
  // A sink that drops the decoded text, so a skipped string gets the same escape, control
  // character and UTF-8 checks as one that is kept.
  struct Discard {
    void append(std::string_view) {}
    void push_back(char) {}
  } discard;
  return parse_string(discard);
}

bool Reader::decode_hex_escape(std::uint16_t& out) {
  // All four digits must be present before any is read. A shorter rest moves the cursor to the
  // end, so the failure is placed there.
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return error(ErrorCode::EofWhileParsingString);
  }
  std::uint16_t value = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    char c = text_[index_ + k];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else {
      // The loop carries on after a bad digit, and the cursor then passes all four bytes, so the
      // failure lies after the whole group whichever digit was wrong.
      ok = false;
      d = 0;
    }
    // Four hex digits fill exactly 16 bits, so this cannot overflow. For `00e4` the value goes 0,
    // 0, 14, 14 * 16 + 4 = 228.
    value = static_cast<std::uint16_t>(value * 16 + d);
  }
  index_ += 4;
  if (!ok) return error(ErrorCode::InvalidEscape);
  out = value;
  return true;
}

bool Reader::parse_number(bool positive, Number& out) {
  // Steps back over the minus sign so that the float conversion sees it. With `positive` false the
  // sign must be the byte just before the cursor.
  std::size_t start = positive ? index_ : index_ - 1;
  return parse_integer(positive, out, start);
}

bool Reader::parse_integer(bool positive, Number& out, std::size_t start) {
  int c = next();
  if (c == -1) return error(ErrorCode::EofWhileParsingValue);
  std::uint64_t significand;
  if (c == '0') {
    int p = peek();
    // A leading zero stands alone: `01` fails at the second digit, while `0`, `0.5` and `0e1` go
    // on.
    if (p >= '0' && p <= '9') return peek_error(ErrorCode::InvalidNumber);
    significand = 0;
  } else if (c >= '1' && c <= '9') {
    significand = static_cast<std::uint64_t>(c - '0');
    for (;;) {
      int p = peek();
      if (p < '0' || p > '9') break;
      std::uint64_t digit = static_cast<std::uint64_t>(p - '0');
      // Tests for overflow before multiplying. The limit is 18446744073709551615: after
      // 1844674407370955161 a digit 5 still fits, but for 6 the bound drops to 1844674407370955160
      // and the number becomes a float. The digit is not consumed yet; parse_long_integer takes
      // it.
      if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return parse_long_integer(out, start);
      eat();
      significand = significand * 10 + digit;
    }
  } else {
    return error(ErrorCode::InvalidNumber);
  }
  int p = peek();
  // The digits gathered so far are dropped here, as the conversion starts again from the text at
  // `start`.
  if (p == '.') return parse_decimal(out, start);
  if (p == 'e' || p == 'E') return parse_exponent(out, start);
  if (positive) {
    out.kind = Number::Kind::U64;
    out.u = significand;
    return true;
  }
  if (significand == 0 || significand > (std::uint64_t{1} << 63)) {
    // "-0" and negative integers beyond 64 bits signed are floats.
    out.kind = Number::Kind::F64;
    out.f = -static_cast<double>(significand);
    return true;
  }
  out.kind = Number::Kind::I64;
  // 2^63 is handled apart because its positive form does not fit int64_t, so it cannot be made by
  // negating a signed value. -9223372036854775808 stays an integer, and one less is already a
  // float.
  out.i = significand == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                  : -static_cast<std::int64_t>(significand);
  return true;
}

bool Reader::parse_long_integer(Number& out, std::size_t start) {
  for (;;) {
    int p = peek();
    if (p >= '0' && p <= '9') {
      eat();
      continue;
    }
    if (p == '.') return parse_decimal(out, start);
    if (p == 'e' || p == 'E') return parse_exponent(out, start);
    return float_from_text(out, start);
  }
}

bool Reader::parse_decimal(Number& out, std::size_t start) {
  eat();  // '.'
  bool any = false;
  for (int p = peek(); p >= '0' && p <= '9'; p = peek()) {
    eat();
    any = true;
  }
  if (!any) {
    // At least one digit must follow the point: `1.` at the end of the input is an EOF failure,
    // and `1.x` an invalid number.
    if (peek() == -1) return peek_error(ErrorCode::EofWhileParsingValue);
    return peek_error(ErrorCode::InvalidNumber);
  }
  int p = peek();
  if (p == 'e' || p == 'E') return parse_exponent(out, start);
  return float_from_text(out, start);
}

bool Reader::parse_exponent(Number& out, std::size_t start) {
  eat();  // 'e' or 'E'
  int p = peek();
  if (p == '+' || p == '-') eat();
  // Takes the first exponent digit, which is required; `1e` and `1e+` fail here. Only one sign is
  // accepted before it.
  int c = next();
  if (c == -1) return error(ErrorCode::EofWhileParsingValue);
  if (c < '0' || c > '9') return error(ErrorCode::InvalidNumber);
  for (p = peek(); p >= '0' && p <= '9'; p = peek()) eat();
  return float_from_text(out, start);
}

bool Reader::float_from_text(Number& out, std::size_t start) {
  // The text was checked against the JSON grammar already; from_chars rounds correctly.
  const char* first = text_.data() + start;
  const char* last = text_.data() + index_;
  double value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::result_out_of_range) {
    // Too large is an error; too small rounds to zero. g_ascii_strtod (locale-independent) tells the two apart.
    std::string copy(first, last);
    // The conversion needs a terminated string, and the text view has no terminator at the
    // number's end, hence the copy. 1e400 becomes infinite and fails; -1e-400 becomes -0.0,
    // keeping its sign.
    double approx = g_ascii_strtod(copy.c_str(), nullptr);
    if (std::isinf(approx)) return error(ErrorCode::NumberOutOfRange);
    value = *first == '-' ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != last || !std::isfinite(value)) {
    return error(ErrorCode::NumberOutOfRange);
  }
  out.kind = Number::Kind::F64;
  out.f = value;
  return true;
}

bool Reader::has_next_element(bool& first, bool& has) {
  int c = skip_whitespace();
  if (c == -1) return peek_error(ErrorCode::EofWhileParsingList);
  // Tested before `first`, so `[]` ends at once. The bracket stays unread for end_seq.
  if (c == ']') {
    has = false;
    return true;
  }
  // No comma is expected before the first element. In `[,1]` this reports an element with the
  // cursor on the comma, leaving it to the element's reader to reject.
  if (first) {
    first = false;
    has = true;
    return true;
  }
  if (c == ',') {
    eat();
    int n = skip_whitespace();
    if (n == ']') return peek_error(ErrorCode::TrailingComma);
    // After a comma a value is due, so `[1,` reports a missing value, while `[1` reports an
    // unfinished list.
    if (n == -1) return peek_error(ErrorCode::EofWhileParsingValue);
    has = true;
    return true;
  }
  return peek_error(ErrorCode::ExpectedListCommaOrEnd);
}

bool Reader::next_key(bool& first, bool& has) {
  int c = skip_whitespace();
  if (c == '}') {
    has = false;
    return true;
  }
  if (c == -1) return peek_error(ErrorCode::EofWhileParsingObject);
  // A comma before any key is not eaten: `{,` falls through to the checks below and fails as a key
  // that is not a string.
  if (c == ',' && !first) {
    eat();
    c = skip_whitespace();
  } else if (first) {
    first = false;
  } else {
    return peek_error(ErrorCode::ExpectedObjectCommaOrEnd);
  }
  if (c == '"') {
    has = true;
    return true;
  }
  if (c == '}') return peek_error(ErrorCode::TrailingComma);
  if (c == -1) return peek_error(ErrorCode::EofWhileParsingValue);
  return peek_error(ErrorCode::KeyMustBeAString);
}

bool Reader::parse_object_colon() {
  int c = skip_whitespace();
  if (c == ':') {
    eat();
    return true;
  }
  if (c == -1) return peek_error(ErrorCode::EofWhileParsingObject);
  return peek_error(ErrorCode::ExpectedColon);
}

bool Reader::end_seq(bool report) {
  int c = skip_whitespace();
  if (c == ']') {
    eat();
    return true;
  }
  // The body has already failed, so nothing is recorded, yet the comma and whitespace are passed
  // as in the reporting branch. read_container calls fix_position right afterwards, and the index
  // left here becomes the column.
  if (!report) {
    if (c == ',') {
      eat();
      skip_whitespace();
    }
    return false;
  }
  if (c == ',') {
    eat();
    if (skip_whitespace() == ']') return peek_error(ErrorCode::TrailingComma);
    return peek_error(ErrorCode::TrailingCharacters);
  }
  if (c == -1) return peek_error(ErrorCode::EofWhileParsingList);
  return peek_error(ErrorCode::TrailingCharacters);
}

bool Reader::end_map(bool report) {
  int c = skip_whitespace();
  if (c == '}') {
    eat();
    return true;
  }
  // Unlike end_seq, no comma is passed here, because the reporting branch below leaves it unread
  // too.
  if (!report) return false;
  if (c == ',') return peek_error(ErrorCode::TrailingComma);
  if (c == -1) return peek_error(ErrorCode::EofWhileParsingObject);
  return peek_error(ErrorCode::TrailingCharacters);
}

bool Reader::end() {
  if (skip_whitespace() != -1) return peek_error(ErrorCode::TrailingCharacters);
  return true;
}

// Always returns false. Scalars are read to their end first, so a malformed one yields its own
// syntax failure instead, and the position falls after the value. For `[` and `{` nothing is
// consumed, and the position is just before the bracket.
bool Reader::peek_invalid_type(std::string_view expected, bool conceal) {
  std::string found;
  // What was found, by its type alone.
  std::string_view kind;
  int c = peek();
  switch (c) {
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      found = "null";
      kind = "null";
      break;
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      found = "boolean `true`";
      kind = "boolean";
      break;
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      found = "boolean `false`";
      kind = "boolean";
      break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      bool positive = c != '-';
      if (!positive) eat();
      Number n;
      if (!parse_number(positive, n)) return false;
      // Follows the reader's classification, not the spelling: `-0` and integers too large for 64
      // bits are called floating point.
      kind = n.kind == Number::Kind::F64 ? "floating point" : "integer";
      if (conceal)
        found = n.kind == Number::Kind::F64 ? "floating point `<redacted>`" : "integer `<redacted>`";
      else
        found = describe_number(n);
      break;
    }
    case '"': {
      eat();
      kind = "string";
      if (conceal) {
        // The hidden string is still checked in full, so concealment changes neither syntax
        // failures nor the position.
        if (!skip_string()) return false;
        found = "string \"<redacted>\"";
        break;
      }
      scratch_.clear();
      if (!parse_string(scratch_)) return false;
      found = "string ";
      append_debug_string(found, scratch_);
      break;
    }
    case '[':
      found = "sequence";
      // The view points into `found`, which must stay unchanged until `plain` has been built.
      kind = found;
      break;
    case '{':
      found = "map";
      kind = found;
      break;
    default:
      return peek_error(ErrorCode::ExpectedSomeValue);
  }
  std::string message = "invalid type: ";
  message += found;
  message += ", expected ";
  message += expected;
  std::string plain = "invalid type: ";
  plain += kind;
  plain += ", expected ";
  plain += expected;
  custom(std::move(message), std::move(plain));
  return fix_position();
}

}  // namespace corvanes::json
