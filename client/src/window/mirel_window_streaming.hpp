#pragma once

// The window's streaming child: the streaming viewer or the PCoIP client, started with the
// window's subprocess launcher (every child carries the viewer-child marker of
// protocol/viewer_child.hpp in its environment), and the listener that follows the child's
// output until it ends and then tells the page that the stream is over. The words of the page's
// stream request reach the viewer through a pipe, not on its command line (protocol/viewer_child.hpp).

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/config/cli_args.hpp"
#include "client/src/config/connection_config.hpp"
#include "client/src/window/child_output_lines.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/rt/task.hpp"
#include "common/glib/weak_ref.hpp"
#include "common/result.hpp"
#include "common/secret/secret_text.hpp"
#include "protocol/corvane_interface.hpp"
#include "protocol/presentation_mode.hpp"

namespace corvanes::window {

struct MirelWindow;

// A child that could not be started: "Unable to launch vyxclient" or "Unable to launch
// pcoipclient", with the launcher's error as its cause.
struct StreamingLaunchError {
  std::string message;
  Error cause;
};
inline std::string_view error_text(const StreamingLaunchError& error) { return error.message; }

inline constexpr std::string_view kUnableToLaunchVyxclient = "Unable to launch vyxclient";
inline constexpr std::string_view kUnableToLaunchPcoipclient = "Unable to launch pcoipclient";

// Bytes asked for by each read of the child's output.
inline constexpr gsize kChildOutputReadSize = 8192;

// The disconnection code the page gets for a child that was killed by a signal or exited with a
// non-zero status without having reported its disconnection reason: the viewer's reason for a
// failure without a more particular cause. "200", the normal end, stays for a child that exits
// with status 0.
inline constexpr std::string_view kUnexpectedEndCode = "GenericError";

// How long the end of the child's output waits for the child to exit before the stream is over
// for the page anyway (a child that closed its output and lingers).
inline constexpr std::chrono::milliseconds kChildExitWait{5000};

// When the child ends abnormally, its last lines of its own output (not status lines) go to the
// log at warning level: at most this many, each cut to this many bytes.
inline constexpr std::size_t kChildLastLines = 20;
inline constexpr std::size_t kChildLastLineBytes = 1000;

// The words of a text: the pieces between runs of Unicode white space, empty pieces dropped.
std::vector<std::string> split_words(std::string_view text);

// The argument vectors of the two children, the program path first. Both log which protocol
// log level they chose. The viewer's ends with "--presentation-mode" "kiosk" in kiosk
// presentation (the launcher's choice); in normal presentation it carries no such option.
std::vector<std::string> streaming_viewer_arguments(const std::string& program, const config::CliArgs& cli_args,
                                                    const config::ConnectionConfig& connection_config,
                                                    std::string_view stream_inputs,
                                                    protocol::PresentationMode presentation);
// How the viewer is started: its command line, which every local user can read, and the words
// that go to it privately. The command line is the vector above with the stream request's words
// replaced by the one word "--private-arguments-fd=3" (nothing replaced, and nothing handed over,
// when the request has no words); `private_arguments` holds those words as the viewer reads them
// from its descriptor 3 (protocol/private_arguments.hpp).
struct ViewerCommand {
  std::vector<std::string> arguments;
  std::optional<SecretText> private_arguments;
};
ViewerCommand streaming_viewer_command(const std::string& program, const config::CliArgs& cli_args,
                                       const config::ConnectionConfig& connection_config,
                                       std::string_view stream_inputs, protocol::PresentationMode presentation);
std::vector<std::string> pcoip_client_arguments(const std::string& program, const config::CliArgs& cli_args,
                                                std::string_view session_id, std::string_view connection_info,
                                                std::string_view blob);

// The program paths, from the programs settings.
std::string streaming_viewer_path();
std::string pcoip_client_path();

void set_streaming_status(MirelWindow* window, std::string_view text);
const std::string& streaming_status(const MirelWindow* window);

// Starts the child, hands it to its listener and keeps it as the window's streaming child.
Result<void, StreamingLaunchError> launch_streaming_viewer(MirelWindow* window, std::string_view stream_inputs);
Result<void, StreamingLaunchError> launch_pcoip_client(MirelWindow* window, std::string_view session_id,
                                                       std::string_view connection_info, std::string_view blob);

// Where the window moves so that its centre meets the centre of the viewer's window at
// `geometry`: x + w/2 - width/2 and y + h/2 - height/2, each division truncating toward zero,
// reckoned without overflow and clamped to the 32-bit range.
struct WindowPosition {
  int x = 0;
  int y = 0;
  bool operator==(const WindowPosition&) const = default;
};
WindowPosition centred_position(const protocol::OpenMyCorvane& geometry, int width, int height);

// The listeners: tasks on the main loop that hold the window weakly and the child strongly,
// and end at once when the window has gone.
rt::Task<> listen_to_streaming_viewer_task(glib::WeakRef<MirelWindow> window, glib::Ref<GSubprocess> child);
rt::Task<> listen_to_pcoip_client_task(glib::WeakRef<MirelWindow> window, glib::Ref<GSubprocess> child);
// Reads the child's output to its end and acts on its status lines; after the end of the
// output, or a read error, it waits for the child, logs how it ended (with its last lines when it
// ended abnormally) and runs on_streaming_process_exited.
rt::Task<Result<void>> subprocess_stdout_listener(glib::WeakRef<MirelWindow> window, glib::Ref<GSubprocess> child);
// The stream is over: the launcher and the page are told, the window comes back. Only `child`
// leaves the window's child slot; a child started after it stays.
void on_streaming_process_exited(MirelWindow* window, GSubprocess* child);

}  // namespace corvanes::window
