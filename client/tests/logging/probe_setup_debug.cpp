// Probe: set-up at Debug with a clock the probe moves and a small line limit. The file of an
// earlier start in the same second is left alone (this run writes a numbered file of its own),
// GLib's debug messages are written without
// G_MESSAGES_DEBUG, rotation goes through the facade, and a failing clock leaves a fallback
// time in the line.

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "client/src/logging/log.hpp"
#include "client/src/logging/log_line_format.hpp"
#include "client/src/logging/log_manager.hpp"
#include "client/tests/support/logging_test_support.hpp"

namespace corvanes::logging {
namespace {
namespace probe_setup_debug {

using namespace testing;

constexpr auto kLog = LogTarget::client("client::tests::probe_setup_debug");

TEST(ProbeSetupDebug, DebugLinesRotationAndTheClock) {
  TempFolder root;
  ScopedEnv xdg("XDG_DATA_HOME", root.path());
  ScopedEnv debug_env("G_MESSAGES_DEBUG", std::nullopt);
  const std::string logs = root / "Ostrel Web Services/Ostrel Corvanes/logs";
  const std::string earlier_file = logs + "/Probe_2024_03_05_14_07_09.log";
  const std::string path = logs + "/Probe_2024_03_05_14_07_09_2.log";

  // An earlier start in the same second left its file: this run writes a file of its own.
  std::filesystem::create_directories(logs);
  write_file(earlier_file, "earlier 1\nearlier 2\n");

  ManualClock time(WallTime{1709647629, 0});
  auto set_up = setup_logging(LogConfig{"Probe", 4, 30}, Level::Debug, time.clock());
  ASSERT_TRUE(set_up.ok()) << set_up.error().message;

  logging::debug(kLog, "client debug");
  logging::trace(kLog, "trace: dropped at Debug");
  g_debug("glib debug");

  time.set(WallTime{1709647630, 999'999'999});
  const GLogField fields[] = {{"MESSAGE", "structured debug", -1}, {"GLIB_DOMAIN", "Dom", -1}};
  g_log_structured_array(G_LOG_LEVEL_DEBUG, fields, G_N_ELEMENTS(fields));
  time.set(std::nullopt);
  logging::info(kLog, "no clock");  // the fourth line: the file rotates
  time.set(WallTime{1709647631, 0});
  logging::info(kLog, "[WEB_CLIENT]two\nlines");  // one line of the file: its line feed is escaped
  logging::info(kLog, "fifth");
  logging::info(kLog, "sixth");
  logging::info(kLog, "seventh");  // the fourth line since the rotation: rotates again
  Logger::flush();

  EXPECT_EQ(read_file(earlier_file), "earlier 1\nearlier 2\n");
  EXPECT_EQ(read_gzip(path + ".2.gz"),
            "2024-03-05T14:07.09Z [ Native ]: [DEBUG] client debug\n"
            "2024-03-05T14:07.09Z [ Native ]: [DEBUG] glib debug\n"
            "2024-03-05T14:07.10Z [ Native ]: [DEBUG] structured debug\n" +
                std::string(kFallbackTimeText) + " [ Native ]: [INFO] no clock\n");
  EXPECT_EQ(read_gzip(path + ".1.gz"),
            "2024-03-05T14:07.11Z [ Web    ]: [INFO] two\\nlines\n"
            "2024-03-05T14:07.11Z [ Native ]: [INFO] fifth\n"
            "2024-03-05T14:07.11Z [ Native ]: [INFO] sixth\n"
            "2024-03-05T14:07.11Z [ Native ]: [INFO] seventh\n");
  EXPECT_EQ(read_file(path), "");
  EXPECT_TRUE(gzip_test_passes(path + ".1.gz"));
  EXPECT_TRUE(gzip_test_passes(path + ".2.gz"));
  EXPECT_EQ(folder_names(logs),
            (std::vector<std::string>{"Probe_2024_03_05_14_07_09.log", "Probe_2024_03_05_14_07_09_2.log",
                                      "Probe_2024_03_05_14_07_09_2.log.1.gz", "Probe_2024_03_05_14_07_09_2.log.2.gz"}));

  // The clean-up compresses what an earlier run left uncompressed, saying so at Debug; a
  // rotated file of this run's name is left to this run's writer.
  const std::string earlier = logs + "/Probe_2024_03_04_08_00_00.log.1";
  write_file(earlier, "earlier run\n");
  write_file(path + ".3", "this run\n");
  ASSERT_TRUE(cleanup_logs(LogConfig{"Probe", 4, 30}, time.clock()).ok());
  EXPECT_EQ(read_gzip(earlier + ".gz"), "earlier run\n");
  EXPECT_FALSE(std::filesystem::exists(earlier));
  EXPECT_EQ(read_file(path + ".3"), "this run\n");
  EXPECT_FALSE(std::filesystem::exists(path + ".3.gz"));
  EXPECT_EQ(read_file(path), "2024-03-05T14:07.11Z [ Native ]: [DEBUG] Compressing " + earlier + "\n" +
                                 "2024-03-05T14:07.11Z [ Native ]: [DEBUG] File compressed\n");
}

}  // namespace probe_setup_debug
}  // namespace
}  // namespace corvanes::logging
