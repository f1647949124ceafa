/*
 * Builds the comma-joined lists of log files the page may collect, and works out where a requested
 * name is read from. Both list functions find the log folder and then walk folders with
 * collect_names, which keeps the entries that pass is_eligible. A missing protocol sub-folder is
 * skipped, but a failure while listing ends the whole list with the empty text, dropping names
 * already gathered. upload_file_path stands apart from this: it looks at the name and its
 * presence, not at age or size. No results are kept between calls, so each call reads the file
 * system anew.
 */
#include "client/src/actions/log_upload_selection.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "client/src/logging/log.hpp"
#include "client/src/logging/log_utils.hpp"

namespace corvanes::actions::log_upload {
namespace {

constexpr auto kLog = logging::LogTarget::client("client::infrastructure::logging::log_uploader_utils");

// The messages of one folder's collection.
struct FolderMessages {
  const char* list_failed;
  const char* entry_failed;
  const char* no_file_name;
  const char* not_utf8;
};

constexpr FolderMessages kClientMessages = {
    "Error reading client file path",
    "Error parsing client file path from file names",
    "Error parsing client file name only from filepath",
    "Error retrieving file name from log file directory",
};

struct ProtocolFolder {
  std::string_view name;
  FolderMessages messages;
};

// The array order is the order of the list: protocol_log_file_names walks it from the front, so
// YRP names come before PCOIP ones.
constexpr ProtocolFolder kProtocolFolders[] = {
    {kYrpFolder,
     {"Error parsing YRP file names from directory", "Error parsing YRP file path",
      "Error parsing YRP file name only from filepath", "Error retrieving YRP file name from log file directory"}},
    {kPcoipFolder,
     {"Error parsing PCOIP file names from directory", "Error parsing PCOIP file path",
      "Error parsing PCOIP file name only from filepath", "Error retrieving PCOIP file name from log file directory"}},
};

// The metadata of `path`, links followed; none when it cannot be read.
std::optional<struct statx> metadata(const std::string& path, unsigned int mask) {
  struct statx info {};
  // With flags 0 a link is followed, so a link is judged by its target. The kernel reports in
  // stx_mask which fields it filled in; callers test that bit before they use a field.
  if (::statx(AT_FDCWD, path.c_str(), 0, mask, &info) != 0) return std::nullopt;
  return info;
}

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// Appends the eligible names of `folder` to `names`. False when the operation must end with
// the empty text (the reason logged).
bool collect_names(const std::string& folder, const FolderMessages& messages, const logging::Clock& clock,
                   std::string& names) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) {
    logging::warn(kLog, "{}", messages.list_failed);
    return false;
  }
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared on each pass because the calls made for the previous entry may have left a value in
    // it.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) {
        logging::warn(kLog, "{}", messages.entry_failed);
        return false;
      }
      return true;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + std::string(name);
    // Eligibility is tested before the name itself, so an entry that would not be offered cannot
    // end the collection through a name that is not UTF-8.
    if (!is_eligible(path, clock)) continue;
    if (name.empty()) {
      logging::warn(kLog, "{}", messages.no_file_name);
      return false;
    }
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
      logging::warn(kLog, "{}", messages.not_utf8);
      return false;
    }
    // `names` may already hold the previous folder's names, so testing it rather than a per-folder
    // flag puts the comma between the two folders as well.
    if (!names.empty()) names += ',';
    names += name;
  }
}

std::optional<std::string> upload_log_folder() {
  auto folder = logging::log_utils::log_folder_path();
  if (!folder) {
    logging::warn(kLog, "Received error: {} while retrieving log folder for the log uploader.", folder.error().message);
    return std::nullopt;
  }
  return std::move(folder).value();
}

bool is_directory(const std::string& path) {
  // An unreadable path counts as no directory and nothing is logged here.
  auto info = metadata(path, STATX_TYPE);
  return info && (info->stx_mask & STATX_TYPE) && S_ISDIR(info->stx_mode);
}

}  // namespace

std::string client_log_file_names() { return client_log_file_names(logging::Clock::system()); }

std::string client_log_file_names(const logging::Clock& clock) {
  const auto folder = upload_log_folder();
  if (!folder) return {};
  std::string names;
  if (!collect_names(*folder, kClientMessages, clock, names)) return {};
  return names;
}

std::string protocol_log_file_names() { return protocol_log_file_names(logging::Clock::system()); }

std::string protocol_log_file_names(const logging::Clock& clock) {
  const auto folder = upload_log_folder();
  if (!folder) return {};
  std::string names;
  for (const ProtocolFolder& sub : kProtocolFolders) {
    const std::string path = *folder + "/" + std::string(sub.name);
    // A machine without one of the protocols has no such folder, which must not cost the names of
    // the other; opendir on it would fail and empty the list.
    if (!is_directory(path)) continue;
    // A failure in the second folder also discards what the first one gave, so the page gets a
    // full list or none.
    if (!collect_names(path, sub.messages, clock, names)) return {};
  }
  return names;
}

bool is_older_than_upload_age(const std::string& path) {
  return is_older_than_upload_age(path, logging::Clock::system());
}

bool is_older_than_upload_age(const std::string& path, const logging::Clock& clock) {
  const auto info = metadata(path, STATX_MTIME);
  if (!info) return false;
  if (!(info->stx_mask & STATX_MTIME)) {
    logging::warn(kLog, "Log eligibility check file metadata operation not supported on this platform");
    return false;
  }
  const auto now = clock.now();
  const std::int64_t mtime_seconds = info->stx_mtime.tv_sec;
  const std::int32_t mtime_nanoseconds = static_cast<std::int32_t>(info->stx_mtime.tv_nsec);
  // A clock that cannot be read gives no age, like a modification time in the future.
  if (!now || now->seconds < mtime_seconds || (now->seconds == mtime_seconds && now->nanoseconds < mtime_nanoseconds)) {
    logging::warn(kLog, "Error retrieving file elapsed metadata");
    return false;
  }
  // now - mtime > 7200 s  <=>  (now - 7200 s) > mtime, compared without overflow.
  std::int64_t limit_seconds = 0;
  // Only a clock reading near the lowest 64-bit value can overflow here; it counts as not old
  // enough.
  if (__builtin_sub_overflow(now->seconds, kUploadAgeSeconds, &limit_seconds)) return false;
  // With now at 10000 s and 500 ns the limit is 2800 s. A file written at 2799 s is old enough;
  // one written at 2800 s is so with 499 ns but not with 500 ns, as exactly two hours is not
  // enough.
  return limit_seconds > mtime_seconds || (limit_seconds == mtime_seconds && now->nanoseconds > mtime_nanoseconds);
}

bool is_below_size_limit(const std::string& path) {
  const auto info = metadata(path, STATX_SIZE);
  if (!info || !(info->stx_mask & STATX_SIZE)) return false;
  // The limit itself is refused: 5,242,879 bytes pass and 5,242,880 do not.
  if (info->stx_size >= kUploadSizeLimit) {
    logging::warn(kLog, "Log file size exceeds the threshold.");
    return false;
  }
  return true;
}

bool is_directory_or_unreadable(const std::string& path) {
  const auto info = metadata(path, STATX_TYPE);
  if (!info || !(info->stx_mask & STATX_TYPE)) {
    logging::warn(kLog, "Failed to retrieve directory metadata details");
    return true;
  }
  return S_ISDIR(info->stx_mode);
}

bool is_eligible(const std::string& path, const logging::Clock& clock) {
  // The age test comes first, so a log still being written is dropped without the size warning. A
  // sub-folder untouched for hours can pass the first two tests, and the third is what keeps it
  // out of the list.
  return is_older_than_upload_age(path, clock) && is_below_size_limit(path) && !is_directory_or_unreadable(path);
}

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::optional<std::string> upload_file_path(const std::string& log_folder, std::string_view name) {
  // The name is joined to a folder below: a "/" or ".." could lead out of that folder, and a NUL
  // would cut the path short at c_str().
  if (!is_plain_file_name(name)) return std::nullopt;
  for (std::string_view sub_folder : {kYrpFolder, kPcoipFolder}) {
    std::string path = log_folder + "/" + std::string(sub_folder) + "/" + std::string(name);
    struct stat info {};
    // lstat does not follow links, so even a link whose target is gone counts as found and hides a
    // file of the same name in the folders tried later.
    if (::lstat(path.c_str(), &info) == 0) return path;
  }
  return log_folder + "/" + std::string(name);
}

}  // namespace corvanes::actions::log_upload
