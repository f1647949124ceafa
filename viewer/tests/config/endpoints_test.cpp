// Extended endpoints: the JSON reader's rules, the validity checks, the order kept, the lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/src/config/vyx_endpoint.hpp"
#include "viewer/tests/config/config_fixture.hpp"
#include "viewer/tests/config/config_log.hpp"

namespace viewer::config::testing {
namespace {

// Feeds endpoint lists as JSON text to a connection config and checks both the endpoints returned
// and the lines logged. The helper here builds one object whose hostname is "h" followed by the
// port, so a kept entry can be told by its name. The fixture's read() stores the text, empties the
// log and then parses, which leaves the log with the lines of that parse alone. Text that does not
// parse yields no endpoints and one warning; in a list that parses, each invalid endpoint is
// dropped with two info lines. The last two tests use the endpoint type without a config.
std::string endpoint_json(std::string_view transport, std::string_view port, std::string_view ip = "IPv4",
                          std::string_view extra = "") {
  // Doubled braces print as single ones. The extra text lands just before the closing brace, so it
  // has to start with a comma. Error columns further down depend on the exact length of this text:
  // QUIC with port 443 gives 90 characters.
  return fmt::format(R"({{"transport":"{}","port":"{}","hostname":"h{}","ip_version":"{}","gateway_type":"g"{}}})",
                     transport, port, port, ip, extra);
}

class EndpointsTest : public ConfigTest {
 protected:
  std::vector<VyxEndpoint> read(std::string_view text) {
    // emplace() replaces the text of an earlier call, so one config can serve a whole table of
    // rows.
    config_.fields.extended_vyx_endpoints.emplace(text);
    log_.take();
    return config_.extended_endpoints();
  }
  // Declared before config_, so it is constructed first and destroyed last.
  ConfigLog log_;
  ConnectionConfig config_;
};

TEST_F(EndpointsTest, UnsetOrAnEmptyArrayIsSilent) {
  log_.take();
  EXPECT_TRUE(config_.extended_endpoints().empty());
  EXPECT_TRUE(read("[]").empty());
  // Whitespace inside the brackets and after the list is not trailing content; compare the "] x"
  // row in the next test.
  EXPECT_TRUE(read(" [ ] \n").empty());
  EXPECT_TRUE(log_.take().empty());
}

// An empty string counts as a set value and gets the end-of-input warning, unlike the unset field
// in the test above.
TEST_F(EndpointsTest, AnUnreadableListIsDiscardedWithOneWarning) {
  const std::string valid = endpoint_json("QUIC", "443");
  struct Row {
    std::string text;
    const char* message;
  };
  // Columns count characters from 1 and point at where reading stopped. With the 90-character
  // object, "[" + valid + "] x" has its bracket at 92, a space at 93 and the x at 94; "[" + valid
  // + ",]" has the comma at 92 and the offending bracket at 93. For the number 443 the column is
  // that of its last digit, 31.
  const std::vector<Row> rows = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"[" + valid + "] x", "trailing characters at line 1 column 94"},
      {R"([{"transport":"QUIC","port":443,"hostname":"h","ip_version":"IPv4","gateway_type":"g"}])",
       "invalid type: integer `443`, expected a string at line 1 column 31"},
      {R"([{"transport":"QUIC","port":"1","hostname":"h","ip_version":"IPv4","gatewayType":"g","gateway_type":"g"}])",
       "duplicate field `gateway_type` at line 1 column 99"},
      {R"([{"transport":"TCP","port":"1","hostname":"h","ip_version":"IPv4","gateway_type":"g","gatewayAuthToken":"a","gateway_auth_token":"b"}])",
       "duplicate field `gateway_auth_token` at line 1 column 128"},
      {R"([{"transport":"TCP","port":"1","hostname":"h","gateway_type":"g"}])",
       "missing field `ip_version` at line 1 column 65"},
      {R"([["QUIC","1","h",null,null,null,"IPv4"]])",
       "invalid length 7, expected struct VyxEndpoint with 8 elements at line 1 column 39"},
      {R"([["QUIC","1","h",null,null,null,"IPv4","g","x"]])", "trailing characters at line 1 column 44"},
      // An endpoint holds a gateway token: a string in its place is not quoted, whatever it holds.
      {R"(["QUIC"])", "invalid type: string \"<redacted>\", expected struct VyxEndpoint at line 1 column 7"},
      {"[" + valid + ",]", "trailing comma at line 1 column 93"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_TRUE(read(row.text).empty());
    // Comparing the whole list also proves that no second line was logged, for instance by a
    // validity check on a partly read list.
    EXPECT_EQ(log_.take(),
              std::vector<std::string>{std::string("WARNING Failed to parse extended-vyx-endpoints from JSON: ") +
                                       row.message});
  }
}

TEST_F(EndpointsTest, BothKeySpellingsUnknownKeysAndTheArrayForm) {
  // The first object uses the camelCase keys and an unknown key with a nested value, which is
  // skipped. The second uses the underscore keys. The third is an array, read by position:
  // transport, port, hostname, token, TCP port, TCP hostname, IP version, gateway type.
  auto endpoints = read(R"([{"transport":"QUIC","port":"443","hostname":"a","gatewayAuthToken":"t1","tcpPort":"8443",)"
                        R"("tcpHostname":"ta","ipVersion":"IPv6","gatewayType":"g1","color":{"x":[1,2]}},)"
                        R"({"transport":"TCP","port":"+80","hostname":"b","gateway_auth_token":"t2","tcp_port":null,)"
                        R"("ip_version":"IPv4","gateway_type":"g2"},)"
                        R"(["QUIC","1","c",null,"9","tc","IPv4","g3"]])");
  ASSERT_EQ(endpoints.size(), 3u);
  EXPECT_EQ(endpoints[0].gateway_auth_token->as_str(), "t1");
  EXPECT_EQ(endpoints[0].tcp_port, "8443");
  EXPECT_EQ(endpoints[0].tcp_hostname, "ta");
  EXPECT_EQ(endpoints[0].ip_version, "IPv6");
  EXPECT_EQ(endpoints[0].gateway_type, "g1");
  EXPECT_EQ(endpoints[1].gateway_auth_token->as_str(), "t2");
  // An explicit null reads the same as an absent key, which is why tcp_hostname, left out of this
  // object, gives nullopt too.
  EXPECT_EQ(endpoints[1].tcp_port, std::nullopt);
  EXPECT_EQ(endpoints[1].tcp_hostname, std::nullopt);
  EXPECT_EQ(endpoints[2].hostname, "c");
  EXPECT_EQ(endpoints[2].gateway_auth_token, std::nullopt);
  EXPECT_EQ(endpoints[2].tcp_port, "9");
  EXPECT_TRUE(log_.take().empty());
}

TEST_F(EndpointsTest, ValidityChecksInOrderWithTheirLines) {
  struct Row {
    std::string transport, port, ip;
    const char* failure;  // nullptr: valid
  };
  // Transport is checked first, then port, then IP version, and the first failure ends the check:
  // "UDP" with port "bad" and version "x" reports the transport alone. A port may have one leading
  // plus and leading zeros and must lie in 0 to 65535, so "+443" and "00443" pass while "++1" and
  // "65536" fail. Transport and version names are case-sensitive.
  const std::vector<Row> rows = {
      {"QUIC", "443", "IPv4", nullptr},
      {"TCP", "0", "IPv6", nullptr},
      {"TCP", "65535", "IPv4", nullptr},
      {"TCP", "+443", "IPv4", nullptr},
      {"TCP", "00443", "IPv4", nullptr},
      {"quic", "443", "IPv4", "Found VyxEndpoint not valid (transport 'quic')"},
      {"UDP", "bad", "x", "Found VyxEndpoint not valid (transport 'UDP')"},
      {"TCP", "65536", "IPv4", "Found VyxEndpoint not valid (port '65536')"},
      {"TCP", "70000", "IPv4", "Found VyxEndpoint not valid (port '70000')"},
      {"TCP", " 443", "IPv4", "Found VyxEndpoint not valid (port ' 443')"},
      {"TCP", "443 ", "IPv4", "Found VyxEndpoint not valid (port '443 ')"},
      {"TCP", "++1", "IPv4", "Found VyxEndpoint not valid (port '++1')"},
      {"TCP", "+", "IPv4", "Found VyxEndpoint not valid (port '+')"},
      {"TCP", "-1", "IPv4", "Found VyxEndpoint not valid (port '-1')"},
      {"TCP", "", "IPv4", "Found VyxEndpoint not valid (port '')"},
      {"TCP", "99999999999999999999", "IPv4", "Found VyxEndpoint not valid (port '99999999999999999999')"},
      {"TCP", "443", "ipv4", "Found VyxEndpoint not valid (ip version 'ipv4')"},
      {"TCP", "443", "IPv5", "Found VyxEndpoint not valid (ip version 'IPv5')"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.transport + "/" + row.port + "/" + row.ip);
    // Aggregate initialisation follows the member order, so reordering the members of VyxEndpoint
    // would change what these rows test.
    VyxEndpoint endpoint{row.transport, row.port, "h", std::nullopt, std::nullopt, std::nullopt, row.ip, "g"};
    log_.take();
    EXPECT_EQ(endpoint.is_valid(), row.failure == nullptr);
    // Stays empty for a valid endpoint, which must log nothing.
    std::vector<std::string> expected;
    if (row.failure) expected.push_back(std::string("INFO ") + row.failure);
    EXPECT_EQ(log_.take(), expected);
  }
}

TEST_F(EndpointsTest, InvalidEndpointsAreDroppedAndTheOrderKept) {
  // Entries 1 and 3 are valid; entry 2 fails on the lower-case transport and entry 4 on the
  // lower-case IP version.
  auto endpoints = read("[" + endpoint_json("QUIC", "1") + "," + endpoint_json("quic", "2") + "," +
                        endpoint_json("TCP", "3") + "," + endpoint_json("TCP", "4", "ipv6") + "]");
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_EQ(endpoints[0].hostname, "h1");
  EXPECT_EQ(endpoints[1].hostname, "h3");
  // The reason comes from is_valid() and the discard line follows it, pair by pair, so each
  // endpoint is judged and reported before the next one.
  EXPECT_EQ(log_.take(),
            (std::vector<std::string>{
                "INFO Found VyxEndpoint not valid (transport 'quic')",
                "INFO Endpoint VyxEndpoint { transport: \"quic\", port: \"2\", hostname: \"h2\", gateway_auth_token: "
                "None, tcp_port: None, tcp_hostname: None, ip_version: \"IPv4\", gateway_type: \"g\" } is invalid. "
                "Discarded",
                "INFO Found VyxEndpoint not valid (ip version 'ipv6')",
                "INFO Endpoint VyxEndpoint { transport: \"TCP\", port: \"4\", hostname: \"h4\", gateway_auth_token: "
                "None, tcp_port: None, tcp_hostname: None, ip_version: \"ipv6\", gateway_type: \"g\" } is invalid. "
                "Discarded"}));
}

TEST(VyxEndpointText, QuotesBackslashesControlsAndTheRedactedToken) {
  VyxEndpoint endpoint{"Q\"U", "a\\b", "line\nbreak\t\x01", corvanes::SecretText("gw-secret"), "8443", std::nullopt,
                       "IPv4", "\x7f"};
  EXPECT_EQ(endpoint.diagnostic_text(),
            "VyxEndpoint { transport: \"Q\\\"U\", port: \"a\\\\b\", hostname: \"line\\nbreak\\t\\u{1}\", "
            "gateway_auth_token: Some(<redacted>), tcp_port: Some(\"8443\"), tcp_hostname: None, "
            "ip_version: \"IPv4\", gateway_type: \"\\u{7f}\" }");
}

TEST(VyxEndpointText, ACopyIsDeep) {
  VyxEndpoint endpoint{"QUIC", "1", "h", corvanes::SecretText("t"), "2", "th", "IPv4", "g"};
  VyxEndpoint copy = endpoint;
  // assign() changes the token in place. Had the copy shared its storage, it would now read
  // "changed" as well; replacing the whole optional would not reveal that.
  endpoint.gateway_auth_token->assign("changed");
  endpoint.hostname = "x";
  EXPECT_EQ(copy.gateway_auth_token->as_str(), "t");
  EXPECT_EQ(copy.hostname, "h");
}

}  // namespace
}  // namespace viewer::config::testing
