#pragma once

// The viewer's log as the configuration tests read it: "LEVEL message" lines of the label
// "VYX:viewer", and every message of any domain for the secret audit.

#include <string>
#include <vector>

namespace viewer::config::testing {

class ConfigLog {
 public:
  ConfigLog();
  ~ConfigLog();
  ConfigLog(const ConfigLog&) = delete;
  ConfigLog& operator=(const ConfigLog&) = delete;

  // The "VYX:viewer" lines since the last take, as "DEBUG Set ...", "WARNING ...".
  std::vector<std::string> take();
  // Every message written since the process's capture began, of any domain and level.
  std::vector<std::string> everything();
};

}  // namespace viewer::config::testing
