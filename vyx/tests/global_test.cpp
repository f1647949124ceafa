// The global functions through the binding, against the stand-in: folders, SASL, root
// certificates, the ALPN check, the SDK's own log, metric rotation, the registry with its four
// reporters and the system resource monitor. None of them writes to standard output.
#include "vyx/global.hpp"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/output_capture.hpp"
#include "tests/support/standin.hpp"
#include "vyx/metrics.hpp"
#include "vyx/system_resource_monitor.hpp"
#include "vyx/tests/test_support.hpp"

namespace {

using corvanes::glib::Ref;
using corvanes::glib::Unique;
using corvanes::testing::last_call;
using corvanes::testing::OutputCapture;
using corvanes::testing::StandinTest;
using ::testing::HasSubstr;
using ::testing::Not;

// Reads the whole file in one go. A file that cannot be opened gives an empty string and no error,
// so a comparison with "" shows that no text was found, not that the file exists.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A final newline adds no empty element: "a\nb\n" gives two lines and an empty text gives none.
// The exact line counts in the reporter test rest on this.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool exists(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

// Gives each test a temporary folder of its own. Much of what the tests touch belongs to the whole
// process, such as environment variables and the default metric registry, so TearDown has to undo
// it for the tests that follow.
class GlobalTest : public StandinTest {
 protected:
  // The base is set up first. A failed assertion here skips the test body but not TearDown, which
  // then meets an empty folder_.
  void SetUp() override {
    StandinTest::SetUp();
    char* folder = g_dir_make_tmp("vyx-global-XXXXXX", nullptr);
    ASSERT_NE(folder, nullptr);
    // The name is copied into the string first, so the buffer that GLib allocated can be freed at
    // once.
    folder_ = folder;
    g_free(folder);
  }

  void TearDown() override {
    // Unsetting a variable that was not set does nothing, so the whole list is cleared whichever
    // test ran.
    for (const char* variable : {"VYX_STANDIN_DATA_DIR", "VYX_STANDIN_LOCALE_DIR", "VYX_STANDIN_SASL_CONFIG_DIR",
                                 "VYX_STANDIN_SASL_PLUGIN_DIR"}) {
      g_unsetenv(variable);
    }
    // A failed assertion can leave the reporter test before its own reset, so the default registry
    // is dropped here too. That comes ahead of removing the folder its file reporters write to.
    vyx::MetricRegistry::set_default(std::nullopt);
    remove_tree(folder_);
    StandinTest::TearDown();
  }

  // Works depth first, because g_rmdir removes only an empty folder. g_dir_read_name leaves out
  // "." and "..", so the recursion goes downwards only.
  static void remove_tree(const std::string& path) {
    // Whether the path opens as a folder decides the branch: a plain file fails to open and is
    // unlinked instead.
    if (GDir* dir = g_dir_open(path.c_str(), 0, nullptr)) {
      while (const char* name = g_dir_read_name(dir)) remove_tree(path + "/" + name);
      g_dir_close(dir);
      g_rmdir(path.c_str());
    } else {
      g_unlink(path.c_str());
    }
  }

  std::string path(const std::string& name) const { return folder_ + "/" + name; }

  std::string folder_;
};

// ---- Folders, SASL, certificates, ALPN ------------------------------------------------------------

TEST_F(GlobalTest, FoldersComeFromTheEnvironmentAndCanBeAbsent) {
  g_setenv("VYX_STANDIN_DATA_DIR", "/opt/vyx/share", TRUE);
  g_setenv("VYX_STANDIN_LOCALE_DIR", "/opt/vyx/locale", TRUE);
  // Empty and unset are different cases: the empty value here reads as no folder, while the
  // variable unset at the end of the test falls back to a default.
  g_setenv("VYX_STANDIN_SASL_CONFIG_DIR", "", TRUE);
  g_setenv("VYX_STANDIN_SASL_PLUGIN_DIR", "/opt/vyx/sasl2", TRUE);
  EXPECT_EQ(vyx::dirs_get_data_dir(), "/opt/vyx/share");
  EXPECT_EQ(vyx::dirs_get_locale_dir(), "/opt/vyx/locale");
  EXPECT_EQ(vyx::dirs_get_sasl_config_dir(), std::nullopt) << "set to empty: no such folder";
  EXPECT_EQ(vyx::dirs_get_sasl_plugin_dir(), "/opt/vyx/sasl2");

  vyx_standin_set_dir(VYX_STANDIN_DIR_LOCALE, nullptr);
  EXPECT_EQ(vyx::dirs_get_locale_dir(), std::nullopt);
  vyx_standin_reset();
  EXPECT_EQ(vyx::dirs_get_locale_dir(), "/opt/vyx/locale");
  g_unsetenv("VYX_STANDIN_DATA_DIR");
  EXPECT_TRUE(vyx::dirs_get_data_dir().has_value()) << "the built-in default";
}

TEST_F(GlobalTest, SaslPassesItsFoldersInOrderAndReturnsTheSdkErrorUnchanged) {
  EXPECT_TRUE(vyx::sasl_init_client("/plugins", "/config").ok());
  auto call = last_call("vyx_sasl_init_client");
  EXPECT_EQ(call.arg("plugin_dir"), "/plugins");
  EXPECT_EQ(call.arg("config_dir"), "/config");

  // The queued error meets the next call of this name. Domain, code and message are all compared,
  // so an error reworded or mapped to another domain on the way would show.
  vyx_standin_queue_error("vyx_sasl_init_client", vyx_authentication_error_quark(), 2, "no mechanism");
  auto failed = vyx::sasl_init_client("/plugins", "/config");
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().matches(vyx_authentication_error_quark(), 2));
  EXPECT_EQ(failed.error().message, "no mechanism");

  // These two functions return nothing, so the call log is the only evidence that they reached the
  // SDK.
  vyx::sasl_shutdown();
  vyx::root_certificates_init();
  EXPECT_EQ(vyx_standin_count_calls("vyx_sasl_shutdown"), 1u);
  EXPECT_EQ(vyx_standin_count_calls("vyx_root_certificates_init"), 1u);
}

// Names must match exactly between the commas. The space after the comma in "Kqt10, Vyx20Basic"
// spoils the second name, and the comma at the end of "Kqt10," leaves an empty one. Order is free,
// but a repeated name makes the list invalid.
TEST(AlpnTest, OnlyListsOfKnownVersionsEachOnceAreValid) {
  const struct {
    const char* versions;
    bool valid;
  } cases[] = {
      {"Kqt10", true},
      {"Kqt10,Kqt02Draft,Kqt01Draft,Vyx20Basic", true},
      {"Vyx20Basic,Kqt10", true},
      {"", false},
      {"Kqt10,Kqt10", false},
      {"Kqt10, Vyx20Basic", false},
      {"Kqt11", false},
      {"Kqt10,", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vyx::is_valid_kqt_alpn_versions(c.versions), c.valid) << c.versions;
}

// ---- The SDK's own log ------------------------------------------------------------------------------

TEST_F(GlobalTest, TheLogGoesToItsFileAndStandardErrorNeverStandardOutput) {
  // The folder does not exist yet, nor does its parent "logs", so the setup has to create both
  // levels.
  const std::string logs = path("logs/nested");
  // A value inherited from the shell running the tests could let the library's debug records
  // through and upset the checks below.
  g_unsetenv("G_MESSAGES_DEBUG");
  // Both captures start before the setup, because the setup writes a record itself. They are
  // finished before the first expectation, so that a failure message of the test framework is not
  // taken for log output. This is also why the result is kept in set_up and checked later.
  OutputCapture out(STDOUT_FILENO);
  OutputCapture err(STDERR_FILENO);
  // The level value asks for everything on standard error: it still takes only warnings and
  // errors, the file everything from debug on but other libraries' chatter.
  bool set_up = vyx::log_setup("viewer", logs, "debug", 1 << 20, 5, vyx::LogRotationSuffix::Index, vyx::LogLevel::Trace,
                               true, vyx::LogTimestamps::Local);
  vyx::root_certificates_init();
  // Five records, two sources: the viewer's debug record should reach the file alone and its
  // warning both places. Of the library's three, only the warning should come through, again to
  // both.
  g_log("VYX:viewer", G_LOG_LEVEL_DEBUG, "viewer detail");
  g_log("VYX:viewer", G_LOG_LEVEL_WARNING, "viewer warning");
  g_log("GLib-GIO", G_LOG_LEVEL_DEBUG, "library detail");
  g_log("GLib-GIO", G_LOG_LEVEL_INFO, "library note");
  g_log("GLib-GIO", G_LOG_LEVEL_WARNING, "library warning");
  const std::string written_out = out.finish();
  const std::string written_err = err.finish();

  EXPECT_TRUE(set_up);
  EXPECT_EQ(written_out, "");
  const std::string file = read_file(logs + "/viewer.log");
  // The expected texts begin at the level and end with the newline, which leaves the time stamp in
  // front open but fixes the end of the record.
  EXPECT_THAT(file, HasSubstr("INFO vyx: Logging of viewer set up in " + logs + "/viewer.log\n"));
  EXPECT_THAT(file, HasSubstr("INFO vyx: Root certificates loaded\n"));
  EXPECT_THAT(file, HasSubstr("DEBUG VYX:viewer: viewer detail\n"));
  EXPECT_THAT(file, HasSubstr("WARNING GLib-GIO: library warning\n"));
  EXPECT_THAT(file, Not(HasSubstr("library detail")));
  EXPECT_THAT(file, Not(HasSubstr("library note")));
  EXPECT_THAT(written_err, HasSubstr("WARNING VYX:viewer: viewer warning\n"));
  EXPECT_THAT(written_err, HasSubstr("WARNING GLib-GIO: library warning\n"));
  // The spaces around the level names match the level column rather than the same word inside a
  // message.
  for (const char* quiet : {" INFO ", " DEBUG ", "library note", "library detail"})
    EXPECT_THAT(written_err, Not(HasSubstr(quiet))) << quiet;

  // This must stay ahead of the later setups, since last_call gives the newest call. Enumerations
  // are logged as numbers: Trace is 0 and Local is 1.
  auto call = last_call("vyx_log_setup");
  EXPECT_EQ(call.arg("level_value"), "0");
  EXPECT_EQ(call.arg("log_to_stderr"), "true");
  EXPECT_EQ(call.arg("timestamps"), "1");

  // G_MESSAGES_DEBUG brings a library's debug records back into the file.
  g_setenv("G_MESSAGES_DEBUG", "GLib-GIO", TRUE);
  // No new setup comes between setting the variable and this record, so the variable has to be
  // read as records arrive and not once at setup.
  g_log("GLib-GIO", G_LOG_LEVEL_DEBUG, "asked-for detail");
  g_unsetenv("G_MESSAGES_DEBUG");
  EXPECT_THAT(read_file(logs + "/viewer.log"), HasSubstr("DEBUG GLib-GIO: asked-for detail\n"));

  // The terminal never takes more than the file: an error level keeps warnings off it.
  OutputCapture strict(STDERR_FILENO);
  // A new setup replaces the earlier one. Had the "viewer" setup stayed active, its standard error
  // output would still take the warning logged next.
  EXPECT_TRUE(vyx::log_setup("strict", logs, "error", 0, 0, vyx::LogRotationSuffix::Index, vyx::LogLevel::Trace, true,
                             vyx::LogTimestamps::Utc));
  g_log("VYX:viewer", G_LOG_LEVEL_WARNING, "strict warning");
  EXPECT_EQ(strict.finish(), "");

  // A warning level keeps info lines out of the file; without standard error, nothing goes there.
  OutputCapture quiet(STDERR_FILENO);
  EXPECT_TRUE(vyx::log_setup("quiet", logs, "warning", 0, 0, vyx::LogRotationSuffix::Index, vyx::LogLevel::Trace, false,
                             vyx::LogTimestamps::Utc));
  // The first part of this test shows that this call logs an INFO record, which makes it a fitting
  // probe for a level of "warning".
  vyx::root_certificates_init();
  EXPECT_EQ(quiet.finish(), "");
  EXPECT_EQ(read_file(logs + "/quiet.log"), "");

  // Refused arguments give false: a name with a path in it, which would lead out of the log
  // folder, and then an empty folder.
  EXPECT_FALSE(vyx::log_setup("../escape", logs, "info", 0, 0, vyx::LogRotationSuffix::Index, vyx::LogLevel::Info,
                              false, vyx::LogTimestamps::Utc));
  EXPECT_FALSE(vyx::log_setup("viewer", "", "info", 0, 0, vyx::LogRotationSuffix::Index, vyx::LogLevel::Info, false,
                              vyx::LogTimestamps::Utc));
  EXPECT_TRUE(vyx::log_setup_metrics("viewer", std::nullopt));
  EXPECT_EQ(last_call("vyx_log_setup_metrics").arg("extra"), std::nullopt);
  EXPECT_FALSE(vyx::log_setup_metrics("", std::nullopt));
}

TEST_F(GlobalTest, AFullLogFileIsRotatedAside) {
  // The file holds 10 bytes and the limit is 10, so a file exactly at its limit already counts as
  // full and is moved aside during setup.
  ASSERT_TRUE(g_file_set_contents(path("viewer.log").c_str(), "0123456789", -1, nullptr));
  EXPECT_TRUE(vyx::log_setup("viewer", folder_, "info", 10, 3, vyx::LogRotationSuffix::Index, vyx::LogLevel::Error,
                             false, vyx::LogTimestamps::Utc));
  EXPECT_EQ(read_file(path("viewer.log.1")), "0123456789");
  EXPECT_THAT(read_file(path("viewer.log")), HasSubstr("Logging of viewer set up"));
}

TEST_F(GlobalTest, MetricFilesRotateByIndexOrTimeStampKeepingTheirCount) {
  const std::string csv = path("viewer-metrics.csv");
  // With a count of 2, "first" goes to .1, then moves to .2 when "second" arrives, and is dropped
  // when "third" arrives. That leaves "third" in .1 and "second" in .2.
  for (const char* generation : {"first", "second", "third"}) {
    ASSERT_TRUE(g_file_set_contents(csv.c_str(), generation, -1, nullptr));
    vyx::metrics_rotate_files("viewer-metrics.csv", folder_, vyx::LogRotationSuffix::Index, 2);
  }
  EXPECT_FALSE(exists(csv));
  EXPECT_EQ(read_file(csv + ".1"), "third");
  EXPECT_EQ(read_file(csv + ".2"), "second");
  EXPECT_FALSE(exists(csv + ".3"));

  const std::string json = path("viewer-metrics.json");
  ASSERT_TRUE(g_file_set_contents(json.c_str(), "{}", -1, nullptr));
  vyx::metrics_rotate_files("viewer-metrics.json", folder_, vyx::LogRotationSuffix::Timestamp, 5);
  EXPECT_FALSE(exists(json));
  std::vector<std::string> copies;
  GDir* dir = g_dir_open(folder_.c_str(), 0, nullptr);
  // The time in the copy's name cannot be known beforehand, so the folder is searched by prefix.
  // The dot at the end of the prefix keeps the unrotated file itself from matching.
  while (const char* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "viewer-metrics.json.")) copies.emplace_back(name);
  }
  g_dir_close(dir);
  // Fatal on purpose, because the next line reads copies[0].
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_THAT(copies[0], ::testing::MatchesRegex("viewer-metrics\\.json\\.[0-9]{8}T[0-9]{6}"));

  ASSERT_TRUE(g_file_set_contents(csv.c_str(), "fourth", -1, nullptr));
  vyx::metrics_rotate_files("viewer-metrics.csv", folder_, vyx::LogRotationSuffix::Index, 0);
  EXPECT_FALSE(exists(csv)) << "a count of 0 keeps nothing";
}

// ---- Metrics -----------------------------------------------------------------------------------------

TEST_F(GlobalTest, TheMonitorReportsToEveryRegisteredReporter) {
  // A carbon server on loopback.
  Ref<GSocket> server =
      Ref<GSocket>::adopt(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, nullptr));
  ASSERT_TRUE(server);
  Ref<GInetAddress> loopback = Ref<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  // Port 0 lets the system choose a free port. The real number is then read back from the bound
  // socket and given to the carbon reporter, so parallel runs do not collide.
  Ref<GSocketAddress> any_port = Ref<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), 0));
  ASSERT_TRUE(g_socket_bind(server.get(), any_port.get(), TRUE, nullptr));
  Ref<GSocketAddress> bound = Ref<GSocketAddress>::adopt(g_socket_get_local_address(server.get(), nullptr));
  const auto port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));

  {
    // The inner block limits the life of this handle. If it lived on, it would keep the registry
    // alive and the live count at the end could not fall to 0.
    vyx::MetricRegistry registry = vyx::MetricRegistry::default_();
    EXPECT_EQ(vyx::MetricRegistry::default_(), registry);
    registry.register_reporter(vyx::MetricConsoleReporter::new_());
    // This reporter and the next share the base name "viewer-metrics" and the folder. Their files
    // differ by extension, .csv here and .json there.
    registry.register_reporter(vyx::MetricLogReporter::new_("viewer-metrics", folder_));
    registry.register_reporter(
        vyx::MetricJsonLogReporter::new_("viewer-metrics", folder_, "vyxclient", 5, 5, vyx::LogRotationSuffix::Index));
    registry.register_reporter(vyx::MetricCarbonReporter::new_("vyx", "127.0.0.1", port));
    EXPECT_EQ(vyx_standin_metric_registry_get_n_reporters(registry.raw()), 4u);
  }

  // Only the constructor runs between the start and the finish of the captures, so the first
  // report has to be made inside new_ and not on a later turn of a loop.
  OutputCapture out(STDOUT_FILENO);
  OutputCapture err(STDERR_FILENO);
  std::optional<vyx::SystemResourceMonitor> monitor = vyx::SystemResourceMonitor::new_("viewer");
  const std::string written_out = out.finish();
  const std::string written_err = err.finish();

  EXPECT_EQ(written_out, "");
  // "(^|\n)" ties the match to the start of a line. The byte count must be a whole number, while
  // the time may have a fraction or an exponent.
  EXPECT_THAT(written_err, ::testing::ContainsRegex("(^|\n)metric viewer\\.memory\\.resident_bytes [0-9]+\n"));
  EXPECT_THAT(written_err, ::testing::ContainsRegex("(^|\n)metric viewer\\.cpu\\.time_ms [0-9.e+-]+\n"));

  auto csv = lines_of(read_file(path("viewer-metrics.csv")));
  // One header line and two metrics make three lines. The JSON file below has no header, so it
  // holds two.
  ASSERT_EQ(csv.size(), 3u);
  EXPECT_EQ(csv[0], "time,name,value");
  EXPECT_THAT(csv[1], ::testing::MatchesRegex(".*Z,viewer\\.memory\\.resident_bytes,[0-9]+"));

  auto json = lines_of(read_file(path("viewer-metrics.json")));
  ASSERT_EQ(json.size(), 2u);
  for (const auto& line : json) {
    // Each line is a JSON document of its own. A line that does not parse throws, which fails the
    // test.
    auto record = nlohmann::json::parse(line);
    EXPECT_EQ(record["application"], "vyxclient");
    EXPECT_TRUE(record["value"].is_number());
    EXPECT_THAT(record["name"].get<std::string>(), ::testing::StartsWith("viewer."));
  }

  char datagram[512] = {};
  // Waits up to ten seconds for data, so a datagram that does not arrive fails the test and does
  // not block in the receive. Only one datagram is read, and the pattern accepts either metric.
  ASSERT_TRUE(g_socket_condition_timed_wait(server.get(), G_IO_IN, 10 * G_USEC_PER_SEC, nullptr, nullptr));
  gssize size = g_socket_receive(server.get(), datagram, sizeof datagram - 1, nullptr, nullptr);
  ASSERT_GT(size, 0);
  EXPECT_THAT(std::string(datagram, static_cast<std::size_t>(size)),
              ::testing::MatchesRegex("vyx\\.viewer\\.(memory\\.resident_bytes|cpu\\.time_ms) "
                                      "[0-9.e+-]+ [0-9]+\n"));

  // Reset at shutdown: the registry and the reporters it took over go.
  monitor.reset();
  // The monitor and the block's handle are gone by now, so the default is the last holder, and
  // clearing it releases the registry together with its reporters.
  vyx::MetricRegistry::set_default(std::nullopt);
  EXPECT_EQ(vyx_standin_live_count("VyxMetricRegistry"), 0u);
  EXPECT_EQ(vyx_standin_live_count("VyxMetricCarbonReporter"), 0u);
}

TEST_F(GlobalTest, AReporterNeverHandedOverIsReleased) {
  { auto reporter = vyx::MetricConsoleReporter::new_(); }
  // The wrapper was the only holder, so the end of the inner block must already have released the
  // object.
  EXPECT_EQ(vyx_standin_live_count("VyxMetricConsoleReporter"), 0u);
}

// ---- Link canary -------------------------------------------------------------------------------------

TEST(CanaryTest, TheViewerExportsTheCanaryAndItAnswersTheCursorType) {
  // Calling the function makes this test program link against it. Its answer must be the cursor's
  // registered type.
  EXPECT_EQ(circular_link_canary_vyx_rs(), vyx_cursor_get_type());

  // nm lists the dynamic symbols, and --defined-only leaves out those that the program merely
  // imports, so a match means that the viewer itself exports the symbol.
  const char* argv[] = {VYX_NM, "-D", "--defined-only", VYXCLIENT_PROGRAM, nullptr};
  char* out = nullptr;
  char* err = nullptr;
  int status = 0;
  GError* error = nullptr;
  // The const_cast is needed because GLib takes a non-const argument vector. Without the
  // search-path flag, argv[0] is used as a path and not looked up in PATH.
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                           &status, &error))
      << (error ? error->message : "");
  // A successful spawn says only that nm was started. Its exit status is checked apart, with its
  // error text shown on failure.
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << err;
  EXPECT_THAT(lines_of(out), ::testing::Contains(::testing::MatchesRegex("[0-9a-f]+ T circular_link_canary_vyx_rs")));
  g_free(out);
  g_free(err);
}

}  // namespace
