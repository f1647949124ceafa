#pragma once

// The network page actions: reachability checks and TXT look-ups for the page.

#include "client/src/actions/action_handler.hpp"

namespace corvanes::actions {

// "HEALTH_CHECK": probes the request's ports and replies the results and round-trip times.
// Blocks until every probe has ended.
class HealthCheckHandler final : public ActionHandler {
 public:
  void handle(const protocol::RTCChannelMessage& message, PageWindow& window) override;
};

// "RESOLVE_DNS_RECORD": the TXT records of the request's Domain, as texts, or the empty
// ActionFailure when the name cannot be resolved. Blocks until the look-up ends.
class ResolveDnsRecordHandler final : public ActionHandler {
 public:
  void handle(const protocol::RTCChannelMessage& message, PageWindow& window) override;
};

}  // namespace corvanes::actions
