#pragma once

// The client side of the SDK stand-in's control socket, as vyx-standin-ctl uses it: its command
// line read into the lines it sends, the connection that sends a line and reads its answer line,
// and the run of a whole command line with the program's standard input, output and error given
// as functions. The whole-program test harness runs the same in its own process.

#include <gio/gio.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/glib/ref.hpp"

namespace corvanes::standin_control {

inline constexpr guint kDefaultTimeoutSeconds = 30;
inline constexpr guint kMaxTimeoutSeconds = 3600;
// The most that --at-once sends: what the stand-in takes in one read of its socket, and so runs
// in one go.
inline constexpr std::size_t kAtOnceLimit = 4096;

// What a command line asks.
struct Invocation {
  std::string socket_path;
  // Bounds each wait on the socket.
  guint timeout_seconds = kDefaultTimeoutSeconds;
  // The lines to send, in order (none for "-").
  std::vector<std::string> lines;
  // "-": the lines are those of standard input that are not blank.
  bool from_input = false;
  // "--at-once -": those lines go in one write, and the answers are read after it, so the
  // stand-in runs them in one go, with no turn of its main loop between them.
  bool at_once = false;
};

// Reads the arguments after the program's name; `socket_from_environment` is the socket when
// --socket is not given (empty: none). Nothing, with the problem in `problem`, for a usage error.
std::optional<Invocation> read_arguments(const std::vector<std::string> &args,
                                         const std::string &socket_from_environment,
                                         std::string *problem);

// What the program writes to standard error for a usage problem: the problem, then the usage.
std::string usage_message(std::string_view problem);

// Whether a line of standard input is sent ("-"): blank lines are not.
bool is_command(std::string_view line);

// Whether an answer line says "ok": true.
bool answer_ok(std::string_view answer);

// One connection to the control socket. Each wait on it is bounded by the time-out it was opened
// with; `cancellable` (may be NULL) ends a wait early.
class Channel {
 public:
  bool open(const std::string &path, guint timeout_seconds, GCancellable *cancellable,
            std::string *error);
  // Sends one line and reads its answer; false when the socket failed or closed.
  bool exchange(const std::string &line, GCancellable *cancellable, std::string *answer,
                std::string *error);
  // Sends the lines in one write, then reads an answer for each into `answers`; false when the
  // socket failed or closed before the last answer (those read before are kept).
  bool exchange_at_once(const std::vector<std::string> &lines, GCancellable *cancellable,
                        std::vector<std::string> *answers, std::string *error);

 private:
  glib::Ref<GSocketConnection> connection_;
  glib::Ref<GDataInputStream> data_;
};

// The program's standard streams.
struct Streams {
  // The next line of standard input, without its line end; false at its end.
  std::function<bool(std::string &line)> read_line;
  // One answer line, written with a line end.
  std::function<void(const std::string &answer)> write_answer;
  // A message for standard error, line ends included.
  std::function<void(const std::string &message)> write_error;
};

// Runs the program with these arguments (after its name): its exit status, 0 when every answer
// says "ok", 1 when one does not, 2 for a usage error or when the socket cannot be reached.
// Standard input is read line by line as the commands go.
int run(const std::vector<std::string> &args, const std::string &socket_from_environment,
        const Streams &streams, GCancellable *cancellable = nullptr);

}  // namespace corvanes::standin_control
