// The log folder's location and creation, log file names, and the clean-up of old logs.

#include "client/src/logging/log_utils.hpp"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <limits>

#include "client/src/logging/log_manager.hpp"
#include "client/tests/support/logging_test_support.hpp"

namespace corvanes::logging {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Exercises the log folder's life on real files: finding its path from the environment, making it,
// naming new log files, picking the old entries, and deleting or compressing what earlier runs
// left. Time comes from a clock fixed at kNow, and file ages are set as modification times
// relative to it, which lets the cut-off be tested to the nanosecond. The steps build on each
// other: old_log_entries yields a list of paths, remove_entries deletes that list, and
// cleanup_logs covers the whole run for the folder that XDG_DATA_HOME leads to.
constexpr std::string_view kLogsUnderData = "/Ostrel Web Services/Ostrel Corvanes/logs";
constexpr std::int64_t kDay = 86400;
// This is 2024-03-05 14:07:09.5 UTC, the time that the expected file names spell out. The half
// second leaves room to move a file's time by a nanosecond either way without crossing into
// another second.
constexpr WallTime kNow = {1709647629, 500'000'000};

// Copies the home folder out of the record, since getpwuid may reuse its storage on a later call.
// A user without an entry or without a home folder gives an empty string.
std::string password_home() {
  passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

// ---- where the folder is --------------------------------------------------------------

struct DataFolderCase {
  // Becomes the last part of the test's name, so it must be unique within the table and made of
  // characters that GoogleTest accepts there.
  const char* name;
  // No value stands for an absent variable and "" for one that is set but empty; the table has
  // both, because both must lead to the next source.
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  std::string expected;  // "<passwd>" stands for the password database's home folder
};

class UserDataFolder : public ::testing::TestWithParam<DataFolderCase> {};

TEST_P(UserDataFolder, FollowsXdgThenHomeThenThePasswordDatabase) {
  const DataFolderCase& c = GetParam();
  ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home);
  ScopedEnv home("HOME", c.home);
  std::string expected = c.expected;
  // The marker has 8 characters, so substr(8) turns "<passwd>/.local/share" into "/.local/share",
  // which then follows the real home folder. That folder depends on the user running the test, so
  // it cannot stand in the table.
  if (expected.starts_with("<passwd>")) expected = password_home() + expected.substr(8);
  EXPECT_EQ(log_utils::user_data_folder(), expected);
  EXPECT_EQ(log_utils::log_folder_location(), expected + std::string(kLogsUnderData));
}

// The XDG value counts when it is an absolute path; a relative or empty one falls through to HOME,
// and an unset or empty HOME to the password database. "/h/" must give the same result as "/h",
// without a doubled slash. The lambda at the end labels each test with its case name instead of an
// index.
INSTANTIATE_TEST_SUITE_P(Cases, UserDataFolder,
                         ::testing::Values(DataFolderCase{"AbsoluteXdg", "/x/data", "/h", "/x/data"},
                                           DataFolderCase{"RelativeXdgIgnored", "x/data", "/h", "/h/.local/share"},
                                           DataFolderCase{"EmptyXdgIgnored", "", "/h", "/h/.local/share"},
                                           DataFolderCase{"NoXdg", std::nullopt, "/h", "/h/.local/share"},
                                           DataFolderCase{"HomeWithSlash", std::nullopt, "/h/", "/h/.local/share"},
                                           DataFolderCase{"EmptyHome", std::nullopt, "", "<passwd>/.local/share"},
                                           DataFolderCase{"NoHome", std::nullopt, std::nullopt,
                                                          "<passwd>/.local/share"}),
                         [](const ::testing::TestParamInfo<DataFolderCase>& info) { return info.param.name; });

// ---- making the folder ----------------------------------------------------------------

class LogFolderPath : public ::testing::TestWithParam<mode_t> {};

// Every folder made on the way ends with 0755, whatever the umask; folders that existed
// keep their permissions.
TEST_P(LogFolderPath, CreatesEachMissingFolderWithMode0755) {
  TempFolder home;
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home_env("HOME", home.path());
  // Read before anything is created, to show at the end that a folder which was already there kept
  // its permissions.
  const mode_t home_mode = mode_of(home.path());
  // Set after the temporary folder exists: under 0777 a folder made later could end up without any
  // permissions, and nothing could be created in it.
  ScopedUmask mask(GetParam());

  // With the mask 0777 a plain mkdir leaves mode 0000, and an ordinary user could not make the
  // next folder inside it. That case therefore needs each level to get its mode before the level
  // below is made.
  auto folder = log_utils::log_folder_path();
  ASSERT_TRUE(folder.ok()) << folder.error().message;
  EXPECT_EQ(*folder, home.path() + "/.local/share" + std::string(kLogsUnderData));
  for (const char* made : {"/.local", "/.local/share", "/.local/share/Ostrel Web Services",
                           "/.local/share/Ostrel Web Services/Ostrel Corvanes",
                           "/.local/share/Ostrel Web Services/Ostrel Corvanes/logs"}) {
    EXPECT_EQ(mode_of(home.path() + made), 0755u) << made;
  }
  EXPECT_EQ(mode_of(home.path()), home_mode);

  // Found, not made, the second time.
  ASSERT_EQ(::chmod(folder->c_str(), 0700), 0);
  // The mode 0700 differs from the 0755 given to new folders, so a second call that set the mode
  // again would show up here.
  ASSERT_TRUE(log_utils::log_folder_path().ok());
  EXPECT_EQ(mode_of(*folder), 0700u);
}

// For a folder requested with 0777 these masks alone would give 0700, 0755, 0777 and 0000, so
// three of the four need the mode to be set explicitly to reach 0755.
INSTANTIATE_TEST_SUITE_P(Umasks, LogFolderPath, ::testing::Values(0077, 0022, 0000, 0777));

TEST(LogFolderPathFailure, ReportsTheFolderThatCannotBeMade) {
  TempFolder root;
  write_file(root / "file", "not a folder");
  // A regular file in the middle of the path makes folder creation fail for every user, root
  // included, which missing permissions would not do.
  ScopedEnv xdg("XDG_DATA_HOME", root / "file/data");
  auto folder = log_utils::log_folder_path();
  ASSERT_FALSE(folder.ok());
  EXPECT_THAT(folder.error().message, HasSubstr(root / "file/data"));
}

// Anything at the path counts as the folder; what goes wrong with it shows later.
TEST(LogFolderPathFailure, TakesWhateverExistsAtThePath) {
  TempFolder root;
  ScopedEnv xdg("XDG_DATA_HOME", root.path());
  // Makes the parents but not the last folder, so that write_file can put a regular file exactly
  // where the log folder belongs.
  std::filesystem::create_directories(root / "Ostrel Web Services/Ostrel Corvanes");
  write_file(log_utils::log_folder_location(), "a file");
  auto folder = log_utils::log_folder_path();
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(read_file(*folder), "a file");
}

TEST(CreateFolderRecursive, WithoutAModeUsesTheUmask) {
  TempFolder root;
  // With no mode given the umask applies at both levels: 0777 without the bits of 0027 is 0750.
  ScopedUmask mask(0027);
  ASSERT_TRUE(log_utils::create_folder_recursive(root / "a/b", std::nullopt).ok());
  EXPECT_EQ(mode_of(root / "a"), 0750u);
  EXPECT_EQ(mode_of(root / "a/b"), 0750u);
}

// ---- file names -----------------------------------------------------------------------

TEST(LogFileName, IsTheStemAndTheUtcTimeToTheSecond) {
  // kNow lies half a second past 14:07:09, and the name still ends in 09: the fraction is dropped,
  // not rounded up.
  EXPECT_EQ(log_utils::log_file_name("CorVanesClient", Clock::fixed(kNow)), "CorVanesClient_2024_03_05_14_07_09.log");
  EXPECT_EQ(log_utils::log_file_name("S", Clock::fixed({0, 0})), "S_1970_01_01_00_00_00.log");
}

// Two ways to have no usable time: a clock that returns nothing, and one whose seconds lie some
// 292 billion years ahead. Both must still yield a valid name, built from the fallback text, so
// that logging can start.
TEST(LogFileName, FallsBackWhenTheTimeCannotBeShown) {
  const std::string fallback = "CorVanesClient_" + std::string(log_utils::kFallbackFileTimeText) + ".log";
  EXPECT_EQ(log_utils::log_file_name("CorVanesClient", Clock([] { return std::optional<WallTime>(); })), fallback);
  EXPECT_EQ(log_utils::log_file_name("CorVanesClient", Clock::fixed({std::numeric_limits<std::int64_t>::max(), 0})),
            fallback);
}

// Number 1 stands for the plain name, so the first name that carries a number ends in _2. Numbers
// are not padded, and they go before ".log" so that the extension stays last.
TEST(LogFileName, ANumberedNameHasItsNumberBeforeTheExtension) {
  EXPECT_EQ(log_utils::numbered_log_file_name("CorVanesClient_2024_03_05_14_07_09.log", 1),
            "CorVanesClient_2024_03_05_14_07_09.log");
  EXPECT_EQ(log_utils::numbered_log_file_name("CorVanesClient_2024_03_05_14_07_09.log", 2),
            "CorVanesClient_2024_03_05_14_07_09_2.log");
  EXPECT_EQ(log_utils::numbered_log_file_name("CorVanesClient_2024_03_05_14_07_09.log", 1000),
            "CorVanesClient_2024_03_05_14_07_09_1000.log");
}

// Each process creates a file of its own: the name when it is free, else the first free
// numbered name; nothing that exists at a name is taken, a dangling link neither.
TEST(CreateLogFile, TakesTheFirstFreeNameExclusively) {
  TempFolder folder;
  TempFolder outside;
  const std::string name = "CorVanesClient_2024_03_05_14_07_09.log";
  auto first = log_utils::create_log_file(folder.path(), name);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(*first, name);
  write_file(folder / name, "first process\n");
  // The dangling link occupies the name numbered 2. A check that follows links would take that
  // name for free, so getting number 3 next shows that the link itself counts as existing.
  ASSERT_EQ(::symlink((outside / "nothing").c_str(), (folder / "CorVanesClient_2024_03_05_14_07_09_2.log").c_str()), 0);
  auto second = log_utils::create_log_file(folder.path(), name);
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ(*second, "CorVanesClient_2024_03_05_14_07_09_3.log");
  // The file is already there, and empty, when the call returns; that is what reserves the name
  // against another process.
  EXPECT_EQ(read_file(folder / *second), "");
  EXPECT_EQ(read_file(folder / name), "first process\n");
  // Opening the dangling link for creation without exclusive mode would have made this file
  // outside the log folder.
  EXPECT_FALSE(exists(outside / "nothing"));
  // The plain name, the link at 2 and the file at 3 are all taken by now, so the search goes on to
  // 4.
  EXPECT_EQ(log_utils::create_log_file(folder.path(), name).value(), "CorVanesClient_2024_03_05_14_07_09_4.log");

  // A link at the name is neither followed nor written through.
  write_file(outside / "victim", "not a log\n");
  // One target is an ordinary file, whose contents would reveal a write through the link; the
  // other is a device that opens normally but refuses writes with "no space left".
  for (const std::string& target : {outside / "victim", std::string("/dev/full")}) {
    SCOPED_TRACE(target);
    // A fresh folder for each target keeps the plain name available for the link, so the expected
    // answer is number 2 both times.
    TempFolder logs;
    ASSERT_EQ(::symlink(target.c_str(), (logs / name).c_str()), 0);
    EXPECT_EQ(log_utils::create_log_file(logs.path(), name).value(), "CorVanesClient_2024_03_05_14_07_09_2.log");
  }
  EXPECT_EQ(read_file(outside / "victim"), "not a log\n");
}

// A taken name leads to the next number, but a missing folder must end the search at once, since
// no number would help. The message therefore carries the plain, unnumbered name that was tried
// first.
TEST(CreateLogFile, AFolderThatCannotBeWrittenIsAnError) {
  TempFolder folder;
  auto created = log_utils::create_log_file(folder / "missing", "S_2024_03_05_14_07_09.log");
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().message, "Unable to create log file " + std::string(folder / "missing") +
                                         "/S_2024_03_05_14_07_09.log: No such file or directory");
}

// ---- retention ------------------------------------------------------------------------

struct RetentionCase {
  std::string text;
  std::uint64_t seconds;
};

class RetentionSeconds : public ::testing::TestWithParam<RetentionCase> {};

TEST_P(RetentionSeconds, ReadsDaysOrFallsBackTo45Days) {
  // The text is printed in quotes so that a failing case with a leading or trailing space, or with
  // no characters, can be recognised.
  EXPECT_EQ(log_utils::retention_seconds(GetParam().text), GetParam().seconds) << '"' << GetParam().text << '"';
}

// Serves as the expected result when the days are a valid number but their seconds do not fit in
// 64 bits.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t k45Days = 3'888'000;

// The largest 64-bit value divided by 86400 is a little over 213503982334601, so that many days
// still fit (18446744073709526400 seconds) and one more day is capped. 18446744073709551615 is
// still a readable number and is capped too, while 18446744073709551616 cannot be read as one and
// falls back to 45 days. A leading plus and leading zeros are accepted: "+3" is 259200 seconds and
// "007" is 604800.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetentionSeconds,
    ::testing::Values(RetentionCase{"30", 2'592'000}, RetentionCase{"+3", 259'200}, RetentionCase{"0", 0},
                      RetentionCase{"007", 604'800}, RetentionCase{"213503982334601", 213503982334601ull * 86400},
                      // too many days for the seconds to fit: the largest retention, not a wrap
                      RetentionCase{"213503982334602", kMax}, RetentionCase{"18446744073709551615", kMax},
                      // not an unsigned 64-bit number
                      RetentionCase{"", k45Days}, RetentionCase{"-1", k45Days}, RetentionCase{"-0", k45Days},
                      RetentionCase{"+", k45Days}, RetentionCase{"++1", k45Days}, RetentionCase{" 1", k45Days},
                      RetentionCase{"1 ", k45Days}, RetentionCase{"1.5", k45Days}, RetentionCase{"abc", k45Days},
                      RetentionCase{"18446744073709551616", k45Days}));

// ---- which files are old ----------------------------------------------------------------

// The order in which the folder lists its entries.
std::vector<std::string> listing_order(const std::string& folder) {
  // readdir promises no sorted order, so a test about order has to compare against a listing of
  // the same folder instead of a fixed list.
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    // Without this test a recursive walk over the result would enter the folder itself and its
    // parent again and again.
    if (name != "." && name != "..") names.push_back(folder + "/" + name);
  }
  ::closedir(dir);
  return names;
}

// Positive nanoseconds go further back and negative ones come forward: before_now(kDay, -1) is one
// nanosecond after the moment a day ago. When the fraction falls below zero a second is borrowed:
// 600'000'000 gives -100'000'000, which becomes 900'000'000 with one second less. There is no
// carry the other way, so nanoseconds must stay above -500'000'000.
WallTime before_now(std::int64_t seconds, std::int32_t nanoseconds = 0) {
  std::int64_t total = kNow.nanoseconds - nanoseconds;
  std::int64_t secs = kNow.seconds - seconds;
  if (total < 0) {
    total += 1'000'000'000;
    --secs;
  }
  return {secs, static_cast<std::int32_t>(total)};
}

// Gives each test a log folder of its own and ties the two halves together: file() plants entries
// with a chosen age, and old() asks for the old ones at the fixed time kNow.
class OldLogEntries : public ::testing::Test {
 protected:
  // Makes missing parent folders, so a name may contain slashes. The time is set after the write,
  // because writing would move it to the present. The returned path has the form in which old()
  // reports entries, so tests can compare the two directly.
  std::string file(const std::string& name, WallTime mtime) {
    std::string path = logs_ / name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    write_file(path, name);
    set_mtime(path, mtime);
    return path;
  }
  Result<std::vector<std::string>> old(std::string_view retention) {
    return log_utils::old_log_entries(logs_.path(), retention, Clock::fixed(kNow));
  }

  TempFolder logs_;
};

// The cut-off is now minus the retention, to the nanosecond: a file changed exactly then is
// old, one changed a nanosecond later is not.
TEST_F(OldLogEntries, CutOffIsInclusiveToTheNanosecond) {
  // The cut-off for one day is 1709561229.500000000. This file lies exactly on it, the next one
  // ends in .500000001 and is kept, and the third ends in .499999999 and is old.
  std::string at_cutoff = file("at", before_now(kDay));
  file("just_after", before_now(kDay, -1));
  std::string just_before = file("just_before", before_now(kDay, 1));
  file("young", kNow);
  auto entries = old("1");
  ASSERT_TRUE(entries.ok()) << entries.error().message;
  EXPECT_THAT(*entries, UnorderedElementsAre(at_cutoff, just_before));
}

TEST_F(OldLogEntries, ARetentionThatIsNotANumberMeans45Days) {
  std::string at_cutoff = file("at", before_now(45 * kDay));
  file("after", before_now(45 * kDay, -1));
  // "-5" matters because a parser such as strtoull accepts a minus sign and wraps the value to a
  // huge one, which would keep the file instead of applying the 45 days.
  for (std::string_view retention : {"", "-5", "thirty"}) {
    auto entries = old(retention);
    ASSERT_TRUE(entries.ok());
    EXPECT_THAT(*entries, ElementsAre(at_cutoff)) << retention;
  }
}

TEST_F(OldLogEntries, AHugeRetentionKeepsEverything) {
  file("epoch", {0, 0});
  // This time falls in 1938, so its seconds are negative; it must still compare as later than the
  // cut-off.
  file("before_epoch", {-1'000'000'000, 0});
  // The first two values are capped at the largest 64-bit count. Subtracting that with wrap-around
  // would put the cut-off one second after now and make both files old. The third comes to
  // 9223372036828800 seconds, which fits but would not as nanoseconds in 64 bits.
  for (std::string_view retention : {"18446744073709551615", "213503982334602", "106751991167"}) {
    auto entries = old(retention);
    ASSERT_TRUE(entries.ok());
    EXPECT_THAT(*entries, IsEmpty()) << retention;
  }
}

// This folder's old files in listing order, then each sub-folder's in listing order; folders
// themselves never, whatever their age.
TEST_F(OldLogEntries, ListsThisFolderFirstThenEachSubFolder) {
  const WallTime ancient = before_now(400 * kDay);
  for (const char* name :
       {"a.log", "b.log", "c.log.1.gz", "YRP/v1.log", "YRP/v2.log", "pcoip/p.log", "YRP/deep/d.log"}) {
    file(name, ancient);
  }
  file("young.log", kNow);
  std::filesystem::create_directories(logs_ / "empty");
  // Done after everything has been created, because adding an entry to a folder renews the
  // folder's own time. With old times set, the folders can be absent from the result just because
  // they are folders.
  for (const char* folder : {"YRP", "YRP/deep", "pcoip", "empty"}) set_mtime(logs_ / folder, ancient);

  // Builds the expected list by the rule under test: the files of a folder first, then each
  // sub-folder's complete result in turn. It is a std::function because the lambda has to call
  // itself by name.
  std::function<std::vector<std::string>(const std::string&)> expected = [&](const std::string& folder) {
    std::vector<std::string> files, subs;
    for (const std::string& path : listing_order(folder)) {
      // symlink_status looks at the entry itself, so a link to a folder would not be entered here
      // either.
      if (std::filesystem::is_directory(std::filesystem::symlink_status(path))) {
        subs.push_back(path);
      } else if (!path.ends_with("young.log")) {
        files.push_back(path);
      }
    }
    for (const std::string& sub : subs) {
      for (std::string& path : expected(sub)) files.push_back(std::move(path));
    }
    return files;
  };
  auto entries = old("30");
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ(*entries, expected(logs_.path()));
  // Seven old files were planted; the count guards against both walks missing the same entries and
  // still agreeing.
  EXPECT_EQ(entries->size(), 7u);
}

// A symbolic link is judged by its own time and listed as a file; a link to a folder is not
// followed.
TEST_F(OldLogEntries, SymbolicLinksAreFilesAndAreNotFollowed) {
  TempFolder elsewhere;
  write_file(elsewhere / "target.log", "t");
  set_mtime(elsewhere / "target.log", before_now(400 * kDay));
  ASSERT_EQ(::symlink((elsewhere.path()).c_str(), (logs_ / "folder_link").c_str()), 0);
  ASSERT_EQ(::symlink((elsewhere / "target.log").c_str(), (logs_ / "file_link").c_str()), 0);
  ASSERT_EQ(::symlink((logs_ / "nowhere").c_str(), (logs_ / "dangling").c_str()), 0);
  set_mtime(logs_ / "folder_link", before_now(400 * kDay));
  set_mtime(logs_ / "dangling", before_now(400 * kDay));
  set_mtime(logs_ / "file_link", kNow);  // young link to an old file

  auto entries = old("30");
  ASSERT_TRUE(entries.ok());
  // file_link is missing although its target is 400 days old, and the dangling link is listed
  // although it has no target to take a time from.
  EXPECT_THAT(*entries, UnorderedElementsAre(logs_ / "folder_link", logs_ / "dangling"));

  // Feeds the list straight into the removal to show that deleting a listed link takes the link
  // away and leaves the folder behind it intact.
  ASSERT_TRUE(log_utils::remove_entries(logs_.path(), *entries).ok());
  EXPECT_TRUE(exists(elsewhere / "target.log"));
  EXPECT_FALSE(exists(logs_ / "folder_link"));
}

TEST_F(OldLogEntries, AFolderThatCannotBeListedIsAnError) {
  std::string not_a_folder = file("plain", kNow);
  auto entries = log_utils::old_log_entries(not_a_folder, "30", Clock::fixed(kNow));
  ASSERT_FALSE(entries.ok());
  EXPECT_THAT(entries.error().message, HasSubstr(not_a_folder));
}

// ---- removal --------------------------------------------------------------------------

class RemoveEntries : public OldLogEntries {
 protected:
  // Runs selection and removal as one step with a retention of 30 days. A failed ASSERT leaves
  // this helper but not the calling test, and it requires the void return type.
  void clean() {
    auto entries = old("30");
    ASSERT_TRUE(entries.ok());
    auto removed = log_utils::remove_entries(logs_.path(), *entries);
    ASSERT_TRUE(removed.ok()) << removed.error().message;
  }
  // One day past the 30 that clean() uses, so files with this time are old without sitting on the
  // boundary.
  const WallTime ancient_ = before_now(31 * kDay);
};

TEST_F(RemoveEntries, AFolderEmptiedByTheCleanUpGoesButNotTheLogFolder) {
  file("YRP/old.log", ancient_);
  // Removing this file empties c, then b, then a, so the clean-up has to work its way upwards and
  // stop below the log folder.
  file("a/b/c/old.log", ancient_);
  file("old.log", ancient_);
  clean();
  EXPECT_THAT(folder_names(logs_.path()), IsEmpty());
  EXPECT_TRUE(exists(logs_.path()));
}

TEST_F(RemoveEntries, AFolderWithAYoungerFileStays) {
  file("YRP/old.log", ancient_);
  file("YRP/young.log", kNow);
  // Here b becomes empty and goes, while a still holds young.log; the climb must end at the first
  // folder that is not empty.
  file("a/b/old.log", ancient_);
  file("a/young.log", kNow);
  clean();
  EXPECT_THAT(folder_names(logs_ / "YRP"), ElementsAre("young.log"));
  EXPECT_THAT(folder_names(logs_ / "a"), ElementsAre("young.log"));
}

// Being empty is not enough for a folder to go: it must have lost an entry in this clean-up. The
// old file beside them ensures that a removal does take place.
TEST_F(RemoveEntries, FoldersThatWereAlreadyEmptyStay) {
  std::filesystem::create_directories(logs_ / "empty");
  std::filesystem::create_directories(logs_ / "outer/inner");
  file("old.log", ancient_);
  clean();
  EXPECT_THAT(folder_names(logs_.path()), ElementsAre("empty", "outer"));
  EXPECT_TRUE(exists(logs_ / "outer/inner"));
}

// Another instance's clean-up may take a file first.
TEST_F(RemoveEntries, AFileAlreadyGoneIsNoFailure) {
  std::string kept_going = file("YRP/old.log", ancient_);
  // The missing file comes first in the list, so the second one and its folder can disappear only
  // if the clean-up carries on after it.
  auto removed = log_utils::remove_entries(logs_.path(), {logs_ / "gone.log", kept_going});
  ASSERT_TRUE(removed.ok()) << removed.error().message;
  EXPECT_FALSE(exists(logs_ / "YRP"));
}

TEST_F(RemoveEntries, AFileThatCannotBeRemovedStopsTheCleanUp) {
  std::filesystem::create_directories(logs_ / "folder");
  std::string second = file("second.log", ancient_);
  // A folder in the list is something that removal as a file refuses, whoever runs the test. It
  // comes first, so the second file's survival shows that the clean-up stopped there.
  auto removed = log_utils::remove_entries(logs_.path(), {logs_ / "folder", second});
  ASSERT_FALSE(removed.ok());
  EXPECT_THAT(removed.error().message, HasSubstr(logs_ / "folder"));
  EXPECT_TRUE(exists(second));
}

TEST(RemoveFolder, NeverRemovesTheLogFolderOrAnythingOutsideIt) {
  TempFolder root;
  std::filesystem::create_directories(root / "logs");
  std::filesystem::create_directories(root / "outside/empty");
  ASSERT_TRUE(log_utils::remove_folder(root / "logs", root / "logs").ok());
  // The same folder in two other spellings, with a trailing slash, a doubled slash and a final
  // dot. Comparing the bare texts would miss the match and delete the empty log folder.
  ASSERT_TRUE(log_utils::remove_folder(root / "logs/", root.path() + "//logs/.").ok());
  // The folder is empty and could be deleted, so its survival rests on the check that it lies
  // inside the log folder. Declining to remove it counts as success.
  ASSERT_TRUE(log_utils::remove_folder(root / "logs", root / "outside/empty").ok());
  EXPECT_TRUE(exists(root / "logs"));
  EXPECT_TRUE(exists(root / "outside/empty"));
}

// ---- the whole clean-up ---------------------------------------------------------------

TEST(CleanupLogs, RemovesFilesPastTheRetentionFromTheLogFolder) {
  TempFolder data;
  ScopedEnv xdg("XDG_DATA_HOME", data.path());
  // Asked for after XDG_DATA_HOME is set, since the path follows the environment at the time of
  // the call.
  const std::string logs = log_utils::log_folder_location();
  std::filesystem::create_directories(logs + "/YRP");
  write_file(logs + "/old.log", "o");
  write_file(logs + "/young.log", "y");
  write_file(logs + "/YRP/old.log", "o");
  set_mtime(logs + "/old.log", before_now(30 * kDay));
  // A nanosecond short of 30 days, while the other two files are exactly 30 days old. The default
  // configuration must therefore mean a retention of 30 days.
  set_mtime(logs + "/young.log", before_now(30 * kDay, -1));
  set_mtime(logs + "/YRP/old.log", before_now(30 * kDay));

  auto cleaned = cleanup_logs(LogConfig{}, Clock::fixed(kNow));
  ASSERT_TRUE(cleaned.ok()) << cleaned.error().message;
  EXPECT_THAT(folder_names(logs), ElementsAre("young.log"));
}

// Rotated files that a run killed before its background compression finished left behind
// uncompressed are compressed by the next start-up's clean-up, each under its own number and
// keeping its time (so that its retention does not start again); one with a partial compressed
// form beside it is the whole one. Files past the retention go instead. Nothing else is
// touched: the current files of earlier runs, names that rotation does not make, other stems,
// sub-folders and links.
TEST(CleanupLogs, CompressesRotatedFilesLeftUncompressed) {
  TempFolder data;
  TempFolder outside;
  ScopedEnv xdg("XDG_DATA_HOME", data.path());
  const std::string logs = log_utils::log_folder_location();
  std::filesystem::create_directories(logs + "/YRP");
  const std::string run = logs + "/CorVanesClient_2024_03_01_10_00_00.log";
  const WallTime two_days_ago = before_now(2 * kDay, 123);

  // A second client's file of the same second carries a number.
  const std::string numbered = logs + "/CorVanesClient_2024_03_01_10_00_00_2.log";
  // The numbers reach from 1 to 10, the last that is accepted here: ".11" stands among the
  // untouched files below.
  const std::vector<std::string> left = {run + ".1", run + ".3", run + ".10", numbered + ".1",
                                         logs + "/CorVanesClient_2024_03_01_10_00_00_12.log.2"};
  for (const std::string& path : left) {
    // Each file contains its own ending, such as ".10", so a file compressed under another number
    // would be noticed.
    write_file(path, path.substr(path.rfind('.')) + "\n");
    set_mtime(path, two_days_ago);
  }
  write_file(run + ".3.gz", "partial");
  write_file(run + ".2.gz", "already compressed");
  // Its name qualifies for compression but its age is exactly the retention, so it must be deleted
  // without leaving a ".gz" behind.
  const std::string expired = logs + "/CorVanesClient_2024_01_01_10_00_00.log.1";
  write_file(expired, "expired\n");
  set_mtime(expired, before_now(30 * kDay));
  // Each name misses the pattern in one respect: a rotation number that is 0, zero-padded, above
  // 10, empty or followed by a letter; a time with a part missing or a letter in it; another stem
  // or extension. A file number of 1 or 02 is refused too, because numbering starts at a plain 2.
  const std::vector<std::string> untouched = {
      run,
      run + ".11",
      run + ".0",
      run + ".01",
      run + ".1x",
      run + ".",
      logs + "/Other_2024_03_01_10_00_00.log.1",
      logs + "/CorVanesClient_2024_03_01_10_00.log.1",
      logs + "/CorVanesClient_2024_03_01_10_00_00.txt.1",
      logs + "/CorVanesClient_2024_03_01_10_00_0x.log.1",
      numbered,
      logs + "/CorVanesClient_2024_03_01_10_00_00_1.log.1",
      logs + "/CorVanesClient_2024_03_01_10_00_00_02.log.1",
      logs + "/CorVanesClient_2024_03_01_10_00_00_2x.log.1",
      logs + "/CorVanesClient_2024_03_01_10_00_00_.log.1",
      logs + "/CorVanesClient_2024_03_01_10_00_00_2_3.log.1",
      logs + "/YRP/CorVanesClient_2024_03_01_10_00_00.log.1",
  };
  // These keep the time of writing, which on a machine with a correct clock is later than kNow, so
  // the retention does not remove them.
  for (const std::string& path : untouched) write_file(path, "as it was\n");
  write_file(outside / "target", "outside\n");
  // The name is one that rotation makes, so being a link is the sole reason for it to be passed
  // over.
  const std::string link = logs + "/CorVanesClient_2024_03_02_10_00_00.log.1";
  ASSERT_EQ(::symlink((outside / "target").c_str(), link.c_str()), 0);

  auto cleaned = cleanup_logs(LogConfig{}, Clock::fixed(kNow));
  ASSERT_TRUE(cleaned.ok()) << cleaned.error().message;

  for (const std::string& path : left) {
    EXPECT_FALSE(exists(path)) << path;
    EXPECT_EQ(read_gzip(path + ".gz"), path.substr(path.rfind('.')) + "\n") << path;
    EXPECT_TRUE(gzip_test_passes(path + ".gz")) << path;
    struct stat info {};
    ASSERT_EQ(::stat((path + ".gz").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, two_days_ago.seconds) << path;
    EXPECT_EQ(info.st_mtim.tv_nsec, two_days_ago.nanoseconds) << path;
  }
  EXPECT_EQ(read_file(run + ".2.gz"), "already compressed");
  EXPECT_FALSE(exists(expired));
  EXPECT_FALSE(exists(expired + ".gz"));
  for (const std::string& path : untouched) {
    EXPECT_EQ(read_file(path), "as it was\n") << path;
    EXPECT_FALSE(exists(path + ".gz")) << path;
  }
  struct stat info {};
  // lstat examines the link itself; stat would report the file it points to and could not tell
  // whether the link had been replaced.
  ASSERT_EQ(::lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_FALSE(exists(link + ".gz"));
  EXPECT_EQ(read_file(outside / "target"), "outside\n");
}

// A left-over file that cannot be compressed is reported; the others are compressed all the
// same, and the one that failed stays as it was for the next start-up.
TEST(CleanupLogs, AFileThatCannotBeCompressedIsReportedAndTheOthersStillAre) {
  TempFolder data;
  ScopedEnv xdg("XDG_DATA_HOME", data.path());
  const std::string logs = log_utils::log_folder_location();
  const std::string run = logs + "/CorVanesClient_2024_03_01_10_00_00.log";
  // A folder with something in it stands where the compressed file must go. A file can neither be
  // renamed over it nor take its place after a simple delete, so compressing number 1 has to fail.
  std::filesystem::create_directories(run + ".1.gz/in the way");
  write_file(run + ".1", "one\n");
  write_file(run + ".2", "two\n");

  auto cleaned = cleanup_logs(LogConfig{}, Clock::fixed(kNow));
  // The call as a whole fails because of number 1, even though number 2 was compressed and its
  // original removed.
  ASSERT_FALSE(cleaned.ok());
  EXPECT_THAT(cleaned.error().message, HasSubstr(run + ".1"));
  EXPECT_EQ(read_file(run + ".1"), "one\n");
  EXPECT_EQ(read_gzip(run + ".2.gz"), "two\n");
  EXPECT_FALSE(exists(run + ".2"));
}

TEST(CleanupLogs, MakesAMissingLogFolder) {
  TempFolder data;
  ScopedEnv xdg("XDG_DATA_HOME", data.path());
  ASSERT_TRUE(cleanup_logs(LogConfig{}, Clock::fixed(kNow)).ok());
  EXPECT_EQ(mode_of(log_utils::log_folder_location()), 0755u);
}

TEST(CleanupLogs, ReportsALogFolderThatCannotBeListed) {
  TempFolder data;
  ScopedEnv xdg("XDG_DATA_HOME", data.path());
  std::filesystem::create_directories(data / "Ostrel Web Services/Ostrel Corvanes");
  // A plain file at the log folder's path is accepted by the step that finds or makes the folder,
  // so the error appears when the folder is listed.
  write_file(log_utils::log_folder_location(), "not a folder");
  auto cleaned = cleanup_logs(LogConfig{}, Clock::fixed(kNow));
  ASSERT_FALSE(cleaned.ok());
  EXPECT_THAT(cleaned.error().message, HasSubstr("Unable to list folder"));
}

}  // namespace
}  // namespace corvanes::logging
