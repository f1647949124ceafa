#pragma once

// One virtual channel of a server extension: its name, the bytes read and written on it and
// its status.

#include <vyx/vyx.h>

#include <cstdint>
#include <string>

#include "vyx/enums.hpp"
#include "vyx/wrappers.hpp"

namespace vyx {

class VirtualChannelInfo : public ReleasedRecord<VyxVirtualChannelInfo, vyx_virtual_channel_info_unref> {
 public:
  // Takes over the record.
  static VirtualChannelInfo adopt(VyxVirtualChannelInfo* owned) noexcept { return VirtualChannelInfo(owned); }

  std::string name() const;
  std::uint64_t read_bytes() const;
  std::uint64_t written_bytes() const;
  VirtualChannelStatus status() const;

 private:
  explicit VirtualChannelInfo(VyxVirtualChannelInfo* owned) noexcept : UniqueRecord(owned) {}
};

}  // namespace vyx
