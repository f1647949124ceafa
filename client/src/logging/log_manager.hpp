#pragma once

#include "client/src/logging/clock.hpp"
#include "client/src/logging/level.hpp"
#include "client/src/logging/log_config.hpp"
#include "common/result.hpp"

namespace corvanes::logging {

// Sets up the process-wide logger: one log file for this run in the log folder, of this
// process's own (created by log_utils::create_log_file under the name log_utils::log_file_name
// makes from config.file_stem, or a numbered form of it when another process has that name),
// rotated every config.max_lines_per_file lines; records less severe than `level` are dropped. Then routes GLib's
// messages into it. Call once, from the GTK main thread (whose log calls never wait for the file's lock: see
// Dispatcher), before the main loop runs. Logs nothing itself.
//
// Fails, with nothing installed, when the log folder cannot be made or the log file cannot be
// opened (safely: see RotatingFileWriter::open), writing nothing anywhere: the caller reports
// the reason, on standard error when no logger is installed. Fails with the GLib hooks left
// alone when a logger is already installed. Log calls made before a successful set-up are
// discarded.
Result<void> setup_logging(const LogConfig& config, Level level);
Result<void> setup_logging(const LogConfig& config, Level level, const Clock& clock);

// Removes the files under the log folder whose last change is config.retention_days or more
// in the past, and the sub-folders this leaves empty (never the log folder). Stops at the
// first failure and returns it; what was removed stays removed. Then compresses the rotated
// files that earlier runs left uncompressed (log_utils::compress_left_over_logs; not those of
// this run's log file), returning the first failure there.
Result<void> cleanup_logs(const LogConfig& config);
Result<void> cleanup_logs(const LogConfig& config, const Clock& clock);

}  // namespace corvanes::logging
