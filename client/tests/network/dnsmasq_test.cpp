// A TXT look-up against a dnsmasq started by the test on a loopback port with a configuration
// of its own (records served from the configuration, no upstream servers).

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "client/src/network/dns_txt_lookup.hpp"
#include "tests/support/temp_folder.hpp"

// Runs the resolver end to end against a real DNS server instead of canned replies. The test picks
// a free loopback port, writes a configuration for it into a temporary folder, and spawns dnsmasq
// with its log on a pipe. Reading that pipe until the start line appears is what tells the test
// that queries may be sent. The look-ups then go through a resolv.conf of the test's own, and the
// server object ends the child process when it goes out of scope.
extern char** environ;

namespace corvanes::network {
namespace {

using ::testing::ElementsAre;

// A loopback UDP port that was free a moment ago.
std::uint16_t free_udp_port() {
  // The port stays 0 in the zeroed address, so the kernel picks a free one and getsockname reads
  // it back. It is released again before dnsmasq binds it, so another process can take it in
  // between; the test's attempts loop covers that.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

class Dnsmasq {
 public:
  // Starts dnsmasq and waits for its "started" log line; false when it exits first.
  bool start(const corvanes::testing::TempFolder& folder, std::uint16_t port) {
    // The stream is a temporary that closes at the end of this statement, so the whole file is on
    // disk before dnsmasq is spawned.
    std::ofstream(folder / "dnsmasq.conf")
        << "port=" << port << "\n"
        << "listen-address=127.0.0.1\nbind-interfaces\nno-resolv\nno-hosts\n"
        << (::geteuid() == 0 ? "user=root\n" : "") << "pid-file=" << (folder / "dnsmasq.pid") << "\n"
        << "log-facility=-\nkeep-in-foreground\n"
        << "txt-record=spf.example.test,\"v=spf1\",\"-all\"\n"
        << "cname=alias.example.test,spf.example.test\n";
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both pipe ends are close-on-exec, but the copy made by dup2 is not, so dnsmasq keeps just
    // its standard error.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    std::string conf = "--conf-file=" + (folder / "dnsmasq.conf");
    char* argv[] = {const_cast<char*>("dnsmasq"), conf.data(), nullptr};
    int status = posix_spawnp(&pid_, "dnsmasq", &actions, nullptr, argv, environ);
    // The parent also gives up its write end here; otherwise the read loop would never see end of
    // file when dnsmasq exits early.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (status != 0) {
      // After a failed spawn the value of pid_ is not defined, so it is reset to keep the
      // destructor from signalling some other process.
      pid_ = -1;
      ::close(pipe_fds[0]);
      return false;
    }
    FILE* log = ::fdopen(pipe_fds[0], "r");
    char line[1024];
    bool started = false;
    // Blocks until the start line comes or dnsmasq closes the pipe by exiting.
    while (!started && std::fgets(line, sizeof line, log))
      started = std::string(line).find("started") != std::string::npos;
    log_ = log;  // kept open so that dnsmasq's later lines do not meet a closed pipe
    return started;
  }
  // Waiting after the signal reaps the child, and also covers one that had already exited.
  ~Dnsmasq() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (log_) std::fclose(log_);
  }

 private:
  pid_t pid_ = -1;
  FILE* log_ = nullptr;
};

TEST(DnsmasqTest, TxtAndAliasRecords) {
  if (::access("/usr/sbin/dnsmasq", X_OK) != 0) GTEST_SKIP() << "dnsmasq is not installed";
  corvanes::testing::TempFolder folder;
  std::unique_ptr<Dnsmasq> server;
  std::uint16_t port = 0;
  // Each attempt takes a new port and a new object; reset() reaps the failed process before the
  // next one starts.
  for (int attempt = 0; attempt < 5 && !server; ++attempt) {
    port = free_udp_port();
    server = std::make_unique<Dnsmasq>();
    if (!server->start(folder, port)) server.reset();
  }
  ASSERT_TRUE(server) << "dnsmasq did not start";
  std::ofstream(folder / "resolv.conf") << "nameserver 127.0.0.1\n";
  DnsResolverOptions options;
  options.resolv_conf_path = folder / "resolv.conf";
  options.server_port = port;
  options.timeout_ms = 2000;

  Result<std::vector<std::string>> txt = resolve_txt_records("spf.example.test.", options);
  ASSERT_TRUE(txt) << txt.error().message;
  // The two strings of the record are joined by a blank, and the owner name comes back without the
  // final dot of the query.
  EXPECT_THAT(*txt, ElementsAre("spf.example.test v=spf1 -all"));

  Result<std::vector<std::string>> alias = resolve_txt_records("alias.example.test", options);
  ASSERT_TRUE(alias) << alias.error().message;
  // The answer holds the alias first, its target keeping the final dot, and then the TXT record of
  // that target.
  EXPECT_THAT(*alias, ElementsAre("alias.example.test spf.example.test.", "spf.example.test v=spf1 -all"));
}

}  // namespace
}  // namespace corvanes::network
