#include "client/src/logging/log_manager.hpp"

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "client/src/logging/dispatcher.hpp"
#include "client/src/logging/glib_routing.hpp"
#include "client/src/logging/log_utils.hpp"
#include "client/src/logging/logger.hpp"
#include "client/src/logging/rotating_file_writer.hpp"

namespace corvanes::logging {

namespace {

// A rotation's compression runs in the background; the process waits for it on the way out,
// so that no rotated file is left uncompressed. The flush also takes the line lock, so a line
// the main thread handed to another thread is in the file before the process ends.
void finish_logging_at_exit() { Logger::flush(); }

Error already_installed() {
  return Error("Unable to set up logging through the dispatcher: a logger is already installed");
}

// The name of this run's log file, once set-up has opened it; its rotated files are its
// writer's to compress. Used on the main thread only.
std::string& current_file_name() {
  static std::string name;
  return name;
}

}  // namespace

Result<void> setup_logging(const LogConfig& config, Level level) {
  return setup_logging(config, level, Clock::system());
}

Result<void> setup_logging(const LogConfig& config, Level level, const Clock& clock) {
  // Checked first as well, so that a refused set-up leaves no empty file behind.
  if (Logger::is_installed()) return already_installed();
  const std::string name = log_utils::log_file_name(config.file_stem, clock);
  auto folder = log_utils::log_folder_path();
  if (!folder) return std::move(folder).error();

  // A file of this process's own: another client started in the same second gets another name.
  auto created = log_utils::create_log_file(*folder, name);
  if (!created) return std::move(created).error();
  auto writer = RotatingFileWriter::open(*folder + "/" + *created, config.max_lines_per_file);
  if (!writer) return std::move(writer).error();

  auto dispatcher = std::make_unique<Dispatcher>(level, std::move(*writer), clock, std::this_thread::get_id());
  if (auto installed = Logger::install(std::move(dispatcher)); !installed) {
    return already_installed();
  }
  Logger::set_max_level(level);
  current_file_name() = *created;
  std::atexit(finish_logging_at_exit);
  install_glib_hooks();
  return {};
}

Result<void> cleanup_logs(const LogConfig& config) { return cleanup_logs(config, Clock::system()); }

Result<void> cleanup_logs(const LogConfig& config, const Clock& clock) {
  auto folder = log_utils::log_folder_path();
  if (!folder) return std::move(folder).error();
  auto old = log_utils::old_log_entries(*folder, std::to_string(config.retention_days), clock);
  if (!old) return std::move(old).error();
  if (auto removed = log_utils::remove_entries(*folder, *old); !removed) return removed;
  // After the removal: what is past the retention goes rather than being compressed.
  return log_utils::compress_left_over_logs(*folder, config.file_stem, current_file_name());
}

}  // namespace corvanes::logging
