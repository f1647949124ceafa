#pragma once

// Deterministic filler text for the benchmarks' keys, tokens, blobs and log data.

#include <cstddef>
#include <string>

namespace corvanes::bench {

// `n` characters of the base64 alphabet, the same for the same `seed` on every run.
inline std::string base64ish(std::size_t n, unsigned seed) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(n);
  unsigned x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out += kAlphabet[(x >> 16) & 63];
  }
  return out;
}

}  // namespace corvanes::bench
