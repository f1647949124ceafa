#include "client/src/actions/install_handlers.hpp"

#include <memory>

#include "client/src/actions/action_handler.hpp"
#include "client/src/actions/log_handlers.hpp"
#include "client/src/actions/network_handlers.hpp"
#include "client/src/actions/platform_details.hpp"
#include "client/src/actions/registration_list.hpp"
#include "client/src/actions/sign_in_handlers.hpp"
#include "client/src/actions/stream_handlers.hpp"

namespace corvanes::actions {
namespace {

template <class Handler>
void install(std::string_view action) {
  set_action_handler_factory(action, [] { return std::make_unique<Handler>(); });
}

}  // namespace

void install_page_action_handlers() {
  install<PlatformDetailsHandler>("GET_PLATFORM_DETAILS");
  install<SettingsUpdateHandler>("SETTINGS_UPDATE");
  install<StateChangeHandler>("STATE_CHANGE");
  install<PublishLogHandler>("PUBLISH_LOG");
  install<LogUploaderTriggerHandler>("TRIGGER_LOG_UPLOAD");
  install<LogFileUploadHandler>("LOG_UPLOAD_PUBLISH");
  install<AuthContextHandler>("AUTH_CONTEXT");
  install<HealthCheckHandler>("HEALTH_CHECK");
  install<ResolveDnsRecordHandler>("RESOLVE_DNS_RECORD");
  install<MigrateRegistrationCodesHandler>("MIGRATE_REGISTRATION_CODES");
  install<DisplayQuenNochUrlHandler>("DISPLAY_QUENNOCH_URL");
  install<BrokerAuthenticationResultHandler>("BROKER_AUTHENTICATION_RESULT");
  install<StreamContextHandler>("STREAM_CONTEXT");
  install<StreamHandler>("STREAM");
  install<DisconnectHandler>("DISCONNECT");
}

}  // namespace corvanes::actions
