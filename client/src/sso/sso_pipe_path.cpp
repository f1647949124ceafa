/*
 * Hashes the SSO state into a pipe path and judges an already filled stat result, so callers can
 * apply the same test before and after opening.
 */
#include "client/src/sso/sso_pipe_path.hpp"

#include <glib.h>
#include <unistd.h>

#include "common/glib/unique.hpp"

namespace corvanes::sso {

std::string sso_pipe_path(std::string_view sso_state) {
  glib::Unique<GChecksum> checksum(g_checksum_new(G_CHECKSUM_SHA256));
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(sso_state.data()),
                    static_cast<gssize>(sso_state.size()));
  // GChecksum writes the digest in lower-case hex.
  return std::string("/tmp/") + g_checksum_get_string(checksum.get());
}

std::optional<std::string_view> private_pipe_refusal(const struct stat& status) {
  if (!S_ISFIFO(status.st_mode)) return "it is not a named pipe";
  if (status.st_uid != geteuid()) return "it is owned by another user";
  // The mask covers all six group and other bits: 0700 passes, while 0640 leaves 040 and is
  // refused.
  if ((status.st_mode & 077) != 0) return "it is open to group or others";
  return std::nullopt;
}

}  // namespace corvanes::sso
