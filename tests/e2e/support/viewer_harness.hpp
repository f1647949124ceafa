#pragma once

// Whole-program tests of a program on the SDK stand-in (vyxclient, or a small test client): starts
// it on the test's X display with a scenario file and a control socket of its own, reads its
// "streaming-process-msg:" lines with the client's status-line reader, waits on them with bounded
// time-outs, drives the stand-in through its control socket as vyx-standin-ctl does (in the test
// process, or by running the program itself), takes screenshots and sends input with xdotool.
// The program gets a temporary HOME and XDG folders; everything started is stopped.

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/corvane_interface.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/subprocess.hpp"
#include "tests/support/temp_folder.hpp"

namespace corvanes::testing {

// One status line the program wrote, as the client reads it.
struct StatusLine {
  protocol::CorvaneMessageType type = protocol::CorvaneMessageType::Other;
  protocol::CorvaneInterface envelope;
};

class ViewerHarness {
 public:
  struct Options {
    // The program and its arguments.
    std::vector<std::string> argv;
    // The scenario's JSON text; none: VYX_STANDIN_SCENARIO is unset (the built-in demo plays
    // unless `demo` is false).
    std::optional<std::string> scenario;
    bool demo = false;
    // Whether the program gets a control socket.
    bool control = true;
    // A vyx-standin-ctl program that ctl() runs; empty: ctl() does its exchange in the test
    // process (sdk/tools' standin_control_client), with the same answers and status.
    std::string ctl_program;
    // Further environment changes.
    EnvChanges env;
    // Runs the program as this user (the caller must be allowed to switch users).
    std::optional<uid_t> run_as;
    // Standard error goes to this file (created or truncated); none: the test's own.
    std::optional<std::string> stderr_path;
  };

  explicit ViewerHarness(Options options);
  ~ViewerHarness();
  ViewerHarness(const ViewerHarness&) = delete;
  ViewerHarness& operator=(const ViewerHarness&) = delete;

  // Starts the program and, with a control socket, waits until the socket answers (or the
  // program has ended already); false with the reason in `error`.
  bool start(std::string* error);

  const TempFolder& folder() const { return folder_; }
  const std::string& control_socket() const { return control_socket_; }

  // Every status line read so far, and the other lines of standard output (there should be
  // none: standard output is the status-line channel).
  const std::vector<StatusLine>& status_lines() const { return status_lines_; }
  const std::vector<std::string>& other_lines() const { return other_lines_; }
  // Every line of standard output as it was written, status lines included.
  const std::vector<std::string>& output_lines() const { return output_lines_; }

  // Waits until a status line (read from `from_index` on) matches; answers it, or nothing when
  // the time-out passed or the program's output ended first.
  std::optional<StatusLine> wait_for(const std::function<bool(const StatusLine&)>& match,
                                     std::chrono::milliseconds timeout = kWaitLimit);
  // A Streaming line whose status starts with `prefix`: the status.
  std::optional<std::string> wait_for_streaming(std::string_view prefix,
                                                std::chrono::milliseconds timeout = kWaitLimit);
  // The payload of the CorvaneDisconnected line.
  std::optional<std::string> wait_for_disconnected(std::chrono::milliseconds timeout = kWaitLimit);
  // Waits for the program to exit; its exit status, or nothing on time-out.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = kWaitLimit);

  // vyx-standin-ctl with these arguments against the program's socket: answers its standard
  // output (each answer line with its line end) and sets `status` to its exit status. `input` is
  // its standard input (for "-"). The program's output is read on meanwhile.
  std::string ctl(const std::vector<std::string>& args, int* status = nullptr, const std::string& input = "");
  // One JSON command through ctl(); the answer line.
  std::string command(const std::string& json, int* status = nullptr);

  // A PNG of the whole X screen; false when it cannot be taken.
  bool screenshot(const std::string& png_path);
  // Runs xdotool with these arguments on the test's display; its exit status.
  int xdotool(const std::vector<std::string>& args);

 private:
  // ctl() without a ctl_program: `args` are the whole command line.
  std::string ctl_in_process(std::vector<std::string> args, int* status, const std::string& input);
  void read_next();
  static void on_line(GObject* source, GAsyncResult* result, gpointer data);
  static void on_exit(GObject* source, GAsyncResult* result, gpointer data);

  Options options_;
  TempFolder folder_;
  std::string control_socket_;
  GSubprocess* process_ = nullptr;
  GDataInputStream* output_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  std::vector<StatusLine> status_lines_;
  std::vector<std::string> other_lines_;
  std::vector<std::string> output_lines_;
  std::size_t matched_ = 0;
  bool output_ended_ = false;
  std::optional<int> exit_status_;
};

}  // namespace corvanes::testing
