// The server's reconnection policy read from its extension data: any text gives a defined
// answer whose parts agree with each other, and the answer depends on the JSON value only, not
// on how the text is written or on members the policy does not name.
// A token is never kept with a NUL byte in it.

#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "tests/fuzz/fuzz_target.hpp"
#include "viewer/src/connection/extension_data.hpp"

using namespace corvanes;
using viewer::connection::read_reconnection_policy;
using viewer::connection::ReconnectionPolicy;

namespace {

constexpr std::string_view kLines[] = {
    "Server extension data is null or empty",
    "Could not parse server extension data",
    "Server extension data does not contain reconnect info",
    "Auto reconnect has been disabled by policy",
};
constexpr std::string_view kNulInToken = "Server reconnection token contains a NUL byte, ignoring it";

bool same(const ReconnectionPolicy& a, const ReconnectionPolicy& b) {
  return a.replaces_token == b.replaces_token && a.token == b.token && a.count == b.count && a.armed == b.armed &&
         a.line == b.line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const ReconnectionPolicy policy = read_reconnection_policy(text);

  // Only no data keeps the token in use.
  FUZZ_CHECK(policy.replaces_token == !text.empty(), "replaces_token");
  if (policy.line && policy.line->text == kNulInToken) {
    // Enabled, but its token would be cut short at the SDK: no token, no arming.
    FUZZ_CHECK(!policy.token && !policy.armed, "a token with a NUL byte kept");
  } else if (policy.line) {
    // A policy that is not enabled gives no token, the default count and no arming.
    bool known = false;
    for (auto line : kLines) known = known || policy.line->text == line;
    FUZZ_CHECK(known, std::string(policy.line->text));
    FUZZ_CHECK(!policy.token && !policy.armed && policy.count == viewer::connection::kDefaultReconnectionAttempts,
               std::string(policy.line->text));
  } else {
    FUZZ_CHECK(!text.empty(), "no line for empty data");
  }
  FUZZ_CHECK(policy.armed == (policy.token && !policy.token->empty()), "armed without a token");
  FUZZ_CHECK(!policy.token || policy.token->as_str().find('\0') == std::string_view::npos, "a token with a NUL byte");

  if (text.empty()) return 0;
  auto value = json::parse_json_value(text);
  FUZZ_CHECK(value.ok() == (!policy.line || policy.line->text != kLines[1]), "JSON and the parse line disagree");
  if (!value) return 0;
  // Written compactly, the same value reads to the same policy.
  const std::string written = json::to_json(*value);
  FUZZ_CHECK(same(read_reconnection_policy(written), policy), "compact form reads otherwise: " + written);
  // An unknown member in front changes nothing.
  if (value->is_object()) {
    json::Value::Object members = value->as_object();
    members.insert(members.begin(), json::Member{"unknownMember", json::Value(json::Value::Array{})});
    const std::string extended = json::to_json(json::Value(std::move(members)));
    FUZZ_CHECK(same(read_reconnection_policy(extended), policy), "an unknown member changed it: " + extended);
  }
  return 0;
}
