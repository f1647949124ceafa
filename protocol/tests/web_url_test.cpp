// URL hosts and ports as browsers read them: the shared URL reader against the web platform
// tests' URL data (data/urltestdata.json, under the licence in data/urltestdata.LICENSE.md),
// and the forms the client depends on.

#include "protocol/web_url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/glib/unique.hpp"
#include "protocol/proxy_setting.hpp"

namespace corvanes::protocol {
namespace {

// Inputs of the data that the client deliberately reads otherwise, each with its reason. None
// at present: every selected case reads as the data says. (The client's one known difference,
// a non-ASCII label too long for DNS, has no case in the data; UrlHost.SpecialAndOpaqueForms
// pins it.) An entry whose input leaves the data fails the test, so the table stays current.
const std::map<std::string, std::string>& exclusions() {
  static const std::map<std::string, std::string> table{};
  return table;
}

struct DataCase {
  std::string input;
  std::string base;  // "" without one
  bool failure = false;
  std::string hostname;
  std::string port;
  std::string host;  // hostname, and ":" port when there is one
};

// The scheme as the reader sees it: after the controls and spaces around the text and the tabs
// and line breaks in it are gone, a letter and then letters, digits, "+", "-" or ".", before ":".
std::optional<std::string> scheme_of(std::string_view text, std::string* after = nullptr) {
  std::string clean;
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
  for (char c : text.substr(b, e - b))
    if (c != '\t' && c != '\n' && c != '\r') clean += c;
  std::size_t colon = clean.find(':');
  if (colon == std::string::npos || colon == 0 || !g_ascii_isalpha(clean[0])) return std::nullopt;
  std::string scheme;
  for (char c : clean.substr(0, colon)) {
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme += g_ascii_tolower(c);
  }
  if (after) *after = clean.substr(colon + 1);
  return scheme;
}

// The data's text with each lone surrogate escape (which no UTF-8 text can hold) replaced by
// U+FFFD, as a browser replaces it before its URL parser sees the text.
std::string without_lone_surrogates(const std::string& json) {
  auto hex4 = [&json](std::size_t at) -> int {
    if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u') return -1;
    int value = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
      int digit = g_ascii_xdigit_value(json[i]);
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  };
  std::string out;
  for (std::size_t i = 0; i < json.size();) {
    if (json[i] != '\\') {
      out += json[i++];
      continue;
    }
    int unit = hex4(i);
    if (unit < 0) {  // another escape: copied whole
      out.append(json, i, 2);
      i += 2;
    } else if (unit >= 0xD800 && unit <= 0xDBFF && hex4(i + 6) >= 0xDC00 && hex4(i + 6) <= 0xDFFF) {
      out.append(json, i, 12);
      i += 12;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.append(json, i, 6);
      i += 6;
    }
  }
  return out;
}

// The cases whose input is an absolute URL of a `wanted` scheme and whose base plays no part:
// none, or one of another scheme, or an input that starts its authority with "//" itself.
std::vector<DataCase> load_cases(const std::function<bool(const std::string&)>& wanted) {
  std::ifstream file(URL_TEST_DATA);
  EXPECT_TRUE(file.good()) << URL_TEST_DATA;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  nlohmann::json data = nlohmann::json::parse(without_lone_surrogates(text));
  std::vector<DataCase> cases;
  for (const auto& entry : data) {
    if (!entry.is_object()) continue;  // comments
    DataCase c;
    c.input = entry.at("input").get<std::string>();
    if (entry.contains("base") && entry.at("base").is_string()) c.base = entry.at("base").get<std::string>();
    std::string after;
    auto scheme = scheme_of(c.input, &after);
    if (!scheme || !wanted(*scheme)) continue;
    if (!c.base.empty() && scheme_of(c.base) == scheme && !after.starts_with("//")) continue;
    c.failure = entry.value("failure", false);
    if (!c.failure) {
      c.hostname = entry.at("hostname").get<std::string>();
      c.port = entry.at("port").get<std::string>();
      c.host = entry.at("host").get<std::string>();
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

std::string describe(const Result<WebUrl>& url) {
  if (!url) return "failure (" + url.error().message + ")";
  return "host \"" + url->host.value_or("") + "\" port \"" + (url->port ? std::to_string(*url->port) : "") + "\"";
}

std::string expected(const DataCase& c) {
  return c.failure ? std::string("failure") : "host \"" + c.hostname + "\" port \"" + c.port + "\"";
}

std::string shown(const std::string& input) {
  glib::Unique<gchar> escaped(g_strescape(input.c_str(), nullptr));
  return std::string("\"") + escaped.get() + "\"";
}

TEST(WebUrlData, SpecialSchemesReadHostsAndPortsAsTheData) {
  // http, https, ws, wss and ftp; the client has no file URLs.
  const std::set<std::string> schemes{"http", "https", "ws", "wss", "ftp"};
  std::vector<DataCase> cases = load_cases([&](const std::string& scheme) { return schemes.contains(scheme); });
  ASSERT_GE(cases.size(), 300u) << "the data or its selection went missing";
  std::set<std::string> excluded_seen;
  for (const DataCase& c : cases) {
    if (exclusions().contains(c.input)) {
      excluded_seen.insert(c.input);
      continue;
    }
    auto url = WebUrl::parse(c.input);
    std::string got = url ? describe(url) : std::string("failure");
    EXPECT_EQ(got, expected(c)) << shown(c.input) << (url ? "" : " " + describe(url));
  }
  for (const auto& [input, reason] : exclusions())
    EXPECT_TRUE(excluded_seen.contains(input)) << "excluded input no longer in the data: " << shown(input);
}

TEST(WebUrlData, HttpCasesGiveTheSameProxyHostAndPort) {
  int port_zero_rows = 0;
  for (const DataCase& c : load_cases([](const std::string& scheme) { return scheme == "http"; })) {
    if (exclusions().contains(c.input)) continue;
    auto proxy = ProxySetting::parse(c.input);
    if (c.failure) {
      EXPECT_FALSE(proxy.ok()) << shown(c.input);
      continue;
    }
    if (!proxy.ok()) {
      ADD_FAILURE() << shown(c.input) << " " << proxy.error().message;
      continue;
    }
    EXPECT_EQ(proxy->kind, ProxyKind::Http);
    EXPECT_EQ(proxy->host, c.hostname) << shown(c.input);
    // The proxy's port 0 means no port: the rows whose URL keeps a port "0" give a proxy
    // without one (port 0, left out of its text form); every other row keeps the URL's port.
    const bool port_zero = c.port == "0";
    if (port_zero) ++port_zero_rows;
    EXPECT_EQ(proxy->port, c.port.empty() || port_zero ? 0 : std::stoi(c.port)) << shown(c.input);
    EXPECT_EQ(proxy->to_proxy_string(), "http://" + (port_zero ? c.hostname : c.host)) << shown(c.input);
  }
  // "http://f:0/c" and "http://f:00000000000000/c" in the data
  EXPECT_GE(port_zero_rows, 2) << "the rows with a port 0 went missing from the data";
}

TEST(WebUrlData, OtherSchemesKeepTheirHostsAsWritten) {
  // Launch URIs have a scheme of their own; such a host is opaque text.
  auto cases = load_cases([](const std::string& scheme) { return !is_special_scheme(scheme); });
  ASSERT_GE(cases.size(), 50u) << "the data or its selection went missing";
  for (const DataCase& c : cases) {
    if (exclusions().contains(c.input)) continue;
    auto url = WebUrl::parse(c.input);
    std::string got = url ? describe(url) : std::string("failure");
    EXPECT_EQ(got, expected(c)) << shown(c.input) << (url ? "" : " " + describe(url));
  }
}

// The host forms both URL readers rely on, for a host of the web's own schemes and for an
// opaque one (a launch URI's), with rows on both sides of every numeric limit.
TEST(UrlHost, SpecialAndOpaqueForms) {
  struct Row {
    const char* input;
    const char* special;  // the host text or "fail"
    const char* opaque;
  };
  const Row rows[] = {
      // IPv6: compressed, lower case, the embedded IPv4 part in hexadecimal
      {"[0:0:0:0:0:0:0:1]", "[::1]", "[::1]"},
      {"[FE80::1]", "[fe80::1]", "[fe80::1]"},
      {"[::ffff:1.2.3.4]", "[::ffff:102:304]", "[::ffff:102:304]"},
      {"[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]", "[1:0:0:2::3]"},
      {"[1:0:0:2:0:0:3:4]", "[1::2:0:0:3:4]", "[1::2:0:0:3:4]"},
      {"[1:2:3:4:5:6:0:8]", "[1:2:3:4:5:6:0:8]", "[1:2:3:4:5:6:0:8]"},
      {"[0000:0000:0000:0000:0000:0000:0000:0000]", "[::]", "[::]"},
      {"[1:2:3:4:5:6:7:8:9]", "fail", "fail"},
      {"[::1%25lo]", "fail", "fail"},
      {"[::1.2.3.256]", "fail", "fail"},
      {"[1.2.3.4]", "fail", "fail"},
      {"[::1", "fail", "fail"},
      {"[]", "fail", "fail"},
      // IPv4 in any numeric form, for the web's schemes only
      {"127.0.0.1", "127.0.0.1", "127.0.0.1"},
      {"0x7f.1", "127.0.0.1", "0x7f.1"},
      {"127.1", "127.0.0.1", "127.1"},
      {"2130706433", "127.0.0.1", "2130706433"},
      {"0177.0.0.01", "127.0.0.1", "0177.0.0.01"},
      {"0x", "0.0.0.0", "0x"},
      {"1.2.3.4.", "1.2.3.4", "1.2.3.4."},
      {"4294967295", "255.255.255.255", "4294967295"},
      {"4294967296", "fail", "4294967296"},
      {"0xffffffff", "255.255.255.255", "0xffffffff"},
      {"0x100000000", "fail", "0x100000000"},
      {"99999999999999999999999", "fail", "99999999999999999999999"},
      {"255.16777215", "255.255.255.255", "255.16777215"},
      {"255.16777216", "fail", "255.16777216"},
      {"1.2.65535", "1.2.255.255", "1.2.65535"},
      {"1.2.65536", "fail", "1.2.65536"},
      {"1.2.3.255", "1.2.3.255", "1.2.3.255"},
      {"1.2.3.256", "fail", "1.2.3.256"},
      {"256.1", "fail", "256.1"},
      {"1.2.3.4.5", "fail", "1.2.3.4.5"},
      {"1.2.3.09", "fail", "1.2.3.09"},
      {"1..2", "fail", "1..2"},
      {"1.2.3.a", "1.2.3.a", "1.2.3.a"},
      {"0x7g", "0x7g", "0x7g"},
      // domains: lower case, escapes decoded, IDNA; opaque hosts keep case and escapes
      {"Gate.Example", "gate.example", "Gate.Example"},
      {"ex%41mple", "example", "ex%41mple"},
      {"%31%32%37.1", "127.0.0.1", "%31%32%37.1"},
      {"b\xC3\xBC"
       "cher.example",
       "xn--bcher-kva.example", "b%C3%BCcher.example"},
      {"\xFF", "fail", "%EF%BF%BD"},
      {"xn--", "fail", "xn--"},
      {"a%25b", "fail", "a%25b"},
      {"a%00b", "fail", "a%00b"},
      {"a b", "fail", "fail"},
      {"a|b", "fail", "fail"},
      {"a<b", "fail", "fail"},
      {"a\x7F"
       "b",
       "fail", "a%7Fb"},
      {"R+Code;1", "r+code;1", "R+Code;1"},
  };
  // A non-ASCII label's IDNA form must fit a DNS label (GLib's conversion); browsers have no
  // such limit, and ASCII labels have none here either.
  std::string u_umlaut = "\xC3\xBC";
  std::string fits, too_long;
  for (int i = 0; i < 57; ++i) fits += u_umlaut;
  for (int i = 0; i < 58; ++i) too_long += u_umlaut;
  EXPECT_EQ(parse_url_host(fits, true).value_or("fail"), "xn--td" + std::string(57, 'a'));  // 63 bytes
  EXPECT_EQ(parse_url_host(too_long, true).value_or("fail"), "fail");
  EXPECT_EQ(parse_url_host(std::string(300, 'A'), true).value_or("fail"), std::string(300, 'a'));

  // A long name of IDNA labels (over a thousand bytes once converted) reads, and its written
  // form reads back as itself.
  std::string long_name, long_ascii;
  for (int i = 0; i < 80; ++i) {
    long_name += (i ? "." : "") + std::string(
                                      "B\xC3\xBC"
                                      "cher");
    long_ascii += (i ? "." : "") + std::string("xn--bcher-kva");
  }
  EXPECT_EQ(parse_url_host(long_name, true).value_or("fail"), long_ascii);
  EXPECT_EQ(parse_url_host(long_ascii, true).value_or("fail"), long_ascii);
  for (const Row& row : rows) {
    for (bool special : {true, false}) {
      auto host = parse_url_host(row.input, special);
      EXPECT_EQ(host ? *host : std::string("fail"), special ? row.special : row.opaque)
          << shown(row.input) << (special ? " (special)" : " (opaque)");
    }
  }
  EXPECT_FALSE(parse_url_host("", true).ok());
  EXPECT_EQ(parse_url_host("", false).value_or("fail"), "");
}

// The parts the two readers take from a URL.
TEST(WebUrl, SchemeUserHostPortAndQuery) {
  struct Row {
    const char* input;
    const char* parts;  // "scheme|user|host|port|query", "-" for absent, or the failure
  };
  const Row rows[] = {
      {"HTTP://u:p@Gateway:3128/x?q#f", "http|u|gateway|3128|q"},
      {"http://gateway:80", "http||gateway|-|-"},
      {"https://gateway:443/", "https||gateway|-|-"},
      {"http://gateway:0", "http||gateway|0|-"},
      {"http://gateway:65535", "http||gateway|65535|-"},
      {"http://gateway:65536", "port number out of range"},
      {"http://gateway:000080", "http||gateway|-|-"},
      {"http://gateway:8a", "invalid port number"},
      {"http:\\\\gateway\\x?q", "http||gateway|-|q"},
      {"http:gateway", "http||gateway|-|-"},
      {"http://", "empty host"},
      {"http://u@", "empty host"},
      {"http://:80", "empty host"},
      {"corvanes://alice@REG?MFACode=1", "corvanes|alice|REG|-|MFACode=1"},
      {"corvanes://a@b@REG", "corvanes|a@b|REG|-|-"},
      {"corvanes://a:b:c@REG", "corvanes|a|REG|-|-"},
      {"corvanes://:@REG", "corvanes||REG|-|-"},
      {"corvanes://@", "empty host"},
      {"corvanes://:@", "empty host"},
      {"corvanes://u@:1", "empty host"},
      {"corvanes://", "corvanes|||-|-"},
      {"corvanes://R:", "corvanes||R|-|-"},
      {"corvanes://R:80", "corvanes||R|80|-"},
      {"corvanes://[::1]:9", "corvanes||[::1]|9|-"},
      {"corvanes:REG?a#b?c", "corvanes||-|-|a"},
      {"corvanes:/REG#?a", "corvanes||-|-|-"},
      {" \x01"
       "corvanes://R\t1\n ",
       "corvanes||R1|-|-"},
      {"1corvanes://R", "relative URL without a base"},
      {"corvanes", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"file:///etc/hosts", "file|||-|-"},
      {"file://LocalHost/x", "file|||-|-"},
      {"file://Server/x", "file||server|-|-"},
  };
  for (const Row& row : rows) {
    auto url = WebUrl::parse(row.input);
    std::string got = url ? url->scheme + "|" + url->username + "|" + url->host.value_or("-") + "|" +
                                (url->port ? std::to_string(*url->port) : "-") + "|" + url->query.value_or("-")
                          : url.error().message;
    EXPECT_EQ(got, row.parts) << shown(row.input);
  }
}

// The lenient decoding both the host reader and the launch URI's user name and query use: an
// escape needs both its digits, in either case; a "%" without them stays, at the end too.
TEST(PercentDecode, EscapesWithTwoHexadecimalDigitsOnly) {
  struct Row {
    std::string_view input;
    std::string expected;
  };
  const Row rows[] = {
      {"", ""},
      {"plain", "plain"},
      {"%41", "A"},
      {"a%41", "aA"},
      {"%41b", "Ab"},
      {"%4a%4A", "JJ"},
      {"%", "%"},
      {"a%", "a%"},
      {"%4", "%4"},
      {"a%4", "a%4"},
      {"%4g", "%4g"},
      {"%g4", "%g4"},
      {"%%41", "%A"},
      {"%2541", "%41"},
      {"%00", std::string(1, '\0')},
      {"%FF%c3%a9", "\xFF\xC3\xA9"},
      {"+%20+", "+ +"},
  };
  for (const Row& row : rows) EXPECT_EQ(percent_decode(row.input), row.expected) << "input: " << row.input;
}

}  // namespace
}  // namespace corvanes::protocol
