/*
 * Passes one set of SSO values with awkward characters from a sender to a waiting server through a
 * named pipe, and checks that they arrive unchanged. In each test the server opens first and
 * starts its retrieve; only then does the sender run, either as a client in this process or as a
 * helper program. The retrieve future is awaited last, its result compared field by field, and the
 * server closed, after which the pipe must be gone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "client/src/sso/sso_pipe_path.hpp"
#include "client/src/sso/sso_resume_client.hpp"
#include "client/src/sso/sso_resume_server.hpp"
#include "client/tests/sso/sso_test_support.hpp"

namespace corvanes::sso {
namespace {
namespace sso_hand_over_test {

using namespace testing;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;

// Values that JSON has to escape, non-ASCII text and characters that matter in an address.
const auto kInfo = sso_info("st\"ate \\ \u00e9 & /", "c0de\"\\\n\t\u20ac", "Provider \"A\"", "saml&flow");

void expect_same(const protocol::SsoInfo& got, const protocol::SsoInfo& sent) {
  EXPECT_EQ(got.sso_state, sent.sso_state);
  // A failing EXPECT_EQ would print both operands; EXPECT_TRUE on the comparison keeps the
  // authorization code out of the test output.
  EXPECT_TRUE(got.sso_auth_code == sent.sso_auth_code);
  EXPECT_EQ(got.auth_provider, sent.auth_provider);
  EXPECT_EQ(got.auth_flow, sent.auth_flow);
}

using SsoHandOver = SsoTest;

TEST_F(SsoHandOver, InOneProcess) {
  SsoResumeServer server(path());
  ASSERT_TRUE(server.open());
  auto retrieved = server.retrieve();

  SsoResumeClient client(path());
  ASSERT_TRUE(client.open());
  auto sent = await_result(client.send_task(kInfo));
  ASSERT_TRUE(sent) << sent.error().message;

  auto result = await_result(std::move(retrieved));
  ASSERT_TRUE(result) << result.error().message;
  expect_same(*result, kInfo);

  ASSERT_TRUE(server.close());
  EXPECT_FALSE(exists(path()));
  // The code's first four characters need no JSON escaping, so this search finds it in the log
  // both raw and as part of a JSON message.
  EXPECT_THAT(captured_log().everything(), Each(Not(HasSubstr("c0de"))));
}

struct Child {
  // Stays outside the 0 to 255 range of real exit statuses, so a child ended by a signal can't be
  // taken for one that returned.
  int exit_status = -1;
  std::string errors;
};

// Runs the sending helper as a second process, while the context goes on running.
rt::Future<Child> run_sender(std::vector<std::string> arguments) {
  std::vector<const char*> argv{SSO_SEND_HELPER};
  for (const auto& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  glib::Unique<GError> error;
  auto child =
      glib::Ref<GSubprocess>::adopt(g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDERR_PIPE, error.out()));
  EXPECT_TRUE(child) << error->message;
  return rt::Future<Child>(
      [child](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        g_subprocess_communicate_utf8_async(child.get(), nullptr, cancellable, done, data);
      },
      [child](GAsyncResult* result, GError** error) {
        glib::Unique<gchar> errors;
        g_subprocess_communicate_utf8_finish(child.get(), result, nullptr, errors.out(), error);
        // GLib allows the exit status to be asked for only after a normal exit, hence the check
        // first.
        return Child{g_subprocess_get_if_exited(child.get()) ? g_subprocess_get_exit_status(child.get()) : -1,
                     std::string(errors.view())};
      });
}

TEST_F(SsoHandOver, AcrossTwoProcesses) {
  SsoResumeServer server(path());
  ASSERT_TRUE(server.open());
  auto retrieved = server.retrieve();

  auto child = await_result(run_sender(
      {path(), kInfo.sso_state, std::string(kInfo.sso_auth_code.as_str()), kInfo.auth_provider, kInfo.auth_flow}));
  ASSERT_TRUE(child) << child.error().message;
  EXPECT_EQ(child->exit_status, 0) << child->errors;

  auto result = await_result(std::move(retrieved));
  ASSERT_TRUE(result) << result.error().message;
  expect_same(*result, kInfo);
  EXPECT_TRUE(server.close());

  // With no pipe any more the second instance does not send and starts as usual.
  auto again = await_result(run_sender({path(), "s", "c", "p", "f"}));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->exit_status, 2) << again->errors;
  EXPECT_FALSE(exists(path()));
}

// Once at the real place, with a state nobody else uses.
TEST_F(SsoHandOver, AtTheRealPathInTmp) {
  glib::Unique<gchar> state(g_uuid_string_random());
  const std::string pipe = sso_pipe_path(state.view());
  ASSERT_EQ(pipe.rfind("/tmp/", 0), 0u);
  struct Remove {
    const std::string& path;
    // Runs on early returns from a failed ASSERT too. After a successful close the file is already
    // gone and the failing unlink is ignored.
    ~Remove() { g_unlink(path.c_str()); }
  } remove_on_failure{pipe};

  SsoResumeServer server(pipe);
  ASSERT_TRUE(server.open());
  struct stat status {};
  // lstat does not follow a symbolic link, so a link at this path would fail the FIFO check below.
  ASSERT_EQ(lstat(pipe.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_EQ(status.st_uid, geteuid());
  // No group or other bits may be set: 0600 & 077 gives 0, while 0640 & 077 gives 040 and fails.
  EXPECT_EQ(status.st_mode & 077, 0u);
  auto retrieved = server.retrieve();

  auto info = kInfo;
  info.sso_state = state.view();
  SsoResumeClient client(sso_pipe_path(info.sso_state));
  ASSERT_TRUE(client.open());
  ASSERT_TRUE(client.send(info));

  auto result = await_result(std::move(retrieved));
  ASSERT_TRUE(result) << result.error().message;
  expect_same(*result, info);
  ASSERT_TRUE(server.close());
  EXPECT_FALSE(exists(pipe));
}

}  // namespace sso_hand_over_test
}  // namespace
}  // namespace corvanes::sso
