// The accessors of the allocation result, the proxy text forms and the transport mappings.
#include <gtest/gtest.h>

#include "common/glib/unique.hpp"
#include "protocol/proxy_setting.hpp"
#include "protocol/stream_records.hpp"
#include "protocol/streaming_transport.hpp"

namespace corvanes::protocol {
namespace {

// Fills only the three members that hold JSON texts. Each accessor parses just its own text, so a
// test can leave the other two empty without affecting the result.
ResultValues vyx_with(std::string expiry, std::string key, std::string endpoints) {
  VYXResultValues v;
  v.authBlobExpiryTime = std::move(expiry);
  v.destinationEncryptionPublicKey = std::move(key);
  v.vyxEndpoints = std::move(endpoints);
  return ResultValues{v};
}

// Folds success and failure into one string, the number in decimal or "err: " with the message, so
// that one table can check both.
std::string expiry_outcome(std::string text) {
  auto r = vyx_with(std::move(text), "", "").auth_blob_expiry_time();
  return r ? std::to_string(*r) : "err: " + r.error().message;
}

// Pins the number range and the exact error positions. 18446744073709551615 is 2^64-1 and is
// accepted; one more no longer fits, is read as a floating point number and is refused instead of
// wrapping round to 0. "1e3" is refused although its value is whole, and "-0" counts as floating
// point too. Blanks around the number are allowed, but in "42 x" the x at column 4 is an error.
TEST(ResultValuesAccessors, ExpiryTime) {
  struct {
    const char* text;
    const char* result;
  } cases[] = {
      {"42", "42"},
      {" 42\n", "42"},
      {"0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-1", "err: invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"-0", "err: invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
      {"1.5", "err: invalid type: floating point `1.5`, expected u64 at line 1 column 3"},
      {"1e3", "err: invalid type: floating point `1000.0`, expected u64 at line 1 column 3"},
      {"18446744073709551616",
       "err: invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
      {"007", "err: invalid number at line 1 column 2"},
      {"+5", "err: expected value at line 1 column 1"},
      {"", "err: EOF while parsing a value at line 1 column 0"},
      {"  ", "err: EOF while parsing a value at line 1 column 2"},
      {"42 x", "err: trailing characters at line 1 column 4"},
      {"\"42\"", "err: invalid type: string \"42\", expected u64 at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(expiry_outcome(c.text), c.result) << '"' << c.text << '"';
}

TEST(ResultValuesAccessors, PublicKey) {
  // The array form is matched by position, modulus first.
  auto key = vyx_with("", R"(["m","e"])", "").destination_public_key();
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key->modulus, "m");
  EXPECT_EQ(key->exponent, "e");
  // The unknown key "x" is skipped, so added keys do not break the read.
  key = vyx_with("", R"({"modulus":"m","exponent":"e","x":"y"})", "").destination_public_key();
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key->exponent, "e");
  // A missing field is noticed only when the object closes, so the column is that of the closing
  // brace: 16 here, and 2 for the empty object.
  EXPECT_EQ(vyx_with("", R"({"exponent":"e"})", "").destination_public_key().error().message,
            "missing field `modulus` at line 1 column 16");
  EXPECT_EQ(vyx_with("", R"({})", "").destination_public_key().error().message,
            "missing field `modulus` at line 1 column 2");
  // A repeated key is refused at once instead of the last value winning; column 24 is the end of
  // the second "modulus".
  EXPECT_EQ(
      vyx_with("", R"({"modulus":"m","modulus":"n","exponent":"e"})", "").destination_public_key().error().message,
      "duplicate field `modulus` at line 1 column 24");
  EXPECT_EQ(vyx_with("", R"(["m"])", "").destination_public_key().error().message,
            "invalid length 1, expected struct EncryptionPublicKey with 2 elements at line 1 column 5");
  // A third element is not skipped as an unknown key would be. The error points at its first
  // character, column 10, after both fields have been read.
  EXPECT_EQ(vyx_with("", R"(["m","e","x"])", "").destination_public_key().error().message,
            "trailing characters at line 1 column 10");
  EXPECT_EQ(vyx_with("", "7", "").destination_public_key().error().message,
            "invalid type: integer `7`, expected struct EncryptionPublicKey at line 1 column 1");
}

TEST(ResultValuesAccessors, QuicEndpoint) {
  auto pick = [](std::string endpoints) { return vyx_with("", "", std::move(endpoints)).quic_endpoint(); };
  // The TCP entry is passed over and the first of the two QUIC entries wins, so the result is b
  // and 2, not c and 3.
  auto found = pick(
      R"([{"transport":"TCP","url":"a","port":"1"},{"transport":"QUIC","url":"b","port":"2"},{"transport":"QUIC","url":"c","port":"3"}])");
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->url, "b");
  EXPECT_EQ((*found)->port, "2");
  // Finding no match is a success that holds an empty optional. A caller has to tell this apart
  // from an error, which means that the text could not be read.
  EXPECT_FALSE(pick("[]")->has_value());
  // The transport is compared exactly: neither a different case nor a trailing blank matches.
  EXPECT_FALSE(pick(R"([{"transport":"quic","url":"b","port":"2"}])")->has_value());
  EXPECT_FALSE(pick(R"([{"transport":"QUIC ","url":"b","port":"2"}])")->has_value());
  // Elements of the list may take the array form as well.
  EXPECT_TRUE(pick(R"([["QUIC","b","2"]])")->has_value());
  // The QUIC entry in front is complete, yet the result is an error, because the whole list is
  // parsed before the search starts. Column 72 is the closing brace of the second element.
  EXPECT_EQ(pick(R"([{"transport":"QUIC","url":"b","port":"2"},{"transport":"TCP","url":"a"}])").error().message,
            "missing field `port` at line 1 column 72");
  EXPECT_EQ(pick(R"([{"transport":"QUIC","url":"b","port":443}])").error().message,
            "invalid type: integer `443`, expected a string at line 1 column 41");
}

TEST(ResultValuesAccessors, OtherAlternativesGiveErrorsNotStops) {
  // The values are built directly as the second and third alternatives, without any JSON, so only
  // the accessors' check of the alternative is tested. That check yields an error for each; an
  // unchecked std::get would throw.
  ResultValues pcoip{PCoIPResultValues{"c", "s", "g"}};
  ResultValues text{std::string("t")};
  for (const ResultValues* v : {&pcoip, &text}) {
    EXPECT_FALSE(v->auth_blob_expiry_time().ok());
    EXPECT_FALSE(v->destination_public_key().ok());
    EXPECT_FALSE(v->quic_endpoint().ok());
  }
}

// Names match in any case but are not trimmed, so " http" fails. An empty name means System, and
// "Direct" is a second word for None. The failure message quotes the input bytes unchanged, as the
// non-ASCII case shows.
TEST(ProxyKindNames, Table) {
  struct {
    const char* word;
    const char* result;
  } cases[] = {
      {"HTTP", "Http"},
      {"http", "Http"},
      {"", "System"},
      {"system", "System"},
      {"Direct", "None"},
      {"NONE", "None"},
      {"https", "Invalid proxy type 'https'"},
      {" http", "Invalid proxy type ' http'"},
      {"\xc3\x84", "Invalid proxy type '\xc3\x84'"},
  };
  for (const auto& c : cases) {
    auto kind = proxy_kind_from_name(c.word);
    EXPECT_EQ(kind ? std::string(proxy_kind_name(*kind)) : kind.error().message, c.result) << '"' << c.word << '"';
  }
  // The kind and the type are separate enums, so the mapping between them is checked by itself.
  EXPECT_EQ(proxy_type_of(ProxyKind::Http), ProxyType::CustomProxy);
  EXPECT_EQ(proxy_type_of(ProxyKind::None), ProxyType::NoProxy);
}

TEST(ProxySettingParse, Table) {
  struct {
    const char* text;
    const char* result;  // "Kind host port | text form", or the failure
  } cases[] = {
      {"  SYSTEM  ", "System - 0 | system"},
      {"none", "None - 0 | none"},
      {"\xe2\x80\x83None\n", "None - 0 | none"},
      {"HTTP://Gateway:3128", "Http gateway 3128 | http://gateway:3128"},
      {"http://gateway:80", "Http gateway 0 | http://gateway"},
      {"http://gateway", "Http gateway 0 | http://gateway"},
      {" http://Gateway:3128 \n", "Http gateway 3128 | http://gateway:3128"},
      {"http://user:pw@Proxy.Example:8080/path?q", "Http proxy.example 8080 | http://proxy.example:8080"},
      {"http://10.1.2.3:3128", "Http 10.1.2.3 3128 | http://10.1.2.3:3128"},
      {"http://[::1]:8080", "Http [::1] 8080 | http://[::1]:8080"},
      {"http:gateway:3128", "Http gateway 3128 | http://gateway:3128"},
      {"http://ex%41mple.com", "Http example.com 0 | http://example.com"},
      {"direct://gateway:8080", "None gateway 8080 | none"},
      {"system://host", "System host 0 | system"},
      {"https://gateway", "Invalid proxy type 'https'"},
      {"gateway:3128", "Invalid proxy type 'gateway'"},
      {"none:", "Host is required for proxy of type: None"},
      {"direct", "Invalid proxy URL: relative URL without a base"},
      {"", "Invalid proxy URL: relative URL without a base"},
      {"http://", "Invalid proxy URL: empty host"},
      {"http://:80", "Invalid proxy URL: empty host"},
      {"http://a b", "Invalid proxy URL: invalid domain character"},
      // hosts as browsers write them: IPv6 compressed in lower case, IPv4 from any numeric form
      {"http://[0:0:0:0:0:0:0:1]:3128", "Http [::1] 3128 | http://[::1]:3128"},
      {"http://[FE80::1]", "Http [fe80::1] 0 | http://[fe80::1]"},
      {"http://[::ffff:1.2.3.4]:8080", "Http [::ffff:102:304] 8080 | http://[::ffff:102:304]:8080"},
      {"direct://[::FFFF:1.2.3.4]:1", "None [::ffff:102:304] 1 | none"},
      {"http://0x7f.1:3128", "Http 127.0.0.1 3128 | http://127.0.0.1:3128"},
      {"http://127.1", "Http 127.0.0.1 0 | http://127.0.0.1"},
      {"http://2130706433:8080", "Http 127.0.0.1 8080 | http://127.0.0.1:8080"},
      {"http://4294967295", "Http 255.255.255.255 0 | http://255.255.255.255"},
      {"http://4294967296", "Invalid proxy URL: invalid IPv4 address"},
      {"http://1.2.3.256", "Invalid proxy URL: invalid IPv4 address"},
      {"http://[::1", "Invalid proxy URL: invalid IPv6 address"},
      {"http://[fe80::1%25eth0]", "Invalid proxy URL: invalid IPv6 address"},
      // a path, query or fragment is no concern of the proxy (the port's limits: PortLimits)
      {"http://gateway:3128/%zz?%FF#%", "Http gateway 3128 | http://gateway:3128"},
      {"http://@gateway", "Http gateway 0 | http://gateway"},
      {"http://u@", "Invalid proxy URL: empty host"},
      {"none://", "Host is required for proxy of type: None"},
  };
  for (const auto& c : cases) {
    auto p = ProxySetting::parse(c.text);
    // A missing host prints as "-", which keeps it apart from an empty one.
    std::string got = p ? std::string(proxy_kind_name(p->kind)) + " " + p->host.value_or("-") + " " +
                              std::to_string(p->port) + " | " + p->to_proxy_string()
                        : p.error().message;
    EXPECT_EQ(got, c.result) << '"' << c.text << '"';
  }
  auto out_of_range = ProxySetting::parse("http://host:99999");
  ASSERT_FALSE(out_of_range.ok());
  // rfind with position 0 tests for a prefix; the rest of the message is left open here.
  EXPECT_EQ(out_of_range.error().message.rfind("Invalid proxy URL: ", 0), 0u);
}

TEST(ProxySettingParse, PortLimits) {
  // The record's port is 16 bits with 0 for no port: a port written as 0 reads as none and its
  // text form leaves it out, and every form reads back as the same record.
  struct {
    const char* text;
    const char* result;  // "port | text form", or the failure
  } cases[] = {
      {"http://gw", "0 | http://gw"},
      {"http://gw:", "0 | http://gw"},
      {"http://gw:0", "0 | http://gw"},
      {"http://gw:00000000000000", "0 | http://gw"},
      {"http://gw:1", "1 | http://gw:1"},
      {"http://gw:80", "0 | http://gw"},
      {"http://gw:000080", "0 | http://gw"},
      {"http://gw:81", "81 | http://gw:81"},
      {"http://gw:65535", "65535 | http://gw:65535"},
      {"http://gw:65536", "Invalid proxy URL: port number out of range"},
      {"http://[::1]:0", "0 | http://[::1]"},
      {"http://[::1]:1", "1 | http://[::1]:1"},
  };
  for (const auto& c : cases) {
    auto p = ProxySetting::parse(c.text);
    std::string got = p ? std::to_string(p->port) + " | " + p->to_proxy_string() : p.error().message;
    EXPECT_EQ(got, c.result) << '"' << c.text << '"';
    // A refused text has no record to write out again, so the round trip covers only the accepted
    // ones.
    if (!p) continue;
    auto again = ProxySetting::parse(p->to_proxy_string());
    ASSERT_TRUE(again.ok()) << '"' << c.text << '"';
    EXPECT_EQ(*again, *p) << '"' << c.text << '"';
  }
}

// Builds the records by hand, so the text form is also checked for values that parse() does not
// return.
TEST(ProxySettingText, Forms) {
  EXPECT_EQ((ProxySetting{std::nullopt, 0, ProxyKind::Http}).to_proxy_string(), "http://");
  EXPECT_EQ((ProxySetting{std::string("h"), 0, ProxyKind::Http}).to_proxy_string(), "http://h");
  EXPECT_EQ((ProxySetting{std::string("h"), 1, ProxyKind::Http}).to_proxy_string(), "http://h:1");
  EXPECT_EQ((ProxySetting{std::string("h"), 65535, ProxyKind::Http}).to_proxy_string(), "http://h:65535");
  // For None and System the text is the bare word; host and port are lost in it.
  EXPECT_EQ((ProxySetting{std::string("h"), 8080, ProxyKind::None}).to_proxy_string(), "none");
  EXPECT_EQ((ProxySetting{std::string("h"), 8080, ProxyKind::System}).to_proxy_string(), "system");
  // The brackets are part of the stored host, so the port can be appended directly.
  EXPECT_EQ((ProxySetting{std::string("[fe80::1]"), 3128, ProxyKind::Http}).to_proxy_string(), "http://[fe80::1]:3128");
}

TEST(StoredSettings, ProxyAndTransportMappings) {
  // g_variant_new_string returns a floating reference; sinking it makes it a full one that the
  // owner can release. The temporary owner lives until the end of the full expression, so the
  // pointer from get() is valid during the call.
  auto text = [](const char* s) { return glib::own(g_variant_ref_sink(g_variant_new_string(s))); };
  // A variant of the wrong type, used for both mappings to show that they fall back instead of
  // reading it as a number, even though it holds 0.
  auto number = glib::own(g_variant_ref_sink(g_variant_new_int32(0)));
  // "none" gives 0 and "custom" in any case gives 2; other words, a value that is not a text and a
  // null pointer all give 1.
  EXPECT_EQ(proxy_type_from_settings_value(text("none").get()), 0);
  EXPECT_EQ(proxy_type_from_settings_value(text("Custom").get()), 2);
  EXPECT_EQ(proxy_type_from_settings_value(text("manual").get()), 1);
  EXPECT_EQ(proxy_type_from_settings_value(number.get()), 1);
  EXPECT_EQ(proxy_type_from_settings_value(nullptr), 1);

  EXPECT_EQ(streaming_transport_from_settings_value(text("auto").get()), StreamingTransport::Auto);
  EXPECT_EQ(streaming_transport_from_settings_value(text("WebSocket").get()), StreamingTransport::WebSocket);
  EXPECT_EQ(streaming_transport_from_settings_value(text("quic").get()), StreamingTransport::Other);
  EXPECT_EQ(streaming_transport_from_settings_value(number.get()), StreamingTransport::Other);

  EXPECT_EQ(streaming_transport_from_settings_enum(0), StreamingTransport::Auto);
  EXPECT_EQ(streaming_transport_from_settings_enum(1), StreamingTransport::WebSocket);
  // 2 is the number stored for Other, while 7 stands for an unknown one. Both read as Other, so an
  // unknown number would be written back as 2.
  EXPECT_EQ(streaming_transport_from_settings_enum(2), StreamingTransport::Other);
  EXPECT_EQ(streaming_transport_from_settings_enum(7), StreamingTransport::Other);
  EXPECT_EQ(streaming_transport_to_settings_enum(StreamingTransport::Auto), 0);
  // Other is 1 in the enum but 2 in the settings, and WebSocket the reverse. A plain cast would
  // swap the two choices.
  EXPECT_EQ(streaming_transport_to_settings_enum(StreamingTransport::Other), 2);
  EXPECT_EQ(streaming_transport_to_settings_enum(StreamingTransport::WebSocket), 1);
}

}  // namespace
}  // namespace corvanes::protocol
