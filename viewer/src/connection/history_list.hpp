#pragma once

// The rules of a remembered-texts list, most recent first, without any widget: what adding a
// text and replacing the whole list do to the rows. The history entry keeps its rows in a
// GtkListStore and applies these rules to it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace viewer::connection {

class HistoryList {
 public:
  // Texts shorter than this many bytes are never remembered.
  static constexpr std::size_t kMinimumBytes = 3;

  // The rows after adding `text` to `rows` with at most `length` rows; absent when nothing
  // changes (a text under 3 bytes, a length of 0). A text already present moves to the front;
  // otherwise the oldest rows go so that the new text fits.
  static std::optional<std::vector<std::string>> added(const std::vector<std::string>& rows, std::string_view text,
                                                       std::uint32_t length);

  // The rows for a whole new list: empty texts skipped without counting, at most `length`
  // non-empty texts taken, a repeat of an earlier taken text dropped (it still counts).
  static std::vector<std::string> from_list(const std::vector<std::string>& texts, std::uint32_t length);
};

}  // namespace viewer::connection
