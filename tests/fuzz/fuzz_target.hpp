#pragma once

// What every fuzz target shares: the entry point's declaration and a check that aborts with a
// message (the driver, or libFuzzer, then saves the input that caused it).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace corvanes::fuzz {

[[noreturn]] inline void check_failed(const char* what, std::string_view detail, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what);
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::fflush(stderr);
  std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// `text` for a failure message: printable ASCII as it is, every other byte and the backslash as
// "\xHH".
inline std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A command line from the input: `program`, then the input's words separated by NUL bytes, those
// that `keep` refuses left out, at most `limit` words in all.
template <class Keep>
std::vector<std::string> command_line_words(const std::uint8_t* data, std::size_t size, std::string program, Keep keep,
                                            std::size_t limit = 64) {
  std::vector<std::string> words{std::move(program)};
  std::string_view rest = as_text(data, size);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    std::string word(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (keep(word)) words.push_back(std::move(word));
  }
  if (words.size() > limit) words.resize(limit);
  return words;
}

}  // namespace corvanes::fuzz

#define FUZZ_CHECK(cond, detail)                                                      \
  do {                                                                                \
    if (!(cond)) ::corvanes::fuzz::check_failed(#cond, (detail), __FILE__, __LINE__); \
  } while (0)
