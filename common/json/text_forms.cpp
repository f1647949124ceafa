/*
 * Turns numbers into text for JSON output, diagnostics and failure messages. A finite, non-zero
 * float is split by shortest_digits into its digits and the place of the decimal point, and the
 * JSON and debug writers then choose the positional or the exponential layout by their own ranges.
 * Sign, zero and not-finite values are dealt with before that split, which sees only the
 * magnitude. The append functions add to the caller's string without clearing it.
 */
#include "common/json/text_forms.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/text/outside_text.hpp"

namespace corvanes::json {

namespace {

// The shortest round-trip digits of a finite, non-zero |value| and the decimal exponent of
// the first digit: value = 0.d1d2d3... * 10^(point), i.e. point digits stand before the dot.
struct Digits {
  std::string digits;
  int point = 0;
};

// For 1234.5 to_chars writes 1.2345e+03, which gives the digits "12345", exponent 3 and point 4.
Digits shortest_digits(double value) {
  // 64 bytes is ample for the shortest scientific form of a double, so the error code can be
  // ignored.
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  (void)ec;
  std::string_view text(buf, static_cast<std::size_t>(ptr - buf));
  auto e = text.find('e');
  Digits d;
  for (char c : text.substr(0, e))
    if (c != '.') d.digits.push_back(c);
  // atoi takes the plus sign and leading zeros of "+03"; the copy into a string supplies the
  // terminator it needs.
  int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  d.point = exponent + 1;
  return d;
}

void append_exponential(std::string& out, const Digits& d) {
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  out += 'e';
  // Undoes the + 1 of shortest_digits, as one digit now stands before the dot: digits "15" with
  // point 17 give 1.5e16.
  out += std::to_string(d.point - 1);
}

// Positional form of the digits with at least one fractional digit.
void append_positional(std::string& out, const Digits& d) {
  int n = static_cast<int>(d.digits.size());
  // 0.0001 has digit "1" and point -3, so three zeros follow "0.".
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= n) {
    out += d.digits;
    // 1e15 has one digit and point 16, so 15 zeros are added before ".0".
    out.append(static_cast<std::size_t>(d.point - n), '0');
    out += ".0";
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(d.point));
    out += '.';
    out.append(d.digits, static_cast<std::size_t>(d.point));
  }
}

}  // namespace

void append_json_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Tested before zero so that -0.0 keeps its sign; value < 0 would miss it.
  if (std::signbit(value)) out += '-';
  if (value == 0) {
    out += "0.0";
    return;
  }
  Digits d = shortest_digits(value);
  // Points -4 to 16 are positional: 1e-5 has point -4 and 1e15 has point 16, while 1e-6 and 1e16
  // fall outside.
  if (d.point > -5 && d.point <= 16)
    append_positional(out, d);
  else
    append_exponential(out, d);
}

void append_debug_float(std::string& out, double value) {
  // Comes before the sign, so a NaN with its sign bit set still prints as plain NaN.
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::signbit(value)) out += '-';
  if (std::isinf(value)) {
    out += "inf";
    return;
  }
  if (value == 0) {
    out += "0.0";
    return;
  }
  double a = std::fabs(value);
  Digits d = shortest_digits(value);
  if (a >= 1e-4 && a < 1e16)
    append_positional(out, d);
  else
    append_exponential(out, d);
}

std::string describe_float(double value) {
  std::string out = "floating point `";
  append_json_float(out, value);
  out += '`';
  return out;
}

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::U64:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::I64:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::F64:
      return describe_float(n.f);
  }
  return {};
}

void append_debug_string(std::string& out, std::string_view text) { text::append_quoted_outside_text(out, text); }

}  // namespace corvanes::json
