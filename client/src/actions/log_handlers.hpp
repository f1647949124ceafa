#pragma once

// The log actions: PUBLISH_LOG (the page's own log lines), TRIGGER_LOG_UPLOAD (the names of
// the log files that may be collected) and LOG_UPLOAD_PUBLISH (one such file's bytes).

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

// Answers only for a plain file name of a regular, eligible log file in the log folder or its
// protocol sub-folders, opened without following links; anything else is logged and refused.
class LogFileUploadHandler final : public ActionHandler {
 public:
  void handle(const protocol::RTCChannelMessage& message, PageWindow& window) override;
};

}  // namespace corvanes::actions
