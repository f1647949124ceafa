// The viewer's extended-endpoints option: the JSON list of endpoint records, their validity
// checks and the filter that keeps the valid ones.

#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_record.hpp"
#include "viewer/src/config/vyx_endpoint.hpp"

using namespace corvanes;
using viewer::config::VyxEndpoint;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  auto endpoints = viewer::config::read_endpoints(text);
  if (!endpoints) {
    fuzz::check_failure_position(text, endpoints.error().message);
    return 0;
  }
  // Written back, the list reads as itself.
  std::string written(json::to_secret_text(endpoints.value()).as_str());
  auto again = viewer::config::read_endpoints(written);
  FUZZ_CHECK(again.ok(), "written as " + written + " does not read back: " + again.error().message);
  FUZZ_CHECK(again.value() == endpoints.value(), "read back otherwise: " + written);

  std::size_t valid = 0;
  for (const auto& endpoint : endpoints.value()) {
    // The diagnostic text never shows the gateway token.
    const std::string shown = endpoint.diagnostic_text();
    FUZZ_CHECK(shown == fuzz::without_secrets(endpoint).diagnostic_text(), "diagnostic text shows a secret: " + shown);
    if (endpoint.is_valid()) {
      ++valid;
      FUZZ_CHECK(endpoint.transport == "QUIC" || endpoint.transport == "TCP", shown);
      FUZZ_CHECK(endpoint.ip_version == "IPv4" || endpoint.ip_version == "IPv6", shown);
    }
  }
  // The filter keeps exactly the valid ones, in order.
  auto kept = viewer::config::filter_valid_endpoints(endpoints.value());
  FUZZ_CHECK(kept.size() == valid, "the filter kept another number of endpoints");
  std::size_t at = 0;
  for (const auto& endpoint : endpoints.value()) {
    if (at < kept.size() && kept[at] == endpoint) ++at;
  }
  FUZZ_CHECK(at == kept.size(), "the filter changed the order");
  return 0;
}
