// Probe: the program's set-up at Info with the system clock. One process, one set-up: the
// file in the log folder, the client's lines and GLib's messages in it, a refused second
// set-up, and the clean-up afterwards.

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "client/src/logging/log.hpp"
#include "client/src/logging/log_manager.hpp"
#include "client/src/logging/log_utils.hpp"
#include "client/tests/support/logging_test_support.hpp"
#include "common/secret/secret_text.hpp"

namespace corvanes::logging {
namespace {
namespace probe_setup_info {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr auto kLog = LogTarget::client("client::tests::probe_setup_info");

TEST(ProbeSetupInfo, OneFileInTheLogFolderWithTheClientsAndGlibsLines) {
  TempFolder root;
  // Only the home folder itself is made: with XDG_DATA_HOME unset, the set-up has to fall back to
  // HOME and create everything from .local down to logs.
  std::filesystem::create_directories(root / "home");
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", root / "home");
  ScopedEnv debug_env("G_MESSAGES_DEBUG", "all");  // must not matter
  const std::string logs = root / "home/.local/share/Ostrel Web Services/Ostrel Corvanes/logs";

  // Nothing is queued for later: the first line expected in the file is the one logged after the
  // set-up.
  logging::error(kLog, "before set-up: discarded");

  // The system clock cannot be fixed, so the names for the moments before and after the set-up
  // bracket the one it chose. The fields have fixed widths, so comparing the strings compares the
  // times: ..._14_07_09.log sorts before ..._14_07_10.log.
  const std::string first_name = log_utils::log_file_name("CorVanesClient");
  {
    // Under this mask a plain creation with 0755 would end up as 0700, so finding 0755 below shows
    // that the folders' modes do not depend on the caller's mask.
    ScopedUmask mask(0077);
    auto set_up = setup_logging(LogConfig{}, Level::Info);
    ASSERT_TRUE(set_up.ok()) << set_up.error().message;
  }
  const std::string last_name = log_utils::log_file_name("CorVanesClient");
  EXPECT_EQ(mode_of(logs), 0755u);
  EXPECT_EQ(mode_of(root / "home/.local"), 0755u);

  auto names = folder_names(logs);
  ASSERT_EQ(names.size(), 1u);
  const std::string name = names[0];
  // The five two-digit groups are month, day, hour, minute and second; a numbered name such as
  // ..._09_2.log does not match, as the folder had no earlier file.
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(CorVanesClient_\d{4}(_\d\d){5}\.log)"))) << name;
  EXPECT_LE(first_name, name);
  EXPECT_GE(last_name, name);

  logging::info(kLog, "Log setup successful.");
  logging::debug(kLog, "debug: dropped at Info");
  logging::trace(kLog, "trace: dropped at Info");
  logging::warn(kLog, "Unable to clean up logs: {}", "reason");
  // The width of 4 pads x with three spaces; with the one in the format that makes four after
  // "and".
  logging::error(kLog, "{} and {:>4}", 1, "x");
  logging::text(Level::Info, kLog, "raw {} stays");
  logging::info(kLog, "[WEB_CLIENT]from the page");
  logging::info(kLog, "pin {}", SecretText("1234"));

  g_warning("glib warning %d", 7);
  g_message("glib message");
  g_info("glib info");
  g_debug("glib debug: dropped at Info, G_MESSAGES_DEBUG or not");
  g_critical("glib critical");
  g_log("Gtk", G_LOG_LEVEL_WARNING, "from Gtk");
  g_log_structured("Structured", G_LOG_LEVEL_MESSAGE, "MESSAGE", "structured %s", "message");
  // Without a MESSAGE field there is no text to log: the list below has no line for this one.
  const GLogField no_message[] = {{"GLIB_DOMAIN", "Structured", -1}, {"OTHER", "no MESSAGE field", -1}};
  g_log_structured_array(G_LOG_LEVEL_WARNING, no_message, G_N_ELEMENTS(no_message));
  g_printerr("printed %s\n", "to stderr");
  logging::info(kLog, "last");

  const std::string path = logs + "/" + name;
  auto lines = split_lines(read_file(path));
  const std::regex time(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d\.\d\dZ )");
  std::vector<std::string> rest;
  for (const std::string& line : lines) {
    // A blank line is kept as an element of its own, so a stray one in the file fails the
    // comparison below.
    if (line.empty()) {
      rest.push_back("");
      continue;
    }
    std::smatch match;
    ASSERT_TRUE(std::regex_search(line, match, time)) << line;
    rest.push_back(match.suffix());
  }
  // The list is exact and in call order, so it also proves what was dropped. The [WEB_CLIENT]
  // prefix turns into the Web source, and the line feed of g_printerr is escaped, which keeps it
  // on one line.
  EXPECT_THAT(rest, ElementsAre("[ Native ]: [INFO] Log setup successful.",
                                "[ Native ]: [WARN] Unable to clean up logs: reason", "[ Native ]: [ERROR] 1 and    x",
                                "[ Native ]: [INFO] raw {} stays", "[ Web    ]: [INFO] from the page",
                                "[ Native ]: [INFO] pin <redacted>", "[ Native ]: [WARN] glib warning 7",
                                "[ Native ]: [INFO] glib message", "[ Native ]: [INFO] glib info",
                                "[ Native ]: [ERROR] glib critical", "[ Native ]: [WARN] from Gtk",
                                "[ Native ]: [INFO] structured message", "[ Native ]: [INFO] printed to stderr\\n",
                                "[ Native ]: [INFO] last"));

  // Once per process: a second set-up is refused and makes no second file.
  auto again = setup_logging(LogConfig{"Second", 5, 1}, Level::Debug);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message, "Unable to set up logging through the dispatcher: a logger is already installed");
  // The refused set-up asked for Debug; had it changed the level all the same, this line would add
  // to the count checked below.
  logging::debug(kLog, "still Info: dropped");
  EXPECT_EQ(folder_names(logs), std::vector<std::string>{name});
  EXPECT_EQ(split_lines(read_file(path)).size(), lines.size());

  // The clean-up after set-up keeps the young file.
  ASSERT_TRUE(cleanup_logs(LogConfig{}).ok());
  EXPECT_EQ(folder_names(logs), std::vector<std::string>{name});
}

}  // namespace probe_setup_info
}  // namespace
}  // namespace corvanes::logging
