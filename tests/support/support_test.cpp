// The shared test helpers do what every suite relies on: a wait gives up with false instead of
// hanging, sees what other threads do and turns the context it should; captures restore what
// they took over; folders go whatever a test did to them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/output_capture.hpp"
#include "tests/support/subprocess.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/text_lines.hpp"

namespace corvanes::testing {
namespace {

using namespace std::chrono_literals;

// --- waits -------------------------------------------------------------------------------------

TEST(RunUntilTest, AnswersFalseWhenTheConditionNeverHolds) {
  int checks = 0;
  // The first look compares 1 < 0 and later ones fail likewise, so only the 50ms limit can end
  // this wait.
  EXPECT_FALSE(run_until([&] { return ++checks < 0; }, 50ms));
  EXPECT_GT(checks, 1) << "the condition was checked again while waiting";
}

TEST(RunUntilTest, AnswersAtOnceForAConditionThatHolds) {
  bool fired = false;
  // An idle source is ready at once, so even one turn of the default context would set `fired`.
  guint idle = g_idle_add_once([](gpointer flag) { *static_cast<bool*>(flag) = true; }, &fired);
  EXPECT_TRUE(run_until([] { return true; }));
  EXPECT_FALSE(fired) << "nothing was dispatched for a condition that held already";
  // The source never ran and is still attached. Left there, it would write to the dead local
  // `fired` when a later test turns the context.
  g_source_remove(idle);
}

TEST(RunUntilTest, SeesAConditionThatAnotherThreadMakesTrue) {
  // The other thread touches no main context: only the wait's own wake-ups notice it.
  std::atomic<bool> set{false};
  std::thread other([&] { set = true; });
  EXPECT_TRUE(run_until([&] { return set.load(); }));
  // The thread writes to the local `set`, so it has to end before the test returns.
  other.join();
}

TEST(RunUntilTest, WithoutAContextTurnsTheThreadDefaultOne) {
  GMainContext* context = g_main_context_new();
  bool dispatched = false;
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &dispatched, nullptr);
  g_source_attach(idle, context);
  // The context holds its own reference after the attach, so the source lives on until its
  // callback answers G_SOURCE_REMOVE.
  g_source_unref(idle);

  // The source sits on the private context alone, which is not yet this thread's default, so the
  // same condition fails here and holds after the push below.
  EXPECT_FALSE(run_until([&] { return dispatched; }, 50ms)) << "the global default context has no such source";
  g_main_context_push_thread_default(context);
  EXPECT_TRUE(run_until([&] { return dispatched; }));
  // Without the pop, waits in later tests on this thread would keep turning this context.
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

TEST(RunUntilTest, TurnsAGivenContextAndLeavesNothingAttachedToIt) {
  GMainContext* context = g_main_context_new();
  int dispatched = 0;
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle,
      [](gpointer count) -> gboolean {
        ++*static_cast<int*>(count);
        return G_SOURCE_REMOVE;
      },
      &dispatched, nullptr);
  g_source_attach(idle, context);
  g_source_unref(idle);
  // The context is passed but never made the thread's default, so the idle source can only run if
  // the wait turns the one it was given.
  EXPECT_TRUE(run_until([&] { return dispatched == 1; }, context));
  // The idle source removed itself after its single dispatch, so whatever is still pending would
  // come from the wait.
  EXPECT_FALSE(g_main_context_pending(context)) << "the wait's wake-up stayed behind";
  g_main_context_unref(context);
}

TEST(DrainTest, DispatchesWhatIsReadyAndReturnsWithoutWaitingForTimers) {
  int ready = 0;
  bool timer_fired = false;
  g_idle_add_once([](gpointer count) { ++*static_cast<int*>(count); }, &ready);
  g_idle_add_once([](gpointer count) { ++*static_cast<int*>(count); }, &ready);
  // The timer is due in 3,600,000 ms, an hour, so a drain that waited for it would visibly hang.
  guint timer = g_timeout_add_once(
      60 * 60 * 1000, [](gpointer flag) { *static_cast<bool*>(flag) = true; }, &timer_fired);
  drain();
  EXPECT_EQ(ready, 2);
  EXPECT_FALSE(timer_fired);
  // The timer is still attached and points to a local, so it must go before the test returns.
  g_source_remove(timer);
}

// --- captures and folders ----------------------------------------------------------------------

TEST(OutputCaptureTest, TakesWhatIsWrittenAndRestoresTheDescriptor) {
  struct stat before {};
  // The device and inode behind the descriptor identify what it refers to. Taken before and after
  // the capture, they show whether the same target is back.
  ASSERT_EQ(fstat(STDERR_FILENO, &before), 0);
  std::string written;
  {
    OutputCapture capture(STDERR_FILENO);
    std::fputs("through stdio, ", stderr);
    // stderr is unbuffered by default, so the stdio text has already reached the descriptor and
    // the order expected below holds. The 13 bytes are the whole string with its newline.
    ASSERT_EQ(::write(STDERR_FILENO, "and straight\n", 13), 13);
    written = capture.finish();
    EXPECT_EQ(capture.finish(), written) << "a second finish answers the same";
  }
  EXPECT_EQ(written, "through stdio, and straight\n");
  struct stat after {};
  ASSERT_EQ(fstat(STDERR_FILENO, &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // An inode number is unique only within its device, so both are compared.
  EXPECT_EQ(after.st_dev, before.st_dev);
}

TEST(OutputCaptureTest, StandardOutputFlushedAtBothEnds) {
  std::fputs("before ", stdout);  // still buffered: goes out before the capture starts
  std::string written;
  {
    OutputCapture capture(STDOUT_FILENO);
    std::fputs("inside", stdout);  // buffered: flushed into the capture when it ends
    written = capture.finish();
  }
  // Had the constructor not flushed first, "before " would have been written into the file as
  // well.
  EXPECT_EQ(written, "inside");
}

TEST(TempFolderTest, GoesWithEverythingInItEvenWhenItsPermissionsWereTakenAway) {
  std::string path;
  {
    TempFolder folder;
    path = folder.path();
    // Nested folders and a file make the removal recursive, as deleting an empty folder would
    // prove less.
    std::filesystem::create_directories(folder / "a/b");
    std::FILE* file = std::fopen((folder / "a/b/c.txt").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_EQ(folder / "x", path + "/x");
    // Mode 0 stops an ordinary owner from listing or entering the folder, so the destructor has to
    // give the permissions back before it can delete the contents.
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A test process leaves nothing in the temporary folder, whether or not it destroyed its folders
// and however its death-test children ended (temp_folder_probe.cpp runs each case).
TEST(TempFolderTest, ATestProcessLeavesNothingBehind) {
  for (const char* probe : {"TempFolderProbe.KeptInALeakedPointer", "TempFolderProbe.MadeInADeathTestChildThatAborts",
                            "TempFolderProbe.MadeInADeathTestChildThatExits",
                            "TempFolderProbeFixture.OwnedByTheFixtureOfADeathTestChildThatAborts",
                            "TempFolderProbe.ForkedChildLeavesItsParentsFolder"}) {
    SCOPED_TRACE(probe);
    // Each probe gets a fresh folder as its TMPDIR, so whatever is found there afterwards was left
    // by that probe or its children.
    TempFolder tmp;
    auto launcher = subprocess_launcher(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE),
        {{"TMPDIR", tmp.path()}});
    const std::string filter = std::string("--gtest_filter=") + probe;
    glib::Unique<GError> error;
    glib::Ref<GSubprocess> child = glib::adopt_ref(
        g_subprocess_launcher_spawn(launcher.get(), error.out(), TEMP_FOLDER_PROBE, filter.c_str(), nullptr));
    ASSERT_TRUE(child) << error->message;
    glib::Unique<gchar> output;
    // This reads the output to its end and waits for the child to finish, which the exit queries
    // below require.
    ASSERT_TRUE(g_subprocess_communicate_utf8(child.get(), nullptr, nullptr, output.out(), nullptr, error.out()))
        << error->message;
    // An exit status exists only for a process that ended normally, so a child killed by a signal
    // stops the test here.
    ASSERT_TRUE(g_subprocess_get_if_exited(child.get()));
    EXPECT_EQ(g_subprocess_get_exit_status(child.get()), 0) << output.get();
    std::vector<std::string> left;
    // The listing is taken while `tmp` still lives, because its destructor would delete the
    // evidence.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp.path()))
      left.push_back(entry.path().string());
    EXPECT_THAT(left, ::testing::IsEmpty()) << output.get();
  }
}

}  // namespace
}  // namespace corvanes::testing

TEST(FencedBlocksTest, TakesTheBlocksOfOneLanguageInOrder) {
  const std::string text =
      "intro\n```json\n{\"a\": 1}\n```\n```sh\necho no\n```\n```json\n[1,\n 2]\n```\n```json\nunclosed\n";
  // The sh block between the json ones is skipped, each block keeps its final newline, and the
  // last one, which has no closing fence, runs to the end of the text.
  EXPECT_EQ(corvanes::testing::fenced_blocks(text, "json"),
            (std::vector<std::string>{"{\"a\": 1}\n", "[1,\n 2]\n", "unclosed\n"}));
  EXPECT_EQ(corvanes::testing::fenced_blocks(text, "sh"), std::vector<std::string>{"echo no\n"});
  EXPECT_TRUE(corvanes::testing::fenced_blocks("no blocks\n", "json").empty());
}
