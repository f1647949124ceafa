#pragma once

// Deterministic mutations of JSON texts, shared by the fuzz driver (g++ builds) and the
// differential test. Everything is driven by one 64-bit seed, so a run is repeatable: the same
// seed and the same seed texts give the same stream of inputs on every machine.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace corvanes::fuzz {

// splitmix64: small, fast, and fully specified here (unlike the standard distributions).
class Prng {
 public:
  explicit Prng(std::uint64_t seed) noexcept : state_(seed) {}
  std::uint64_t next() noexcept {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform enough in [0, n) for n > 0; 0 for n == 0.
  std::size_t below(std::size_t n) noexcept { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
  bool one_in(std::size_t n) noexcept { return below(n) == 0; }

 private:
  std::uint64_t state_;
};

// Pieces of JSON (and of near-JSON) that byte-level mutation would rarely produce by itself.
inline constexpr std::string_view kJsonTokens[] = {"{",
                                                   "}",
                                                   "[",
                                                   "]",
                                                   ",",
                                                   ":",
                                                   "\"",
                                                   "\\",
                                                   "\\\"",
                                                   "\\u",
                                                   "\\u00",
                                                   "\\ud800",
                                                   "\\udc00",
                                                   "\\uD834\\uDD1E",
                                                   "\\u0000",
                                                   "\\n",
                                                   "\\x",
                                                   "-",
                                                   "+",
                                                   ".",
                                                   "e",
                                                   "E",
                                                   "e-",
                                                   "0",
                                                   "1",
                                                   "-0",
                                                   "01",
                                                   "1e309",
                                                   "-1e309",
                                                   "1e-400",
                                                   "18446744073709551616",
                                                   "-9223372036854775809",
                                                   "1.7976931348623159e308",
                                                   "null",
                                                   "true",
                                                   "false",
                                                   "nul",
                                                   "tru",
                                                   " ",
                                                   "\t",
                                                   "\n",
                                                   "\r",
                                                   "\f",
                                                   std::string_view("\0", 1),
                                                   "\xef\xbb\xbf",
                                                   "\xc3\xa9",
                                                   "\xed\xa0\x80",
                                                   "\xf4\x90\x80\x80",
                                                   "\xc0\xaf",
                                                   "\xff",
                                                   "{\"\":0}",
                                                   "[[[[",
                                                   "]]]]",
                                                   ",,",
                                                   "\"key\":",
                                                   "\"\":"};

inline constexpr unsigned char kInterestingBytes[] = {0x00, 0x01, 0x08, 0x1f, 0x20, 0x22, 0x2c, 0x2d, 0x30, 0x3a,
                                                      0x5b, 0x5c, 0x5d, 0x7b, 0x7d, 0x7f, 0x80, 0xc2, 0xed, 0xff};

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed, std::size_t max_size = 1 << 16) : rng_(seed), max_size_(max_size) {}

  Prng& rng() noexcept { return rng_; }

  // A new input from the pool: one entry with one to six mutations applied.
  std::string mutate(const std::vector<std::string>& pool) {
    if (pool.empty()) return {};
    return mutate(pool[rng_.below(pool.size())], pool);
  }

  // `base` with one to six mutations applied (splices take their other half from the pool).
  std::string mutate(std::string s, const std::vector<std::string>& pool) {
    // Mostly one or two mutations, so that many inputs stay close to valid texts.
    std::size_t rounds = 1;
    while (rounds < 6 && rng_.one_in(2)) ++rounds;
    for (std::size_t i = 0; i < rounds; ++i) mutate_once(s, pool);
    if (s.size() > max_size_) s.resize(max_size_);
    return s;
  }

  void mutate_once(std::string& s, const std::vector<std::string>& pool) {
    switch (rng_.below(12)) {
      case 0:  // flip one bit
        if (!s.empty()) s[rng_.below(s.size())] ^= static_cast<char>(1u << rng_.below(8));
        break;
      case 1:  // overwrite one byte with a byte that matters to the grammar
        if (!s.empty())
          s[rng_.below(s.size())] = static_cast<char>(kInterestingBytes[rng_.below(std::size(kInterestingBytes))]);
        break;
      case 2:
      case 3: {  // insert a token
        auto token = kJsonTokens[rng_.below(std::size(kJsonTokens))];
        s.insert(rng_.below(s.size() + 1), token);
        break;
      }
      case 4: {  // replace a short range by a token
        if (s.empty()) break;
        std::size_t at = rng_.below(s.size());
        std::size_t len = 1 + rng_.below(std::min<std::size_t>(8, s.size() - at));
        s.replace(at, len, kJsonTokens[rng_.below(std::size(kJsonTokens))]);
        break;
      }
      case 5: {  // erase a short range
        if (s.empty()) break;
        std::size_t at = rng_.below(s.size());
        s.erase(at, 1 + rng_.below(std::min<std::size_t>(16, s.size() - at)));
        break;
      }
      case 6:  // truncate
        s.resize(rng_.below(s.size() + 1));
        break;
      case 7: {  // duplicate a range in place
        if (s.empty()) break;
        std::size_t at = rng_.below(s.size());
        std::size_t len = 1 + rng_.below(std::min<std::size_t>(64, s.size() - at));
        std::string piece = s.substr(at, len);
        s.insert(rng_.below(s.size() + 1), piece);
        break;
      }
      case 8: {  // splice: this text's head, another's tail
        if (pool.empty()) break;
        const std::string& other = pool[rng_.below(pool.size())];
        std::size_t head = rng_.below(s.size() + 1);
        std::size_t tail = rng_.below(other.size() + 1);
        s = s.substr(0, head) + other.substr(tail);
        break;
      }
      case 9: {  // cross-over: a range of another text inserted
        if (pool.empty()) break;
        const std::string& other = pool[rng_.below(pool.size())];
        if (other.empty()) break;
        std::size_t at = rng_.below(other.size());
        std::size_t len = 1 + rng_.below(std::min<std::size_t>(64, other.size() - at));
        s.insert(rng_.below(s.size() + 1), other, at, len);
        break;
      }
      case 10: {  // nesting around the nesting limit (127 levels)
        std::size_t depth = 120 + rng_.below(16);
        bool objects = rng_.one_in(2);
        std::string open, close;
        for (std::size_t i = 0; i < depth; ++i) {
          open += objects ? "{\"k\":" : "[";
          close += objects ? '}' : ']';
        }
        std::size_t at = rng_.below(s.size() + 1);
        if (rng_.one_in(2))
          s = open + s + close;
        else
          s.insert(at, open);
        break;
      }
      case 11: {  // swap two bytes
        if (s.size() < 2) break;
        std::swap(s[rng_.below(s.size())], s[rng_.below(s.size())]);
        break;
      }
    }
  }

 private:
  Prng rng_;
  std::size_t max_size_;
};

}  // namespace corvanes::fuzz
