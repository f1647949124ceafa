// The viewer's logging facade: what reaches GLib's logging, under which domain, level and module
// path, and what never does.

#include "viewer/src/logging/log.hpp"

#include <glib-unix.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "viewer/tests/support/glib_log_capture.hpp"

// An argument that counts how often it is formatted.
struct Counted {
  // One counter for the whole process, so a test sets it to 0 before it measures.
  static inline int formatted = 0;
};

// Inherits the string_view formatter and with it the parsing of the format specification; only the
// formatting step is replaced, to count it.
template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
  auto format(const Counted&, fmt::format_context& context) const {
    ++Counted::formatted;
    return fmt::formatter<std::string_view>::format("counted", context);
  }
};

namespace viewer {
namespace {

using ::testing::ElementsAre;
using testing::glib_log_capture;
using ::testing::IsEmpty;
using testing::LogRecord;
using testing::viewer_log;

// The tests share one process and one log capture. Most of them therefore call take() first, which
// drops whatever an earlier test left behind, and compare only their own records.
class FacadeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Tests that need a process of their own start the binary afresh rather than fork it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

// Pairs a facade level with the GLib level it must arrive at.
struct LevelRow {
  logging::Level level;
  GLogLevelFlags glib_level;
};

// Error maps to GLib's critical level: G_LOG_LEVEL_ERROR is always fatal in GLib and would end the
// process. Trace has no row because it is never written.
const LevelRow kWrittenLevels[] = {
    {logging::Level::Error, G_LOG_LEVEL_CRITICAL},
    {logging::Level::Warn, G_LOG_LEVEL_WARNING},
    {logging::Level::Info, G_LOG_LEVEL_INFO},
    {logging::Level::Debug, G_LOG_LEVEL_DEBUG},
};

TEST_F(FacadeTest, EveryLabelAndLevelReachesGlibWithItsModulePath) {
  auto& log = viewer_log();
  log.take();
  const logging::Target targets[] = {
      logging::Target::application("viewer::application"),
      logging::Target::viewer("viewer::connection_config"),
      logging::Target::printer("viewer::printer"),
      logging::Target::multi_monitor("viewer::multi_monitor::layout"),
  };
  // Runs parallel to targets: entry t is the domain expected for target t, so the two arrays must
  // keep the same order.
  const char* const domains[] = {"VYX:application", "VYX:viewer", "VYX:printer", "VYX:multi_monitor"};
  for (std::size_t t = 0; t < std::size(targets); ++t) {
    for (const LevelRow& row : kWrittenLevels) {
      SCOPED_TRACE(std::string(domains[t]) + " " + std::string(testing::level_name(row.glib_level)));
      EXPECT_TRUE(logging::enabled(row.level));
      // Mixes a C string, an int and a std::string, so that each of the 16 pairs of target and
      // level also formats different argument types.
      logging::at(row.level, targets[t], "Set {} to {} from {}", "web_port", 8443, std::string("command line"));
      EXPECT_THAT(log.take(), ElementsAre(LogRecord{domains[t], row.glib_level, std::string(targets[t].module_path),
                                                    "Set web_port to 8443 from command line"}));
    }
  }
}

TEST_F(FacadeTest, NamedLevelFunctionsWriteTheirLevel) {
  auto& log = viewer_log();
  log.take();
  constexpr auto kLog = logging::Target::viewer("viewer::window");
  logging::error(kLog, "e {}", 1);
  logging::warn(kLog, "w {}", 2);
  logging::info(kLog, "i {}", 3);
  logging::debug(kLog, "d {}", 4);
  // Gives no record: the expected list ends with "d 4".
  logging::trace(kLog, "t {}", 5);
  EXPECT_THAT(log.take(), ElementsAre(LogRecord{"VYX:viewer", G_LOG_LEVEL_CRITICAL, "viewer::window", "e 1"},
                                      LogRecord{"VYX:viewer", G_LOG_LEVEL_WARNING, "viewer::window", "w 2"},
                                      LogRecord{"VYX:viewer", G_LOG_LEVEL_INFO, "viewer::window", "i 3"},
                                      LogRecord{"VYX:viewer", G_LOG_LEVEL_DEBUG, "viewer::window", "d 4"}));
}

TEST_F(FacadeTest, TraceIsNeverWrittenNorFormatted) {
  auto& log = viewer_log();
  log.take();
  EXPECT_FALSE(logging::enabled(logging::Level::Trace));
  Counted::formatted = 0;
  // Trace is tried through the named function and through at(), where the level is an ordinary
  // argument. In both the level must be checked before the message is built, or the counter would
  // move.
  logging::trace(logging::Target::viewer("viewer::x"), "{}", Counted{});
  logging::at(logging::Level::Trace, logging::Target::application("viewer::x"), "trace {}", Counted{});
  EXPECT_THAT(log.take(), IsEmpty());
  EXPECT_EQ(Counted::formatted, 0);
  // The same argument at debug is formatted once.
  logging::debug(logging::Target::viewer("viewer::x"), "{}", Counted{});
  // Exactly one, so the message is not built a second time on its way to GLib.
  EXPECT_EQ(Counted::formatted, 1);
  EXPECT_THAT(log.take(), ElementsAre(LogRecord{"VYX:viewer", G_LOG_LEVEL_DEBUG, "viewer::x", "counted"}));
}

TEST_F(FacadeTest, TextsArePassedUnchangedWhateverTheyHold) {
  auto& log = viewer_log();
  log.take();
  constexpr auto kLog = logging::Target::printer("viewer::printer");
  // Percent signs and braces in values are not format directives at any later stage; an empty
  // message and non-ASCII text stay as they are.
  logging::info(kLog, "{}", "100% {done} %s %n");
  // An empty message is still a record of its own and must not be dropped.
  logging::info(kLog, "");
  logging::info(kLog, "Datei \u201c{}\u201d", "B\u00fcro.pdf");
  EXPECT_THAT(
      log.take(),
      ElementsAre(LogRecord{"VYX:printer", G_LOG_LEVEL_INFO, "viewer::printer", "100% {done} %s %n"},
                  LogRecord{"VYX:printer", G_LOG_LEVEL_INFO, "viewer::printer", ""},
                  LogRecord{"VYX:printer", G_LOG_LEVEL_INFO, "viewer::printer", "Datei \u201cB\u00fcro.pdf\u201d"}));
}

TEST_F(FacadeTest, AFormatThatDoesNotFitItsArgumentsIsReportedNotFatal) {
  auto& log = viewer_log();
  log.take();
  constexpr auto kLog = logging::Target::viewer("viewer::x");
  // fmt::runtime puts off the check of the format string, which would otherwise refuse two fields
  // with one argument at compile time. The failure thus happens while the program runs.
  logging::warn(kLog, fmt::runtime("{} and {}"), 1);
  const std::vector<LogRecord> records = log.take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].domain, "VYX:viewer");
  // Critical, although the call was a warning: the record reports the failed formatting and not
  // the caller's message. The domain and module path are still the caller's.
  EXPECT_EQ(records[0].level, G_LOG_LEVEL_CRITICAL);
  EXPECT_EQ(records[0].module_path, "viewer::x");
  EXPECT_THAT(records[0].message, ::testing::StartsWith("Unformattable log record: "));
}

TEST_F(FacadeTest, RecordsFromOtherThreadsArriveWhole) {
  auto& log = viewer_log();
  log.take();
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::vector<GThread*> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number travels inside the pointer itself, so nothing has to be allocated or
    // outlive the loop. The lambda captures nothing and can serve as a plain C callback.
    threads.push_back(g_thread_new(
        "logger",
        [](gpointer data) -> gpointer {
          const int t = GPOINTER_TO_INT(data);
          for (int i = 0; i < kEach; ++i)
            logging::info(logging::Target::viewer("viewer::thread"), "thread {} record {}", t, i);
          return nullptr;
        },
        GINT_TO_POINTER(t)));
  }
  // take() must come after the joins, or records still being written would be missing from the 200
  // expected (4 threads with 50 each).
  for (GThread* thread : threads) g_thread_join(thread);
  const std::vector<LogRecord> records = log.take();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kThreads * kEach));
  // Only the shape of each text is checked, since the order in which the threads write is not
  // fixed. A record mixed from two messages would not match the pattern.
  for (const LogRecord& record : records)
    EXPECT_THAT(record.message, ::testing::MatchesRegex("thread [0-3] record [0-9]+"));
}

// A process of its own, where nothing has installed the logger yet.
TEST_F(FacadeTest, RecordsBeforeInstallationGoNowhere) {
  // The body runs in the child process and reports through its exit code: 0 only if the early
  // records were lost and the later one arrived. It uses glib_log_capture and calls install_logger
  // itself, so the capture is ready before any logger is in place.
  EXPECT_EXIT(
      {
        auto& log = glib_log_capture();
        constexpr auto kLog = logging::Target::application("viewer::application");
        bool lost = true;
        for (const LevelRow& row : kWrittenLevels) {
          // Stays true only if each of the four levels is reported as disabled. The record is sent
          // all the same, to show that it is dropped even when the caller does not ask first.
          lost = lost && !logging::enabled(row.level);
          logging::at(row.level, kLog, "early {}", 1);
        }
        lost = lost && log.take().empty();
        logging::install_logger();
        logging::info(kLog, "late");
        const std::vector<LogRecord> after = log.take();
        const bool written = after.size() == 1 && after[0].message == "late";
        std::exit(lost && written ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(FacadeTest, ASecondInstallationStopsTheProcess) {
  // The anchors make the pattern cover the whole of standard error, so the message must be the
  // only output.
  EXPECT_DEATH(
      {
        logging::install_logger();
        logging::install_logger();
      },
      "^logger already set\n$");
}

// Through GLib's own default writer, as the running viewer has it: the domain and level show in
// GLib's line form, and every level goes to standard error (standard output carries the viewer's
// status lines to the client program).
TEST_F(FacadeTest, GlibsDefaultWriterPrintsDomainAndLevel) {
  // Standard output is replaced by a pipe that must stay empty. The runner's buffered text is
  // flushed first, or it would land in the pipe and count as output. The read end is non-blocking
  // because the write end stays open: an empty pipe then gives -1 at once instead of waiting
  // forever. Exit code 3 means the pipe could not be set up, 2 that something was written to it.
  // GLib's default writer drops info and debug records unless G_MESSAGES_DEBUG names their domain
  // or "all".
  EXPECT_EXIT(
      {
        g_setenv("G_MESSAGES_DEBUG", "all", TRUE);
        int out[2];
        if (!g_unix_open_pipe(out, FD_CLOEXEC, nullptr) || !g_unix_set_fd_nonblocking(out[0], TRUE, nullptr))
          std::exit(3);
        std::fflush(stdout);  // what the test runner printed so far
        dup2(out[1], STDOUT_FILENO);
        logging::install_logger();
        logging::error(logging::Target::viewer("viewer::x"), "Failed to init SASL: '{}'", "no mechanism");
        logging::info(logging::Target::multi_monitor("viewer::y"), "Starting up application");
        logging::debug(logging::Target::application("viewer::z"), "Shutting down application");
        std::fflush(stdout);
        char byte;
        std::exit(read(out[0], &byte, 1) > 0 ? 2 : 0);
      },
      ::testing::ExitedWithCode(0),
      "VYX:viewer-CRITICAL \\*\\*: [0-9:.]+: Failed to init SASL: 'no mechanism'\n"
      ".*VYX:multi_monitor-INFO: [0-9:.]+: Starting up application\n"
      ".*VYX:application-DEBUG: [0-9:.]+: Shutting down application\n");
}

}  // namespace
}  // namespace viewer
