#pragma once

// The strict JSON reader: a cursor over the text with the primitive steps that the typed
// readers of codec.hpp are built from. It follows RFC 8259 strictly (no comments, no trailing
// commas, no leading zeros, no NaN, UTF-8 validated inside strings), limits nesting to 127
// arrays and objects, and reports every failure with the byte position where reading stopped,
// as "<message> at line L column C" (lines from 1, columns counting bytes from the line start).
//
// Failures are recorded in the reader and signalled by a false return; the first one recorded
// wins. A failure raised by a typed reader (missing field, invalid type, ...) is created without
// a position and receives one from the innermost enclosing value that finishes, so that the
// position is where reading of that value stopped.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanes::json {

enum class ErrorCode {
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  EofWhileParsingValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedSomeIdent,
  ExpectedSomeValue,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicodeCodePoint,
  ControlCharacterWhileParsingString,
  KeyMustBeAString,
  LoneLeadingSurrogateInHexEscape,
  TrailingComma,
  TrailingCharacters,
  UnexpectedEndOfHexEscape,
  RecursionLimitExceeded,
};

std::string_view error_code_text(ErrorCode code);

// A number as the reader classifies it: a non-negative integer that fits 64 bits unsigned, a
// negative integer that fits 64 bits signed, or else a float ("-0", fractions, exponents and
// integers out of those ranges).
struct Number {
  enum class Kind : std::uint8_t { U64, I64, F64 };
  Kind kind = Kind::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// The position of a byte offset in a text: line from 1, column = bytes since the line's start.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};
Position position_of(std::string_view text, std::size_t offset);

class Reader {
 public:
  static constexpr int kMaxDepth = 128;  // 127 nested levels are accepted

  explicit Reader(std::string_view text) noexcept : text_(text) {}

  std::string_view text() const noexcept { return text_; }
  std::size_t index() const noexcept { return index_; }

  // ---- cursor
  int peek() const noexcept { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1; }
  void eat() noexcept { ++index_; }
  int next() noexcept { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_++]) : -1; }
  // Skips space, tab, line feed and carriage return; returns the next byte or -1 at the end.
  int skip_whitespace() noexcept {
    while (index_ < text_.size()) {
      char c = text_[index_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++index_;
    }
    return -1;
  }

  // ---- failures (all return false so that callers can `return r.error(...)`)
  // At the current index (after the bytes consumed so far).
  bool error(ErrorCode code);
  // At the byte about to be read.
  bool peek_error(ErrorCode code);
  // Without a position yet; see fix_position. `plain` is the same failure without anything the
  // text held (no found string, number or name), when `message` quotes some of it.
  bool custom(std::string message, std::string plain = {});
  // Gives a failure without a position the current index.
  bool fix_position();
  bool failed() const noexcept { return failed_; }
  // "<message> at line L column C", or the bare message when the failure has no position.
  std::string failure_text() const;
  const std::string& failure_message() const noexcept { return message_; }
  // The same as failure_text without anything the text held: the kind of failure (a found
  // value only by its type, an unknown variant without its name) and the position.
  std::string plain_failure_text() const;

  // ---- nesting
  bool enter() {
    if (--depth_ == 0) return peek_error(ErrorCode::RecursionLimitExceeded);
    return true;
  }
  void leave() noexcept { ++depth_; }

  // ---- grammar pieces
  // Consumes the rest of "null", "true" or "false" after the first letter.
  bool parse_ident(std::string_view rest);
  // After the opening quote: appends the decoded text to `out` (anything with
  // append(std::string_view) and push_back(char)). `out` gets only complete, valid UTF-8.
  template <class Out>
  bool parse_string(Out& out);
  // After the opening quote: the decoded text, borrowed from the input when it holds no
  // escapes, else from a scratch buffer valid until the next call.
  bool parse_string_view(std::string_view& out);
  // After the opening quote: checks the string and moves past it.
  bool skip_string();
  // Parses a number; `positive` false means the minus sign was consumed already.
  bool parse_number(bool positive, Number& out);

  // Arrays: call after '[' was consumed (and enter()). `first` starts true.
  bool has_next_element(bool& first, bool& has);
  // Objects: call after '{' was consumed (and enter()). On success `has` tells whether a key
  // follows; the cursor is then on its opening quote.
  bool next_key(bool& first, bool& has);
  bool parse_object_colon();
  // The end of a container. With `report` false the failure is not recorded, but the cursor
  // moves exactly as it would (so that a pending failure gets the position it would have had).
  bool end_seq(bool report = true);
  bool end_map(bool report = true);
  // After the top-level value: only whitespace may follow.
  bool end();

  // Consumes a scalar (or peeks a container) to describe it in an "invalid type" failure. With
  // `conceal` (the value was meant for a secret, or for a record that holds one) neither a
  // number's digits nor a string's text are quoted.
  bool peek_invalid_type(std::string_view expected, bool conceal = false);

  // A whole array or object, with the cursor on its '[' or '{': counts the nesting, runs
  // `body` inside, and reads the end. A failure inside gets the position where reading of the
  // container stopped.
  template <class Body>
  bool read_container(Body&& body);
  // Inside an array: `element()` for each element, with the cursor before it.
  template <class Element>
  bool read_elements(Element&& element);
  // Inside an object: `member()` for each member, with the cursor on its key's opening quote.
  template <class Member>
  bool read_members(Member&& member);

 private:
  template <class Out>
  bool parse_escape(Out& out);
  template <class Out>
  bool parse_unicode_escape(Out& out);
  bool decode_hex_escape(std::uint16_t& out);
  bool parse_integer(bool positive, Number& out, std::size_t start);
  bool parse_decimal(Number& out, std::size_t start);
  bool parse_exponent(Number& out, std::size_t start);
  bool parse_long_integer(Number& out, std::size_t start);
  bool float_from_text(Number& out, std::size_t start);
  bool set_failure(std::string message, std::optional<std::size_t> at, std::string plain = {});

  std::string_view text_;
  std::size_t index_ = 0;
  int depth_ = kMaxDepth;
  std::string scratch_;

  bool failed_ = false;
  std::string message_;
  std::string plain_;
  std::optional<std::size_t> at_;
};

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, std::uint32_t cp);
// Whether `bytes` is well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

// ---- template definitions

namespace detail {
// Bytes that end a plain run inside a string: the quotation mark, the backslash and the
// control characters.
extern const bool kStringStop[256];
inline void push_utf8(auto& out, std::uint32_t cp) {
  char buf[4];
  std::size_t n;
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(std::string_view(buf, n));
}
}  // namespace detail

template <class Body>
bool Reader::read_container(Body&& body) {
  bool seq = peek() == '[';
  if (!enter()) return false;
  eat();
  bool ok = body();
  leave();
  bool closed = seq ? end_seq(ok) : end_map(ok);
  if (!ok || !closed) return fix_position();
  return true;
}

template <class Element>
bool Reader::read_elements(Element&& element) {
  bool first = true;
  for (;;) {
    bool has = false;
    if (!has_next_element(first, has)) return false;
    if (!has) return true;
    if (!element()) return false;
  }
}

template <class Member>
bool Reader::read_members(Member&& member) {
  bool first = true;
  for (;;) {
    bool has = false;
    if (!next_key(first, has)) return false;
    if (!has) return true;
    if (!member()) return false;
  }
}

template <class Out>
bool Reader::parse_string(Out& out) {
  bool valid = true;
  std::size_t start = index_;
  for (;;) {
    bool high = false;
    while (index_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[index_]);
      if (detail::kStringStop[c]) break;
      high |= c >= 0x80;
      ++index_;
    }
    if (index_ == text_.size()) return error(ErrorCode::EofWhileParsingString);
    std::string_view run = text_.substr(start, index_ - start);
    if (high && valid && !is_valid_utf8(run)) valid = false;
    char c = text_[index_];
    if (c == '"') {
      if (valid) out.append(run);
      ++index_;
      if (!valid) return error(ErrorCode::InvalidUnicodeCodePoint);
      return true;
    }
    if (c == '\\') {
      if (valid) out.append(run);
      ++index_;
      if (!parse_escape(out)) return false;
      start = index_;
      continue;
    }
    ++index_;
    return error(ErrorCode::ControlCharacterWhileParsingString);
  }
}

template <class Out>
bool Reader::parse_escape(Out& out) {
  int c = next();
  switch (c) {
    case -1:
      return error(ErrorCode::EofWhileParsingString);
    case '"':
      out.push_back('"');
      return true;
    case '\\':
      out.push_back('\\');
      return true;
    case '/':
      out.push_back('/');
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'u':
      return parse_unicode_escape(out);
    default:
      return error(ErrorCode::InvalidEscape);
  }
}

template <class Out>
bool Reader::parse_unicode_escape(Out& out) {
  std::uint16_t n = 0;
  if (!decode_hex_escape(n)) return false;
  if (n >= 0xDC00 && n <= 0xDFFF) return error(ErrorCode::LoneLeadingSurrogateInHexEscape);
  if (n < 0xD800 || n > 0xDBFF) {
    detail::push_utf8(out, n);
    return true;
  }
  // A leading surrogate: a trailing one must follow as another \u escape.
  if (peek() == -1) return error(ErrorCode::EofWhileParsingString);
  if (peek() != '\\') {
    eat();
    return error(ErrorCode::UnexpectedEndOfHexEscape);
  }
  eat();
  if (peek() == -1) return error(ErrorCode::EofWhileParsingString);
  if (peek() != 'u') {
    eat();
    return error(ErrorCode::UnexpectedEndOfHexEscape);
  }
  eat();
  std::uint16_t n2 = 0;
  if (!decode_hex_escape(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return error(ErrorCode::LoneLeadingSurrogateInHexEscape);
  std::uint32_t cp = ((static_cast<std::uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
  detail::push_utf8(out, cp);
  return true;
}

}  // namespace corvanes::json
