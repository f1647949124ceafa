#pragma once

// One server extension: name, description, path, process id, virtual-channel namespace and
// its virtual channels. A counted record of a boxed GType, so that the viewer's classes can
// declare boxed properties of it.

#include <vyx/vyx.h>

#include <cstdint>
#include <optional>
#include <string>

#include "vyx/virtual_channel_info.hpp"
#include "vyx/wrappers.hpp"

namespace vyx {

class ExtensionInfo : public CountedRecord<VyxExtensionInfo, vyx_extension_info_ref, vyx_extension_info_unref> {
 public:
  // Takes over one reference.
  static ExtensionInfo adopt(VyxExtensionInfo* owned) noexcept { return ExtensionInfo(owned); }
  // Takes a reference of its own to a record the SDK (or a GValue) lends.
  static ExtensionInfo retain(VyxExtensionInfo* borrowed) noexcept {
    return ExtensionInfo(vyx_extension_info_ref(borrowed));
  }
  static GType static_type() noexcept { return vyx_extension_info_get_type(); }

  std::string name() const;
  std::string description() const;
  std::string path() const;
  std::optional<std::string> pid() const;
  std::optional<std::string> virtual_channel_namespace() const;
  std::uint32_t n_virtual_channel_info() const;
  // The virtual channel at `index`; absent at or past the count.
  std::optional<VirtualChannelInfo> virtual_channel_info(std::uint32_t index) const;

  // Initialises `value` to the record's GType and stores a new reference in it.
  void init_value(GValue* value) const;

 private:
  explicit ExtensionInfo(VyxExtensionInfo* owned) noexcept : CountedRecord(owned) {}
};

}  // namespace vyx
