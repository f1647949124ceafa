// The window's streaming child: its argument vector, its start, and the listener that reads
// its output (standard error merged in), acts on the viewer's status lines and tells the page
// when the stream is over.

#include "client/src/window/mirel_window_streaming.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "client/src/logging/log.hpp"
#include "client/src/telemetry/crash_reporter.hpp"
#include "client/src/window/mirel_window_bridge.hpp"
#include "client/src/window/mirel_window_private.hpp"
#include "client/src/window/status_line_reader.hpp"
#include "common/glib/rt/first_of.hpp"
#include "common/glib/rt/future.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/unique.hpp"
#include "protocol/action_records.hpp"
#include "protocol/launcher_protocol.hpp"
#include "protocol/private_arguments.hpp"
#include "protocol/rtc_channel_message.hpp"
#include "protocol/viewer_child.hpp"
#include "protocol/viewer_options.hpp"

namespace corvanes::window {
namespace {

constexpr auto kStreamingLog = logging::LogTarget::client("client::window");

std::string program_path(const char* key) {
  return glib::string_setting(glib::open_settings(config::settings::kProgramsSchema).get(), key);
}

// A pipe whose reading end holds `bytes` followed by the end of the data: the writing end is
// written and closed here, before any child exists, so the child reads everything and then the
// end whatever the client does meanwhile. Both ends are closed on exec. Made just before the
// start, the reading end takes descriptor 3 whenever that number is free, so the descriptors the
// launcher makes for the start never sit where the child set-up puts the reading end.
class HandOverPipe {
 public:
  HandOverPipe() = default;
  HandOverPipe(const HandOverPipe&) = delete;
  HandOverPipe& operator=(const HandOverPipe&) = delete;
  ~HandOverPipe() { close_end(read_end_); }

  Result<void> fill(std::string_view bytes) {
    if (bytes.size() > protocol::kPrivateArgumentsLimit)
      return Error(fmt::format("The stream request's words take {} bytes, more than the viewer takes ({})",
                               bytes.size(), protocol::kPrivateArgumentsLimit));
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return system_error("Could not make the pipe for the viewer's arguments");
    read_end_ = ends[0];
    int write_end = ends[1];
    // Neither end may take a standard descriptor's number, which the child's pipes replace.
    for (int* end : {&read_end_, &write_end}) {
      if (*end > STDERR_FILENO) continue;
      const int moved = ::fcntl(*end, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      const int saved = errno;
      ::close(*end);
      *end = moved;
      errno = saved;
      if (moved < 0) {
        close_end(write_end);
        return system_error("Could not make the pipe for the viewer's arguments");
      }
    }
    Result<void> written = write_all(write_end, bytes);
    close_end(write_end);
    return written;
  }

  int read_end() const { return read_end_; }

  // Runs in the child between fork and exec: only async-signal-safe calls. The reading end
  // becomes the child's descriptor kPrivateArgumentsDescriptor, left open across exec.
  static void child_setup(gpointer data) {
    const int end = GPOINTER_TO_INT(data);
    constexpr int target = protocol::kPrivateArgumentsDescriptor;
    if (end == target)
      ::fcntl(target, F_SETFD, ::fcntl(target, F_GETFD) & ~FD_CLOEXEC);
    else
      ::dup2(end, target);
  }

 private:
  static Error system_error(std::string_view what, int code = errno) {
    return Error(G_IO_ERROR, g_io_error_from_errno(code), fmt::format("{}: {}", what, g_strerror(code)));
  }
  static void close_end(int& end) {
    if (end >= 0) ::close(end);
    end = -1;
  }
  // The pipe takes everything at once (made larger when the words need it), or the words do not
  // go: the writing end never waits for a reader.
  static Result<void> write_all(int end, std::string_view bytes) {
    if (::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK) != 0)
      return system_error("Could not write the viewer's arguments");
    const int capacity = ::fcntl(end, F_GETPIPE_SZ);
    if (capacity >= 0 && bytes.size() > static_cast<std::size_t>(capacity) &&
        ::fcntl(end, F_SETPIPE_SZ, static_cast<int>(bytes.size())) < 0) {
      const int code = errno;
      return system_error(fmt::format("The viewer's arguments ({} bytes) do not fit into a pipe", bytes.size()), code);
    }
    while (!bytes.empty()) {
      const ssize_t written = ::write(end, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return system_error("Could not write the viewer's arguments");
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
  }

  int read_end_ = -1;
};

// Starts `arguments` with the window's launcher; the child's output goes to `listen`. With
// `private_arguments` the child finds them on its descriptor kPrivateArgumentsDescriptor.
Result<void, StreamingLaunchError> launch_child(
    MirelWindow* window, const std::vector<std::string>& arguments, const std::optional<SecretText>& private_arguments,
    std::string_view failure, rt::Task<> (*listen)(glib::WeakRef<MirelWindow>, glib::Ref<GSubprocess>)) {
  GSubprocessLauncher* launcher = priv(window).subprocess_launcher.get();
  HandOverPipe pipe;
  if (private_arguments) {
    if (auto filled = pipe.fill(private_arguments->as_str()); !filled)
      return StreamingLaunchError{std::string(failure), filled.error()};
    // Only for this start: the launcher is the window's for every child.
    g_subprocess_launcher_set_child_setup(launcher, HandOverPipe::child_setup, GINT_TO_POINTER(pipe.read_end()),
                                          nullptr);
  }
  std::vector<const gchar*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  glib::Unique<GError> error;
  auto child = glib::adopt_ref(g_subprocess_launcher_spawnv(launcher, argv.data(), error.out()));
  if (private_arguments) g_subprocess_launcher_set_child_setup(launcher, nullptr, nullptr, nullptr);
  if (!child) return StreamingLaunchError{std::string(failure), Error::from_gerror(error.get())};
  rt::spawn_local(listen(glib::WeakRef<MirelWindow>(window), child));
  window->set_streaming_child(child.get());
  return {};
}

rt::Future<glib::Unique<GBytes>> read_chunk(glib::Ref<GInputStream> stream) {
  return rt::Future<glib::Unique<GBytes>>(
      [stream](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        g_input_stream_read_bytes_async(stream.get(), kChildOutputReadSize, G_PRIORITY_DEFAULT, cancellable, done,
                                        data);
      },
      [](GObject* source, GAsyncResult* result, GError** error) {
        return glib::Unique<GBytes>(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error));
      });
}

rt::Future<void> wait_for_child(glib::Ref<GSubprocess> child) {
  return rt::Future<void>([child](GCancellable* cancellable, GAsyncReadyCallback done,
                                  gpointer data) { g_subprocess_wait_async(child.get(), cancellable, done, data); },
                          [](GObject* source, GAsyncResult* result, GError** error) {
                            return g_subprocess_wait_finish(G_SUBPROCESS(source), result, error);
                          });
}

void send_page(MirelWindow* window, const protocol::RTCChannelMessage& message) {
  send_to_web_page(*window, protocol::serialize_rtc_channel_message(message).as_str());
}

void notify_launcher(MirelWindow* window, protocol::StreamingEvent event, std::string_view name) {
  glib::Ref<launcher::MirelLauncherChannel> channel = window->launcher_channel();
  if (!channel) return;
  if (auto sent = channel->notify_streaming_event(event); !sent)
    logging::warn(kStreamingLog, "Could not send '{}' streaming event: {}", name, sent.error().message);
}

void on_open_my_corvane(MirelWindow* window, const protocol::OpenMyCorvane& geometry) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  WindowPosition position = centred_position(geometry, width, height);
  gtk_window_move(GTK_WINDOW(window), position.x, position.y);
  bring_to_front(window);
}

void on_metric(MirelWindow* window, protocol::CorvaneMetric metric) {
  logging::debug(kStreamingLog, "Received a metric publish request for {:?}", metric.operation);
  protocol::MetricMessage message;
  message.metric_operation = std::move(metric.operation);
  message.metric_name = std::move(metric.metric_name);
  message.value = std::move(metric.metric_value);
  message.dimensions = std::move(metric.dimensions);
  SecretText json = protocol::serialize_rtc_channel_message(
      protocol::make_request("PUBLISH_METRIC", protocol::Payload{std::move(message)}));
  logging::info(kStreamingLog, "{}", json.as_str());
  send_to_web_page(*window, json.as_str());
}

void on_crash_metric(MirelWindow* window, const protocol::PanicReport& report) {
  logging::error(kStreamingLog, "Received a crash metric publish request ");
  std::string json = telemetry::build_crash_metric_message(report);
  logging::error(kStreamingLog, "Sending crash metric publish request via RTC Channel");
  send_to_web_page(*window, json);
}

void on_streaming(MirelWindow* window, const protocol::CorvaneStreamingStatus& status) {
  logging::info(kStreamingLog, "Received streaming status message: {}",
                protocol::fmt_debug_corvane_streaming_status(status));
  window->stop_sso_info_wait();
  notify_launcher(window, protocol::StreamingEvent::Streaming, "Streaming");
  protocol::Payload payload = status.status == "success" ? protocol::Payload{protocol::ActionSuccess{"0"}}
                                                         : protocol::Payload{protocol::ActionFailure{}};
  send_page(window, protocol::make_response("STREAM", std::move(payload)));
}

// What one listener learns about its child besides the status lines' effects.
struct ChildWatch {
  // The child's last lines of its own output, each cut to kChildLastLineBytes.
  std::deque<std::string> last_lines;
  // Whether the child reported its disconnection reason ("CorvaneDisconnected").
  bool reported_disconnection = false;

  void keep(std::string line) {
    if (line.size() > kChildLastLineBytes) {
      std::size_t cut = kChildLastLineBytes;
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
      line.resize(cut);
      line += "...";
    }
    last_lines.push_back(std::move(line));
    if (last_lines.size() > kChildLastLines) last_lines.pop_front();
  }
};

// One whole line of the child's output: a status line is acted on, another line is kept.
void handle_line(MirelWindow* window, std::string_view raw, ChildWatch& watch) {
  if (std::optional<std::string> plain = plain_output_line(raw)) watch.keep(std::move(*plain));
  std::optional<StatusLineEvent> event = read_status_line(raw);
  if (!event) return;
  std::visit(
      [window, &watch](auto& what) {
        using T = std::decay_t<decltype(what)>;
        if constexpr (std::is_same_v<T, protocol::OpenMyCorvane>) {
          on_open_my_corvane(window, what);
        } else if constexpr (std::is_same_v<T, ChildDisconnected>) {
          logging::info(kStreamingLog, "Corvane disconnected");
          watch.reported_disconnection = true;
          set_streaming_status(window, what.reason);
        } else if constexpr (std::is_same_v<T, protocol::PanicReport>) {
          on_crash_metric(window, what);
        } else if constexpr (std::is_same_v<T, protocol::CorvaneMetric>) {
          on_metric(window, std::move(what));
        } else {
          on_streaming(window, what);
        }
      },
      *event);
}

// Logs how the child ended. An abnormal end (a signal, a non-zero status) is a warning followed
// by the child's last lines; when the child had not reported its disconnection reason, the page
// is to hear of a failure rather than of the normal end.
void report_child_end(MirelWindow* window, GSubprocess* child, const ChildWatch& watch) {
  bool abnormal = false;
  if (g_subprocess_get_if_signaled(child)) {
    int signal = g_subprocess_get_term_sig(child);
    logging::warn(kStreamingLog, "The sub-process was killed by signal {} ({})", signal, g_strsignal(signal));
    abnormal = true;
  } else if (g_subprocess_get_if_exited(child)) {
    int status = g_subprocess_get_exit_status(child);
    if (status == 0) {
      logging::info(kStreamingLog, "The sub-process exited with status 0");
    } else {
      logging::warn(kStreamingLog, "The sub-process exited with status {}", status);
      abnormal = true;
    }
  }
  if (!abnormal) return;
  if (watch.last_lines.empty()) {
    logging::warn(kStreamingLog, "The sub-process wrote nothing besides its status lines");
  } else {
    logging::warn(kStreamingLog, "The sub-process's last {} line(s) of output:", watch.last_lines.size());
    for (const std::string& line : watch.last_lines) logging::warn(kStreamingLog, "SubProcess: {}", line);
  }
  if (!watch.reported_disconnection) {
    logging::warn(kStreamingLog,
                  "The sub-process ended without reporting a disconnection reason; the stream ended with {}",
                  kUnexpectedEndCode);
    set_streaming_status(window, kUnexpectedEndCode);
  }
}

// The viewer's argument vector, with where the stream request's words lie in it.
struct ViewerArguments {
  std::vector<std::string> arguments;
  std::size_t inputs_first = 0;
  std::size_t inputs_count = 0;
};

// Leaves out of `built` the words after which the viewer would not read words appended at the
// end as the options they are: the word "--", after which every word is a connection target, and
// an option that takes a value standing last without one, which would take the next word as its
// value ("--log-level --presentation-mode kiosk" is a log level and a target). The words are read
// as the viewer's option parser reads them, from the first one after the program, so a value
// given to an option is never taken for an option itself. How many were left out.
std::size_t leave_out_what_would_swallow_the_last_words(ViewerArguments& built) {
  std::vector<std::string>& arguments = built.arguments;
  std::vector<bool> left_out(arguments.size(), false);
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view word = arguments[i];
    if (word == "--") {
      left_out[i] = true;
      continue;
    }
    if (!word.starts_with("--") || word.find('=') != std::string_view::npos) continue;
    if (!protocol::viewer_option_takes_a_value(word.substr(2))) continue;
    if (i + 1 < arguments.size())
      ++i;  // its value
    else
      left_out[i] = true;
  }
  const std::size_t inputs_end = built.inputs_first + built.inputs_count;
  std::size_t before_inputs = 0, in_inputs = 0;
  std::vector<std::string> kept;
  kept.reserve(arguments.size());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (!left_out[i]) {
      kept.push_back(std::move(arguments[i]));
    } else if (i < built.inputs_first) {
      ++before_inputs;
    } else if (i < inputs_end) {
      ++in_inputs;
    }
  }
  arguments = std::move(kept);
  built.inputs_first -= before_inputs;
  built.inputs_count -= in_inputs;
  return static_cast<std::size_t>(std::count(left_out.begin(), left_out.end(), true));
}

ViewerArguments build_viewer_arguments(const std::string& program, const config::CliArgs& cli_args,
                                       const config::ConnectionConfig& connection_config,
                                       std::string_view stream_inputs, protocol::PresentationMode presentation) {
  const char* level = "info";
  if (cli_args.l3 || cli_args.l4) {
    level = "debug";
    logging::info(kStreamingLog, "YRP Protocol debug logging enabled successful.");
  }
  ViewerArguments built;
  std::vector<std::string>& arguments = built.arguments;
  arguments = {program,
               "--log-level",
               level,
               "--disable-prompt-reconnect",
               "--disable-quic-probe",
               "--connection-block-retry-attempts",
               "30"};
  auto append = [&arguments](std::vector<std::string> words) {
    for (std::string& word : words) arguments.push_back(std::move(word));
  };
  if (cli_args.client_options) append(split_words(*cli_args.client_options));
  built.inputs_first = arguments.size();
  append(split_words(stream_inputs));
  built.inputs_count = arguments.size() - built.inputs_first;
  if (connection_config.streaming_transport() == protocol::StreamingTransport::WebSocket) {
    arguments.push_back("--transport");
    arguments.push_back("websocket");
    if (connection_config.streaming_settings &&
        g_settings_get_boolean(connection_config.streaming_settings.get(), config::settings::kUseProxyForTcp)) {
      arguments.push_back("--proxy");
      arguments.push_back(connection_config.resolve_proxy().to_proxy_string());
    }
  }
  // Last, so that no word of the client options or of the stream request can give the viewer
  // another presentation: of a repeated option the viewer takes the last. Nor can they keep the
  // viewer from reading these last words as its option: what would take them as a value or as
  // connection targets is left out.
  if (presentation == protocol::PresentationMode::Kiosk) {
    if (const std::size_t count = leave_out_what_would_swallow_the_last_words(built))
      logging::warn(kStreamingLog,
                    "Left out {} word(s) of the viewer's arguments that would have kept it from reading its kiosk "
                    "presentation",
                    count);
    arguments.push_back("--presentation-mode");
    arguments.push_back("kiosk");
  }
  return built;
}

rt::Task<> listen_task(glib::WeakRef<MirelWindow> window, glib::Ref<GSubprocess> child) {
  if (!window.lock()) co_return;
  Result<void> outcome = co_await subprocess_stdout_listener(window, std::move(child));
  if (!outcome) logging::error(kStreamingLog, "Listening to subprocess Failed: {}", outcome.error().message);
}

}  // namespace

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  std::size_t at = 0;
  std::size_t length = 0;
  while (at < text.size()) {
    if (is_space_at(text, at, length)) {
      if (!word.empty()) words.push_back(std::exchange(word, {}));
    } else {
      word.append(text.substr(at, length));
    }
    at += length;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::vector<std::string> streaming_viewer_arguments(const std::string& program, const config::CliArgs& cli_args,
                                                    const config::ConnectionConfig& connection_config,
                                                    std::string_view stream_inputs,
                                                    protocol::PresentationMode presentation) {
  return build_viewer_arguments(program, cli_args, connection_config, stream_inputs, presentation).arguments;
}

ViewerCommand streaming_viewer_command(const std::string& program, const config::CliArgs& cli_args,
                                       const config::ConnectionConfig& connection_config,
                                       std::string_view stream_inputs, protocol::PresentationMode presentation) {
  ViewerArguments built = build_viewer_arguments(program, cli_args, connection_config, stream_inputs, presentation);
  ViewerCommand command;
  if (built.inputs_count == 0) {
    command.arguments = std::move(built.arguments);
    return command;
  }
  const auto first = built.arguments.begin() + static_cast<std::ptrdiff_t>(built.inputs_first);
  const auto last = first + static_cast<std::ptrdiff_t>(built.inputs_count);
  std::vector<std::string> words(std::make_move_iterator(first), std::make_move_iterator(last));
  command.private_arguments = protocol::encode_private_arguments(words);
  for (std::string& word : words) wipe(word);
  command.arguments.assign(built.arguments.begin(), first);
  command.arguments.push_back(protocol::private_arguments_word());
  command.arguments.insert(command.arguments.end(), last, built.arguments.end());
  return command;
}

std::vector<std::string> pcoip_client_arguments(const std::string& program, const config::CliArgs& cli_args,
                                                std::string_view session_id, std::string_view connection_info,
                                                std::string_view blob) {
  std::vector<std::string> arguments = {program,
                                        "--login-mode",
                                        "Mirel",
                                        "--session-id",
                                        std::string(session_id),
                                        "--connection-info",
                                        std::string(connection_info),
                                        "--blob",
                                        std::string(blob)};
  if (cli_args.l3) {
    arguments.push_back("-l3");
    logging::info(kStreamingLog, "PCoIP Protocol l3 logging enabled successfully.");
  } else if (cli_args.l4) {
    arguments.push_back("-l4");
    logging::info(kStreamingLog, "PCoIP Protocol l4 logging enabled successfully.");
  }
  return arguments;
}

std::string streaming_viewer_path() { return program_path(config::settings::kVyxclientProgram); }
std::string pcoip_client_path() { return program_path(config::settings::kPcoipclientProgram); }

void set_streaming_status(MirelWindow* window, std::string_view text) { priv(window).streaming_status = text; }
const std::string& streaming_status(const MirelWindow* window) { return priv(window).streaming_status; }

Result<void, StreamingLaunchError> launch_streaming_viewer(MirelWindow* window, std::string_view stream_inputs) {
  set_streaming_status(window, "200");
  // A launcher that asked for kiosk presentation has it in the viewer too.
  glib::Ref<launcher::MirelLauncherChannel> channel = window->launcher_channel();
  const protocol::PresentationMode presentation =
      channel ? channel->presentation_mode() : protocol::PresentationMode::Normal;
  ViewerCommand command = streaming_viewer_command(streaming_viewer_path(), *window->cli_args(),
                                                   *window->connection_config(), stream_inputs, presentation);
  if (command.private_arguments)
    logging::debug(kStreamingLog,
                   "The stream request's words go to vyxclient on its descriptor {}, not on its command line",
                   protocol::kPrivateArgumentsDescriptor);
  logging::info(kStreamingLog, "Launching vyxclient...");
  return launch_child(window, command.arguments, command.private_arguments, kUnableToLaunchVyxclient,
                      listen_to_streaming_viewer_task);
}

Result<void, StreamingLaunchError> launch_pcoip_client(MirelWindow* window, std::string_view session_id,
                                                       std::string_view connection_info, std::string_view blob) {
  set_streaming_status(window, "200");
  std::vector<std::string> arguments =
      pcoip_client_arguments(pcoip_client_path(), *window->cli_args(), session_id, connection_info, blob);
  logging::info(kStreamingLog, "Launching pcoip client...");
  return launch_child(window, arguments, std::nullopt, kUnableToLaunchPcoipclient, listen_to_pcoip_client_task);
}

void bring_to_front(MirelWindow* self) {
  GtkWindow* window = GTK_WINDOW(self);
  gtk_window_deiconify(window);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_set_keep_above(window, FALSE);
  gtk_window_present(window);
}

void MirelWindow::disconnect_streaming() {
  if (!priv(this).streaming_child)
    logging::warn(kStreamingLog, "Disconnect corvane called when corvane is not being streamed");
}

WindowPosition centred_position(const protocol::OpenMyCorvane& geometry, int width, int height) {
  auto clamp = [](std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                     std::numeric_limits<std::int32_t>::max()));
  };
  std::int64_t x = std::int64_t{geometry.x} + geometry.w / 2 - width / 2;
  std::int64_t y = std::int64_t{geometry.y} + geometry.h / 2 - height / 2;
  return {clamp(x), clamp(y)};
}

rt::Task<> listen_to_streaming_viewer_task(glib::WeakRef<MirelWindow> window, glib::Ref<GSubprocess> child) {
  return listen_task(std::move(window), std::move(child));
}

rt::Task<> listen_to_pcoip_client_task(glib::WeakRef<MirelWindow> window, glib::Ref<GSubprocess> child) {
  return listen_task(std::move(window), std::move(child));
}

rt::Task<Result<void>> subprocess_stdout_listener(glib::WeakRef<MirelWindow> window, glib::Ref<GSubprocess> child) {
  glib::Ref<GInputStream> stream = glib::retain_ref(g_subprocess_get_stdout_pipe(child.get()));
  if (!stream) co_return Error("Unable to capture stdin pipe");
  {
    glib::Ref<MirelWindow> self = window.lock();
    if (!self) co_return Result<void>();
    self->set_action_enabled(kResetButtonAction, false);
    gtk_window_iconify(GTK_WINDOW(self.get()));
  }

  ChildOutputLines lines;
  ChildWatch watch;
  std::optional<Error> read_error;
  for (;;) {
    auto chunk = co_await read_chunk(stream);
    glib::Ref<MirelWindow> self = window.lock();
    if (!self) co_return Result<void>();
    if (!chunk) {
      read_error = chunk.error();
      break;
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(chunk->get(), &size));
    if (size == 0) {
      lines.finish([&](std::string_view line) {
        handle_line(self.get(), line, watch);
        return true;
      });
      break;
    }
    // A line may close the window: the rest of the chunk is then dropped.
    const bool open = lines.feed(std::string_view(data, size), [&](std::string_view line) {
      handle_line(self.get(), line, watch);
      return static_cast<bool>(window.lock());
    });
    if (!open) co_return Result<void>();
  }

  g_input_stream_close(stream.get(), nullptr, nullptr);
  stream = nullptr;
  if (read_error)
    logging::error(kStreamingLog, "Reading the sub-process output failed: {}; waiting for it to end",
                   read_error->message);
  // The end of the output is the end of the stream once the child has gone; how it went tells
  // the page whether the stream ended or failed. A child that closed its output but lingers
  // does not hold the page back for longer than kChildExitWait.
  auto first = co_await rt::first_of(rt::sleep(kChildExitWait), wait_for_child(child));
  glib::Ref<MirelWindow> self = window.lock();
  if (!self) co_return Result<void>();
  if (!first || first->index() == 0) {
    logging::warn(kStreamingLog, "The sub-process closed its output but has not exited within {} s; the stream is over",
                  std::chrono::duration_cast<std::chrono::seconds>(kChildExitWait).count());
  } else if (const Result<void>& waited = std::get<1>(*first); waited) {
    report_child_end(self.get(), child.get(), watch);
  } else {
    logging::warn(kStreamingLog, "Could not wait for the sub-process: {}", waited.error().message);
  }
  on_streaming_process_exited(self.get(), child.get());
  if (read_error) co_return std::move(*read_error);
  co_return Result<void>();
}

void on_streaming_process_exited(MirelWindow* window, GSubprocess* child) {
  logging::info(kStreamingLog, "sub-process has been exited");
  notify_launcher(window, protocol::StreamingEvent::CorVaneDisconnected, "CorVaneDisconnected");
  if (window->streaming_child() == child) window->set_streaming_child(nullptr);
  window->set_action_enabled(kResetButtonAction, true);
  bring_to_front(window);
  send_page(window, protocol::make_request(
                        "DISCONNECT", protocol::Payload{protocol::DisconnectRequest{priv(window).streaming_status}}));
}

}  // namespace corvanes::window
