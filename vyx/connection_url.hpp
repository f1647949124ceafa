#pragma once

// A parsed connection URI. Its password and tokens are secrets and come back as SecretText.

#include <vyx/vyx.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/secret/secret_text.hpp"
#include "vyx/wrappers.hpp"

namespace vyx {

class ConnectionUrl : public BoxedRecord<VyxConnectionUrl, vyx_connection_url_get_type> {
 public:
  // Absent when the text does not parse.
  static std::optional<ConnectionUrl> parse(std::string_view text);

  // Each part is absent when the URI does not hold it.
  std::optional<std::string> host() const;
  std::optional<std::string> path() const;
  std::optional<std::string> transport() const;
  std::optional<std::string> username() const;
  std::optional<corvanes::SecretText> password() const;
  std::optional<std::string> session_id() const;
  std::optional<corvanes::SecretText> auth_token() const;
  std::optional<corvanes::SecretText> gateway_token() const;
  // 0 when the URI names none.
  std::uint32_t port() const;
  std::uint32_t web_port() const;

 private:
  explicit ConnectionUrl(VyxConnectionUrl* owned) noexcept : BoxedRecord(owned) {}
};

}  // namespace vyx
