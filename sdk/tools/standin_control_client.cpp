/*
 * Turns a command line into JSON lines, sends them over a Unix socket and reports each answer
 * through the caller's stream callbacks. Arguments are first read into an invocation that holds
 * either ready-made lines or a flag to take them from input; the channel is then opened once and
 * used for the whole run. Commands go out one at a time, each waiting for its answer, or all
 * together with the answers read afterwards. Both ways rest on one rule: one line out, one line
 * back, in the same order. The exit status is 0 when no answer failed, 1 when some answer was not
 * ok, and 2 when the arguments, the connection or an exchange failed.
 */
#include "sdk/tools/standin_control_client.hpp"

#include <gio/gunixsocketaddress.h>

#include <utility>
#include <vector>

#include "common/glib/unique.hpp"
#include "common/json/value.hpp"

namespace corvanes::standin_control {

namespace {

using corvanes::json::Value;

constexpr char kPrefix[] = "vyx-standin-ctl: ";

// The JSON text of a value given on the command line: JSON when it reads as JSON, else the text
// itself. A number goes as it was typed (1.50 keeps its zero), as the stand-in takes a number as
// its text where a command wants a string.
std::string argument_json(const std::string &text) {
  // For example bob becomes "bob" in quotes, true stays a boolean, and 1.50 with blanks around it
  // goes out as 1.50. Only the number case copies the typed text, so only there must surrounding
  // blanks be cut off; the parse has already shown that something other than blanks is there.
  auto parsed = corvanes::json::parse_json_value(text);
  if (!parsed.ok()) return corvanes::json::to_json(Value(text));
  if (!parsed.value().is_number()) return corvanes::json::to_json(parsed.value());
  constexpr char kBlank[] = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kBlank);
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

}  // namespace

// Returns nothing and fills *problem on the first fault; on success *problem is left alone. The
// options are read in a fixed order, --socket before --timeout, and whatever follows them is the
// command.
std::optional<Invocation> read_arguments(const std::vector<std::string> &args,
                                         const std::string &socket_from_environment,
                                         std::string *problem) {
  Invocation invocation;
  invocation.socket_path = socket_from_environment;
  auto fail = [&](std::string text) {
    *problem = std::move(text);
    return std::nullopt;
  };
  std::size_t i = 0;
  if (i < args.size() && args[i] == "--socket") {
    if (i + 1 >= args.size()) return fail("--socket needs a path");
    invocation.socket_path = args[i + 1];
    i += 2;
  }
  if (i < args.size() && args[i] == "--timeout") {
    if (i + 1 >= args.size()) return fail("--timeout needs a number of seconds");
    char *end = nullptr;
    const guint64 value = g_ascii_strtoull(args[i + 1].c_str(), &end, 10);
    // Text without digits leaves end at its start, so "abc" fails on *end and "5s" fails on the s.
    // A number too large for 64 bits comes back as the maximum and fails the upper bound, so the
    // cast to guint below cannot lose anything.
    if (args[i + 1].empty() || *end != '\0' || value < 1 || value > kMaxTimeoutSeconds)
      return fail("--timeout takes 1 to 3600 seconds");
    invocation.timeout_seconds = static_cast<guint>(value);
    i += 2;
  }
  // Checked after --socket has had its chance to replace the environment's path; an empty path
  // given there is caught too.
  if (invocation.socket_path.empty())
    return fail("no socket: give --socket or set VYX_STANDIN_CONTROL");
  if (i >= args.size()) return fail("no command");

  if (args[i] == "--json") {
    if (i + 2 != args.size()) return fail("--json takes one JSON text");
    // One line on the socket: valid JSON is sent compact, anything else with its line ends as
    // spaces (the stand-in answers what is wrong with it).
    auto parsed = corvanes::json::parse_json_value(args[i + 1]);
    std::string line = parsed.ok() ? corvanes::json::to_json(parsed.value()) : args[i + 1];
    for (char &c : line) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    invocation.lines.push_back(std::move(line));
  } else if (args[i] == "-") {
    if (i + 1 != args.size()) return fail("- takes nothing after it");
    invocation.from_input = true;
  } else if (args[i] == "--at-once") {
    if (i + 2 != args.size() || args[i + 1] != "-") return fail("--at-once takes - after it");
    invocation.from_input = true;
    invocation.at_once = true;
  } else {
    // Builds the object as text instead of through a Value, so a number keeps its typed form: say
    // n=1.50 to=bob gives {"op":"say","n":1.50,"to":"bob"}.
    std::string line = "{\"op\":" + corvanes::json::to_json(Value(args[i]));
    for (std::size_t k = i + 1; k < args.size(); ++k) {
      // The first = ends the key, so a=b=c gives key a and value b=c. An argument starting with =
      // has no key and is refused.
      auto equals = args[k].find('=');
      if (equals == std::string::npos || equals == 0) return fail("not KEY=VALUE: " + args[k]);
      line += "," + corvanes::json::to_json(Value(args[k].substr(0, equals))) + ":" +
              argument_json(args[k].substr(equals + 1));
    }
    invocation.lines.push_back(line + "}");
  }
  return invocation;
}

std::string usage_message(std::string_view problem) {
  std::string message = kPrefix;
  message += problem;
  message +=
      "\n"
      "usage: vyx-standin-ctl [--socket PATH] [--timeout SECONDS] OP [KEY=VALUE ...]\n"
      "       vyx-standin-ctl [--socket PATH] --json '{\"op\":...}'\n"
      "       vyx-standin-ctl [--socket PATH] -   (JSON lines from standard input)\n"
      "       vyx-standin-ctl [--socket PATH] --at-once -   (the same, run in one go)\n";
  return message;
}

// A carriage return counts as blank, so empty lines of input with CRLF line ends are skipped too.
bool is_command(std::string_view line) {
  return line.find_first_not_of(" \t\r") != std::string_view::npos;
}

// Only a boolean true under "ok" passes. An answer that isn't JSON, lacks the key or holds another
// type there counts as failed.
bool answer_ok(std::string_view answer) {
  auto parsed = corvanes::json::parse_json_value(answer);
  if (!parsed.ok()) return false;
  const Value *ok = parsed.value().find("ok");
  return ok && ok->is_bool() && ok->as_bool();
}

// Must succeed before any exchange, which uses both streams set up here. The timeout is set on the
// client before connecting, so the connection's later reads and writes are bound by it too.
bool Channel::open(const std::string &path, guint timeout_seconds, GCancellable *cancellable,
                   std::string *error) {
  auto client = glib::adopt_ref(g_socket_client_new());
  g_socket_client_set_timeout(client.get(), timeout_seconds);
  auto address = glib::adopt_ref(g_unix_socket_address_new(path.c_str()));
  glib::Unique<GError> gerror;
  connection_ = glib::adopt_ref(g_socket_client_connect(
      client.get(), G_SOCKET_CONNECTABLE(address.get()), cancellable, gerror.out()));
  if (!connection_) {
    *error = gerror->message;
    return false;
  }
  // Kept for the life of the channel: the stream buffers, so it may already hold the start of the
  // next answer, which a fresh one per exchange would lose.
  data_ = glib::adopt_ref(
      g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection_.get()))));
  g_data_input_stream_set_newline_type(data_.get(), G_DATA_STREAM_NEWLINE_TYPE_LF);
  return true;
}

bool Channel::exchange(const std::string &line, GCancellable *cancellable, std::string *answer,
                       std::string *error) {
  std::vector<std::string> answers;
  // Success means exactly one answer per line, so front() below is there.
  if (!exchange_at_once({line}, cancellable, &answers, error)) return false;
  *answer = std::move(answers.front());
  return true;
}

// Writes all lines before reading the first answer. Answers are appended as they arrive, so after
// a failure *answers still holds those read before it. No line may contain a newline, or it would
// go out as two commands while only one answer is read for it.
bool Channel::exchange_at_once(const std::vector<std::string> &lines, GCancellable *cancellable,
                               std::vector<std::string> *answers, std::string *error) {
  std::string out;
  for (const auto &line : lines) out += line + "\n";
  GOutputStream *output = g_io_stream_get_output_stream(G_IO_STREAM(connection_.get()));
  // A stand-in that refuses the connection answers at once and closes, so the write may fail
  // while its answer is already waiting: read it all the same.
  glib::Unique<GError> write_error;
  g_output_stream_write_all(output, out.data(), out.size(), nullptr, cancellable,
                            write_error.out());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    gsize length = 0;
    glib::Unique<GError> read_error;
    glib::Unique<gchar> text(
        g_data_input_stream_read_line(data_.get(), &length, cancellable, read_error.out()));
    // No text and no read error means the stream ended. A failed write is reported first, as it
    // came before the failed read.
    if (!text) {
      if (write_error)
        *error = write_error->message;
      else
        *error = read_error ? read_error->message : "the stand-in closed the connection";
      return false;
    }
    answers->emplace_back(text.get(), length);
  }
  return true;
}

int run(const std::vector<std::string> &args, const std::string &socket_from_environment,
        const Streams &streams, GCancellable *cancellable) {
  std::string problem;
  std::optional<Invocation> invocation = read_arguments(args, socket_from_environment, &problem);
  if (!invocation) {
    streams.write_error(usage_message(problem));
    return 2;
  }
  Channel channel;
  std::string error;
  if (!channel.open(invocation->socket_path, invocation->timeout_seconds, cancellable, &error)) {
    streams.write_error(kPrefix + invocation->socket_path + ": " + error + "\n");
    return 2;
  }
  int status = 0;
  // Returns false only when the exchange itself failed. A not-ok answer sets status to 1, which
  // later good answers don't reset, and the run goes on.
  auto send = [&](const std::string &line) {
    std::string answer;
    if (!channel.exchange(line, cancellable, &answer, &error)) {
      streams.write_error(kPrefix + error + "\n");
      return false;
    }
    streams.write_answer(answer);
    if (!answer_ok(answer)) status = 1;
    return true;
  };
  if (invocation->at_once) {
    std::vector<std::string> lines;
    std::size_t size = 0;
    std::string line;
    while (streams.read_line(line)) {
      if (!is_command(line)) continue;
      // The extra byte is the newline added on sending, so size is what will be written: lines of
      // 9 and 4 bytes count as 15.
      size += line.size() + 1;
      lines.push_back(line);
    }
    // Tested before anything is sent, so input over the limit runs no command at all; exactly the
    // limit is allowed.
    if (size > kAtOnceLimit) {
      streams.write_error(kPrefix + std::string("--at-once sends at most ") +
                          std::to_string(kAtOnceLimit) + " bytes of commands, not " +
                          std::to_string(size) + "\n");
      return 2;
    }
    if (lines.empty()) return 0;
    std::vector<std::string> answers;
    const bool answered = channel.exchange_at_once(lines, cancellable, &answers, &error);
    // Printed before the result is checked, so answers received ahead of a failure still reach the
    // user.
    for (const auto &answer : answers) {
      streams.write_answer(answer);
      if (!answer_ok(answer)) status = 1;
    }
    if (!answered) {
      streams.write_error(kPrefix + error + "\n");
      return 2;
    }
  } else if (invocation->from_input) {
    std::string line;
    // The next line is read only after the previous answer has been written out, so a caller can
    // choose its next command by the last answer.
    while (streams.read_line(line)) {
      if (!is_command(line)) continue;
      if (!send(line)) return 2;
    }
  } else {
    for (const auto &line : invocation->lines) {
      if (!send(line)) return 2;
    }
  }
  return status;
}

}  // namespace corvanes::standin_control
