#pragma once

// TXT look-ups through a DNS stub resolver that reads the system's resolver configuration.
//
// Every look-up makes its own resolver and runs its own small event loop on the calling thread
// until the one question is answered or given up; nothing of it outlives the call.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace corvanes::network {

// Where the resolver takes its configuration from. Left empty, everything comes from the
// system's resolver configuration file, its time-out and attempts as the system's resolver takes
// them (resolver_timing.hpp).
struct DnsResolverOptions {
  std::optional<std::string> resolv_conf_path;  // in place of the system's file
  std::optional<std::uint16_t> server_port;     // UDP and TCP port of the name servers
  std::optional<int> timeout_ms;                // first time-out of one try
  std::optional<int> tries;                     // tries per name server
};

// The options every later look-up uses (the default: the system's configuration). Main thread.
void set_dns_resolver_options(DnsResolverOptions options);
DnsResolverOptions dns_resolver_options();

// Asks for the TXT records (class IN) of `domain`, an absolute name in presentation form (a
// final "." allowed, empty not), and returns one entry per answer record, whatever its type.
// Any failure (bad name, no answer, network error, error response code, malformed answer) is
// an error; a reply with no answer records (NXDOMAIN included) is an empty list.
Result<std::vector<std::string>> resolve_txt_records(std::string_view domain, const DnsResolverOptions& options);

// The entries of the answer section of the DNS message `message`: the owner name without the
// final root dot, a blank, and the record data in presentation form with every double quote
// removed. A message that cannot be parsed is an error.
Result<std::vector<std::string>> answer_entries(std::span<const std::uint8_t> message);

}  // namespace corvanes::network
