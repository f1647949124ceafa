/*
 * Reads the fields of an SDK extension record into C++ values. A missing name, description or path
 * becomes an empty string, so callers can't tell it from an empty one, while a missing process id
 * or namespace stays absent.
 */
#include "vyx/extension_info.hpp"

#include "vyx/text.hpp"

namespace vyx {

std::string ExtensionInfo::name() const {
  return detail::copy_text(vyx_extension_info_get_name(raw())).value_or(std::string());
}
std::string ExtensionInfo::description() const {
  return detail::copy_text(vyx_extension_info_get_description(raw())).value_or(std::string());
}
std::string ExtensionInfo::path() const {
  return detail::copy_text(vyx_extension_info_get_path(raw())).value_or(std::string());
}
std::optional<std::string> ExtensionInfo::pid() const { return detail::copy_text(vyx_extension_info_get_pid(raw())); }
std::optional<std::string> ExtensionInfo::virtual_channel_namespace() const {
  return detail::copy_text(vyx_extension_info_get_virtual_channel_namespace(raw()));
}
std::uint32_t ExtensionInfo::n_virtual_channel_info() const {
  return vyx_extension_info_get_n_virtual_channel_info(raw());
}

std::optional<VirtualChannelInfo> ExtensionInfo::virtual_channel_info(std::uint32_t index) const {
  VyxVirtualChannelInfo* info = vyx_extension_info_get_virtual_channel_info(raw(), index);
  if (!info) return std::nullopt;
  return VirtualChannelInfo::adopt(info);
}

void ExtensionInfo::init_value(GValue* value) const {
  g_value_init(value, static_type());
  // g_value_take_boxed takes over the pointer without copying it, so the value needs a reference
  // of its own. Unsetting the value drops that one and leaves this record's alone.
  g_value_take_boxed(value, vyx_extension_info_ref(raw()));
}

}  // namespace vyx
