#pragma once

#include <string>

#include "common/result.hpp"

namespace corvanes::logging {

enum class GzipOutcome {
  Compressed,
  // Nothing at `source` any more: another process (the clean-up of another client instance)
  // compressed it first.
  Gone,
};

// Compresses the rotated log file `source` into `source` + ".gz" with DEFLATE at `level`, then
// removes `source`.
//
// Nothing is written through a link: `source` is read only when it is a regular file (a link
// there is not followed), and the compressed file is always created anew, never opened: what
// is at its name already (the partial file of a compression cut short, or anything put
// there) is removed first. The compressed file gets the default permissions and the times of
// `source`, so that its age is that of the log it holds. `source` is removed only while its
// name still stands for the file that was read.
//
// On failure `source` stays as it was and no partial compressed file is left behind.
Result<GzipOutcome> gzip_and_remove(const std::string& source, int level = 6);

}  // namespace corvanes::logging
