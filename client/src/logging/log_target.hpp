#pragma once

#include <string_view>

namespace corvanes::logging {

// The target every log call of the client names.
inline constexpr std::string_view kClientTarget = "CorvanesClient";

// Who logs: a target and the module path of the calling module. Neither is written into the
// log file; both travel with every record. Each source file declares its own at the top:
//
//   constexpr auto kLog = logging::LogTarget::client("client::launcher_channel");
//   logging::info(kLog, "Status changed to {}", status);
struct LogTarget {
  std::string_view target;
  std::string_view module_path;

  static constexpr LogTarget client(std::string_view module_path) noexcept { return {kClientTarget, module_path}; }
};

}  // namespace corvanes::logging
