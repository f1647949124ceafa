/*
 * Computes new history rows from old ones without changing its input: added puts one text in
 * front, and from_list builds the rows from a whole list.
 */
#include "viewer/src/connection/history_list.hpp"

#include <algorithm>

namespace viewer::connection {

std::optional<std::vector<std::string>> HistoryList::added(const std::vector<std::string>& rows, std::string_view text,
                                                           std::uint32_t length) {
  if (text.size() < kMinimumBytes || length == 0) return std::nullopt;
  std::vector<std::string> next = rows;
  auto same = std::find(next.begin(), next.end(), text);
  if (same != next.end()) {
    next.erase(same);
  } else if (next.size() >= length) {
    // Dropping to length - 1 leaves room for the insertion below: five rows with a length of 3
    // become two, then three. The length is not 0 here, so the subtraction cannot wrap.
    next.resize(length - 1);
  }
  next.insert(next.begin(), std::string(text));
  return next;
}

std::vector<std::string> HistoryList::from_list(const std::vector<std::string>& texts, std::uint32_t length) {
  std::vector<std::string> rows;
  // These views point into texts, which outlives them. Repeats are recorded too, since this list
  // is what counts towards length: with a length of 3, "aaa", "aaa", "bbb", "ccc" gives "aaa",
  // "bbb".
  std::vector<std::string_view> taken;
  for (const std::string& text : texts) {
    if (taken.size() >= length) break;
    if (text.empty()) continue;
    const bool repeat = std::find(taken.begin(), taken.end(), text) != taken.end();
    taken.emplace_back(text);
    if (!repeat) rows.push_back(text);
  }
  return rows;
}

}  // namespace viewer::connection
