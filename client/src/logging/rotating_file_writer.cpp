#include "client/src/logging/rotating_file_writer.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "client/src/logging/regular_file.hpp"
#include "client/src/logging/stderr_report.hpp"

namespace corvanes::logging {

namespace {

constexpr std::string_view kGzipSuffix = ".gz";
// The name beside the current file under which the new one is made at a rotation.
constexpr std::string_view kFreshSuffix = ".new";

std::function<void()>& rotation_hook() {
  static std::function<void()> hook;
  return hook;
}

void in_the_middle_of_a_rotation() {
  if (const auto& hook = rotation_hook()) hook();
}

Error system_error(std::string_view what, const std::string& path, int code) {
  return Error(fmt::format("{} {}: {}", what, path, std::strerror(code)));
}

std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The line feeds in the first `size` bytes of the file open at `fd` (a regular file: the
// count ends even while another process appends to it).
Result<std::uint64_t> count_line_feeds(int fd, off_t size, const std::string& path) {
  std::uint64_t count = 0;
  char buffer[64 * 1024];
  off_t offset = 0;
  while (offset < size) {
    const auto wanted = static_cast<std::size_t>(std::min<off_t>(size - offset, sizeof buffer));
    ssize_t got = ::pread(fd, buffer, wanted, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return system_error("Unable to read log file", path, errno);
    }
    if (got == 0) break;  // cut short meanwhile
    count += static_cast<std::uint64_t>(std::count(buffer, buffer + got, '\n'));
    offset += got;
  }
  return count;
}

}  // namespace

void RotatingFileWriter::set_rotation_hook_for_testing(std::function<void()> hook) {
  rotation_hook() = std::move(hook);
}

std::optional<RotatingFileWriter::RotatedName> RotatingFileWriter::parse_rotated_name(std::string_view name,
                                                                                      std::string_view base) {
  if (name.size() <= base.size() + 1 || !name.starts_with(base) || name[base.size()] != '.') return std::nullopt;
  std::string_view rest = name.substr(base.size() + 1);
  bool compressed = rest.ends_with(kGzipSuffix);
  if (compressed) rest.remove_suffix(kGzipSuffix.size());
  if (rest.empty() || rest[0] == '0') return std::nullopt;
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
  if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return RotatedName{number, compressed};
}

Result<std::unique_ptr<RotatingFileWriter>> RotatingFileWriter::open(std::string path, std::uint64_t max_lines,
                                                                     FailureReporter report_failure) {
  std::unique_ptr<RotatingFileWriter> writer(
      new RotatingFileWriter(std::move(path), max_lines, std::move(report_failure)));
  if (auto opened = writer->open_current(); !opened) return std::move(opened).error();
  writer->find_rotated_files();
  // What an earlier run under this name left uncompressed (it was killed first).
  writer->start_compression();
  return writer;
}

namespace {

RotatingFileWriter::FailureReporter or_stderr(RotatingFileWriter::FailureReporter report_failure) {
  if (report_failure) return report_failure;
  return [](const Error& error) { report_to_stderr("Error performing logging. " + error.message); };
}

}  // namespace

RotatingFileWriter::RotatingFileWriter(std::string path, std::uint64_t max_lines, FailureReporter report_failure)
    : path_(std::move(path)), max_lines_(max_lines), compressor_(or_stderr(std::move(report_failure))) {}

RotatingFileWriter::~RotatingFileWriter() {
  wait_for_compression();
  if (fd_ >= 0) ::close(fd_);
}

Result<void> RotatingFileWriter::open_current() {
  // Read as well: the lines already in the file are counted through the same descriptor, so
  // that what is counted is the regular file that is written.
  RegularFile file = open_regular_file(path_, O_RDWR | O_APPEND | O_CREAT);
  if (file.fd < 0) return open_error("Unable to open log file", path_, file.error);
  auto lines = count_line_feeds(file.fd, file.info.st_size, path_);
  if (!lines) {
    ::close(file.fd);
    return std::move(lines).error();
  }
  fd_ = file.fd;
  lines_ = *lines;
  return {};
}

void RotatingFileWriter::find_rotated_files() {
  rotated_.clear();
  const std::string base = name_of(path_);
  const std::string folder = folder_of(path_);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::map<std::uint64_t, std::pair<bool, bool>> found;  // number -> {plain, compressed}
  while (dirent* entry = ::readdir(dir)) {
    auto number = parse_rotated_name(entry->d_name, base);
    if (!number) continue;
    // Only regular files are ours to move (a folder of that name is in the way, not a log).
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      regular = ::lstat((folder + "/" + entry->d_name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
    }
    if (regular) {
      auto& kinds = found[number->number];
      (number->compressed ? kinds.second : kinds.first) = true;
    }
  }
  ::closedir(dir);
  for (const auto& [number, kinds] : found) {
    RotatedFile file{number, !kinds.first};
    // Both forms: a compression was cut short; the uncompressed file is the whole one.
    if (kinds.first && kinds.second) ::unlink((rotated_path(file) + std::string(kGzipSuffix)).c_str());
    rotated_.push_back(file);
  }
}

std::string RotatingFileWriter::rotated_path(const RotatedFile& file) const {
  return fmt::format("{}.{}{}", path_, file.number, file.compressed ? kGzipSuffix : std::string_view());
}

Result<void> RotatingFileWriter::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return system_error("Unable to write to log file", path_, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<void> RotatingFileWriter::write(std::string_view bytes) {
  if (fd_ < 0) {
    if (auto opened = open_current(); !opened) return opened;
  }
  // A rotation that fails leaves the current file open: the rest of the bytes still go there.
  std::optional<Error> rotation_failure;
  while (!bytes.empty()) {
    // Line feeds still to come before the count reaches the limit (at least one: a file that
    // already holds more lines rotates at its next line feed).
    std::uint64_t until_limit = lines_ < max_lines_ ? max_lines_ - lines_ : 1;
    std::size_t end = 0;
    std::uint64_t feeds = 0;
    while (feeds < until_limit) {
      const void* found = std::memchr(bytes.data() + end, '\n', bytes.size() - end);
      if (!found) break;
      end = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data()) + 1;
      ++feeds;
    }
    if (feeds < until_limit) {
      if (auto written = write_all(bytes); !written) return written;
      lines_ += feeds;
      break;
    }
    if (auto written = write_all(bytes.substr(0, end)); !written) return written;
    lines_ += feeds;
    bytes.remove_prefix(end);
    if (auto rotated = rotate(); !rotated) {
      if (!rotation_failure) rotation_failure = std::move(rotated).error();
      if (fd_ < 0) break;
    }
  }
  if (rotation_failure) return std::move(*rotation_failure);
  return {};
}

Result<void> RotatingFileWriter::rotate() {
  wait_for_compression();
  ::close(fd_);
  fd_ = -1;

  std::optional<Error> failure;
  auto note = [&failure](Error error) {
    if (!failure) failure = std::move(error);
  };

  // Drop the files that would be past the kept number once the current one joins them.
  while (rotated_.size() >= kKeptRotatedFiles) {
    std::string doomed = rotated_path(rotated_.back());
    if (::unlink(doomed.c_str()) != 0 && errno != ENOENT) note(system_error("Unable to remove", doomed, errno));
    rotated_.pop_back();
  }
  // Oldest first, so that no file is moved onto one that has not moved yet.
  for (auto file = rotated_.rbegin(); file != rotated_.rend() && !failure; ++file) {
    std::string from = rotated_path(*file);
    RotatedFile moved{file->number + 1, file->compressed};
    std::string to = rotated_path(moved);
    if (::rename(from.c_str(), to.c_str()) != 0) {
      note(system_error("Unable to move", from, errno));
      break;
    }
    *file = moved;
  }
  int fresh = -1;
  if (!failure) {
    RotatedFile newest{1, false};
    std::string to = rotated_path(newest);
    auto moved = move_current_to(to);
    if (moved) {
      fresh = moved->value_or(-1);
      rotated_.insert(rotated_.begin(), newest);
    } else {
      note(std::move(moved).error());
    }
  }
  if (failure) {
    // Take stock again and keep writing to the current file; its count stays at the limit,
    // so the next line feed tries the rotation again.
    find_rotated_files();
    if (auto reopened = open_current(); !reopened) note(std::move(reopened).error());
    return std::move(*failure);
  }
  Result<void> reopened;
  if (fresh >= 0) {
    fd_ = fresh;
    lines_ = 0;
  } else {
    reopened = open_current();
  }
  start_compression();
  return reopened;
}

Result<std::optional<int>> RotatingFileWriter::move_current_to(const std::string& to) {
  // Whatever stands at the rotated name is not one of ours (ours have moved up): a rename would
  // replace it too.
  if (::unlink(to.c_str()) != 0 && errno != ENOENT && errno != EISDIR)
    return system_error("Unable to remove", to, errno);
  if (::link(path_.c_str(), to.c_str()) != 0) {
    const int code = errno;
    if (code != EPERM && code != EOPNOTSUPP && code != EMLINK) return system_error("Unable to move", path_, code);
    // A file system without hard links: the current name is free for a moment.
    if (::rename(path_.c_str(), to.c_str()) != 0) return system_error("Unable to move", path_, errno);
    in_the_middle_of_a_rotation();
    return std::optional<int>();
  }
  in_the_middle_of_a_rotation();
  // The current file has its rotated name too; a new empty file takes the current name in one
  // step, so that the name is never free for another process to take.
  const std::string fresh_path = path_ + std::string(kFreshSuffix);
  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    fd = ::open(fresh_path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Left by a run of this name that ended during its rotation.
    if (fd < 0 && errno == EEXIST) ::unlink(fresh_path.c_str());
  }
  if (fd < 0 || ::rename(fresh_path.c_str(), path_.c_str()) != 0) {
    const int code = errno;
    if (fd >= 0) {
      ::close(fd);
      ::unlink(fresh_path.c_str());
    }
    ::unlink(to.c_str());
    return system_error("Unable to move", path_, code);
  }
  return std::optional<int>(fd);
}

void RotatingFileWriter::start_compression() {
  std::vector<std::string> files;
  for (const RotatedFile& file : rotated_) {
    if (!file.compressed) files.push_back(rotated_path(file));
  }
  compressor_.submit(std::move(files));
}

void RotatingFileWriter::wait_for_compression() {
  for (const std::string& done : compressor_.wait()) {
    for (RotatedFile& file : rotated_) {
      if (!file.compressed && rotated_path(file) == done) file.compressed = true;
    }
  }
}

}  // namespace corvanes::logging
