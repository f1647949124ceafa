#pragma once

// An outside launcher for whole-program tests: it starts a program (the client in embedded
// mode) with pipes on its standard input and output and speaks the launcher protocol with it
// one step at a time, each step with a time limit of its own. Lines the program writes without
// the launcher prefix are kept apart.

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/result.hpp"
#include "tests/support/subprocess.hpp"

namespace corvanes::e2e {

class FakeLauncher {
 public:
  // How long one step may take before it fails.
  static constexpr std::chrono::milliseconds kStepLimit = std::chrono::seconds(30);

  // Environment changes for the program: a value sets the variable, none removes it.
  using EnvChanges = testing::EnvChanges;

  // Starts `argv` (the program first) with the launcher's pipes on its standard input and output;
  // its standard error is the test's, or goes to the file `stderr_path` when one is given.
  static Result<std::unique_ptr<FakeLauncher>> start(const std::vector<std::string>& argv, const EnvChanges& env,
                                                     const std::string& stderr_path = {});
  // Ends the program if it still runs.
  ~FakeLauncher();
  FakeLauncher(const FakeLauncher&) = delete;
  FakeLauncher& operator=(const FakeLauncher&) = delete;

  // Writes one launcher line: the prefix, the envelope of `type` with `message`, a line feed.
  Result<void> send(std::string_view type, std::string_view message);
  // Writes bytes as they are.
  Result<void> send_raw(std::string_view bytes);
  // Closes the program's standard input.
  void close_input();

  // The next line the program wrote with the launcher prefix, whole and without its line feed;
  // an error at the end of its output or when `limit` passes first.
  Result<std::string> next_line(std::chrono::milliseconds limit = kStepLimit);
  // The program's other output lines so far.
  std::vector<std::string> other_lines() const;

  // Waits until the program has ended; its exit status, or an error when it was killed by a
  // signal or `limit` passed.
  Result<int> wait_for_exit(std::chrono::milliseconds limit = kStepLimit);
  bool running() const;
  // The program's process id, as text ("" once it has ended).
  std::string pid() const;
  // The program's own connection to the session bus, by its unique name: the connection of its
  // process that serves the object `object_path`. An error when none does within `limit`. (A
  // client in embedded mode owns no well-known name on the bus.)
  Result<std::string> bus_name(const char* object_path, std::chrono::milliseconds limit = kStepLimit) const;

  struct State;

 private:
  explicit FakeLauncher(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The unique names on the session bus of the connections of process `pid` that serve the
// actions of an object at `path` (a program's own connection, also where it owns no name).
std::vector<std::string> connections_serving(GDBusConnection* bus, guint32 pid, const char* path);

}  // namespace corvanes::e2e
