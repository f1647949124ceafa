// The platform version is read once per process: later calls keep the first text even when
// they name other files. Runs in a process of its own, since the text is kept for the process.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "client/src/telemetry/endpoints_and_platform.hpp"
#include "client/tests/support/logging_test_support.hpp"

namespace corvanes::telemetry {
namespace {

using namespace logging::testing;

TEST(PlatformVersionCache, TheFirstTextIsKeptForTheProcess) {
  TempFolder first;
  TempFolder second;
  write_file(first / "os-release", "NAME=\"First OS\"\nVERSION_ID=\"1\"\n");
  write_file(second / "os-release", "NAME=\"Second OS\"\nVERSION_ID=\"2\"\n");

  std::vector<std::string> texts(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < texts.size(); ++i)
    threads.emplace_back([&, i] {
      texts[i] = telemetry::platform_version({first / "os-release", first / "lsb-release"});
    });
  for (std::thread& thread : threads) thread.join();
  for (const std::string& text : texts) EXPECT_EQ(text, "First OS 1");

  EXPECT_EQ(telemetry::platform_version({second / "os-release", second / "lsb-release"}), "First OS 1");
  EXPECT_EQ(telemetry::platform_version(), "First OS 1");
}

}  // namespace
}  // namespace corvanes::telemetry
