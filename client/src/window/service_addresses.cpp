#include "client/src/window/service_addresses.hpp"

#include <fmt/format.h>

namespace corvanes::window {

std::string ServiceAddresses::stage_address(config::WebClientStage stage) const {
  switch (stage) {
    case config::WebClientStage::Beta:
      return fmt::format("https://beta.client.{}/", domain);
    case config::WebClientStage::Gamma:
      return fmt::format("https://gamma.client.{}/", domain);
    case config::WebClientStage::Dev:
      return fmt::format("https://dev.client.{}:8001/", domain);
    case config::WebClientStage::Pdt:
      return fmt::format("https://pdt.client-gov.{}/", domain);
    case config::WebClientStage::Osu:
      return fmt::format("https://osu.client-gov.{}/", domain);
    case config::WebClientStage::Prod:
      break;
  }
  return fmt::format("https://prod.client.{}/", domain);
}

std::array<std::string, 9> ServiceAddresses::allowed_domains() const {
  // Web clients (stages and regions), the government regions' web clients, the hosted sign-in
  // pages and their government twins, the sign-in broker and its government twin, static
  // content, the account pages and the help pages.
  static constexpr std::string_view kLabels[] = {
      "client", "client-gov", "quennoch", "quennoch-gov", "auth", "auth-gov", "static", "account", "support",
  };
  std::array<std::string, 9> domains;
  for (std::size_t i = 0; i < domains.size(); ++i) domains[i] = fmt::format("{}.{}", kLabels[i], domain);
  return domains;
}

std::string ServiceAddresses::sign_in_style_sheet() const {
  return fmt::format("https://static.{}/{}/theme.css", domain, kSignInDomainWord);
}

NavigationAllowList::NavigationAllowList(std::string_view service_domain) : domain_(service_domain) {
  for (const std::string& allowed : ServiceAddresses{domain_}.allowed_domains()) {
    glib::Unique<gchar> escaped(g_regex_escape_string(allowed.c_str(), static_cast<gint>(allowed.size())));
    std::string text = fmt::format(".*\\.{}$", escaped.get());
    pattern_texts_.push_back(text);
    // A pattern that does not compile is skipped. Hosts are matched byte by byte: only ASCII
    // letters match either case (in Unicode mode "ſ" would match "s" and "K" the Kelvin sign),
    // and a host that is not UTF-8 is still looked at rather than failing the match.
    glib::Unique<GRegex> regex(g_regex_new(
        text.c_str(), static_cast<GRegexCompileFlags>(G_REGEX_CASELESS | G_REGEX_DOLLAR_ENDONLY | G_REGEX_RAW),
        static_cast<GRegexMatchFlags>(0), nullptr));
    if (regex) patterns_.push_back(std::move(regex));
  }
}

bool NavigationAllowList::allows(std::string_view host) const {
  // The whole host, with its length: a NUL byte must not end it before what follows.
  std::string text(host);
  for (const auto& regex : patterns_) {
    if (g_regex_match_full(regex.get(), text.c_str(), static_cast<gssize>(text.size()), 0,
                           static_cast<GRegexMatchFlags>(0), nullptr, nullptr))
      return true;
  }
  return false;
}

}  // namespace corvanes::window
