// Probe: GLib's messages reach the installed sink with the right level, target and module
// path, filtered by the logger's level alone; and the client's own log calls.

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "client/src/logging/glib_routing.hpp"
#include "client/src/logging/log.hpp"
#include "client/tests/support/logging_test_support.hpp"
#include "common/secret/secret_text.hpp"

namespace corvanes::logging {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Entry = LogEntry;

// Sends messages through g_log, GLib's structured logging, g_printerr and the client's own log
// functions, and checks the entries that arrive in one recording sink. The sink and the GLib hooks
// are installed once for the whole program, before the first test. Each test then starts from
// level Trace with an emptied sink, sends its messages and compares what take() hands back in
// order.
constexpr std::string_view kManager = "client::infrastructure::logging::log_manager";

// Does not own the sink: ownership goes to the logger at installation, and the tests keep this
// pointer to read the entries.
RecordingSink* sink = nullptr;

class Installed : public ::testing::Environment {
 public:
  void SetUp() override {
    auto owned = std::make_unique<RecordingSink>();
    // Must be read before the move below, which leaves the unique_ptr empty.
    sink = owned.get();
    ASSERT_TRUE(Logger::install(std::move(owned)).ok());
    install_glib_hooks();
  }
};
// Initialising this variable registers the environment before the tests run. GoogleTest takes
// ownership of the object, so it must not be deleted here.
const auto* const installed = ::testing::AddGlobalTestEnvironment(new Installed);

class GlibRouting : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests lower the level and leave it so; resetting it here, and discarding what the sink
    // holds, keeps them independent of their order.
    Logger::set_max_level(Level::Trace);
    sink->take();
  }
};

// In a GLogField a length of -1 means text that ends at its nul; any other length is an exact
// number of bytes.
void structured(GLogLevelFlags flags, std::vector<GLogField> fields) {
  g_log_structured_array(flags, fields.data(), fields.size());
}

TEST_F(GlibRouting, DefaultHandlerMapsLevelsAndTakesTheDomainAsTarget) {
  // Critical arrives as Error, while message, info and an application-defined level all arrive as
  // Info. GLib aborts the program after a G_LOG_LEVEL_ERROR message, so that level cannot be sent
  // from here.
  g_log("Gtk", G_LOG_LEVEL_CRITICAL, "critical");
  g_log("Gtk", G_LOG_LEVEL_WARNING, "warning %d", 1);
  g_log("GLib-GIO", G_LOG_LEVEL_MESSAGE, "message");
  g_log("Gdk", G_LOG_LEVEL_INFO, "info");
  g_log("Gdk", G_LOG_LEVEL_DEBUG, "debug");
  g_log(nullptr, G_LOG_LEVEL_WARNING, "no domain");
  g_log("D", static_cast<GLogLevelFlags>(1 << G_LOG_LEVEL_USER_SHIFT), "application level");
  EXPECT_THAT(sink->take(), ElementsAre(Entry{Level::Error, "Gtk", std::string(kManager), "critical"},
                                        Entry{Level::Warn, "Gtk", std::string(kManager), "warning 1"},
                                        Entry{Level::Info, "GLib-GIO", std::string(kManager), "message"},
                                        Entry{Level::Info, "Gdk", std::string(kManager), "info"},
                                        Entry{Level::Debug, "Gdk", std::string(kManager), "debug"},
                                        Entry{Level::Warn, "CorvanesClient", std::string(kManager), "no domain"},
                                        Entry{Level::Info, "D", std::string(kManager), "application level"}));
}

TEST_F(GlibRouting, WriterReadsMessageAndDomainFields) {
  // Has no terminating nul. It is passed with length 3, so an X in the entry would mean that the
  // length was ignored.
  const char bytes[] = {'c', 'u', 't', 'X'};
  const char bad_utf8[] = "\xff\xfe";
  structured(G_LOG_LEVEL_WARNING, {{"MESSAGE", "m", -1}, {"GLIB_DOMAIN", "Dom", -1}});
  structured(G_LOG_LEVEL_MESSAGE, {{"MESSAGE", "no domain", -1}});
  // With several level bits set the most severe decides, so debug together with critical arrives
  // as Error.
  structured(static_cast<GLogLevelFlags>(G_LOG_LEVEL_DEBUG | G_LOG_LEVEL_CRITICAL), {{"MESSAGE", "most severe", -1}});
  structured(G_LOG_LEVEL_INFO, {{"MESSAGE", bytes, 3}, {"GLIB_DOMAIN", "Dom", 2}});
  // When a field is repeated the last one counts, giving "second" and "B".
  structured(G_LOG_LEVEL_INFO,
             {{"MESSAGE", "first", -1}, {"MESSAGE", "second", -1}, {"GLIB_DOMAIN", "A", -1}, {"GLIB_DOMAIN", "B", -1}});
  // A domain that is missing, empty or not UTF-8 is replaced by the default target, and the
  // message still goes through.
  structured(G_LOG_LEVEL_INFO, {{"MESSAGE", "bad domain", -1}, {"GLIB_DOMAIN", bad_utf8, -1}});
  structured(G_LOG_LEVEL_INFO, {{"MESSAGE", "empty domain", -1}, {"GLIB_DOMAIN", "", 0}});
  // From here on no call leaves an entry: a message that is absent, empty, of length 0 or not
  // UTF-8 is dropped, and the key must be written in capitals. Twelve messages are sent in all and
  // seven arrive.
  structured(G_LOG_LEVEL_CRITICAL, {{"CODE_FILE", "x.c", -1}, {"PRIORITY", "4", -1}});  // no message
  structured(G_LOG_LEVEL_CRITICAL, {{"MESSAGE", "", 0}});
  structured(G_LOG_LEVEL_CRITICAL, {{"MESSAGE", "x", 0}});
  structured(G_LOG_LEVEL_CRITICAL, {{"MESSAGE", bad_utf8, -1}});
  structured(G_LOG_LEVEL_CRITICAL, {{"message", "key is case-sensitive", -1}});
  EXPECT_THAT(sink->take(), ElementsAre(Entry{Level::Warn, "Dom", std::string(kManager), "m"},
                                        Entry{Level::Info, "Corvane", std::string(kManager), "no domain"},
                                        Entry{Level::Error, "Corvane", std::string(kManager), "most severe"},
                                        Entry{Level::Info, "Do", std::string(kManager), "cut"},
                                        Entry{Level::Info, "B", std::string(kManager), "second"},
                                        Entry{Level::Info, "Corvane", std::string(kManager), "bad domain"},
                                        Entry{Level::Info, "Corvane", std::string(kManager), "empty domain"}));
}

TEST_F(GlibRouting, PrinterrGoesInUnchangedAtInfo) {
  g_printerr("%s\n", "trailing line feed");
  // GLib's formatting turns "%%" into "%", and the braces must survive, which shows that the text
  // is not used as a format string a second time.
  g_printerr("{}%%");
  EXPECT_THAT(sink->take(),
              ElementsAre(Entry{Level::Info, "CorvanesClient:stderr", std::string(kManager), "trailing line feed\n"},
                          Entry{Level::Info, "CorvanesClient:stderr", std::string(kManager), "{}%"}));
}

// The logger's level decides alone; GLib's own debug switch plays no part.
TEST_F(GlibRouting, TheLoggersLevelFiltersEveryRoute) {
  // With this value GLib's own default output would show debug messages; they must be dropped all
  // the same.
  ScopedEnv debug_env("G_MESSAGES_DEBUG", "all");
  Logger::set_max_level(Level::Info);
  g_log("D", G_LOG_LEVEL_DEBUG, "dropped");
  structured(G_LOG_LEVEL_DEBUG, {{"MESSAGE", "dropped", -1}});
  g_log("D", G_LOG_LEVEL_INFO, "kept");
  g_printerr("kept");
  EXPECT_EQ(sink->take().size(), 2u);

  Logger::set_max_level(Level::Warn);
  // g_printerr text counts as Info, and so does G_LOG_LEVEL_MESSAGE, so both fall below Warn.
  g_printerr("dropped");
  g_log("D", G_LOG_LEVEL_MESSAGE, "dropped");
  structured(G_LOG_LEVEL_WARNING, {{"MESSAGE", "kept", -1}});
  EXPECT_THAT(sink->take(), ElementsAre(Entry{Level::Warn, "Corvane", std::string(kManager), "kept"}));
}

// A value that cannot be formatted: its formatter below throws, to show what a log call does then.
struct Throws {};

}  // namespace
}  // namespace corvanes::logging

// A specialisation of fmt::formatter has to be declared outside the project's namespaces, which is
// why they are closed above and opened again below. The base class supplies parse(), so "{}" is
// accepted and the failure comes from format().
template <>
struct fmt::formatter<corvanes::logging::Throws> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const corvanes::logging::Throws&, Context&) const -> decltype(std::declval<Context&>().out()) {
    throw std::runtime_error("cannot show this");
  }
};

namespace corvanes::logging {
namespace {

constexpr auto kLog = LogTarget::client("client::tests::probe_glib_routing");

TEST_F(GlibRouting, ClientCallsCarryTargetAndModulePath) {
  logging::warn(kLog, "{} of {}", 1, 2);
  logging::at(Level::Debug, kLog, "token {}", SecretText("s3cr3t"));
  // text() takes its argument as it is, so the braces are not read as a placeholder.
  logging::text(Level::Error, {"Other", "client::elsewhere"}, "{not a format}");
  // The exception must not reach the caller of a log function; the entry shows the raw format
  // string and the reason instead.
  logging::info(kLog, "value {}", Throws{});
  const std::string module(kLog.module_path);
  EXPECT_THAT(sink->take(), ElementsAre(Entry{Level::Warn, "CorvanesClient", module, "1 of 2"},
                                        Entry{Level::Debug, "CorvanesClient", module, "token <redacted>"},
                                        Entry{Level::Error, "Other", "client::elsewhere", "{not a format}"},
                                        Entry{Level::Info, "CorvanesClient", module,
                                              "value {} (formatting failed: cannot show this)"}));

  Logger::set_max_level(Level::Error);
  logging::warn(kLog, "dropped");
  EXPECT_THAT(sink->take(), IsEmpty());
}

}  // namespace
}  // namespace corvanes::logging
