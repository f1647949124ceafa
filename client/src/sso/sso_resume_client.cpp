#include "client/src/sso/sso_resume_client.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "client/src/sso/sso_pipe_path.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::sso {
namespace {

// Each failure carries a GIO error code, which the send's GError keeps.
Error refused(const std::string& path, std::string_view reason) {
  return Error(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, fmt::format("Refusing to write to {}: {}", path, reason));
}

Error system_error(int error_number) {
  return Error(G_IO_ERROR, g_io_error_from_errno(error_number), g_strerror(error_number));
}

// Completes `task` with `error`'s domain, code and message (G_IO_ERROR_FAILED for an error
// without a domain).
void return_error(GTask* task, const Error& error) {
  if (error.domain == 0)
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", error.message.c_str());
  else
    g_task_return_new_error(task, error.domain, error.code, "%s", error.message.c_str());
}

class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset() noexcept {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
};

Error timed_out() { return Error(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "Timed out writing to the named pipe"); }

// One send in progress on the task's main context: the open pipe, what is left to write, and
// the sources that wake the send up (room in the pipe, the time limit, cancellation). Nothing
// of it ever blocks the thread.
class PendingSend {
 public:
  PendingSend(int fd, SecretText text) : pipe_(fd), text_(std::move(text)) {}
  PendingSend(const PendingSend&) = delete;
  PendingSend& operator=(const PendingSend&) = delete;
  ~PendingSend() { stop(); }

  // Writes what fits now. Done (true) once everything is written or an error is set.
  bool write_some(Result<void>& outcome) {
    std::string_view rest = text_.as_str().substr(written_);
    while (!rest.empty()) {
      ssize_t count = ::write(pipe_.get(), rest.data(), rest.size());
      if (count >= 0) {
        written_ += static_cast<std::size_t>(count);
        rest.remove_prefix(static_cast<std::size_t>(count));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return false;  // the pipe is full: wait for room
      outcome = system_error(errno);
      return true;
    }
    outcome = Result<void>();
    return true;
  }

  // Waits on `context` for room in the pipe (or an error on it), the end of `timeout` and the
  // cancellation of `cancellable`, each calling its function with `task`. The sources go with
  // stop().
  void wait(GMainContext* context, GTask* task, std::chrono::milliseconds timeout, GCancellable* cancellable,
            GUnixFDSourceFunc on_room, GSourceFunc on_timeout, GCancellableSourceFunc on_cancelled) {
    room_ = g_unix_fd_source_new(pipe_.get(), static_cast<GIOCondition>(G_IO_OUT | G_IO_ERR | G_IO_HUP));
    g_source_set_static_name(room_, "corvanes::sso_ipc::send room");
    g_source_set_callback(room_, G_SOURCE_FUNC(on_room), task, nullptr);
    g_source_attach(room_, context);

    timer_ = g_timeout_source_new(static_cast<guint>(timeout.count()));
    g_source_set_static_name(timer_, "corvanes::sso_ipc::send time limit");
    g_source_set_callback(timer_, on_timeout, task, nullptr);
    g_source_attach(timer_, context);

    if (cancellable) {
      cancel_ = g_cancellable_source_new(cancellable);
      g_source_set_static_name(cancel_, "corvanes::sso_ipc::send cancelled");
      g_source_set_callback(cancel_, G_SOURCE_FUNC(on_cancelled), task, nullptr);
      g_source_attach(cancel_, context);
    }
  }

  // Removes the sources and closes the pipe, so that the reader sees the writer go at once.
  void stop() noexcept {
    for (GSource** source : {&room_, &timer_, &cancel_}) {
      if (!*source) continue;
      g_source_destroy(*source);
      g_source_unref(*source);
      *source = nullptr;
    }
    pipe_.reset();
    text_.clear();
  }

 private:
  Descriptor pipe_;
  SecretText text_;
  std::size_t written_ = 0;
  GSource* room_ = nullptr;
  GSource* timer_ = nullptr;
  GSource* cancel_ = nullptr;
};

// The pending send ends: the pipe is closed before the outcome is reported, and the reference
// the send held on its task is dropped last.
void finish(GTask* task, const Result<void>& outcome) {
  static_cast<PendingSend*>(g_task_get_task_data(task))->stop();
  if (outcome)
    g_task_return_boolean(task, TRUE);
  else
    return_error(task, outcome.error());
  g_object_unref(task);
}

gboolean on_room(gint, GIOCondition, gpointer data) {
  auto* task = static_cast<GTask*>(data);
  Result<void> outcome;
  if (static_cast<PendingSend*>(g_task_get_task_data(task))->write_some(outcome)) finish(task, outcome);
  return G_SOURCE_CONTINUE;  // finish() has removed the source when done
}

gboolean on_timeout(gpointer data) {
  finish(static_cast<GTask*>(data), timed_out());
  return G_SOURCE_CONTINUE;
}

gboolean on_cancelled(GCancellable*, gpointer data) {
  auto* task = static_cast<GTask*>(data);
  static_cast<PendingSend*>(g_task_get_task_data(task))->stop();
  g_task_return_error_if_cancelled(task);
  g_object_unref(task);
  return G_SOURCE_CONTINUE;
}

// Opens the pipe at `path` for writing, refusing anything but a named pipe of this user closed
// to group and others. The descriptor is non-blocking.
Result<int> open_pipe(const std::string& path) {
  if (path.find('\0') != std::string::npos) return system_error(EINVAL);

  // Looked at before opening, so that nothing but such a pipe is ever opened...
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return system_error(errno);
  if (auto reason = private_pipe_refusal(status)) return refused(path, *reason);

  // ...never through a link, never waiting for a reader (none: ENXIO)...
  Descriptor pipe(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (pipe.get() < 0) return system_error(errno);

  // ...and looked at again once open, in case the path changed in between.
  if (fstat(pipe.get(), &status) != 0) return system_error(errno);
  if (auto reason = private_pipe_refusal(status)) return refused(path, *reason);
  return pipe.release();
}

// Starts sending `info` through `client`'s pipe on the thread-default main context.
void send_async(const SsoResumeClient& client, const protocol::SsoInfo& info, std::chrono::milliseconds timeout,
                GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
  auto task = glib::Ref<GTask>::adopt(g_task_new(nullptr, cancellable, callback, user_data));
  g_task_set_name(task.get(), "corvanes::sso_ipc::send_task");
  if (!client.is_open()) {
    g_task_return_new_error(task.get(), G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, "%s",
                            "Cannot send SSO info when client is not open!");
    return;
  }
  auto pipe = open_pipe(client.path());
  if (!pipe) {
    return_error(task.get(), pipe.error());
    return;
  }
  auto* send = new PendingSend(*pipe, protocol::serialize_sso_info(info));
  g_task_set_task_data(task.get(), send, [](gpointer send) { delete static_cast<PendingSend*>(send); });

  Result<void> outcome;
  if (send->write_some(outcome)) {
    finish(task.release(), outcome);
    return;
  }
  // The pipe is full: its reader has not read yet. Wait for room, without blocking anyone.
  GTask* pending = task.release();  // held by the sources until finish()
  send->wait(g_task_get_context(pending), pending, timeout, cancellable, on_room, on_timeout, on_cancelled);
}

}  // namespace

SsoResumeClient::SsoResumeClient(std::string path, std::chrono::milliseconds write_timeout)
    : path_(std::move(path)), write_timeout_(write_timeout) {}

bool SsoResumeClient::open() {
  struct stat status {};
  if (path_.find('\0') == std::string::npos && lstat(path_.c_str(), &status) == 0) open_ = true;
  return open_;
}

Result<void> SsoResumeClient::send(const protocol::SsoInfo& info) const {
  // The same send, on a context of its own that only this call iterates.
  glib::Unique<GMainContext> context(g_main_context_new());
  g_main_context_push_thread_default(context.get());
  std::optional<Result<void>> outcome;
  send_async(
      *this, info, write_timeout_, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        glib::Unique<GError> error;
        auto& outcome = *static_cast<std::optional<Result<void>>*>(data);
        if (g_task_propagate_boolean(G_TASK(result), error.out()))
          outcome.emplace();
        else
          outcome.emplace(Error::from_gerror(error.get()));
      },
      &outcome);
  while (!outcome) g_main_context_iteration(context.get(), TRUE);
  g_main_context_pop_thread_default(context.get());
  return std::move(*outcome);
}

rt::Future<void> SsoResumeClient::send_task(const protocol::SsoInfo& info) const {
  return rt::Future<void>(
      [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        send_async(*this, info, write_timeout_, cancellable, done, data);
      },
      [](GAsyncResult* result, GError** error) { g_task_propagate_boolean(G_TASK(result), error); });
}

}  // namespace corvanes::sso
