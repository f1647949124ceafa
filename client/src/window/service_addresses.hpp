#pragma once

// Where the service lives: every address of the service is built under one host suffix, the
// "service-domain" setting. From it come the web-client address of each stage, the address of
// the hosted sign-in style sheet and the nine domains the web view may navigate to, so that
// these always agree.

#include <glib.h>

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/config/object_types.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::window {

// The word the addresses of the service's hosted sign-in pages contain (their hosts are under
// "quennoch." and the service domain); the injected scripts look for it.
inline constexpr std::string_view kSignInDomainWord = "quennoch";

inline constexpr std::string_view kDefaultServiceDomain = "corvanes.example";

struct ServiceAddresses {
  std::string domain;

  // The base address of a stage's web client: https, ending in "/".
  std::string stage_address(config::WebClientStage stage) const;
  // The nine domains of the service that the web view may show, each a label under the domain.
  std::array<std::string, 9> allowed_domains() const;
  // The secure address of the hosted sign-in style sheet.
  std::string sign_in_style_sheet() const;
};

// The nine patterns ".*\." + domain (dots escaped), each searched for in a host. A pattern
// must match up to the end of the host: "a.client.corvanes.example.other.net" is not a host
// of the service. A host equal to a bare domain does not match either. Only ASCII letters match
// either case.
class NavigationAllowList {
 public:
  explicit NavigationAllowList(std::string_view service_domain);

  bool allows(std::string_view host) const;
  const std::string& service_domain() const { return domain_; }
  // The pattern texts, in order.
  const std::vector<std::string>& patterns() const { return pattern_texts_; }

 private:
  std::string domain_;
  std::vector<std::string> pattern_texts_;
  std::vector<glib::Unique<GRegex>> patterns_;
};

}  // namespace corvanes::window
