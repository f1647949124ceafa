#pragma once

// How long the DNS stub resolver waits for an answer and how often it asks, taken the way the
// system's resolver takes them: the "options timeout:N attempts:N" of the resolver
// configuration file, then those of the RES_OPTIONS environment variable, each replacing what
// came before; without them 5 seconds and 2 attempts. The resolver doubles the time-out on each
// round over its name servers, so with one name server the defaults give up after about 15
// seconds.

#include <optional>
#include <string>
#include <string_view>

namespace corvanes::network {

struct ResolverTiming {
  int timeout_ms = 5000;  // the first round's time-out for one name server
  int attempts = 2;       // rounds over the name servers

  bool operator==(const ResolverTiming&) const = default;
};

// The system resolver's configuration file.
inline constexpr const char* kSystemResolvConf = "/etc/resolv.conf";

// The timing that the "options" lines of `resolv_conf` (the file's text) and then the options
// text `res_options` (as RES_OPTIONS holds it) give. A time-out is 1 to 30 seconds and a number
// of attempts 1 to 5: a value outside is taken as the nearest bound, and one that is not a
// number as 0 (so 1).
ResolverTiming resolver_timing(std::string_view resolv_conf, std::optional<std::string_view> res_options);

// The same for the file at `resolv_conf_path` (none or unreadable: no options) and this
// process's RES_OPTIONS.
ResolverTiming resolver_timing_of(const std::string& resolv_conf_path);

}  // namespace corvanes::network
