// Scripting of the stand-in from outside the process: the command vocabulary that scenario files
// and the control socket share, the scenario loader with its timeline, the built-in demo and
// the control socket.
//
// A command is a JSON object {"op": NAME, ...} whose members are checked against the
// operation's fields before anything is applied: an unknown operation, an unknown, missing,
// repeated or mistyped member refuses the whole command (or the whole scenario) with an error
// naming it. Every command runs on the main context.
#pragma once

#include <glib-object.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "scheduler.hpp"

typedef struct _VyxSessionTarget VyxSessionTarget;

namespace vyx::standin {

using JsonValue = corvanes::json::Value;

// What a command or a scenario did wrong: the text and the byte offset of the offending value
// in the text it was read from.
struct Problem {
  std::string text;
  std::size_t offset = 0;
};

// The answer of one command: success with the members of the answer, or an error text.
struct Reply {
  bool ok = true;
  std::string error;
  JsonValue::Object members;

  static Reply failure(std::string text) {
    Reply r;
    r.ok = false;
    r.error = std::move(text);
    return r;
  }
  Reply &add(std::string key, JsonValue value) {
    members.push_back({std::move(key), std::move(value), 0});
    return *this;
  }
};

// Where a command comes from: the timeline refuses queries and takes "at-ms".
enum class CommandPlace { Socket, Timeline, Setup };

// Checks a command without applying anything.
std::optional<Problem> check_command(const JsonValue &command, CommandPlace place);
// Runs a command that check_command() accepted.
Reply run_command(const JsonValue &command);
// One line of the control protocol: parses, checks and runs it; answers the reply's JSON text
// (without a line end): {"ok":true,...} or {"ok":false,"error":"..."}.
std::string run_control_line(std::string_view line);
std::string reply_text(const Reply &reply);

// ---- Objects the commands address -------------------------------------------------------------

// The SDK object a command names ("client", "authenticator", "display", "printer", ...): the
// latest client or authenticator created in this process, or a channel of that client. NULL
// (with the reason in `error`) when there is none.
GObject *command_target(const std::string &name, std::string *error);
// Whether `name` is a name command_target() knows.
bool is_target_name(std::string_view name);

// ---- Scenarios -------------------------------------------------------------------------------

// Replaces the scenario with the one in `text` (`name` names it in errors). Nothing is applied
// when it has an error.
bool load_scenario_text(std::string_view text, const std::string &name, std::string *error);
bool load_scenario_file(const char *path, std::string *error);
// Forgets the scenario (the objects keep what it gave them).
void clear_scenario();
// The built-in demo: a scenario made for a person trying the viewer without a server.
void load_demo();
// The name the built-in demo's scenario goes by.
inline constexpr char kDemoScenarioName[] = "(built-in demo)";
// Whether the scenario in place is the built-in demo.
bool demo_playing();
// The demo's answer to a connection: why it refuses it, or, for one it takes through its gateway,
// the server extension data it gives.
struct DemoConnectAnswer {
  std::optional<Failure> refused;
  std::optional<std::string> extension_data;
  // How long the demo takes over its answer, on the SDK's clock.
  guint delay_ms = 0;
};
// While the demo plays, its answer to a connection to `host` and `port` with `target` through
// `gateway_token`. A target without an authentication token is taken anywhere; one with a token
// only at the demo's host and port, for one of its sessions, with a token made for that session or
// the demo's reconnection token for it, and, when a gateway token comes with it, the demo's
// gateway token for that session: such a connection gets a reconnection policy with a fresh
// reconnection token (see vyx-standin/demo.h). A reconnection (`reconnecting`: the client was
// connected before) is answered after VYX_STANDIN_DEMO_RECONNECTION_DELAY_MS. Nothing of any of
// it when another scenario, or none, is in place.
DemoConnectAnswer demo_connect_answer(const std::string &host, guint port,
                                      const VyxSessionTarget *target, const char *gateway_token,
                                      bool reconnecting);
// While the demo plays, its server's services follow the status `client` has just taken: on every
// connection (a first one or a reconnection), on the next turn of the main loop, once the
// connection's completion has reached its caller, the session attaches its file storage and offers
// screenshots to download; both go when the connection ends or is lost. Nothing when another
// scenario, or none, is in place.
void demo_follow_client_status(GObject *client);
// Runs the timeline entries that fell due (after the SDK's clock moved).
void timeline_check();

// ---- Control socket -----------------------------------------------------------------------------

// Listens on a Unix socket at `path` on the main context. The socket's folder is created when
// missing and must be the user's own with no access for others. A socket of the user's at `path`
// that no program listens on any more is replaced; one that answers stays its program's (false,
// and this program has no control socket). The socket made is removed when the program ends or
// the library is unloaded.
bool control_socket_start(const char *path, std::string *error);

}  // namespace vyx::standin
