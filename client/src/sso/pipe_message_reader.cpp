#include "client/src/sso/pipe_message_reader.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gunixinputstream.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::sso {
namespace {

struct ReadState {
  glib::Ref<GInputStream> stream;
  std::size_t max_size = 0;
  SecretText text;
};

void return_text(GTask* task, SecretText text) {
  g_task_return_pointer(task, new SecretText(std::move(text)),
                        [](gpointer text) { delete static_cast<SecretText*>(text); });
}

// Closes the pipe now rather than when the task goes away, so that writers see at once that
// nobody reads any more.
void close_pipe(ReadState& state) { g_input_stream_close(state.stream.get(), nullptr, nullptr); }

// Runs whenever the pipe is readable or the read is cancelled.
//
// A named pipe opened non-blocking reads as end of file as long as no writer has opened it,
// so it is read only when poll finds it ready (the pollable stream polls before each read):
// poll reports nothing until a writer has written (readable) or a writer has come and gone
// (hang-up). From then on an empty read is the real end: every writer has closed the pipe.
gboolean on_pipe_ready(GObject* stream, gpointer data) {
  auto* task = static_cast<GTask*>(data);
  auto& state = *static_cast<ReadState*>(g_task_get_task_data(task));
  if (g_task_return_error_if_cancelled(task)) {
    close_pipe(state);
    return G_SOURCE_REMOVE;
  }

  std::array<char, 4096> buffer;
  for (;;) {
    glib::Unique<GError> error;
    gssize count = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(stream), buffer.data(),
                                                            buffer.size(), nullptr, error.out());
    if (count > 0) {
      auto size = static_cast<std::size_t>(count);
      if (size > state.max_size - state.text.size()) {
        wipe(buffer.data(), buffer.size());
        state.text.clear();
        close_pipe(state);
        g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE, "The message is longer than %zu bytes",
                                state.max_size);
        return G_SOURCE_REMOVE;
      }
      state.text.append(std::string_view(buffer.data(), size));
      continue;
    }
    wipe(buffer.data(), buffer.size());
    if (count < 0 && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK))
      return G_SOURCE_CONTINUE;  // a writer is still there: wait for more
    close_pipe(state);
    if (count < 0) {
      state.text.clear();
      g_task_return_error(task, error.release());
    } else {
      return_text(task, std::move(state.text));
    }
    return G_SOURCE_REMOVE;
  }
}

// The system's error text for the last failed call, as a GIO error on `task`.
void return_errno(GTask* task, int error_number) {
  g_task_return_new_error(task, G_IO_ERROR, g_io_error_from_errno(error_number), "%s", g_strerror(error_number));
}

}  // namespace

void read_pipe_message_async(const std::string& path, std::size_t max_size, GCancellable* cancellable,
                             GAsyncReadyCallback callback, gpointer user_data) {
  auto task = glib::Ref<GTask>::adopt(g_task_new(nullptr, cancellable, callback, user_data));
  g_task_set_source_tag(task.get(), reinterpret_cast<gpointer>(&read_pipe_message_async));
  g_task_set_name(task.get(), "corvanes::sso_ipc::read_pipe_message");

  if (path.find('\0') != std::string::npos) {
    return_errno(task.get(), EINVAL);
    return;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return_errno(task.get(), errno);
    return;
  }
  // Owns the descriptor from here on.
  auto stream = glib::Ref<GInputStream>::adopt(g_unix_input_stream_new(fd, TRUE));
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    int error_number = errno;
    g_input_stream_close(stream.get(), nullptr, nullptr);
    return_errno(task.get(), error_number);
    return;
  }
  // Waiting for readiness only works on a pipe; anything else is not a hand-over.
  if (!S_ISFIFO(status.st_mode)) {
    g_input_stream_close(stream.get(), nullptr, nullptr);
    g_task_return_new_error(task.get(), G_IO_ERROR, G_IO_ERROR_NOT_REGULAR_FILE, "%s",
                            fmt::format("{} is not a named pipe", path).c_str());
    return;
  }

  auto* state = new ReadState{stream, max_size, {}};
  g_task_set_task_data(task.get(), state, [](gpointer data) { delete static_cast<ReadState*>(data); });

  GSource* source = g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(stream.get()), cancellable);
  g_source_set_static_name(source, "corvanes::sso_ipc::pipe");
  GMainContext* context = g_task_get_context(task.get());
  // The source holds the task until the read is over.
  g_source_set_callback(source, G_SOURCE_FUNC(on_pipe_ready), task.release(), g_object_unref);
  g_source_attach(source, context);
  g_source_unref(source);
}

SecretText read_pipe_message_finish(GAsyncResult* result, GError** error) {
  std::unique_ptr<SecretText> text(static_cast<SecretText*>(g_task_propagate_pointer(G_TASK(result), error)));
  return text ? std::move(*text) : SecretText();
}

rt::Future<SecretText> read_pipe_message(std::string path, std::size_t max_size) {
  return rt::Future<SecretText>(
      [&path, max_size](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        read_pipe_message_async(path, max_size, cancellable, done, data);
      },
      [](GAsyncResult* result, GError** error) { return read_pipe_message_finish(result, error); });
}

}  // namespace corvanes::sso
