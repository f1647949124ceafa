#pragma once

// Checks the "<message> at line L column C" form of a reader failure: a non-empty message and
// a position that exists in the text (line from 1, column in bytes, at most the line's length).
// With `required` false a failure without a position passes (a typed reader's failure at the
// top level, e.g. an untagged union that matched nothing, has none).

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_target.hpp"

namespace corvanes::fuzz {

struct FailurePosition {
  std::size_t line = 0;
  std::size_t column = 0;
};

// The position at the very end of a failure text, if it ends in one.
inline std::optional<FailurePosition> trailing_position(std::string_view failure) {
  auto at = failure.rfind(" at line ");
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  const char* p = failure.data() + at + 9;
  const char* end = failure.data() + failure.size();
  FailurePosition pos;
  auto r1 = std::from_chars(p, end, pos.line);
  if (r1.ec != std::errc() ||
      std::string_view(r1.ptr, static_cast<std::size_t>(end - r1.ptr)).substr(0, 8) != " column ")
    return std::nullopt;
  auto r2 = std::from_chars(r1.ptr + 8, end, pos.column);
  if (r2.ec != std::errc() || r2.ptr != end) return std::nullopt;
  return pos;
}

inline void check_failure_position(std::string_view text, std::string_view failure, bool required = true) {
  FUZZ_CHECK(!failure.empty(), "empty failure text");
  auto pos = trailing_position(failure);
  if (!pos) {
    FUZZ_CHECK(!required, failure);
    return;
  }
  FUZZ_CHECK(pos->line >= 1, failure);
  std::size_t start = 0;
  for (std::size_t l = 1; l < pos->line; ++l) {
    auto nl = text.find('\n', start);
    FUZZ_CHECK(nl != std::string_view::npos, std::string(failure) + " (the text has fewer lines)");
    start = nl + 1;
  }
  auto end = text.find('\n', start);
  std::size_t length = (end == std::string_view::npos ? text.size() : end) - start;
  FUZZ_CHECK(pos->column <= length, std::string(failure) + " (line " + std::to_string(pos->line) + " is " +
                                        std::to_string(length) + " bytes long)");
}

}  // namespace corvanes::fuzz
