#pragma once

// Where the two client instances meet for the SSO hand-over.

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

namespace corvanes::sso {

// "/tmp/" followed by the SHA-256 digest of the state's UTF-8 bytes as 64 lower-case hex
// digits. The waiting instance and the sending one both derive it from the SSO state alone.
std::string sso_pipe_path(std::string_view sso_state);

// Why `status` does not describe a named pipe of this user closed to group and others, the
// only kind either end uses: "it is not a named pipe", "it is owned by another user" or "it is
// open to group or others". Nothing when it does.
std::optional<std::string_view> private_pipe_refusal(const struct stat& status);

}  // namespace corvanes::sso
