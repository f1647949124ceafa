// The log actions against a stand-in window, with the log folder in a temporary data folder.

#include <fcntl.h>
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client/src/actions/action_handler.hpp"
#include "client/src/actions/install_handlers.hpp"
#include "client/src/actions/log_handlers.hpp"
#include "client/src/logging/log_utils.hpp"
#include "client/tests/support/actions_test_support.hpp"
#include "client/tests/support/recording_sink.hpp"
#include "protocol/rtc_channel_message.hpp"
#include "tests/support/temp_folder.hpp"

namespace corvanes::actions {
namespace {
namespace log_actions_test {

using testing::dispatch;
using ::testing::ElementsAre;
using testing::FakeWindow;
using ::testing::IsEmpty;

// The same record a page would send, as plain text; it goes straight to dispatch, with no page or
// script between.
std::string request(std::string_view action, nlohmann::json payload) {
  return nlohmann::json{{"Version", "1.0"}, {"Action", action}, {"ActionType", "REQUEST"}, {"Payload", payload}}.dump();
}

// Only "warn", "error" and "fatal", in either letter case, change the level; the other levels
// tried, "Warning" and the empty one included, are logged as INFO. At level "info" a known phrase
// found in the message is logged alone, without the tag and the text around it.
TEST(PublishLog, LevelsAndPhrases) {
  install_page_action_handlers();
  auto& log = corvanes::testing::captured_log();
  // The captured log is shared by the tests of the process, so whatever earlier ones left is
  // dropped here.
  log.take();
  struct Row {
    std::string level;
    std::string message;
    std::string line;
  };
  // The phrase rows come in pairs: "x Allocating session for resource y" is cut down to its phrase
  // at "info" but kept whole at "error". The last row has braces and a percent sign to show that a
  // page's message is logged as text and not used as a format.
  const Row rows[] = {
      {"WARN", "w", "WARN [WEB_CLIENT]w"},
      {"warn", "w", "WARN [WEB_CLIENT]w"},
      {"Warning", "w", "INFO [WEB_CLIENT]w"},
      {"error", "x Allocating session for resource y", "ERROR [WEB_CLIENT]x Allocating session for resource y"},
      {"FATAL", "f", "ERROR [WEB_CLIENT]f"},
      {"info", "x Allocating session for resource y", "INFO Allocating session for resource"},
      // The first phrase of the list wins, wherever it stands in the text.
      {"Info", "Allocating session for resource; Received Stream context details from Mirel",
       "INFO Received Stream context details from Mirel"},
      {"info", "Setting up YRP-V2 session with input {}", "INFO Setting up YRP-V2 session with input"},
      {"info", "received platform details from mirel", "INFO [WEB_CLIENT]received platform details from mirel"},
      {"debug", "Received Platform details from Mirel", "INFO [WEB_CLIENT]Received Platform details from Mirel"},
      {"", "{} {:x} %s", "INFO [WEB_CLIENT]{} {:x} %s"},
  };
  FakeWindow window;
  for (const Row& row : rows) {
    dispatch(request("PUBLISH_LOG", {{"Message", row.message}, {"LogLevel", row.level}}), window);
    std::vector<corvanes::testing::LogEntry> entries = log.take();
    // ASSERT, since the lines below read entry 0. One entry for each row also shows that a message
    // is not logged both whole and as a phrase.
    ASSERT_EQ(entries.size(), 1u) << row.level << " " << row.message;
    EXPECT_EQ(entries[0].line(), row.line);
    EXPECT_EQ(entries[0].module_path, "client::action_handlers");
  }
  // Checked once for all rows, as nothing clears the window's list between them.
  EXPECT_THAT(window.sent, IsEmpty());
}

// The log folder under a temporary data folder, with old enough files in it.
class LogUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_page_action_handlers();
    // Must come before the folder is looked up, because this variable is what puts the log folder
    // under `data_`.
    g_setenv("XDG_DATA_HOME", data_.path().c_str(), TRUE);
    Result<std::string> folder = logging::log_utils::log_folder_path();
    ASSERT_TRUE(folder);
    folder_ = *folder;
    // Creates the log folder itself too, as the parent of "YRP", so the tests can write straight
    // into it.
    ASSERT_EQ(g_mkdir_with_parents((folder_ + "/YRP").c_str(), 0755), 0);
    ASSERT_EQ(g_mkdir_with_parents((folder_ + "/pcoip").c_str(), 0755), 0);
    // Drops what the set-up logged; the tests compare the full list of lines.
    corvanes::testing::captured_log().take();
  }
  // Otherwise later tests in the same process would go on using this test's folder.
  void TearDown() override { g_unsetenv("XDG_DATA_HOME"); }

  // Writes `content` to `path`, last modified three hours ago.
  static void write_old(const std::string& path, std::string_view content) {
    // The stream is closed at the end of this statement, before the times are set. Were it still
    // open, writing out its buffer later would make the file new again.
    std::ofstream(path, std::ios::binary) << content;
    make_old(path);
  }
  static void make_old(const std::string& path) {
    timespec times[2] = {{std::time(nullptr) - 3 * 3600, 0}, {std::time(nullptr) - 3 * 3600, 0}};
    // A failure here is recorded but ends only this helper; the calling test goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }

  // Clears the window's list first, so the result holds only what this request sent. It is
  // returned as a copy, which the next call does not change.
  std::vector<std::string> upload(std::string_view name) {
    window_.sent.clear();
    dispatch(request("LOG_UPLOAD_PUBLISH", {{"EligibleLogFileName", name}}), window_);
    return window_.sent;
  }

  // `bytes` is the list as it stands in the reply, such as "65,66", and may be empty. `name` is
  // put between the quotes without escaping, so it fits only names that need none in JSON.
  static std::string reply(std::string_view name, std::string_view bytes) {
    return fmt::format(
        R"({{"Version":"1.0","Action":"LOG_UPLOAD_PUBLISH","ActionType":"RESPONSE","Payload":{{"LogUploadFileName":"{}","LogUploadData":[{}]}}}})",
        name, bytes);
  }

  // The two folders are separate: the log folder lies under the first, while the second holds a
  // file that must not be reachable by any name.
  corvanes::testing::TempFolder data_;
  corvanes::testing::TempFolder outside_;
  std::string folder_;
  FakeWindow window_;
};

TEST_F(LogUploadTest, TriggerListsTheEligibleNames) {
  write_old(folder_ + "/client.log", "c");
  write_old(folder_ + "/YRP/yrp.log", "y");
  write_old(folder_ + "/pcoip/pcoip.log", "p");
  // Written without its time being set back, so it is too new to be listed. It can still be
  // uploaded by name, as a later test shows.
  std::ofstream(folder_ + "/young.log") << "too new";
  dispatch(request("TRIGGER_LOG_UPLOAD", "anything"), window_);
  EXPECT_THAT(
      window_.sent,
      ElementsAre(
          R"({"Version":"1.0","Action":"TRIGGER_LOG_UPLOAD","ActionType":"RESPONSE","Payload":{"ClientLogFiles":"client.log","ProtocolLogFiles":"yrp.log,pcoip.log"}})"));
  EXPECT_THAT(corvanes::testing::captured_log().take_lines(),
              ElementsAre("DEBUG Sending all local log file names to the web client"));
}

// "a.log" is in all three places and the "YRP" copy is the one sent; "b.log" is only in "pcoip"
// and "c.log" only at the top, so each place is read once. The empty "c.log" still gets a reply,
// with an empty list.
TEST_F(LogUploadTest, ReadsTheFirstFolderThatHasTheName) {
  write_old(folder_ + "/a.log", "top");
  write_old(folder_ + "/YRP/a.log", std::string("\x00\xff", 2));
  write_old(folder_ + "/pcoip/a.log", "pcoip");
  write_old(folder_ + "/pcoip/b.log", "AB");
  write_old(folder_ + "/c.log", "");
  EXPECT_THAT(upload("a.log"), ElementsAre(reply("a.log", "0,255")));
  EXPECT_THAT(upload("b.log"), ElementsAre(reply("b.log", "65,66")));
  EXPECT_THAT(upload("c.log"), ElementsAre(reply("c.log", "")));
  // A file bigger than one read.
  write_old(folder_ + "/big.log", std::string(20000, 'z'));
  std::vector<std::string> sent = upload("big.log");
  ASSERT_EQ(sent.size(), 1u);
  // The list has one number for each byte, so its size must be the file's size.
  EXPECT_EQ(nlohmann::json::parse(sent[0])["Payload"]["LogUploadData"].size(), 20000u);
  EXPECT_THAT(corvanes::testing::captured_log().take_lines(), IsEmpty());
}

TEST_F(LogUploadTest, RefusesAnythingButAPlainNameOfARegularFile) {
  write_old(outside_ / "secret", "secret");
  write_old(folder_ + "/YRP/inner.log", "inner");
  ASSERT_EQ(::symlink((outside_ / "secret").c_str(), (folder_ + "/link.log").c_str()), 0);
  // "link.log" is a link here as well as at the top, so the refusal expected below holds whichever
  // of the two is reached.
  ASSERT_EQ(::symlink((outside_ / "secret").c_str(), (folder_ + "/pcoip/link.log").c_str()), 0);
  // Nothing writes to this FIFO, so a plain blocking open for reading would hang the test. Getting
  // the warning shows that the handler does not wait on it.
  ASSERT_EQ(::mkfifo((folder_ + "/fifo.log").c_str(), 0600), 0);
  // Climbs four folders and then goes down into the last part of the outside folder's path: for a
  // folder named "abc" it is "../../../../abc/secret".
  const std::string relative_out = "../../../../" + outside_.path().substr(outside_.path().rfind('/') + 1) + "/secret";
  struct Row {
    std::string name;
    std::string line;  // the one line logged; empty for none
  };
  // The {:?} format quotes and escapes the name, which the row with a zero byte inside needs.
  auto not_plain = [](const std::string& name) {
    return fmt::format("WARN Not uploading {:?}: not a plain file name", name);
  };
  // The name with a zero byte is 11 bytes long: "inner.log", the zero and "x". Cut at the zero it
  // would be "inner.log", a file that exists and is answered below, so the row proves that the
  // whole name is checked. "secret" exists only outside the log folder and therefore behaves like
  // a missing file.
  const Row rows[] = {
      {"../x", not_plain("../x")},
      {relative_out, not_plain(relative_out)},
      {outside_ / "secret", not_plain(outside_ / "secret")},
      {".", not_plain(".")},
      {"..", not_plain("..")},
      {"", not_plain("")},
      {"YRP/inner.log", not_plain("YRP/inner.log")},
      {std::string("inner.log\0x", 11), not_plain(std::string("inner.log\0x", 11))},
      {"YRP", "WARN Not uploading \"YRP\": not a regular file"},
      {"fifo.log", "WARN Not uploading \"fifo.log\": not a regular file"},
      {"link.log", "WARN Not uploading \"link.log\": it is a symbolic link"},
      // A sub-folder's entry is the one read, even a link.
      {"secret", ""},
      {"missing.log", ""},
  };
  // Taking the lines empties the log, so each row is compared with its own lines only.
  for (const Row& row : rows) {
    EXPECT_THAT(upload(row.name), IsEmpty()) << row.name;
    std::vector<std::string> lines = corvanes::testing::captured_log().take_lines();
    if (row.line.empty()) {
      EXPECT_THAT(lines, IsEmpty()) << row.name;
    } else {
      EXPECT_THAT(lines, ElementsAre(row.line)) << row.name;
    }
  }
  // The plain name of the same file is answered.
  EXPECT_THAT(upload("inner.log"), ElementsAre(reply("inner.log", "105,110,110,101,114")));
}

// A file's age plays no part: today's log, written a moment ago, is the one a user sends.
TEST_F(LogUploadTest, ServesAFileWhateverItsAge) {
  // Both files are new, and the reply holds the bytes of "yrp" (121,114,112), so the "YRP" folder
  // comes first for new files too.
  std::ofstream(folder_ + "/young.log") << "now";
  std::ofstream(folder_ + "/YRP/young.log") << "yrp";
  EXPECT_THAT(upload("young.log"), ElementsAre(reply("young.log", "121,114,112")));
  EXPECT_THAT(corvanes::testing::captured_log().take_lines(), IsEmpty());
}

// A file that exists but cannot be opened gets no reply and no log line, as a missing one.
TEST_F(LogUploadTest, AFileThatCannotBeOpenedGetsNothing) {
  if (::geteuid() == 0) GTEST_SKIP() << "root opens a file without read permission";
  // Written before the permissions are removed, since afterwards it could not be opened for
  // writing either.
  write_old(folder_ + "/closed.log", "closed");
  ASSERT_EQ(::chmod((folder_ + "/closed.log").c_str(), 0), 0);
  EXPECT_THAT(upload("closed.log"), IsEmpty());
  EXPECT_THAT(corvanes::testing::captured_log().take_lines(), IsEmpty());
}

// Only a file far larger than any log is refused, rather than read whole into memory.
TEST_F(LogUploadTest, SizeLimit) {
  // Exactly at the limit is still served; the file further down is one byte larger and is refused.
  write_old(folder_ + "/at_limit.log", std::string(kUploadReadLimit, 'a'));
  std::vector<std::string> sent = upload("at_limit.log");
  ASSERT_EQ(sent.size(), 1u);
  const std::string prefix =
      R"({"Version":"1.0","Action":"LOG_UPLOAD_PUBLISH","ActionType":"RESPONSE","Payload":{"LogUploadFileName":"at_limit.log","LogUploadData":[97,)";
  EXPECT_EQ(sent[0].compare(0, prefix.size(), prefix), 0);
  // A list of n numbers has n - 1 commas. The other four follow the version, the action, the
  // action type and the file name. A file of 3 bytes would give 2 + 4 = 6.
  EXPECT_EQ(static_cast<std::uint64_t>(std::count(sent[0].begin(), sent[0].end(), ',')),
            kUploadReadLimit - 1 + 4);  // and the envelope's four
  EXPECT_THAT(corvanes::testing::captured_log().take_lines(), IsEmpty());

  write_old(folder_ + "/above.log", std::string(kUploadReadLimit + 1, 'a'));
  EXPECT_THAT(upload("above.log"), IsEmpty());
  EXPECT_THAT(corvanes::testing::captured_log().take_lines(),
              ElementsAre(fmt::format("WARN Not uploading \"above.log\": larger than {} bytes", kUploadReadLimit)));
}

TEST_F(LogUploadTest, WrongPayload) {
  // The payload is a bare string where an object is expected. The 7 bytes in the warning are the
  // five characters of the name and its two JSON quotes.
  dispatch(request("LOG_UPLOAD_PUBLISH", "a.log"), window_);
  EXPECT_THAT(window_.sent, IsEmpty());
  EXPECT_THAT(corvanes::testing::captured_log().take_lines(),
              ElementsAre("WARN Unknown payload while processing eligible file to upload = Str of 7 bytes for "
                          "LOG_UPLOAD_PUBLISH"));
}

}  // namespace log_actions_test
}  // namespace
}  // namespace corvanes::actions
