#pragma once

// The domain of a URL, read by the web's URL rules: the host of an http, https, ws, wss, ftp or
// file URL when that host is a name. A URL whose host is an IP address (whatever form it was
// written in: "127.0.0.1", "127.1", "0x7f.1", "2130706433", "[::1]"), that has no host, or
// whose scheme is not one of those (its host is opaque text) has no domain.

#include <optional>
#include <string>
#include <string_view>

#include "protocol/web_url.hpp"

namespace corvanes::launcher {

// Whether a host as the URL rules write it (protocol::parse_url_host) is an IP address.
bool is_ip_address_host(std::string_view host);

// The URL's domain, in the form the URL rules write it (lower case, IDNA form).
std::optional<std::string> url_domain(const protocol::WebUrl& url);

}  // namespace corvanes::launcher
