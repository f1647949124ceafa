#include "client/src/credentials/user_creds.hpp"

#include <array>
#include <charconv>

namespace corvanes::auth {

namespace {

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
  std::string suffix = "@";
  suffix.append(domain);
  if (user_name.size() >= suffix.size() && user_name.substr(user_name.size() - suffix.size()) == suffix)
    return std::string(user_name.substr(0, user_name.size() - suffix.size()));
  if (auto slash = user_name.rfind('\\'); slash != std::string_view::npos)
    return std::string(user_name.substr(slash + 1));
  return std::string(user_name);
}

void append_json_string(SecretText& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (byte < 0x20) {
          const char escaped[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xf]};
          out.append(std::string_view(escaped, sizeof escaped));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

SecretText UserCreds::to_json() const {
  SecretText json;
  // Room for the worst case (every byte escaped as \u00XX) so the buffer never moves.
  json.reserve(64 + 6 * (domain.size() + username.size() + password.size()));
  json.append("{\"domain\":");
  append_json_string(json, domain);
  json.append(",\"username\":");
  append_json_string(json, username);
  json.append(",\"password\":");
  append_json_string(json, password.as_str());
  json.append(",\"expiry\":");
  std::array<char, 24> number{};
  auto [end, ec] = std::to_chars(number.data(), number.data() + number.size(), expiry);
  json.append(std::string_view(number.data(), static_cast<std::size_t>(end - number.data())));
  json.push_back('}');
  return json;
}

}  // namespace corvanes::auth
