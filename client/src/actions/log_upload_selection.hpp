#pragma once

// Which log files the page may collect: files in the log folder (the client's own) and in its
// "YRP" and "pcoip" sub-folders (the streaming protocols' logs) that have not been written to
// for more than two hours and are smaller than 5 MiB. Sub-folders themselves are never offered.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/src/logging/clock.hpp"

namespace corvanes::actions::log_upload {

// A file is offered when its last modification lies more than this far in the past.
inline constexpr std::int64_t kUploadAgeSeconds = 7200;
// A file is offered when it is smaller than this (5 MiB).
inline constexpr std::uint64_t kUploadSizeLimit = 5'242'880;
inline constexpr std::string_view kYrpFolder = "YRP";
inline constexpr std::string_view kPcoipFolder = "pcoip";

// The eligible names of the log folder, joined by "," in listing order; the empty text when
// there are none or anything fails (each failure is logged).
std::string client_log_file_names();
std::string client_log_file_names(const logging::Clock& clock);

// The eligible names of the "YRP" sub-folder, then those of "pcoip", joined by ","; a missing
// sub-folder is skipped. The empty text when there are none or anything fails.
std::string protocol_log_file_names();
std::string protocol_log_file_names(const logging::Clock& clock);

// Each test reads the metadata of `path` anew, following symbolic links.
// True when the last modification is more than two hours before now (7200 s and 0 ns is not).
bool is_older_than_upload_age(const std::string& path);
bool is_older_than_upload_age(const std::string& path, const logging::Clock& clock);
// True when the size is below 5 MiB.
bool is_below_size_limit(const std::string& path);
// True for a directory or when the metadata cannot be read.
bool is_directory_or_unreadable(const std::string& path);

// The three tests in order, stopping at the first that refuses.
bool is_eligible(const std::string& path, const logging::Clock& clock);

// Whether `name` is a plain file name (no folder part, not "." or "..", not empty), as the
// lists above offer it.
bool is_plain_file_name(std::string_view name);

// Where a request to upload `name` reads it from: the first of the "YRP" and "pcoip" sub-folders
// that holds an entry of that name (of any kind), else the log folder itself, whether or not
// the name is there. None when `name` is not a plain file name. Whether the lists would offer
// the file plays no part: the page may ask for today's log.
std::optional<std::string> upload_file_path(const std::string& log_folder, std::string_view name);

}  // namespace corvanes::actions::log_upload
