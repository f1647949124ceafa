// The stand-in as a whole program: a small client of it (standin_smoke_client) follows a
// scenario's timeline, the control socket answers every command family through
// vyx-standin-ctl, refuses bad lines and other users, and without a scenario the built-in demo
// signs in demo/demo and offers its two sessions.
#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vyx-standin/demo.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/support/viewer_harness.hpp"
#include "tests/support/display_required.hpp"
#include "tests/support/files.hpp"

namespace {

using corvanes::protocol::CorvaneMessageType;
using corvanes::testing::StatusLine;
using corvanes::testing::ViewerHarness;

ViewerHarness::Options smoke_options(std::optional<std::string> scenario, const char *user,
                                     const char *password, const char *session_index) {
  ViewerHarness::Options options;
  options.argv = {STANDIN_SMOKE_CLIENT, "desk.example.test", "4172", user, password, session_index};
  options.scenario = std::move(scenario);
  options.ctl_program = VYX_STANDIN_CTL;
  return options;
}

// The same with the harness's commands done in the test process rather than by vyx-standin-ctl.
ViewerHarness::Options in_process(ViewerHarness::Options options) {
  options.ctl_program.clear();
  return options;
}

constexpr char kScenario[] = R"({
  "users": [{"username": "ada", "password": "pw"}],
  "sessions": [{"id": "desk-1"}],
  "server-info": {"hostname": "desk", "os": "Linux"}
})";

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

TEST(StandinProgramTest, TheSmokeClientFollowsTheScenarioTimeline) {
  // A session whose disconnection reason is a raw value outside the enumeration.
  ViewerHarness harness(smoke_options(R"({
    "users": [{"username": "ada", "password": "pw"}],
    "sessions": [{"id": "desk-1"}, {"id": "desk-2"}],
    "timeline": [
      {"at-ms": 0, "op": "stats", "time-to-first-frame": -40},
      {"at-ms": 10, "op": "file-printed", "name": "minutes.pdf", "content": "%PDF-1.4"},
      {"at-ms": 20, "op": "collaborator-join", "id": "bob", "text": "Bob"},
      {"at-ms": 30, "op": "lose-connection", "reason": 13}
    ]
  })",
                                      "ada", "pw", "1"));
  std::string error;
  ASSERT_TRUE(harness.start(&error)) << error;
  EXPECT_EQ(harness.wait_for_streaming("signed-in:"), "signed-in:2 desk-1,desk-2");
  EXPECT_EQ(harness.wait_for_streaming("connected:"), "connected:desk-2");
  // Entries at 0 follow the engine's own first frame: a negative time-to-first-frame is its signed
  // decimal.
  auto metric = harness.wait_for([](const StatusLine &l) {
    auto record = corvanes::protocol::parse_corvane_metric_json(l.envelope.payload);
    return l.type == CorvaneMessageType::Metric && record.ok() &&
           record.value().metric_value == "-40";
  });
  EXPECT_TRUE(metric);
  EXPECT_EQ(harness.wait_for_streaming("printed:"), "printed:minutes.pdf");
  EXPECT_EQ(harness.wait_for_streaming("collaborators:"), "collaborators:1");
  EXPECT_EQ(harness.wait_for_disconnected(), "Unknown");
  EXPECT_EQ(harness.wait_for_exit(), 0);
  EXPECT_TRUE(harness.other_lines().empty())
      << "standard output is the status-line channel: " << harness.other_lines().front();
}

TEST(StandinProgramTest, EveryCommandFamilyRoundTripsThroughTheCtl) {
  ViewerHarness harness(smoke_options(kScenario, "ada", "pw", "0"));
  std::string error;
  ASSERT_TRUE(harness.start(&error)) << error;
  ASSERT_EQ(harness.wait_for_streaming("connected:"), "connected:desk-1");
  EXPECT_EQ(harness.wait_for_streaming("server:"), "server:desk|Linux");
  int status = -1;

  // State queries: properties, the call log (secrets blanked), live counters, the clock.
  EXPECT_EQ(harness.ctl({"get", "object=client", "property=status"}, &status),
            "{\"ok\":true,\"value\":3}\n");
  EXPECT_EQ(status, 0);
  std::string calls = harness.ctl({"calls", "operation=vyx_authenticator_authenticate_async"});
  EXPECT_TRUE(contains(calls, "\"count\":1")) << calls;
  EXPECT_TRUE(contains(calls, "\"password\":\"<blanked>\"")) << calls;
  EXPECT_FALSE(contains(calls, "\"pw\"")) << calls;
  EXPECT_TRUE(contains(harness.ctl({"live", "type=VyxClient"}), "\"count\":1"));
  EXPECT_TRUE(contains(harness.ctl({"clock-now"}), "\"now-us\":"));

  // Events of the session services.
  EXPECT_EQ(harness.ctl({"file-printed", "name=invoice.pdf", "content=%PDF"}, &status),
            "{\"ok\":true}\n");
  EXPECT_EQ(harness.wait_for_streaming("printed:"), "printed:invoice.pdf");
  harness.ctl({"collaborator-join", "id=bob", "text=<b>Bob</b>"});
  EXPECT_EQ(harness.wait_for_streaming("collaborators:"), "collaborators:1");
  harness.ctl({"collaborator-leave", "id=bob"});
  EXPECT_EQ(harness.wait_for_streaming("collaborators:"), "collaborators:0");
  EXPECT_TRUE(
      contains(harness.ctl({"notification", "heading=Update", "text=Soon", "level=1"}), "\"id\":"));
  EXPECT_EQ(harness.wait_for_streaming("notifications:"), "notifications:1");
  harness.ctl({"idle-warning", "warning-ms=5", "timeout-ms=600000"});
  EXPECT_TRUE(harness.wait_for_streaming("idle-warning"));
  EXPECT_EQ(harness.ctl({"token-rotation", "provider=gateway-token-provider", "interval-ms=5"}),
            "{\"ok\":true}\n");
  EXPECT_TRUE(harness.wait_for_streaming("token-rotated"));
  harness.ctl({"stats", "time-to-first-frame=-3"});
  EXPECT_TRUE(
      harness.wait_for([](const StatusLine &l) { return l.type == CorvaneMessageType::Metric; }));

  // Property changes and signals by name, scripted outcomes, hold and release.
  EXPECT_EQ(harness.ctl({"set", "object=keyboard", "property=grab-all-keys", "value=true"}),
            "{\"ok\":true}\n");
  EXPECT_EQ(harness.ctl({"get", "object=keyboard", "property=grab-all-keys"}),
            "{\"ok\":true,\"value\":true}\n");
  EXPECT_EQ(harness.ctl({"emit", "object=printer", "signal=file-printed", "args=[\"raw.ps\"]"}),
            "{\"ok\":true}\n");
  EXPECT_EQ(harness.wait_for_streaming("printed:"), "printed:raw.ps");
  EXPECT_EQ(harness.ctl({"queue", "operation=vyx_client_connect_async",
                         "error={\"domain\":\"connection\",\"code\":1,\"message\":\"refused\"}"}),
            "{\"ok\":true,\"queued\":1}\n");
  EXPECT_EQ(harness.ctl({"pending", "operation=vyx_client_connect_async"}),
            "{\"ok\":true,\"pending\":0,\"queued\":1}\n");
  EXPECT_EQ(harness.ctl({"hold", "operation=null", "hold=false"}), "{\"ok\":true}\n");
  EXPECT_EQ(harness.ctl({"release-all"}), "{\"ok\":true,\"released\":0}\n");

  // Several commands from standard input, answered in order.
  std::string answers =
      harness.ctl({"-"}, &status, "{\"op\":\"ping\"}\n{\"op\":\"status\",\"status\":6}\n");
  EXPECT_EQ(answers, "{\"ok\":true}\n{\"ok\":true}\n");
  EXPECT_EQ(status, 0);

  EXPECT_EQ(harness.command(R"({"op":"lose-connection","reason":11})"), "{\"ok\":true}");
  EXPECT_EQ(harness.wait_for_disconnected(), "DisconnectByOwner");
  EXPECT_EQ(harness.wait_for_exit(), 0);
  EXPECT_TRUE(harness.other_lines().empty());
}

// The harness's commands, through vyx-standin-ctl (false) or in the test process (true).
class HarnessCtlTest : public ::testing::TestWithParam<bool> {
 protected:
  ViewerHarness::Options options() const {
    ViewerHarness::Options options = smoke_options(kScenario, "ada", "pw", "0");
    return GetParam() ? in_process(std::move(options)) : options;
  }
};

INSTANTIATE_TEST_SUITE_P(Ways, HarnessCtlTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? "InProcess" : "ThroughTheProgram";
                         });

// The harness reads the program's output on while a command runs: here the commands make the
// program write three times what its output pipe holds before the last of them is answered. A
// harness that waited for the command alone would leave the program stuck in that write and the
// socket unanswered until the command gave up.
TEST_P(HarnessCtlTest, TheHarnessReadsTheProgramsOutputWhileACommandRuns) {
  ViewerHarness harness(options());
  std::string error;
  ASSERT_TRUE(harness.start(&error)) << error;
  ASSERT_TRUE(harness.wait_for_streaming("connected:"));
  const std::string name(1000, 'p');
  constexpr int kEmissions = 200;  // a status line of about 1 kB each
  std::string input;
  for (int i = 0; i < kEmissions; ++i) {
    input +=
        R"({"op":"emit","object":"printer","signal":"file-printed","args":[")" + name + "\"]}\n";
  }
  int status = -1;
  std::string answers = harness.ctl({"-"}, &status, input);
  EXPECT_EQ(status, 0);
  std::string expected;
  for (int i = 0; i < kEmissions; ++i) expected += "{\"ok\":true}\n";
  EXPECT_EQ(answers, expected);
  for (int i = 0; i < kEmissions; ++i) {
    ASSERT_EQ(harness.wait_for_streaming("printed:"), "printed:" + name) << "emission " << i;
  }
  EXPECT_EQ(harness.command(R"({"op":"lose-connection","reason":11})"), "{\"ok\":true}");
  EXPECT_EQ(harness.wait_for_disconnected(), "DisconnectByOwner");
  EXPECT_EQ(harness.wait_for_exit(), 0);
}

// A KEY=VALUE value that reads as a number is taken as the text typed where the command wants a
// string (a PIN, a name, a collaborator's id inside a list of objects), and as a number where it
// wants a number.
TEST_P(HarnessCtlTest, AValueThatReadsAsANumberIsTakenAsTheCommandWantsIt) {
  ViewerHarness harness(options());
  std::string error;
  ASSERT_TRUE(harness.start(&error)) << error;
  ASSERT_TRUE(harness.wait_for_streaming("connected:"));
  struct Case {
    std::vector<std::string> args;
    std::string answer;
    // What the program then reports ("printed:NAME", "collaborators:N"), if anything.
    std::optional<std::string> reported = std::nullopt;
  };
  const std::string ok = "{\"ok\":true}\n";
  const std::vector<Case> cases = {
      {{"webauthn-request", "kind=pin", "relying-party=example.test", "pin=1234", "attempts=3"},
       ok},
      {{"webauthn-request", "kind=pin", "relying-party=example.test", "pin=0012", "attempts=3"},
       ok},
      {{"webauthn-request", "kind=pin", "relying-party=example.test", "pin=abc", "attempts=3"}, ok},
      {{"webauthn-request", "kind=pin", "pin=1234", "attempts=three"},
       R"({"ok":false,"error":"\"webauthn-request\": \"attempts\" must be a non-negative 64-bit integer at column 61"})"
       "\n"},
      {{"file-printed", "name=1234", "content=5678"}, ok, "printed:1234"},
      {{"file-printed", "name=0012"}, ok, "printed:0012"},
      {{"file-printed", "name=1.50"}, ok, "printed:1.50"},
      {{"file-printed", "name=-0"}, ok, "printed:-0"},
      {{"file-printed", "name=2e3"}, ok, "printed:2e3"},
      // The number inside an array of objects; the collaborator then leaves by the same text.
      {{"collaborators", R"(collaborators=[{"id":42,"text":"Bob"}])"},
       "{\"ok\":true,\"collaborators\":1}\n",
       "collaborators:1"},
      {{"collaborator-leave", "id=42"}, ok, "collaborators:0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(harness.ctl(c.args), c.answer);
    if (c.reported) {
      const std::string kind = c.reported->substr(0, c.reported->find(':') + 1);
      EXPECT_EQ(harness.wait_for_streaming(kind), *c.reported);
    }
  }
}

// In the test process the harness answers as vyx-standin-ctl does: each command goes once through
// the program and once in process, each time to a smoke client of its own, and both give the same
// answers and status.
TEST(StandinProgramTest, TheHarnessInProcessAnswersAsTheCtlDoes) {
  ViewerHarness through_the_ctl(smoke_options(kScenario, "ada", "pw", "0"));
  ViewerHarness in_the_test(in_process(smoke_options(kScenario, "ada", "pw", "0")));
  for (ViewerHarness *harness : {&through_the_ctl, &in_the_test}) {
    std::string error;
    ASSERT_TRUE(harness->start(&error)) << error;
    ASSERT_EQ(harness->wait_for_streaming("connected:"), "connected:desk-1");
  }
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string input;
    std::string answers;
    int status;
  };
  const std::vector<Case> cases = {
      {"KEY=VALUE with a JSON value and a text",
       {"queue", "operation=vyx_client_connect_async",
        R"(error={"domain":"connection","code":1,"message":"refused"})"},
       "",
       "{\"ok\":true,\"queued\":1}\n",
       0},
      // The stand-in names the column of "soon" in the line sent: it was sent as a string.
      {"a text where a number belongs",
       {"lose-connection", "reason=soon"},
       "",
       R"({"ok":false,"error":"\"lose-connection\": \"reason\" must be a 32-bit integer at column 34"})"
       "\n",
       1},
      {"--json with JSON over two lines, sent compact",
       {"--json", "{\"op\": \"get\",\n \"object\": \"client\", \"property\": \"status\"}"},
       "",
       "{\"ok\":true,\"value\":3}\n",
       0},
      {"--json with a text that is not JSON, its line end a space",
       {"--json", "{\"op\":\n \"ping\""},
       "",
       R"({"ok":false,"error":"the command is not JSON: EOF while parsing an object at line 1 column 14"})"
       "\n",
       1},
      {"- with two commands and blank lines",
       {"-"},
       "{\"op\":\"ping\"}\n\n \t\n{\"op\":\"get\",\"object\":\"client\",\"property\":\"status\"}",
       "{\"ok\":true}\n{\"ok\":true,\"value\":3}\n",
       0},
      {"- with nothing to send", {"-"}, "\n\n", "", 0},
      {"--at-once - with two commands and a blank line, one refused",
       {"--at-once", "-"},
       "{\"op\":\"ping\"}\n\n{\"op\":\"self-destruct\"}\n",
       "{\"ok\":true}\n"
       R"({"ok":false,"error":"unknown operation \"self-destruct\" at column 7"})"
       "\n",
       1},
      {"--at-once - with nothing to send", {"--at-once", "-"}, "\n", "", 0},
      // 4096 bytes in all with the line ends: still one read of the stand-in's socket.
      {"--at-once - at its bound",
       {"--at-once", "-"},
       R"({"op":"ping"})"
       "\n"
       R"({"op":"get","object":"client","property":"host","pad":")" +
           std::string(4096 - 14 - 58, 'x') + "\"}\n",
       "{\"ok\":true}\n"
       R"({"ok":false,"error":"\"get\": unknown member \"pad\" at column 49"})"
       "\n",
       1},
      {"--at-once - past its bound",
       {"--at-once", "-"},
       R"({"op":"ping"})"
       "\n"
       R"({"op":"get","object":"client","property":"host","pad":")" +
           std::string(4096 - 14 - 58 + 1, 'x') + "\"}\n",
       "",
       2},
      {"--at-once without -", {"--at-once", "ping"}, "", "", 2},
      {"an operation the stand-in refuses",
       {"self-destruct"},
       "",
       R"({"ok":false,"error":"unknown operation \"self-destruct\" at column 7"})"
       "\n",
       1},
      {"not KEY=VALUE", {"set", "novalue"}, "", "", 2},
      {"--json without its text", {"--json"}, "", "", 2},
      {"something after -", {"-", "ping"}, "", "", 2},
      {"no command", {}, "", "", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int status = -1;
    EXPECT_EQ(through_the_ctl.ctl(c.args, &status, c.input), c.answers);
    EXPECT_EQ(status, c.status);
    status = -1;
    EXPECT_EQ(in_the_test.ctl(c.args, &status, c.input), c.answers);
    EXPECT_EQ(status, c.status);
  }
  // Once the programs ended, their sockets cannot be reached.
  for (ViewerHarness *harness : {&through_the_ctl, &in_the_test}) {
    EXPECT_EQ(harness->command(R"({"op":"lose-connection","reason":11})"), "{\"ok\":true}");
    EXPECT_EQ(harness->wait_for_exit(), 0);
    int status = -1;
    EXPECT_EQ(harness->ctl({"ping"}, &status), "");
    EXPECT_EQ(status, 2);
  }
}

TEST(StandinProgramTest, BadCommandsAndOverlongLinesGetTheirErrorAndTheSocketKeepsServing) {
  ViewerHarness harness(smoke_options(kScenario, "ada", "pw", "0"));
  std::string error;
  ASSERT_TRUE(harness.start(&error)) << error;
  ASSERT_TRUE(harness.wait_for_streaming("connected:"));
  std::string input;
  input += "{\"op\":\"ping\"\n";                                  // not JSON
  input += "{\"op\":\"self-destruct\"}\n";                        // unknown operation
  input += "{\"op\":\"lose-connection\",\"reason\":\"soon\"}\n";  // wrong type
  input += "{\"op\":\"set\",\"object\":\"client\"}\n";            // missing member
  input += "{\"op\":\"ping\",\"pad\":\"" + std::string(65 * 1024, 'x') + "\"}\n";  // over-long
  input +=
      "{\"op\":\"ping\",\"pad\":\"" + std::string(63 * 1024, 'x') + "\"}\n";  // within the bound
  input += "{\"op\":\"ping\"}\n";
  int status = -1;
  std::string answers = harness.ctl({"-"}, &status, input);
  EXPECT_EQ(status, 1);
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = answers.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(answers.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 7u) << answers;
  EXPECT_TRUE(contains(lines[0], "\"ok\":false,\"error\":\"the command is not JSON")) << lines[0];
  EXPECT_EQ(lines[1], R"({"ok":false,"error":"unknown operation \"self-destruct\" at column 7"})");
  EXPECT_EQ(
      lines[2],
      R"({"ok":false,"error":"\"lose-connection\": \"reason\" must be a 32-bit integer at column 34"})");
  EXPECT_EQ(lines[3], R"({"ok":false,"error":"\"set\": \"property\" is missing at column 1"})");
  EXPECT_EQ(lines[4], R"({"ok":false,"error":"the command line is longer than 65536 bytes"})");
  EXPECT_EQ(lines[5], R"({"ok":false,"error":"\"ping\": unknown member \"pad\" at column 14"})");
  EXPECT_EQ(lines[6], R"({"ok":true})");
  // A JSON text over several lines is one command.
  EXPECT_EQ(harness.command("{\"op\":\n \"ping\"}"), R"({"ok":true})");
  EXPECT_EQ(
      harness.command("{\"op\":\n \"ping\""),
      R"({"ok":false,"error":"the command is not JSON: EOF while parsing an object at line 1 column 14"})");
  // Nothing was applied, and the socket serves the next connection.
  EXPECT_EQ(harness.command(R"({"op":"get","object":"client","property":"status"})"),
            R"({"ok":true,"value":3})");
}

// Usage errors and a socket that cannot be reached end with status 2 and a message on standard
// error, never on standard output.
TEST(StandinProgramTest, TheCtlReportsUsageAndUnreachableSocketsWithStatus2) {
  const std::vector<std::vector<std::string>> cases = {
      {VYX_STANDIN_CTL, "--socket", "/nonexistent/vyx/socket", "ping"},
      {VYX_STANDIN_CTL, "--socket", "/nonexistent/vyx/socket"},
      {VYX_STANDIN_CTL, "--socket", "/nonexistent/vyx/socket", "set", "novalue"},
      {VYX_STANDIN_CTL, "--socket"},
      {VYX_STANDIN_CTL, "--socket", "/nonexistent/vyx/socket", "--json"},
  };
  for (const auto &args : cases) {
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    char *out = nullptr;
    char *err = nullptr;
    int wait_status = 0;
    ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                             &err, &wait_status, nullptr));
    EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 2) << args.back();
    EXPECT_STREQ(out, "") << args.back();
    EXPECT_TRUE(g_str_has_prefix(err, "vyx-standin-ctl: ")) << err;
    g_free(out);
    g_free(err);
  }
}

TEST(StandinProgramTest, AnotherUserIsRefused) {
  if (getuid() != 0) GTEST_SKIP() << "switching users needs root";
  const uid_t nobody = 65534;
  ViewerHarness::Options options = smoke_options(kScenario, "ada", "pw", "0");
  options.run_as = nobody;
  ViewerHarness harness(std::move(options));
  std::string error;
  ASSERT_TRUE(harness.start(&error)) << error;
  ASSERT_TRUE(harness.wait_for_streaming("connected:"));
  // Root may enter the folder; the socket still refuses a peer that is not its user.
  int status = -1;
  EXPECT_EQ(harness.command(R"({"op":"lose-connection","reason":1})", &status),
            R"({"ok":false,"error":"refused: only the user running the stand-in may control it"})");
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(harness.wait_for_disconnected(std::chrono::milliseconds(200)));
}

TEST(StandinProgramTest, ASocketFolderOthersCanEnterIsRefused) {
  ViewerHarness::Options options = smoke_options(kScenario, "ada", "pw", "0");
  options.control = false;
  corvanes::testing::TempFolder open_folder;
  ASSERT_EQ(g_chmod(open_folder.path().c_str(), 0755), 0);
  std::string socket = open_folder / "socket";
  options.env.emplace_back("VYX_STANDIN_CONTROL", socket);
  ViewerHarness harness(std::move(options));
  std::string error;
  ASSERT_TRUE(harness.start(&error)) << error;
  ASSERT_TRUE(harness.wait_for_streaming("connected:"));
  EXPECT_FALSE(g_file_test(socket.c_str(), G_FILE_TEST_EXISTS));
}

// A second program given the socket of a running one leaves it to that one and runs without a
// control socket, saying so on standard error; the socket goes when its program ends.
TEST(StandinProgramTest, ASocketThatAnswersIsNotTakenOverAndGoesWithItsProgram) {
  ViewerHarness first(smoke_options(kScenario, "ada", "pw", "0"));
  std::string error;
  ASSERT_TRUE(first.start(&error)) << error;
  ASSERT_TRUE(first.wait_for_streaming("connected:"));
  const std::string socket = first.control_socket();

  // The second one ends by itself once connected.
  ViewerHarness::Options options = smoke_options(R"({
    "users": [{"username": "ada", "password": "pw"}],
    "sessions": [{"id": "desk-1"}],
    "timeline": [{"at-ms": 0, "op": "lose-connection", "reason": 11}]
  })",
                                                 "ada", "pw", "0");
  options.control = false;
  options.env.emplace_back("VYX_STANDIN_CONTROL", socket);
  const std::string second_errors = first.folder() / "second-stderr";
  options.stderr_path = second_errors;
  {
    ViewerHarness second(std::move(options));
    ASSERT_TRUE(second.start(&error)) << error;
    EXPECT_EQ(second.wait_for_disconnected(), "DisconnectByOwner");
    EXPECT_EQ(second.wait_for_exit(), 0);
    EXPECT_TRUE(second.other_lines().empty());
  }
  const std::string said = corvanes::testing::file_text(second_errors);
  EXPECT_TRUE(contains(said, "control socket " + socket +
                                 ": another program listens on it; this one runs without a "
                                 "control socket\n"))
      << said;

  // The first one still gets the commands, also once the second has ended.
  EXPECT_TRUE(g_file_test(socket.c_str(), G_FILE_TEST_EXISTS));
  EXPECT_EQ(first.ctl({"file-printed", "name=after.pdf", "content=x"}), "{\"ok\":true}\n");
  EXPECT_EQ(first.wait_for_streaming("printed:"), "printed:after.pdf");
  EXPECT_EQ(first.command(R"({"op":"lose-connection","reason":11})"), "{\"ok\":true}");
  EXPECT_EQ(first.wait_for_exit(), 0);
  EXPECT_FALSE(g_file_test(socket.c_str(), G_FILE_TEST_EXISTS));
}

// A socket file that no program listens on any more is replaced.
TEST(StandinProgramTest, ASocketLeftByAProgramThatEndedIsReplaced) {
  ViewerHarness harness(smoke_options(kScenario, "ada", "pw", "0"));
  const std::string folder = harness.folder() / "control";
  ASSERT_EQ(g_mkdir(folder.c_str(), 0700), 0);
  const std::string socket = folder + "/socket";
  {
    // Bound and closed: the file stays, and a connection to it is refused.
    GSocket *left = g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM,
                                 G_SOCKET_PROTOCOL_DEFAULT, nullptr);
    ASSERT_NE(left, nullptr);
    GSocketAddress *address = g_unix_socket_address_new(socket.c_str());
    EXPECT_TRUE(g_socket_bind(left, address, FALSE, nullptr));
    g_object_unref(address);
    g_object_unref(left);
  }
  ASSERT_TRUE(g_file_test(socket.c_str(), G_FILE_TEST_EXISTS));
  std::string error;
  ASSERT_TRUE(harness.start(&error)) << error;
  ASSERT_TRUE(harness.wait_for_streaming("connected:"));
  EXPECT_EQ(harness.control_socket(), socket);
  EXPECT_EQ(harness.command(R"({"op":"get","object":"client","property":"status"})"),
            R"({"ok":true,"value":3})");
}

TEST(StandinProgramTest, TheDemoSignsInDemoAndOffersTwoSessions) {
  ViewerHarness::Options options = smoke_options(std::nullopt, "demo", "demo", "1");
  options.demo = true;
  ViewerHarness harness(std::move(options));
  std::string error;
  ASSERT_TRUE(harness.start(&error)) << error;
  EXPECT_EQ(harness.wait_for_streaming("signed-in:"), "signed-in:2 demo-desktop-1,demo-desktop-2");
  EXPECT_EQ(harness.wait_for_streaming("connected:"), "connected:demo-desktop-2");
  auto server = harness.wait_for_streaming("server:");
  ASSERT_TRUE(server);
  EXPECT_TRUE(contains(*server, "Demonstration")) << *server;
  // Its folders are under the user's cache folder.
  std::string cache = harness.folder() / "env-XDG_CACHE_HOME";
  EXPECT_TRUE(g_file_test((cache + "/vyx-standin/storage").c_str(), G_FILE_TEST_IS_DIR));
  EXPECT_TRUE(g_file_test((cache + "/vyx-standin/spool").c_str(), G_FILE_TEST_IS_DIR));
  // Print and collaborator events come from vyx-standin-ctl.
  harness.ctl({"file-printed", "name=demo.pdf", "content=demo"});
  EXPECT_EQ(harness.wait_for_streaming("printed:"), "printed:demo.pdf");
  harness.ctl({"collaborator-join", "id=guest", "text=Guest"});
  EXPECT_EQ(harness.wait_for_streaming("collaborators:"), "collaborators:1");

  // A wrong password is refused.
  ViewerHarness::Options wrong = smoke_options(std::nullopt, "demo", "nope", "0");
  wrong.demo = true;
  wrong.control = false;
  ViewerHarness refused(std::move(wrong));
  ASSERT_TRUE(refused.start(&error)) << error;
  auto failed = refused.wait_for_streaming("failed:");
  EXPECT_TRUE(failed);
  EXPECT_EQ(refused.wait_for_exit(), 1);
}

// A target with an authentication token goes straight to its session, without the sign-in, when
// it reaches the demo's host and port with a token made for that session; the demo refuses any
// other token, session, host or port.
TEST(StandinProgramTest, TheDemoTakesATokenMadeForTheSessionAtItsHostAndPort) {
  const std::string session = VYX_STANDIN_DEMO_SESSION_1;
  auto token = [](const std::string &for_session, const std::string &nonce) {
    return VYX_STANDIN_DEMO_TOKEN_PREFIX + for_session + "." + nonce;
  };
  const std::string nonce(VYX_STANDIN_DEMO_TOKEN_NONCE_MIN, 'a');
  struct Case {
    const char *name;
    std::string host, port, session, token;
    std::string first;  // the first Streaming status
  };
  const std::vector<Case> cases = {
      {"the allocation's token", VYX_STANDIN_DEMO_HOST, "4172", session,
       token(session, "0123456789abcdef"), "connected:" + session},
      {"the second session, longest nonce, host in capitals", "STREAM.Corvanes-Demo.test", "4172",
       VYX_STANDIN_DEMO_SESSION_2,
       token(VYX_STANDIN_DEMO_SESSION_2, std::string(VYX_STANDIN_DEMO_TOKEN_NONCE_MAX, 'f')),
       "connected:" VYX_STANDIN_DEMO_SESSION_2},
      {"another port", VYX_STANDIN_DEMO_HOST, "8443", session, token(session, nonce),
       "failed:Connection refused by " VYX_STANDIN_DEMO_HOST
       ":8443: the demo's sessions are at " VYX_STANDIN_DEMO_HOST ":4172"},
      {"another host", "desk.example.test", "4172", session, token(session, nonce),
       "failed:Connection refused by desk.example.test:4172: the demo's sessions are "
       "at " VYX_STANDIN_DEMO_HOST ":4172"},
      {"a session the demo does not have", VYX_STANDIN_DEMO_HOST, "4172", "demo-session",
       token("demo-session", nonce), "failed:Session 'demo-session' is not one of the demo's"},
      {"a token made for the other session", VYX_STANDIN_DEMO_HOST, "4172", session,
       token(VYX_STANDIN_DEMO_SESSION_2, nonce),
       "failed:The authentication token was not made for session '" + session + "'"},
      {"a nonce one digit short", VYX_STANDIN_DEMO_HOST, "4172", session,
       token(session, std::string(VYX_STANDIN_DEMO_TOKEN_NONCE_MIN - 1, 'a')),
       "failed:The authentication token was not made for session '" + session + "'"},
      {"a nonce one digit too long", VYX_STANDIN_DEMO_HOST, "4172", session,
       token(session, std::string(VYX_STANDIN_DEMO_TOKEN_NONCE_MAX + 1, 'a')),
       "failed:The authentication token was not made for session '" + session + "'"},
      {"a nonce in capitals", VYX_STANDIN_DEMO_HOST, "4172", session,
       token(session, std::string(16, 'A')),
       "failed:The authentication token was not made for session '" + session + "'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ViewerHarness::Options options;
    options.argv = {STANDIN_SMOKE_CLIENT, c.host, c.port, "--token", c.session, c.token};
    options.demo = true;
    options.control = false;
    ViewerHarness harness(std::move(options));
    std::string error;
    ASSERT_TRUE(harness.start(&error)) << error;
    EXPECT_EQ(harness.wait_for_streaming(""), c.first);
  }
}

// A connection through the demo's gateway token for its session is answered with a reconnection
// policy and a fresh reconnection token for that session, which the demo then takes in place of
// the allocation's token; any other gateway token is refused, and without one no policy comes.
TEST(StandinProgramTest, TheDemosGatewayTokenBringsAReconnectionTokenThatTheDemoTakes) {
  const std::string session = VYX_STANDIN_DEMO_SESSION_1;
  const std::string other = VYX_STANDIN_DEMO_SESSION_2;
  const std::string nonce = "0123456789abcdef";
  auto made = [](const char *prefix, const std::string &for_session, const std::string &with) {
    return prefix + for_session + "." + with;
  };
  const std::string allocation = made(VYX_STANDIN_DEMO_TOKEN_PREFIX, session, nonce);
  const std::string gateway = made(VYX_STANDIN_DEMO_GATEWAY_TOKEN_PREFIX, session, nonce);
  auto start = [&](const std::string &token, std::optional<std::string> gateway_token) {
    ViewerHarness::Options options;
    options.argv = {STANDIN_SMOKE_CLIENT, VYX_STANDIN_DEMO_HOST, "4172", "--token", session, token};
    if (gateway_token) options.argv.push_back(*gateway_token);
    options.demo = true;
    options.control = false;
    return std::make_unique<ViewerHarness>(std::move(options));
  };
  std::string error;

  // Through the gateway: the policy, with a reconnection token made for the session.
  auto first = start(allocation, gateway);
  ASSERT_TRUE(first->start(&error)) << error;
  EXPECT_EQ(first->wait_for_streaming(""), "connected:" + session);
  const auto data = first->wait_for_streaming("extension-data:");
  ASSERT_TRUE(data);
  const std::string prefix =
      "extension-data:{\"reconnectInfo\":{\"reconnectEnabled\":true,\"reconnectToken\":\"" +
      std::string(VYX_STANDIN_DEMO_RECONNECTION_TOKEN_PREFIX) + session + ".";
  ASSERT_TRUE(data->starts_with(prefix) && data->ends_with("\"}}")) << *data;
  const std::string reconnection_nonce =
      data->substr(prefix.size(), data->size() - prefix.size() - 3);
  EXPECT_EQ(reconnection_nonce.size(), 32u) << *data;
  EXPECT_EQ(reconnection_nonce.find_first_not_of("0123456789abcdef"), std::string::npos) << *data;
  const std::string reconnection =
      made(VYX_STANDIN_DEMO_RECONNECTION_TOKEN_PREFIX, session, reconnection_nonce);

  // Each connection gets a token of its own.
  auto second = start(allocation, gateway);
  ASSERT_TRUE(second->start(&error)) << error;
  const auto second_data = second->wait_for_streaming("extension-data:");
  ASSERT_TRUE(second_data);
  EXPECT_NE(*second_data, *data);

  struct Case {
    const char *name;
    std::string token;
    std::optional<std::string> gateway;
    std::string first;    // the first Streaming status
    bool policy = false;  // the server's extension data holds a reconnection policy
  };
  const std::string refused_gateway =
      "failed:The gateway token was not made for session '" + session + "'";
  const std::string refused_token =
      "failed:The authentication token was not made for session '" + session + "'";
  const std::vector<Case> cases = {
      {"the reconnection token it handed out", reconnection, gateway, "connected:" + session, true},
      {"the allocation's token without a gateway token", allocation, std::nullopt,
       "connected:" + session, false},
      {"a reconnection token of the other session",
       made(VYX_STANDIN_DEMO_RECONNECTION_TOKEN_PREFIX, other, nonce), gateway, refused_token},
      {"a gateway token of the other session", allocation,
       made(VYX_STANDIN_DEMO_GATEWAY_TOKEN_PREFIX, other, nonce), refused_gateway},
      {"the allocation's token as the gateway token", allocation, allocation, refused_gateway},
      {"a gateway nonce one digit short", allocation,
       made(VYX_STANDIN_DEMO_GATEWAY_TOKEN_PREFIX, session,
            std::string(VYX_STANDIN_DEMO_TOKEN_NONCE_MIN - 1, 'a')),
       refused_gateway},
      {"a gateway nonce of the shortest length", allocation,
       made(VYX_STANDIN_DEMO_GATEWAY_TOKEN_PREFIX, session,
            std::string(VYX_STANDIN_DEMO_TOKEN_NONCE_MIN, 'a')),
       "connected:" + session, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto harness = start(c.token, c.gateway);
    ASSERT_TRUE(harness->start(&error)) << error;
    EXPECT_EQ(harness->wait_for_streaming(""), c.first);
    if (!c.first.starts_with("connected:")) continue;
    // The extension data, when there is some, comes before what the server says of itself.
    ASSERT_TRUE(harness->wait_for_streaming("server:"));
    bool policy = false;
    for (const StatusLine &line : harness->status_lines()) {
      if (line.type != corvanes::protocol::CorvaneMessageType::Streaming) continue;
      auto record = corvanes::protocol::parse_corvane_streaming_status_json(line.envelope.payload);
      policy |=
          record.ok() && record.value().status.starts_with("extension-data:{\"reconnectInfo\":");
    }
    EXPECT_EQ(policy, c.policy) << ::testing::PrintToString(harness->output_lines());
  }
}

// The suffixes of the calls in a "calls" answer, in their order (the smoke client's --calls numbers
// each call by its suffix).
std::vector<std::uint64_t> suffixes(const std::string &answer) {
  std::vector<std::uint64_t> out;
  const std::string key = "\"suffix\":\"";
  for (auto at = answer.find(key); at != std::string::npos; at = answer.find(key, at + 1)) {
    out.push_back(std::strtoull(answer.c_str() + at + key.size(), nullptr, 10));
  }
  return out;
}

// "calls" answers a full call log whole, in one pass over it: a hundred thousand calls, while
// another thread goes on adding calls (each pushing the oldest out), come within the control
// socket's usual wait as one unbroken run of the log, as many as the answer counts; and the
// program goes on answering.
TEST(StandinProgramTest, TheCallsQueryAnswersAFullCallLogWhole) {
  constexpr std::uint64_t kCalls = 100000;
  ViewerHarness::Options options;
  options.argv = {STANDIN_SMOKE_CLIENT, "--calls", std::to_string(kCalls)};
  ViewerHarness harness(in_process(std::move(options)));
  std::string error;
  ASSERT_TRUE(harness.start(&error)) << error;
  ASSERT_EQ(harness.wait_for_streaming("recorded:"), "recorded:" + std::to_string(kCalls));

  int status = -1;
  // The answer's own check: an answer that says ok is whole JSON.
  const std::string answer = harness.ctl({"calls", "operation=vyx_metrics_rotate_files"}, &status);
  ASSERT_EQ(status, 0) << answer.substr(0, 200);
  const std::vector<std::uint64_t> found = suffixes(answer);
  EXPECT_TRUE(contains(answer, "\"count\":" + std::to_string(found.size()) + ","))
      << answer.substr(0, 200);
  EXPECT_GE(found.size(), kCalls);
  std::uint64_t breaks = 0;
  for (std::size_t i = 1; i < found.size(); ++i) breaks += found[i] != found[i - 1] + 1;
  EXPECT_EQ(breaks, 0u) << "the answer is not one run of the log";

  // From a later call on: only those after it.
  const std::string tail = harness.ctl(
      {"calls", "operation=vyx_metrics_rotate_files", "from=" + std::to_string(kCalls - 2)});
  const std::vector<std::uint64_t> last = suffixes(tail);
  EXPECT_GE(last.size(), 2u) << tail;
  EXPECT_TRUE(contains(tail, "\"ok\":true")) << tail;
  EXPECT_EQ(harness.ctl({"ping"}), "{\"ok\":true}\n");
}

TEST(StandinProgramTest, TheHarnessTakesScreenshotsAndSendsInput) {
  CORVANES_END_WITHOUT_DISPLAY(corvanes::testing::display_unset());
  ViewerHarness harness(smoke_options(kScenario, "ada", "pw", "0"));
  std::string error;
  ASSERT_TRUE(harness.start(&error)) << error;
  std::string png = harness.folder() / "screen.png";
  ASSERT_TRUE(harness.screenshot(png));
  GdkPixbuf *picture = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  ASSERT_NE(picture, nullptr);
  EXPECT_GT(gdk_pixbuf_get_width(picture), 0);
  g_object_unref(picture);
  EXPECT_EQ(harness.xdotool({"mousemove", "5", "7"}), 0);
}

}  // namespace
