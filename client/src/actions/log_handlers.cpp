#include "client/src/actions/log_handlers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glib.h>

#include "client/src/actions/handler_support.hpp"
#include "client/src/logging/clock.hpp"
#include "client/src/logging/log.hpp"
#include "client/src/logging/log_line_format.hpp"
#include "client/src/logging/log_uploader_utils.hpp"
#include "client/src/logging/log_utils.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::actions {
namespace {

namespace uploads = logging::log_uploader_utils;

// Texts of the page that are logged as the client's own lines, by themselves.
constexpr std::string_view kKnownPhrases[] = {
    "Received Platform details from Mirel",
    "Received Stream context details from Mirel",
    "Setting up YRP-V2 session with input",
    "Allocating session for resource",
};

constexpr std::size_t kReadChunk = 8192;

// The whole content of the regular file at `path`, opened without following a link at its
// end and without waiting on a FIFO; none when it is anything else or cannot be opened. A read
// error ends the content.
std::optional<std::vector<std::uint8_t>> read_regular_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> out;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uint64_t>(info.st_size) < uploads::kUploadSizeLimit) {
    out.emplace();
    out->reserve(static_cast<std::size_t>(info.st_size));
    std::array<std::uint8_t, kReadChunk> buffer;
    while (out->size() < uploads::kUploadSizeLimit) {
      ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out->insert(out->end(), buffer.begin(), buffer.begin() + n);
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

void PublishLogHandler::handle(const protocol::RTCChannelMessage& message, PageWindow&) {
  const auto* entry = message.payload.get_if<protocol::LogMessage>();
  if (!entry) return log_unknown_payload(message.payload);
  std::string text = std::string(logging::kWebClientTag) + entry->message;
  glib::Unique<gchar> lowered(g_ascii_strdown(entry->log_level.data(), static_cast<gssize>(entry->log_level.size())));
  std::string_view level(lowered.get());
  if (level == "warn") {
    log::text(log::Level::Warn, kHandlerLog, text);
  } else if (level == "error" || level == "fatal") {
    log::text(log::Level::Error, kHandlerLog, text);
  } else {
    if (level == "info") {
      for (std::string_view phrase : kKnownPhrases) {
        if (text.find(phrase) != std::string::npos) return log::text(log::Level::Info, kHandlerLog, phrase);
      }
    }
    log::text(log::Level::Info, kHandlerLog, text);
  }
}

void LogUploaderTriggerHandler::handle(const protocol::RTCChannelMessage& message, PageWindow& window) {
  log::debug(kHandlerLog, "Sending all local log file names to the web client");
  protocol::LogUploadDetails details;
  details.client_log_files = uploads::client_log_file_names();
  details.protocol_log_files = uploads::protocol_log_file_names();
  send_reply(window, message.action, protocol::Payload{std::move(details)});
}

void LogFileUploadHandler::handle(const protocol::RTCChannelMessage& message, PageWindow& window) {
  const auto* info = message.payload.get_if<protocol::EligibleLogFileInfo>();
  if (!info) {
    log::warn(kHandlerLog, "Unknown payload while processing eligible file to upload = {}",
              protocol::fmt_debug_payload(message.payload));
    return;
  }
  Result<std::string> folder = logging::log_utils::log_folder_path();
  if (!folder) {
    log::warn(kHandlerLog, "Received error: {} while retrieving log folder for an upload eligible log file.",
              folder.error().message);
    return;
  }
  const std::string& name = info->eligible_log_file_name;
  std::optional<std::string> path =
      uploads::eligible_log_file_path(*folder, name, logging::Clock::system());
  std::optional<std::vector<std::uint8_t>> bytes;
  if (path) bytes = read_regular_file(*path);
  if (!bytes) {
    log::warn(kHandlerLog, "Not uploading {:?}: not an eligible log file", name);
    return;
  }
  protocol::LogUploadData data;
  data.log_upload_file_name = name;
  data.log_upload_data = std::move(*bytes);
  send_reply(window, message.action, protocol::Payload{std::move(data)});
}

}  // namespace corvanes::actions
