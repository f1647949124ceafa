#pragma once

// The server's software: architecture, host name, operating system and version.

#include <vyx/vyx.h>

#include <optional>
#include <string>

#include "vyx/wrappers.hpp"

namespace vyx {

class SoftwareInfo : public ReleasedRecord<VyxSoftwareInfo, vyx_software_info_unref> {
 public:
  // Takes over the record.
  static SoftwareInfo adopt(VyxSoftwareInfo* owned) noexcept { return SoftwareInfo(owned); }

  std::optional<std::string> arch() const;
  std::optional<std::string> hostname() const;
  std::optional<std::string> os() const;
  std::optional<std::string> version() const;

 private:
  explicit SoftwareInfo(VyxSoftwareInfo* owned) noexcept : UniqueRecord(owned) {}
};

}  // namespace vyx
