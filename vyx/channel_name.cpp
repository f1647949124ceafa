/*
 * Turns text into channel names and back: text the SDK rejects gives no object, and an absent text
 * form reads as an empty string.
 */
#include "vyx/channel_name.hpp"

#include "vyx/text.hpp"

namespace vyx {

std::optional<ChannelName> ChannelName::new_from_string(std::string_view text) {
  detail::CText c_text(text);
  VyxChannelName* name = vyx_channel_name_new_from_string(c_text.get());
  if (!name) return std::nullopt;
  return ChannelName(name);
}

std::string ChannelName::representation() const {
  return detail::copy_text(vyx_channel_name_get_representation(raw())).value_or(std::string());
}

}  // namespace vyx
