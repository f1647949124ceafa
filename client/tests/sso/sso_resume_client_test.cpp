#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "client/src/sso/sso_resume_client.hpp"
#include "client/src/sso/sso_resume_server.hpp"
#include "client/tests/sso/sso_test_support.hpp"

namespace corvanes::sso_ipc {
namespace {

using namespace testing;
using namespace std::chrono_literals;

const auto kInfo = sso_info("state", "secret-code", "provider", "flow");

using SsoResumeClientTest = SsoTest;

TEST_F(SsoResumeClientTest, OpenTellsWhetherAnythingIsThereAndNeverClears) {
  SsoResumeClient client(path());
  EXPECT_FALSE(client.open());
  EXPECT_FALSE(client.is_open());
  EXPECT_FALSE(exists(path()));  // creates nothing
  auto sent = client.send(kInfo);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "Cannot send SSO info when client is not open!");

  ASSERT_EQ(symlink("nowhere", path().c_str()), 0);  // any entry counts, a dangling link too
  EXPECT_TRUE(client.open());
  ASSERT_EQ(g_unlink(path().c_str()), 0);
  EXPECT_TRUE(client.open());
  EXPECT_TRUE(client.is_open());

  // Gone between the look and the send: the system's error.
  sent = client.send(kInfo);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "No such file or directory");
}

// A pipe is left behind by an instance that ended: nobody reads, and the send fails at once
// rather than waiting for a reader.
TEST_F(SsoResumeClientTest, FailsAtOnceWhenNobodyReads) {
  SsoResumeServer server(path());
  ASSERT_TRUE(server.open());
  SsoResumeClient client(path());
  ASSERT_TRUE(client.open());
  auto sent = client.send(kInfo);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "No such device or address");
}

// Only a named pipe of this user closed to group and others is written to. Whatever else is at
// the path is refused before anything is opened: files stay empty, and no pipe sees a writer.
TEST_F(SsoResumeClientTest, RefusesAnythingButAPrivatePipeOfTheUser) {
  struct Planted {
    Fd reader;                          // the pipe's reader, when a pipe is involved
    std::string untouched_file;         // a file that must stay empty
  };
  auto private_pipe = [](const std::string& path, mode_t mode) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(g_chmod(path.c_str(), mode), 0);
    return open_reader(path);
  };
  const struct {
    const char* name;
    std::function<Planted(const std::string& path)> plant;
    const char* reason;
  } cases[] = {
      {"a regular file",
       [](const std::string& path) {
         g_file_set_contents(path.c_str(), "", 0, nullptr);
         return Planted{Fd(), path};
       },
       "it is not a named pipe"},
      {"a folder",
       [](const std::string& path) {
         g_mkdir(path.c_str(), 0700);
         return Planted{};
       },
       "it is not a named pipe"},
      {"a link to a pipe of ours",
       [&](const std::string& path) {
         Fd reader = private_pipe(path + ".target", 0600);
         EXPECT_EQ(symlink((path + ".target").c_str(), path.c_str()), 0);
         return Planted{std::move(reader), ""};
       },
       "it is not a named pipe"},
      {"a link to a file",
       [](const std::string& path) {
         g_file_set_contents((path + ".target").c_str(), "", 0, nullptr);
         EXPECT_EQ(symlink((path + ".target").c_str(), path.c_str()), 0);
         return Planted{Fd(), path + ".target"};
       },
       "it is not a named pipe"},
      {"a pipe open to all",
       [&](const std::string& path) { return Planted{private_pipe(path, 0666), ""}; },
       "it is open to group or others"},
      {"a pipe the group may read",
       [&](const std::string& path) { return Planted{private_pipe(path, 0640), ""}; },
       "it is open to group or others"},
      {"a pipe of another user",
       [&](const std::string& path) {
         Fd reader = private_pipe(path, 0600);
         EXPECT_EQ(lchown(path.c_str(), 65534, 65534), 0) << g_strerror(errno);
         return Planted{std::move(reader), ""};
       },
       "it is owned by another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "a pipe of another user" && geteuid() != 0) continue;  // needs chown
    std::string target = path(c.name);
    Planted planted = c.plant(target);

    SsoResumeClient client(target);
    ASSERT_TRUE(client.open());
    auto sent = client.send(kInfo);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, "Refusing to write to " + target + ": " + c.reason);

    if (planted.reader.get() >= 0) {
      EXPECT_FALSE(writer_came(planted.reader));
    }
    if (!planted.untouched_file.empty()) {
      EXPECT_EQ(contents(planted.untouched_file), "");
    }
  }
  EXPECT_EQ(count_entries(path("a folder").c_str()), 0);
}

// A reader that holds the pipe open but never reads cannot hold the sender forever.
TEST_F(SsoResumeClientTest, GivesUpAWriteThatFindsNoRoom) {
  ASSERT_EQ(mkfifo(path().c_str(), 0600), 0);
  Fd reader = open_reader(path());
  auto too_big = kInfo;
  too_big.sso_state.assign(4 * 1024 * 1024, 's');  // more than any pipe buffer

  SsoResumeClient client(path(), 50ms);
  ASSERT_TRUE(client.open());
  auto sent = client.send(too_big);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "Timed out writing to the named pipe");
}

}  // namespace
}  // namespace corvanes::sso_ipc
