#pragma once

#include <cstdint>
#include <string>

namespace corvanes::logging {

// How the client's log files are named, rotated and kept. The defaults are this build's
// values; the application object builds one and hands it to setup_logging and cleanup_logs.
struct LogConfig {
  std::string file_stem = "CorVanesClient";
  std::uint64_t max_lines_per_file = 13000;
  std::uint64_t retention_days = 30;
};

}  // namespace corvanes::logging
