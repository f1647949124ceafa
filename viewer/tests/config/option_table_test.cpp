// The option table as registered: every row's texts pinned, each kind read back from the real
// parser's dictionary with its type, and the help output showing the visible options only.
#include "viewer/src/config/option_table.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/viewer_options.hpp"
#include "viewer/tests/config/config_fixture.hpp"

namespace viewer::config::testing {
namespace {

// One pinned row, filled by position, so the order of the fields here must match the order of the
// values in kExpected. A null arg_description is itself an expectation: the table must then hold a
// null pointer, not an empty string.
struct Expected {
  const char* name;
  char short_name;
  GOptionArg arg;
  bool hidden;
  const char* description;
  const char* arg_description;
};

constexpr GOptionArg N = G_OPTION_ARG_NONE, S = G_OPTION_ARG_STRING, I = G_OPTION_ARG_INT, X = G_OPTION_ARG_INT64;

// clang-format off
const Expected kExpected[] = {
  {"version", 'v', N, false, "Print version and exit", nullptr},
  {"log-level", 0, S, false, "Control verbosity of the logs", "error|warning|info|debug"},
  {"log-max-file-size", 0, X, true, "Maximum size in bytes of log file before rotation", nullptr},
  {"log-rotation-suffix", 0, N, true, "Type of suffix used when rotating logs", nullptr},
  {"presentation-mode", 0, S, true, "Presentation to be used", "normal|kiosk"},
  {"metrics", 0, S, false, "Where metrics should be reported", "logfile|console|carbon|none"},
  {"audio-playback-channels", 0, I, false, "Number of channels of the playback audio stream.", nullptr},
  {"audio-buffer-time", 0, I, true, "Audio buffer-time in ms.", nullptr},
  {"audio-buffer-time-avsync", 0, I, true, "Audio buffer-time when A/V Sync is active in ms.", nullptr},
  {"audio-frame-length", 0, I, true, "Audio frame-length in ms.", nullptr},
  {"enable-hidpi", 0, N, true, "Enable High Pixel Density if supported by the client.", nullptr},
  {"fullscreen", 0, N, false, "Start in full-screen mode", nullptr},
  {"use-all-monitors", 0, N, false, "Full-screen mode across all monitors.", nullptr},
  {"disable-qu", 0, N, true, "Disable quality updates.", nullptr},
  {"debug-layer", 0, N, true, "Draw a debug layer.", nullptr},
  {"disable-prompt-reconnect", 0, N, true, "Do not prompt the user for reconnection.", nullptr},
  {"auth-token", 0, S, true, "Authentication token to use.", nullptr},
  {"extended-vyx-endpoints", 0, S, true, "List of extended VYX endpoints.", nullptr},
  {"renderer-type", 0, S, true, "Select the renderer type to use", "auto|software|hardware|glx"},
  {"disable-vaapi", 0, N, true, "Disable hardware rendering of Video Acceleration API (VA-API) surfaces.", nullptr},
  {"disable-hardware-decoder", 0, N, true, "Prefer the software decoder to the hardware one for H264.", nullptr},
  {"enable-yuv444-decoding", 0, N, true, "Prefer YUV444 colors if supported by the server.", nullptr},
  {"transport", 0, S, false, "Specify the transport to use.", "websocket|quic"},
  {"web-port", 0, I, false, "Port to connect to for the WebSocket transport.", nullptr},
  {"quic-port", 0, I, false, "Port to connect to for the QUIC transport.", nullptr},
  {"kqt-alpn-versions", 0, S, true, "Specify the KQT application protocol versions meant to be used during "
   "connection establishment. The argument is a comma separated list of versions. E.g., 'Value1[,Value2]*",
   "Kqt10|Kqt02Draft|Kqt01Draft|Vyx20Basic"},
  {"proxy", 0, S, true, "Specify the proxy to be used during connection establishment. The argument is either "
   "'none', 'system', or an URL with the proxy address. E.g., 'http://proxy.corvanes.example:1234'",
   "none|system|<url>"},
  {"enable-unreliable-input", 0, N, true, "Enable preference for unreliable input (experimental feature)", nullptr},
  {"certificate-validation-policy", 0, S, false, "Certificate validation policy", "strict|accept-untrusted|ask-user"},
  {"webcam-target-bitrate", 0, I, false, "Target webcam bitrate in kbps.", nullptr},
  {"custom-channels", 0, S, true, "Specify the custom channels as comma-separated list of channel names with "
   "format namespace::name", nullptr},
  {"redirect-timezone", 0, N, true, "Enable timezone redirection", nullptr},
  {"extensions-load-policy", 0, S, false, "Determines if extensions are checked for digital signatures or not",
   "only-signed|all"},
  {"extension-data", 0, S, true, "Extension data to use.", nullptr},
  {"standalone", 's', N, false, "Run the application in standalone mode", nullptr},
  {"log-quic-stats", 0, X, true, "Period for logging QUIC stats (in milliseconds)", nullptr},
  {"connection-failure-retry-attempts", 0, I, true, "Max number of attempts for automatic retry on connection "
   "requests in case of network failures", nullptr},
  {"connection-block-retry-attempts", 0, I, true, "Max number of attempts for automatic retry on connection "
   "requests in case of busy gateway", nullptr},
  {"disable-quic-probe", 0, N, true, "Whether QUIC probe to understand QUIC availability is disabled; if "
   "disabled, QUIC connection is tried directly, and fallback to Websocket happens on TransportError", nullptr},
  {"", 0, G_OPTION_ARG_FILENAME_ARRAY, true, "", "[URI…(https://hostname:port#session-id)|FILE…(.vyx)]"},
};
// clang-format on

TEST(OptionTable, EveryRowAsRegistered) {
  auto options = main_options();
  // This has to stop the test, because the loop takes its bound from options and uses the same
  // index on kExpected. With a longer table it would read past the end of the array. A new option
  // therefore needs its row here, at the same position.
  ASSERT_EQ(options.size(), std::size(kExpected));
  for (std::size_t i = 0; i < options.size(); ++i) {
    const auto& got = options[i];
    const auto& want = kExpected[i];
    // The row's name goes into each failure message below, since the values alone (a bool or a
    // character) would not tell which option differs.
    SCOPED_TRACE(want.name);
    EXPECT_STREQ(got.long_name, want.name);
    EXPECT_EQ(got.short_name, want.short_name);
    EXPECT_EQ(got.arg, want.arg);
    EXPECT_EQ(got.hidden, want.hidden);
    EXPECT_STREQ(got.description, want.description);
    // EXPECT_STREQ compares the characters, not the pointers. The absent case gets its own branch,
    // which demands a null pointer.
    if (want.arg_description)
      EXPECT_STREQ(got.arg_description, want.arg_description);
    else
      EXPECT_EQ(got.arg_description, nullptr);
  }
}

// The dictionary a real parse gives, for the words.
corvanes::glib::Unique<GVariantDict> parse(std::vector<std::string> words) {
  // NON_UNIQUE keeps the application from looking for an already running instance, so the words
  // are parsed in this process and the signal below fires here.
  auto app = corvanes::glib::Ref<GApplication>::adopt(g_application_new(nullptr, G_APPLICATION_NON_UNIQUE));
  add_main_options(app.get());
  // Stays null if the handler never runs, for example when GLib rejects the words. The function
  // then returns an empty Unique, which callers have to check before use.
  GVariantDict* kept = nullptr;
  // GLib emits this signal once the words are parsed, with the dictionary as its argument. The
  // handler takes a reference of its own, because the dictionary must outlive the run and the
  // application. The captureless lambda is turned into a plain function pointer by the unary plus,
  // and reaches `kept` through the user data.
  g_signal_connect(app.get(), "handle-local-options",
                   G_CALLBACK(+[](GApplication*, GVariantDict* options, gpointer data) -> int {
                     *static_cast<GVariantDict**>(data) = g_variant_dict_ref(options);
                     // Any value of zero or more ends the run with that exit status, so the
                     // application is neither activated nor asked to open the targets. Returning
                     // -1 would let the normal start-up go on.
                     return 0;
                   }),
                   &kept);
  // The parser takes the first word as the program's name and not as an option. It must go in
  // before the pointers are collected below, since inserting moves the strings and would leave
  // earlier pointers dangling.
  words.insert(words.begin(), "vyxclient");
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  // The closing null is not counted in the argument count: for {"-v"} the vector holds three
  // pointers while words.size() passes 2.
  argv.push_back(nullptr);
  g_application_run(app.get(), static_cast<int>(words.size()), argv.data());
  // Hands the reference taken in the handler to the caller, whose Unique releases it.
  return corvanes::glib::Unique<GVariantDict>(kept);
}

// The client reads the viewer's argument vector as the viewer does (what takes a value), from its
// own list of the options that take one: exactly the table's.
TEST(OptionTable, TheClientsListOfOptionsTakingAValueIsTheTables) {
  std::vector<std::string> taking_a_value;
  for (const MainOption& option : main_options()) {
    // The first character test skips the row with the empty name, which collects the positional
    // words and has no option to list.
    if (*option.long_name && option.arg != G_OPTION_ARG_NONE) taking_a_value.emplace_back(option.long_name);
  }
  const std::vector<std::string> clients(corvanes::protocol::kViewerOptionsTakingAValue.begin(),
                                         corvanes::protocol::kViewerOptionsTakingAValue.end());
  // Vector equality also compares order, so the client's list must follow the order of the table,
  // not just hold the same names.
  EXPECT_EQ(clients, taking_a_value);
  // The second pass covers the client's lookup function in both directions: true for options with
  // a value, and false for the flags, which the list comparison never passes to it.
  for (const MainOption& option : main_options()) {
    if (!*option.long_name) continue;
    EXPECT_EQ(corvanes::protocol::viewer_option_takes_a_value(option.long_name), option.arg != G_OPTION_ARG_NONE)
        << option.long_name;
  }
}

TEST(OptionTable, EachKindLandsWithItsType) {
  // The words are chosen for their edge cases: a number too large for 32 bits, a negative value
  // that must not be read as an option, a flag directly before a target that it must not swallow,
  // and a target with a space in it.
  auto dict = parse({"-v", "--log-level", "debug", "--log-max-file-size", "5000000000", "--audio-buffer-time", "-3",
                     "-s", "target-one", "./target two.vyx"});
  ASSERT_TRUE(dict);
  struct Row {
    const char* name;
    const char* type;
  };
  // Flags arrive as booleans, the integer kinds as "i" or "x" by width, and the leftover words as
  // an array of byte strings, because file names need not be valid UTF-8.
  for (Row row : {Row{"version", "b"}, Row{"log-level", "s"}, Row{"log-max-file-size", "x"},
                  Row{"audio-buffer-time", "i"}, Row{"standalone", "b"}, Row{G_OPTION_REMAINING, "aay"}}) {
    SCOPED_TRACE(row.name);
    // The null type asks for the value whatever its type, so a wrong type shows up in the
    // comparison below instead of as a missing value.
    corvanes::glib::Unique<GVariant> value(g_variant_dict_lookup_value(dict.get(), row.name, nullptr));
    ASSERT_TRUE(value);
    EXPECT_STREQ(g_variant_get_type_string(value.get()), row.type);
  }
  gint64 size = 0;
  EXPECT_TRUE(g_variant_dict_lookup(dict.get(), "log-max-file-size", "x", &size));
  // Above 4294967296, so a value cut to 32 bits would come back as 705032704 and fail here.
  EXPECT_EQ(size, 5000000000);
  corvanes::glib::Unique<GVariant> targets(
      g_variant_dict_lookup_value(dict.get(), G_OPTION_REMAINING, G_VARIANT_TYPE_BYTESTRING_ARRAY));
  ASSERT_TRUE(targets);
  ASSERT_EQ(g_variant_n_children(targets.get()), 2u);
  corvanes::glib::Unique<GVariant> second(g_variant_get_child_value(targets.get(), 1));
  EXPECT_STREQ(g_variant_get_bytestring(second.get()), "./target two.vyx");
  // A flag not given is absent.
  EXPECT_FALSE(g_variant_dict_contains(dict.get(), "fullscreen"));
}

TEST(OptionTable, HelpShowsTheVisibleOptionsOnly) {
  // GLib prints the help and ends the process: the parse runs in a death-test child whose
  // standard output goes to a file.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test afresh: it finds the file name of its parent in the environment.
  const char* given = g_getenv("VYX_TEST_HELP_FILE");
  // The child is a new process with its own pid, so building the name again there would give
  // another file than the one the parent reads. Only the parent, which finds no variable set,
  // makes the name.
  const std::string path =
      given ? given : std::string(g_get_tmp_dir()) + "/vyx-help-" + std::to_string(getpid()) + ".txt";
  // Has to precede EXPECT_EXIT, so that the child inherits the variable when it is started.
  g_setenv("VYX_TEST_HELP_FILE", path.c_str(), TRUE);
  // If the parse returned instead of ending the process, the child would leave with status 3 and
  // fail the check for status 0.
  EXPECT_EXIT(
      {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        parse({"--help"});
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
  // Only the parent gets this far, after the child has ended and its output is complete in the
  // file.
  const std::string help = file_text(path);
  unlink(path.c_str());
  // Left set, the name would be taken as a parent's by a later run of this test in the same
  // process.
  g_unsetenv("VYX_TEST_HELP_FILE");
  for (const auto& row : kExpected) {
    if (!row.name[0]) continue;
    SCOPED_TRACE(row.name);
    // The character after the name guards against prefixes: a bare search for
    // "--audio-buffer-time" would also match "--audio-buffer-time-avsync". A space, an equals sign
    // before the value's form, or a line end closes a full name.
    const bool shown = help.find(std::string("--") + row.name + " ") != std::string::npos ||
                       help.find(std::string("--") + row.name + "=") != std::string::npos ||
                       help.find(std::string("--") + row.name + "\n") != std::string::npos;
    // One comparison catches both mistakes, a hidden option that is printed and a visible one that
    // is missing.
    EXPECT_EQ(shown, !row.hidden) << help;
    if (!row.hidden) {
      EXPECT_NE(help.find(row.description), std::string::npos);
    }
  }
  EXPECT_NE(help.find("--log-level=error|warning|info|debug"), std::string::npos) << help;
  EXPECT_NE(help.find("-v, --version"), std::string::npos);
  EXPECT_NE(help.find("-s, --standalone"), std::string::npos);
}

}  // namespace
}  // namespace viewer::config::testing
