// Folders that a test process never destroys, for support_test: each case runs alone in a process
// of its own, with TMPDIR set to an empty folder that the caller checks afterwards. Every case
// passes; whether its process left anything behind is the caller's question.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/temp_folder.hpp"

namespace corvanes::testing {
namespace {

void fill(const TempFolder& folder) { std::ofstream(folder / "inside.txt") << "inside"; }

TEST(TempFolderProbe, KeptInALeakedPointer) {
  static TempFolder* kept = new TempFolder;
  fill(*kept);
}

TEST(TempFolderProbe, MadeInADeathTestChildThatAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TempFolder folder;
        fill(folder);
        std::abort();
      },
      "");
}

TEST(TempFolderProbe, MadeInADeathTestChildThatExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TempFolder folder;
        fill(folder);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The started child makes the fixture's folder before the test sets the death-test style.
class TempFolderProbeFixture : public ::testing::Test {
 protected:
  TempFolder folder_;
};

TEST_F(TempFolderProbeFixture, OwnedByTheFixtureOfADeathTestChildThatAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fill(folder_);
  EXPECT_DEATH(std::abort(), "");
}

// A forked child that destroys its copy of the parent's folder, or exits, leaves the folder alone.
TEST(TempFolderProbe, ForkedChildLeavesItsParentsFolder) {
  GTEST_FLAG_SET(death_test_style, "fast");
  TempFolder* parents = new TempFolder;
  fill(*parents);
  EXPECT_EXIT(
      {
        delete parents;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::exit(0), ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(std::filesystem::exists(*parents / "inside.txt"));
  delete parents;
}

}  // namespace
}  // namespace corvanes::testing
