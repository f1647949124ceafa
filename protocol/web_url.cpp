#include "protocol/web_url.hpp"

#include <gio/gio.h>

#include <array>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::protocol {
namespace {

struct SpecialScheme {
  std::string_view name;
  int default_port;  // -1: none
};
constexpr std::array<SpecialScheme, 6> kSpecialSchemes{
    {{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}, {"file", -1}}};

const SpecialScheme* special_scheme(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes)
    if (s.name == scheme) return &s;
  return nullptr;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Characters no host may hold.
bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Characters no domain may hold: those of any host, the other controls, "%" and DEL.
bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// The bytes as UTF-8, each byte that starts no valid sequence replaced by U+FFFD. NUL bytes stay.
std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const char* p = bytes.data();
  const char* end = bytes.data() + bytes.size();
  while (p < end) {
    if (*p == '\0') {
      out += '\0';
      ++p;
      continue;
    }
    gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      out += "\xEF\xBF\xBD";
      ++p;
      continue;
    }
    int length = g_unichar_to_utf8(c, nullptr);
    out.append(p, static_cast<std::size_t>(length));
    p += length;
  }
  return out;
}

// --- IPv4 -------------------------------------------------------------------------------------

constexpr std::uint64_t kTooLarge = std::uint64_t{1} << 40;  // any part value at or above this fails anyway

// One part of a numeric host: decimal, hexadecimal after "0x", octal after a leading "0".
// Values are held up to kTooLarge; larger ones are kept at kTooLarge.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = g_ascii_xdigit_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    if (value > kTooLarge) value = kTooLarge;
  }
  return value;
}

// Whether the last dot-separated part (a trailing empty one left aside) is a number: such a
// host is an IPv4 address or nothing.
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  bool digits = !last.empty();
  for (char c : last) digits = digits && is_ascii_digit(c);
  return digits || parse_ipv4_number(last).has_value();
}

// One to four parts; every part but the last is one byte, the last fills the remaining bytes.
Result<std::string> parse_ipv4(std::string_view domain) {
  std::vector<std::string_view> parts = split(domain, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Error("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return Error("invalid IPv4 address");
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return Error("invalid IPv4 address");
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return Error("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// --- IPv6 -------------------------------------------------------------------------------------

// The address text between the brackets, read by GLib; only hexadecimal digits, ":" and "."
// may appear (no zone, no blanks), and the text must name an IPv6 address.
Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view text) {
  bool plain = !text.empty();
  for (char c : text) plain = plain && (g_ascii_isxdigit(c) || c == ':' || c == '.');
  if (!plain) return Error("invalid IPv6 address");
  std::string copy(text);
  auto address = glib::adopt_ref(g_inet_address_new_from_string(copy.c_str()));
  if (!address || g_inet_address_get_family(address.get()) != G_SOCKET_FAMILY_IPV6)
    return Error("invalid IPv6 address");
  const guint8* bytes = g_inet_address_to_bytes(address.get());
  std::array<std::uint16_t, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  return pieces;
}

// Eight pieces in lower-case hexadecimal, the first longest run of two or more zero pieces
// written as "::". An embedded IPv4 address is written in hexadecimal like the rest.
std::string serialise_ipv6(const std::array<std::uint16_t, 8>& pieces) {
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (pieces[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    char piece[8];
    g_snprintf(piece, sizeof piece, "%x", pieces[static_cast<std::size_t>(i)]);
    out += piece;
    if (i != 7) out += ':';
  }
  return out;
}

// --- domains and opaque hosts -----------------------------------------------------------------

// ASCII lower case for ASCII labels, GLib's IDNA conversion for the others, and every "xn--"
// label checked to be the IDNA form of what it decodes to. GLib converts one label at a time
// here: it refuses a whole host name of a thousand bytes or more, which browsers accept.
Result<std::string> domain_to_ascii(const std::string& domain) {
  std::string out;
  bool first = true;
  for (std::string_view label : split(domain, '.')) {
    if (!first) out += '.';
    first = false;
    bool ascii = true;
    for (unsigned char c : label) ascii = ascii && c < 0x80;
    if (ascii) {
      for (char c : label) out += ascii_lower(c);
      continue;
    }
    std::string copy(label);
    if (copy.find('\0') != std::string::npos) return Error("invalid domain character");
    glib::Unique<gchar> converted(g_hostname_to_ascii(copy.c_str()));
    if (!converted) return Error("invalid international domain name");
    out += converted.view();
  }
  for (std::string_view label : split(out, '.')) {
    if (!starts_with_xn(label)) continue;
    std::string copy(label);
    glib::Unique<gchar> decoded(g_hostname_to_unicode(copy.c_str()));
    if (!decoded || decoded.view().empty()) return Error("invalid international domain name");
    glib::Unique<gchar> again(g_hostname_to_ascii(decoded.get()));
    if (!again || g_ascii_strcasecmp(again.get(), copy.c_str()) != 0) return Error("invalid international domain name");
  }
  if (out.empty()) return Error("empty host");
  return out;
}

std::string serialise_opaque_host(std::string_view host) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : valid_utf8(host)) {
    if (c < 0x20 || c > 0x7E) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && g_ascii_isxdigit(text[i + 1]) && g_ascii_isxdigit(text[i + 2])) {
      out += static_cast<char>(g_ascii_xdigit_value(text[i + 1]) * 16 + g_ascii_xdigit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_special_scheme(std::string_view scheme) { return special_scheme(scheme) != nullptr; }

Result<std::string> parse_url_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) return Error("invalid IPv6 address");
    auto pieces = parse_ipv6(input.substr(1, input.size() - 2));
    if (!pieces) return std::move(pieces).error();
    std::string bracketed(1, '[');
    bracketed += serialise_ipv6(*pieces);
    bracketed += ']';
    return bracketed;
  }
  if (!special) {
    for (unsigned char c : input)
      if (is_forbidden_host_char(c)) return Error("invalid host character");
    return serialise_opaque_host(input);
  }
  if (input.empty()) return Error("empty host");
  auto ascii = domain_to_ascii(valid_utf8(percent_decode(input)));
  if (!ascii) return ascii;
  for (unsigned char c : *ascii)
    if (is_forbidden_domain_char(c)) return Error("invalid domain character");
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

Result<WebUrl> WebUrl::parse(std::string_view input) {
  // Leading and trailing controls and spaces go; tabs and line breaks go everywhere.
  std::size_t b = 0, e = input.size();
  while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
  std::string text;
  text.reserve(e - b);
  for (char c : input.substr(b, e - b))
    if (c != '\t' && c != '\n' && c != '\r') text += c;

  // The scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  std::size_t colon = 0;
  bool scheme_ok = !text.empty() && is_ascii_alpha(text[0]);
  for (colon = 1; scheme_ok && colon < text.size() && text[colon] != ':'; ++colon) {
    char c = text[colon];
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') scheme_ok = false;
  }
  if (!scheme_ok || colon >= text.size()) return Error("relative URL without a base");

  WebUrl url;
  url.scheme = text.substr(0, colon);
  for (char& c : url.scheme) c = ascii_lower(c);
  const SpecialScheme* special = special_scheme(url.scheme);
  std::string_view rest = std::string_view(text).substr(colon + 1);
  auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };

  if (url.scheme == "file") {
    // A host only after two slashes; none, a drive letter or "localhost" is the empty host.
    url.host = "";
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      rest.remove_prefix(2);
      std::size_t end = std::min(rest.find_first_of("/\\?#"), rest.size());
      std::string_view buffer = rest.substr(0, end);
      rest.remove_prefix(end);
      bool drive_letter = buffer.size() == 2 && is_ascii_alpha(buffer[0]) && (buffer[1] == ':' || buffer[1] == '|');
      if (!buffer.empty() && !drive_letter) {
        auto host = parse_url_host(buffer, true);
        if (!host) return std::move(host).error();
        if (*host != "localhost") url.host = std::move(*host);
      }
    }
  } else if (special || rest.starts_with("//")) {
    // Special schemes take the authority whatever slashes (or backslashes) come first.
    if (special) {
      while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    } else {
      rest.remove_prefix(2);
    }
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);

    // Everything up to the last "@" is the user information; the user name ends at its first ":".
    std::string_view host_port = authority;
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view credentials = authority.substr(0, at);
      url.username = std::string(credentials.substr(0, std::min(credentials.find(':'), credentials.size())));
      host_port = authority.substr(at + 1);
      if (host_port.empty()) return Error("empty host");
    }

    // The host ends at the first ":" outside square brackets.
    std::size_t port_colon = std::string_view::npos;
    bool inside_brackets = false;
    for (std::size_t i = 0; i < host_port.size(); ++i) {
      if (host_port[i] == '[') inside_brackets = true;
      if (host_port[i] == ']') inside_brackets = false;
      if (host_port[i] == ':' && !inside_brackets) {
        port_colon = i;
        break;
      }
    }
    std::string_view host_text = host_port.substr(0, std::min(port_colon, host_port.size()));
    if (host_text.empty() && (special || port_colon != std::string_view::npos)) return Error("empty host");
    auto host = parse_url_host(host_text, special != nullptr);
    if (!host) return std::move(host).error();
    url.host = std::move(*host);

    if (port_colon != std::string_view::npos) {
      std::string_view digits = host_port.substr(port_colon + 1);
      std::uint32_t port = 0;
      for (char c : digits) {
        if (!is_ascii_digit(c)) return Error("invalid port number");
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 65535) return Error("port number out of range");
      }
      if (!digits.empty() && !(special && static_cast<int>(port) == special->default_port))
        url.port = static_cast<std::uint16_t>(port);
    }
  }

  // The query runs from the first "?" to the first "#" after it; a "#" before any "?" starts
  // the fragment.
  std::size_t mark = rest.find_first_of("?#");
  if (mark != std::string_view::npos && rest[mark] == '?') {
    std::string_view query = rest.substr(mark + 1);
    url.query = std::string(query.substr(0, std::min(query.find('#'), query.size())));
  }
  return url;
}

}  // namespace corvanes::protocol
