#include "viewer/src/connection/extension_data.hpp"

#include <limits>

#include "common/json/value.hpp"

namespace viewer::connection {
namespace {

using corvanes::json::Value;
using Line = ReconnectionPolicy::Line;

constexpr Line kNoData{logging::Level::Info, "Server extension data is null or empty"};
constexpr Line kNotJson{logging::Level::Warn, "Could not parse server extension data"};
constexpr Line kNoReconnectInfo{logging::Level::Info, "Server extension data does not contain reconnect info"};
constexpr Line kDisabled{logging::Level::Info, "Auto reconnect has been disabled by policy"};
// The SDK takes the token as a C string, which would end at the NUL: such a token is none.
constexpr Line kNulInToken{logging::Level::Warn, "Server reconnection token contains a NUL byte, ignoring it"};

// A JSON integer that fits a signed 64-bit number; floats (also integers written as floats or
// too large for 64 bits) and integers above the signed range are none.
std::optional<std::int64_t> as_integer(const Value& value) {
  if (value.kind() == Value::Kind::I64) return value.as_i64();
  if (value.kind() == Value::Kind::U64 &&
      value.as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(value.as_u64());
  return std::nullopt;
}

}  // namespace

std::int64_t reconnection_attempts(std::int64_t timeout) noexcept {
  // The quotient of any 64-bit value by 5 leaves room for the 1.
  return timeout / 5 + 1;
}

ReconnectionPolicy read_reconnection_policy(std::optional<std::string_view> extension_data) {
  ReconnectionPolicy policy;
  if (!extension_data || extension_data->empty()) {
    policy.line = kNoData;
    return policy;
  }
  policy.replaces_token = true;
  auto parsed = corvanes::json::parse_json_value(*extension_data);
  // The reader's message may quote the text: it is not passed on.
  if (!parsed) {
    policy.line = kNotJson;
    return policy;
  }
  const Value* info = parsed.value().find("reconnectInfo");
  if (!info || !info->is_object()) {
    policy.line = kNoReconnectInfo;
    return policy;
  }
  const Value* enabled = info->find("reconnectEnabled");
  if (!enabled || !enabled->is_bool() || !enabled->as_bool()) {
    policy.line = kDisabled;
    return policy;
  }
  if (const Value* token = info->find("reconnectToken"); token && token->is_string()) {
    if (token->as_string().find('\0') != std::string_view::npos) {
      policy.line = kNulInToken;
    } else {
      policy.token.emplace(token->as_string());
      policy.armed = !token->as_string().empty();
    }
  }
  if (const Value* timeout = info->find("reconnectTimeoutConnectionViewer"))
    if (auto value = as_integer(*timeout)) policy.count = reconnection_attempts(*value);
  return policy;
}

}  // namespace viewer::connection
