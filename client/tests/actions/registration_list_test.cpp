// MIGRATE_REGISTRATION_CODES with the saved list under a temporary home folder.

#include "client/src/actions/registration_list.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "client/src/actions/install_handlers.hpp"
#include "client/tests/support/actions_test_support.hpp"
#include "client/tests/support/recording_sink.hpp"
#include "tests/support/temp_folder.hpp"

namespace corvanes::actions {
namespace {

using ::testing::ElementsAre;
using testing::FakeWindow;
using ::testing::IsEmpty;

// Checks how saved registration codes are read from a JSON file and returned to the page. Each
// test gets a temporary home folder, writes the list file there, sends this request through the
// registered handler and compares the reply. Two tests also confirm that the file is left
// unchanged. HOME belongs to the whole process, so it is put back after each test.
constexpr const char* kRequest =
    R"({"Version":"1.0","Action":"MIGRATE_REGISTRATION_CODES","ActionType":"REQUEST","Payload":[]})";

class RegistrationListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_page_action_handlers();
    const char* home = g_getenv("HOME");
    // Stays empty when HOME was not set, so that TearDown can unset it again instead of leaving an
    // empty value.
    if (home) saved_home_ = home;
    g_setenv("HOME", home_.path().c_str(), TRUE);
    folder_ = home_.path() + "/.local/share/Ostrel Web Services/Ostrel Corvanes";
    // Only the folder is made. The list file itself is missing until a test writes it.
    ASSERT_EQ(g_mkdir_with_parents(folder_.c_str(), 0755), 0);
    path_ = folder_ + "/RegistrationList.json";
    corvanes::testing::captured_log().take();
  }
  void TearDown() override {
    if (saved_home_)
      g_setenv("HOME", saved_home_->c_str(), TRUE);
    else
      g_unsetenv("HOME");
  }

  // The reply's list of codes, after checking the envelope.
  nlohmann::json migrate() {
    // A new window for every call, so the count of one message holds when a test calls this
    // repeatedly.
    FakeWindow window;
    Result<protocol::RTCChannelMessage> message = protocol::parse_rtc_channel_message_json(kRequest);
    EXPECT_TRUE(message);
    find_action_handler("MIGRATE_REGISTRATION_CODES")->handle(*message, window);
    EXPECT_EQ(window.sent.size(), 1u);
    if (window.sent.size() != 1) return nullptr;
    nlohmann::json reply = nlohmann::json::parse(window.sent[0]);
    EXPECT_EQ(reply["Version"], "1.0");
    EXPECT_EQ(reply["Action"], "MIGRATE_REGISTRATION_CODES");
    EXPECT_EQ(reply["ActionType"], "RESPONSE");
    return reply["Payload"]["RegistrationCodes"];
  }
  // Replaces the whole file. The stream is a temporary and closes at the end of the statement, so
  // the handler reads complete content.
  void write(std::string_view text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string content() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }

  corvanes::testing::TempFolder home_;
  std::optional<std::string> saved_home_;
  std::string folder_;
  std::string path_;
};

// Compares the raw text of the reply, since parsing it as migrate() does would hide the order of
// the keys and the exact escaping.
TEST_F(RegistrationListTest, ReplyWrittenExactly) {
  // Once decoded, the description is O'Neil \" x. The alias gets a backslash before the
  // apostrophe, the backslash and the quote, giving O\'Neil \\\" x, and JSON encoding then escapes
  // that text once more. This is why the expected reply shows seven backslashes before the quote.
  const std::string list =
      R"([{"RegistrationCode":"ABCDEFGHIJKL","CustomDescription":"O'Neil \\\" x","RegionKey":"abcde",)"
      R"("RememberMeSetting":{"AdminSetting":true,"LocalSetting":false}}])";
  write(list);
  FakeWindow window;
  Result<protocol::RTCChannelMessage> message = protocol::parse_rtc_channel_message_json(kRequest);
  ASSERT_TRUE(message);
  find_action_handler("MIGRATE_REGISTRATION_CODES")->handle(*message, window);
  EXPECT_THAT(
      window.sent,
      ElementsAre(
          R"({"Version":"1.0","Action":"MIGRATE_REGISTRATION_CODES","ActionType":"RESPONSE","Payload":{"RegistrationCodes":[{"Name":"ABCDEFGHIJKL","Alias":"O\\'Neil \\\\\\\" x","RegionKey":"abcde","IsRememberMeLocalSetting":false,"IsRememberMeAdminSetting":true}]}})"));
  // Despite its name, the request leaves the file as it was, byte for byte.
  EXPECT_EQ(content(), list);
  EXPECT_THAT(corvanes::testing::captured_log().take_lines(), IsEmpty());
}

TEST_F(RegistrationListTest, WhatTheFileHoldsDecidesTheList) {
  EXPECT_EQ(migrate(), nlohmann::json::array()) << "no file";
  // Broken JSON, a top level that is not an array, and an array without objects all give an empty
  // list. The last text is a well-formed entry, but it does not stand inside an array.
  for (std::string_view text : {"{}", "", "[", "null", R"("x")", "[1, null, [], \"ABCDEFGHIJKL\"]",
                                R"({"RegistrationCode":"ABCDEFGHIJKL","RegionKey":"abcde"})"}) {
    write(text);
    EXPECT_EQ(migrate(), nlohmann::json::array()) << text;
    // Even content that cannot be used is neither repaired nor removed.
    EXPECT_EQ(content(), text);
  }
}

TEST_F(RegistrationListTest, OnlyRegularFilesAreRead) {
  ASSERT_EQ(g_mkdir(path_.c_str(), 0755), 0);
  EXPECT_EQ(migrate(), nlohmann::json::array()) << "a folder";
  // Frees the name for the FIFO, which cannot be made while the folder is there.
  ASSERT_EQ(g_rmdir(path_.c_str()), 0);
  // A FIFO with no writer would block a plain open for ever.
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  EXPECT_EQ(migrate(), nlohmann::json::array()) << "a FIFO";
}

TEST_F(RegistrationListTest, EntryRules) {
  struct Row {
    nlohmann::json entry;
    bool kept;
  };
  // Without a region the key is left out entirely, which is not the same as an empty string.
  auto entry = [](std::string code, std::string description, std::optional<std::string> region) {
    nlohmann::json e = {{"RegistrationCode", code}, {"CustomDescription", description}};
    if (region) e["RegionKey"] = *region;
    return e;
  };
  // The rows bracket each limit. Codes of 12 and 14 characters pass, 11 and 15 do not; a plus sign
  // is accepted, a hyphen or slash is not. Region keys of 5 and 7 letters pass, while 4, 8 or a
  // digit inside fail. A description may have 20 characters but not 21. A region that is not a
  // string drops the entry, whereas such a description only empties the alias.
  const Row rows[] = {
      {entry("ABCDEFGHIJKL", "sixsix", "abcde"), true},
      {entry("ABCDEFGHIJK", "", "abcde"), false},
      {entry("AB+DE0GHIJ9L12", "", "abcdefg"), true},
      {entry("ABCDEFGHIJKLMNO", "", "abcde"), false},
      {entry("ABCDEF-HIJKL", "", "abcde"), false},
      {entry("ABCDEF/HIJKL", "", "abcde"), false},
      {entry("ABCDEFGHIJKL", "", "abcd"), false},
      {entry("ABCDEFGHIJKL", "", "abcdefgh"), false},
      {entry("ABCDEFGHIJKL", "", "abc1e"), false},
      {entry("ABCDEFGHIJKL", "", std::nullopt), false},
      {entry("ABCDEFGHIJKL", std::string(20, 'd'), "abcde"), true},
      {entry("ABCDEFGHIJKL", std::string(21, 'd'), "abcde"), false},
      {entry("ABCDEFGHIJKL", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "abcde"), true},
      {{{"RegistrationCode", "ABCDEFGHIJKL"}, {"RegionKey", 12345}}, false},
      {{{"RegistrationCode", "ABCDEFGHIJKL"}, {"RegionKey", "abcde"}, {"CustomDescription", 5}}, true},
  };
  nlohmann::json list = nlohmann::json::array();
  nlohmann::json expected = nlohmann::json::array();
  for (const Row& row : rows) {
    list.push_back(row.entry);
    if (!row.kept) continue;
    // Kept entries appear in file order. The alias is the description if that is a string, else
    // empty. A new kept row must contain CustomDescription, because looking up a missing key in a
    // const object is not allowed.
    expected.push_back(
        {{"Name", row.entry["RegistrationCode"]},
         {"Alias", row.entry.value("CustomDescription", nlohmann::json("")).is_string() ? row.entry["CustomDescription"]
                                                                                        : nlohmann::json("")},
         {"RegionKey", row.entry["RegionKey"]},
         {"IsRememberMeLocalSetting", false},
         {"IsRememberMeAdminSetting", false}});
  }
  // Flags: only true booleans inside the nested object count.
  list.push_back({{"RegistrationCode", "FLAGSFLAGSFL"},
                  {"RegionKey", "abcde"},
                  {"RememberMeSetting", {{"LocalSetting", true}, {"AdminSetting", "true"}}}});
  // The code has 12 characters and the region 5, so the entry passes the rules above and only its
  // flags are in question. Its missing description gives an empty alias.
  expected.push_back({{"Name", "FLAGSFLAGSFL"},
                      {"Alias", ""},
                      {"RegionKey", "abcde"},
                      {"IsRememberMeLocalSetting", true},
                      {"IsRememberMeAdminSetting", false}});
  // All entries go into one file, so the comparison also shows that a refused entry does not stop
  // the ones after it.
  write(list.dump());
  EXPECT_EQ(migrate(), expected);
}

}  // namespace
}  // namespace corvanes::actions
