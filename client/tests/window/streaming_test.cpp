// The window's streaming child: the argument vectors of both children, the marker in their
// environment, and what a scripted child's output does to the window, the page and the
// launcher, through real child processes (the fake viewer found through the path settings) and
// a window on the bridge test page.

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "client/src/telemetry/crash_reporter.hpp"
#include "client/src/window/mirel_window_private.hpp"
#include "client/src/window/mirel_window_streaming.hpp"
#include "client/tests/support/window_test_support.hpp"
#include "protocol/corvane_interface.hpp"
#include "protocol/private_arguments.hpp"
#include "protocol/viewer_child.hpp"
#include "tests/support/text_lines.hpp"

namespace corvanes::window::testing {
namespace {
namespace streaming_test {

// Registered during static initialisation, before main runs the tests. GoogleTest owns the
// environment from then on, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);

using corvanes::testing::split_lines;
using protocol::CorvaneMessageType;
using protocol::status_line;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

constexpr const char* kProdAddress = "https://prod.client.corvanes.example/";
constexpr const char* kViewerPath = "/usr/lib/x86_64-linux-gnu/corvanesclient/vyx/vyxclient";
constexpr const char* kPcoipPath = "/usr/lib/x86_64-linux-gnu/corvanesclient/pcoip/corvanesclient";

// The seven words that every expected viewer vector begins with. Only the level differs between
// cases: "info" normally, "debug" once l3 or l4 is set.
std::vector<std::string> fixed_words(const char* level) {
  return {kViewerPath,
          "--log-level",
          level,
          "--disable-prompt-reconnect",
          "--disable-quic-probe",
          "--connection-block-retry-attempts",
          "30"};
}

// The first vector is taken by value, so the caller's copy stays as it was and calls can be
// nested.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Takes the keys from each schema itself, so the list needs no upkeep when a key is added. The
// proxy settings are not among these two schemas; the fixtures also call reset_all_settings.
void reset_streaming_and_programs() {
  for (const char* schema : {config::settings::kStreamingSchema, config::settings::kProgramsSchema}) {
    auto s = settings(schema);
    glib::Unique<GSettingsSchema> info;
    g_object_get(s.get(), "settings-schema", info.out(), nullptr);
    glib::Unique<gchar*> keys(g_settings_schema_list_keys(info.get()));
    for (gchar** key = keys.get(); *key; ++key) g_settings_reset(s.get(), *key);
  }
}

// --- argument vectors -----------------------------------------------------------------------------

struct ViewerCase {
  const char* name;
  std::optional<std::string> client_options;
  bool l3, l4;
  int transport;  // the stored "type": 0 auto, 1 websocket, 2 other
  // Counts only together with transport 1: the cases with it false, or with transport 2, expect no
  // "--proxy" word although a custom proxy is set.
  bool use_proxy_for_tcp;
  int proxy_type;  // 0 none, 1 system, 2 custom "proxy.example" with proxy_port
  guint16 proxy_port;
  const char* inputs;
  std::vector<std::string> expected_tail;  // after the fixed words
  const char* level;
};

// The settings outlive a single test, so they are reset on both sides: before, against what an
// earlier test left, and after, for the tests that follow.
class StreamingArgumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_all_settings();
    reset_streaming_and_programs();
  }
  void TearDown() override {
    reset_all_settings();
    reset_streaming_and_programs();
  }
};

TEST_F(StreamingArgumentsTest, ViewerVectors) {
  const std::vector<ViewerCase> cases = {
      {"nothing", std::nullopt, false, false, 0, false, 0, 0, "", {}, "info"},
      {"blank inputs", std::nullopt, false, false, 0, false, 0, 0, " \t\n ", {}, "info"},
      {"two options, two blanks", "--opt-a  --opt-b", false, false, 0, false, 0, 0, "", {"--opt-a", "--opt-b"}, "info"},
      {"options then inputs",
       " --standalone ",
       false,
       false,
       0,
       false,
       0,
       0,
       "yrp://host:1 \u2003 second",
       {"--standalone", "yrp://host:1", "second"},
       "info"},
      {"non-breaking space divides", std::nullopt, false, false, 0, false, 0, 0, "a\u00a0b", {"a", "b"}, "info"},
      {"websocket, no proxy word",
       std::nullopt,
       false,
       false,
       1,
       false,
       2,
       8080,
       "target",
       {"target", "--transport", "websocket"},
       "info"},
      {"websocket, custom proxy without port",
       std::nullopt,
       false,
       false,
       1,
       true,
       2,
       0,
       "target",
       {"target", "--transport", "websocket", "--proxy", "http://proxy.example"},
       "info"},
      {"websocket, custom proxy with port",
       std::nullopt,
       false,
       false,
       1,
       true,
       2,
       3128,
       "",
       {"--transport", "websocket", "--proxy", "http://proxy.example:3128"},
       "info"},
      {"websocket, no proxy",
       std::nullopt,
       false,
       false,
       1,
       true,
       0,
       0,
       "",
       {"--transport", "websocket", "--proxy", "none"},
       "info"},
      {"websocket, system proxy",
       std::nullopt,
       false,
       false,
       1,
       true,
       1,
       0,
       "",
       {"--transport", "websocket", "--proxy", "system"},
       "info"},
      {"other transport keeps the proxy out", std::nullopt, false, false, 2, true, 2, 0, "", {}, "info"},
      {"l3", std::nullopt, true, false, 0, false, 0, 0, "", {}, "debug"},
      {"l4", std::nullopt, false, true, 0, false, 0, 0, "", {}, "debug"},
      {"l3 and l4", std::nullopt, true, true, 0, false, 0, 0, "", {}, "debug"},
  };
  // Each pass writes all the settings that the table varies, so a case cannot inherit a value from
  // the one before and no reset is needed in between.
  for (const ViewerCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto streaming = settings(config::settings::kStreamingSchema);
    g_settings_set_enum(streaming.get(), config::settings::kStreamingType, c.transport);
    g_settings_set_boolean(streaming.get(), config::settings::kUseProxyForTcp, c.use_proxy_for_tcp);
    auto proxy = settings(config::settings::kProxySchema);
    g_settings_set_enum(proxy.get(), config::settings::kProxyType, c.proxy_type);
    g_settings_set_string(proxy.get(), config::settings::kProxyAddress, "proxy.example");
    // The port is stored as a 16-bit unsigned value, for which GSettings wants a variant of
    // exactly that type. The new variant is floating, and the call takes it over, so there is
    // nothing to release.
    g_settings_set_value(proxy.get(), config::settings::kProxyPort, g_variant_new_uint16(c.proxy_port));
    config::CliArgs args;
    args.client_options = c.client_options;
    args.l3 = c.l3;
    args.l4 = c.l4;
    // Made after the settings are written, so that it cannot hold values of the previous case.
    auto config = config::ConnectionConfig::create();
    LogLines log;
    EXPECT_EQ(streaming_viewer_arguments(kViewerPath, args, *config, c.inputs, protocol::PresentationMode::Normal),
              concat(fixed_words(c.level), c.expected_tail));
    // The log line has to appear exactly when one of the two flags raised the level; the two sides
    // are compared as booleans, so a line too many fails as well.
    EXPECT_EQ(log.contains("INFO YRP Protocol debug logging enabled successful."), c.l3 || c.l4);
  }
}

// The viewer's command line holds the descriptor's word in place of the request's words, which
// go through the descriptor; put back there, they give the vector above again.
TEST_F(StreamingArgumentsTest, TheRequestsWordsLeaveTheViewersCommandLine) {
  // Carries a token in its query, so the test can look for "authtoken" on the command line.
  const std::string uri = "https://stream.example.test:4172?authtoken=tok.desk-1.0123#desk-1";
  struct Case {
    const char* name;
    std::optional<std::string> client_options;
    bool websocket;
    std::string inputs;
    std::vector<std::string> command_tail;  // after the fixed words
    // Without a value, neither private arguments nor the descriptor's word is expected; this is
    // the case for empty and for blank inputs.
    std::optional<std::vector<std::string>> handed;
  };
  // The fourth row has five request words, which one descriptor word replaces, between the two
  // client options and the transport. The last row passes the length 8 explicitly, since a plain
  // literal would stop at its NUL: the words are "ab\0cd" and "ef", and the first is handed over
  // as "ab".
  const std::vector<Case> cases = {
      {"no words: nothing handed over", std::nullopt, false, "", {}, std::nullopt},
      {"blank words: nothing handed over", "--fullscreen", false, " \t ", {"--fullscreen"}, std::nullopt},
      {"the allocation's URI", std::nullopt, false, uri, {"--private-arguments-fd=3"}, std::vector{uri}},
      {"between the client's options and the transport",
       " --fullscreen  --standalone",
       true,
       "--web-port 444 " + uri + "\u2003--auth-token  tok-2",
       {"--fullscreen", "--standalone", "--private-arguments-fd=3", "--transport", "websocket"},
       std::vector<std::string>{"--web-port", "444", uri, "--auth-token", "tok-2"}},
      {"a word with a NUL byte ends there",
       std::nullopt,
       false,
       std::string("ab\0cd ef", 8),
       {"--private-arguments-fd=3"},
       std::vector<std::string>{"ab", "ef"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto streaming = settings(config::settings::kStreamingSchema);
    g_settings_set_enum(streaming.get(), config::settings::kStreamingType, c.websocket ? 1 : 0);
    config::CliArgs args;
    args.client_options = c.client_options;
    auto config = config::ConnectionConfig::create();
    ViewerCommand command =
        streaming_viewer_command(kViewerPath, args, *config, c.inputs, protocol::PresentationMode::Normal);
    EXPECT_EQ(command.arguments, concat(fixed_words("info"), c.command_tail));
    // Other local users can read a process's command line, so the token must not show in a single
    // word of it.
    for (const std::string& word : command.arguments) EXPECT_EQ(word.find("authtoken"), std::string::npos) << word;
    ASSERT_EQ(command.private_arguments.has_value(), c.handed.has_value());
    // With nothing to hand over, the command line has to be the plain vector, and there are no
    // words to decode, so the case ends here.
    if (!c.handed) {
      EXPECT_EQ(command.arguments,
                streaming_viewer_arguments(kViewerPath, args, *config, c.inputs, protocol::PresentationMode::Normal));
      continue;
    }
    // Decoded with the protocol's own function, which checks that the encoded form can be read
    // back and not just that some text is there.
    auto handed = protocol::decode_private_arguments(command.private_arguments->as_str());
    ASSERT_TRUE(handed.ok()) << handed.error().message;
    EXPECT_EQ(*handed, *c.handed);
    // Put back in place of the descriptor's word, the words give the vector the viewer parses.
    std::vector<std::string> put_back = command.arguments;
    auto at = std::find(put_back.begin(), put_back.end(), "--private-arguments-fd=3");
    ASSERT_NE(at, put_back.end());
    // erase returns the place behind the removed word, and insert puts the words in front of that
    // place, so they land exactly where the descriptor's word stood. In the websocket row, 2
    // options, 5 request words and 2 transport words follow the fixed ones.
    at = put_back.erase(at);
    put_back.insert(at, handed->begin(), handed->end());
    std::vector<std::string> expected =
        streaming_viewer_arguments(kViewerPath, args, *config, c.inputs, protocol::PresentationMode::Normal);
    // Words handed over end at their first NUL byte, so the expected ones are cut in the same way.
    // Where there is no NUL, find gives npos and substr keeps the whole word.
    for (std::string& word : expected) word = word.substr(0, word.find('\0'));
    EXPECT_EQ(put_back, expected);
  }
}

// Kiosk presentation, which the launcher chose, ends the viewer's vector with the viewer's option
// for it, after every word of the client options and of the stream request, which therefore
// cannot give the viewer another presentation (the viewer takes the last of a repeated option).
// Normal presentation adds nothing.
TEST_F(StreamingArgumentsTest, KioskPresentationEndsTheViewersVector) {
  const std::string uri = "https://stream.example.test:4172#desk-1";
  struct Case {
    const char* name;
    std::optional<std::string> client_options;
    bool websocket;
    std::string inputs;
    std::vector<std::string> tail;  // after the fixed words, in normal presentation
  };
  // In the second row both the client options and the request ask for normal presentation. Those
  // words stay in the vector; the kiosk words win only by standing last, behind the transport
  // words too.
  const std::vector<Case> cases = {
      {"nothing else", std::nullopt, false, "", {}},
      {"after the options and the request",
       "--fullscreen --presentation-mode normal",
       true,
       "--presentation-mode normal " + uri,
       {"--fullscreen", "--presentation-mode", "normal", "--presentation-mode", "normal", uri, "--transport",
        "websocket"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto streaming = settings(config::settings::kStreamingSchema);
    g_settings_set_enum(streaming.get(), config::settings::kStreamingType, c.websocket ? 1 : 0);
    config::CliArgs args;
    args.client_options = c.client_options;
    auto config = config::ConnectionConfig::create();
    const std::vector<std::string> normal = concat(fixed_words("info"), c.tail);
    EXPECT_EQ(streaming_viewer_arguments(kViewerPath, args, *config, c.inputs, protocol::PresentationMode::Normal),
              normal);
    // Kiosk must be the normal vector plus two words and nothing else, which also shows that here
    // no word was dropped or moved.
    EXPECT_EQ(streaming_viewer_arguments(kViewerPath, args, *config, c.inputs, protocol::PresentationMode::Kiosk),
              concat(normal, {"--presentation-mode", "kiosk"}));
    // On the command line too, after the descriptor's word that stands for the request's words.
    ViewerCommand command =
        streaming_viewer_command(kViewerPath, args, *config, c.inputs, protocol::PresentationMode::Kiosk);
    // Guards the iterator arithmetic below, which would be undefined on a vector of fewer than two
    // words.
    ASSERT_GE(command.arguments.size(), 2u);
    EXPECT_THAT(std::vector<std::string>(command.arguments.end() - 2, command.arguments.end()),
                ElementsAre("--presentation-mode", "kiosk"));
    // The inputs in this table are either empty or hold real words, so "not empty" is the same as
    // "something to hand over"; a blank input would break that.
    EXPECT_EQ(command.private_arguments.has_value(), !c.inputs.empty());
  }
}

// Nor can they keep the viewer from reading the kiosk words as its option: with a kiosk launcher,
// the word "--" (after which every word is a connection target) and an option that takes a value
// standing last without one (which would take "--presentation-mode" as its value) are left out,
// read as the viewer reads its words; an option with its value, whatever that value is, a flag or
// an unknown option stay. Normal presentation keeps every word.
TEST_F(StreamingArgumentsTest, NothingBeforeTheKioskWordsTakesThem) {
  const std::string uri = "https://stream.example.test:4172?authtoken=tok.desk-1.0123#desk-1";
  struct Case {
    const char* name;
    std::optional<std::string> client_options;
    bool websocket;
    std::string inputs;
    std::vector<std::string> kiosk_tail;  // after the fixed words, before the kiosk words
    // The number of words dropped for kiosk, which the warning names; 0 means that no warning may
    // appear.
    std::size_t left_out;
  };
  // Whether a word goes depends on what the word before it takes. In "--log-level --" the second
  // word is the value of the first, so both stay. With "--" as client option and "-- --log-level"
  // closing the request, both end marks and the option without a value go, which makes 3.
  // "--auth-token" takes the URI as its value, so only the "--extension-data" at the end is left
  // waiting.
  const std::vector<Case> cases = {
      {"a value option ends the request", std::nullopt, false, uri + " --log-level", {uri}, 1},
      {"the presentation option ends the request", std::nullopt, false, uri + " --presentation-mode", {uri}, 1},
      {"a value option ends the client options", "--fullscreen --metrics", false, "", {"--fullscreen"}, 1},
      {"a value option ends the request and the client options",
       "--auth-token",
       false,
       uri + " --extension-data",
       {"--auth-token", uri},
       1},
      {"the end of the options in the request", std::nullopt, false, "-- " + uri, {uri}, 1},
      {"the end of the options in the client options", "--fullscreen --", false, uri, {"--fullscreen", uri}, 1},
      {"the end of the options and a value option", "--", false, uri + " -- --log-level", {uri}, 3},
      // Kept: nothing is waiting for a value at the end.
      {"a value option with its value",
       std::nullopt,
       false,
       uri + " --log-level debug",
       {uri, "--log-level", "debug"},
       0},
      {"a value option given with =", std::nullopt, false, uri + " --log-level=", {uri, "--log-level="}, 0},
      {"an option word taken as a value",
       std::nullopt,
       false,
       "--log-level --presentation-mode normal " + uri,
       {"--log-level", "--presentation-mode", "normal", uri},
       0},
      {"the end of the options taken as a value",
       std::nullopt,
       false,
       uri + " --log-level --",
       {uri, "--log-level", "--"},
       0},
      {"a flag ends the request", std::nullopt, false, uri + " --fullscreen", {uri, "--fullscreen"}, 0},
      {"an unknown option ends the request",
       std::nullopt,
       false,
       uri + " --no-such-option",
       {uri, "--no-such-option"},
       0},
      {"a short option ends the request", std::nullopt, false, uri + " -s", {uri, "-s"}, 0},
      {"a value option before the transport words",
       std::nullopt,
       true,
       uri + " --log-level",
       {uri, "--log-level", "--transport", "websocket"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto streaming = settings(config::settings::kStreamingSchema);
    g_settings_set_enum(streaming.get(), config::settings::kStreamingType, c.websocket ? 1 : 0);
    config::CliArgs args;
    args.client_options = c.client_options;
    auto config = config::ConnectionConfig::create();
    // Normal presentation: every word as given.
    std::vector<std::string> normal = fixed_words("info");
    // Uses the client's own split_words, so this vector checks that each word is kept and in
    // order; how text is divided is covered by the literal vectors of the tests above.
    if (c.client_options) normal = concat(normal, split_words(*c.client_options));
    normal = concat(normal, split_words(c.inputs));
    if (c.websocket) normal = concat(normal, {"--transport", "websocket"});
    LogLines log;
    EXPECT_EQ(streaming_viewer_arguments(kViewerPath, args, *config, c.inputs, protocol::PresentationMode::Normal),
              normal);
    // Dropping words is for kiosk alone, so normal presentation must not log it even when the same
    // words are given.
    EXPECT_FALSE(log.contains("Left out"));

    const std::vector<std::string> kiosk =
        concat(concat(fixed_words("info"), c.kiosk_tail), {"--presentation-mode", "kiosk"});
    EXPECT_EQ(streaming_viewer_arguments(kViewerPath, args, *config, c.inputs, protocol::PresentationMode::Kiosk),
              kiosk);
    // The count is part of the text searched for, so a wrong number fails like a missing line.
    // With a count of 0 the sentence must be absent.
    EXPECT_EQ(log.contains("WARN Left out " + std::to_string(c.left_out) +
                           " word(s) of the viewer's arguments that would have kept it from reading its kiosk "
                           "presentation"),
              c.left_out > 0);
    // The command line and the descriptor's words, put back in place, give that vector.
    ViewerCommand command =
        streaming_viewer_command(kViewerPath, args, *config, c.inputs, protocol::PresentationMode::Kiosk);
    std::vector<std::string> put_back = command.arguments;
    // Some cases have no request words, such as "--fullscreen --metrics" with empty inputs. There
    // the command line itself must already be the kiosk vector.
    if (command.private_arguments) {
      auto handed = protocol::decode_private_arguments(command.private_arguments->as_str());
      ASSERT_TRUE(handed.ok()) << handed.error().message;
      auto at = std::find(put_back.begin(), put_back.end(), "--private-arguments-fd=3");
      ASSERT_NE(at, put_back.end());
      at = put_back.erase(at);
      put_back.insert(at, handed->begin(), handed->end());
    }
    EXPECT_EQ(put_back, kiosk);
  }
}

// With both flags set only "-l3" is passed and only its line is logged, so l3 goes before l4.
TEST_F(StreamingArgumentsTest, PcoipVectors) {
  struct Case {
    bool l3, l4;
    std::vector<std::string> tail;
    const char* log;
  };
  const std::vector<Case> cases = {
      {false, false, {}, nullptr},
      {true, false, {"-l3"}, "INFO PCoIP Protocol l3 logging enabled successfully."},
      {false, true, {"-l4"}, "INFO PCoIP Protocol l4 logging enabled successfully."},
      {true, true, {"-l3"}, "INFO PCoIP Protocol l3 logging enabled successfully."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.l3 << c.l4);
    config::CliArgs args;
    // Absent from the expected vectors below: the client options are meant for the viewer and do
    // not reach this client.
    args.client_options = "--ignored-here";
    args.l3 = c.l3;
    args.l4 = c.l4;
    LogLines log;
    // The session id holds a blank and the blob holds quotes. Each stays one argument, unquoted,
    // since the words go to the program as a vector and not through a shell.
    EXPECT_EQ(pcoip_client_arguments(kPcoipPath, args, "session 1", "info", "b'l\"ob"),
              concat({kPcoipPath, "--login-mode", "Mirel", "--session-id", "session 1", "--connection-info", "info",
                      "--blob", "b'l\"ob"},
                     c.tail));
    // A general search first, so that the case without flags, which has no line of its own to look
    // for, still proves that nothing was logged.
    EXPECT_EQ(log.contains("enabled successfully"), c.log != nullptr);
    if (c.log) {
      EXPECT_TRUE(log.contains(c.log));
    }
  }
}

// Relies on the fixture having reset the program settings, so the paths come from the schema's
// defaults.
TEST_F(StreamingArgumentsTest, ProgramPathsDefaultToTheInstalledPrograms) {
  EXPECT_EQ(streaming_viewer_path(), kViewerPath);
  EXPECT_EQ(pcoip_client_path(), kPcoipPath);
}

// Each half is cut toward zero on its own before the sum: x is 100 + 1001/2 - 1024/2 = 100 + 500 -
// 512 = 88, and y is 50 + 300 - 384 = -34. Halving the difference once would give 89 and -33. A
// width of -3 gives -1, not -2.
TEST(StreamingCentringTest, CentresTruncatingTowardZeroWithoutOverflow) {
  struct Case {
    protocol::OpenMyCorvane geometry;
    int width, height;
    WindowPosition expected;
  };
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  // The rows with limits show that the result is held to the 32-bit range instead of wrapping:
  // kMax plus half of kMax stays kMax, and kMin less 1 stays kMin. The row with kMax - 1 and a
  // width of 2 reaches kMax exactly, without being cut.
  const std::vector<Case> cases = {
      {{100, 50, 1001, 601}, 1024, 768, {88, -34}},
      {{100, 50, -3, 601}, 1024, 768, {100 - 1 - 512, -34}},
      {{0, 0, 0, 0}, 3, 5, {-1, -2}},
      {{0, 0, -1, 1}, 0, 0, {0, 0}},
      {{kMax, kMax, kMax, kMax}, 0, 0, {kMax, kMax}},
      {{kMax - 1, 0, 2, 0}, 0, 0, {kMax, 0}},
      {{kMin, kMin, kMin, kMin}, kMax, kMax, {kMin, kMin}},
      {{kMin, 0, 0, 0}, 2, 0, {kMin, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.geometry.x << "," << c.geometry.w << "," << c.width);
    EXPECT_EQ(centred_position(c.geometry, c.width, c.height), c.expected);
  }
}

// --- the child and its output -------------------------------------------------------------------

std::string read_file(const std::string& path) {
  // A file that cannot be opened reads as empty text, so a record that was not written shows up as
  // a failed comparison, not as an error here.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A missing action and a disabled one both give false. The lookup lends its pointer without a
// reference, so there is nothing to release.
bool action_enabled(MirelWindow* window, const char* name) {
  GAction* action = g_action_map_lookup_action(G_ACTION_MAP(window), name);
  return action && g_action_get_enabled(action);
}

std::string disconnect_json(const char* code) {
  return std::string(R"({"Version":"1.0","Action":"DISCONNECT","ActionType":"REQUEST","Payload":{"DisconnectCode":")") +
         code + "\"}}";
}

// Compared as whole text with what the page received, so the order of the fields is part of the
// check.
constexpr const char* kStreamSuccess =
    R"({"Version":"1.0","Action":"STREAM","ActionType":"RESPONSE","Payload":{"Code":"0"}})";
constexpr const char* kStreamFailure =
    R"({"Version":"1.0","Action":"STREAM","ActionType":"RESPONSE","Payload":{"ExceptionType":"","ErrorCode":"","ErrorMessage":""}})";

// One scripted child: its script, record and gate files in a folder of the test, handed to the
// fake program through the environment (which the window's launcher copies when it is made).
class ScriptedChild {
 public:
  // Writes and closes the script before it is named in the environment. The variables reach a
  // window made afterwards; a window that already exists needs apply_to as well. Making a second
  // child replaces the variables of the first.
  ScriptedChild(const TempFolder& folder, const std::string& name, const std::string& script, int exit_code = 0)
      : script_(folder / (name + ".script")), record_(folder / (name + ".record")) {
    std::ofstream(script_, std::ios::binary) << script;
    g_setenv("FAKE_CHILD_SCRIPT", script_.c_str(), TRUE);
    g_setenv("FAKE_CHILD_RECORD", record_.c_str(), TRUE);
    g_setenv("FAKE_CHILD_EXIT", std::to_string(exit_code).c_str(), TRUE);
  }
  // For a window made before this child: its launcher took the environment when it was made.
  void apply_to(MirelWindow* window) const {
    // Borrowed from the window, which keeps the launcher. Only the script and the record are
    // passed on, so a test that needs an exit code with an existing window sets FAKE_CHILD_EXIT on
    // the launcher itself.
    GSubprocessLauncher* launcher = priv(window).subprocess_launcher.get();
    g_subprocess_launcher_setenv(launcher, "FAKE_CHILD_SCRIPT", script_.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "FAKE_CHILD_RECORD", record_.c_str(), TRUE);
  }
  // Gates are numbered from 1 in the order of the marks in the script. The existence of the empty
  // file is what opens one.
  void open_gate(int n) const { std::ofstream(script_ + ".gate" + std::to_string(n)) << ""; }
  // One line for each argument, then a "handed=" line for each word from the descriptor, then the
  // marker. The tests read it once the page has heard from the child, when these lines have been
  // written.
  std::vector<std::string> record() const { return split_lines(read_file(record_)); }

 private:
  std::string script_;
  std::string record_;
};

class StreamingChildTest : public ::testing::Test {
 protected:
  // The resets come first because they would undo the settings that follow. Both program paths
  // lead to the same fake child, so the tests tell the viewer and the PCoIP client apart by their
  // arguments.
  void SetUp() override {
    reset_all_settings();
    reset_streaming_and_programs();
    use_proxy_port(service().port());
    service().clear_records();
    auto programs = settings(config::settings::kProgramsSchema);
    g_settings_set_string(programs.get(), config::settings::kVyxclientProgram, FAKE_STREAMING_CHILD);
    g_settings_set_string(programs.get(), config::settings::kPcoipclientProgram, FAKE_STREAMING_CHILD);
    save_registration(kProdAddress, "STREAM");
    g_unsetenv(protocol::kViewerChildVariable);
  }
  void TearDown() override {
    // These variables are shared by the whole process; one left behind, such as a signal or a
    // lingering end, would change how the children of later tests behave.
    for (const char* name : {"FAKE_CHILD_SCRIPT", "FAKE_CHILD_RECORD", "FAKE_CHILD_EXIT", "FAKE_CHILD_STDERR",
                             "FAKE_CHILD_SIGNAL", "FAKE_CHILD_LINGER"})
      g_unsetenv(name);
    reset_streaming_and_programs();
  }

  template <class... Pairs>
  TestWindow window_on_bridge_page(Pairs... pairs) {
    // The pairs are property names and values, passed on to make_window. The check below is an
    // EXPECT because an ASSERT returns nothing and so cannot stand in a function with a result.
    auto window = make_window(pairs...);
    EXPECT_TRUE(wait_for_page(window.view(), "Bridge test page"));
    return window;
  }
  // Refers to the service's own list, so it shows messages that arrive later and is emptied by
  // clear_records.
  const std::vector<std::string>& received() { return service().received_by_page(); }
  static std::vector<std::string> in_page(const TestWindow& window) { return messages_in_page(window.view()); }
  // Asks for at least this many, since several messages may arrive between two looks at the list;
  // the exact number is left to the caller's own checks.
  bool wait_for_received(std::size_t count) {
    return run_until([&] { return received().size() >= count; });
  }

  TempFolder folder_;
};

// One script takes the window through each kind of line. Up to the gate the page gets three
// messages: the success, the metric and the crash. Behind it come a failure and the disconnection,
// which makes five.
TEST_F(StreamingChildTest, AScriptedViewersLinesActInOrder) {
  protocol::PanicReport panic;
  panic.Timestamp = 1700000000;
  panic.PanicSourceLocation = "src/x.rs";
  panic.PanicMessage = "boom";
  panic.PanicFilename = "x.rs";
  panic.PanicLineNumber = 42;
  panic.PanicColumnNumber = 7;
  std::string streaming_success = status_line(CorvaneMessageType::Streaming, R"({"status":"success"})");
  // The status is compared with its case: "Success" is not "success", so this line makes the page
  // hear of a failed stream.
  std::string streaming_other = status_line(CorvaneMessageType::Streaming, R"({"status":"Success"})");
  // The lines that cannot be used stand between good ones, to show that reading goes on after
  // each. The gate cuts a status line after 30 bytes, 8 past its 22-byte prefix, so the listener
  // has to join two reads into one line. The last line has no line feed and must still be taken.
  std::string script =
      "plain output\r\n" + streaming_success +
      status_line(
          CorvaneMessageType::Metric,
          R"({"operation":"SSIG","metric_name":"OpTime","metric_value":"1234","dimensions":{"Operation":"Ssig"}})") +
      "garbage without the prefix\n"
      "\xff\xfe not UTF-8\n"
      "streaming-process-msg:\n"
      "streaming-process-msg:{not json\n" +
      status_line(CorvaneMessageType::Streaming, "not a record") +
      status_line(CorvaneMessageType::OpenMyCorvane, R"({"x":100,"y":50,"w":1001,"h":601})") +
      "streaming-process-msg:" + protocol::serialize_corvane_interface(CorvaneMessageType::Other, "") + "\n" +
      status_line(CorvaneMessageType::CrashMetric, json::to_text(panic)) + streaming_other.substr(0, 30) + "@@gate@@" +
      streaming_other.substr(30) + status_line(CorvaneMessageType::CorvaneDisconnected, "Evicted") +
      "  last line without a line feed";
  ScriptedChild child(folder_, "viewer", script, 3);
  auto window = window_on_bridge_page();
  // The expected position depends on the window's size. The resize takes effect later, so the test
  // waits for 1024 by 768 before it starts the child.
  gtk_window_resize(GTK_WINDOW(window.get()), 1024, 768);
  ASSERT_TRUE(run_until([&] {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window.get()), &w, &h);
    return w == 1024 && h == 768;
  }));
  // A value left from an earlier stream, which the launch has to replace with "200".
  set_streaming_status(window.get(), "stale");
  LogLines log;

  auto launched = launch_streaming_viewer(window.get(), "yrp://desktop");
  ASSERT_TRUE(launched) << launched.error().cause.message;
  EXPECT_EQ(streaming_status(window.get()), "200");
  ASSERT_NE(window->streaming_child(), nullptr);
  EXPECT_TRUE(log.contains("INFO Launching vyxclient..."));

  // Everything up to the split line.
  ASSERT_TRUE(wait_for_received(3));
  // The reset action is off for as long as a stream runs and comes back after its end, as checked
  // further down.
  EXPECT_FALSE(action_enabled(window.get(), kResetButtonAction));
  const std::string metric_json =
      R"({"Version":"1.0","Action":"PUBLISH_METRIC","ActionType":"REQUEST","Payload":{"Operation":"SSIG","MetricResult":null,"MetricName":"OpTime","Value":"1234","Dimensions":{"Operation":"Ssig"},"Exception":{"ErrorMessage":"","ErrorType":"","ErrorCode":"","ErrorReason":"","StackTrace":""}}})";
  // Built by the client's own function, so this checks that the report goes through whole and
  // unchanged, not how the message is laid out.
  const std::string crash_json = telemetry::build_crash_metric_message(panic);
  EXPECT_THAT(in_page(window), ElementsAre(kStreamSuccess, metric_json, crash_json));
  int x = 0, y = 0;
  // Moving a window takes effect later too, so its place is polled. 88 is 100 + 500 - 512 and -34
  // is 50 + 300 - 384.
  ASSERT_TRUE(run_until([&] {
    gtk_window_get_position(GTK_WINDOW(window.get()), &x, &y);
    return x == 88 && y == -34;
  })) << x
      << "," << y;

  child.open_gate(1);
  ASSERT_TRUE(wait_for_received(5));
  EXPECT_THAT(in_page(window),
              ElementsAre(kStreamSuccess, metric_json, crash_json, kStreamFailure, disconnect_json("Evicted")));
  // The window lets go of the child before or together with telling the page, so this holds as
  // soon as the fifth message is there.
  EXPECT_EQ(window->streaming_child(), nullptr);
  EXPECT_TRUE(action_enabled(window.get(), kResetButtonAction));
  // The reason that the child reported stays, although the child then exits with status 3.
  EXPECT_EQ(streaming_status(window.get()), "Evicted");

  // The request's word came through the descriptor; the command line names only the descriptor.
  EXPECT_THAT(child.record(), ElementsAre(FAKE_STREAMING_CHILD, "--log-level", "info", "--disable-prompt-reconnect",
                                          "--disable-quic-probe", "--connection-block-retry-attempts", "30",
                                          "--private-arguments-fd=3", "handed=yrp://desktop", "marker=1"));
  // The marker is set for the child alone; this process must not carry it.
  EXPECT_EQ(g_getenv(protocol::kViewerChildVariable), nullptr);

  const auto& lines = log.lines();
  // Matches a whole line, while log.contains also finds a part of one. Use this where a longer
  // line with the same beginning must not pass.
  auto has = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); };
  EXPECT_TRUE(has("DEBUG SubProcess: plain output"));
  EXPECT_TRUE(has("DEBUG SubProcess: garbage without the prefix"));
  EXPECT_TRUE(has("DEBUG SubProcess: last line without a line feed"));
  EXPECT_TRUE(has("WARN Skipping a line from the sub-process that is not UTF-8"));
  // One for the prefix with nothing behind it and one for "{not json". A message whose envelope is
  // good but whose payload is not has a warning of its own, below.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "WARN Unable to parse message from in-session process"), 2);
  EXPECT_TRUE(log.contains("WARN Unable to parse the Streaming payload from in-session process: "));
  EXPECT_TRUE(has("WARN Unknown message from viewer process"));
  EXPECT_TRUE(has("DEBUG Received a metric publish request for \"SSIG\""));
  EXPECT_TRUE(has("ERROR Received a crash metric publish request "));
  EXPECT_TRUE(has("ERROR Sending crash metric publish request via RTC Channel"));
  EXPECT_TRUE(
      has("INFO Received streaming status message: " + protocol::fmt_debug_corvane_streaming_status({"success"})));
  EXPECT_TRUE(has("INFO Corvane disconnected"));
  EXPECT_TRUE(has("INFO sub-process has been exited"));
  EXPECT_FALSE(log.contains("Listening to subprocess Failed"));
  // Without a launcher nobody is told.
  EXPECT_FALSE(log.contains("streaming event"));
}

// A child that ends abnormally, by a signal or with a non-zero status, is in the log with its last
// lines of standard error (merged into its output); when it had not reported its disconnection
// reason, the page hears of a failure, not of the normal end "200".
TEST_F(StreamingChildTest, AnAbnormalEndIsLoggedWithTheLastLinesAndNotReportedAsNormal) {
  std::string many_lines;
  for (int i = 0; i < 25; ++i) many_lines += "error line " + std::to_string(i) + "\n";
  // One line of exactly the length kept and one a byte longer: the first is logged whole, the
  // second is cut to that length and gets "..." at its end.
  const std::string whole(kChildLastLineBytes, 'y');
  const std::string over(kChildLastLineBytes + 1, 'x');
  struct Case {
    const char* name;
    std::string script;
    std::string stderr_text;
    int signal;  // 0: exits with `exit_code`
    int exit_code;
    std::string code;  // the DisconnectCode the page gets
    std::vector<std::string> logged;
    std::vector<std::string> not_logged;
  };
  // A failure needs both an abnormal end and no reported reason: a child killed after "Evicted"
  // still gives "Evicted", and status 0 gives "200". Status lines are not among the last lines, so
  // a child that wrote only those counts as having written nothing. For status 0 the bare "WARN"
  // forbids any warning.
  const std::vector<Case> cases = {
      {"killed after writing to standard error",
       "own output line\n",
       many_lines,
       SIGKILL,
       0,
       std::string(kUnexpectedEndCode),
       {"WARN The sub-process was killed by signal 9 (Killed)", "WARN The sub-process's last 20 line(s) of output:",
        "WARN SubProcess: error line 5", "WARN SubProcess: error line 24",
        "WARN The sub-process ended without reporting a disconnection reason; the stream ended with GenericError",
        "DEBUG SubProcess: error line 0"},
       {"WARN SubProcess: error line 4", "WARN SubProcess: own output line"}},
      {"exits with a status, long lines cut",
       status_line(CorvaneMessageType::Streaming, R"({"status":"success"})"),
       "fatal: no display\n" + whole + "\n" + over + "\n",
       0,
       7,
       std::string(kUnexpectedEndCode),
       {"WARN The sub-process exited with status 7", "WARN SubProcess: fatal: no display", "WARN SubProcess: " + whole,
        "WARN SubProcess: " + over.substr(0, kChildLastLineBytes) + "..."},
       {"WARN SubProcess: streaming-process-msg", "WARN SubProcess: " + over}},
      {"killed after reporting its reason",
       status_line(CorvaneMessageType::CorvaneDisconnected, "Evicted"),
       "",
       SIGTERM,
       0,
       "Evicted",
       {"WARN The sub-process was killed by signal 15 (Terminated)",
        "WARN The sub-process wrote nothing besides its status lines"},
       {"ended without reporting"}},
      {"exits with status 0 after writing to standard error",
       "",
       "bye\n",
       0,
       0,
       "200",
       {"INFO The sub-process exited with status 0", "DEBUG SubProcess: bye"},
       {"WARN"}},
      {"exits with a status and writes nothing",
       "",
       "",
       0,
       2,
       std::string(kUnexpectedEndCode),
       {"WARN The sub-process exited with status 2", "WARN The sub-process wrote nothing besides its status lines"},
       {}},
  };
  // One window serves all the cases, so they also show that a launch starts afresh: the case after
  // "Evicted" ends with "200".
  auto window = window_on_bridge_page();
  GSubprocessLauncher* launcher = priv(window.get()).subprocess_launcher.get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service().clear_records();
    ScriptedChild child(folder_, "abnormal", c.script, c.exit_code);
    child.apply_to(window.get());
    // apply_to does not carry the exit code, so it is set here along with the text for standard
    // error.
    g_subprocess_launcher_setenv(launcher, "FAKE_CHILD_EXIT", std::to_string(c.exit_code).c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "FAKE_CHILD_STDERR", c.stderr_text.c_str(), TRUE);
    // The launcher keeps its variables from case to case, so a case without a signal has to remove
    // the one set before it.
    if (c.signal)
      g_subprocess_launcher_setenv(launcher, "FAKE_CHILD_SIGNAL", std::to_string(c.signal).c_str(), TRUE);
    else
      g_subprocess_launcher_unsetenv(launcher, "FAKE_CHILD_SIGNAL");
    LogLines log;
    ASSERT_TRUE(launch_streaming_viewer(window.get(), ""));
    // Waits for the disconnection and not for a number of messages, since one case sends the
    // stream's success first.
    ASSERT_TRUE(run_until([&] {
      const auto& texts = received();
      return std::any_of(texts.begin(), texts.end(),
                         [](const std::string& text) { return text.find("DISCONNECT") != std::string::npos; });
    }));
    EXPECT_EQ(received().back(), disconnect_json(c.code.c_str()));
    EXPECT_EQ(window->streaming_child(), nullptr);
    const auto& lines = log.lines();
    // The wanted lines must match whole; the unwanted texts are searched for inside lines, which
    // is the stricter test for each. The line that is one byte too long cannot match its cut form,
    // where "..." stands in place of the last byte.
    for (const std::string& text : c.logged)
      EXPECT_NE(std::find(lines.begin(), lines.end(), text), lines.end()) << text;
    for (const std::string& text : c.not_logged) EXPECT_FALSE(log.contains(text)) << text;
  }
}

// A child that closes its output and keeps running: the page hears of the end within the bound,
// with the status the child reported, and the child is not taken for one that ended abnormally.
TEST_F(StreamingChildTest, AChildThatClosesItsOutputAndLingersStillEndsTheStream) {
  auto window = window_on_bridge_page();
  ScriptedChild child(folder_, "linger", status_line(CorvaneMessageType::CorvaneDisconnected, "Evicted"));
  child.apply_to(window.get());
  g_subprocess_launcher_setenv(priv(window.get()).subprocess_launcher.get(), "FAKE_CHILD_LINGER", "1", TRUE);
  LogLines log;
  ASSERT_TRUE(launch_streaming_viewer(window.get(), ""));
  // The window drops its child when the stream ends, while the process still runs. This reference
  // keeps it within reach for the forced exit below.
  glib::Ref<GSubprocess> running = glib::retain_ref(window->streaming_child());
  ASSERT_TRUE(running);
  // The client gives the child 5 s to exit after its output closes, so this wait has to outlast
  // that.
  ASSERT_TRUE(run_until([&] { return !received().empty(); }));
  EXPECT_EQ(received().back(), disconnect_json("Evicted"));
  EXPECT_EQ(window->streaming_child(), nullptr);
  EXPECT_TRUE(log.contains("WARN The sub-process closed its output but has not exited within 5 s; the stream is over"));
  EXPECT_FALSE(log.contains("ended without reporting"));
  // The child would otherwise go on running after the test. Waiting for it also makes sure that it
  // is reaped.
  g_subprocess_force_exit(running.get());
  EXPECT_TRUE(g_subprocess_wait(running.get(), nullptr, nullptr));
}

TEST_F(StreamingChildTest, TheLauncherHearsOfTheStreamWhenConfirmed) {
  for (bool confirmed : {true, false}) {
    SCOPED_TRACE(confirmed);
    service().clear_records();
    // An empty memory stream stands for the launcher's side, so nothing arrives from it; what the
    // window sends is collected in the other stream.
    auto input = glib::adopt_ref(g_memory_input_stream_new());
    auto channel = launcher::MirelLauncherChannel::create_for_stream(input);
    auto output = glib::adopt_ref(g_memory_output_stream_new_resizable());
    channel->set_output_stream(output.cast<GOutputStream>());
    // The only difference between the two passes. An unconfirmed channel refuses the events, which
    // are then logged as warnings and not written.
    if (confirmed) channel->set_status(MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED);
    ScriptedChild child(folder_, confirmed ? "confirmed" : "unconfirmed",
                        status_line(CorvaneMessageType::Streaming, R"({"status":"success"})") + "@@gate@@");
    auto window = window_on_bridge_page("launcher-channel", channel.get());
    // The process id in the name keeps test runs that go on at the same time apart.
    window->start_sso_info_wait("corvanes-streaming-test-" + std::to_string(getpid()), "https://x.example/");
    ASSERT_TRUE(window->is_waiting_for_sso_info());
    LogLines log;
    ASSERT_TRUE(launch_streaming_viewer(window.get(), ""));
    ASSERT_TRUE(wait_for_received(1));
    EXPECT_EQ(received()[0], kStreamSuccess);
    // The stream's success also ends the wait for sign-in information. The gate holds the child
    // here, so the end of the child cannot be what stopped it.
    EXPECT_FALSE(window->is_waiting_for_sso_info());
    child.open_gate(1);
    ASSERT_TRUE(wait_for_received(2));
    // The child exits normally without giving a reason, so the status set at the launch, "200", is
    // what the page gets.
    EXPECT_EQ(received()[1], disconnect_json("200"));

    // The stream's buffer has no closing NUL, so the text is built from the number of bytes
    // written.
    std::string written(static_cast<const char*>(g_memory_output_stream_get_data(G_MEMORY_OUTPUT_STREAM(output.get()))),
                        g_memory_output_stream_get_data_size(G_MEMORY_OUTPUT_STREAM(output.get())));
    if (confirmed) {
      auto written_lines = split_lines(written);
      ASSERT_EQ(written_lines.size(), 2u) << written;
      // The exact lines: "NotifyStreamingEvent" itself contains "Streaming".
      EXPECT_THAT(
          written_lines,
          ElementsAre(
              R"(launcher-process-msg:{"message_type":"NotifyStreamingEvent","message":"{\"event\":\"Streaming\"}"})",
              R"(launcher-process-msg:{"message_type":"NotifyStreamingEvent","message":"{\"event\":\"CorVaneDisconnected\"}"})"));
      EXPECT_FALSE(log.contains("streaming event"));
    } else {
      EXPECT_EQ(written, "");
      EXPECT_TRUE(log.contains("WARN Could not send 'Streaming' streaming event: "));
      EXPECT_TRUE(log.contains("WARN Could not send 'CorVaneDisconnected' streaming event: "));
    }
  }
}

// The window starts the viewer in the presentation its launcher confirmed: kiosk gets the viewer's
// kiosk option; normal, as a window without a launcher, the vector without it.
TEST_F(StreamingChildTest, TheViewerStartsInTheLaunchersPresentation) {
  struct Case {
    const char* name;
    const char* confirmed;  // the ConnectionConfirm's presentation_mode; none: no launcher
    std::vector<std::string> tail;
  };
  const std::vector<Case> cases = {
      {"kiosk", "Kiosk", {"--presentation-mode", "kiosk"}},
      {"normal", "Normal", {}},
      {"no launcher", nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service().clear_records();
    // Stays empty for the case without a launcher, which is how the choice of window below tells
    // the cases apart.
    glib::Ref<launcher::MirelLauncherChannel> channel;
    if (c.confirmed) {
      channel = launcher::MirelLauncherChannel::create_for_stream(glib::adopt_ref(g_memory_input_stream_new()));
      channel->set_output_stream(glib::adopt_ref(g_memory_output_stream_new_resizable()).cast<GOutputStream>());
      // The confirmation is the answer to a request, so the channel is put into the requested
      // state before it is handed the message.
      channel->set_status(MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED);
      ASSERT_TRUE(channel->handle_message(
          {protocol::LauncherMessageType::ConnectionConfirm,
           SecretText(
               std::string(R"({"protocol_version":{"major":1,"minor":0},"oem_name":"Acme","presentation_mode":")") +
               c.confirmed + "\"}")}));
    }
    ScriptedChild child(folder_, c.name, "");
    // The property is passed only when there is a channel, so the last case tests a window that
    // was made without it.
    auto window = channel ? window_on_bridge_page("launcher-channel", channel.get()) : window_on_bridge_page();
    ASSERT_TRUE(launch_streaming_viewer(window.get(), ""));
    ASSERT_TRUE(wait_for_received(1));
    std::vector<std::string> expected = concat(fixed_words("info"), c.tail);
    // The fixture points the viewer's path to the fake program, which therefore stands first in
    // place of the installed path. The request is empty, so no descriptor word or "handed=" line
    // is expected.
    expected.front() = FAKE_STREAMING_CHILD;
    expected.push_back("marker=1");
    EXPECT_EQ(child.record(), expected);
  }
}

TEST_F(StreamingChildTest, AReadErrorStillEndsTheStreamForThePage) {
  ScriptedChild child(folder_, "broken", "first line\n@@gate@@never read\n");
  auto window = window_on_bridge_page();
  LogLines log;
  ASSERT_TRUE(launch_streaming_viewer(window.get(), ""));
  // Held by the test, because the pipe belongs to the process object and is needed after the
  // launch.
  glib::Ref<GSubprocess> process = glib::retain_ref(window->streaming_child());
  // Once this line is logged, the listener is known to be reading from the pipe, and the gate
  // holds the rest back.
  ASSERT_TRUE(log.wait_for("SubProcess: first line"));
  // The pipe's descriptor now reads a folder, which fails.
  int pipe_fd = g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(g_subprocess_get_stdout_pipe(process.get())));
  int folder_fd = ::open(folder_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder_fd, 0);
  // Puts the folder under the same descriptor number, so the stream object notices nothing until
  // its next read, which fails because a folder cannot be read like a file. It also closes the
  // client's reading end of the pipe.
  ASSERT_EQ(::dup2(folder_fd, pipe_fd), pipe_fd);
  ::close(folder_fd);
  ASSERT_TRUE(log.wait_for("Reading the sub-process output failed"));
  // A failed read alone tells the page nothing: the child still waits at its gate, and the message
  // goes out when it has ended.
  EXPECT_TRUE(received().empty());
  child.open_gate(1);
  ASSERT_TRUE(wait_for_received(1));
  // Its output no longer read, the child dies of its next write (SIGPIPE): not a normal end.
  EXPECT_EQ(received()[0], disconnect_json("GenericError"));
  // Signal 13 is SIGPIPE: the child writes to a pipe that no longer has a reader. No reason was
  // reported, hence the "GenericError" above.
  EXPECT_TRUE(log.contains("WARN The sub-process was killed by signal 13"));
  EXPECT_EQ(window->streaming_child(), nullptr);
  EXPECT_TRUE(action_enabled(window.get(), kResetButtonAction));
  EXPECT_TRUE(log.wait_for("ERROR Listening to subprocess Failed: "));
}

// Two children of one window at the same time: the end of the first is reported to the page but
// must not clear the window's child, which is the second by then.
TEST_F(StreamingChildTest, ALaterChildOutlivesTheEarlierOnesEnd) {
  auto window = window_on_bridge_page();
  ScriptedChild first(folder_, "first", "@@gate@@");
  first.apply_to(window.get());
  ASSERT_TRUE(launch_streaming_viewer(window.get(), ""));
  glib::Ref<GSubprocess> first_process = glib::retain_ref(window->streaming_child());
  ScriptedChild second(folder_, "second", "@@gate@@");
  // Changes the launcher's variables for the next start only; the first child already has its own
  // copy and goes on with its own script and gate.
  second.apply_to(window.get());
  ASSERT_TRUE(launch_pcoip_client(window.get(), "s", "c", "b"));
  GSubprocess* second_process = window->streaming_child();
  ASSERT_NE(second_process, first_process.get());

  first.open_gate(1);
  ASSERT_TRUE(wait_for_received(1));
  EXPECT_EQ(received()[0], disconnect_json("200"));
  EXPECT_EQ(window->streaming_child(), second_process);
  LogLines log;
  // The second child still runs, so the call must not warn, and it leaves that child in place.
  window->disconnect_streaming();
  EXPECT_FALSE(log.contains("Disconnect corvane called"));
  EXPECT_EQ(window->streaming_child(), second_process);

  second.open_gate(1);
  ASSERT_TRUE(wait_for_received(2));
  EXPECT_EQ(window->streaming_child(), nullptr);
  // With both children gone there is no stream to end, so the same call now has to warn.
  window->disconnect_streaming();
  EXPECT_TRUE(log.contains("WARN Disconnect corvane called when corvane is not being streamed"));
}

TEST_F(StreamingChildTest, ThePcoipClientGetsItsVectorAndTheMarker) {
  // The flag comes from the window's own arguments, passed as a property, and shows up as "-l4" in
  // the recorded vector.
  auto cli_args = glib::Shared<config::CliArgs>::make();
  cli_args->l4 = true;
  ScriptedChild child(folder_, "pcoip", "PCoIP says hello\nstreaming-process-msg: odd\n");
  auto window = window_on_bridge_page("cli-args", cli_args.get());
  LogLines log;
  ASSERT_TRUE(launch_pcoip_client(window.get(), "sess-1", "conn info", "blob"));
  EXPECT_TRUE(log.contains("INFO Launching pcoip client..."));
  ASSERT_TRUE(wait_for_received(1));
  EXPECT_EQ(received()[0], disconnect_json("200"));
  // The end is the only message: neither line of this client's output reaches the page, and the
  // one with the prefix but no valid message only gives a warning.
  EXPECT_EQ(received().size(), 1u);
  EXPECT_THAT(child.record(), ElementsAre(FAKE_STREAMING_CHILD, "--login-mode", "Mirel", "--session-id", "sess-1",
                                          "--connection-info", "conn info", "--blob", "blob", "-l4", "marker=1"));
  EXPECT_TRUE(log.contains("DEBUG SubProcess: PCoIP says hello"));
  EXPECT_TRUE(log.contains("WARN Unable to parse message from in-session process"));
}

TEST_F(StreamingChildTest, LinesUpToTheLimitAreKeptAndLongerOnesSkipped) {
  // Status lines padded with blanks to a length (without the line feed).
  auto padded = [](const char* status, std::size_t length) {
    // Takes off the closing line feed, fills up with blanks to the exact length and puts the line
    // feed back. Blanks behind JSON are allowed, so a padded line still parses.
    std::string line = status_line(CorvaneMessageType::Streaming, std::string(R"({"status":")") + status + "\"}");
    line.pop_back();
    line.resize(length, ' ');
    return line + "\n";
  };
  std::string over = padded("over", kChildOutputLineLimit + 1);
  // A line of exactly the limit is used. Then three are too long: one whole, one cut by the gate
  // after 5000 bytes, so that skipping has to go on over several reads, and one that ends with the
  // output instead of a line feed. The disconnection between the last two shows that normal
  // reading resumes.
  std::string script = padded("success", kChildOutputLineLimit) + over + over.substr(0, 5000) + "@@gate@@" +
                       over.substr(5000) + status_line(CorvaneMessageType::CorvaneDisconnected, "after") +
                       std::string(kChildOutputLineLimit + 1, 'z');
  ScriptedChild child(folder_, "long", script);
  auto window = window_on_bridge_page();
  LogLines log;
  ASSERT_TRUE(launch_streaming_viewer(window.get(), ""));
  ASSERT_TRUE(wait_for_received(1));
  child.open_gate(1);
  ASSERT_TRUE(wait_for_received(2));
  // None of the long lines reached the page: there is no failure message for the status "over".
  EXPECT_THAT(in_page(window), ElementsAre(kStreamSuccess, disconnect_json("after")));
  const auto& lines = log.lines();
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(), "WARN Skipping a line from the sub-process longer than 1048576 bytes"), 3);
}

TEST_F(StreamingChildTest, AChildOutlivingItsWindowIsLeftAlone) {
  ScriptedChild child(folder_, "orphan",
                      "first\n@@gate@@" + status_line(CorvaneMessageType::Streaming, R"({"status":"success"})"));
  // Declared outside the block so that the process can still be watched after the window is gone.
  glib::Ref<GSubprocess> process;
  LogLines log;
  {
    auto window = window_on_bridge_page();
    ASSERT_TRUE(launch_streaming_viewer(window.get(), ""));
    process = glib::retain_ref(window->streaming_child());
    // Makes sure that the listener was at work when the window goes at the end of the block; the
    // gate keeps the child alive past that point.
    ASSERT_TRUE(log.wait_for("SubProcess: first"));
  }
  child.open_gate(1);
  // GLib gives no identifier once the process has ended, so this waits for the end without the
  // window's help.
  ASSERT_TRUE(run_until([&] { return g_subprocess_get_identifier(process.get()) == nullptr; }));
  // Lets events that are still queued run, since a late callback for the gone window would only
  // show itself there.
  drain();
  EXPECT_TRUE(received().empty());
  EXPECT_FALSE(log.contains("Received streaming status message"));
  EXPECT_FALSE(log.contains("sub-process has been exited"));
}

TEST_F(StreamingChildTest, AMissingProgramFailsToStart) {
  auto window = window_on_bridge_page();
  auto programs = settings(config::settings::kProgramsSchema);
  std::string missing = folder_ / "missing-program";
  g_settings_set_string(programs.get(), config::settings::kVyxclientProgram, missing.c_str());
  g_settings_set_string(programs.get(), config::settings::kPcoipclientProgram, missing.c_str());

  // A failed start resets the status as well: it is "200" afterwards, not the earlier value.
  set_streaming_status(window.get(), "earlier");
  auto viewer = launch_streaming_viewer(window.get(), "");
  ASSERT_FALSE(viewer);
  EXPECT_EQ(viewer.error().message, "Unable to launch vyxclient");
  EXPECT_THAT(viewer.error().cause.message, HasSubstr("No such file"));
  EXPECT_EQ(streaming_status(window.get()), "200");
  EXPECT_EQ(window->streaming_child(), nullptr);

  set_streaming_status(window.get(), "earlier");
  auto pcoip = launch_pcoip_client(window.get(), "s", "c", "b");
  ASSERT_FALSE(pcoip);
  EXPECT_EQ(pcoip.error().message, "Unable to launch pcoipclient");
  EXPECT_FALSE(pcoip.error().cause.message.empty());
  EXPECT_EQ(streaming_status(window.get()), "200");
  EXPECT_EQ(window->streaming_child(), nullptr);
  // The action must not stay switched off after a failed start, since there is no child whose end
  // would switch it on again.
  EXPECT_TRUE(action_enabled(window.get(), kResetButtonAction));
}

// The request's words reach the child through its descriptor 3, up to the limit the viewer reads;
// longer ones start no child. The command line, which any local user reads, holds none of them.
TEST_F(StreamingChildTest, TheRequestsWordsReachTheViewerOnItsDescriptorUpToTheLimit) {
  const std::string uri = "https://stream.example.test:4172?authtoken=SECRET-tok.desk-1#desk-1";
  const std::size_t limit = protocol::kPrivateArgumentsLimit;
  struct Case {
    const char* name;
    std::string inputs;
    std::vector<std::string> handed;  // empty: the start fails
  };
  // A word takes its length plus one NUL. With limit - 1 letters that is exactly 1048576 bytes and
  // passes; with limit letters it is 1048577 and no child is started.
  const std::vector<Case> cases = {
      {"the allocation's URI and an option", uri + " --fullscreen", {uri, "--fullscreen"}},
      {"exactly the limit (a word and its NUL)", std::string(limit - 1, 'w'), {std::string(limit - 1, 'w')}},
      {"one byte over the limit", std::string(limit, 'w'), {}},
  };
  auto window = window_on_bridge_page();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedChild child(folder_, "words", "");
    child.apply_to(window.get());
    service().clear_records();
    LogLines log;
    set_streaming_status(window.get(), "earlier");
    auto launched = launch_streaming_viewer(window.get(), c.inputs);
    EXPECT_EQ(streaming_status(window.get()), "200");
    // The words are refused before there is a child, so the window has none and there is no record
    // to compare.
    if (c.handed.empty()) {
      ASSERT_FALSE(launched);
      EXPECT_EQ(launched.error().message, "Unable to launch vyxclient");
      EXPECT_EQ(launched.error().cause.message,
                "The stream request's words take 1048577 bytes, more than the viewer takes (1048576)");
      EXPECT_EQ(window->streaming_child(), nullptr);
      continue;
    }
    // The largest pipe a user may have is a system setting. Where the words do not fit for that
    // reason the test is skipped, since the client is not at fault.
    if (!launched && launched.error().cause.message.find("do not fit into a pipe") != std::string::npos)
      GTEST_SKIP() << "the system gives this user no pipe of " << limit
                   << " bytes (fs.pipe-max-size, fs.pipe-user-pages-soft): " << launched.error().cause.message;
    ASSERT_TRUE(launched) << launched.error().cause.message;
    EXPECT_TRUE(
        log.contains("DEBUG The stream request's words go to vyxclient on its descriptor 3, not on its "
                     "command line"));
    ASSERT_TRUE(wait_for_received(1));
    std::vector<std::string> expected = concat(fixed_words("info"), {"--private-arguments-fd=3"});
    expected.front() = FAKE_STREAMING_CHILD;
    for (const std::string& word : c.handed) expected.push_back("handed=" + word);
    expected.push_back("marker=1");
    const std::vector<std::string> record = child.record();
    // Compared inside EXPECT_TRUE so that GoogleTest does not print both vectors in full. A
    // mismatch shows at most the first nine lines, and std::min keeps the end inside a shorter
    // record.
    EXPECT_TRUE(record == expected) << ::testing::PrintToString(std::vector<std::string>(
        record.begin(), record.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(record.size(), 9))));
  }
}

// A start that fails after the words went into their pipe leaves the window's launcher as it was:
// the next child, the PCoIP client, gets no descriptor of the viewer's words.
TEST_F(StreamingChildTest, AFailedStartWithWordsLeavesTheNextChildAsItWas) {
  auto window = window_on_bridge_page();
  auto programs = settings(config::settings::kProgramsSchema);
  // Only the viewer's path is broken; the PCoIP client still leads to the fake child that the
  // fixture set.
  g_settings_set_string(programs.get(), config::settings::kVyxclientProgram, (folder_ / "missing-program").c_str());
  auto viewer = launch_streaming_viewer(window.get(), "yrp://desktop?authtoken=t");
  ASSERT_FALSE(viewer);
  EXPECT_EQ(viewer.error().message, "Unable to launch vyxclient");
  EXPECT_THAT(viewer.error().cause.message, HasSubstr("No such file"));

  ScriptedChild child(folder_, "pcoip-after", "");
  child.apply_to(window.get());
  ASSERT_TRUE(launch_pcoip_client(window.get(), "s", "c", "b"));
  ASSERT_TRUE(wait_for_received(1));
  // The vector is complete, so an extra descriptor word or a "handed=" line from the failed start
  // would fail here.
  EXPECT_THAT(child.record(), ElementsAre(FAKE_STREAMING_CHILD, "--login-mode", "Mirel", "--session-id", "s",
                                          "--connection-info", "c", "--blob", "b", "marker=1"));
}

// This process's pipe descriptors: number and the pipe it names ("pipe:[inode]").
std::map<int, std::string> own_pipe_descriptors() {
  std::map<int, std::string> pipes;
  // Reading the folder opens a descriptor of its own, but that one names a folder and not a pipe,
  // so it does not get into the result.
  glib::Unique<GDir> folder(g_dir_open("/proc/self/fd", 0, nullptr));
  if (!folder) return pipes;
  while (const char* name = g_dir_read_name(folder.get())) {
    glib::Unique<gchar> target(g_file_read_link((std::string("/proc/self/fd/") + name).c_str(), nullptr));
    // Keeps the pipe's name along with the number: if one pipe were closed and another opened
    // under the same number, the two maps would still differ.
    if (target && g_str_has_prefix(target.get(), "pipe:")) pipes[std::atoi(name)] = target.get();
  }
  return pipes;
}

// The client keeps no end of the pipe that hands the request's words over: its pipe descriptors
// are the same before the viewer starts and after it ends, or after a start that fails.
TEST_F(StreamingChildTest, TheClientKeepsNoEndOfTheWordsPipe) {
  auto window = window_on_bridge_page();
  auto programs = settings(config::settings::kProgramsSchema);
  // The second entry below points into this string, so it has to live as long as the table.
  const std::string missing = folder_ / "missing-program";
  const struct {
    const char* name;
    const char* program;
  } roads[] = {{"a viewer that starts and ends", FAKE_STREAMING_CHILD},
               {"a viewer that cannot start", missing.c_str()}};
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    g_settings_set_string(programs.get(), config::settings::kVyxclientProgram, road.program);
    ScriptedChild child(folder_, "pipes", "");
    child.apply_to(window.get());
    service().clear_records();
    // Handles what the previous round left in the queue, so that a descriptor still about to close
    // is not counted in the state before.
    drain();
    const std::map<int, std::string> before = own_pipe_descriptors();
    auto launched = launch_streaming_viewer(window.get(), "yrp://desktop?authtoken=t");
    // Compares pointers, not text: the table holds this very pointer for the road that fails.
    if (road.program == missing.c_str()) {
      ASSERT_FALSE(launched);
    } else {
      ASSERT_TRUE(launched) << launched.error().cause.message;
      ASSERT_TRUE(wait_for_received(1));
      EXPECT_THAT(child.record(), ::testing::Contains("handed=yrp://desktop?authtoken=t"));
    }
    // The child's output pipe goes with the listener, once it has heard the end.
    EXPECT_TRUE(run_until([&] { return own_pipe_descriptors() == before; }))
        << ::testing::PrintToString(own_pipe_descriptors()) << " after, before " << ::testing::PrintToString(before);
  }
}

}  // namespace streaming_test
}  // namespace
}  // namespace corvanes::window::testing
