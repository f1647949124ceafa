// The texts the client hands the page inside its scripts: a double-quoted literal
// (append_js_string_literal: the sign-in style sheet, the fields to fill in) or the single-quoted
// literal of a bridge message (outbound_call_text). The first input byte picks which, the rest
// is the text.
//
// Checks: the literal, read back by a reader of JavaScript's string-literal syntax, gives the
// text unchanged, and nothing follows it but the call's end; a UTF-8 text gives a UTF-8 script.

#include <glib.h>

#include <optional>
#include <string>
#include <string_view>

#include "client/src/window/mirel_window_bridge.hpp"
#include "client/src/window/mirel_window_script_texts.hpp"
#include "common/secret/secret_text.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

using corvanes::fuzz::printable;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, unsigned code) {
  char buffer[6];
  const int length = g_unichar_to_utf8(static_cast<gunichar>(code), buffer);
  out.append(buffer, static_cast<std::size_t>(length));
}

// Reads the string literal at the start of `source` (its opening quote included) as a
// JavaScript engine does, byte by byte (bytes of multi-byte characters are kept as they are).
// Gives the value and the rest of the source after the closing quote, or none for a literal that
// is not valid syntax. Line terminators may not appear unescaped; a line continuation
// (backslash, line end) adds nothing; "\0" may not be followed by a digit.
std::optional<std::pair<std::string, std::string_view>> read_literal(std::string_view source) {
  if (source.empty() || (source[0] != '"' && source[0] != '\'')) return std::nullopt;
  const char quote = source[0];
  std::string value;
  std::size_t i = 1;
  while (true) {
    if (i >= source.size()) return std::nullopt;
    const char c = source[i];
    if (c == quote) return std::pair{value, source.substr(i + 1)};
    if (c == '\n' || c == '\r') return std::nullopt;
    if (c != '\\') {
      value += c;
      ++i;
      continue;
    }
    if (++i >= source.size()) return std::nullopt;
    const char e = source[i++];
    switch (e) {
      case 'n':
        value += '\n';
        break;
      case 'r':
        value += '\r';
        break;
      case 't':
        value += '\t';
        break;
      case 'b':
        value += '\b';
        break;
      case 'f':
        value += '\f';
        break;
      case 'v':
        value += '\v';
        break;
      case '0':
        if (i < source.size() && source[i] >= '0' && source[i] <= '9') return std::nullopt;
        value += '\0';
        break;
      case 'x': {
        if (i + 2 > source.size() || hex_value(source[i]) < 0 || hex_value(source[i + 1]) < 0) return std::nullopt;
        append_utf8(value, static_cast<unsigned>(hex_value(source[i]) * 16 + hex_value(source[i + 1])));
        i += 2;
        break;
      }
      case 'u': {
        if (i + 4 > source.size()) return std::nullopt;
        unsigned code = 0;
        for (int k = 0; k < 4; ++k) {
          const int digit = hex_value(source[i + static_cast<std::size_t>(k)]);
          if (digit < 0) return std::nullopt;
          code = code * 16 + static_cast<unsigned>(digit);
        }
        i += 4;
        // A lone surrogate has no UTF-8 form; the writer has no reason to write one.
        if (code >= 0xd800 && code <= 0xdfff) return std::nullopt;
        append_utf8(value, code);
        break;
      }
      case '\r':
        if (i < source.size() && source[i] == '\n') ++i;
        break;
      case '\n':
        break;
      default:
        if (e >= '1' && e <= '9') return std::nullopt;  // octal escapes are no part of strict code
        value += e;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool bridge = data[0] & 1;
  const std::string_view text = corvanes::fuzz::as_text(data + 1, size - 1);

  corvanes::SecretText script;
  std::string_view prefix;
  std::string_view suffix;
  if (bridge) {
    script = corvanes::window::outbound_call_text(text);
    prefix = "window.BrowserMirelCall.onMessage(";
    suffix = ");";
  } else {
    corvanes::window::append_js_string_literal(script, text);
  }
  const std::string_view source = script.as_str();
  FUZZ_CHECK(source.starts_with(prefix), printable(source));
  const auto literal = read_literal(source.substr(prefix.size()));
  FUZZ_CHECK(literal.has_value(), "not a string literal: " + printable(source));
  FUZZ_CHECK(literal->first == text, "reads back as " + printable(literal->first) + " from " + printable(source));
  FUZZ_CHECK(literal->second == suffix, "followed by " + printable(literal->second));
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    FUZZ_CHECK(g_utf8_validate(source.data(), static_cast<gssize>(source.size()), nullptr), printable(source));
  return 0;
}
