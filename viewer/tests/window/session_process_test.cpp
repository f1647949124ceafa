// The whole viewer program on a session the SDK stand-in plays: what the client program reads on
// the viewer's standard output from the first connection to a lost connection. The binary runs on
// a private session bus (dbus-run-session with private-bus.conf) and on the test display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "protocol/corvane_interface.hpp"
#include "tests/e2e/support/viewer_harness.hpp"

namespace {

namespace protocol = corvanes::protocol;
using corvanes::testing::StatusLine;
using corvanes::testing::ViewerHarness;

constexpr const char* kScenario =
    R"({"sessions": [{"id": "s", "auth-token": "t"}], "timeline": [{"at-ms": 500, "op": "lose-connection", "reason": 4}]})";

std::string metric(const char* name, const std::string& value) {
  return std::string(R"({"operation":"SSIG","metric_name":")") + name + R"(","metric_value":")" + value +
         R"(","dimensions":{"Operation":"Ssig"}})";
}

TEST(ViewerSessionProcess, ALostSessionReportsTheStartThenTheReasonAndNothingElse) {
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the private session bus";
  if (!g_getenv("DISPLAY")) GTEST_SKIP() << "needs the test display";
  ViewerHarness::Options options;
  options.argv = {VYX_VIEWER_PROGRAM, "--disable-prompt-reconnect", "https://s.example:4172#s"};
  options.scenario = kScenario;
  options.control = true;
  options.ctl_program = VYX_STANDIN_CTL;
  // Any GLib critical stops the program, and so fails the case.
  options.env = {{"GSETTINGS_SCHEMA_DIR", VYX_VIEWER_SCHEMA_DIR},
                 {"GSETTINGS_BACKEND", "memory"},
                 {"NO_AT_BRIDGE", "1"},
                 {"G_DEBUG", "fatal-criticals"},
                 {"GNOTIFICATION_BACKEND", std::nullopt},
                 {"CORVANES_VIEWER_CHILD", std::nullopt},
                 {"DISPLAY", g_getenv("DISPLAY")}};
  ViewerHarness viewer(options);
  std::string error;
  ASSERT_TRUE(viewer.start(&error)) << error;

  ASSERT_TRUE(viewer.wait_for_streaming("success"));
  // The stand-in's time to the first frame, read while the session still runs.
  const std::string answer = viewer.command(R"({"op":"get","object":"stats","property":"time-to-first-frame"})");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(answer, match, std::regex(R"re("value":(-?[0-9]+))re"))) << answer;
  const std::string op_time = match[1];

  const auto reason = viewer.wait_for_disconnected();
  ASSERT_TRUE(reason);
  EXPECT_EQ(*reason, "TransportError");
  EXPECT_EQ(viewer.wait_for_exit(), std::optional<int>(0));

  const std::vector<std::pair<protocol::CorvaneMessageType, std::string>> expected = {
      {protocol::CorvaneMessageType::Streaming, R"({"status":"success"})"},
      {protocol::CorvaneMessageType::Metric, metric("Fault", "0")},
      {protocol::CorvaneMessageType::Metric, metric("Error", "0")},
      {protocol::CorvaneMessageType::Metric, metric("OpTime", op_time)},
      {protocol::CorvaneMessageType::CorvaneDisconnected, "TransportError"},
  };
  const auto& lines = viewer.status_lines();
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].type, expected[i].first) << i;
    EXPECT_EQ(lines[i].envelope.version, "1.0") << i;
    EXPECT_EQ(lines[i].envelope.payload, expected[i].second) << i;
  }
  EXPECT_TRUE(viewer.other_lines().empty());
}

}  // namespace
