#pragma once

// The waiting instance's end of the SSO hand-over: a named pipe that a second client instance
// writes one SsoInfo into.
//
//   SsoResumeServer server(sso_pipe_path(state));
//   if (auto opened = server.open(); !opened) ...;     // creates the pipe
//   auto info = co_await server.retrieve();            // Result<protocol::SsoInfo>
//   server.close();                                    // removes the pipe
//
// A plain value: copies share the path and the pipe they created, each with its own open
// flag. Used on the thread that runs its main context.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "common/glib/rt/future.hpp"
#include "common/result.hpp"
#include "protocol/sso_info.hpp"

namespace corvanes::sso {

class SsoResumeServer {
 public:
  // How the server looks at the pipe it has just made: lstat, or a stand-in in tests.
  using LookFunction = int (*)(const char* path, struct stat* status);

  explicit SsoResumeServer(std::string path, LookFunction look = ::lstat);

  const std::string& path() const noexcept { return path_; }
  bool is_open() const noexcept { return open_; }

  // Creates the named pipe with permission bits 0700 (the process's file-creation mask applies
  // on top) and marks the server open; does nothing when already open. A failed creation (the
  // path exists, the folder is missing or not writable) returns the system's error text and
  // leaves the server closed. The new pipe is looked at once made; when that fails (the
  // system's error text) or finds anything but a named pipe of this user closed to group and
  // others ("Refusing to use {path}: {reason}"), the pipe is removed again before the failure
  // is returned, and the server stays closed.
  Result<void> open();

  // Removes the pipe this server created and marks the server closed. Only that pipe is ever
  // removed: when the path is gone or now holds something else, this logs that closing has no
  // effect and succeeds without changing the open flag. A failed removal returns "Could not
  // close named pipe: {}" and the server stays open.
  Result<void> close();

  // Waits on the thread-default main context until a writer has opened the pipe, written and
  // closed it, and parses the text as an SsoInfo. Fails with "Cannot retrieve SSO Info from
  // closed server", "Could not read a message from the named pipe: {}" (which includes a
  // message longer than kMaxPipeMessageSize) or "Cannot parse received JSON into SsoInfo: {}".
  // There is no time limit; dropping the future stops the read and closes the pipe's reading
  // end (on the context's next iteration), so that a late writer fails instead of waiting.
  rt::Future<protocol::SsoInfo> retrieve() const;

 private:
  std::string path_;
  LookFunction look_;
  bool open_ = false;
  // The pipe this server created.
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace corvanes::sso
