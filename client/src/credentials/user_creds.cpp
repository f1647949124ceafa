/*
 * Prepares sign-in values for the credential blob: the constructor reduces the user name to its
 * bare form, and to_json writes the four fields as one compact JSON object. The name is reduced
 * only in the constructor, so a value assigned to the username field later is written as it
 * stands.
 */
#include "client/src/credentials/user_creds.hpp"

#include <array>
#include <charconv>

#include "common/json/codec.hpp"

namespace corvanes::credentials {

namespace {

// An empty text counts as blank too.
bool is_blank(std::string_view text) {
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
  return true;
}

}  // namespace

UserCreds::UserCreds(std::string_view domain_in, std::string_view user_name, std::string_view password_in,
                     std::uint64_t expiry_in)
    : domain(domain_in),
      username(normalize_user_name(domain_in, user_name)),
      password(password_in),
      expiry(expiry_in) {}

std::string UserCreds::normalize_user_name(std::string_view domain, std::string_view user_name) {
  // Only the decision uses the trimmed form; the rules below work on the name as given.
  if (is_blank(user_name)) return std::string(user_name);
  // With an empty domain the suffix is a lone "@", so "ann@" becomes "ann".
  std::string suffix = "@";
  suffix.append(domain);
  if (user_name.size() >= suffix.size() && user_name.substr(user_name.size() - suffix.size()) == suffix)
    return std::string(user_name.substr(0, user_name.size() - suffix.size()));
  // The part before the backslash is not compared with the domain, and the last backslash counts:
  // "A\B\ann" becomes "ann".
  if (auto slash = user_name.rfind('\\'); slash != std::string_view::npos)
    return std::string(user_name.substr(slash + 1));
  return std::string(user_name);
}

SecretText UserCreds::to_json() const {
  SecretText out;
  // Room for the worst case (every byte escaped as \u00XX) so the buffer never moves.
  out.reserve(64 + 6 * (domain.size() + username.size() + password.size()));
  out.append("{\"domain\":");
  json::Codec<std::string>::write(out, domain);
  out.append(",\"username\":");
  json::Codec<std::string>::write(out, username);
  out.append(",\"password\":");
  json::Codec<SecretText>::write(out, password);
  out.append(",\"expiry\":");
  // The largest 64-bit number has 20 digits, so the conversion always fits and `ec` needs no
  // check.
  std::array<char, 24> number{};
  auto [end, ec] = std::to_chars(number.data(), number.data() + number.size(), expiry);
  out.append(std::string_view(number.data(), static_cast<std::size_t>(end - number.data())));
  out.push_back('}');
  return out;
}

}  // namespace corvanes::credentials
