#include "client/src/logging/outside_text.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <iterator>

namespace corvanes::logging {
namespace {

bool is_escaped(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

void append_escaped(std::string& out, gunichar c) {
  switch (c) {
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", c);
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

}  // namespace

std::string outside_text(std::string_view text) {
  const std::string_view kept = cut(text, kOutsideTextLimit);
  std::string out;
  out.reserve(kept.size() + 32);
  const char* end = kept.data() + kept.size();
  for (const char* p = kept.data(); p < end;) {
    // A NUL byte is a character of its own here, not the end of the text.
    gunichar c = *p == '\0' ? 0 : g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      out += "\ufffd";  // a byte that begins no UTF-8 character here
      ++p;
      continue;
    }
    const char* next = c == 0 ? p + 1 : g_utf8_next_char(p);
    if (is_escaped(c))
      append_escaped(out, c);
    else
      out.append(p, static_cast<std::size_t>(next - p));
    p = next;
  }
  if (kept.size() < text.size()) fmt::format_to(std::back_inserter(out), "\u2026 ({} bytes)", text.size());
  return out;
}

}  // namespace corvanes::logging
