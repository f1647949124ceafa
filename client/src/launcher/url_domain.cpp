#include "client/src/launcher/url_domain.hpp"

#include <algorithm>

namespace corvanes::launcher {

bool is_ip_address_host(std::string_view host) {
  if (host.starts_with('[')) return true;
  // The URL rules read every host of the web's schemes that ends in a number as an IPv4
  // address and write it in dotted decimal, so that form is all that is left to recognise.
  if (host.empty() || std::count(host.begin(), host.end(), '.') != 3) return false;
  return std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

std::optional<std::string> url_domain(const protocol::WebUrl& url) {
  if (!protocol::is_special_scheme(url.scheme) || !url.host || url.host->empty()) return std::nullopt;
  if (is_ip_address_host(*url.host)) return std::nullopt;
  return *url.host;
}

}  // namespace corvanes::launcher
