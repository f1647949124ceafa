#pragma once

// The rules of the reconnection loop, without a widget: what the next round does, given how many
// attempts were made and how old the two tokens are, and which failures are worth a retry.

#include <chrono>
#include <cstdint>
#include <optional>

#include "common/result.hpp"

namespace viewer::connection {

// A token older than this has expired; one exactly this old still serves.
inline constexpr std::chrono::seconds kTokenLifetime{1200};
// The pause after an attempt that did not reach the server.
inline constexpr std::chrono::seconds kReconnectionPause{5};

enum class ReconnectionStep { attempt, give_up, gateway_token_expired, reconnection_token_expired };

// The round after `made` attempts of at most `count` (a count below 0 counts as 0). An absent
// age (no provider, no token, or a negative age) has expired. The count is looked at first,
// then the gateway token, then the reconnection token.
ReconnectionStep next_reconnection_step(std::int64_t made, std::int64_t count,
                                        std::optional<std::chrono::seconds> gateway_age,
                                        std::optional<std::chrono::seconds> reconnection_age);

// Host not found, refused and timed out (the server may be back after a pause); any other
// failure ends the reconnection.
bool retries_after(const corvanes::Error& error);

}  // namespace viewer::connection
