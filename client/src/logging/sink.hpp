#pragma once

#include "client/src/logging/record.hpp"

namespace corvanes::logging {

// Where the process-wide logger sends its records. Implementations accept calls from any
// thread and never throw.
class Sink {
 public:
  virtual ~Sink() = default;

  // Handles one record that passed the logger's maximum level.
  virtual void log(const Record& record) noexcept = 0;
  // Finishes work that outlives a log call (such as compressing a rotated file).
  virtual void flush() noexcept {}
};

}  // namespace corvanes::logging
