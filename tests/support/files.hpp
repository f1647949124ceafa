#pragma once

// Whole files and folders as tests write and read them, through GLib.

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanes::testing {

// The file's bytes; none when it cannot be read.
inline std::optional<std::string> read_file(const std::string& path) {
  gchar* data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &data, &size, nullptr)) return std::nullopt;
  std::string out(data, size);
  g_free(data);
  return out;
}

// The file's bytes; empty when it cannot be read.
inline std::string file_text(const std::string& path) { return read_file(path).value_or(""); }

// Replaces the file's contents (its folder must exist); a failure fails the test.
inline void write_file(const std::string& path, std::string_view content) {
  ASSERT_TRUE(g_file_set_contents(path.c_str(), content.data(), static_cast<gssize>(content.size()), nullptr)) << path;
}

// The names in a folder, sorted; none when it cannot be read.
inline std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> out;
  GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
  while (const char* name = dir ? g_dir_read_name(dir) : nullptr) out.emplace_back(name);
  if (dir) g_dir_close(dir);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace corvanes::testing
