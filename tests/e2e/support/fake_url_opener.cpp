// A stand-in for the desktop's browser in tests: the test registers it as the default handler of
// http, https and mailto addresses (a desktop entry in its private data folder), and it reports
// each address it is asked to open as one line to the test's UNIX socket.
//
//   fake_url_opener SOCKET-PATH ADDRESS...

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fake_url_opener SOCKET-PATH ADDRESS...\n");
    return 2;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(argv[1]) >= sizeof address.sun_path) {
    std::fprintf(stderr, "fake_url_opener: socket path too long\n");
    return 2;
  }
  std::strcpy(address.sun_path, argv[1]);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "fake_url_opener: %s\n", std::strerror(errno));
    return 1;
  }
  std::string lines;
  for (int i = 2; i < argc; ++i) lines += std::string(argv[i]) + "\n";
  std::size_t done = 0;
  while (done < lines.size()) {
    ssize_t n = write(fd, lines.data() + done, lines.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "fake_url_opener: %s\n", std::strerror(errno));
      return 1;
    }
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return 0;
}
