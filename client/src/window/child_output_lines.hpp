#pragma once

// The lines of a streaming child's output, taken from the chunks in which the output arrives.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace corvanes::window {

// The longest line of the child's output that is kept; a longer one is skipped whole.
inline constexpr std::size_t kChildOutputLineLimit = 1024 * 1024;

// Splits the output at every line feed. Each line goes to the caller without its line feed;
// a line longer than the limit is skipped whole (with one warning in the log), and at most the
// limit plus one chunk is held while a line is incomplete, so a child that never ends its line
// cannot fill the memory. At the end of the output the bytes after the last line feed, when
// there are any, are the last line.
class ChildOutputLines {
 public:
  // Receives one line; returns false to stop at once (the rest of the chunk is dropped).
  using LineHandler = std::function<bool(std::string_view line)>;

  explicit ChildOutputLines(std::size_t limit = kChildOutputLineLimit) : limit_(limit) {}

  // Hands every line that `chunk` completes to `line`. False when `line` asked to stop.
  bool feed(std::string_view chunk, const LineHandler& line);
  // The end of the output: the last, unterminated line, when there is one.
  void finish(const LineHandler& line);

 private:
  std::size_t limit_;
  std::string pending_;
  // Set while the rest of an over-long line is skipped, up to its line feed.
  bool skipping_ = false;
};

}  // namespace corvanes::window
