// The addresses the page asks the client to open on the desktop (links of the page, mail
// links among them): only web addresses and mail links whose fields a mail program may take are
// handed on.
//
// Checks, read independently of the client's reader: an accepted address that is not a web
// address is a mailto address without "#" whose every field, split at "&" and ";", has a name
// that percent-decodes (letter case aside) to to, cc, bcc, subject or body; an address that
// names an "attach" field is never accepted.

#include <glib.h>

#include <optional>
#include <string>
#include <string_view>

#include "client/src/window/desktop_browser.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoded and ASCII lower-cased; none when a "%" is not followed by two hex digits.
std::optional<std::string> field_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '%') {
      if (i + 2 >= name.size() || hex(name[i + 1]) < 0 || hex(name[i + 2]) < 0) return std::nullopt;
      c = static_cast<char>(hex(name[i + 1]) * 16 + hex(name[i + 2]));
      i += 2;
    }
    out += g_ascii_tolower(c);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view address = corvanes::fuzz::as_text(data, size);
  // A C string is what reaches the desktop: the page's text has no NUL.
  if (address.find('\0') != std::string_view::npos) return 0;
  const bool accepted = corvanes::window::check_desktop_link(address).ok();
  if (!accepted || corvanes::window::is_web_address(address)) return 0;

  const std::string text(address);
  FUZZ_CHECK(g_ascii_strncasecmp(text.c_str(), "mailto:", 7) == 0, "accepted neither web nor mail: " + text);
  FUZZ_CHECK(text.find('#') == std::string::npos, "a mail link with a fragment: " + text);
  const std::size_t question = text.find('?');
  if (question == std::string::npos) return 0;
  const std::string_view query = std::string_view(text).substr(question + 1);
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find_first_of("&;", start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view field = query.substr(start, end - start);
    if (const std::size_t equals = field.find('='); equals != std::string_view::npos) {
      const auto name = field_name(field.substr(0, equals));
      FUZZ_CHECK(name.has_value(), "an undecodable field name accepted: " + text);
      FUZZ_CHECK(*name == "to" || *name == "cc" || *name == "bcc" || *name == "subject" || *name == "body",
                 "the field \"" + *name + "\" accepted: " + text);
    }
    start = end + 1;
  }
  return 0;
}
