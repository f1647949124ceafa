#include "client/src/actions/log_handlers.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/src/actions/handler_support.hpp"
#include "client/src/actions/log_upload_selection.hpp"
#include "client/src/logging/log.hpp"
#include "client/src/logging/log_line_format.hpp"
#include "client/src/logging/log_utils.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::actions {
namespace {

namespace uploads = log_upload;

// Texts of the page that are logged as the client's own lines, by themselves.
constexpr std::string_view kKnownPhrases[] = {
    "Received Platform details from Mirel",
    "Received Stream context details from Mirel",
    "Setting up YRP-V2 session with input",
    "Allocating session for resource",
};

constexpr std::size_t kReadChunk = 8192;

// Why a file the page asked for is not sent.
enum class Refusal { CannotOpen, Link, NotRegular, TooLarge };

struct Content {
  std::vector<std::uint8_t> bytes;
  std::optional<Refusal> refused;
};

// The whole content of the regular file at `path`, opened without following a link at its end
// and without waiting on a FIFO. A read error ends the content: the bytes read until then are
// it.
Content read_regular_file(const std::string& path) {
  Content out;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    struct stat link {};
    // ELOOP also stands for a loop of links higher up in the path.
    bool is_link = errno == ELOOP && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    out.refused = is_link ? Refusal::Link : Refusal::CannotOpen;
    return out;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    out.refused = Refusal::CannotOpen;
  } else if (!S_ISREG(info.st_mode)) {
    out.refused = Refusal::NotRegular;
  } else if (static_cast<std::uint64_t>(info.st_size) > kUploadReadLimit) {
    out.refused = Refusal::TooLarge;
  } else {
    out.bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::array<std::uint8_t, kReadChunk> buffer;
    for (;;) {
      ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // A file that grows while it is read stops at the limit as well.
      if (out.bytes.size() + static_cast<std::size_t>(n) > kUploadReadLimit) {
        out.bytes.clear();
        out.refused = Refusal::TooLarge;
        break;
      }
      out.bytes.insert(out.bytes.end(), buffer.begin(), buffer.begin() + n);
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

void PublishLogHandler::handle(const protocol::RTCChannelMessage& message, PageWindow&) {
  const auto* entry = message.payload.get_if<protocol::LogMessage>();
  if (!entry) return log_unknown_payload(message);
  std::string text = std::string(logging::kWebClientTag) + entry->message;
  glib::Unique<gchar> lowered(g_ascii_strdown(entry->log_level.data(), static_cast<gssize>(entry->log_level.size())));
  std::string_view level(lowered.get());
  if (level == "warn") {
    logging::text(logging::Level::Warn, kHandlerLog, text);
  } else if (level == "error" || level == "fatal") {
    logging::text(logging::Level::Error, kHandlerLog, text);
  } else {
    if (level == "info") {
      for (std::string_view phrase : kKnownPhrases) {
        if (text.find(phrase) != std::string::npos) return logging::text(logging::Level::Info, kHandlerLog, phrase);
      }
    }
    logging::text(logging::Level::Info, kHandlerLog, text);
  }
}

void LogUploaderTriggerHandler::handle(const protocol::RTCChannelMessage& message, PageWindow& window) {
  logging::debug(kHandlerLog, "Sending all local log file names to the web client");
  protocol::LogUploadDetails details;
  details.client_log_files = uploads::client_log_file_names();
  details.protocol_log_files = uploads::protocol_log_file_names();
  send_reply(window, message.action, protocol::Payload{std::move(details)});
}

void LogFileUploadHandler::handle(const protocol::RTCChannelMessage& message, PageWindow& window) {
  const auto* info = message.payload.get_if<protocol::EligibleLogFileInfo>();
  if (!info) {
    logging::warn(kHandlerLog, "Unknown payload while processing eligible file to upload = {}",
                  unexpected_payload_for_log(message));
    return;
  }
  Result<std::string> folder = logging::log_utils::log_folder_path();
  if (!folder) {
    logging::warn(kHandlerLog, "Received error: {} while retrieving log folder for an upload eligible log file.",
                  folder.error().message);
    return;
  }
  const std::string& name = info->eligible_log_file_name;
  // Only a plain file name of one of the three folders is read: the page cannot name anything
  // elsewhere.
  std::optional<std::string> path = uploads::upload_file_path(*folder, name);
  if (!path) {
    logging::warn(kHandlerLog, "Not uploading {:?}: not a plain file name", name);
    return;
  }
  Content content = read_regular_file(*path);
  if (content.refused) {
    switch (*content.refused) {
      case Refusal::CannotOpen:  // as for a name that is nowhere: no reply, nothing to say
        return;
      case Refusal::Link:
        return logging::warn(kHandlerLog, "Not uploading {:?}: it is a symbolic link", name);
      case Refusal::NotRegular:
        return logging::warn(kHandlerLog, "Not uploading {:?}: not a regular file", name);
      case Refusal::TooLarge:
        return logging::warn(kHandlerLog, "Not uploading {:?}: larger than {} bytes", name, kUploadReadLimit);
    }
  }
  protocol::LogUploadData data;
  data.log_upload_file_name = name;
  data.log_upload_data = std::move(content.bytes);
  send_reply(window, message.action, protocol::Payload{std::move(data)});
}

}  // namespace corvanes::actions
