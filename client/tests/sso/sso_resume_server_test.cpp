#include "client/src/sso/sso_resume_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/src/sso/pipe_message_reader.hpp"
#include "client/src/sso/sso_resume_client.hpp"
#include "client/tests/sso/sso_test_support.hpp"

namespace corvanes::sso {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
const std::string kOpened = "INFO Opened named pipe for SSO IPC";
const std::string kNoEffect = "WARN Closing non-open SSO Resume Server has no effect!";

// Sets the file-creation mask for one scope.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(umask(mask)) {}
  ~Umask() { umask(old_); }

 private:
  mode_t old_;
};

mode_t permissions(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

ino_t inode(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0);
  return status.st_ino;
}

// --- open ---------------------------------------------------------------------------------------

using SsoResumeServerOpen = SsoTest;

TEST_F(SsoResumeServerOpen, CreatesAPipeOfTheUserOnceAndLogsOnce) {
  Umask mask(022);
  SsoResumeServer server(path());
  EXPECT_FALSE(server.is_open());

  ASSERT_TRUE(server.open());
  EXPECT_TRUE(server.is_open());
  ASSERT_TRUE(is_fifo(path()));
  EXPECT_EQ(permissions(path()), 0700);
  ino_t created = inode(path());

  ASSERT_TRUE(server.open());
  EXPECT_TRUE(server.is_open());
  EXPECT_EQ(inode(path()), created);
  EXPECT_THAT(take_sso_lines(), ElementsAre(kOpened));
}

// The mask applies on top of 0700; whatever it is, group and others get nothing.
TEST_F(SsoResumeServerOpen, PermissionsAre0700UnderTheFileCreationMask) {
  const struct {
    mode_t mask;
    mode_t expected;
  } cases[] = {{0, 0700}, {022, 0700}, {077, 0700}, {0277, 0500}};
  for (const auto& [mask, expected] : cases) {
    SCOPED_TRACE(mask);
    std::string pipe = path("pipe-" + std::to_string(mask));
    {
      Umask scoped(mask);
      SsoResumeServer server(pipe);
      ASSERT_TRUE(server.open());
    }
    EXPECT_EQ(permissions(pipe), expected);
  }
}

// A failed creation leaves the server closed: it cannot be read from and closing it neither
// logs a success nor touches what is at the path.
TEST_F(SsoResumeServerOpen, FailureReturnsTheSystemErrorAndLeavesTheServerClosed) {
  const struct {
    const char* name;
    std::function<std::string(const std::string& folder)> prepare;  // returns the path
    std::string error;
  } cases[] = {
      {"a file is there",
       [](const std::string& folder) {
         std::string path = folder + "/file";
         g_file_set_contents(path.c_str(), "keep", -1, nullptr);
         return path;
       },
       "File exists"},
      {"a pipe was left behind",
       [](const std::string& folder) {
         std::string path = folder + "/left";
         mkfifo(path.c_str(), 0600);
         return path;
       },
       "File exists"},
      {"the folder is missing", [](const std::string& folder) { return folder + "/missing/pipe"; },
       "No such file or directory"},
      {"the path holds a NUL", [](const std::string& folder) { return folder + std::string("/a\0b", 4); },
       "Invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pipe = c.prepare(dir());
    bool existed = exists(pipe);
    SsoResumeServer server(pipe);

    auto opened = server.open();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, c.error);
    EXPECT_FALSE(server.is_open());
    EXPECT_THAT(take_sso_lines(), IsEmpty());

    auto retrieved = await_result(server.retrieve());
    ASSERT_FALSE(retrieved);
    EXPECT_EQ(retrieved.error().message, "Cannot retrieve SSO Info from closed server");

    EXPECT_TRUE(server.close());
    EXPECT_THAT(take_sso_lines(), ElementsAre(kNoEffect));
    EXPECT_EQ(exists(pipe), existed);
  }
  EXPECT_EQ(contents(path("file")), "keep");
}

TEST_F(SsoResumeServerOpen, FailsInAFolderItMayNotWriteTo) {
  if (geteuid() == 0) GTEST_SKIP() << "root may create entries in a read-only folder";
  ASSERT_EQ(g_chmod(dir().c_str(), 0500), 0);
  SsoResumeServer server(path());
  auto opened = server.open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "Permission denied");
  EXPECT_FALSE(server.is_open());
  EXPECT_FALSE(exists(path()));
  EXPECT_THAT(take_sso_lines(), IsEmpty());
}

// The pipe is looked at right after it is made. When that look fails or finds anything but a
// pipe of this user closed to group and others, nobody will wait at the pipe: it is removed
// before the failure is returned, so that a later open at the same path can succeed.
namespace look {
int fails(const char*, struct stat*) {
  errno = EIO;
  return -1;
}
int finds_a_file(const char* path, struct stat* status) {
  int result = lstat(path, status);
  status->st_mode = (status->st_mode & ~S_IFMT) | S_IFREG;
  return result;
}
int finds_another_owner(const char* path, struct stat* status) {
  int result = lstat(path, status);
  status->st_uid = geteuid() + 1;
  return result;
}
int finds_group_access(const char* path, struct stat* status) {
  int result = lstat(path, status);
  status->st_mode |= 0060;
  return result;
}
int finds_others_access(const char* path, struct stat* status) {
  int result = lstat(path, status);
  status->st_mode |= 0002;
  return result;
}
}  // namespace look

TEST_F(SsoResumeServerOpen, RemovesAPipeItCannotVouchFor) {
  const struct {
    const char* name;
    SsoResumeServer::LookFunction look;
    std::string reason;  // empty: the system's error text alone
  } cases[] = {
      {"the look fails", look::fails, ""},
      {"not a pipe", look::finds_a_file, "it is not a named pipe"},
      {"another owner", look::finds_another_owner, "it is owned by another user"},
      {"open to the group", look::finds_group_access, "it is open to group or others"},
      {"open to others", look::finds_others_access, "it is open to group or others"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pipe = path(c.name);
    SsoResumeServer server(pipe, c.look);

    auto opened = server.open();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message,
              c.reason.empty() ? std::string("Input/output error") : "Refusing to use " + pipe + ": " + c.reason);
    EXPECT_FALSE(server.is_open());
    EXPECT_FALSE(exists(pipe));
    EXPECT_THAT(take_sso_lines(), IsEmpty());

    SsoResumeServer again(pipe);
    EXPECT_TRUE(again.open());
    EXPECT_TRUE(again.close());
    captured_log().take();
  }
}

// When even the removal fails, the failure says so.
std::string read_only_folder;
int look_and_lock(const char*, struct stat*) {
  g_chmod(read_only_folder.c_str(), 0500);
  errno = EIO;
  return -1;
}

TEST_F(SsoResumeServerOpen, SaysWhenItCannotRemoveAPipeItCannotVouchFor) {
  if (geteuid() == 0) GTEST_SKIP() << "root may remove entries of a read-only folder";
  read_only_folder = dir();
  SsoResumeServer server(path(), look_and_lock);
  auto opened = server.open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "Input/output error (could not remove it: Permission denied)");
  EXPECT_FALSE(server.is_open());
}

// --- close --------------------------------------------------------------------------------------

using SsoResumeServerClose = SsoTest;

TEST_F(SsoResumeServerClose, RemovesThePipeThenOnlyWarns) {
  SsoResumeServer server(path());
  ASSERT_TRUE(server.open());
  captured_log().take();

  ASSERT_TRUE(server.close());
  EXPECT_FALSE(server.is_open());
  EXPECT_FALSE(exists(path()));
  EXPECT_THAT(take_sso_lines(), IsEmpty());

  ASSERT_TRUE(server.close());
  EXPECT_THAT(take_sso_lines(), ElementsAre(kNoEffect));
}

TEST_F(SsoResumeServerClose, OfANeverOpenedServerOnlyWarnsAndLeavesThePathAlone) {
  ASSERT_EQ(mkfifo(path().c_str(), 0700), 0);  // another waiting instance's pipe
  SsoResumeServer server(path());
  ASSERT_TRUE(server.close());
  EXPECT_FALSE(server.is_open());
  EXPECT_TRUE(is_fifo(path()));
  EXPECT_THAT(take_sso_lines(), ElementsAre(kNoEffect));
}

// Only the pipe this server created is ever removed. When it is gone, closing warns and keeps
// the open flag as it is.
TEST_F(SsoResumeServerClose, LeavesAnythingButItsOwnPipeInPlace) {
  const struct {
    const char* name;
    std::function<void(const std::string& path)> replace;
  } cases[] = {
      {"removed", [](const std::string& path) { g_unlink(path.c_str()); }},
      {"a file planted",
       [](const std::string& path) {
         g_unlink(path.c_str());
         g_file_set_contents(path.c_str(), "planted", -1, nullptr);
       }},
      // The old pipe is kept under another name so that the new one cannot reuse its inode.
      {"another pipe planted",
       [](const std::string& path) {
         g_rename(path.c_str(), (path + ".old").c_str());
         mkfifo(path.c_str(), 0700);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pipe = path(c.name);
    SsoResumeServer server(pipe);
    ASSERT_TRUE(server.open());
    c.replace(pipe);
    bool something_there = exists(pipe);
    std::optional<ino_t> planted;
    if (something_there) planted = inode(pipe);
    captured_log().take();

    ASSERT_TRUE(server.close());
    EXPECT_TRUE(server.is_open());
    EXPECT_THAT(take_sso_lines(), ElementsAre(kNoEffect));
    ASSERT_EQ(exists(pipe), something_there);
    if (planted) {
      EXPECT_EQ(inode(pipe), *planted);
    }
  }
  EXPECT_EQ(contents(path("a file planted")), "planted");
}

TEST_F(SsoResumeServerClose, AFailedRemovalKeepsTheServerOpen) {
  if (geteuid() == 0) GTEST_SKIP() << "root may remove entries of a read-only folder";
  SsoResumeServer server(path());
  ASSERT_TRUE(server.open());
  ASSERT_EQ(g_chmod(dir().c_str(), 0500), 0);

  auto closed = server.close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "Could not close named pipe: Permission denied");
  EXPECT_TRUE(server.is_open());

  ASSERT_EQ(g_chmod(dir().c_str(), 0700), 0);
  EXPECT_TRUE(server.close());
  EXPECT_FALSE(exists(path()));
}

// --- retrieve -----------------------------------------------------------------------------------

using SsoResumeServerRetrieve = SsoTest;

std::string padded(std::string json, std::size_t size) {
  json.resize(size, ' ');
  return json;
}

// What a writer puts into the pipe, and what the waiting side makes of it.
TEST_F(SsoResumeServerRetrieve, ParsesTheWholeTextAWriterLeaves) {
  const std::string full = R"({"SsoState":"a","SsoAuthCode":"b","AuthProvider":"c","AuthFlow":"d"})";
  const struct {
    const char* name;
    std::string text;
    std::optional<std::string> error;  // none: reads as a, b, c, d
  } cases[] = {
      {"keys in another order, a fifth key, a line feed",
       R"({"AuthFlow":"d","Extra":[1,{"x":null}],"AuthProvider":"c","SsoAuthCode":"b","SsoState":"a"})"
       "\n",
       std::nullopt},
      {"exactly the size limit", padded(full, kMaxPipeMessageSize), std::nullopt},
      {"one byte over the size limit", padded(full, kMaxPipeMessageSize + 1),
       "Could not read a message from the named pipe: The message is longer than 65536 bytes"},
      {"AuthFlow missing", R"({"SsoState":"a","SsoAuthCode":"b","AuthProvider":"c"})",
       "Cannot parse received JSON into SsoInfo: missing field `AuthFlow`"},
      {"not JSON", "state=a&code=b", "Cannot parse received JSON into SsoInfo: "},
      {"not UTF-8", "{\"SsoState\":\"\xff\"}", "Cannot parse received JSON into SsoInfo: "},
      {"nothing written", "", "Cannot parse received JSON into SsoInfo: "},
  };
  SsoResumeServer server(path());
  ASSERT_TRUE(server.open());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto retrieved = server.retrieve();
    auto written = write_and_close(path(), c.text);
    auto result = await_result(std::move(retrieved));
    auto write = await_result(std::move(written));
    // A reader that gives up on an oversized message may leave the writer with a broken pipe.
    if (!c.error || !c.error->starts_with("Could not read")) {
      EXPECT_TRUE(write) << write.error().message;
    }

    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_THAT(result.error().message, StartsWith(*c.error));
    } else {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(result->sso_state, "a");
      EXPECT_EQ(result->sso_auth_code.as_str(), "b");
      EXPECT_EQ(result->auth_provider, "c");
      EXPECT_EQ(result->auth_flow, "d");
    }
  }
}

// Before any writer, the pipe reads as end of file: the reader must not take that for an
// empty message. It ends only when the writer has closed the pipe.
TEST_F(SsoResumeServerRetrieve, WaitsUntilAWriterHasComeAndClosedThePipe) {
  SsoResumeServer server(path());
  ASSERT_TRUE(server.open());
  auto retrieved = server.retrieve();
  drain();
  EXPECT_FALSE(retrieved.done());

  const std::string text = R"({"SsoState":"s","SsoAuthCode":"c","AuthProvider":"p","AuthFlow":"f"})";
  Fd writer(::open(path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_GE(writer.get(), 0) << g_strerror(errno);
  drain();
  EXPECT_FALSE(retrieved.done());

  ASSERT_EQ(::write(writer.get(), text.data(), 20), 20);
  drain();
  EXPECT_FALSE(retrieved.done());
  ASSERT_EQ(::write(writer.get(), text.data() + 20, text.size() - 20), static_cast<ssize_t>(text.size() - 20));
  drain();
  EXPECT_FALSE(retrieved.done());

  writer.reset();
  auto result = await_result(std::move(retrieved));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->sso_state, "s");
  EXPECT_EQ(result->auth_flow, "f");
}

TEST_F(SsoResumeServerRetrieve, FailsWhenThePipeIsGoneOrReplaced) {
  SsoResumeServer server(path());
  ASSERT_TRUE(server.open());

  ASSERT_EQ(g_unlink(path().c_str()), 0);
  auto gone = await_result(server.retrieve());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "Could not read a message from the named pipe: No such file or directory");

  ASSERT_TRUE(g_file_set_contents(path().c_str(), "{}", -1, nullptr));
  auto replaced = await_result(server.retrieve());
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message,
            "Could not read a message from the named pipe: " + path() + " is not a named pipe");
}

// The window stops a wait by dropping the read. Nothing may stay behind: no descriptor, no
// thread; a sender then fails at once since nobody reads, and the pipe can be read again.
TEST_F(SsoResumeServerRetrieve, DroppingTheFutureStopsTheReadAndLeavesNothingBehind) {
  SsoResumeServer server(path());
  ASSERT_TRUE(server.open());
  SsoResumeClient client(path());
  ASSERT_TRUE(client.open());
  const auto info = sso_info("state", "code", "provider", "flow");
  drain();
  const int descriptors = open_descriptors();
  const int thread_count = threads();

  std::optional<rt::Future<protocol::SsoInfo>> retrieved(server.retrieve());
  drain();
  EXPECT_EQ(open_descriptors(), descriptors + 1);
  EXPECT_FALSE(retrieved->done());

  retrieved.reset();
  EXPECT_TRUE(run_until([&] { return open_descriptors() == descriptors; }))
      << open_descriptors() << " descriptors open, " << descriptors << " before";
  EXPECT_LE(threads(), thread_count);

  auto sent = client.send(info);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "No such device or address");

  auto again = server.retrieve();
  ASSERT_TRUE(client.send(info));
  auto result = await_result(std::move(again));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->sso_state, "state");
}

// A wait stopped through a cancellable (as a window that cannot drop the task's frame does)
// ends the read with the cancellation and closes the pipe's reading end as well.
TEST_F(SsoResumeServerRetrieve, CancellingEndsTheReadAndClosesThePipe) {
  SsoResumeServer server(path());
  ASSERT_TRUE(server.open());
  drain();
  const int descriptors = open_descriptors();
  auto stop = glib::Ref<GCancellable>::adopt(g_cancellable_new());

  auto retrieved = rt::with_cancellable(stop.get(), server.retrieve());
  drain();
  EXPECT_FALSE(retrieved.done());
  g_cancellable_cancel(stop.get());

  auto result = await_result(std::move(retrieved));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) << result.error().message;
  EXPECT_TRUE(result.error().message.starts_with("Could not read a message from the named pipe: "));
  EXPECT_TRUE(run_until([&] { return open_descriptors() == descriptors; }));
}

}  // namespace
}  // namespace corvanes::sso
