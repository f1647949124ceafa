#pragma once

// The sign-in values the injected capture script posts from the hosted sign-in page: domain,
// user name and password, each a secret text; replacing one zeroes the previous value.

#include <string_view>

#include "common/secret/secret_text.hpp"

namespace corvanes::window {

class SecureCredentials {
 public:
  void set_domain(std::string_view value) { domain_.assign(value); }
  void set_user_name(std::string_view value) { user_name_.assign(value); }
  void set_password(std::string_view value) { password_.assign(value); }

  const SecretText& domain() const { return domain_; }
  const SecretText& user_name() const { return user_name_; }
  const SecretText& password() const { return password_; }

 private:
  SecretText domain_;
  SecretText user_name_;
  SecretText password_;
};

}  // namespace corvanes::window
