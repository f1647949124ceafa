/*
 * Probes the requested ports over TCP or UDP one after another, then probes the same ports again
 * to get one round-trip time per protocol. run_health_check builds a "host:port" text per port;
 * first_address splits it again and resolves the host, and connect_within or send_empty_datagram
 * does the network step. Network failures end as a false result or an absent time rather than as
 * an error to the caller. The time-outs and the resolver come from one process-wide Settings
 * object, to be set before checks run.
 */
#include "client/src/network/health_check_manager.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "client/src/logging/log.hpp"

namespace corvanes::network::health_check_manager {
namespace {

constexpr auto kLog = logging::LogTarget::client("client::health_check_manager");

using Clock = std::chrono::steady_clock;

// Shared without a lock, so set_settings must not run while a check reads it.
Settings& current() {
  static Settings settings;
  return settings;
}

Result<std::vector<sockaddr_storage>> system_resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type keeps the resolver from listing an address once per type. No service is given,
  // so the ports stay 0 until first_address fills them in.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  // EAI_SYSTEM means that the reason is in errno, not in the returned code.
  if (status != 0) return Error(status == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(status));
  std::vector<sockaddr_storage> out;
  for (addrinfo* at = found; at; at = at->ai_next) {
    sockaddr_storage address{};
    std::memcpy(&address, at->ai_addr, std::min<std::size_t>(at->ai_addrlen, sizeof address));
    out.push_back(address);
  }
  ::freeaddrinfo(found);
  return out;
}

// The first address of the target text "host:port" (the host may be an IPv6 literal, with or
// without brackets); none when the resolver gives no address.
Result<std::optional<sockaddr_storage>> first_address(const std::string& target) {
  // The last colon, since the host may hold some: "::1:443" splits into "::1" and port 443.
  std::size_t colon = target.rfind(':');
  if (colon == std::string::npos) return Error("invalid socket address");
  std::string host = target.substr(0, colon);
  if (host.find('\0') != std::string::npos) return Error("invalid host name");
  // getaddrinfo takes an IPv6 literal without its brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // stoul throws on text that is no number; the targets come from target_of, which ends them with
  // the digits of a 16-bit port.
  std::uint16_t port = static_cast<std::uint16_t>(std::stoul(target.substr(colon + 1)));
  const Settings& settings = current();
  Result<std::vector<sockaddr_storage>> addresses = settings.resolve ? settings.resolve(host) : system_resolve(host);
  if (!addresses) return addresses.error();
  // An empty list is a success without a value, which callers tell apart from a resolver error.
  if (addresses->empty()) return std::optional<sockaddr_storage>();
  sockaddr_storage address = addresses->front();
  if (address.ss_family == AF_INET) reinterpret_cast<sockaddr_in&>(address).sin_port = htons(port);
  if (address.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(port);
  return std::optional<sockaddr_storage>(address);
}

socklen_t length_of(const sockaddr_storage& address) {
  return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

std::uint16_t elapsed_ms(Clock::time_point start) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // The result type ends at 65535, so 70000 ms is reported as 65535 instead of wrapping to 4464.
  return static_cast<std::uint16_t>(std::clamp<long long>(ms, 0, 65535));
}

// Connects to `address` within `timeout` and closes the connection at once.
bool connect_within(const sockaddr_storage& address, std::chrono::milliseconds timeout) {
  // Non-blocking, so a connection that takes time gives EINPROGRESS at once and poll can limit the
  // wait.
  int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length_of(address)) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd wait{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&wait, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t size = sizeof error;
    // A refused connection also ends the poll, so SO_ERROR decides; a ready of 0 is the time-out.
    connected = ready == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  ::close(fd);
  return connected;
}

// Binds a UDP socket to the IPv4 any-address, sets its read time-out and sends one empty
// datagram to the target text; the error text of the step that failed.
Result<void> send_empty_datagram(const std::string& target, std::chrono::milliseconds read_timeout, bool log_errors) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    // Taken before close, which may overwrite errno.
    std::string error = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    if (log_errors) logging::error(kLog, "Failed to bind to UDP socket: {}", error);
    return Error(error);
  }
  // Whole seconds and the rest in microseconds: 2500 ms become 2 s and 500000 us.
  timeval limit{static_cast<time_t>(read_timeout.count() / 1000),
                static_cast<suseconds_t>(read_timeout.count() % 1000 * 1000)};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
    std::string error = std::strerror(errno);
    ::close(fd);
    if (log_errors) logging::error(kLog, "Failed to set read timeout: {}", error);
    return Error(error);
  }
  std::optional<std::string> error;
  Result<std::optional<sockaddr_storage>> address = first_address(target);
  if (!address) {
    error = address.error().message;
  } else if (!*address) {
    error = "no addresses to send data to";
  } else if (::sendto(fd, "", 0, 0, reinterpret_cast<const sockaddr*>(&**address), length_of(**address)) < 0) {
    error = std::strerror(errno);
  }
  ::close(fd);
  if (error) {
    if (log_errors) logging::error(kLog, "Failed to send UDP packet to {}: {}", target, *error);
    return Error(*error);
  }
  return {};
}

std::string target_of(const protocol::HealthCheckRequest& request, std::uint16_t port) {
  return fmt::format("{}:{}", request.hostname, port);
}

// Resolves the name before the clock starts, so the logged time covers the connection alone. A
// time-out and a refusal give the same result.
bool probe_tcp(const std::string& target, std::uint16_t port) {
  logging::info(kLog, "Health Check Manager {}", target);
  Result<std::optional<sockaddr_storage>> address = first_address(target);
  if (!address) {
    logging::error(kLog, "Invalid address passed: {}, Error: {}", target, address.error().message);
    return false;
  }
  if (!*address) return false;
  Clock::time_point start = Clock::now();
  if (!connect_within(**address, current().tcp_connect_timeout)) {
    logging::info(kLog, "TCP port is closed");
    return false;
  }
  logging::info(kLog, "TCP port {} is open. RTT: {}ms", port, elapsed_ms(start));
  return true;
}

// True means that the datagram was sent, as no reply is awaited. The clock starts first, so the
// time includes the socket set-up and the name look-up.
bool probe_udp(const std::string& target, std::uint16_t port) {
  Clock::time_point start = Clock::now();
  if (!send_empty_datagram(target, current().udp_read_timeout, true)) {
    logging::info(kLog, "UDP port is closed");
    return false;
  }
  logging::info(kLog, "UDP port {} is open. RTT: {}ms", port, elapsed_ms(start));
  return true;
}

}  // namespace

void set_settings(Settings settings) { current() = std::move(settings); }

protocol::HealthCheckResponse run_health_check(const protocol::HealthCheckRequest& request) {
  protocol::HealthCheckResponse response;
  for (const protocol::NetworkConfig& config : request.network_config) {
    const bool tcp = config.protocol == "tcp";
    // The names are compared exactly, so "TCP" in capitals is skipped like an unknown protocol.
    if (!tcp && config.protocol != "udp") continue;
    for (std::uint16_t port : config.ports) {
      std::string target = target_of(request, port);
      if (tcp) {
        response.tcp_connectivity.push_back({port, probe_tcp(target, port)});
      } else {
        response.udp_connectivity.push_back({port, probe_udp(target, port)});
      }
    }
  }
  // Needs the filled lists of the first pass. Ports that failed there are tried again too: with
  // the default settings a silent TCP port can take 3 s and then 5 s.
  response.tcp_round_trip = round_trip_time(request, response.tcp_connectivity, Protocol::Tcp);
  response.udp_round_trip = round_trip_time(request, response.udp_connectivity, Protocol::Udp);
  return response;
}

// The clock covers the name look-up here, for TCP as well. Successes of 12 and 40 ms beside a
// failure give 40; a success below 1 ms gives 0, which differs from no value.
std::optional<std::uint16_t> round_trip_time(const protocol::HealthCheckRequest& request,
                                             const std::vector<protocol::NetworkConnectivityResult>& results,
                                             Protocol protocol) {
  std::optional<std::uint16_t> longest;
  for (const protocol::NetworkConnectivityResult& result : results) {
    std::string target = target_of(request, result.port);
    Clock::time_point start = Clock::now();
    bool answered = false;
    if (protocol == Protocol::Tcp) {
      Result<std::optional<sockaddr_storage>> address = first_address(target);
      answered = address && *address && connect_within(**address, current().tcp_reprobe_timeout);
    } else {
      // Errors of the second pass are not logged.
      answered = static_cast<bool>(send_empty_datagram(target, current().udp_reprobe_read_timeout, false));
    }
    if (answered) longest = std::max(longest.value_or(0), elapsed_ms(start));
  }
  return longest;
}

}  // namespace corvanes::network::health_check_manager
