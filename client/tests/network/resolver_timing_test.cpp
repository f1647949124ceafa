// The resolver's time-out and attempts, read from resolver configuration texts the way the
// system's resolver reads them.

#include "client/src/network/resolver_timing.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "tests/support/temp_folder.hpp"

namespace corvanes::network {

// Found by the test framework next to the type.
void PrintTo(const ResolverTiming& timing, std::ostream* out) {
  *out << "{" << timing.timeout_ms << " ms, " << timing.attempts << " attempts}";
}

namespace {

TEST(ResolverTimingTest, OptionsOfTheConfigurationThenOfTheEnvironment) {
  // The time-out is given in seconds in the texts and expected in milliseconds, held between 1 and
  // 30 seconds; attempts are held between 1 and 5. So timeout:31 attempts:6 becomes 30 and 5,
  // expected as {30000, 5}.
  const struct {
    const char* conf;
    // Keeps an unset variable (nullopt) apart from one that is set but empty, although both leave
    // the file's values as they are.
    std::optional<const char*> res_options;
    ResolverTiming expected;
  } rows[] = {
      // the system resolver's defaults
      {"", std::nullopt, {5000, 2}},
      {"nameserver 127.0.0.53\nsearch example.test\n", std::nullopt, {5000, 2}},
      {"options ndots:2 rotate edns0\n", std::nullopt, {5000, 2}},
      // taken from the file, each bound on both sides
      {"options timeout:1 attempts:1\n", std::nullopt, {1000, 1}},
      {"options timeout:0 attempts:0\n", std::nullopt, {1000, 1}},
      {"options timeout:-4 attempts:-1\n", std::nullopt, {1000, 1}},
      {"options timeout:30 attempts:5\n", std::nullopt, {30000, 5}},
      {"options timeout:31 attempts:6\n", std::nullopt, {30000, 5}},
      {"options timeout:99999999999999999999 attempts:99999999999999999999\n", std::nullopt, {30000, 5}},
      {"options timeout:2\n", std::nullopt, {2000, 2}},
      {"options attempts:3", std::nullopt, {5000, 3}},
      // read as the system resolver reads numbers: the leading digits, else 0
      {"options timeout:3s attempts:x\n", std::nullopt, {3000, 1}},
      {"options timeout: attempts:\n", std::nullopt, {1000, 1}},
      // the line's form: "options", a blank, then blank-separated options; a later one wins
      {"options\ttimeout:4\tattempts:4\n", std::nullopt, {4000, 4}},
      {"options timeout:4\noptions timeout:6 timeout:7\n", std::nullopt, {7000, 2}},
      {"nameserver 10.0.0.1\r\noptions timeout:3\r\n", std::nullopt, {3000, 2}},
      {"# options timeout:1\n; options attempts:1\n", std::nullopt, {5000, 2}},
      {" options timeout:1\noptionstimeout:1\noption timeout:1\noptions\n", std::nullopt, {5000, 2}},
      {"nameserver 127.0.0.1 options timeout:1\n", std::nullopt, {5000, 2}},
      {"options Timeout:1 ATTEMPTS:1 timeout=1\n", std::nullopt, {5000, 2}},
      // RES_OPTIONS after the file
      {"options timeout:4 attempts:4\n", "timeout:1", {1000, 4}},
      {"", "  attempts:3 rotate ", {5000, 3}},
      {"options attempts:3\n", "", {5000, 3}},
      {"", "attempts:9", {5000, 5}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("conf: '") + row.conf +
                 "' RES_OPTIONS: " + (row.res_options ? std::string("'") + *row.res_options + "'" : "unset"));
    std::optional<std::string_view> res_options;
    if (row.res_options) res_options = *row.res_options;
    // The environment replaces only the options it names: a file with timeout:4 attempts:4 and a
    // variable with timeout:1 give {1000, 4}. Its values are bounded in the same way, so
    // attempts:9 gives 5.
    EXPECT_EQ(resolver_timing(row.conf, res_options), row.expected);
  }
}

TEST(ResolverTimingTest, ReadsTheFileAndThisProcessesEnvironment) {
  corvanes::testing::TempFolder folder;
  const std::string conf = folder / "resolv.conf";
  std::ofstream(conf) << "nameserver 127.0.0.1\noptions timeout:3 attempts:4\n";
  const char* saved = g_getenv("RES_OPTIONS");
  // The value is copied because the pointer from g_getenv may no longer be valid once the
  // environment is changed below.
  const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;

  // A value inherited from the shell that runs the tests would otherwise override the file.
  g_unsetenv("RES_OPTIONS");
  EXPECT_EQ(resolver_timing_of(conf), (ResolverTiming{3000, 4}));
  // A file that does not exist gives the defaults, just as an empty one does, and not an error.
  EXPECT_EQ(resolver_timing_of(folder / "missing.conf"), (ResolverTiming{5000, 2}));
  g_setenv("RES_OPTIONS", "attempts:1", TRUE);
  // The time-out still comes from the file while attempts:1 overrides the file's 4.
  EXPECT_EQ(resolver_timing_of(conf), (ResolverTiming{3000, 1}));
  // The variable is applied even without a file, here on top of the default of 5000 ms.
  EXPECT_EQ(resolver_timing_of(folder / "missing.conf"), (ResolverTiming{5000, 1}));

  // The checks above are EXPECTs, which do not leave the test when they fail, so the variable is
  // still put back for later tests. One that was unset before is removed again, not left empty.
  if (restore)
    g_setenv("RES_OPTIONS", restore->c_str(), TRUE);
  else
    g_unsetenv("RES_OPTIONS");
}

}  // namespace
}  // namespace corvanes::network
