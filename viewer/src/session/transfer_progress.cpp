#include "viewer/src/session/transfer_progress.hpp"

#include <algorithm>

namespace viewer::session {

double transfer_progress(std::int64_t done, std::int64_t total) noexcept {
  // The quotient's own limits, without dividing by zero: 0 / 0 is not a number, a positive
  // number over 0 is beyond any limit.
  if (total == 0) return done == 0 ? -1.0 : (done > 0 ? 1.0 : 0.0);
  return std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
}

}  // namespace viewer::session
