#pragma once

// Reads one message from a named pipe without blocking the main context.
//
// The pipe is opened for reading at once, non-blocking, so that writers can open it from then
// on. The message is what one or more writers write between the first opening for writing and
// the moment the last writer closes the pipe. Until a writer comes the reader just waits;
// nothing ever blocks a thread, and cancelling (or dropping the future) closes the pipe on the
// next iteration of the context, after which a writer fails to open it.

#include <gio/gio.h>

#include <cstddef>
#include <string>

#include "common/glib/rt/future.hpp"
#include "common/secret/secret_text.hpp"

namespace corvanes::sso {

// The largest message accepted; a longer one fails the read.
inline constexpr std::size_t kMaxPipeMessageSize = 64 * 1024;

// Opens the named pipe at `path` and reads one message on the thread-default main context.
// Fails when the path cannot be opened, is not a named pipe, the read fails, or the message is
// longer than `max_size` bytes. The error texts are the system's, or say which of these
// happened.
void read_pipe_message_async(const std::string& path, std::size_t max_size, GCancellable* cancellable,
                             GAsyncReadyCallback callback, gpointer user_data);
// The message; sets `error` (and returns empty text) on failure.
SecretText read_pipe_message_finish(GAsyncResult* result, GError** error);

// The same as a future.
rt::Future<SecretText> read_pipe_message(std::string path, std::size_t max_size = kMaxPipeMessageSize);

}  // namespace corvanes::sso
