#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/logging/clock.hpp"
#include "common/result.hpp"

// The log folder, the names of new log files and the removal of old ones.
//
// The folder is shared: the client writes its files there, the viewer its own in the "YRP"
// sub-folder, and other client instances may write at the same time. Nothing is locked.
namespace corvanes::logging::log_utils {

inline constexpr std::string_view kMakerFolder = "Ostrel Web Services";
inline constexpr std::string_view kProductFolder = "Ostrel Corvanes";
inline constexpr std::string_view kLogsFolder = "logs";
// The mode of every folder created on the way to the log folder, whatever the umask.
inline constexpr mode_t kFolderMode = 0755;
// The GLib pattern of the time in a log file name: 2024_03_05_14_07_09.
inline constexpr const char* kFileTimePattern = "%Y_%m_%d_%H_%M_%S";
// Used in place of that time when the clock cannot be read or its value cannot be shown.
inline constexpr std::string_view kFallbackFileTimeText = "0000_00_00_00_00_00";
// The retention used when the retention text is not an unsigned decimal number: 45 days.
inline constexpr std::uint64_t kDefaultRetentionSeconds = 3'888'000;

// The user's data folder: XDG_DATA_HOME when it is an absolute path; else the home folder
// (HOME when set and not empty, else the password database's entry) with ".local/share";
// else ".". Creates nothing.
std::string user_data_folder();

// user_data_folder()/Ostrel Web Services/Ostrel Corvanes/logs. Creates nothing.
std::string log_folder_location();

// The log folder; created with its missing parents (mode 0755) when nothing exists there.
Result<std::string> log_folder_path();

// stem "_" UTC time "%Y_%m_%d_%H_%M_%S" ".log", for example
// CorVanesClient_2024_03_05_14_07_09.log.
std::string log_file_name(std::string_view stem);
std::string log_file_name(std::string_view stem, const Clock& clock);

// `name` ("<stem>_<time>.log") with "_<number>" before its ".log" when `number` is 2 or more,
// for example CorVanesClient_2024_03_05_14_07_09_2.log; `name` itself for number 1.
std::string numbered_log_file_name(std::string_view name, std::uint32_t number);

// How many names create_log_file tries: `name`, then numbers 2 and up.
inline constexpr std::uint32_t kMaxLogFileNumber = 1000;

// Creates a new empty log file of this process's own in `folder`: `name` when nothing is there,
// else the first numbered_log_file_name(name, 2, 3, ...) that is free, each created exclusively
// (an existing file or link is never taken, so two processes started within one second never
// share a file). The result is the name that was created.
Result<std::string> create_log_file(const std::string& folder, std::string_view name);

// Creates `path` and its missing parents. Each folder is made with the default permissions
// and then, when `mode` is given, set to it explicitly. An existing path succeeds at once.
Result<void> create_folder_recursive(const std::string& path, std::optional<mode_t> mode);

// The retention in seconds for a retention text: an unsigned 64-bit decimal number of days
// (optional leading "+"), saturating at the largest value; kDefaultRetentionSeconds for a
// text that is not such a number.
std::uint64_t retention_seconds(std::string_view retention_days);

// The files under `folder` (sub-folders included, symbolic links not followed) whose last
// modification is at or before now minus the retention, to the nanosecond. This folder's
// files come first, in listing order, then those of each sub-folder in listing order. Each
// folder reads the clock once for itself.
Result<std::vector<std::string>> old_log_entries(const std::string& folder, std::string_view retention_days,
                                                 const Clock& clock);

// Removes each listed file and then the folders that this leaves empty, up to but never
// including `log_folder`.
Result<void> remove_entries(const std::string& log_folder, const std::vector<std::string>& entries);

// Compresses the rotated log files of earlier runs that were left uncompressed in `folder`
// itself (a run killed before its background compression finished): regular files named as
// log_file_name(stem), numbered_log_file_name and the rotation make them,
// "<stem>_<time>.log.<N>" or "<stem>_<time>_<number>.log.<N>" with N from 1 to the
// number of rotated files kept, each into its ".gz" under the same number (gzip_and_remove).
// The files of `current_file_name` are left to the writer of this run, which compresses its
// own; current files (without a number) are never compressed. Goes on past a file that cannot
// be compressed and returns the first such failure.
Result<void> compress_left_over_logs(const std::string& folder, std::string_view stem,
                                     std::string_view current_file_name);

// Removes `folder` when it is empty, lies inside `log_folder` and is not `log_folder` itself,
// then does the same for its parent. A folder that cannot be listed ends it silently.
Result<void> remove_folder(const std::string& log_folder, const std::string& folder);

}  // namespace corvanes::logging::log_utils
