// TXT look-ups against a name server started by the test on a loopback port, with the
// resolver reading a configuration file the test writes.

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client/src/actions/action_handler.hpp"
#include "client/src/actions/install_handlers.hpp"
#include "client/src/network/dns_txt_lookup.hpp"
#include "client/tests/network/dns_responder.hpp"
#include "client/tests/support/actions_test_support.hpp"
#include "client/tests/support/recording_sink.hpp"
#include "protocol/rtc_channel_message.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/time_scale.hpp"

namespace corvanes::network {
namespace {

using testing::Behaviour;
using testing::DnsResponder;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::question_name;
using testing::record;
using testing::txt_data;
using testing::wire_name;

// Checks TXT look-ups at two levels, each test running its own DnsResponder. The DnsTest cases
// hand resolver options straight to resolve_txt_records and check the entries or the failure, some
// also the number of questions the server counted. The ResolveDnsRecordTest cases install the
// options with set_dns_resolver_options, send a JSON request through the action handler and
// compare the exact JSON reply, most also the log lines. The options must be set before dispatch,
// since the request itself carries only the domain and record type. The constants are DNS type
// numbers, which record() writes high byte first: kTxt becomes 0, 16.
constexpr std::uint16_t kTxt = 16;
constexpr std::uint16_t kCname = 5;
constexpr std::uint16_t kA = 1;

// Resolver options pointing at `server` through a configuration file of the test's own.
class DnsTest : public ::testing::Test {
 protected:
  // The temporary stream is closed at the end of its statement, so the file is complete before a
  // resolver reads it. Its nameserver line gives only the address; the port travels in the
  // options, so they must be built anew for every server. One try makes the question counts exact,
  // and 200 ms keeps the silent server's row short.
  DnsResolverOptions options_for(const DnsResponder& server) {
    std::ofstream(folder_ / "resolv.conf") << "nameserver 127.0.0.1\n";
    DnsResolverOptions options;
    options.resolv_conf_path = folder_ / "resolv.conf";
    options.server_port = server.port();
    options.timeout_ms = 200;
    options.tries = 1;
    return options;
  }

  // GoogleTest builds a new fixture for each test, so the folder is fresh per test, while rows
  // within one test overwrite the same resolv.conf.
  corvanes::testing::TempFolder folder_;
};

TEST_F(DnsTest, PresentationOfAnswerRecords) {
  struct Row {
    const char* what;
    std::vector<std::vector<std::uint8_t>> answers;
    std::vector<std::string> entries;
  };
  // The list of characters is needed because a string literal would end at the leading zero byte.
  // The bytes sit on both sides of the printable range: 0x1f and 0x7f are expected as escapes,
  // space and ~ as themselves. Escapes are three decimal digits, so 0x1f is \031 and 0xff is \255.
  const std::string bytes{'\0', '\x1f', ' ', '~', '\x7f', '\xff'};
  // Each entry is the owner without a final dot, a space, then the data, with character strings
  // joined by one space; an empty string therefore leaves a trailing space. An alias target does
  // keep its final dot. A type with no text form of its own is shown as \#, the byte count and the
  // bytes in hex, so 0x01 0xAB gives 2 01AB.
  const Row rows[] = {
      {"two strings", {record(question_name(), kTxt, txt_data({"v=spf1", "-all"}))}, {"spf.example.test v=spf1 -all"}},
      {"quote", {record(question_name(), kTxt, txt_data({R"(say "hi")"}))}, {R"(spf.example.test say \hi\)"}},
      {"backslash", {record(question_name(), kTxt, txt_data({R"(a\b)"}))}, {R"(spf.example.test a\\b)"}},
      {"other bytes", {record(question_name(), kTxt, txt_data({bytes}))}, {R"(spf.example.test \000\031 ~\127\255)"}},
      {"empty string", {record(question_name(), kTxt, txt_data({""}))}, {"spf.example.test "}},
      {"alias then its record",
       {record(question_name(), kCname, wire_name("target.example.test")),
        record(wire_name("target.example.test"), kTxt, txt_data({"k=v"}))},
       {"spf.example.test target.example.test.", "target.example.test k=v"}},
      {"address record", {record(question_name(), kA, {192, 0, 2, 1})}, {"spf.example.test 192.0.2.1"}},
      {"unknown type", {record(question_name(), 0xFF00, {0x01, 0xAB})}, {R"(spf.example.test \# 2 01AB)"}},
      {"no answer records", {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    DnsResponder server(Behaviour::Answer, 0, row.answers);
    Result<std::vector<std::string>> entries = resolve_txt_records("spf.example.test", options_for(server));
    ASSERT_TRUE(entries) << entries.error().message;
    EXPECT_THAT(*entries, ElementsAreArray(row.entries));
  }
}

TEST_F(DnsTest, NxDomainIsAnEmptyAnswer) {
  // Response code 3 is NXDOMAIN: the server sets byte 3 of the header to 0x83 and adds no records.
  // It must count as a successful look-up with nothing found, unlike the SERVFAIL row in
  // FailureRoads.
  DnsResponder server(Behaviour::Answer, 3);
  Result<std::vector<std::string>> entries = resolve_txt_records("none.example.test", options_for(server));
  ASSERT_TRUE(entries) << entries.error().message;
  EXPECT_THAT(*entries, IsEmpty());
}

TEST_F(DnsTest, TruncatedAnswerIsFetchedAgainOverTcp) {
  // Over UDP this server sets the truncation bit and sends no records; the record is added only to
  // the TCP reply. Seeing "big" thus proves the second fetch.
  DnsResponder server(Behaviour::Truncated, 0, {record(question_name(), kTxt, txt_data({"big"}))});
  Result<std::vector<std::string>> entries = resolve_txt_records("spf.example.test", options_for(server));
  ASSERT_TRUE(entries) << entries.error().message;
  EXPECT_THAT(*entries, ElementsAre("spf.example.test big"));
  // Reading the counters directly is enough here: the server counts a question before it replies,
  // and the look-up has already received both replies.
  EXPECT_GE(server.udp_questions.load(), 1);
  EXPECT_EQ(server.tcp_questions.load(), 1);
}

TEST_F(DnsTest, FailureRoads) {
  // A DNS label holds at most 63 bytes, so these two lengths lie on either side of the limit.
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  // 4 labels of 63 bytes and dots: 255 bytes of text, 257 bytes in wire form.
  const std::string too_long = label63 + "." + label63 + "." + label63 + "." + label63;
  // 3 labels of 63 and one of 61: 253 bytes of text, 255 in wire form.
  const std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  struct Row {
    std::string domain;
    Behaviour behaviour;
    bool resolves;
    int questions;  // how many questions reach the server
  };
  // Zero questions means the name was refused before anything was sent, although the server would
  // have answered. The two longest valid names resolve to an empty list, because the server is
  // given no records, and that still counts as success.
  const Row rows[] = {
      {"", Behaviour::Answer, false, 0},
      {"a..b", Behaviour::Answer, false, 0},
      {label64 + ".example.test", Behaviour::Answer, false, 0},
      {label63 + ".example.test", Behaviour::Answer, true, 1},
      {too_long, Behaviour::Answer, false, 0},
      {longest, Behaviour::Answer, true, 1},
      {"servfail.example.test", Behaviour::ServFail, false, 1},
      {"refused.example.test", Behaviour::Refused, false, 1},
      {"malformed.example.test", Behaviour::Malformed, false, 1},
      {"overlong.example.test", Behaviour::OverlongData, false, 1},
      {"silent.example.test", Behaviour::Silent, false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.domain);
    DnsResponder server(row.behaviour);
    Result<std::vector<std::string>> entries = resolve_txt_records(row.domain, options_for(server));
    EXPECT_EQ(static_cast<bool>(entries), row.resolves);
    // A plain load could run ahead of the serving thread, above all in the silent row, where no
    // reply shows that the question was read. If the thread fails to catch up the result is -1,
    // which matches no row.
    EXPECT_EQ(server.udp_questions_read(), row.questions);
  }
}

// Through the page-action handler with a stand-in window.
class ResolveDnsRecordTest : public DnsTest {
 protected:
  // Handlers must be installed before dispatch looks one up. Taking the log here drops earlier
  // lines, so the exact line lists compared later hold only this test's output.
  void SetUp() override {
    actions::install_page_action_handlers();
    corvanes::testing::captured_log().take();
  }
  // The options outlive the test that set them, so they go back to the defaults; otherwise a later
  // look-up would be pointed at a stopped server and a removed configuration file.
  void TearDown() override { set_dns_resolver_options({}); }

  // Sends one request the way a page would and returns the reply. The handler has to reply before
  // handle returns, since the sent messages are counted straight afterwards.
  std::string dispatch(std::string_view domain, std::string_view record_type) {
    std::string text = nlohmann::json{{"Version", "1.0"},
                                      {"Action", "RESOLVE_DNS_RECORD"},
                                      {"ActionType", "REQUEST"},
                                      {"Payload", {{"Domain", domain}, {"RecordType", record_type}}}}
                           .dump();
    Result<protocol::RTCChannelMessage> message = protocol::parse_rtc_channel_message_json(text);
    EXPECT_TRUE(message);
    std::unique_ptr<actions::ActionHandler> handler = actions::find_action_handler("RESOLVE_DNS_RECORD");
    EXPECT_TRUE(handler);
    actions::testing::FakeWindow window;
    handler->handle(*message, window);
    EXPECT_EQ(window.sent.size(), 1u);
    // With no reply the caller's comparison fails against an empty string, instead of front()
    // being called on an empty vector.
    return window.sent.empty() ? "" : window.sent.front();
  }
};

TEST_F(ResolveDnsRecordTest, RepliesRecordsWithDomainAsReceived) {
  DnsResponder server(Behaviour::Answer, 0, {record(question_name(), kTxt, txt_data({"v=spf1", "-all"}))});
  set_dns_resolver_options(options_for(server));
  struct Row {
    std::string domain;
    std::string record_type;
    std::string owner;
  };
  // The reply's Domain repeats the request exactly, final dot included, while the record's owner
  // loses the dot. Letter case survives in the owner because the answer's name is a pointer to
  // offset 12, the question the server copied from the query. Asking for "A" still yields TXT.
  const Row rows[] = {
      {"spf.example.test", "TXT", "spf.example.test"},
      {"spf.example.test.", "TXT", "spf.example.test"},
      {"Spf.Example.Test", "A", "Spf.Example.Test"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.domain);
    EXPECT_EQ(dispatch(row.domain, row.record_type),
              R"({"Version":"1.0","Action":"RESOLVE_DNS_RECORD","ActionType":"RESPONSE","Payload":{"Domain":")" +
                  row.domain + R"(","RecordType":"TXT","RawRecords":[")" + row.owner + R"( v=spf1 -all"]}})");
    // The question is TXT in class IN whatever the page asked for.
    std::vector<std::uint8_t> question = server.last_question();
    ASSERT_GE(question.size(), 4u);
    // Type and class are the last two 16-bit fields of a question: 0, 16 is TXT and 0, 1 is IN.
    // Counting from the end works only while the query carries nothing after its question, as the
    // server keeps every byte past the header.
    EXPECT_THAT(std::vector<std::uint8_t>(question.end() - 4, question.end()), ElementsAre(0, 16, 0, 1));
    EXPECT_THAT(corvanes::testing::captured_log().take_lines(),
                ElementsAre("INFO Resolving domain " + row.domain, "DEBUG domain name is resolved to 1 records"));
  }
}

TEST_F(ResolveDnsRecordTest, FailureRepliesEmptyActionFailure) {
  struct Row {
    Behaviour behaviour;
    std::string domain;
  };
  // The 64-byte label fails before a question is sent, so its server's behaviour plays no part;
  // the page must see the same reply as for a server's failure.
  const Row rows[] = {
      {Behaviour::ServFail, "servfail.example.test"},
      {Behaviour::ServFail, std::string(64, 'x') + ".test"},
      {Behaviour::Malformed, "malformed.example.test"},
      // A record whose data length runs past the end of the message is no record.
      {Behaviour::OverlongData, "overlong.example.test"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.domain);
    DnsResponder server(row.behaviour);
    set_dns_resolver_options(options_for(server));
    // The cause stays out of the reply: all three fields are empty strings, and the domain appears
    // only in the log.
    EXPECT_EQ(
        dispatch(row.domain, "TXT"),
        R"({"Version":"1.0","Action":"RESOLVE_DNS_RECORD","ActionType":"RESPONSE","Payload":{"ExceptionType":"","ErrorCode":"","ErrorMessage":""}})");
    EXPECT_THAT(corvanes::testing::captured_log().take_lines(),
                ElementsAre("INFO Resolving domain " + row.domain, "WARN Unable to resolve domain " + row.domain));
  }
}

// A name server that never answers is asked as often as the system's resolver would ask it (2
// attempts unless the configuration says otherwise), then the page gets the failure reply. The
// first time-out is shortened for the test; the configuration's attempts count.
TEST_F(ResolveDnsRecordTest, ASilentNameServerIsAskedAsOftenAsTheSystemResolverWould) {
  const char* saved = g_getenv("RES_OPTIONS");
  // Any value, even an empty one, skips the test, because only an unset variable gives a null
  // pointer.
  if (saved) GTEST_SKIP() << "RES_OPTIONS is set (" << saved << "): the attempts would be its own";
  // The first row relies on the default number of attempts. The last puts the options line before
  // the nameserver line, so the order of lines must not matter.
  const struct {
    const char* conf;
    int questions;
  } rows[] = {
      {"nameserver 127.0.0.1\n", 2},
      {"nameserver 127.0.0.1\noptions attempts:1\n", 1},
      {"options timeout:1 attempts:3\nnameserver 127.0.0.1\n", 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.conf);
    DnsResponder server(Behaviour::Silent);
    std::ofstream(folder_ / "resolv.conf") << row.conf;
    DnsResolverOptions options;
    options.resolv_conf_path = folder_ / "resolv.conf";
    options.server_port = server.port();
    // Unlike options_for, this leaves tries unset, so that the number of attempts comes from the
    // file.
    options.timeout_ms = 100;
    set_dns_resolver_options(options);
    EXPECT_EQ(
        dispatch("silent.example.test", "TXT"),
        R"({"Version":"1.0","Action":"RESOLVE_DNS_RECORD","ActionType":"RESPONSE","Payload":{"ExceptionType":"","ErrorCode":"","ErrorMessage":""}})");
    EXPECT_EQ(server.udp_questions_read(), row.questions);
    // Time-outs must not lead to a TCP attempt; only a truncated reply does that in these tests.
    EXPECT_EQ(server.tcp_questions.load(), 0);
    EXPECT_THAT(
        corvanes::testing::captured_log().take_lines(),
        ElementsAre("INFO Resolving domain silent.example.test", "WARN Unable to resolve domain silent.example.test"));
  }
}

// The time-out of the resolver configuration reaches the resolver when nothing else sets one: a
// name server that answers only after three seconds is given up after the configuration's one
// second (with the default of five seconds its late answer would be taken), asked once, as its
// one attempt says.
TEST_F(ResolveDnsRecordTest, TheConfigurationsTimeOutGivesUpBeforeALateAnswer) {
  const char* saved = g_getenv("RES_OPTIONS");
  if (saved) GTEST_SKIP() << "RES_OPTIONS is set (" << saved << "): the time-out would be its own";
  // The late reply holds a valid record, so a resolver that waited the three seconds would produce
  // a success reply and fail the comparison below. An answer still pending when the server is
  // destroyed is dropped.
  DnsResponder server(Behaviour::Late, 0, {record(question_name(), kTxt, txt_data({"late"}))});
  std::ofstream(folder_ / "resolv.conf") << "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
  DnsResolverOptions options;
  options.resolv_conf_path = folder_ / "resolv.conf";
  options.server_port = server.port();
  // Neither timeout_ms nor tries is set; setting either would hide the file's value, which is what
  // this test is about.
  set_dns_resolver_options(options);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(
      dispatch("late.example.test", "TXT"),
      R"({"Version":"1.0","Action":"RESOLVE_DNS_RECORD","ActionType":"RESPONSE","Payload":{"ExceptionType":"","ErrorCode":"","ErrorMessage":""}})");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(server.udp_questions_read(), 1);
  EXPECT_EQ(server.tcp_questions.load(), 0);
  // Only a safety net: the reply comes well before the late answer would have.
  EXPECT_LT(waited, corvanes::testing::scaled(std::chrono::seconds(5)));
  EXPECT_THAT(
      corvanes::testing::captured_log().take_lines(),
      ElementsAre("INFO Resolving domain late.example.test", "WARN Unable to resolve domain late.example.test"));
}

TEST_F(ResolveDnsRecordTest, NoTxtRecordsRepliesEmptyList) {
  // Through the handler, NXDOMAIN must give a normal response with an empty RawRecords list, not
  // the failure reply with its empty exception fields.
  DnsResponder server(Behaviour::Answer, 3);
  set_dns_resolver_options(options_for(server));
  EXPECT_EQ(
      dispatch("none.example.test", "TXT"),
      R"({"Version":"1.0","Action":"RESOLVE_DNS_RECORD","ActionType":"RESPONSE","Payload":{"Domain":"none.example.test","RecordType":"TXT","RawRecords":[]}})");
}

}  // namespace
}  // namespace corvanes::network
