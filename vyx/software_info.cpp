/*
 * Reads the text fields of a software record by passing the SDK getter's result straight to
 * `take_text`, which makes the optional string that the caller gets.
 */
#include "vyx/software_info.hpp"

#include "vyx/text.hpp"

namespace vyx {

std::optional<std::string> SoftwareInfo::arch() const { return detail::take_text(vyx_software_info_get_arch(raw())); }
std::optional<std::string> SoftwareInfo::hostname() const {
  return detail::take_text(vyx_software_info_get_hostname(raw()));
}
std::optional<std::string> SoftwareInfo::os() const { return detail::take_text(vyx_software_info_get_os(raw())); }
std::optional<std::string> SoftwareInfo::version() const {
  return detail::take_text(vyx_software_info_get_version(raw()));
}

}  // namespace vyx
