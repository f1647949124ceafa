/*
 * Decodes strings, secret texts, booleans and doubles, and words the messages for failed decoding.
 * Each read() skips whitespace and chooses by the next character whether to consume a value or
 * report an error through the Reader. Each from_value() takes a parsed Value instead and returns
 * false for an unsuitable kind, without a message and without touching its output. Numbers pass
 * through Number, whose kind tells which of its members holds the value.
 */
#include "common/json/codec.hpp"

#include <type_traits>

#include "common/text/outside_text.hpp"

namespace corvanes::json {

// For found 1, record Point and members 2 this gives "invalid length 1, expected struct Point with
// 2 elements"; only a count of exactly 1 takes the singular.
std::string invalid_length_text(std::size_t found, std::string_view record, std::size_t members) {
  std::string out = "invalid length " + std::to_string(found) + ", expected struct ";
  out += record;
  out += " with " + std::to_string(members) + (members == 1 ? " element" : " elements");
  return out;
}

std::string missing_field_text(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field_text(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

namespace {

// Appends the choices to the given prefix. One name gives "expected `a`", two give "expected `a`
// or `b`", three give "expected one of `a`, `b`, `c`". With a count of zero, names is not read.
std::string expected_variants(std::string out, const std::string_view* names, std::size_t count) {
  if (count == 0) return out + "there are no variants";
  out += "expected ";
  auto quoted = [](std::string_view n) {
    std::string text(1, '`');
    text += n;
    text += '`';
    return text;
  };
  if (count == 1) return out + quoted(names[0]);
  if (count == 2) return out + quoted(names[0]) + " or " + quoted(names[1]);
  out += "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

}  // namespace

std::string unknown_variant_text(std::string_view found, const std::string_view* names, std::size_t count) {
  // The found text is the input's: escaped and bounded as outside text.
  return expected_variants("unknown variant `" + text::outside_text(found) + "`, ", names, count);
}

// Leaves out the found text, so nothing from the input reaches the message.
std::string plain_unknown_variant_text(const std::string_view* names, std::size_t count) {
  return expected_variants("unknown variant, ", names, count);
}

// Names only the sort of number, not its value. A floating point number counts as the wrong type,
// while an integer has the right type but an unacceptable value.
std::string plain_number_failure_text(const Number& n, std::string_view expected) {
  if (n.kind == Number::Kind::F64) return "invalid type: floating point, expected " + std::string(expected);
  return "invalid value: integer, expected " + std::string(expected);
}

std::string invalid_value_text(const Number& n, std::string_view expected) {
  return "invalid value: " + describe_number(n) + ", expected " + std::string(expected);
}

std::string invalid_type_text(const Number& n, std::string_view expected) {
  return "invalid type: " + describe_number(n) + ", expected " + std::string(expected);
}

namespace detail {

// The minus sign is consumed here and passed on as false, whereas a first digit is left for
// parse_number. For "-5" the parser is thus called with the 5 still to read. Anything else, a
// leading plus included, is reported as an invalid type.
bool read_number(Reader& r, Number& n, std::string_view expected) {
  int c = r.skip_whitespace();
  if (c == -1) return r.peek_error(ErrorCode::EofWhileParsingValue);
  if (c == '-') {
    r.eat();
    return r.parse_number(false, n);
  }
  if (c >= '0' && c <= '9') return r.parse_number(true, n);
  return r.peek_invalid_type(expected);
}

// Copies the number without converting it, so the caller sees which kind it was. For other kinds n
// is left unchanged.
bool number_of_value(const Value& v, Number& n) {
  switch (v.kind()) {
    case Value::Kind::U64:
      n.kind = Number::Kind::U64;
      n.u = v.as_u64();
      return true;
    case Value::Kind::I64:
      n.kind = Number::Kind::I64;
      n.i = v.as_i64();
      return true;
    case Value::Kind::F64:
      n.kind = Number::Kind::F64;
      n.f = v.as_f64();
      return true;
    default:
      return false;
  }
}

}  // namespace detail

namespace {

template <class Out>
bool read_text(Reader& r, Out& out) {
  int c = r.skip_whitespace();
  if (c == -1) return r.peek_error(ErrorCode::EofWhileParsingValue);
  // A number meant for a secret text (a code sent as a number) is not quoted in the failure.
  if (c != '"') return r.peek_invalid_type("a string", std::is_same_v<Out, SecretText>);
  // The opening quote goes first, as parse_string is called with the reader just past it. The old
  // content of out is dropped even if parsing then fails.
  r.eat();
  out.clear();
  return r.parse_string(out);
}

}  // namespace

bool Codec<std::string>::read(Reader& r, std::string& out) { return read_text(r, out); }

// Accepts only strings; a number or boolean is not turned into text.
bool Codec<std::string>::from_value(const Value& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.as_string();
  return true;
}

bool Codec<SecretText>::read(Reader& r, SecretText& out) { return read_text(r, out); }

bool Codec<SecretText>::from_value(const Value& v, SecretText& out) {
  if (!v.is_string()) return false;
  out.assign(v.as_string());
  return true;
}

// The first letter decides which literal must follow: after the t of "true" is consumed,
// parse_ident has to match "rue". out is set only once the whole word has matched.
bool Codec<bool>::read(Reader& r, bool& out) {
  int c = r.skip_whitespace();
  if (c == -1) return r.peek_error(ErrorCode::EofWhileParsingValue);
  if (c == 't') {
    r.eat();
    if (!r.parse_ident("rue")) return false;
    out = true;
    return true;
  }
  if (c == 'f') {
    r.eat();
    if (!r.parse_ident("alse")) return false;
    out = false;
    return true;
  }
  return r.peek_invalid_type("a boolean");
}

bool Codec<bool>::from_value(const Value& v, bool& out) {
  if (!v.is_bool()) return false;
  out = v.as_bool();
  return true;
}

// Integers are accepted too, so 3 reads as 3.0. Above 2^53 the conversion may round:
// 9007199254740993 becomes 9007199254740992.
bool Codec<double>::read(Reader& r, double& out) {
  Number n;
  if (!detail::read_number(r, n, "f64")) return false;
  out = n.kind == Number::Kind::U64   ? static_cast<double>(n.u)
        : n.kind == Number::Kind::I64 ? static_cast<double>(n.i)
                                      : n.f;
  return true;
}

bool Codec<double>::from_value(const Value& v, double& out) {
  Number n;
  if (!detail::number_of_value(v, n)) return false;
  // Same conversion as in read(), so an integer gives the same double by either route.
  out = n.kind == Number::Kind::U64   ? static_cast<double>(n.u)
        : n.kind == Number::Kind::I64 ? static_cast<double>(n.i)
                                      : n.f;
  return true;
}

}  // namespace corvanes::json
