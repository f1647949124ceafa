#pragma once

// Absolute URLs read the way browsers read them (the WHATWG URL rules), as far as the client
// reads URLs: the scheme, the user name, the host, the port and the query. The proxy text and
// launch URIs both go through it, so a host reads and prints the same wherever it comes from.
// Paths are not kept and fragments are dropped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace corvanes::protocol {

struct WebUrl {
  std::string scheme;                 // lower case
  std::string username;               // as written (escapes not decoded); empty when none
  std::optional<std::string> host;    // as parse_url_host writes it; absent without an authority
  std::optional<std::uint16_t> port;  // absent when none is given or it is the scheme's default
  std::optional<std::string> query;   // after "?" up to "#", as written; absent without "?"

  // Reads `input` as an absolute URL (there is no base URL). The failure's message says in a
  // few words what is wrong ("empty host", "invalid IPv6 address", ...).
  static Result<WebUrl> parse(std::string_view input);
};

// The web's own schemes: http, https, ws, wss, ftp and file. Their hosts are domains or
// addresses; the host of any other scheme is opaque text.
bool is_special_scheme(std::string_view scheme);

// A URL's host as the URL rules read and write it. With `special` (a host of the web's own
// schemes): a domain in lower case (non-ASCII labels in their IDNA form), an IPv4 address in
// dotted decimal whatever numeric form it was written in ("0x7f.1", "2130706433"), or an IPv6
// address in square brackets, compressed and in lower case. Otherwise the text as it is, with
// controls and non-ASCII bytes percent-encoded, except that a bracketed IPv6 address is read
// and written as above. Fails on a character that a host may not hold, a malformed or
// out-of-range address, an empty domain, and (unlike browsers) a non-ASCII label whose IDNA
// form is longer than a DNS label may be (63 bytes), which GLib's IDNA conversion refuses.
Result<std::string> parse_url_host(std::string_view input, bool special);

// Each "%" followed by two hexadecimal digits becomes that byte; everything else, a "%" without
// two hexadecimal digits after it among them, is copied as it stands. The bytes are not checked
// to be UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace corvanes::protocol
