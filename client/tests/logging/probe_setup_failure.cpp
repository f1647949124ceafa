// Probe: failed set-ups install nothing. Without a log folder, or where no log file can be
// created, the set-up returns the reason for its caller to report and writes nothing itself,
// log calls are discarded and GLib keeps writing to standard error; a later set-up that works still
// installs GLib's hooks (a second installation of GLib's writer would stop the process).

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "client/src/logging/log.hpp"
#include "client/src/logging/log_manager.hpp"
#include "client/tests/support/logging_test_support.hpp"

namespace corvanes::logging {
namespace {
namespace probe_setup_failure {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr auto kLog = LogTarget::client("client::tests::probe_setup_failure");
constexpr WallTime kMarch5 = {1709647629, 0};

// The set-up, with what it wrote on standard error: nothing (the application reports the reason).
struct FailedSetUp {
  Result<void> result;
  std::string err;
};

FailedSetUp failed_set_up(const LogConfig& config) {
  OutputCapture captured(STDERR_FILENO);
  auto set_up = setup_logging(config, Level::Info, Clock::fixed(kMarch5));
  std::string err = captured.finish();
  EXPECT_FALSE(set_up.ok());
  EXPECT_EQ(err, "");
  return {std::move(set_up), std::move(err)};
}

TEST(ProbeSetupFailure, FailedSetUpsInstallNothing) {
  TempFolder root;
  const LogConfig config{"Probe", 100, 30};

  {
    SCOPED_TRACE("no log folder");
    write_file(root / "file", "in the way");
    ScopedEnv xdg("XDG_DATA_HOME", root / "file/data");
    auto set_up = failed_set_up(config);
    ASSERT_FALSE(set_up.result.ok());
    EXPECT_THAT(set_up.result.error().message, HasSubstr(root / "file/data"));
  }
  {
    // Whatever is at the log file's name is another's: a file of this process's own is made
    // beside it (log_utils_test), so only a log folder where no file can be made fails.
    SCOPED_TRACE("log file cannot be created");
    ScopedEnv xdg("XDG_DATA_HOME", root / "data");
    const std::string logs = root / "data/Ostrel Web Services/Ostrel Corvanes/logs";
    std::filesystem::create_directories(root / "data/Ostrel Web Services/Ostrel Corvanes");
    write_file(logs, "a file where the log folder belongs");
    auto set_up = failed_set_up(config);
    ASSERT_FALSE(set_up.result.ok());
    EXPECT_EQ(set_up.result.error().message,
              "Unable to create log file " + logs + "/Probe_2024_03_05_14_07_09.log: Not a directory");
  }

  EXPECT_FALSE(Logger::is_installed());
  {
    OutputCapture captured(STDERR_FILENO);
    logging::error(kLog, "discarded");
    g_printerr("still GLib's\n");
    EXPECT_EQ(captured.finish(), "still GLib's\n");
  }

  ScopedEnv xdg("XDG_DATA_HOME", root / "good");
  auto set_up = setup_logging(config, Level::Info, Clock::fixed(kMarch5));
  ASSERT_TRUE(set_up.ok()) << set_up.error().message;
  OutputCapture captured(STDERR_FILENO);
  g_printerr("now the logger's\n");
  logging::info(kLog, "written");
  EXPECT_THAT(captured.finish(), IsEmpty());
  EXPECT_EQ(read_file(root / "good/Ostrel Web Services/Ostrel Corvanes/logs/Probe_2024_03_05_14_07_09.log"),
            "2024-03-05T14:07.09Z [ Native ]: [INFO] now the logger's\\n\n"
            "2024-03-05T14:07.09Z [ Native ]: [INFO] written\n");
}

}  // namespace probe_setup_failure
}  // namespace
}  // namespace corvanes::logging
