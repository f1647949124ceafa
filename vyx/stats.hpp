#pragma once

// Connection statistics. Latency and the time to the first frame are signed and passed on as
// the SDK reports them (the time to the first frame is negative before the first frame).

#include <vyx/vyx.h>

#include <cstdint>

#include "vyx/wrappers.hpp"

namespace vyx {

class Stats : public ObjectWrapper<VyxStats> {
 public:
  explicit Stats(corvanes::glib::Ref<VyxStats> ref) noexcept : ObjectWrapper(std::move(ref)) {}
  static GType static_type() noexcept { return vyx_stats_get_type(); }

  std::uint64_t bytes_received() const;
  std::uint32_t fps() const;
  std::int64_t latency() const;
  std::int64_t time_to_first_frame() const;
};

}  // namespace vyx
