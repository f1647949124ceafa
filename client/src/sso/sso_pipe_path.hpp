#pragma once

// Where the two client instances meet for the SSO hand-over.

#include <string>
#include <string_view>

namespace corvanes::sso_ipc {

// "/tmp/" followed by the SHA-256 digest of the state's UTF-8 bytes as 64 lower-case hex
// digits. The waiting instance and the sending one both derive it from the SSO state alone.
std::string sso_pipe_path(std::string_view sso_state);

}  // namespace corvanes::sso_ipc
