#pragma once

// The server's reconnection policy, read from the extension data a client receives once
// connected: a JSON object whose member "reconnectInfo" may enable automatic reconnection with a
// reconnection token and a count of attempts. Everything else in the text is ignored.
//
//   {"reconnectInfo": {"reconnectEnabled": true, "reconnectToken": "...",
//                      "reconnectTimeoutConnectionViewer": 600}}
//
// The reading needs no display and logs nothing itself: it answers the line its caller logs. The
// text and the token are secrets and appear in no line.

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/secret/secret_text.hpp"
#include "viewer/src/logging/log.hpp"

namespace viewer::connection {

// The count of reconnection attempts when the server names none.
inline constexpr std::int64_t kDefaultReconnectionAttempts = 240;

struct ReconnectionPolicy {
  // What the reading logs: its level and text (no value of the data is part of it).
  struct Line {
    logging::Level level = logging::Level::Info;
    std::string_view text;

    bool operator==(const Line&) const = default;
  };

  // False when there was no data (absent or empty): the authentication token in use stays.
  // True otherwise: the token in use is replaced by `token`, or cleared when it is none.
  bool replaces_token = false;
  std::optional<corvanes::SecretText> token;
  // How many reconnection attempts the session may make.
  std::int64_t count = kDefaultReconnectionAttempts;
  // The policy enables reconnection and gives a token that is not empty.
  bool armed = false;
  // None when the policy enables reconnection (what follows is logged by the caller), unless its
  // token holds a NUL byte: that token is none, with a warning that does not quote it.
  std::optional<Line> line;
};

// The count for a server time-out value: value / 5 + 1, the division truncating toward zero
// (600 gives 121, 4 and 0 give 1, -5 to -9 give 0, -10 gives -1).
std::int64_t reconnection_attempts(std::int64_t timeout) noexcept;

// Reads the extension data (absent when the client has none).
ReconnectionPolicy read_reconnection_policy(std::optional<std::string_view> extension_data);

}  // namespace viewer::connection
