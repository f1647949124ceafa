#include "common/text/outside_text.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <iterator>

namespace corvanes::text {
namespace {

// What a text escapes besides what would break or turn its line.
enum class Mode {
  // Outside text: backslashes and double quotes too (and the line's own quotation mark).
  outside,
  // A whole log message: its backslashes and quotes stay.
  message,
};

bool is_escaped(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
      return true;
    default:
      // The Mongolian vowel separator, which older Unicode versions count among the format
      // characters.
      return c == 0x180E;
  }
}

void append_code(std::string& out, gunichar c) { fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", c); }

// Appends one character; true when it shows as itself (not as an escape).
bool append_character(std::string& out, gunichar c, std::string_view bytes, Mode mode, char quote, bool joins) {
  switch (c) {
    case '\t':
      out += "\\t";
      return false;
    case '\r':
      out += "\\r";
      return false;
    case '\n':
      out += "\\n";
      return false;
    case 0:
      out += "\\0";
      return false;
    default:
      break;
  }
  if (mode == Mode::outside && (c == '\\' || c == '"' || (quote != '\0' && c == static_cast<unsigned char>(quote)))) {
    out += '\\';
    out += static_cast<char>(c);
    return false;
  }
  // A mark joins what stands before it: only the text's own characters may carry one.
  if (is_escaped(c) || (!joins && g_unichar_ismark(c))) {
    append_code(out, c);
    return false;
  }
  out += bytes;
  return true;
}

// The first `limit` bytes of `text` or fewer, without a character cut in two at the end.
std::string_view cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // A UTF-8 character has at most three continuation bytes (10xxxxxx) after its first byte.
  for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back) --end;
  return text.substr(0, end);
}

void append_escaped(std::string& out, std::string_view kept, Mode mode, char quote = '\0') {
  const char* end = kept.data() + kept.size();
  // Whether the last thing written was a character of the text shown as itself.
  bool joins = false;
  for (const char* p = kept.data(); p < end;) {
    // A NUL byte is a character of its own here, not the end of the text.
    const gunichar c = *p == '\0' ? 0 : g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      // A byte that begins no UTF-8 character here.
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(*p));
      ++p;
      joins = false;
      continue;
    }
    const char* next = c == 0 ? p + 1 : g_utf8_next_char(p);
    joins = append_character(out, c, std::string_view(p, static_cast<std::size_t>(next - p)), mode, quote, joins);
    p = next;
  }
}

void append_length(std::string& out, std::string_view text, std::string_view kept) {
  if (kept.size() < text.size()) fmt::format_to(std::back_inserter(out), "\u2026 ({} bytes)", text.size());
}

}  // namespace

void append_outside_text(std::string& out, std::string_view text, char quote) {
  const std::string_view kept = cut(text, kOutsideTextLimit);
  append_escaped(out, kept, Mode::outside, quote);
  append_length(out, text, kept);
}

std::string outside_text(std::string_view text, char quote) {
  std::string out;
  out.reserve(std::min(text.size(), kOutsideTextLimit) + 32);
  append_outside_text(out, text, quote);
  return out;
}

void append_quoted_outside_text(std::string& out, std::string_view text) {
  const std::string_view kept = cut(text, kOutsideTextLimit);
  out += '"';
  append_escaped(out, kept, Mode::outside);
  out += '"';
  append_length(out, text, kept);
}

std::string quoted_outside_text(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size(), kOutsideTextLimit) + 34);
  append_quoted_outside_text(out, text);
  return out;
}

bool is_plain_log_message(std::string_view message) noexcept {
  if (message.size() > kLogMessageLimit) return false;
  return std::all_of(message.begin(), message.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

std::string log_message_text(std::string_view message) {
  const std::string_view kept = cut(message, kLogMessageLimit);
  std::string out;
  out.reserve(kept.size() + 32);
  append_escaped(out, kept, Mode::message);
  append_length(out, message, kept);
  return out;
}

}  // namespace corvanes::text
