// The hosts the web view may navigate to: NavigationAllowList::allows against its rule written
// out plainly, "the host ends with a dot and one of the allowed domains, ignoring the case of
// ASCII letters". The first input byte picks the service domain, the rest is the host.

#include <array>
#include <string>
#include <string_view>

#include "client/src/window/service_addresses.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

using corvanes::fuzz::printable;

using corvanes::window::NavigationAllowList;
using corvanes::window::ServiceAddresses;

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool reference_allows(std::string_view host, const std::string& domain) {
  for (const std::string& allowed : ServiceAddresses{domain}.allowed_domains()) {
    const std::string suffix = "." + allowed;
    if (host.size() >= suffix.size() && ascii_iequal(host.substr(host.size() - suffix.size()), suffix)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The default domain, one with capitals and one whose characters mean something to a regular
  // expression.
  static const std::array<std::string, 3> kDomains = {std::string(corvanes::window::kDefaultServiceDomain),
                                                      "Corvanes.Example", "a-b+c.x(y)"};
  static const std::array<NavigationAllowList, 3> kLists = {
      NavigationAllowList(kDomains[0]), NavigationAllowList(kDomains[1]), NavigationAllowList(kDomains[2])};
  if (size == 0) return 0;
  const std::size_t which = data[0] % kDomains.size();
  const std::string_view host = corvanes::fuzz::as_text(data + 1, size - 1);
  const bool allowed = kLists[which].allows(host);
  const bool expected = reference_allows(host, kDomains[which]);
  FUZZ_CHECK(allowed == expected,
             std::string(allowed ? "allowed: " : "refused: ") + printable(host) + " under " + kDomains[which]);
  return 0;
}
