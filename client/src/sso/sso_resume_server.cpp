#include "client/src/sso/sso_resume_server.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "client/src/logging/log.hpp"
#include "client/src/sso/pipe_message_reader.hpp"
#include "client/src/sso/sso_pipe_path.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::sso {
namespace {

constexpr auto kLog = logging::LogTarget::client("client::sso_ipc");

}  // namespace

SsoResumeServer::SsoResumeServer(std::string path, LookFunction look) : path_(std::move(path)), look_(look) {}

Result<void> SsoResumeServer::open() {
  if (open_) return {};
  if (path_.find('\0') != std::string::npos) return Error(g_strerror(EINVAL));
  // The file-creation mask can only take bits away: group and others never get access.
  if (mkfifo(path_.c_str(), 0700) != 0) return Error(g_strerror(errno));

  // Looked at once made: only a pipe of this user closed to group and others is waited at.
  struct stat status {};
  std::optional<Error> unusable;
  if (look_(path_.c_str(), &status) != 0)
    unusable = Error(g_strerror(errno));
  else if (auto reason = private_pipe_refusal(status))
    unusable = Error(fmt::format("Refusing to use {}: {}", path_, *reason));
  if (unusable) {
    // Nobody will wait at it: it must not stay behind, or a later open at the path fails.
    if (unlink(path_.c_str()) != 0 && errno != ENOENT)
      unusable->message += fmt::format(" (could not remove it: {})", g_strerror(errno));
    return std::move(*unusable);
  }
  device_ = status.st_dev;
  inode_ = status.st_ino;
  logging::info(kLog, "Opened named pipe for SSO IPC");
  open_ = true;
  return {};
}

Result<void> SsoResumeServer::close() {
  struct stat status {};
  // Something else may have been put at the path after our pipe was removed: leave it alone.
  bool ours = open_ && lstat(path_.c_str(), &status) == 0 && S_ISFIFO(status.st_mode) && status.st_dev == device_ &&
              status.st_ino == inode_ && status.st_uid == geteuid();
  if (!ours) {
    logging::warn(kLog, "Closing non-open SSO Resume Server has no effect!");
    return {};
  }
  if (unlink(path_.c_str()) != 0) return Error(fmt::format("Could not close named pipe: {}", g_strerror(errno)));
  open_ = false;
  return {};
}

rt::Future<protocol::SsoInfo> SsoResumeServer::retrieve() const {
  if (!open_) {
    return rt::Future<protocol::SsoInfo>(
        [](GCancellable*, GAsyncReadyCallback done, gpointer data) {
          g_task_report_new_error(nullptr, done, data, nullptr, G_IO_ERROR, G_IO_ERROR_CLOSED,
                                  "Cannot retrieve SSO Info from closed server");
        },
        [](GAsyncResult* result, GError** error) {
          g_task_propagate_boolean(G_TASK(result), error);
          return protocol::SsoInfo{};
        });
  }
  return rt::Future<protocol::SsoInfo>(
      [this](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        read_pipe_message_async(path_, kMaxPipeMessageSize, cancellable, done, data);
      },
      [](GAsyncResult* result, GError** error) -> protocol::SsoInfo {
        glib::Unique<GError> read_error;
        SecretText text = read_pipe_message_finish(result, read_error.out());
        if (read_error) {
          g_set_error(error, read_error->domain, read_error->code, "Could not read a message from the named pipe: %s",
                      read_error->message);
          return {};
        }
        auto info = protocol::parse_sso_info_json(text.as_str());
        if (!info) {
          g_set_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "Cannot parse received JSON into SsoInfo: %s",
                      info.error().message.c_str());
          return {};
        }
        return std::move(info).value();
      });
}

}  // namespace corvanes::sso
