// vyx-standin-ctl: sends commands to a running SDK stand-in over its control socket and prints
// each answer line.
//
//   vyx-standin-ctl [--socket PATH] OP [KEY=VALUE ...]   one command; VALUE is read as JSON when
//                                                       it is JSON, else taken as a string
//   vyx-standin-ctl [--socket PATH] --json TEXT          one command given as its JSON object
//   vyx-standin-ctl [--socket PATH] -                    JSON command lines from standard input
//   vyx-standin-ctl [--socket PATH] --at-once -          the same lines sent in one write (at
//                                                       most 4096 bytes), which the stand-in runs
//                                                       in one go, with no turn of its main loop
//                                                       between them
//
// The socket is --socket or else $VYX_STANDIN_CONTROL. --timeout SECONDS (after --socket, 1 to
// 3600, default 30) bounds each wait on the socket. Exit status: 0 when every answer says
// "ok", 1 when one does not, 2 for a usage error or when the socket cannot be reached.
// The work is done by standin_control_client, which the whole-program test harness runs too.
#include <glib.h>

#include <iostream>
#include <string>
#include <vector>

#include "sdk/tools/standin_control_client.hpp"

int main(int argc, char **argv) {
  const char *from_environment = g_getenv("VYX_STANDIN_CONTROL");
  corvanes::standin_control::Streams streams;
  streams.read_line = [](std::string &line) {
    return static_cast<bool>(std::getline(std::cin, line));
  };
  streams.write_answer = [](const std::string &answer) {
    std::cout << answer << "\n" << std::flush;
  };
  streams.write_error = [](const std::string &message) { std::cerr << message; };
  return corvanes::standin_control::run(std::vector<std::string>(argv + 1, argv + argc),
                                        from_environment ? from_environment : "", streams);
}
