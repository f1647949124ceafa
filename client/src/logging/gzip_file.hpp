#pragma once

#include <string>

#include "common/result.hpp"

namespace corvanes::logging {

// Compresses the file at `source` into a gzip file at `target` (created with the default
// permissions, replaced when it exists) with DEFLATE at `level`. On failure the partial
// target is removed and `source` is left as it was; the source is never removed here.
Result<void> gzip_file(const std::string& source, const std::string& target, int level = 6);

}  // namespace corvanes::logging
