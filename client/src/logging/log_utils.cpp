/*
 * Finds or makes the log folder, claims a new log file name in it, and clears out or compresses
 * what earlier runs left there. Set-up goes from log_folder_path through log_file_name to
 * create_log_file. Clean-up first collects paths with old_log_entries, then remove_entries deletes
 * them and passes each file's parent to remove_folder, and compress_left_over_logs lists the
 * folder afresh. No mutable state is shared between the functions. Since other processes change
 * the folder between a listing and the action on it, several steps accept a file or folder that
 * has meanwhile appeared or gone.
 */
#include "client/src/logging/log_utils.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "client/src/logging/background_compressor.hpp"
#include "client/src/logging/gzip_file.hpp"
#include "client/src/logging/log.hpp"
#include "client/src/logging/rotating_file_writer.hpp"
#include "client/src/logging/utc_time_format.hpp"

namespace corvanes::logging::log_utils {

namespace {

constexpr auto kLog = LogTarget::client("client::infrastructure::logging::log_utils");

constexpr std::uint64_t kSecondsPerDay = 86400;

// Takes the error number as an argument because clean-up calls such as closedir can change errno
// before the message is built.
Error system_error(std::string_view what, const std::string& path, int code) {
  return Error(fmt::format("{} {}: {}", what, path, std::strerror(code)));
}

// Adds a slash only where one is missing: "a" and "a/" both give "a/b" for "b", and an empty
// folder gives the bare name.
std::string join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

// The folder that holds `path` ("." for a bare name, "/" for the root's children).
std::string parent_of(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  // For "/a//b/" the trailing slash is already gone, the cut leaves "/a/", and the loop below
  // trims that to "/a".
  path.resize(slash);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The components of a path: "a//b/./c/" and "a/b/c" have the same ones; an absolute path
// starts with "/".
std::vector<std::string_view> components(std::string_view path) {
  // The parts are views into the caller's text, which must outlive them. ".." is kept as an
  // ordinary part, not resolved.
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) parts.push_back("/");
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::string home_folder() {
  // An empty HOME counts as unset and falls through to the password database.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no limit to report, hence the 16384 fallback.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means that the entry did not fit, so the buffer doubles and the lookup runs again,
  // until the buffer reaches 1 MiB.
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  // pw_dir points into the local buffer; returning a std::string copies it before the buffer is
  // destroyed.
  if (found && found->pw_dir && *found->pw_dir) return found->pw_dir;
  return {};
}

// stat follows links, so a dangling link counts as absent, as does a path that cannot be examined.
bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// 128 bits are needed: a saturated retention of 2^64-1 seconds is about 1.8e28 nanoseconds, far
// beyond a 64-bit integer.
__int128 nanoseconds(std::int64_t seconds, std::int64_t nanos) {
  return static_cast<__int128>(seconds) * 1'000'000'000 + nanos;
}

// Whether `name` is "<stem>_<time>.log" or "<stem>_<time>_<N>.log" with the time as
// kFileTimePattern writes it and N a decimal number from 2 without leading zeros.
bool is_log_file_name(std::string_view name, std::string_view stem) {
  constexpr std::string_view kShape = "dddd_dd_dd_dd_dd_dd";  // d: a digit
  constexpr std::string_view kExtension = ".log";
  // The length test comes first: it keeps the index after the stem and the shape loop below within
  // the name, and stops the stem, time and extension from overlapping.
  if (name.size() < stem.size() + 1 + kShape.size() + kExtension.size() || !name.starts_with(stem) ||
      name[stem.size()] != '_' || !name.ends_with(kExtension)) {
    return false;
  }
  name.remove_prefix(stem.size() + 1);
  name.remove_suffix(kExtension.size());
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd' ? (name[i] < '0' || name[i] > '9') : name[i] != kShape[i]) return false;
  }
  name.remove_prefix(kShape.size());
  if (name.empty()) return true;
  if (name[0] != '_') return false;
  name.remove_prefix(1);
  std::uint32_t number = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
  // Number 1 is refused because the first file carries no number; "_2" passes, while "_1", "_02"
  // and "_2x" do not. An empty number already fails in from_chars, so name[0] is not read then.
  return error == std::errc() && end == name.data() + name.size() && name[0] != '0' && number >= 2;
}

// The names in `folder`, without "." and "..".
Result<std::vector<std::string>> folder_entries(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return system_error("Unable to list folder", folder, errno);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) {
      // Saved before closedir, which may overwrite errno.
      int code = errno;
      ::closedir(dir);
      if (code != 0) return system_error("Unable to list folder", folder, code);
      return names;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

}  // namespace

std::string user_data_folder() {
  // A relative XDG_DATA_HOME is ignored, so the log folder does not depend on the working
  // directory through it.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') return data;
  std::string home = home_folder();
  if (home.empty()) return ".";
  return join(home, ".local/share");
}

std::string log_folder_location() {
  return join(join(join(user_data_folder(), kMakerFolder), kProductFolder), kLogsFolder);
}

Result<std::string> log_folder_path() {
  std::string path = log_folder_location();
  if (exists(path)) return path;
  if (auto created = create_folder_recursive(path, kFolderMode); !created) return std::move(created).error();
  return path;
}

std::string log_file_name(std::string_view stem) { return log_file_name(stem, Clock::system()); }

std::string log_file_name(std::string_view stem, const Clock& clock) {
  std::optional<WallTime> now = clock.now();
  // An unreadable clock and a failed format both end as no value, so either way the file gets the
  // fallback time and logging can still start.
  std::optional<std::string> time = now ? format_utc(*now, kFileTimePattern) : std::nullopt;
  return fmt::format("{}_{}.log", stem, time ? std::string_view(*time) : kFallbackFileTimeText);
}

std::string numbered_log_file_name(std::string_view name, std::uint32_t number) {
  // A name without ".log" comes back unchanged whatever the number, so create_log_file needs one
  // that has it to get distinct candidates.
  if (number < 2 || !name.ends_with(".log")) return std::string(name);
  name.remove_suffix(4);
  return fmt::format("{}_{}.log", name, number);
}

Result<std::string> create_log_file(const std::string& folder, std::string_view name) {
  // Number 1 stands for the plain name, so 1000 tries are that name and the numbers 2 to 1000.
  for (std::uint32_t number = 1; number <= kMaxLogFileNumber; ++number) {
    std::string candidate = numbered_log_file_name(name, number);
    const std::string path = join(folder, candidate);
    // Neither an existing file nor a link (not even a dangling one) is taken.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // The descriptor only proves that the name was free; the empty file stays behind as the claim,
    // and setup_logging opens it by name.
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    // Only a taken name is worth another number; a missing folder or a refused permission would
    // fail for each of them.
    if (errno != EEXIST) return system_error("Unable to create log file", path, errno);
  }
  return Error(fmt::format("Unable to create log file in {}: {} and its {} numbered names exist", folder, name,
                           kMaxLogFileNumber - 1));
}

Result<void> create_folder_recursive(const std::string& path, std::optional<mode_t> mode) {
  if (exists(path)) return {};
  std::string parent = parent_of(path);
  // The recursion ends at an existing folder, or at "/" or ".", which are their own parents.
  if (parent != path) {
    if (auto made = create_folder_recursive(parent, mode); !made) return made;
  }
  if (::mkdir(path.c_str(), 0777) != 0) {
    int code = errno;
    // Another process (the viewer, a second client) made it in the meantime.
    struct stat info {};
    if (code == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    return system_error("Unable to create folder", path, code);
  }
  // mkdir's mode is cut by the umask (077 would leave 0700), so chmod sets the exact one. Only a
  // folder made here gets this far; an existing one keeps its mode.
  if (mode && ::chmod(path.c_str(), *mode) != 0) {
    return system_error("Unable to set the permissions of folder", path, errno);
  }
  return {};
}

std::uint64_t retention_seconds(std::string_view retention_days) {
  std::string_view digits = retention_days;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t days = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), days);
  // The whole text must be digits: "30" and "+30" give 2592000 seconds, while "", "-1", "30d" and
  // a number beyond 64 bits give the default.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return kDefaultRetentionSeconds;
  }
  // Tested before multiplying, which would wrap: the largest count of days that fits is
  // 213503982334601.
  if (days > std::numeric_limits<std::uint64_t>::max() / kSecondsPerDay) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return days * kSecondsPerDay;
}

Result<std::vector<std::string>> old_log_entries(const std::string& folder, std::string_view retention_days,
                                                 const Clock& clock) {
  std::optional<WallTime> now = clock.now();
  if (!now) return Error("Unable to read the current time");
  // Signed 128-bit arithmetic lets the cutoff fall before the epoch. With the clock at second
  // 10000000 and 30 days, it is second 7408000, and a file changed exactly then is old.
  const __int128 cutoff = nanoseconds(now->seconds, now->nanoseconds) -
                          static_cast<__int128>(retention_seconds(retention_days)) * 1'000'000'000;

  auto names = folder_entries(folder);
  if (!names) return std::move(names).error();
  std::vector<std::string> old_files;
  std::vector<std::string> sub_folders;
  for (const std::string& name : *names) {
    std::string path = join(folder, name);
    struct stat info {};
    // lstat judges a link by its own time and never as a folder, so the scan cannot leave the log
    // folder through a link, and removal takes the link, not its target.
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) continue;  // removed meanwhile, by another instance's clean-up
      return system_error("Unable to read the metadata of", path, errno);
    }
    if (S_ISDIR(info.st_mode)) {
      sub_folders.push_back(std::move(path));
    } else if (nanoseconds(info.st_mtim.tv_sec, info.st_mtim.tv_nsec) <= cutoff) {
      old_files.push_back(std::move(path));
    }
  }
  // Entered only after the loop above, which puts this folder's own files first. A failure below
  // discards the whole list, so nothing is removed on a partial scan.
  for (const std::string& sub_folder : sub_folders) {
    auto found = old_log_entries(sub_folder, retention_days, clock);
    if (!found) return std::move(found).error();
    for (std::string& path : *found) old_files.push_back(std::move(path));
  }
  return old_files;
}

Result<void> remove_entries(const std::string& log_folder, const std::vector<std::string>& entries) {
  for (const std::string& path : entries) {
    logging::debug(kLog, "Removing {}", path);
    // Gone already: another instance's clean-up took it.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return system_error("Unable to remove", path, errno);
    logging::debug(kLog, "File removed");
    // Tried after each file; it does nothing while others remain, so the removal of a folder's
    // last file is what takes the folder away.
    if (auto removed = remove_folder(log_folder, parent_of(path)); !removed) return removed;
  }
  return {};
}

Result<void> compress_left_over_logs(const std::string& folder, std::string_view stem,
                                     std::string_view current_file_name) {
  auto names = folder_entries(folder);
  if (!names) return std::move(names).error();
  std::vector<std::string> left_over;
  for (const std::string& entry_name : *names) {
    std::string_view name = entry_name;
    // Splits at the last dot: "S_2024_03_05_14_07_09.log.3" gives a base ending in ".log". A
    // current file, or one ending in ".gz", leaves a base without that ending and is skipped
    // below.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) continue;
    const std::string_view base = name.substr(0, dot);
    if (base == current_file_name || !is_log_file_name(base, stem)) continue;
    auto rotated = RotatingFileWriter::parse_rotated_name(name, base);
    if (!rotated || rotated->compressed || rotated->number > RotatingFileWriter::kKeptRotatedFiles) continue;
    std::string path = join(folder, name);
    // A link is not a log of ours (gzip_and_remove would refuse it anyway).
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    left_over.push_back(std::move(path));
  }

  std::optional<Error> failure;
  for (const std::string& path : left_over) {
    logging::debug(kLog, "Compressing {}", path);
    auto zipped = gzip_and_remove(path, BackgroundCompressor::kLevel);
    if (!zipped) {
      // Only the first failure is kept for the caller; the remaining files still get their turn.
      if (!failure) failure = Error("Unable to compress rotated log file: " + zipped.error().message);
      continue;
    }
    if (*zipped == GzipOutcome::Compressed) logging::debug(kLog, "File compressed");
  }
  if (failure) return std::move(*failure);
  return {};
}

Result<void> remove_folder(const std::string& log_folder, const std::string& folder) {
  // Compared part by part rather than as text, so "/d/logs2/x" is not taken to lie inside
  // "/d/logs", and doubled slashes do not matter.
  const auto top = components(log_folder);
  std::string current = folder;
  for (;;) {
    DIR* dir = ::opendir(current.c_str());
    if (!dir) return {};
    bool empty = true;
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") {
        empty = false;
        break;
      }
    }
    ::closedir(dir);
    if (!empty) return {};
    // Only folders strictly inside the log folder are ever removed.
    const auto parts = components(current);
    // A path with no more parts than the log folder is that folder or lies outside it. Testing
    // this first also keeps std::equal from reading past the end of parts.
    if (parts.size() <= top.size() || !std::equal(top.begin(), top.end(), parts.begin())) return {};
    logging::debug(kLog, "Removing folder {}", current);
    if (::rmdir(current.c_str()) != 0) {
      // A file arrived since the listing (the viewer writes here too), or another
      // instance removed the folder first: either way this one is done.
      if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOENT) return {};
      return system_error("Unable to remove folder", current, errno);
    }
    logging::debug(kLog, "Folder removed");
    // Climbs one level: once "logs/a/b" is gone, "logs/a" may be empty too. The loop ends at a
    // folder with entries or at the log folder.
    current = parent_of(current);
  }
}

}  // namespace corvanes::logging::log_utils
