#include "client/src/sso/sso_resume_client.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/glib/ref.hpp"

namespace corvanes::sso_ipc {
namespace {

// Why `status` is not a pipe this instance may write the sign-in result into, if it is not.
std::optional<std::string_view> refusal(const struct stat& status) {
  if (!S_ISFIFO(status.st_mode)) return "it is not a named pipe";
  if (status.st_uid != geteuid()) return "it is owned by another user";
  if ((status.st_mode & 077) != 0) return "it is open to group or others";
  return std::nullopt;
}

Error refused(const std::string& path, std::string_view reason) {
  return Error(fmt::format("Refusing to write to {}: {}", path, reason));
}

Error system_error(int error_number) { return Error(g_strerror(error_number)); }

class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// Writes all of `text` to the non-blocking `fd`, waiting for room until `timeout` has passed.
Result<void> write_all(int fd, std::string_view text, std::chrono::milliseconds timeout) {
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeout.count()) * 1000;
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written >= 0) {
      text.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return system_error(errno);
    gint64 left = deadline - g_get_monotonic_time();
    if (left <= 0) return Error("Timed out writing to the named pipe");
    struct pollfd room {fd, POLLOUT, 0};
    if (poll(&room, 1, static_cast<int>((left + 999) / 1000)) < 0 && errno != EINTR)
      return system_error(errno);
  }
  return {};
}

struct SendJob {
  SsoResumeClient client;
  protocol::SsoInfo info;
};

}  // namespace

SsoResumeClient::SsoResumeClient(std::string path, std::chrono::milliseconds write_timeout)
    : path_(std::move(path)), write_timeout_(write_timeout) {}

bool SsoResumeClient::open() {
  struct stat status {};
  if (path_.find('\0') == std::string::npos && lstat(path_.c_str(), &status) == 0) open_ = true;
  return open_;
}

Result<void> SsoResumeClient::send(const protocol::SsoInfo& info) const {
  if (!open_) return Error("Cannot send SSO info when client is not open!");
  if (path_.find('\0') != std::string::npos) return system_error(EINVAL);

  // Looked at before opening, so that nothing but such a pipe is ever opened...
  struct stat status {};
  if (lstat(path_.c_str(), &status) != 0) return system_error(errno);
  if (auto reason = refusal(status)) return refused(path_, *reason);

  // ...never through a link, never waiting for a reader (none: ENXIO)...
  Descriptor pipe(::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (pipe.get() < 0) return system_error(errno);

  // ...and looked at again once open, in case the path changed in between.
  if (fstat(pipe.get(), &status) != 0) return system_error(errno);
  if (auto reason = refusal(status)) return refused(path_, *reason);

  SecretText text = protocol::serialize_sso_info(info);
  return write_all(pipe.get(), text.as_str(), write_timeout_);
}

rt::Future<void> SsoResumeClient::send_task(protocol::SsoInfo info) const {
  auto* job = new SendJob{*this, std::move(info)};
  return rt::Future<void>(
      [job](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        auto task = glib::Ref<GTask>::adopt(g_task_new(nullptr, cancellable, done, data));
        g_task_set_name(task.get(), "corvanes::sso_ipc::send_task");
        g_task_set_task_data(task.get(), job, [](gpointer job) { delete static_cast<SendJob*>(job); });
        g_task_run_in_thread(task.get(), [](GTask* task, gpointer, gpointer data, GCancellable*) {
          auto* job = static_cast<SendJob*>(data);
          auto sent = job->client.send(job->info);
          if (sent) g_task_return_boolean(task, TRUE);
          else g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s",
                                       sent.error().message.c_str());
        });
      },
      [](GAsyncResult* result, GError** error) { g_task_propagate_boolean(G_TASK(result), error); });
}

}  // namespace corvanes::sso_ipc
