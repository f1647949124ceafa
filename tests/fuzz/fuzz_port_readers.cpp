// The port texts of outside input: the allocation's QUIC endpoint port as the client reads it
// (port_parse_error) and the ports of the viewer's endpoint list (read_port, which allows one
// "+" in front). Each input is read by both.
//
// Checks, against the rule written out here (ASCII decimal digits only, 0 to 65535): a port is
// read with its value; what is no port gets the reason that fits; both readers agree on texts
// without a "+".

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/src/actions/stream_handlers.hpp"
#include "tests/fuzz/fuzz_target.hpp"
#include "viewer/src/connection/endpoint_list.hpp"

namespace {

// The value of an all-digit text, capped just past the largest port.
std::optional<std::uint32_t> digits_value(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(c - '0'), 65536);
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = corvanes::fuzz::as_text(data, size);

  const std::optional<std::string> error = corvanes::actions::port_parse_error(text);
  const auto value = digits_value(text);
  if (text.empty()) {
    FUZZ_CHECK(error == "cannot parse integer from empty string", error.value_or("a port"));
  } else if (value && *value <= 65535) {
    FUZZ_CHECK(!error, *error + ": " + std::string(text));
  } else if (value) {
    FUZZ_CHECK(error == "number too large to fit in target type", error.value_or("a port") + ": " + std::string(text));
  } else {
    // Leading digits past the largest port are "too large" whatever follows them.
    const std::size_t digits = text.find_first_not_of("0123456789");
    const bool too_large = digits > 0 && *digits_value(text.substr(0, digits)) > 65535;
    FUZZ_CHECK(error == (too_large ? "number too large to fit in target type" : "invalid digit found in string"),
               error.value_or("a port") + ": " + std::string(text));
  }

  const std::optional<std::uint16_t> port = viewer::connection::endpoints::read_port(text);
  const std::string_view unsigned_text = text.starts_with('+') ? text.substr(1) : text;
  const auto endpoint_value = digits_value(unsigned_text);
  if (endpoint_value && *endpoint_value <= 65535) {
    FUZZ_CHECK(port == *endpoint_value, "misread: " + std::string(text));
  } else {
    FUZZ_CHECK(!port, "read as a port: " + std::string(text));
  }
  if (!text.starts_with('+')) FUZZ_CHECK(port.has_value() == !error, "the readers disagree on " + std::string(text));
  return 0;
}
