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

// The contents of each fenced block of a Markdown `text` that opens with "```" followed by
// `language` (a line of its own) and closes with a line "```", in order, each line with its line
// feed.
inline std::vector<std::string> fenced_blocks(std::string_view text, std::string_view language) {
  const std::string opening = "```" + std::string(language);
  std::vector<std::string> blocks;
  bool inside = false;
  for (const std::string& line : split_lines(text)) {
    if (!inside && line == opening) {
      inside = true;
      blocks.emplace_back();
    } else if (inside && line == "```") {
      inside = false;
    } else if (inside) {
      blocks.back() += line + "\n";
    }
  }
  return blocks;
}

}  // namespace corvanes::testing
