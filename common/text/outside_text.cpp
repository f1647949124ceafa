#include "common/text/outside_text.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <iterator>

namespace corvanes::text {
namespace {

bool is_escaped(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
      return true;
    default:
      // The combining marks that would join what stands before them, and the Mongolian vowel
      // separator, which older Unicode versions count among the format characters.
      return (c >= 0x300 && c <= 0x36F) || c == 0x180E;
  }
}

void append_character(std::string& out, gunichar c, std::string_view bytes) {
  switch (c) {
    case '\t':
      out += "\\t";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '"':
      out += "\\\"";
      return;
    case 0:
      out += "\\0";
      return;
    default:
      if (is_escaped(c))
        fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", c);
      else
        out += bytes;
  }
}

// The first `limit` bytes of `text` or fewer, without a character cut in two at the end.
std::string_view cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // A UTF-8 character has at most three continuation bytes (10xxxxxx) after its first byte.
  for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back) --end;
  return text.substr(0, end);
}

void append_escaped(std::string& out, std::string_view kept) {
  const char* end = kept.data() + kept.size();
  for (const char* p = kept.data(); p < end;) {
    // A NUL byte is a character of its own here, not the end of the text.
    const gunichar c = *p == '\0' ? 0 : g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      // A byte that begins no UTF-8 character here.
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(*p));
      ++p;
      continue;
    }
    const char* next = c == 0 ? p + 1 : g_utf8_next_char(p);
    append_character(out, c, std::string_view(p, static_cast<std::size_t>(next - p)));
    p = next;
  }
}

void append_length(std::string& out, std::string_view text, std::string_view kept) {
  if (kept.size() < text.size()) fmt::format_to(std::back_inserter(out), "\u2026 ({} bytes)", text.size());
}

}  // namespace

void append_outside_text(std::string& out, std::string_view text) {
  const std::string_view kept = cut(text, kOutsideTextLimit);
  append_escaped(out, kept);
  append_length(out, text, kept);
}

std::string outside_text(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size(), kOutsideTextLimit) + 32);
  append_outside_text(out, text);
  return out;
}

void append_quoted_outside_text(std::string& out, std::string_view text) {
  const std::string_view kept = cut(text, kOutsideTextLimit);
  out += '"';
  append_escaped(out, kept);
  out += '"';
  append_length(out, text, kept);
}

std::string quoted_outside_text(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size(), kOutsideTextLimit) + 34);
  append_quoted_outside_text(out, text);
  return out;
}

}  // namespace corvanes::text
