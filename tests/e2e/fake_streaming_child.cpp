// A stand-in for the streaming viewer and the PCoIP client, started by the client's window in
// tests. It records its argument vector, the words handed to it on a descriptor and the
// viewer-child marker, prints a scripted output and exits with a chosen code. Everything it does
// is set through its environment:
//
//   FAKE_CHILD_RECORD  file it writes: each argument on a line of its own; then, when an argument
//                      is "--private-arguments-fd=N", "handed=<word>" for each word that
//                      descriptor N holds (read as the viewer reads it: each word ends with a NUL
//                      byte), or "handed: <what went wrong>"; without such an argument,
//                      "descriptor 3 open" when the child got a descriptor 3 all the same; then
//                      "marker=<value of CORVANES_VIEWER_CHILD>" ("marker unset" without it)
//   FAKE_CHILD_SCRIPT  file whose bytes it copies to its standard output; the text "@@gate@@"
//                      divides it into parts: before part n (from 1) it waits until the file
//                      "<FAKE_CHILD_SCRIPT>.gate<n>" exists, so a test decides when each part goes
//   FAKE_CHILD_STDERR  text it writes to its standard error once the script is out
//   FAKE_CHILD_SIGNAL  a signal number: it then kills itself with that signal instead of exiting
//   FAKE_CHILD_LINGER  when set, it closes its standard output and error and then keeps running
//                      until a signal ends it
//   FAKE_CHILD_EXIT    its exit code (0 without it)

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "protocol/viewer_child.hpp"

namespace {

constexpr std::string_view kGate = "@@gate@@";

bool write_all(std::string_view bytes, int fd = STDOUT_FILENO) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The record lines of the words handed over on the descriptor that `argument` names, when it is a
// hand-over word; the descriptor is read to its end and closed, as the viewer does.
std::string handed_words(std::string_view argument) {
  const std::string prefix = std::string(corvanes::protocol::kPrivateArgumentsOption) + "=";
  if (!argument.starts_with(prefix)) return {};
  const int fd = std::atoi(std::string(argument.substr(prefix.size())).c_str());
  std::string bytes;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::string("handed: ") + std::strerror(errno) + "\n";
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (!bytes.empty() && bytes.back() != '\0') return "handed: the last word has no NUL byte\n";
  std::string lines;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t end = bytes.find('\0', at);
    lines += "handed=" + bytes.substr(at, end - at) + "\n";
    at = end + 1;
  }
  return lines;
}

void wait_for_file(const std::string& path) {
  // The test creates the file when it has seen what came before; this program only polls.
  while (::access(path.c_str(), F_OK) != 0) ::usleep(10000);
}

}  // namespace

int main(int argc, char** argv) {
  // Before this program opens anything itself.
  const bool descriptor_3_open = ::fcntl(corvanes::protocol::kPrivateArgumentsDescriptor, F_GETFD) != -1;
  if (const char* record = std::getenv("FAKE_CHILD_RECORD")) {
    std::ofstream out(record, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < argc; ++i) out << argv[i] << '\n';
    bool handed = false;
    for (int i = 1; i < argc; ++i) {
      std::string lines = handed_words(argv[i]);
      handed |= !lines.empty();
      out << lines;
    }
    if (!handed && descriptor_3_open) out << "descriptor 3 open\n";
    const char* marker = std::getenv(corvanes::protocol::kViewerChildVariable);
    if (marker)
      out << "marker=" << marker << '\n';
    else
      out << "marker unset\n";
  }
  if (const char* script_path = std::getenv("FAKE_CHILD_SCRIPT")) {
    std::ifstream in(script_path, std::ios::binary);
    std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string_view rest = script;
    for (int part = 1;; ++part) {
      auto gate = rest.find(kGate);
      if (!write_all(rest.substr(0, gate))) return 3;
      if (gate == std::string_view::npos) break;
      rest.remove_prefix(gate + kGate.size());
      wait_for_file(std::string(script_path) + ".gate" + std::to_string(part));
    }
  }
  if (const char* text = std::getenv("FAKE_CHILD_STDERR")) {
    if (!write_all(text, STDERR_FILENO)) return 3;
  }
  if (std::getenv("FAKE_CHILD_LINGER")) {
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
    for (;;) ::pause();
  }
  if (const char* signal_number = std::getenv("FAKE_CHILD_SIGNAL")) {
    ::kill(::getpid(), std::atoi(signal_number));
    ::pause();
  }
  const char* code = std::getenv("FAKE_CHILD_EXIT");
  return code ? std::atoi(code) : 0;
}
