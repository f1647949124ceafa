// Launch URIs, as a second client process or the desktop hands them over on the command line.

#include <string>
#include <string_view>

#include "client/src/config/launch_uri.hpp"
#include "tests/fuzz/fuzz_target.hpp"

using namespace corvanes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  config::LaunchValues values;
  bool accepted = config::parse_launch_uri(text, values);
  if (!accepted) {
    // A refused text stores nothing.
    FUZZ_CHECK(!values.registration_code && !values.user_name && !values.mfa_code && !values.sso_state &&
                   !values.sso_auth_code && !values.auth_provider && !values.auth_flow,
               "a refused launch URI stored values");
    return 0;
  }
  // Parsing the same text again into the values it produced changes nothing.
  config::LaunchValues again = values;
  FUZZ_CHECK(config::parse_launch_uri(text, again), "an accepted launch URI is refused the second time");
  FUZZ_CHECK(again.registration_code == values.registration_code && again.user_name == values.user_name,
             "parsing a launch URI twice gives different values");
  // The registration code as stored is a host that reads back as itself.
  if (values.registration_code) {
    config::LaunchValues code_only;
    FUZZ_CHECK(config::parse_launch_uri("corvanes://" + *values.registration_code, code_only) &&
                   code_only.registration_code == values.registration_code,
               "a stored registration code does not read back as itself: " + *values.registration_code);
  }
  if (auto sso = config::sso_info(values)) {
    FUZZ_CHECK(!sso->sso_state.empty() && !sso->sso_auth_code.empty() && !sso->auth_provider.empty() &&
                   !sso->auth_flow.empty(),
               "an SSO record with an empty value");
  }
  return 0;
}
