// Helpers of the SDK stand-in's own tests: an owned GError, whole-file reads and folder listings.
// The stand-in fixture, its call log, completion capture, the main-loop waits, file writes and
// the notification counter are the shared ones (tests/support).
#pragma once

#include <glib-object.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vyx_test {

// Owns one GError.
struct Error {
  GError *error = nullptr;
  Error() = default;
  Error(const Error &) = delete;
  Error &operator=(const Error &) = delete;
  ~Error() { g_clear_error(&error); }
  GError **out() {
    g_clear_error(&error);
    return &error;
  }
  bool matches(GQuark domain, int code) const { return g_error_matches(error, domain, code); }
};

// A whole file's content, or "<missing>".
inline std::string read_file(const std::string &path) {
  char *data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &data, &size, nullptr)) return "<missing>";
  std::string content(data, size);
  g_free(data);
  return content;
}

// Every entry of a folder, hidden ones included, sorted; "<no folder>" when it cannot be read.
inline std::vector<std::string> entries(const std::string &folder) {
  std::vector<std::string> names;
  GDir *dir = g_dir_open(folder.c_str(), 0, nullptr);
  if (!dir) return {"<no folder>"};
  while (const char *name = g_dir_read_name(dir)) names.emplace_back(name);
  g_dir_close(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vyx_test
