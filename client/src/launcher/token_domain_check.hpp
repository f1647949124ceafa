#pragma once

// The check of the launcher's OAuth token against the page: the token is a sign-in URL, and it
// is accepted only when it is an https URL of the domain of the web client the page was shown
// from.

#include <optional>
#include <string_view>

namespace corvanes::launcher {

// Whether `token` and `web_client_url` are URLs with the same domain (byte for byte, as the
// URL rules write them) and `token` is an https URL. Each failing step logs its warning; any
// failure logs the debug line "Domain from launcher is not same as domain from webclient.". The
// token never shows in the log.
bool token_domain_matches(std::string_view token, std::optional<std::string_view> web_client_url);

}  // namespace corvanes::launcher
