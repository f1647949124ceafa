#pragma once

// The page flow's rules that need no window: registration addresses, region keys and the check
// of stored registration entries.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "client/src/actions/registration_list.hpp"
#include "client/src/config/object_types.hpp"

namespace corvanes::window {

// "{web-client address}?registrationCode={code}", the address as it is, the code percent-encoded
// as a query value ("+" kept).
std::string build_registration_url(std::string_view web_client_url, std::string_view code);

// The region key of a registration code: the text before its first "+" (possibly empty); none
// for a code without "+".
std::optional<std::string_view> region_key_of(std::string_view code);
// Whether a region key is one this client does not serve: it contains "apa", "dca" or "lck" in
// any case, anywhere.
bool is_unsupported_region(std::string_view region_key);
// The stage a five-letter region key selects directly: "cvpdt" and "FRpdt" Pdt, "cvosu" and
// "FRosu" Osu (exact bytes); none for any other key.
std::optional<config::WebClientStage> stage_of_region_key(std::string_view region_key);

// The check of a stored registration entry lives with the list it reads (page actions).
using actions::is_valid_registration_entry;

// A built-in page's HTML with every occurrence of each text of `replacements` (a text of the page,
// then the text that takes its place, markup-escaped) replaced. Returns the page and whether the
// page held every text.
struct PageTextReplacement {
  std::string_view text;
  std::string_view replacement;
};
std::pair<std::string, bool> builtin_page_with_texts(std::string_view html,
                                                     std::initializer_list<PageTextReplacement> replacements);

// The resources of the built-in pages: the two the page flow names, and the client's own page
// after a smart-card sign-in that did not complete.
inline constexpr const char* kRegistrationPageResource = "/com/ostrel/corvanesclient/pages/registration.html";
inline constexpr const char* kNoConnectionPageResource = "/com/ostrel/corvanesclient/pages/no_connection.html";
inline constexpr const char* kSmartCardErrorPageResource = "/com/ostrel/corvanesclient/pages/smart_card_error.html";

}  // namespace corvanes::window
