// The crash metric sent to the page, the platform version read from the release files, and
// the endpoints kept in the registration-details settings.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include "client/src/telemetry/crash_reporter.hpp"
#include "client/src/telemetry/endpoints_and_platform.hpp"
#include "client/tests/support/logging_test_support.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/settings.hpp"
#include "protocol/corvane_interface.hpp"
#include "protocol/rtc_channel_message.hpp"

namespace corvanes::telemetry {
namespace {

using namespace logging::testing;
using corvanes::testing::captured_log;
using logging::Level;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---- crash metric ---------------------------------------------------------------------

protocol::PanicReport report(std::optional<std::string> stack_trace) {
  // Baseline record that the tests adjust. An empty optional stands for a record without a stack
  // trace. PanicSourceLocation repeats the file, line and column held in the three separate
  // fields, so a test that changes only those fields shows which of them the reason text is built
  // from.
  protocol::PanicReport r;
  r.Timestamp = 1709647629;
  r.StackTrace = std::move(stack_trace);
  r.PanicSourceLocation = "src/viewer/stream.rs:42:7";
  r.PanicMessage = "called `Option::unwrap()` on a `None` value";
  r.PanicFilename = "src/viewer/stream.rs";
  r.PanicLineNumber = 42;
  r.PanicColumnNumber = 7;
  return r;
}

// The three arguments go into the JSON text as they are, so callers must pass them already
// escaped. The comparison is on the whole text, so member order, the missing blanks and "Value" as
// a string rather than a number all count.
std::string expected_message(std::string_view error_message, std::string_view reason, std::string_view stack) {
  return std::string(R"({"Version":"1.0","Action":"PUBLISH_METRIC","ActionType":"REQUEST","Payload":{)") +
         R"("Operation":"Application","MetricResult":"UnhandledException","MetricName":"UnhandledException",)" +
         R"("Value":"1","Dimensions":{},"Exception":{"ErrorMessage":")" + std::string(error_message) +
         R"(","ErrorType":"ERROR_TYPE_UNKNOWN","ErrorCode":"","ErrorReason":")" + std::string(reason) +
         R"(","StackTrace":")" + std::string(stack) + R"("}}})";
}

TEST(CrashMetric, MessageIsExactlyThePublishMetricRequest) {
  // The input holds a real line feed, while the raw string in the expected text holds a backslash
  // and an n: the line feed must leave as a two-character JSON escape.
  EXPECT_EQ(telemetry::build_crash_metric_message(report("frame 0\nframe 1")),
            expected_message("called `Option::unwrap()` on a `None` value",
                             "Panic occurred in src/viewer/stream.rs at line 42 column 7", R"(frame 0\nframe 1)"));
}

TEST(CrashMetric, ARecordWithoutStackTraceGivesTheEmptyText) {
  // As it arrives from the streaming child: "StackTrace" missing altogether.
  const auto parsed = protocol::parse_panic_report_json(
      R"({"Timestamp":1,"PanicSourceLocation":"a.rs:42:7","PanicMessage":"boom","PanicFilename":"a.rs",)"
      R"("PanicLineNumber":42,"PanicColumnNumber":7})");
  // An assertion rather than an expectation, because the next line dereferences the parsed value.
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(telemetry::build_crash_metric_message(*parsed),
            expected_message("boom", "Panic occurred in a.rs at line 42 column 7", ""));
}

struct ReasonCase {
  // Also serves as the test name suffix, so it must be unique in the list and made of letters,
  // digits or underscores.
  const char* name;
  std::string filename;
  std::uint32_t line;
  std::uint32_t column;
  std::string reason;
};

// GoogleTest finds this through the argument's namespace and then shows the case name in failure
// output instead of the raw bytes of the struct.
void PrintTo(const ReasonCase& c, std::ostream* out) { *out << c.name; }

class CrashReason : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(CrashReason, NumbersArePlainDecimal) {
  const ReasonCase& c = GetParam();
  // PanicSourceLocation keeps "src/viewer/stream.rs:42:7" in every case, so the expected reasons
  // hold only if they come from the separate file, line and column fields. The absent stack trace
  // must come out as an empty string.
  protocol::PanicReport r = report(std::nullopt);
  r.PanicFilename = c.filename;
  r.PanicLineNumber = c.line;
  r.PanicColumnNumber = c.column;
  const protocol::MetricException exception = telemetry::metric_exception_from_panic(r);
  EXPECT_EQ(exception.error_reason, c.reason);
  EXPECT_EQ(exception.error_message, r.PanicMessage);
  EXPECT_EQ(exception.error_type, "ERROR_TYPE_UNKNOWN");
  EXPECT_EQ(exception.error_code, "");
  EXPECT_EQ(exception.stack_trace, "");
}

// The largest case is the top of the unsigned 32-bit range, which a signed conversion would print
// as -1. An empty file name leaves two blanks after "in", and braces in a file name must come
// through literally instead of being taken as a format placeholder.
INSTANTIATE_TEST_SUITE_P(
    Cases, CrashReason,
    ::testing::Values(ReasonCase{"Usual", "main.rs", 42, 7, "Panic occurred in main.rs at line 42 column 7"},
                      ReasonCase{"Zeros", "main.rs", 0, 0, "Panic occurred in main.rs at line 0 column 0"},
                      ReasonCase{"Largest", "m.rs", 4294967295u, 4294967295u,
                                 "Panic occurred in m.rs at line 4294967295 column 4294967295"},
                      ReasonCase{"EmptyFile", "", 1, 2, "Panic occurred in  at line 1 column 2"},
                      ReasonCase{"BracesInName", "{}.rs", 3, 4, "Panic occurred in {}.rs at line 3 column 4"}),
    [](const ::testing::TestParamInfo<ReasonCase>& info) { return info.param.name; });

TEST(CrashMetric, TextsAreEscapedAndTheResultReadsBack) {
  protocol::PanicReport r = report("at \"x\"\t\\");
  r.PanicMessage = "quote \" backslash \\ newline \n é";
  const std::string text = telemetry::build_crash_metric_message(r);
  EXPECT_EQ(text, expected_message(R"(quote \" backslash \\ newline \n é)",
                                   "Panic occurred in src/viewer/stream.rs at line 42 column 7", R"(at \"x\"\t\\)"));
  // Reading the message back shows that the escaping loses nothing: the parsed texts must equal
  // the unescaped originals.
  const auto parsed = protocol::parse_rtc_channel_message_json(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  // The payload can hold other message kinds, and get_if gives null for those, so the pointer is
  // checked before it is used.
  const auto* metric = parsed->payload.get_if<protocol::MetricMessage>();
  ASSERT_NE(metric, nullptr);
  EXPECT_EQ(metric->exception.error_message, r.PanicMessage);
  EXPECT_EQ(metric->exception.stack_trace, *r.StackTrace);
}

// ---- platform version -----------------------------------------------------------------

struct VersionCase {
  const char* name;
  std::optional<std::string> os_release;   // none: no such file
  std::optional<std::string> lsb_release;  // none: no such file
  std::string expected;
};

void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.name; }

class PlatformVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(PlatformVersion, FromTheReleaseFiles) {
  const VersionCase& c = GetParam();
  // Each case gets a fresh folder, so a file left out of the case really is absent and cannot be
  // left over from an earlier one.
  TempFolder etc;
  telemetry::ReleaseFiles files{etc / "os-release", etc / "lsb-release"};
  if (c.os_release) write_file(files.os_release, *c.os_release);
  if (c.lsb_release) write_file(files.lsb_release, *c.lsb_release);
  EXPECT_EQ(telemetry::read_platform_version(files), c.expected);
}

// PRETTY_NAME stands before NAME, and VERSION shares its beginning with VERSION_ID, so a loose key
// match would pick the wrong value. The expected "Debian GNU/Linux 12" takes NAME and VERSION_ID
// only.
const std::string kDebian =
    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
    "NAME=\"Debian GNU/Linux\"\n"
    "VERSION_ID=\"12\"\n"
    "VERSION=\"12 (bookworm)\"\n"
    "ID=debian\n";
const std::string kLsb = "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=22.04\nDISTRIB_CODENAME=jammy\n";

// Name and version are looked up separately: NAME and VERSION_ID in os-release, then DISTRIB_ID
// and DISTRIB_RELEASE in lsb-release, then "Linux" and an empty version, joined by one blank. In
// KeyMustBeginTheLine neither PRETTY_NAME nor the indented NAME matches, so the name falls back to
// Ubuntu while version 3 still comes from os-release. An empty value counts as found, so
// EmptyValuesCount gives a lone blank and not the lsb-release values. Double quotes are dropped
// wherever they stand; single quotes stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlatformVersion,
    ::testing::Values(
        VersionCase{"QuotedValues", kDebian, kLsb, "Debian GNU/Linux 12"},
        VersionCase{"NoFiles", std::nullopt, std::nullopt, "Linux "},
        VersionCase{"OnlyLsb", std::nullopt, kLsb, "Ubuntu 22.04"},
        VersionCase{"NameLaterInTheFile", "ID=fedora\nVERSION_ID=40\nNAME=Fedora Linux\n", std::nullopt,
                    "Fedora Linux 40"},
        VersionCase{"FirstMatchWins", "NAME=One\nNAME=Two\nVERSION_ID=1\nVERSION_ID=2\n", std::nullopt, "One 1"},
        VersionCase{"KeyMustBeginTheLine", "PRETTY_NAME=Pretty\n NAME=Indented\nVERSION_ID=3\n", kLsb, "Ubuntu 3"},
        VersionCase{"EachPartFallsBackOnItsOwn", "NAME=Arch Linux\n", kLsb, "Arch Linux 22.04"},
        VersionCase{"NoVersionLeavesATrailingBlank", "NAME=Arch Linux\nBUILD_ID=rolling\n", std::nullopt,
                    "Arch Linux "},
        VersionCase{"CrLfLineEnds", "NAME=\"Crlf OS\"\r\nVERSION_ID=\"9\"\r\n", std::nullopt, "Crlf OS 9"},
        VersionCase{"NoFinalLineFeed", "NAME=Last\nVERSION_ID=7", std::nullopt, "Last 7"},
        VersionCase{"QuotesAnywhereRemoved", "NAME=a\"b\"\"c\nVERSION_ID='1'\n", std::nullopt, "abc '1'"},
        VersionCase{"EmptyValuesCount", "NAME=\nVERSION_ID=\"\"\n", kLsb, " "},
        VersionCase{"NotUtf8EndsTheSearchInThatFile", "ID=x\n\xff\xfe\nNAME=Hidden\nVERSION_ID=5\n", kLsb,
                    "Ubuntu 22.04"},
        VersionCase{"NotUtf8AfterTheMatchIsNeverRead", "NAME=Seen\nVERSION_ID=6\n\xff\n", std::nullopt, "Seen 6"}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

TEST(PlatformVersionFiles, AFolderInPlaceOfAFileFallsBack) {
  TempFolder etc;
  // The path exists but cannot be read as text, which must count the same as a missing file: both
  // parts then come from lsb-release.
  ASSERT_EQ(::mkdir((etc / "os-release").c_str(), 0755), 0);
  write_file(etc / "lsb-release", kLsb);
  EXPECT_EQ(telemetry::read_platform_version({etc / "os-release", etc / "lsb-release"}), "Ubuntu 22.04");
}

// ---- endpoints ------------------------------------------------------------------------

constexpr const char* kSchema = "com.ostrel.corvanesclient.registrationdetails";
// The module name expected in the log entries; the full-entry comparisons below fail if the
// entries carry another one.
constexpr std::string_view kEndpointModule = "client::crash_metric_utils";

std::string get_string(GSettings* settings, const char* key) {
  // GSettings hands over a newly allocated string, so it is copied and then released with g_free.
  gchar* value = g_settings_get_string(settings, key);
  std::string text = value;
  g_free(value);
  return text;
}

class StoreEndpoints : public ::testing::Test {
 protected:
  StoreEndpoints()
      : backend_(glib::adopt_ref(g_memory_settings_backend_new())),
        settings_(glib::open_settings(kSchema, backend_.get())) {
    // Every key starts with a marker, so a test can tell a key that was left alone from one that
    // was written, even when the written text is empty.
    for (const char* key : {"registration-code", "webclient-url", "region-endpoint", "metric-endpoint",
                            "metric-endpoint-ipv6-dual-stack"})
      g_settings_set_string(settings_.get(), key, "before");
    // Drops whatever was logged so far, so that the tests can compare the complete log of their
    // own call.
    captured_log().take();
  }

  std::string key(const char* name) { return get_string(settings_.get(), name); }

  // Must stay declared before settings_: members are initialised in declaration order, and
  // settings_ is opened on this backend. Sharing it with store_endpoints is what lets key() see
  // the writes.
  glib::Ref<GSettingsBackend> backend_;
  glib::Ref<GSettings> settings_;
};

TEST_F(StoreEndpoints, OnlyTheMetricEndpoint) {
  protocol::UserSettings user;
  user.metrics_endpoint = "https://metrics.example.test";
  telemetry::store_endpoints(user, backend_.get());
  EXPECT_EQ(key("metric-endpoint"), "https://metrics.example.test");
  EXPECT_EQ(key("region-endpoint"), "before");
  EXPECT_EQ(key("metric-endpoint-ipv6-dual-stack"), "before");
  EXPECT_EQ(key("registration-code"), "before");
  EXPECT_EQ(key("webclient-url"), "before");
  // The list must match in full, so this also shows that absent endpoints leave no log entry.
  EXPECT_THAT(captured_log().take(), ElementsAre(LogEntry{Level::Debug, "CorvanesClient", std::string(kEndpointModule),
                                                          "Metric endpoint set successfully!"}));
}

TEST_F(StoreEndpoints, EveryMemberInOrderAndEmptyTextsArePresent) {
  protocol::UserSettings user;
  // Present but empty, unlike an absent member: the marker must be overwritten with the empty text
  // and the success logged.
  user.region_endpoint = "";
  user.metrics_endpoint = "m";
  user.metrics_ipv6endpoint = "m6";
  // The registration code and web client address are filled in here, yet their keys must keep the
  // marker: store_endpoints writes the three endpoint keys only.
  user.registration_code = "code";
  user.web_client_endpoint = "https://web.example.test";
  telemetry::store_endpoints(user, backend_.get());
  EXPECT_EQ(key("region-endpoint"), "");
  EXPECT_EQ(key("metric-endpoint"), "m");
  EXPECT_EQ(key("metric-endpoint-ipv6-dual-stack"), "m6");
  EXPECT_EQ(key("registration-code"), "before");
  EXPECT_EQ(key("webclient-url"), "before");
  EXPECT_THAT(captured_log().take_lines(),
              ElementsAre("DEBUG Region endpoint set successfully!", "DEBUG Metric endpoint set successfully!",
                          "DEBUG Dual Stack IPv6 Metric endpoint set successfully!"));
}

TEST_F(StoreEndpoints, NothingPresentWritesAndLogsNothing) {
  telemetry::store_endpoints(protocol::UserSettings{}, backend_.get());
  EXPECT_EQ(key("metric-endpoint"), "before");
  EXPECT_THAT(captured_log().take(), IsEmpty());
}

// A backend that takes no key of this schema: every key is refused, and each refusal is logged
// without stopping the next.
TEST(StoreEndpointsRefused, EachRefusedKeyIsLoggedAndTheOthersAreTried) {
  TempFolder folder;
  // This keyfile backend accepts only keys below "/elsewhere/", and the schema's path lies outside
  // it, so each write fails as read-only. The folder is declared first and so outlives the backend
  // that uses a file in it.
  auto backend =
      glib::adopt_ref(g_keyfile_settings_backend_new((folder / "settings.ini").c_str(), "/elsewhere/", "top"));
  protocol::UserSettings user;
  user.region_endpoint = "r";
  user.metrics_endpoint = "m";
  user.metrics_ipv6endpoint = "m6";
  captured_log().take();
  telemetry::store_endpoints(user, backend.get());
  const auto entries = captured_log().take();
  // Guards the indexing below, and shows that the first refusal did not end the call.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (LogEntry{Level::Error, "CorvanesClient", std::string(kEndpointModule),
                                  "Error setting region endpoint: Can't set readonly key"}));
  EXPECT_EQ(entries[1].line(), "ERROR Error setting metric endpoint: Can't set readonly key");
  EXPECT_EQ(entries[2].line(), "ERROR Error setting IPv6 metric endpoint: Can't set readonly key");
}

// The default backend (memory in the tests) through the one-argument form.
TEST(StoreEndpointsDefault, WritesTheUsersSettings) {
  protocol::UserSettings user;
  user.region_endpoint = "https://region.example.test";
  telemetry::store_endpoints(user);
  // Opened separately from the object used for writing, so the value must have reached the default
  // backend that both share. The test does not reset the key afterwards.
  auto settings = glib::open_settings(kSchema);
  EXPECT_EQ(get_string(settings.get(), "region-endpoint"), "https://region.example.test");
}

}  // namespace
}  // namespace corvanes::telemetry
