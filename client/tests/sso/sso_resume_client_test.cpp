#include "client/src/sso/sso_resume_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/sso/pipe_message_reader.hpp"
#include "client/src/sso/sso_resume_server.hpp"
#include "client/tests/sso/sso_test_support.hpp"

namespace corvanes::sso {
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
TEST_F(SsoResumeClientTest, RefusesAnythingButANamedPipe) {
  struct Planted {
    Fd reader;                   // the pipe's reader, when a pipe is involved
    std::string untouched_file;  // a file that must stay empty
  };
  const struct {
    const char* name;
    std::function<Planted(const std::string& path)> plant;
  } cases[] = {
      {"a regular file",
       [](const std::string& path) {
         g_file_set_contents(path.c_str(), "", 0, nullptr);
         return Planted{Fd(), path};
       }},
      {"a folder",
       [](const std::string& path) {
         g_mkdir(path.c_str(), 0700);
         return Planted{};
       }},
      {"a link to a pipe of ours",
       [](const std::string& path) {
         EXPECT_EQ(mkfifo((path + ".target").c_str(), 0600), 0);
         Fd reader = open_reader(path + ".target");
         EXPECT_EQ(symlink((path + ".target").c_str(), path.c_str()), 0);
         return Planted{std::move(reader), ""};
       }},
      {"a link to a file",
       [](const std::string& path) {
         g_file_set_contents((path + ".target").c_str(), "", 0, nullptr);
         EXPECT_EQ(symlink((path + ".target").c_str(), path.c_str()), 0);
         return Planted{Fd(), path + ".target"};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string target = path(c.name);
    Planted planted = c.plant(target);

    SsoResumeClient client(target);
    ASSERT_TRUE(client.open());
    auto sent = client.send(kInfo);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, "Refusing to write to " + target + ": it is not a named pipe");

    if (planted.reader.get() >= 0) {
      EXPECT_FALSE(writer_came(planted.reader));
    }
    if (!planted.untouched_file.empty()) {
      EXPECT_EQ(contents(planted.untouched_file), "");
    }
  }
  EXPECT_EQ(count_entries(path("a folder").c_str()), 0);
}

// The permission bits of a pipe of this user: any access for the group or for others, alone or
// together, is refused before the pipe is opened; the owner's own bits do not matter.
TEST_F(SsoResumeClientTest, WritesOnlyToAPipeClosedToGroupAndOthers) {
  const struct {
    mode_t mode;
    bool accepted;
  } cases[] = {
      {0600, true},  {0700, true},                                 // the owner alone
      {0601, false}, {0602, false}, {0604, false}, {0606, false},  // others alone
      {0610, false}, {0620, false}, {0640, false}, {0660, false},  // the group alone
      {0622, false}, {0666, false}, {0777, false},                 // both
  };
  const std::string json =
      R"({"SsoState":"state","SsoAuthCode":"secret-code","AuthProvider":"provider","AuthFlow":"flow"})";
  for (const auto& [mode, accepted] : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << "mode 0" << mode);
    std::string pipe = path("pipe-" + std::to_string(mode));
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(g_chmod(pipe.c_str(), mode), 0);
    auto retrieved = read_pipe_message(pipe);  // the reader is open from here on

    SsoResumeClient client(pipe);
    ASSERT_TRUE(client.open());
    auto sent = await_result(client.send_task(kInfo));
    if (accepted) {
      ASSERT_TRUE(sent) << sent.error().message;
      auto text = await_result(std::move(retrieved));
      ASSERT_TRUE(text) << text.error().message;
      EXPECT_EQ(text->as_str(), json);
    } else {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().message, "Refusing to write to " + pipe + ": it is open to group or others");
      drain();
      EXPECT_FALSE(retrieved.done());  // no writer ever came
    }
  }
}

// Needs a second user: only root can hand a pipe over to one.
TEST_F(SsoResumeClientTest, RefusesAPipeOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a pipe to another user needs root";
  ASSERT_EQ(mkfifo(path().c_str(), 0600), 0);
  ASSERT_EQ(lchown(path().c_str(), 65534, 65534), 0) << g_strerror(errno);
  Fd reader = open_reader(path());

  SsoResumeClient client(path());
  ASSERT_TRUE(client.open());
  auto sent = client.send(kInfo);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "Refusing to write to " + path() + ": it is owned by another user");
  EXPECT_FALSE(writer_came(reader));
}

// --- a reader that does not read ------------------------------------------------------------

// The pipe's reader holds it open but has not read: the pipe is full. The send waits for room
// on the main context, which goes on running meanwhile, and finishes once the reader reads.
TEST_F(SsoResumeClientTest, WaitsForRoomWithoutBlockingTheContext) {
  ASSERT_EQ(mkfifo(path().c_str(), 0600), 0);
  Fd idle_reader = open_reader(path());
  const std::size_t filled = fill_pipe(path());
  ASSERT_GT(filled, 0u);

  SsoResumeClient client(path());
  ASSERT_TRUE(client.open());
  auto sent = client.send_task(kInfo);
  bool context_ran = false;
  g_idle_add_once([](gpointer ran) { *static_cast<bool*>(ran) = true; }, &context_ran);
  ASSERT_TRUE(run_until([&] { return context_ran; }));
  EXPECT_FALSE(sent.done());

  // A second reader empties the pipe: the filling first, then the record, then the end.
  auto text = await_result(read_pipe_message(path(), 1024 * 1024));
  ASSERT_TRUE(text) << text.error().message;
  const std::string json =
      R"({"SsoState":"state","SsoAuthCode":"secret-code","AuthProvider":"provider","AuthFlow":"flow"})";
  EXPECT_EQ(text->as_str(), std::string(filled, 'x') + json);
  auto result = await_result(std::move(sent));
  EXPECT_TRUE(result) << result.error().message;
}

TEST_F(SsoResumeClientTest, FailsWhenTheReaderGoesAwayWhileItWaits) {
  ASSERT_EQ(mkfifo(path().c_str(), 0600), 0);
  Fd reader = open_reader(path());
  ASSERT_GT(fill_pipe(path()), 0u);

  SsoResumeClient client(path());
  ASSERT_TRUE(client.open());
  auto sent = client.send_task(kInfo);
  drain();
  EXPECT_FALSE(sent.done());
  reader.reset();
  auto result = await_result(std::move(sent));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Broken pipe");
}

// A reader that never reads cannot hold the sender forever. The limit is 10 seconds unless the
// client is given another.
TEST_F(SsoResumeClientTest, GivesUpAWriteThatFindsNoRoom) {
  EXPECT_EQ(SsoResumeClient::kDefaultWriteTimeout, 10s);
  ASSERT_EQ(mkfifo(path().c_str(), 0600), 0);
  Fd reader = open_reader(path());
  auto too_big = kInfo;
  too_big.sso_state.assign(4 * 1024 * 1024, 's');  // more than any pipe buffer

  SsoResumeClient client(path(), 50ms);
  ASSERT_TRUE(client.open());
  auto sent = client.send(too_big);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "Timed out writing to the named pipe");

  // What the first send wrote before giving up fills the pipe: the same from the context.
  auto waited = await_result(client.send_task(kInfo));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message, "Timed out writing to the named pipe");
}

// Each failure reaches the caller with its GIO error domain and code, through the blocking send
// and through the task alike.
TEST_F(SsoResumeClientTest, FailuresKeepTheirDomainAndCode) {
  struct Row {
    const char* what;
    std::function<void(const std::string& path)> plant;
    int code;
    std::string message;  // empty: the path's refusal
  };
  std::vector<Fd> readers;
  const Row rows[] = {
      // Gone between the client's look and the send.
      {"nothing there", [](const std::string&) {}, G_IO_ERROR_NOT_FOUND, "No such file or directory"},
      {"no reader", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       g_io_error_from_errno(ENXIO), "No such device or address"},
      {"not a pipe", [](const std::string& path) { g_file_set_contents(path.c_str(), "", 0, nullptr); },
       G_IO_ERROR_PERMISSION_DENIED, ""},
      {"no room",
       [&](const std::string& path) {
         ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
         readers.push_back(open_reader(path));
         ASSERT_GT(fill_pipe(path), 0u);
       },
       G_IO_ERROR_TIMED_OUT, "Timed out writing to the named pipe"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string target = path(row.what);
    SsoResumeClient client(target, 50ms);
    // Something at the path when the client looks.
    if (std::string_view(row.what) == "nothing there") {
      ASSERT_EQ(symlink("nowhere", target.c_str()), 0);
      ASSERT_TRUE(client.open());
      ASSERT_EQ(g_unlink(target.c_str()), 0);
    } else {
      row.plant(target);
      ASSERT_TRUE(client.open());
    }
    const std::string message =
        row.message.empty() ? "Refusing to write to " + target + ": it is not a named pipe" : row.message;
    auto sent = client.send(kInfo);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, message);
    EXPECT_TRUE(sent.error().matches(G_IO_ERROR, row.code)) << sent.error().domain << " " << sent.error().code;
    auto waited = await_result(client.send_task(kInfo));
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().message, message);
    EXPECT_TRUE(waited.error().matches(G_IO_ERROR, row.code)) << waited.error().domain << " " << waited.error().code;
  }
  // Not open: the code it always had.
  SsoResumeClient closed(path("closed"));
  auto sent = closed.send(kInfo);
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().matches(G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED));
}

// Dropping a waiting send closes its end of the pipe at once: nothing stays open, and the
// reader sees the writer gone.
TEST_F(SsoResumeClientTest, DroppingAWaitingSendClosesThePipe) {
  ASSERT_EQ(mkfifo(path().c_str(), 0600), 0);
  Fd reader = open_reader(path());
  ASSERT_GT(fill_pipe(path()), 0u);
  drain();
  const int descriptors = open_descriptors();

  SsoResumeClient client(path());
  ASSERT_TRUE(client.open());
  auto writer_gone = [&reader] {
    struct pollfd hang_up {
      reader.get(), POLLIN, 0
    };
    return poll(&hang_up, 1, 0) == 1 && (hang_up.revents & POLLHUP) != 0;
  };
  std::optional<rt::Future<void>> sent(client.send_task(kInfo));
  drain();
  EXPECT_EQ(open_descriptors(), descriptors + 1);
  EXPECT_FALSE(writer_gone());
  sent.reset();
  EXPECT_TRUE(run_until([&] { return open_descriptors() == descriptors; }))
      << open_descriptors() << " descriptors open, " << descriptors << " before";
  EXPECT_TRUE(writer_gone());
}

}  // namespace
}  // namespace corvanes::sso
