#pragma once

// How a step's failure reads once it reaches the user or the log.

#include <gio/gio.h>

#include "common/result.hpp"

namespace viewer::base {

// `error`, except that any cancellation, whichever layer reported it, reads as "Task cancelled".
inline corvanes::Error as_task_error(corvanes::Error error) {
  if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return corvanes::Error(G_IO_ERROR, G_IO_ERROR_CANCELLED, "Task cancelled");
  return error;
}

}  // namespace viewer::base
