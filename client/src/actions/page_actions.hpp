/*
 * Ties each action name to a function that makes its handler, in one table fixed at compile time.
 * The list of bare names is computed from that table, so a new row appears in both and their order
 * cannot drift apart. The table holds functions rather than handlers, so nothing is constructed
 * until a row's function is called.
 */
#pragma once

// The page actions: each action name the page may send, with the handler made for it.

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

#include "client/src/actions/action_handler.hpp"
#include "client/src/actions/log_handlers.hpp"
#include "client/src/actions/network_handlers.hpp"
#include "client/src/actions/platform_details.hpp"
#include "client/src/actions/registration_list.hpp"
#include "client/src/actions/sign_in_handlers.hpp"
#include "client/src/actions/stream_handlers.hpp"

namespace corvanes::actions {

// Returns the base pointer type, so that every instance has the same signature and fits the
// table's function pointer.
template <class Handler>
std::unique_ptr<ActionHandler> make_handler() {
  return std::make_unique<Handler>();
}

struct PageAction {
  std::string_view name;
  // Each call makes a new handler, which the caller owns.
  std::unique_ptr<ActionHandler> (*make)();
};

// The fifteen page actions, in the order of the action table.
inline constexpr PageAction kPageActions[] = {
    {"GET_PLATFORM_DETAILS", make_handler<PlatformDetailsHandler>},
    {"SETTINGS_UPDATE", make_handler<SettingsUpdateHandler>},
    {"STATE_CHANGE", make_handler<StateChangeHandler>},
    {"STREAM_CONTEXT", make_handler<StreamContextHandler>},
    {"STREAM", make_handler<StreamHandler>},
    {"DISCONNECT", make_handler<DisconnectHandler>},
    {"PUBLISH_LOG", make_handler<PublishLogHandler>},
    {"TRIGGER_LOG_UPLOAD", make_handler<LogUploaderTriggerHandler>},
    {"LOG_UPLOAD_PUBLISH", make_handler<LogFileUploadHandler>},
    {"AUTH_CONTEXT", make_handler<AuthContextHandler>},
    {"HEALTH_CHECK", make_handler<HealthCheckHandler>},
    {"RESOLVE_DNS_RECORD", make_handler<ResolveDnsRecordHandler>},
    {"MIGRATE_REGISTRATION_CODES", make_handler<MigrateRegistrationCodesHandler>},
    {"DISPLAY_QUENNOCH_URL", make_handler<DisplayQuenNochUrlHandler>},
    {"BROKER_AUTHENTICATION_RESULT", make_handler<BrokerAuthenticationResultHandler>},
};

// The fifteen action names, in the same order.
inline constexpr auto kActionNames = [] {
  // The size is taken from the table, so an added row needs no change here.
  std::array<std::string_view, std::size(kPageActions)> names{};
  // Index i means the same action in both arrays: names[0] is "GET_PLATFORM_DETAILS" and names[14]
  // is "BROKER_AUTHENTICATION_RESULT".
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kPageActions[i].name;
  return names;
}();

}  // namespace corvanes::actions
