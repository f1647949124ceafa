#pragma once

// Reachability checks of a host on given ports: one TCP connection attempt or one empty UDP
// datagram per port, then a second pass that measures a round-trip time per protocol. Runs
// synchronously with blocking sockets.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "protocol/platform_records.hpp"

namespace corvanes::network::health_check_manager {

enum class Protocol { Tcp, Udp };

// Resolves a host name (no port) to its addresses, in the resolver's order.
using NameResolver = std::function<Result<std::vector<sockaddr_storage>>(const std::string& host)>;

struct Settings {
  std::chrono::milliseconds tcp_connect_timeout{3000};       // first pass
  std::chrono::milliseconds tcp_reprobe_timeout{5000};       // second pass
  std::chrono::milliseconds udp_read_timeout{5000};          // first pass
  std::chrono::milliseconds udp_reprobe_read_timeout{3000};  // second pass
  NameResolver resolve;                                      // empty: the system's name resolver
};

// The settings later checks use (the default: the values above and the system's resolver).
void set_settings(Settings settings);

// Probes every port of `request` once, then measures the two round-trip times.
protocol::HealthCheckResponse run_health_check(const protocol::HealthCheckRequest& request);

// The second pass over one list: every entry's port probed again over `protocol`; the largest
// time among the re-probes that succeeded, none when none did or the list is empty.
std::optional<std::uint16_t> round_trip_time(const protocol::HealthCheckRequest& request,
                                             const std::vector<protocol::NetworkConnectivityResult>& results,
                                             Protocol protocol);

}  // namespace corvanes::network::health_check_manager
