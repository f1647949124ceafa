#pragma once

// The name of a custom channel: a namespace, "::" and a name.

#include <vyx/vyx.h>

#include <optional>
#include <string>
#include <string_view>

#include "vyx/wrappers.hpp"

namespace vyx {

class ChannelName : public ReleasedRecord<VyxChannelName, vyx_channel_name_unref> {
 public:
  // Absent when `text` is not a valid channel name.
  static std::optional<ChannelName> new_from_string(std::string_view text);
  // The name in its text form, namespace "::" name.
  std::string representation() const;

 private:
  explicit ChannelName(VyxChannelName* owned) noexcept : UniqueRecord(owned) {}
};

}  // namespace vyx
