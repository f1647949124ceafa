#pragma once

// The sending instance's end of the SSO hand-over: writes one SsoInfo into the pipe of the
// instance that waits for it.
//
//   SsoResumeClient client(sso_pipe_path(info.sso_state));
//   if (client.open()) {                     // something exists at the path
//     auto sent = client.send(info);         // Result<void>
//     ...
//   }
//
// Only a named pipe of this user that nobody else may open is written to, and only while its
// reader has it open: with no reader the send fails at once with the system's error text
// ("No such device or address") instead of waiting. The write itself gives up after a time
// limit, so a send never hangs.

#include <chrono>
#include <string>

#include "protocol/sso_info.hpp"
#include "common/glib/rt/future.hpp"
#include "common/result.hpp"

namespace corvanes::sso_ipc {

class SsoResumeClient {
 public:
  static constexpr std::chrono::milliseconds kDefaultWriteTimeout{10'000};

  explicit SsoResumeClient(std::string path,
                           std::chrono::milliseconds write_timeout = kDefaultWriteTimeout);

  const std::string& path() const noexcept { return path_; }
  bool is_open() const noexcept { return open_; }

  // Marks the client open when anything at all exists at the path (a dangling link
  // included); returns the open flag. Never clears it and never creates anything.
  bool open();

  // Writes the compact JSON text of `info` (serialize_sso_info) into the pipe and closes it,
  // blocking the caller for at most the write time limit. Fails with "Cannot send SSO info
  // when client is not open!" when not open; with a "Refusing to write to ..." text when the
  // path is not a named pipe of this user closed to group and others (nothing is opened or
  // written then); with the system's error text when opening or writing fails (no reader:
  // "No such device or address"); or when the time limit passes mid-write.
  //
  // The pipe is never followed through a symbolic link. Writing to a pipe whose reader has
  // gone raises SIGPIPE: the programs ignore that signal, so the write fails with "Broken pipe".
  Result<void> send(const protocol::SsoInfo& info) const;

  // send() on GLib's worker pool, as a future of the calling thread's main context.
  rt::Future<void> send_task(protocol::SsoInfo info) const;

 private:
  std::string path_;
  std::chrono::milliseconds write_timeout_;
  bool open_ = false;
};

}  // namespace corvanes::sso_ipc
