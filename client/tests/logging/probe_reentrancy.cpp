// Probe: GLib messages raised inside the logger itself (under its lock, by the output, or
// while the line is formatted, by the clock) must not deadlock: they go to standard error
// and the line that was being logged is still written.
//
// (GLib itself stops the process when g_log is called again from inside one of its log
// handlers on the same thread; structured messages and g_printerr have no such rule, and a
// client log call is not inside GLib at all.)

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "client/src/logging/dispatcher.hpp"
#include "client/src/logging/glib_routing.hpp"
#include "client/src/logging/log.hpp"
#include "client/src/logging/logger.hpp"
#include "client/src/logging/rotating_file_writer.hpp"
#include "client/tests/support/logging_test_support.hpp"

namespace corvanes::logging {
namespace {
namespace probe_reentrancy {

using namespace testing;
using ::testing::HasSubstr;

constexpr auto kLog = LogTarget::client("client::tests::probe_reentrancy");
constexpr WallTime kMarch5 = {1709647629, 0};

// Writes into a real file, raising GLib messages on the way while the dispatcher holds its
// lock.
class NoisyOutput final : public LineOutput {
 public:
  explicit NoisyOutput(std::unique_ptr<RotatingFileWriter> file) : file_(std::move(file)) {}
  std::function<void()> noise;
  Result<void> write(std::string_view bytes) override {
    if (noise) noise();
    return file_->write(bytes);
  }

 private:
  std::unique_ptr<RotatingFileWriter> file_;
};

TEST(ProbeReentrancy, GlibMessagesFromInsideTheLoggerDoNotDeadlock) {
  TempFolder folder;
  auto file = RotatingFileWriter::open(folder / "x.log", 1000);
  ASSERT_TRUE(file.ok());
  auto output = std::make_unique<NoisyOutput>(std::move(*file));
  NoisyOutput& noisy = *output;
  bool clock_noisy = false;
  Clock clock([&clock_noisy]() -> std::optional<WallTime> {
    if (clock_noisy) g_critical("raised by the clock");
    return kMarch5;
  });
  ASSERT_TRUE(Logger::install(std::make_unique<Dispatcher>(Level::Info, std::move(output), clock)).ok());
  Logger::set_max_level(Level::Info);
  install_glib_hooks();

  OutputCapture captured(STDERR_FILENO);
  noisy.noise = [] {
    g_warning("raised inside %s", "the write");
    const GLogField fields[] = {{"MESSAGE", "structured inside", -1}};
    g_log_structured_array(G_LOG_LEVEL_WARNING, fields, 1);
    g_printerr("printed inside\n");
  };
  logging::info(kLog, "outer line");
  noisy.noise = [] {
    const GLogField fields[] = {{"MESSAGE", "structured inside", -1}};
    g_log_structured_array(G_LOG_LEVEL_WARNING, fields, 1);
    g_printerr("printed inside\n");
  };
  g_message("a GLib message whose write raises more");
  const GLogField outer[] = {{"MESSAGE", "a structured message whose write raises more", -1}};
  g_log_structured_array(G_LOG_LEVEL_MESSAGE, outer, 1);
  noisy.noise = nullptr;
  clock_noisy = true;
  logging::info(kLog, "line with a noisy clock");
  clock_noisy = false;
  g_message("afterwards");
  const std::string errors = captured.finish();

  EXPECT_EQ(read_file(folder / "x.log"),
            "2024-03-05T14:07.09Z [ Native ]: [INFO] outer line\n"
            "2024-03-05T14:07.09Z [ Native ]: [INFO] a GLib message whose write raises more\n"
            "2024-03-05T14:07.09Z [ Native ]: [INFO] a structured message whose write raises more\n"
            "2024-03-05T14:07.09Z [ Native ]: [INFO] line with a noisy clock\n"
            "2024-03-05T14:07.09Z [ Native ]: [INFO] afterwards\n");
  // Inside GLib's structured writer, GLib's own fallback writer takes the inner structured
  // message (the text it prints carries the process id).
  EXPECT_TRUE(std::regex_match(errors, std::regex("\\[WARN\\] raised inside the write\n"
                                                  "\\[WARN\\] structured inside\n\\[INFO\\] printed inside\n\n"
                                                  "\\[WARN\\] structured inside\n\\[INFO\\] printed inside\n\n"
                                                  "MESSAGE=structured inside_PID=[0-9]+\\[INFO\\] printed inside\n\n"
                                                  "\\[ERROR\\] raised by the clock\n")))
      << errors;
}

}  // namespace probe_reentrancy
}  // namespace
}  // namespace corvanes::logging
