// Probe: failed set-ups install nothing. Without a log folder, or with a log file that cannot
// be opened, the set-up returns the reason, log calls are discarded and GLib keeps writing to
// standard error; a later set-up that works still installs GLib's hooks (a second
// installation of GLib's writer would stop the process).

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "client/src/logging/log.hpp"
#include "client/src/logging/log_manager.hpp"
#include "client/tests/logging/test_support.hpp"

namespace corvanes::logging {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr auto kLog = LogTarget::client("client::tests::probe_setup_failure");
constexpr WallTime kMarch5 = {1709647629, 0};

TEST(ProbeSetupFailure, FailedSetUpsInstallNothing) {
  TempFolder root;
  const LogConfig config{"Probe", 100, 30};

  {
    SCOPED_TRACE("no log folder");
    write_file(root / "file", "in the way");
    ScopedEnv xdg("XDG_DATA_HOME", root / "file/data");
    auto set_up = setup_logging(config, Level::Info, Clock::fixed(kMarch5));
    ASSERT_FALSE(set_up.ok());
    EXPECT_THAT(set_up.error().message, HasSubstr(root / "file/data"));
  }
  {
    SCOPED_TRACE("log file cannot be opened");
    ScopedEnv xdg("XDG_DATA_HOME", root / "data");
    std::filesystem::create_directories(root / "data/Ostrel Web Services/Ostrel Corvanes/logs/Probe_2024_03_05_14_07_09.log");
    auto set_up = setup_logging(config, Level::Info, Clock::fixed(kMarch5));
    ASSERT_FALSE(set_up.ok());
    EXPECT_THAT(set_up.error().message, HasSubstr("Probe_2024_03_05_14_07_09.log"));
  }

  EXPECT_FALSE(Logger::is_installed());
  {
    StderrCapture captured;
    log::error(kLog, "discarded");
    g_printerr("still GLib's\n");
    EXPECT_EQ(captured.finish(), "still GLib's\n");
  }

  ScopedEnv xdg("XDG_DATA_HOME", root / "good");
  auto set_up = setup_logging(config, Level::Info, Clock::fixed(kMarch5));
  ASSERT_TRUE(set_up.ok()) << set_up.error().message;
  StderrCapture captured;
  g_printerr("now the logger's\n");
  log::info(kLog, "written");
  EXPECT_THAT(captured.finish(), IsEmpty());
  EXPECT_EQ(read_file(root / "good/Ostrel Web Services/Ostrel Corvanes/logs/Probe_2024_03_05_14_07_09.log"),
            "2024-03-05T14:07.09Z [ Native ]: [INFO] now the logger's\n\n"
            "2024-03-05T14:07.09Z [ Native ]: [INFO] written\n");
}

}  // namespace
}  // namespace corvanes::logging
