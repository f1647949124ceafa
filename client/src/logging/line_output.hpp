#pragma once

#include <string_view>

#include "common/result.hpp"

namespace corvanes::logging {

// Where the dispatcher writes its lines. Calls are serialised by the dispatcher.
class LineOutput {
 public:
  virtual ~LineOutput() = default;
  // Writes `bytes` (one or more whole lines) through to the file, unbuffered.
  virtual Result<void> write(std::string_view bytes) = 0;
  // Finishes background work of the output.
  virtual void flush() noexcept {}
};

}  // namespace corvanes::logging
