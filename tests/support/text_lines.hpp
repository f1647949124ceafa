#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvanes::testing {

// Splits `text` into lines without their line feeds; a last piece without a line feed is a line
// too, and an empty text has no lines.
inline std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace corvanes::testing
