#include "tests/e2e/support/viewer_harness.hpp"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "sdk/tools/standin_control_client.hpp"

namespace corvanes::testing {

namespace {

constexpr std::chrono::milliseconds kStopLimit = std::chrono::seconds(10);
constexpr unsigned kCtlTimeoutSeconds = 30;
// The limit of one ctl(): the exchange's own time-out bounds each wait on the socket.
constexpr std::chrono::seconds kCtlRunLimit(3 * kCtlTimeoutSeconds);

void switch_user(gpointer data) {
  auto uid = static_cast<uid_t>(GPOINTER_TO_UINT(data));
  // In the child between fork and exec: only async-signal-safe calls.
  if (setgid(static_cast<gid_t>(uid)) != 0 || setuid(uid) != 0) _exit(126);
}

}  // namespace

ViewerHarness::ViewerHarness(Options options) : options_(std::move(options)) { cancellable_ = g_cancellable_new(); }

ViewerHarness::~ViewerHarness() {
  if (process_ && !exit_status_) {
    g_subprocess_send_signal(process_, SIGTERM);
    if (!wait_for_exit(kStopLimit)) {
      g_subprocess_force_exit(process_);
      wait_for_exit(kStopLimit);
    }
  }
  g_cancellable_cancel(cancellable_);
  drain();
  if (output_) g_object_unref(output_);
  if (process_) g_object_unref(process_);
  g_object_unref(cancellable_);
}

bool ViewerHarness::start(std::string* error) {
  EnvChanges env;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
    std::string path = folder_ / (std::string("env-") + name);
    g_mkdir_with_parents(path.c_str(), 0700);
    env.emplace_back(name, path);
  }
  if (options_.scenario) {
    std::string path = folder_ / "scenario.json";
    std::ofstream(path) << *options_.scenario;
    env.emplace_back("VYX_STANDIN_SCENARIO", path);
  } else {
    env.emplace_back("VYX_STANDIN_SCENARIO", std::nullopt);
  }
  env.emplace_back("VYX_STANDIN_DEMO", options_.demo ? std::optional<std::string>("1") : std::string("0"));
  if (options_.control) {
    std::string folder = folder_ / "control";
    g_mkdir(folder.c_str(), 0700);
    control_socket_ = folder + "/socket";
    env.emplace_back("VYX_STANDIN_CONTROL", control_socket_);
  } else {
    env.emplace_back("VYX_STANDIN_CONTROL", std::nullopt);
  }
  if (options_.run_as) {
    // The user's own folders.
    for (const auto& [name, value] : env) {
      if (value && g_str_has_prefix(value->c_str(), folder_.path().c_str())) {
        if (chown(value->c_str(), *options_.run_as, *options_.run_as) != 0) {
        }
      }
    }
    if (chown(folder_.path().c_str(), *options_.run_as, *options_.run_as) != 0) {
    }
    if (options_.control && chown((folder_ / "control").c_str(), *options_.run_as, *options_.run_as) != 0) {
      *error = "the control folder cannot be given to the user";
      return false;
    }
  }
  for (const auto& change : options_.env) env.push_back(change);

  auto launcher = subprocess_launcher(G_SUBPROCESS_FLAGS_STDOUT_PIPE, env);
  if (options_.stderr_path) g_subprocess_launcher_set_stderr_file_path(launcher.get(), options_.stderr_path->c_str());
  if (options_.run_as) {
    g_subprocess_launcher_set_child_setup(launcher.get(), switch_user, GUINT_TO_POINTER(*options_.run_as), nullptr);
  }
  std::vector<const char*> argv;
  for (const auto& arg : options_.argv) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  GError* gerror = nullptr;
  process_ = g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &gerror);
  if (!process_) {
    *error = gerror->message;
    g_error_free(gerror);
    return false;
  }
  output_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
  g_data_input_stream_set_newline_type(output_, G_DATA_STREAM_NEWLINE_TYPE_LF);
  g_subprocess_wait_async(process_, cancellable_, on_exit, this);
  read_next();
  if (options_.control) {
    // The socket is ready once it answers.
    bool ready = run_until([&] {
      if (exit_status_) return true;
      // Any answer will do: a refused user is answered too.
      int status = -1;
      if (g_file_test(control_socket_.c_str(), G_FILE_TEST_EXISTS)) command(R"({"op":"ping"})", &status);
      return status == 0 || status == 1;
    });
    // A program that already ended has started; its output and exit status tell the rest.
    if (!ready) {
      *error = "the control socket did not answer";
      return false;
    }
  }
  return true;
}

void ViewerHarness::read_next() {
  g_data_input_stream_read_line_async(output_, G_PRIORITY_DEFAULT, cancellable_, on_line, this);
}

void ViewerHarness::on_line(GObject* source, GAsyncResult* result, gpointer data) {
  gsize length = 0;
  GError* error = nullptr;
  char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  auto* self = static_cast<ViewerHarness*>(data);
  if (!line) {
    if (error) g_error_free(error);
    self->output_ended_ = true;
    return;
  }
  std::string_view text(line, length);
  self->output_lines_.emplace_back(text);
  if (text.substr(0, protocol::kStatusLinePrefix.size()) == protocol::kStatusLinePrefix) {
    auto envelope = protocol::parse_corvane_interface_json(text.substr(protocol::kStatusLinePrefix.size()));
    if (envelope.ok()) {
      StatusLine status;
      status.type = protocol::corvane_message_type_from_name(envelope.value().message_type);
      status.envelope = std::move(envelope.value());
      self->status_lines_.push_back(std::move(status));
    } else {
      self->other_lines_.emplace_back(text);
    }
  } else {
    self->other_lines_.emplace_back(text);
  }
  g_free(line);
  self->read_next();
}

void ViewerHarness::on_exit(GObject* source, GAsyncResult* result, gpointer data) {
  if (!g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr)) return;  // cancelled
  auto* self = static_cast<ViewerHarness*>(data);
  self->exit_status_ = g_subprocess_get_if_exited(G_SUBPROCESS(source))
                           ? g_subprocess_get_exit_status(G_SUBPROCESS(source))
                           : 128 + g_subprocess_get_term_sig(G_SUBPROCESS(source));
}

std::optional<StatusLine> ViewerHarness::wait_for(const std::function<bool(const StatusLine&)>& match,
                                                  std::chrono::milliseconds timeout) {
  std::optional<StatusLine> found;
  run_until(
      [&] {
        for (; matched_ < status_lines_.size(); ++matched_) {
          if (match(status_lines_[matched_])) {
            found = status_lines_[matched_++];
            return true;
          }
        }
        return output_ended_;
      },
      timeout);
  return found;
}

std::optional<std::string> ViewerHarness::wait_for_streaming(std::string_view prefix,
                                                             std::chrono::milliseconds timeout) {
  std::optional<std::string> status;
  wait_for(
      [&](const StatusLine& line) {
        if (line.type != protocol::CorvaneMessageType::Streaming) return false;
        auto record = protocol::parse_corvane_streaming_status_json(line.envelope.payload);
        if (!record.ok() || record.value().status.substr(0, prefix.size()) != prefix) return false;
        status = record.value().status;
        return true;
      },
      timeout);
  return status;
}

std::optional<std::string> ViewerHarness::wait_for_disconnected(std::chrono::milliseconds timeout) {
  auto line = wait_for([](const StatusLine& l) { return l.type == protocol::CorvaneMessageType::CorvaneDisconnected; },
                       timeout);
  if (!line) return std::nullopt;
  return line->envelope.payload;
}

std::optional<int> ViewerHarness::wait_for_exit(std::chrono::milliseconds timeout) {
  if (!process_) return std::nullopt;
  run_until([&] { return exit_status_.has_value(); }, timeout);
  return exit_status_;
}

namespace {

// One run of vyx-standin-ctl, shared with its completion callback, which frees it when the
// caller gave up waiting.
struct CtlRun {
  bool done = false;
  bool abandoned = false;
  int status = -1;
  std::string out;
};

void on_ctl_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<CtlRun*>(data);
  char* out = nullptr;
  g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, nullptr, nullptr);
  GSubprocess* process = G_SUBPROCESS(source);
  run->status = g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
  run->out = out ? out : "";
  g_free(out);
  run->done = true;
  if (run->abandoned) delete run;
}

// One exchange in the test process, what vyx-standin-ctl would do with the same arguments and
// standard input. It is the data of the GTask that runs it on a worker thread, so it lives as
// long as that thread or a caller still holds the task.
struct Exchange {
  std::vector<std::string> args;
  std::istringstream input;
  int status = -1;
  std::string out;
  std::string errors;
};

void run_exchange(GTask* task, gpointer, gpointer data, GCancellable* cancellable) {
  auto* exchange = static_cast<Exchange*>(data);
  standin_control::Streams streams;
  streams.read_line = [exchange](std::string& line) { return static_cast<bool>(std::getline(exchange->input, line)); };
  streams.write_answer = [exchange](const std::string& answer) { exchange->out += answer + "\n"; };
  streams.write_error = [exchange](const std::string& message) { exchange->errors += message; };
  exchange->status = standin_control::run(exchange->args, "", streams, cancellable);
  g_task_return_boolean(task, TRUE);
}

// The task's callback has nothing to do: the task is complete once it ran, on the caller's context.
void on_exchange_done(GObject*, GAsyncResult*, gpointer) {}

}  // namespace

std::string ViewerHarness::ctl(const std::vector<std::string>& args, int* status, const std::string& input) {
  // vyx-standin-ctl (or the exchange in process) bounds each wait on the socket itself, by the
  // tests' time-out scale.
  const std::string timeout = std::to_string(scaled_seconds(kCtlTimeoutSeconds));
  std::vector<std::string> full_args{"--socket", control_socket_, "--timeout", timeout};
  full_args.insert(full_args.end(), args.begin(), args.end());
  // Either way the program's output is read on while the command runs: a program that writes
  // status lines meanwhile (a token rotation every few milliseconds) would otherwise fill its
  // output pipe, stop in that write and leave its control socket unanswered.
  if (options_.ctl_program.empty()) return ctl_in_process(std::move(full_args), status, input);

  std::vector<const char*> argv{options_.ctl_program.c_str()};
  for (const auto& arg : full_args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_newv(
      argv.data(), static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDIN_PIPE),
      &error);
  if (!process) {
    if (status) *status = -1;
    std::string message = error->message;
    g_error_free(error);
    return message;
  }
  auto* run = new CtlRun();
  g_subprocess_communicate_utf8_async(process, input.c_str(), nullptr, on_ctl_done, run);
  // vyx-standin-ctl gives up by itself well within this; a run past it is stopped.
  if (!run_until([&] { return run->done; }, kCtlRunLimit)) {
    g_subprocess_force_exit(process);
    run_until([&] { return run->done; }, kStopLimit);
  }
  std::string text;
  if (run->done) {
    if (status) *status = run->status;
    text = std::move(run->out);
    delete run;
  } else {
    if (status) *status = -1;
    run->abandoned = true;
  }
  g_object_unref(process);
  return text;
}

std::string ViewerHarness::ctl_in_process(std::vector<std::string> args, int* status, const std::string& input) {
  auto* exchange = new Exchange();
  exchange->args = std::move(args);
  exchange->input.str(input);
  GCancellable* cancellable = g_cancellable_new();
  GTask* task = g_task_new(nullptr, cancellable, on_exchange_done, nullptr);
  g_task_set_task_data(task, exchange, [](gpointer data) { delete static_cast<Exchange*>(data); });
  // The blocking exchange runs on a worker thread while this thread's context is iterated. It
  // gives up by itself well within the limit; one past it is cancelled.
  g_task_run_in_thread(task, run_exchange);
  if (!run_until([&] { return g_task_get_completed(task); }, kCtlRunLimit)) {
    g_cancellable_cancel(cancellable);
    run_until([&] { return g_task_get_completed(task); }, kStopLimit);
  }
  std::string text;
  if (g_task_get_completed(task)) {
    if (status) *status = exchange->status;
    text = std::move(exchange->out);
    // Where vyx-standin-ctl writes them: the test's standard error.
    std::cerr << exchange->errors;
  } else {
    // The worker keeps its own reference to the task, and so to the exchange, until it ends.
    if (status) *status = -1;
  }
  g_object_unref(task);
  g_object_unref(cancellable);
  return text;
}

std::string ViewerHarness::command(const std::string& json, int* status) {
  std::string out = ctl({"--json", json}, status);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool ViewerHarness::screenshot(const std::string& png_path) {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* picture = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (!picture) return false;
  bool saved = gdk_pixbuf_save(picture, png_path.c_str(), "png", nullptr, nullptr);
  g_object_unref(picture);
  return saved;
}

int ViewerHarness::xdotool(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"xdotool"};
  for (const auto& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  GSubprocess* process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, nullptr);
  if (!process) return -1;
  // Shared with the callback, which may outlive a wait that timed out.
  auto* status = new std::optional<int>();
  g_subprocess_wait_async(
      process, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* done = static_cast<std::optional<int>*>(data);
        g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
        *done =
            g_subprocess_get_if_exited(G_SUBPROCESS(source)) ? g_subprocess_get_exit_status(G_SUBPROCESS(source)) : -1;
      },
      status);
  if (!run_until([&] { return status->has_value(); })) {
    g_subprocess_force_exit(process);
    run_until([&] { return status->has_value(); });
  }
  int answer = status->value_or(-1);
  // Freed only once the callback ran; otherwise left to the process's end.
  if (status->has_value()) delete status;
  g_object_unref(process);
  return answer;
}

}  // namespace corvanes::testing
