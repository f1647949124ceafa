#pragma once

// GET_PLATFORM_DETAILS: what the client is and what this machine supports, with a device
// identifier derived anew each time from the first usable hardware address and the host name.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/actions/action_handler.hpp"

namespace corvanes::actions {

// One network interface: its addresses merged under its name.
struct NetworkInterface {
  std::string name;
  unsigned flags = 0;  // IFF_* of the interface
  std::optional<std::array<std::uint8_t, 6>> hardware_address;
  std::size_t ip_addresses = 0;
};

// The interfaces in the order the operating system reports them (getifaddrs); empty on failure.
std::vector<NetworkInterface> list_network_interfaces();

using NetworkInterfaceLister = std::function<std::vector<NetworkInterface>()>;
// Replaces where the handler lists interfaces (an empty lister restores the system's); returns
// the one before. Main thread only.
NetworkInterfaceLister set_network_interface_lister(NetworkInterfaceLister lister);

// The hardware address of the first interface that is up, not a loopback, has an IP address and
// a hardware address; six zero bytes when none does.
std::array<std::uint8_t, 6> device_mac(const std::vector<NetworkInterface>& interfaces);

// The host name's raw bytes; "default_hostname" when it cannot be read.
std::string host_name_bytes();

// SipHash-1-3 with both keys zero.
std::uint64_t siphash13_zero_keys(std::string_view bytes);

// The version 5 (SHA-1) UUID of `name` in the DNS namespace, hyphenated, lower case.
std::string uuid_v5_dns(std::string_view name);

// The device identifier of a hardware address and a host name.
std::string device_id(const std::array<std::uint8_t, 6>& mac, std::string_view host_name);

// The release number of an "lsb_release -r" output: the text between the first and the second
// ":", trimmed; none without a ":".
std::optional<std::string> release_number(std::string_view output);
// ["Kelvor", "PCoIP"] for release "20.04" or "12" exactly; ["Kelvor"] otherwise, also when no
// release number is known.
std::vector<std::string> supported_protocols(const std::optional<std::string>& release);
// The standard output of "lsb_release -r" (found through PATH); none when it cannot be run.
std::optional<std::string> run_lsb_release();

class PlatformDetailsHandler final : public ActionHandler {
 public:
  void handle(const protocol::RTCChannelMessage& message, PageWindow& window) override;
};

}  // namespace corvanes::actions
