/*
 * Bytes gather in one buffer across calls to feed; complete lines are cut from it and handed on,
 * and only the unfinished tail stays for the next chunk.
 */
#include "client/src/window/child_output_lines.hpp"

#include <utility>

#include "client/src/logging/log.hpp"

namespace corvanes::window {
namespace {

constexpr auto kLog = logging::LogTarget::client("client::window");

void warn_long_line(std::size_t limit) {
  logging::warn(kLog, "Skipping a line from the sub-process longer than {} bytes", limit);
}

}  // namespace

bool ChildOutputLines::feed(std::string_view chunk, const LineHandler& line) {
  pending_.append(chunk);
  std::size_t start = 0;
  for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
    // This line feed ends a line whose start was already dropped, so the bytes before it are a
    // remainder.
    if (std::exchange(skipping_, false)) continue;
    if (end - start > limit_) {
      warn_long_line(limit_);
      continue;
    }
    if (!line(std::string_view(pending_).substr(start, end - start))) {
      pending_.clear();
      return false;
    }
  }
  pending_.erase(0, start);
  // With a limit of 4, a pending "abcde" is dropped here and a following "fg\n" is skipped with
  // it.
  if (pending_.size() > limit_) {
    if (!skipping_) warn_long_line(limit_);
    skipping_ = true;
    pending_.clear();
  }
  return true;
}

void ChildOutputLines::finish(const LineHandler& line) {
  if (!pending_.empty() && !skipping_) line(pending_);
  pending_.clear();
  skipping_ = false;
}

}  // namespace corvanes::window
