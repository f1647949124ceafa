#pragma once

// The sending instance's end of the SSO hand-over: writes one SsoInfo into the pipe of the
// instance that waits for it.
//
//   SsoResumeClient client(sso_pipe_path(info.sso_state));
//   if (client.open()) {                          // something exists at the path
//     auto sent = co_await client.send_task(info);  // Result<void>
//     ...
//   }
//
// Only a named pipe of this user that nobody else may open is written to, and only while its
// reader has it open: with no reader the send fails at once with the system's error text
// ("No such device or address") instead of waiting. A reader that has the pipe open but does
// not read leaves the send waiting for room in the pipe, for at most the write time limit;
// send_task waits on the main context and never blocks its thread.

#include <chrono>
#include <string>

#include "common/glib/rt/future.hpp"
#include "common/result.hpp"
#include "protocol/sso_info.hpp"

namespace corvanes::sso {

class SsoResumeClient {
 public:
  static constexpr std::chrono::milliseconds kDefaultWriteTimeout{10'000};

  explicit SsoResumeClient(std::string path, std::chrono::milliseconds write_timeout = kDefaultWriteTimeout);

  const std::string& path() const noexcept { return path_; }
  bool is_open() const noexcept { return open_; }

  // Marks the client open when anything at all exists at the path (a dangling link
  // included); returns the open flag. Never clears it and never creates anything.
  bool open();

  // Writes the compact JSON text of `info` (serialize_sso_info) into the pipe and closes it,
  // on the thread-default main context: the pipe is opened non-blocking, and whenever it is
  // full the send waits for room from the context, never blocking the thread. Completes with
  // "Cannot send SSO info when client is not open!" when not open; with a "Refusing to write
  // to ...: ..." text when the path is not a named pipe of this user closed to group and
  // others (nothing is opened or written then); with the system's error text when opening or
  // writing fails (no reader: "No such device or address"; the reader went away: "Broken
  // pipe"); or with "Timed out writing to the named pipe" once the write time limit has
  // passed since the start. Dropping the future (or cancelling it) stops the send and closes
  // the pipe.
  //
  // The pipe is never followed through a symbolic link. Writing to a pipe whose reader has
  // gone raises SIGPIPE: the programs ignore that signal, so the write fails instead.
  rt::Future<void> send_task(const protocol::SsoInfo& info) const;

  // The same send for a caller that may block: waits on a private main context and returns the
  // outcome, after at most the write time limit.
  Result<void> send(const protocol::SsoInfo& info) const;

 private:
  std::string path_;
  std::chrono::milliseconds write_timeout_;
  bool open_ = false;
};

}  // namespace corvanes::sso
