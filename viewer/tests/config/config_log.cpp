#include "viewer/tests/config/config_log.hpp"

#include "viewer/tests/support/glib_log_capture.hpp"

namespace viewer::config::testing {

ConfigLog::ConfigLog() { viewer::testing::viewer_log(); }

ConfigLog::~ConfigLog() = default;

std::vector<std::string> ConfigLog::take() {
  std::vector<std::string> lines;
  for (const auto& record : viewer::testing::viewer_log().take("VYX:viewer")) {
    lines.push_back(std::string(viewer::testing::level_name(record.level)) + " " + record.message);
  }
  return lines;
}

std::vector<std::string> ConfigLog::everything() { return viewer::testing::viewer_log().everything(); }

}  // namespace viewer::config::testing
