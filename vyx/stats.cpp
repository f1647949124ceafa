/*
 * Reads connection statistics: received bytes through an SDK getter, the other values as GObject
 * properties by name.
 */
#include "vyx/stats.hpp"

namespace vyx {

std::uint64_t Stats::bytes_received() const { return vyx_stats_get_bytes_received(raw()); }
std::uint32_t Stats::fps() const { return property<std::uint32_t>("fps"); }
std::int64_t Stats::latency() const { return property<std::int64_t>("latency"); }
std::int64_t Stats::time_to_first_frame() const { return property<std::int64_t>("time-to-first-frame"); }

}  // namespace vyx
