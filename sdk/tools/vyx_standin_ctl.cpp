// vyx-standin-ctl: sends commands to a running SDK stand-in over its control socket and prints
// each answer line.
//
//   vyx-standin-ctl [--socket PATH] OP [KEY=VALUE ...]   one command; VALUE is read as JSON when
//                                                       it is JSON, else taken as a string
//   vyx-standin-ctl [--socket PATH] --json TEXT          one command given as its JSON object
//   vyx-standin-ctl [--socket PATH] -                    JSON command lines from standard input
//
// The socket is --socket or else $VYX_STANDIN_CONTROL. --timeout SECONDS (after --socket, 1 to
// 3600, default 30) bounds each wait on the socket. Exit status: 0 when every answer says
// "ok", 1 when one does not, 2 for a usage error or when the socket cannot be reached.
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "common/json/value.hpp"

namespace {

using corvanes::json::Value;

constexpr guint kDefaultTimeoutSeconds = 30;
constexpr guint kMaxTimeoutSeconds = 3600;

int usage(const char *problem) {
  std::cerr << "vyx-standin-ctl: " << problem << "\n"
            << "usage: vyx-standin-ctl [--socket PATH] [--timeout SECONDS] OP [KEY=VALUE ...]\n"
            << "       vyx-standin-ctl [--socket PATH] --json '{\"op\":...}'\n"
            << "       vyx-standin-ctl [--socket PATH] -   (JSON lines from standard input)\n";
  return 2;
}

// A value given on the command line: JSON when it reads as JSON, else the text itself.
Value argument_value(const std::string &text) {
  auto parsed = corvanes::json::parse_json_value(text);
  if (parsed.ok()) return std::move(parsed.value());
  return Value(text);
}

class Channel {
 public:
  ~Channel() {
    if (data_) g_object_unref(data_);
    if (connection_) g_object_unref(connection_);
    if (client_) g_object_unref(client_);
  }

  bool open(const std::string &path, guint timeout_seconds, std::string *error) {
    client_ = g_socket_client_new();
    g_socket_client_set_timeout(client_, timeout_seconds);
    GSocketAddress *address = g_unix_socket_address_new(path.c_str());
    GError *gerror = nullptr;
    connection_ = g_socket_client_connect(client_, G_SOCKET_CONNECTABLE(address), nullptr, &gerror);
    g_object_unref(address);
    if (!connection_) {
      *error = gerror->message;
      g_error_free(gerror);
      return false;
    }
    data_ = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection_)));
    g_data_input_stream_set_newline_type(data_, G_DATA_STREAM_NEWLINE_TYPE_LF);
    return true;
  }

  // Sends one line and reads its answer; false when the socket failed or closed.
  bool exchange(const std::string &line, std::string *answer, std::string *error) {
    std::string out = line + "\n";
    GError *gerror = nullptr;
    GOutputStream *output = g_io_stream_get_output_stream(G_IO_STREAM(connection_));
    GError *write_error = nullptr;
    // A stand-in that refuses the connection answers at once and closes, so the write may fail
    // while its answer is already waiting: read it all the same.
    g_output_stream_write_all(output, out.data(), out.size(), nullptr, nullptr, &write_error);
    gsize length = 0;
    char *text = g_data_input_stream_read_line(data_, &length, nullptr, &gerror);
    if (!text) {
      if (write_error)
        *error = write_error->message;
      else
        *error = gerror ? gerror->message : "the stand-in closed the connection";
      if (gerror) g_error_free(gerror);
      if (write_error) g_error_free(write_error);
      return false;
    }
    if (write_error) g_error_free(write_error);
    answer->assign(text, length);
    g_free(text);
    return true;
  }

 private:
  GSocketClient *client_ = nullptr;
  GSocketConnection *connection_ = nullptr;
  GDataInputStream *data_ = nullptr;
};

bool answer_ok(const std::string &answer) {
  auto parsed = corvanes::json::parse_json_value(answer);
  if (!parsed.ok()) return false;
  const Value *ok = parsed.value().find("ok");
  return ok && ok->is_bool() && ok->as_bool();
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string socket_path;
  if (const char *from_environment = g_getenv("VYX_STANDIN_CONTROL"))
    socket_path = from_environment;
  std::size_t i = 0;
  if (i < args.size() && args[i] == "--socket") {
    if (i + 1 >= args.size()) return usage("--socket needs a path");
    socket_path = args[i + 1];
    i += 2;
  }
  guint timeout_seconds = kDefaultTimeoutSeconds;
  if (i < args.size() && args[i] == "--timeout") {
    if (i + 1 >= args.size()) return usage("--timeout needs a number of seconds");
    char *end = nullptr;
    const guint64 value = g_ascii_strtoull(args[i + 1].c_str(), &end, 10);
    if (args[i + 1].empty() || *end != '\0' || value < 1 || value > kMaxTimeoutSeconds)
      return usage("--timeout takes 1 to 3600 seconds");
    timeout_seconds = static_cast<guint>(value);
    i += 2;
  }
  if (socket_path.empty()) return usage("no socket: give --socket or set VYX_STANDIN_CONTROL");
  if (i >= args.size()) return usage("no command");

  std::vector<std::string> lines;
  bool from_input = false;
  if (args[i] == "--json") {
    if (i + 2 != args.size()) return usage("--json takes one JSON text");
    // One line on the socket: valid JSON is sent compact, anything else with its line ends as
    // spaces (the stand-in answers what is wrong with it).
    auto parsed = corvanes::json::parse_json_value(args[i + 1]);
    std::string line = parsed.ok() ? corvanes::json::to_json(parsed.value()) : args[i + 1];
    for (char &c : line) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    lines.push_back(line);
  } else if (args[i] == "-") {
    if (i + 1 != args.size()) return usage("- takes nothing after it");
    from_input = true;
  } else {
    Value::Object command;
    command.push_back({"op", Value(args[i]), 0});
    for (std::size_t k = i + 1; k < args.size(); ++k) {
      auto equals = args[k].find('=');
      if (equals == std::string::npos || equals == 0)
        return usage(("not KEY=VALUE: " + args[k]).c_str());
      command.push_back({args[k].substr(0, equals), argument_value(args[k].substr(equals + 1)), 0});
    }
    lines.push_back(corvanes::json::to_json(Value(std::move(command))));
  }

  Channel channel;
  std::string error;
  if (!channel.open(socket_path, timeout_seconds, &error)) {
    std::cerr << "vyx-standin-ctl: " << socket_path << ": " << error << "\n";
    return 2;
  }
  int status = 0;
  auto send = [&](const std::string &line) {
    std::string answer;
    if (!channel.exchange(line, &answer, &error)) {
      std::cerr << "vyx-standin-ctl: " << error << "\n";
      return false;
    }
    std::cout << answer << "\n" << std::flush;
    if (!answer_ok(answer)) status = 1;
    return true;
  };
  if (from_input) {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      if (!send(line)) return 2;
    }
  } else {
    for (const auto &line : lines) {
      if (!send(line)) return 2;
    }
  }
  return status;
}
