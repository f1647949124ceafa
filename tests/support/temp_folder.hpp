#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace corvanes::testing {

// A folder of its own under the system's temporary folder, removed with everything in it (also
// when a test took its own permissions away) by the process that made it: when the object goes,
// or at the process's exit when it is never destroyed. A death-test child's folder is removed by
// its parent at the parent's exit, as the child may end without running any destructor.
class TempFolder {
 public:
  // Throws std::runtime_error when no folder can be made.
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  pid_t owner_;
  std::string path_;
};

}  // namespace corvanes::testing
