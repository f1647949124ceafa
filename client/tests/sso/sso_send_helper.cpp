// A second client instance in miniature: hands four SSO values to the instance waiting at PATH,
// as the application does for a launch address that carries them.
//
//   sso_send_helper PATH STATE CODE PROVIDER FLOW
//
// Exit status 0 when sent, 1 when the send failed (the error on standard error), 2 when
// nothing exists at PATH, 3 on a usage error.

#include <csignal>
#include <cstdio>

#include "client/src/sso/sso_resume_client.hpp"

int main(int argc, char** argv) {
  using namespace corvanes;
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s PATH STATE CODE PROVIDER FLOW\n", argv[0]);
    return 3;
  }
  std::signal(SIGPIPE, SIG_IGN);
  sso::SsoResumeClient client(argv[1]);
  if (!client.open()) return 2;
  auto sent = client.send({argv[2], SecretText(argv[3]), argv[4], argv[5]});
  if (!sent) {
    std::fprintf(stderr, "%s", sent.error().message.c_str());
    return 1;
  }
  return 0;
}
