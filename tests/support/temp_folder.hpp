#pragma once

#include <string>
#include <string_view>

namespace corvanes::testing {

// A folder of its own under the system's temporary folder, removed with everything in it (also
// when a test took its own permissions away).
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
  std::string path_;
};

}  // namespace corvanes::testing
