// Which log files the page is offered: age and size limits, kinds, listing order, the
// protocol sub-folders, the failures that empty a list, and the check of a requested name.

#include "client/src/actions/log_upload_selection.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <stdexcept>

#include "client/src/logging/log_utils.hpp"
#include "client/tests/support/logging_test_support.hpp"

namespace corvanes::actions {
namespace {
namespace log_upload_selection_test {

using namespace logging::testing;
using logging::Clock;
using logging::Level;
using logging::WallTime;
namespace log_utils = logging::log_utils;
using corvanes::testing::captured_log;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks which log files are offered for upload, by building real files with chosen sizes and
// times in a temporary log folder. The fixture points the data home there, empties the captured
// log and fixes the clock, so every age is counted back from one constant. Tests then call the
// listing functions and compare both the comma-joined names and the log messages. Boundary cases
// run as parameter tables, and the last group passes a requested name to the path lookup. Since a
// folder's listing order belongs to the file system, expected lists with several names are built
// by reading the same folder.
constexpr WallTime kNow = {1'800'000'000, 0};
constexpr std::string_view kModule = "client::infrastructure::logging::log_uploader_utils";

// A moment before kNow. ago(7200, 1) gives 1'799'992'799 seconds and 999'999'999 nanoseconds,
// which is 7200 seconds and one nanosecond earlier. The fraction must stay below one second.
WallTime ago(std::int64_t seconds, std::int32_t nanoseconds = 0) {
  // kNow has no fraction: going back by a fraction borrows one second.
  if (nanoseconds == 0) return {kNow.seconds - seconds, 0};
  // With a zero fraction this would yield 1'000'000'000 nanoseconds, which is out of range, hence
  // the early return above.
  return {kNow.seconds - seconds - 1, 1'000'000'000 - nanoseconds};
}

// A file of `size` bytes (sparse) last modified at `mtime`.
void make_file(const std::string& path, std::uint64_t size, WallTime mtime) {
  // The file starts empty and truncate then extends it, so a file of 5 MiB costs no real writing.
  write_file(path, "");
  if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) throw std::runtime_error("cannot size " + path);
  // The time goes last, because writing and resizing both renew the modification time.
  set_mtime(path, mtime);
}

// Makes one level only: the parent must exist, and a folder that is already there throws.
void make_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + path);
}

// The target need not exist, which is how the tests get dangling links.
void make_link(const std::string& target, const std::string& link) {
  if (::symlink(target.c_str(), link.c_str()) != 0) throw std::runtime_error("cannot link " + link);
}

// The names of `folder` in the order the system lists them.
std::vector<std::string> listing_order(const std::string& folder) {
  // The order is whatever readdir returns. It is not sorted and may differ between file systems,
  // so tests must not assume it.
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) throw std::runtime_error("cannot list " + folder);
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// `wanted` joined by "," in the listing order of `folder`.
std::string in_listing_order(const std::string& folder, const std::set<std::string>& wanted) {
  // The comma goes in front of each name but the first, so one name has none and no match gives
  // the empty text. A wanted name that is absent from the folder is dropped without a failure
  // here.
  std::string text;
  for (const std::string& name : listing_order(folder)) {
    if (!wanted.contains(name)) continue;
    if (!text.empty()) text += ',';
    text += name;
  }
  return text;
}

// Keeps only the message texts, in logged order, for tests that do not care about level or module.
std::vector<std::string> messages(const std::vector<LogEntry>& entries) {
  std::vector<std::string> texts;
  for (const LogEntry& entry : entries) texts.push_back(entry.message);
  return texts;
}

// A data folder of its own, so that the log folder is <data>/Ostrel Web Services/Ostrel
// Corvanes/logs; the log is captured.
class UploadSelection : public ::testing::Test {
 protected:
  // The environment must point at the temporary folder before the log folder is looked up in the
  // body, or the tests would work in the user's real one.
  UploadSelection() : xdg_("XDG_DATA_HOME", data_.path()) {
    // Drops entries left by earlier tests, so each test sees only its own.
    captured_log().take();
    auto made = log_utils::log_folder_path();
    if (!made) throw std::runtime_error(made.error().message);
    folder_ = *made;
  }
  // The body runs before the members are destroyed, so the permissions are back before data_ goes.
  // In tests without a pcoip folder the chmod fails, and the result is ignored.
  ~UploadSelection() override {
    // Let the temporary folder remove everything, also a folder whose permissions a test took.
    ::chmod((folder_ + "/pcoip").c_str(), 0755);
  }

  std::string path(std::string_view name) const { return folder_ + "/" + std::string(name); }
  // Taking the entries also empties the capture, so a second call returns only what was logged in
  // between.
  std::vector<LogEntry> log() { return captured_log().take(); }

  // Must stay declared before xdg_, whose initializer uses its path: members are built in
  // declaration order.
  TempFolder data_;
  ScopedEnv xdg_;
  std::string folder_;
  // Every call that gets this clock sees the same moment, so a limit can be tested to the
  // nanosecond.
  Clock clock_ = Clock::fixed(kNow);
};

// ---- age ------------------------------------------------------------------------------

struct AgeCase {
  const char* name;
  WallTime mtime;
  bool offered;
  // The messages expected from one age check of the file, not from the whole test.
  std::vector<std::string> messages;
};

// GoogleTest finds this function by its name and uses it to show the parameter in failure output.
void PrintTo(const AgeCase& c, std::ostream* out) { *out << c.name; }

class UploadAge : public UploadSelection, public ::testing::WithParamInterface<AgeCase> {};

// Runs the same file through the age check alone and then through the listing. Each logs the same
// messages, which shows that the listing checks the age of a file once.
TEST_P(UploadAge, OnlyMoreThanTwoHoursCounts) {
  const AgeCase& c = GetParam();
  make_file(path("client.log"), 10, c.mtime);
  EXPECT_EQ(actions::log_upload::is_older_than_upload_age(path("client.log"), clock_), c.offered);
  EXPECT_EQ(messages(log()), c.messages);
  EXPECT_EQ(actions::log_upload::client_log_file_names(clock_), c.offered ? "client.log" : "");
  EXPECT_EQ(messages(log()), c.messages);
}

// The limit is exclusive and compares nanoseconds: exactly 7200 seconds is too young, one
// nanosecond more is enough. A time ahead of the clock, even by one nanosecond, has no elapsed
// age, so the file is held back with a message. An age of zero is valid and silent.
INSTANTIATE_TEST_SUITE_P(
    Limits, UploadAge,
    ::testing::Values(
        AgeCase{"Seconds7199", ago(7199), false, {}}, AgeCase{"Seconds7200", ago(7200), false, {}},
        AgeCase{"Seconds7200AndOneNanosecond", ago(7200, 1), true, {}}, AgeCase{"Seconds7201", ago(7201), true, {}},
        AgeCase{"Now", kNow, false, {}},
        AgeCase{"OneNanosecondAhead", {kNow.seconds, 1}, false, {"Error retrieving file elapsed metadata"}},
        AgeCase{"AYearAhead", {kNow.seconds + 365 * 86400, 0}, false, {"Error retrieving file elapsed metadata"}},
        AgeCase{"Epoch", {0, 0}, true, {}}),
    [](const ::testing::TestParamInfo<AgeCase>& info) { return info.param.name; });

// The file is a day old, so only the clock can hold it back. The direct check and the listing each
// log one message, hence two.
TEST_F(UploadSelection, AClockThatCannotBeReadOffersNothing) {
  make_file(path("client.log"), 10, ago(86400));
  // An empty optional stands for a clock that could not be read.
  const Clock broken([]() -> std::optional<WallTime> { return std::nullopt; });
  EXPECT_FALSE(actions::log_upload::is_older_than_upload_age(path("client.log"), broken));
  EXPECT_EQ(actions::log_upload::client_log_file_names(broken), "");
  EXPECT_THAT(messages(log()),
              ElementsAre("Error retrieving file elapsed metadata", "Error retrieving file elapsed metadata"));
}

// Leaves out the clock argument. The first time lies in 2001 and the second ten years after kNow,
// so the result does not depend on the day the test runs.
TEST_F(UploadSelection, TheSystemClockIsUsedWithoutOne) {
  make_file(path("old.log"), 10, {1'000'000'000, 0});
  make_file(path("new.log"), 10, {kNow.seconds + 3650 * 86400, 0});  // far ahead of any real clock
  EXPECT_TRUE(actions::log_upload::is_older_than_upload_age(path("old.log")));
  EXPECT_EQ(actions::log_upload::client_log_file_names(), "old.log");
}

// ---- size -----------------------------------------------------------------------------

struct SizeCase {
  const char* name;
  std::uint64_t size;
  WallTime mtime;
  bool offered;
  // Empty when the size is accepted, and also when the age test has already dropped the file.
  std::vector<std::string> messages;
};

// Shows the case name in failure output, as for AgeCase.
void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

class UploadSize : public UploadSelection, public ::testing::WithParamInterface<SizeCase> {};

// The size warning comes only for a file that is old enough, since the age is tested first.
TEST_P(UploadSize, BelowFiveMebibytes) {
  const SizeCase& c = GetParam();
  make_file(path("client.log"), c.size, c.mtime);
  EXPECT_EQ(actions::log_upload::client_log_file_names(clock_), c.offered ? "client.log" : "");
  EXPECT_EQ(messages(log()), c.messages);
}

// The limit is 5 * 1024 * 1024 = 5'242'880 bytes and is exclusive, so 5'242'879 is the largest
// size offered. LargeButYoung is exactly 7200 seconds old and so fails on age, which is why it
// expects no size warning.
INSTANTIATE_TEST_SUITE_P(
    Limits, UploadSize,
    ::testing::Values(SizeCase{"Empty", 0, ago(7201), true, {}},
                      SizeCase{"OneByteBelow", 5'242'879, ago(7201), true, {}},
                      SizeCase{"Exactly5MiB", 5'242'880, ago(7201), false, {"Log file size exceeds the threshold."}},
                      SizeCase{"Above", 5'242'881, ago(7201), false, {"Log file size exceeds the threshold."}},
                      SizeCase{"LargeButYoung", 5'242'880, ago(7200), false, {}}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

// Both files carry the time kNow and would fail the age test, which shows that the size check
// ignores age.
TEST_F(UploadSelection, SizeTestReadsTheFileDirectly) {
  make_file(path("small.log"), 5'242'879, kNow);
  make_file(path("large.log"), 5'242'880, kNow);
  EXPECT_TRUE(actions::log_upload::is_below_size_limit(path("small.log")));
  EXPECT_FALSE(actions::log_upload::is_below_size_limit(path("large.log")));
  // A file that cannot be examined counts as not below the limit, without a message: the single
  // entry expected below comes from large.log.
  EXPECT_FALSE(actions::log_upload::is_below_size_limit(path("missing.log")));
  EXPECT_THAT(messages(log()), ElementsAre("Log file size exceeds the threshold."));
}

// ---- kinds and links ------------------------------------------------------------------

TEST_F(UploadSelection, LinksAreFollowedAndOfferedUnderTheirOwnName) {
  // The targets live outside the log folder, so only the links can appear in the listing.
  TempFolder elsewhere;
  make_file(elsewhere / "target.log", 100, ago(9000));
  make_folder(elsewhere / "old-folder");
  set_mtime(elsewhere / "old-folder", ago(9000));
  make_file(elsewhere / "young.log", 100, kNow);
  make_link(elsewhere / "target.log", path("to-file.log"));
  make_link(elsewhere / "old-folder", path("to-folder"));
  make_link(elsewhere / "young.log", path("to-young.log"));
  make_link(elsewhere / "missing.log", path("dangling.log"));
  // The link itself is old; only the target's time counts.
  set_mtime(path("to-young.log"), ago(9000));

  // The name is that of the link, not target.log. The linked folder is old enough but is dropped
  // for its kind, and the young target holds its link back.
  EXPECT_EQ(actions::log_upload::client_log_file_names(clock_), "to-file.log");
  // A dangling link fails the age test, which stays silent about metadata it cannot read.
  EXPECT_THAT(log(), IsEmpty());
}

TEST_F(UploadSelection, FoldersAreNeverOfferedAsClientFiles) {
  make_file(path("client.log"), 10, ago(7201));
  for (const char* name : {"YRP", "pcoip", "other"}) {
    make_folder(path(name));
    // Older than two hours, so that age alone does not keep pcoip and other out of the list.
    set_mtime(path(name), ago(9000));
  }
  // Old and small enough to be offered, but one level down: the client list does not descend into
  // folders.
  make_file(path("YRP/viewer.log"), 10, ago(7201));
  EXPECT_EQ(actions::log_upload::client_log_file_names(clock_), "client.log");
  EXPECT_TRUE(actions::log_upload::is_directory_or_unreadable(path("YRP")));
  EXPECT_FALSE(actions::log_upload::is_directory_or_unreadable(path("client.log")));
  EXPECT_THAT(log(), IsEmpty());
}

// Called directly, the kind check warns about a dangling link. The listing stays silent for the
// same link, because the age test drops it first.
TEST_F(UploadSelection, UnreadableMetadataCountsAsADirectoryWithAWarning) {
  make_link(path("nowhere"), path("dangling.log"));
  EXPECT_TRUE(actions::log_upload::is_directory_or_unreadable(path("dangling.log")));
  const auto entries = log();
  // An assertion that ends the test, since the lines below index the first entry.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, Level::Warn);
  EXPECT_EQ(entries[0].target, "CorvanesClient");
  EXPECT_EQ(entries[0].module_path, kModule);
  EXPECT_EQ(entries[0].message, "Failed to retrieve directory metadata details");
}

// ---- the client list ------------------------------------------------------------------

TEST_F(UploadSelection, ClientNamesAreJoinedInListingOrder) {
  std::set<std::string> eligible;
  for (int i = 0; i < 12; ++i) {
    // The running number keeps names unique where the digit repeats: i = 1 gives ..._01_1.log and
    // i = 11 gives ..._01_11.log.
    const std::string name = "CorVanesClient_2024_03_0" + std::to_string(i % 10) + "_" + std::to_string(i) + ".log";
    make_file(path(name), 100 + i, ago(7201 + i));
    eligible.insert(name);
  }
  // A comma inside a name is neither escaped nor a reason to drop the file, so the joined text
  // cannot always be split back into names.
  make_file(path("with, comma.log.1.gz"), 10, ago(7201));
  eligible.insert("with, comma.log.1.gz");
  // The file of a second client started in the same second, and one of its rotated files.
  for (const std::string name :
       {"CorVanesClient_2024_03_05_14_07_09_2.log", "CorVanesClient_2024_03_05_14_07_09_2.log.1.gz"}) {
    make_file(path(name), 10, ago(7201));
    eligible.insert(name);
  }
  // Only a minute old and left out of the eligible set, so the comparison fails if it is offered.
  make_file(path("current.log"), 10, ago(60));

  const std::string names = actions::log_upload::client_log_file_names(clock_);
  EXPECT_EQ(names, in_listing_order(folder_, eligible));
  // A skipped file must leave no empty item behind, neither between names nor at the ends.
  EXPECT_EQ(names.find(",,"), std::string::npos);
  EXPECT_NE(names.front(), ',');
  EXPECT_NE(names.back(), ',');
  EXPECT_THAT(log(), IsEmpty());
}

// The protocol sub-folders do not exist here either, and their absence is no reason for a message.
TEST_F(UploadSelection, AnEmptyFolderGivesTheEmptyText) {
  EXPECT_EQ(actions::log_upload::client_log_file_names(clock_), "");
  EXPECT_EQ(actions::log_upload::protocol_log_file_names(clock_), "");
  EXPECT_THAT(log(), IsEmpty());
}

// Moves the data home to a second, unused folder, so it is the listing call itself that has to
// create the log folder.
TEST_F(UploadSelection, AFreshSystemGetsItsLogFolderMade) {
  TempFolder fresh;
  ScopedEnv xdg("XDG_DATA_HOME", fresh.path());
  EXPECT_EQ(actions::log_upload::client_log_file_names(clock_), "");
  EXPECT_TRUE(exists(log_utils::log_folder_location()));
}

// The bytes ff and fe never occur in UTF-8. One such eligible name discards a.log as well: the
// result is the whole list or nothing, whatever order the folder is read in.
TEST_F(UploadSelection, AnEligibleNameThatIsNotUtf8EmptiesTheWholeList) {
  make_file(path("a.log"), 10, ago(7201));
  make_file(path("b\xff\xfe.log"), 10, ago(7201));
  EXPECT_EQ(actions::log_upload::client_log_file_names(clock_), "");
  EXPECT_THAT(messages(log()), ElementsAre("Error retrieving file name from log file directory"));
}

// The age test comes before the name is converted, so a young file with such a name is skipped
// like any other young file.
TEST_F(UploadSelection, AYoungNameThatIsNotUtf8IsNoFailure) {
  make_file(path("a.log"), 10, ago(7201));
  make_file(path("b\xff.log"), 10, kNow);
  EXPECT_EQ(actions::log_upload::client_log_file_names(clock_), "a.log");
  EXPECT_THAT(log(), IsEmpty());
}

// The data home is a regular file, so no folder can be made below it. Both listings then return
// the empty text and log one warning each.
TEST(UploadSelectionFailure, ALogFolderThatCannotBeMadeGivesTheEmptyText) {
  TempFolder data;
  write_file(data / "file", "not a folder");
  ScopedEnv xdg("XDG_DATA_HOME", data / "file");
  // There is no fixture here, so the test itself drops what earlier tests logged.
  captured_log().take();
  const Clock clock = Clock::fixed(kNow);
  EXPECT_EQ(actions::log_upload::client_log_file_names(clock), "");
  EXPECT_EQ(actions::log_upload::protocol_log_file_names(clock), "");
  const auto entries = captured_log().take();
  ASSERT_EQ(entries.size(), 2u);
  for (const LogEntry& entry : entries) {
    EXPECT_EQ(entry.level, Level::Warn);
    EXPECT_EQ(entry.module_path, kModule);
    EXPECT_THAT(entry.message, ::testing::StartsWith("Received error: "));
    EXPECT_THAT(entry.message, ::testing::EndsWith(" while retrieving log folder for the log uploader."));
    // Longer than the fixed words alone, which means that some error text stands between them. The
    // text itself is left open, as it may depend on the system.
    EXPECT_GT(entry.message.size(),
              std::string_view("Received error:  while retrieving log folder for the log uploader.").size());
  }
}

// ---- the protocol list ----------------------------------------------------------------

TEST_F(UploadSelection, YrpNamesComeBeforePcoipNames) {
  make_folder(path("YRP"));
  make_folder(path("pcoip"));
  // Made in the opposite order, so that creation order cannot pass for the rule.
  make_file(path("pcoip/p1.txt"), 10, ago(7201));
  make_file(path("pcoip/p2.txt"), 10, ago(8000));
  make_file(path("pcoip/young.txt"), 10, kNow);
  make_file(path("YRP/y1.log"), 10, ago(7201));
  make_file(path("YRP/y2.log"), 10, ago(8000));
  // Old enough for the client list, but it lies in the log folder itself and must not show up
  // among the protocol names.
  make_file(path("client.log"), 10, ago(8000));

  // If both folders happen to list by name, this is y1.log,y2.log,p1.txt,p2.txt. Only the order
  // within a folder may vary; YRP comes first in any case.
  EXPECT_EQ(actions::log_upload::protocol_log_file_names(clock_),
            in_listing_order(path("YRP"), {"y1.log", "y2.log"}) + "," +
                in_listing_order(path("pcoip"), {"p1.txt", "p2.txt"}));
  EXPECT_THAT(log(), IsEmpty());
}

struct ProtocolCase {
  const char* name;
  // When false, a regular file takes the place of the folder; a false pcoip_folder leaves nothing
  // at all under that name.
  bool yrp_folder;
  bool pcoip_folder;
  std::string expected;
};

void PrintTo(const ProtocolCase& c, std::ostream* out) { *out << c.name; }

class ProtocolFolders : public UploadSelection, public ::testing::WithParamInterface<ProtocolCase> {};

TEST_P(ProtocolFolders, MissingFoldersAreSkippedSilently) {
  const ProtocolCase& c = GetParam();
  if (c.yrp_folder) {
    make_folder(path("YRP"));
    make_file(path("YRP/y.log"), 10, ago(7201));
  } else {
    make_file(path("YRP"), 10, ago(7201));  // a file of that name is not the folder
  }
  if (c.pcoip_folder) {
    make_folder(path("pcoip"));
    make_file(path("pcoip/p.txt"), 10, ago(7201));
  }
  EXPECT_EQ(actions::log_upload::protocol_log_file_names(clock_), c.expected);
  EXPECT_THAT(log(), IsEmpty());
}

// The comma appears only when both folders contribute, so a lone p.txt has none in front.
INSTANTIATE_TEST_SUITE_P(Cases, ProtocolFolders,
                         ::testing::Values(ProtocolCase{"Neither", false, false, ""},
                                           ProtocolCase{"OnlyYrp", true, false, "y.log"},
                                           ProtocolCase{"OnlyPcoip", false, true, "p.txt"},
                                           ProtocolCase{"Both", true, true, "y.log,p.txt"}),
                         [](const ::testing::TestParamInfo<ProtocolCase>& info) { return info.param.name; });

// A bad name in one sub-folder also discards the good names of the other. The message tells which
// folder failed.
TEST_F(UploadSelection, ANameThatIsNotUtf8InEitherSubFolderEmptiesTheList) {
  make_folder(path("YRP"));
  make_folder(path("pcoip"));
  make_file(path("YRP/y.log"), 10, ago(7201));
  make_file(path("pcoip/p\xff.txt"), 10, ago(7201));
  EXPECT_EQ(actions::log_upload::protocol_log_file_names(clock_), "");
  EXPECT_THAT(messages(log()), ElementsAre("Error retrieving PCOIP file name from log file directory"));

  ::unlink(path("pcoip/p\xff.txt").c_str());
  // Now the bad name is in YRP and pcoip holds only a good one, so the message must change sides.
  make_file(path("YRP/y\xff.log"), 10, ago(7201));
  make_file(path("pcoip/p.txt"), 10, ago(7201));
  EXPECT_EQ(actions::log_upload::protocol_log_file_names(clock_), "");
  EXPECT_THAT(messages(log()), ElementsAre("Error retrieving YRP file name from log file directory"));
}

TEST_F(UploadSelection, AnUnlistablePcoipFolderEmptiesTheList) {
  // Root bypasses permission bits, so the failure below could not be produced.
  if (::geteuid() == 0) GTEST_SKIP() << "root lists a folder without read permission";
  make_folder(path("YRP"));
  make_folder(path("pcoip"));
  make_file(path("YRP/y.log"), 10, ago(7201));
  // Mode 0 stays until the fixture's destructor restores it.
  ASSERT_EQ(::chmod(path("pcoip").c_str(), 0), 0);
  // y.log could be read, yet it is lost too: an existing folder that cannot be listed is a
  // failure, unlike a missing one.
  EXPECT_EQ(actions::log_upload::protocol_log_file_names(clock_), "");
  EXPECT_THAT(messages(log()), ElementsAre("Error parsing PCOIP file names from directory"));
}

// ---- a requested name -----------------------------------------------------------------

struct RequestCase {
  const char* name;
  std::string requested;
  // No value means that the request is refused.
  std::optional<std::string> found;  // relative to the log folder
};

void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

class RequestedName : public UploadSelection, public ::testing::WithParamInterface<RequestCase> {};

// The upload reads a plain name from the first sub-folder that has it, else from the folder
// itself; whether the lists would offer it plays no part.
TEST_P(RequestedName, APlainNameFromTheFirstFolderThatHasIt) {
  const RequestCase& c = GetParam();
  make_folder(path("YRP"));
  make_folder(path("pcoip"));
  set_mtime(path("pcoip"), ago(9000));
  make_file(path("client.log"), 10, ago(7201));
  make_file(path("CorVanesClient_2024_03_05_14_07_09_2.log"), 10, ago(7201));
  // This file and large.log fail the age and the size limit of the listings, yet the lookup must
  // still find them.
  make_file(path("young.log"), 10, ago(7199));
  make_file(path("large.log"), 5'242'880, ago(7201));
  make_file(path("both.log"), 10, ago(7201));
  make_file(path("YRP/both.log"), 10, ago(7201));
  make_file(path("pcoip/both.log"), 10, ago(7201));
  // Young, with an old file of the same name in the log folder: the sub-folder wins although only
  // the other would be listed.
  make_file(path("YRP/shadow.log"), 10, kNow);
  make_file(path("shadow.log"), 10, ago(7201));
  make_file(path("pcoip/p.txt"), 10, ago(7201));
  make_file(path("p.txt"), 10, ago(7201));
  // Three levels above the log folder, exactly where ../../../outside.log leads. The file exists,
  // so the refusal comes from the form of the name.
  make_file(data_ / "outside.log", 10, ago(9000));

  const auto found = actions::log_upload::upload_file_path(folder_, c.requested);
  EXPECT_EQ(found, c.found ? std::optional(path(*c.found)) : std::nullopt);
}

// A name with a slash, a dot name, an empty name and one with a NUL byte give no path. Otherwise
// the result is only a path: missing.log and pcoip show that it may name nothing or a folder, so
// the caller must cope with a failed read. The length 12 in EmbeddedNul keeps the NUL and the x
// after the ten characters of client.log, a file that exists.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestedName,
    ::testing::Values(RequestCase{"ClientFile", "client.log", "client.log"},
                      RequestCase{"NumberedClientFile", "CorVanesClient_2024_03_05_14_07_09_2.log",
                                  "CorVanesClient_2024_03_05_14_07_09_2.log"},
                      RequestCase{"PcoipBeforeTheFolder", "p.txt", "pcoip/p.txt"},
                      RequestCase{"YrpComesFirst", "both.log", "YRP/both.log"},
                      RequestCase{"YoungInYrp", "shadow.log", "YRP/shadow.log"},
                      RequestCase{"Young", "young.log", "young.log"}, RequestCase{"Large", "large.log", "large.log"},
                      RequestCase{"MissingIsTheFolders", "missing.log", "missing.log"},
                      RequestCase{"SubFolder", "pcoip", "pcoip"},
                      RequestCase{"WithFolder", "pcoip/p.txt", std::nullopt},
                      RequestCase{"Parent", "../../../outside.log", std::nullopt},
                      RequestCase{"Absolute", "/etc/passwd", std::nullopt}, RequestCase{"Dot", ".", std::nullopt},
                      RequestCase{"DotDot", "..", std::nullopt}, RequestCase{"Empty", "", std::nullopt},
                      RequestCase{"EmbeddedNul", std::string("client.log\0x", 12), std::nullopt}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

}  // namespace log_upload_selection_test
}  // namespace
}  // namespace corvanes::actions
