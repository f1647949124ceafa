#include "client/src/launcher/token_domain_check.hpp"

#include <optional>
#include <string>

#include "client/src/launcher/url_domain.hpp"
#include "client/src/logging/log.hpp"
#include "common/secret/secret_text.hpp"
#include "protocol/web_url.hpp"

namespace corvanes::launcher {
namespace {

constexpr auto kTokenDomainLog = logging::LogTarget::client("client::launcher_channel");

// The steps in order; the first that fails ends the check.
bool domains_match(std::string_view token, std::optional<std::string_view> web_client_url) {
  auto token_url = protocol::WebUrl::parse(token);
  if (!token_url) {
    logging::warn(kTokenDomainLog, "Auth token URL is not a valid URL");
    return false;
  }
  // The token's query carries the sign-in code: the parsed copy goes with its bytes wiped.
  struct Wiped {
    protocol::WebUrl& url;
    ~Wiped() {
      wipe(url.username);
      if (url.query) wipe(*url.query);
    }
  } wiped{*token_url};
  std::optional<std::string> token_domain = url_domain(*token_url);
  if (!token_domain) {
    logging::warn(kTokenDomainLog, "Auth token URL is not a valid domain");
    return false;
  }
  if (!web_client_url) return false;
  auto client_url = protocol::WebUrl::parse(*web_client_url);
  if (!client_url) {
    logging::warn(kTokenDomainLog, "Web client URL is not a valid URL");
    return false;
  }
  std::optional<std::string> client_domain = url_domain(*client_url);
  if (!client_domain) {
    logging::warn(kTokenDomainLog, "Web client domain is not a valid domain");
    return false;
  }
  if (*token_domain != *client_domain) {
    logging::debug(kTokenDomainLog, "token domain = {}", *token_domain);
    logging::debug(kTokenDomainLog, "web client domain = {}", *client_domain);
    return false;
  }
  // The window loads the token, whose query holds the sign-in code: only over https.
  if (token_url->scheme != "https") {
    logging::warn(kTokenDomainLog, "Auth token URL is not an https URL");
    return false;
  }
  return true;
}

}  // namespace

bool token_domain_matches(std::string_view token, std::optional<std::string_view> web_client_url) {
  if (domains_match(token, web_client_url)) return true;
  logging::debug(kTokenDomainLog, "Domain from launcher is not same as domain from webclient.");
  return false;
}

}  // namespace corvanes::launcher
