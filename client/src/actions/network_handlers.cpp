/*
 * Answers two page requests that need the network, each in one pass: check the payload's type, do
 * the blocking work, and reply under the request's own action. A payload of another type is only
 * logged. A failed look-up, in contrast, still gets a reply, so the page can tell that it ended.
 */
#include "client/src/actions/network_handlers.hpp"

#include <string>
#include <utility>
#include <vector>

#include "client/src/actions/handler_support.hpp"
#include "client/src/logging/log.hpp"
#include "client/src/network/dns_txt_lookup.hpp"
#include "client/src/network/health_check_manager.hpp"
#include "protocol/action_records.hpp"
#include "protocol/platform_records.hpp"

namespace corvanes::actions {

void HealthCheckHandler::handle(const protocol::RTCChannelMessage& message, PageWindow& window) {
  // get_if gives null when the payload holds another record, so the request must be tested before
  // it is used.
  const auto* request = message.payload.get_if<protocol::HealthCheckRequest>();
  if (!request) return log_unknown_payload(message);
  send_reply(window, message.action, protocol::Payload{network::health_check_manager::run_health_check(*request)});
}

void ResolveDnsRecordHandler::handle(const protocol::RTCChannelMessage& message, PageWindow& window) {
  const auto* request = message.payload.get_if<protocol::ResolveDnsRequest>();
  if (!request) return log_unknown_payload(message);
  logging::info(kHandlerLog, "Resolving domain {}", request->domain);
  Result<std::vector<std::string>> records =
      network::resolve_txt_records(request->domain, network::dns_resolver_options());
  if (!records) {
    // The cause stays out of the log, as the page gets no cause either.
    logging::warn(kHandlerLog, "Unable to resolve domain {}", request->domain);
    return send_reply(window, message.action, protocol::Payload{protocol::ActionFailure{}});
  }
  // The count is read before the reply below moves the records out.
  logging::debug(kHandlerLog, "domain name is resolved to {} records", records->size());
  send_reply(window, message.action,
             protocol::Payload{protocol::ResolveDnsResponse{request->domain, "TXT", std::move(*records)}});
}

}  // namespace corvanes::actions
