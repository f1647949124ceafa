#pragma once

// The log actions: PUBLISH_LOG (the page's own log lines), TRIGGER_LOG_UPLOAD (the names of
// the log files that may be collected) and LOG_UPLOAD_PUBLISH (one such file's bytes).

#include <cstdint>

#include "client/src/actions/action_handler.hpp"

namespace corvanes::actions {

class PublishLogHandler final : public ActionHandler {
 public:
  void handle(const protocol::RTCChannelMessage& message, PageWindow& window) override;
};

class LogUploaderTriggerHandler final : public ActionHandler {
 public:
  void handle(const protocol::RTCChannelMessage& message, PageWindow& window) override;
};

// The largest file LOG_UPLOAD_PUBLISH sends (16 MiB). The reply holds the bytes as a JSON array
// of numbers (about four characters a byte), built in memory and run in the page as one script
// on the main thread, so a file of this size already makes a message of some 64 MB. The
// client's own log rotates at 13,000 lines and the upload lists offer files below 5 MiB: every
// log the page has reason to ask for fits well below it; only something far larger that sits
// in the log folder is refused rather than read whole into memory.
inline constexpr std::uint64_t kUploadReadLimit = 16 * 1024 * 1024;

// Answers for a plain file name of a regular file in the log folder's "YRP" or "pcoip"
// sub-folder or the folder itself, whatever its age, opened without following a link and
// without waiting on a FIFO. A file that cannot be opened (a name that is nowhere) gets no reply
// and no log line; a name with a folder part, a link, anything but a regular file and a file
// above the limit are logged and get no reply.
class LogFileUploadHandler final : public ActionHandler {
 public:
  void handle(const protocol::RTCChannelMessage& message, PageWindow& window) override;
};

}  // namespace corvanes::actions
