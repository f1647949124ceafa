#pragma once

// The saved registration list that MIGRATE_REGISTRATION_CODES hands to the page.

#include <string>
#include <string_view>

#include "client/src/actions/action_handler.hpp"
#include "protocol/platform_records.hpp"

namespace corvanes::actions {

// A stored registration entry worth keeping: a code of 12 to 14 bytes of ASCII letters, digits
// and "+", a description of at most 20 bytes, a region key of 5 to 7 ASCII letters.
bool is_valid_registration_entry(std::string_view code, std::string_view description, std::string_view region_key);

// "<home>/.local/share/Ostrel Web Services/Ostrel Corvanes/RegistrationList.json", with the home
// folder from HOME when set and not empty, else from the password database; empty when neither
// gives one.
std::string registration_list_path();

// The accepted entries of the list at `path`, descriptions escaped for the page. The file is
// only read; anything but a readable regular file holding a JSON array gives an empty list.
protocol::MigrateRegistrationCodesResponse read_registration_list(const std::string& path);

// Answers any request with the accepted entries of the saved list.
class MigrateRegistrationCodesHandler final : public ActionHandler {
 public:
  void handle(const protocol::RTCChannelMessage& message, PageWindow& window) override;
};

}  // namespace corvanes::actions
