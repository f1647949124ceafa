/*
 * Reads each value from the SDK record on every call, keeping no cached copy in the wrapper.
 */
#include "vyx/virtual_channel_info.hpp"

#include "vyx/text.hpp"

namespace vyx {

std::string VirtualChannelInfo::name() const {
  // A NULL name becomes an empty string, so callers can't tell the two apart.
  return detail::copy_text(vyx_virtual_channel_info_get_name(raw())).value_or(std::string());
}
std::uint64_t VirtualChannelInfo::read_bytes() const { return vyx_virtual_channel_info_get_read_bytes(raw()); }
std::uint64_t VirtualChannelInfo::written_bytes() const { return vyx_virtual_channel_info_get_written_bytes(raw()); }
VirtualChannelStatus VirtualChannelInfo::status() const {
  return VirtualChannelStatus::from_raw(vyx_virtual_channel_info_get_status(raw()));
}

}  // namespace vyx
