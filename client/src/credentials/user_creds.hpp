#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/secret/secret_text.hpp"

namespace corvanes::credentials {

// The sign-in values handed to the streaming side inside the credential blob. The password is
// kept in zero-wiping storage so that releasing a UserCreds never leaves it behind in memory.
struct UserCreds {
  std::string domain;
  std::string username;  // normalised (normalize_user_name)
  SecretText password;
  std::uint64_t expiry = 0;

  UserCreds() = default;
  UserCreds(std::string_view domain, std::string_view user_name, std::string_view password, std::uint64_t expiry);

  // "user@DOMAIN" -> "user" (case-sensitive suffix), "DOMAIN\user" -> "user"; a blank name is
  // returned unchanged.
  static std::string normalize_user_name(std::string_view domain, std::string_view user_name);

  // Compact JSON {"domain":..,"username":..,"password":..,"expiry":N}, built in wiped storage.
  SecretText to_json() const;
};

}  // namespace corvanes::credentials
