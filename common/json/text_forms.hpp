#pragma once

// Text forms shared by the writer, the reader's failure texts and the diagnostic forms.

#include <string>
#include <string_view>

#include "common/json/reader.hpp"

namespace corvanes::json {

// JSON string body (without quotes): the quotation mark and the backslash get a backslash;
// U+0008, U+0009, U+000A, U+000C, U+000D become \b \t \n \f \r; the other control characters
// below U+0020 become \u00XX with lower-case hex digits; every other byte is copied unchanged
// (the apostrophe, the slash, U+007F and non-ASCII included).
template <class Out>
void append_json_string_body(Out& out, std::string_view text);

// A float as JSON writes it: the shortest text that reads back to the same value, with ".0"
// on whole numbers and an exponent outside [1e-5, 1e16); not-finite values as "null".
void append_json_float(std::string& out, double value);

// Diagnostic text forms.
// A text in double quotes, escaped and bounded as outside text (common/text/outside_text.hpp):
// backslash escapes for \t \r \n \\ \" \0, \u{..} for other control and invisible format
// characters, \x.. for a byte that begins no UTF-8 character.
void append_debug_string(std::string& out, std::string_view text);
// A float: decimal with at least one fractional digit in [1e-4, 1e16), else exponential.
void append_debug_float(std::string& out, double value);

// How a number is named in an "invalid type" or "invalid value" failure.
std::string describe_number(const Number& n);
std::string describe_float(double value);

// ---- template definitions

template <class Out>
void append_json_string_body(Out& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The bytes that need an escape are exactly those that end a plain run when reading.
    if (!detail::kStringStop[c]) continue;
    if (i > start) out.append(text.substr(start, i - start));
    start = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(std::string_view(esc, 6));
      }
    }
  }
  if (start < text.size()) out.append(text.substr(start));
}

}  // namespace corvanes::json
