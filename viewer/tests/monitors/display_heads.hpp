/*
 * Copies a vyx::DisplayLayout into a vector of Head values, in head order, so that gtest matchers
 * can compare a whole layout with == and print the heads that differ. A missing layout and a
 * layout without heads both give an empty vector, so a test that has to tell them apart must look
 * at the optional itself.
 */
#pragma once

// The heads of a display layout as plain values the multi-monitor tests compare and print.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "vyx/display.hpp"

namespace viewer::testing {

struct Head {
  std::optional<std::string> name;
  vyx::Rect rect;
  bool primary;
  std::uint32_t dpi;
  friend bool operator==(const Head&, const Head&) = default;
  friend void PrintTo(const Head& h, std::ostream* out) {
    *out << (h.name ? *h.name : "<none>") << " (" << h.rect.x << "," << h.rect.y << "," << h.rect.width << ","
         << h.rect.height << ")" << (h.primary ? " primary" : "") << " dpi " << h.dpi;
  }
};

inline std::vector<Head> heads_of(const vyx::DisplayLayout& layout) {
  std::vector<Head> out;
  for (std::uint32_t i = 0; i < layout.n_heads(); ++i) {
    // Dereferenced unchecked because i stays below n_heads().
    const vyx::DisplayHead head = *layout.head(i);
    out.push_back({head.name(), head.rect(), head.is_primary(), head.dpi()});
  }
  return out;
}

// No layout has no heads.
inline std::vector<Head> heads_of(const std::optional<vyx::DisplayLayout>& layout) {
  return layout ? heads_of(*layout) : std::vector<Head>{};
}

inline vyx::Rect rect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  return {x, y, width, height};
}

}  // namespace viewer::testing
