#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/logging/background_compressor.hpp"
#include "client/src/logging/line_output.hpp"
#include "common/result.hpp"

namespace corvanes::logging {

// Appends to one log file and rotates it by line count.
//
// No file is opened through a symbolic link: the current file and the rotated ones are
// regular files or are not used (see regular_file.hpp and gzip_and_remove).
//
// When the number of line feeds in the file reaches the limit, the file moves to its name
// plus ".1" after every rotated file beside it has moved up by one number (name.2.gz and so
// on, oldest first); a new empty file takes the name in the same step (made beside it as
// name.new and renamed over it once the full file also has its rotated name), so that the name
// is never free for another process to create a file of its own there. Rotated files are gzip-compressed
// (name.N.gz, the uncompressed one removed) on a background thread, so that a rotation holds
// the writer only for a few renames; at most kKeptRotatedFiles rotated files are kept. A file
// that could not be compressed is tried again at the next rotation.
//
// Not thread-safe: the owner serialises calls. The background compression touches only the
// rotated files; it is finished before the next rotation moves them, and by
// wait_for_compression and the destructor.
class RotatingFileWriter final : public LineOutput {
 public:
  static constexpr std::size_t kKeptRotatedFiles = 10;

  // Told, on the compression thread, about a rotated file that could not be compressed.
  // Reports on standard error when not given.
  using FailureReporter = BackgroundCompressor::FailureReporter;

  // Opens `path` for appending, creating it when missing (default permissions). The line
  // feeds already in the file count towards `max_lines`. Fails, writing nothing, when what is
  // at `path` is not a regular file (a symbolic link there is not followed). Rotated files of
  // the same name that exist beside it (regular files only) are taken over, and those left
  // uncompressed are compressed at once.
  static Result<std::unique_ptr<RotatingFileWriter>> open(std::string path, std::uint64_t max_lines,
                                                          FailureReporter report_failure = {});

  RotatingFileWriter(const RotatingFileWriter&) = delete;
  RotatingFileWriter& operator=(const RotatingFileWriter&) = delete;
  ~RotatingFileWriter() override;

  // Appends `bytes`, rotating after each line feed that brings the count to the limit; the
  // bytes after it go to the new file. A failure leaves the writer usable: the next write
  // tries again (reopening the file when it is closed).
  Result<void> write(std::string_view bytes) override;

  // Waits until the background compression has finished.
  void wait_for_compression();
  void flush() noexcept override { wait_for_compression(); }

  const std::string& path() const { return path_; }

  // The number of a rotated file name "<base>.N" or "<base>.N.gz" (N a decimal number without
  // leading zeros), and whether it is the compressed form; no value for other names.
  struct RotatedName {
    std::uint64_t number;
    bool compressed;
  };
  static std::optional<RotatedName> parse_rotated_name(std::string_view name, std::string_view base);

  std::uint64_t line_count() const { return lines_; }

  // Called, in every writer of the process, in the middle of each rotation: once the current
  // file also has its rotated name and before a new file takes the current name. For tests that
  // start another process at that moment; set before any writer rotates. Empty: nothing.
  static void set_rotation_hook_for_testing(std::function<void()> hook);

 private:
  struct RotatedFile {
    std::uint64_t number;
    bool compressed;
  };

  RotatingFileWriter(std::string path, std::uint64_t max_lines, FailureReporter report_failure);

  Result<void> open_current();
  Result<void> write_all(std::string_view bytes);
  Result<void> rotate();
  // Gives the current file the name `to` and puts a new empty file at the current name, in one
  // step where the file system has hard links (the descriptor of the new file, opened for
  // appending), else by renaming (no descriptor: the caller opens the name anew).
  Result<std::optional<int>> move_current_to(const std::string& to);
  void find_rotated_files();
  void start_compression();
  std::string rotated_path(const RotatedFile& file) const;

  std::string path_;
  std::uint64_t max_lines_;
  int fd_ = -1;
  std::uint64_t lines_ = 0;
  std::vector<RotatedFile> rotated_;  // newest (number 1) first
  BackgroundCompressor compressor_;
};

}  // namespace corvanes::logging
