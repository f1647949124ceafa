// The client's session getters, extension data and custom channels, channel names, the
// certificate fingerprint, the builders' collected names, connection URIs and connection files.
#include "vyx/client.hpp"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "tests/support/standin.hpp"
#include "tests/support/temp_folder.hpp"
#include "vyx/authenticator.hpp"
#include "vyx/channel_name.hpp"
#include "vyx/connection_file.hpp"
#include "vyx/connection_url.hpp"
#include "vyx/tests/test_support.hpp"

namespace {

using corvanes::testing::last_call;
using corvanes::testing::StandinTest;
using ::testing::ElementsAre;

std::optional<std::string> reveal(const std::optional<corvanes::SecretText>& secret) {
  if (!secret) return std::nullopt;
  return std::string(secret->as_str());
}

class ClientCallsTest : public StandinTest {};

TEST_F(ClientCallsTest, SessionGettersReadTheClientAndAbsentStaysAbsent) {
  auto client = vyx::Client::builder().build();
  // Nothing has been set yet, so the getters must give nullopt and not an empty string.
  EXPECT_EQ(client.session_id(), std::nullopt);
  EXPECT_EQ(client.server_extension_data(), std::nullopt);
  // Sets the properties on the underlying object, past the wrapper, so the getters below have to
  // read live state. The name/value list ends at the nullptr.
  vyx_standin_set(client.raw(), "session-id", "s-7", "server-extension-data", "{\"x\":1}", "download-folder",
                  "/tmp/vyx-downloads", nullptr);
  EXPECT_EQ(client.session_id(), "s-7");
  EXPECT_EQ(reveal(client.server_extension_data()), "{\"x\":1}");
  EXPECT_EQ(client.download_folder(), "/tmp/vyx-downloads");
}

TEST_F(ClientCallsTest, ExtensionDataIsPassedAsASecretAndAbsentAsNull) {
  auto client = vyx::Client::builder().build();
  client.set_extension_data("{\"token\":\"hidden\"}");
  auto call = last_call("vyx_client_set_extension_data");
  // The placeholder only proves that some value was passed. The next check searches the whole
  // entry, so the payload may not turn up under another argument either.
  EXPECT_EQ(call.arg("extension_data"), "<blanked>");
  EXPECT_EQ(call.str().find("hidden"), std::string::npos) << call.str();
  // nullopt has to arrive as NULL, which the log reports as an absent argument and so keeps apart
  // from a blanked secret.
  client.set_extension_data(std::nullopt);
  EXPECT_EQ(last_call("vyx_client_set_extension_data").arg("extension_data"), std::nullopt);
}

TEST_F(ClientCallsTest, SettingsAndIdleResetReachTheSdk) {
  // Starts from false so that reading true further down can only come from the setter.
  auto client = vyx::Client::builder().enable_enhanced_avsync(false).build();
  client.set_enable_enhanced_avsync(true);
  EXPECT_EQ(last_call("vyx_client_set_enable_enhanced_avsync").arg("enable"), "true");
  // The log shows that the call was made; reading the property back shows that it also changed the
  // object.
  EXPECT_TRUE(client.property<bool>("enable-enhanced-avsync"));
  client.reset_idle_timeout();
  EXPECT_EQ(vyx_standin_count_calls("vyx_client_reset_idle_timeout"), 1u);
}

TEST_F(ClientCallsTest, ChannelNamesNeedBothParts) {
  // A valid name is two non-empty parts joined by one "::". The rows accept letters, digits, dots,
  // dashes and underscores, and reject a single colon, a space and a third part, as in "a::b::c".
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"vyx::echo", true}, {"a.b-c_d::E9", true}, {"a::", false},     {"::b", false},    {"ab", false},
      {"a:b", false},      {"", false},           {"a::b::c", false}, {"a b::c", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto name = vyx::ChannelName::new_from_string(c.text);
    EXPECT_EQ(name.has_value(), c.valid);
    if (name) {
      EXPECT_EQ(name->representation(), c.text);
    }
  }
}

TEST_F(ClientCallsTest, CustomChannelsRegisterSendAndReportRefusals) {
  auto client = vyx::Client::builder().build();
  auto name = vyx::ChannelName::new_from_string("vyx::echo");
  // The name is dereferenced from here on, which is undefined for an empty optional, so the test
  // must stop if parsing failed.
  ASSERT_TRUE(name);
  // The bytes are not copied, which is fine for a literal because it lives as long as the program.
  // The length 4 leaves out the terminating NUL.
  auto message = corvanes::glib::Unique<GBytes>(g_bytes_new_static("ping", 4));

  // Not registered yet: the SDK refuses the message, and the binding keeps domain and code.
  auto unregistered = client.send_custom_channel_message(*name, message.get());
  ASSERT_FALSE(unregistered.ok());
  EXPECT_TRUE(unregistered.error().matches(VYX_PROTOCOL_ERROR, VYX_PROTOCOL_ERROR_CHANNEL_REFUSED));

  ASSERT_TRUE(client.register_custom_channel(*name).ok());
  EXPECT_TRUE(vyx_standin_client_is_channel_registered(client.raw(), "vyx::echo"));
  EXPECT_EQ(last_call("vyx_client_register_custom_channel").arg("name"), "vyx::echo");
  // The same name and message that were refused above now pass, so registration alone made the
  // difference.
  EXPECT_TRUE(client.send_custom_channel_message(*name, message.get()).ok());

  auto other = vyx::ChannelName::new_from_string("vyx::other");
  // The error must be queued before the call it should hit. It makes the next registration fail
  // although the name itself is valid.
  vyx_standin_queue_error("vyx_client_register_custom_channel", VYX_PROTOCOL_ERROR, VYX_PROTOCOL_ERROR_CHANNEL_REFUSED,
                          "refused by the server");
  auto refused = client.register_custom_channel(*other);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().matches(VYX_PROTOCOL_ERROR, VYX_PROTOCOL_ERROR_CHANNEL_REFUSED));
  // A refused registration must leave no trace: the channel may not count as registered
  // afterwards.
  EXPECT_FALSE(vyx_standin_client_is_channel_registered(client.raw(), "vyx::other"));
}

TEST_F(ClientCallsTest, TheFingerprintIsTheSha1OfTheDerFormInColonPairs) {
  GError* error = nullptr;
  // The constructor returns a new reference, which adopt takes over without adding another. The -1
  // says that the PEM text is NUL-terminated.
  auto certificate = corvanes::glib::Ref<GTlsCertificate>::adopt(
      g_tls_certificate_new_from_pem(corvanes::testing::kCertificatePem, -1, &error));
  ASSERT_TRUE(certificate) << (error ? error->message : "");
  GByteArray* der = nullptr;
  // This property holds the DER bytes. g_object_get hands out a reference of its own, which is
  // released once the digest has been computed.
  g_object_get(certificate.get(), "certificate", &der, nullptr);
  ASSERT_TRUE(der);
  char* sha1 = g_compute_checksum_for_data(G_CHECKSUM_SHA1, der->data, der->len);
  std::string expected;
  // Takes the hex digest two digits at a time and puts a colon before each pair but the first, so
  // a digest starting "a1b2" becomes "A1:B2". SHA-1 gives 40 digits, so reading i + 1 never passes
  // the end.
  for (int i = 0; sha1[i]; i += 2) {
    if (i) expected += ':';
    expected += g_ascii_toupper(sha1[i]);
    expected += g_ascii_toupper(sha1[i + 1]);
  }
  g_free(sha1);
  g_byte_array_unref(der);

  auto fingerprint = vyx::certificate_fingerprint(certificate.get());
  ASSERT_TRUE(fingerprint.ok());
  EXPECT_EQ(fingerprint.value(), expected);
  // 20 bytes make 40 hex digits plus 19 colons between the pairs, 59 characters in all.
  EXPECT_EQ(fingerprint.value().size(), 59u);

  vyx_standin_queue_error("vyx_certificate_fingerprint", G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "bad");
  auto failed = vyx::certificate_fingerprint(certificate.get());
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().matches(G_IO_ERROR, G_IO_ERROR_INVALID_DATA));
}

TEST_F(ClientCallsTest, BuildersShowTheNamesTheyCollectedInOrder) {
  auto proxy = vyx::Proxy::new_(vyx::ProxyType::Http, "proxy.example.test", 3128, std::nullopt, std::nullopt);
  auto client = vyx::Client::builder();
  // The result of the chain is dropped and the names are read from the variable, so the setters
  // must change the builder in place. Generic and typed setters feed one list, where web_port
  // appears under its property name, "web-port".
  client.property("name", "viewer")
      .property("host", "example.test")
      .port(443)
      .web_port(8443)
      .transport_type(vyx::TransportType::Quic)
      .proxy(proxy)
      .enable_unreliable_input(true);
  EXPECT_THAT(client.names(),
              ElementsAre("name", "host", "port", "web-port", "transport-type", "proxy", "enable-unreliable-input"));
  auto authenticator = vyx::Authenticator::builder();
  authenticator.property("host", "a.test").port(443).proxy(proxy);
  EXPECT_THAT(authenticator.names(), ElementsAre("host", "port", "proxy"));
  // A new builder starts empty, whatever the builders above have collected.
  EXPECT_TRUE(vyx::Client::builder().names().empty());
}

TEST_F(ClientCallsTest, EveryConstructionIsLoggedWithItsValues) {
  auto proxy = vyx::Proxy::new_(vyx::ProxyType::Http, "proxy.example.test", 3128, "pat", "proxy-secret");
  auto client = vyx::Client::builder()
                    .property("host", "example.test")
                    .port(443)
                    .web_port(8443)
                    .transport_type(vyx::TransportType::Quic)
                    .proxy(proxy)
                    .connection_failure_retry_attempts(3)
                    .property("kqt-alpn-versions", "Kqt10")
                    .build();
  auto call = last_call("vyx_client_constructed");
  ASSERT_TRUE(call);
  // Ties the log entry to this very client and not just to some construction with the same values.
  EXPECT_EQ(vyx_standin_call_get_object(call.get()), client.raw());
  EXPECT_EQ(call.arg("host"), "example.test");
  EXPECT_EQ(call.arg("port"), "443");
  EXPECT_EQ(call.arg("web-port"), "8443");
  // Enum values are logged as numbers, and Quic appears as 1.
  EXPECT_EQ(call.arg("transport-type"), "1");
  // The logged proxy carries its address and port but neither the user name nor the password given
  // above.
  EXPECT_EQ(call.arg("proxy"), "3 http://proxy.example.test:3128");
  EXPECT_EQ(call.arg("connection-failure-retry-attempts"), "3");
  EXPECT_EQ(call.arg("kqt-alpn-versions"), "Kqt10");
  EXPECT_EQ(call.arg("name"), std::nullopt) << "a property left out stays unset";
  // Searches the whole entry, so the proxy password may not show up under any other argument.
  EXPECT_EQ(call.str().find("proxy-secret"), std::string::npos) << call.str();

  auto authenticator = vyx::Authenticator::builder().property("host", "auth.test").port(444).proxy(proxy).build();
  auto constructed = last_call("vyx_authenticator_constructed");
  EXPECT_EQ(constructed.arg("host"), "auth.test");
  EXPECT_EQ(constructed.arg("port"), "444");
  EXPECT_EQ(constructed.arg("web-url-path"), std::nullopt);
  EXPECT_EQ(constructed.str().find("proxy-secret"), std::string::npos) << constructed.str();
}

// ---- Connection URIs --------------------------------------------------------------------------

class ConnectionUrlTest : public StandinTest {};

// Rows fill the fields by position, so their order here matters. A rejected URI stops after the
// second field and leaves the rest at their defaults.
struct UrlCase {
  const char* text;
  bool parses;
  std::optional<std::string> host{}, path{}, transport{}, username{}, password{}, session_id{}, auth_token{},
      gateway_token{};
  // 0 means that the URI names no port.
  std::uint32_t port = 0, web_port = 0;
};

TEST_F(ConnectionUrlTest, EveryPartOfTheGrammarComesBack) {
  const std::optional<std::string> none;
  // The scheme may be left out or be https in either case; http and ftp are refused. Ports reach
  // up to 65535, and a web port of 0, 65536 or "x" rejects the whole URI. In the full row 8443
  // after the host is the port, webport=443 the web port and the fragment "s-1" the session ID.
  // Query keys are case-sensitive: "authToken" is ignored, so that row parses but has no token.
  const UrlCase cases[] = {
      {"example.test", true, "example.test", none, none, none, none, none, none, none},
      {"https://example.test", true, "example.test", none, none, none, none, none, none, none},
      {"HTTPS://example.test", true, "example.test", none, none, none, none, none, none, none},
      {"http://example.test", false},
      {"ftp://example.test", false},
      {"", false},
      {"https://user:pw@example.test:8443/web/path?transport=quic&webport=443&authtoken=at&gatewaytoken=gt#s-1", true,
       "example.test", "/web/path", "quic", "user", "pw", "s-1", "at", "gt", 8443, 443},
      {"user@example.test", true, "example.test", none, none, "user", none, none, none, none},
      {"example.test:1", true, "example.test", none, none, none, none, none, none, none, 1},
      {"example.test:65535", true, "example.test", none, none, none, none, none, none, none, 65535},
      {"example.test:65536", false},
      {"example.test?webport=65535", true, "example.test", none, none, none, none, none, none, none, 0, 65535},
      {"example.test?webport=65536", false},
      {"example.test?webport=0", false},
      {"example.test?webport=x", false},
      {"example.test?authToken=at", true, "example.test", none, none, none, none, none, none, none},
      {"example.test?transport=websocket", true, "example.test", none, "websocket", none, none, none, none, none},
      {"exa mple.test", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = vyx::ConnectionUrl::parse(c.text);
    // Ends the whole test at the first mismatch, so the reads below never touch an empty result
    // and later rows do not run.
    ASSERT_EQ(url.has_value(), c.parses);
    if (!url) continue;
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->transport(), c.transport);
    EXPECT_EQ(url->username(), c.username);
    EXPECT_EQ(reveal(url->password()), c.password);
    EXPECT_EQ(url->session_id(), c.session_id);
    EXPECT_EQ(reveal(url->auth_token()), c.auth_token);
    EXPECT_EQ(reveal(url->gateway_token()), c.gateway_token);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->web_port(), c.web_port);
  }
}

TEST_F(ConnectionUrlTest, ACopyKeepsEveryPart) {
  auto url = vyx::ConnectionUrl::parse("u:p@example.test:444?authtoken=t#s");
  ASSERT_TRUE(url);
  vyx::ConnectionUrl copy = *url;
  // Destroys the original before the copy is read, so a copy that merely pointed into it would not
  // pass unnoticed as a good one.
  url.reset();
  EXPECT_EQ(copy.host(), "example.test");
  EXPECT_EQ(reveal(copy.password()), "p");
  EXPECT_EQ(reveal(copy.auth_token()), "t");
  EXPECT_EQ(copy.port(), 444u);
}

// ---- Connection files -------------------------------------------------------------------------

class ConnectionFileTest : public StandinTest {
 protected:
  // GoogleTest creates a new fixture object for each test, so files written by one test are not
  // shared with another through this member.
  corvanes::testing::TempFolder folder_;

  // Writes the text and returns an owned handle to the file. The size is passed explicitly because
  // a string_view need not end in NUL. The check is an EXPECT because a fatal ASSERT cannot be
  // used in a function that returns a value.
  corvanes::glib::Ref<GFile> write(const char* name, std::string_view contents) {
    auto file = corvanes::glib::Ref<GFile>::adopt(g_file_new_for_path((folder_ / name).c_str()));
    EXPECT_TRUE(g_file_replace_contents(file.get(), contents.data(), contents.size(), nullptr, FALSE,
                                        G_FILE_CREATE_NONE, nullptr, nullptr, nullptr));
    return file;
  }
};

TEST_F(ConnectionFileTest, KeysReadWithTheirTypesAndMissingOnesAreAbsent) {
  auto source = write("a.vyx",
                      "[connect]\nhost=example.test\nport=8443\nauthToken=camel\nauthtoken=lower\n"
                      "fullscreen=true\nbroken=12x\nzero=0\n");
  auto file = vyx::ConnectionFile::new_();
  ASSERT_TRUE(file.load(source.get()).ok());
  EXPECT_EQ(reveal(file.string("connect", "host")), "example.test");
  EXPECT_EQ(file.int_("connect", "port"), 8443);
  EXPECT_EQ(file.int_("connect", "zero"), 0) << "a present 0 is a value";
  EXPECT_EQ(file.boolean("connect", "fullscreen"), true);
  // Both spellings are in the file with different values, so folding the case of keys would show
  // up as the wrong string.
  EXPECT_EQ(reveal(file.string("connect", "authtoken")), "lower");
  EXPECT_EQ(reveal(file.string("connect", "authToken")), "camel");
  // Missing keys and groups, and values of another type, are absent rather than a default.
  EXPECT_EQ(file.string("connect", "missing"), std::nullopt);
  EXPECT_EQ(file.string("other", "host"), std::nullopt);
  EXPECT_EQ(file.int_("connect", "missing"), std::nullopt);
  // The whole value has to be a number: "12x" is not read as 12.
  EXPECT_EQ(file.int_("connect", "broken"), std::nullopt);
  EXPECT_EQ(file.boolean("connect", "missing"), std::nullopt);
  EXPECT_EQ(file.boolean("connect", "port"), std::nullopt);
}

TEST_F(ConnectionFileTest, AMalformedOrMissingFileFailsAndKeepsTheContent) {
  auto file = vyx::ConnectionFile::new_();
  // Set in memory before two loads that both fail; the last check of the test shows that neither
  // one cleared it.
  file.set_string("connect", "host", "kept.test");
  auto malformed = write("bad.vyx", "this is not a key file\n[unclosed\n");
  auto result = file.load(malformed.get());
  ASSERT_FALSE(result.ok());
  // A parse failure arrives in the key file domain, which sets it apart from the I/O error that
  // the missing file gives below.
  EXPECT_EQ(result.error().domain, G_KEY_FILE_ERROR);
  auto missing = corvanes::glib::Ref<GFile>::adopt(g_file_new_for_path((folder_ / "none.vyx").c_str()));
  auto not_found = file.load(missing.get());
  ASSERT_FALSE(not_found.ok());
  EXPECT_TRUE(not_found.error().matches(G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
  EXPECT_EQ(reveal(file.string("connect", "host")), "kept.test");
}

TEST_F(ConnectionFileTest, SavedValuesLoadBack) {
  auto file = vyx::ConnectionFile::new_();
  file.set_string("connect", "host", "example.test");
  // The value holds characters that have a meaning in key files, "=", ";" and "#", and ends in a
  // space. All of them must survive the round trip.
  file.set_string("connect", "password", "p=w;d#1 ");
  file.set_int("connect", "port", -5);
  auto target = corvanes::glib::Ref<GFile>::adopt(g_file_new_for_path((folder_ / "saved.vyx").c_str()));
  ASSERT_TRUE(file.save(target.get()).ok());
  EXPECT_EQ(last_call("vyx_connection_file_save").arg("file"), folder_ / "saved.vyx");

  // Loads into a second object so that the values can only come from the saved file.
  auto loaded = vyx::ConnectionFile::new_();
  ASSERT_TRUE(loaded.load(target.get()).ok());
  EXPECT_EQ(reveal(loaded.string("connect", "host")), "example.test");
  EXPECT_EQ(reveal(loaded.string("connect", "password")), "p=w;d#1 ");
  EXPECT_EQ(loaded.int_("connect", "port"), -5);

  // The same object and target were saved successfully above, so the failure comes from the queued
  // error alone and must keep its domain and code.
  vyx_standin_queue_error("vyx_connection_file_save", G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "denied");
  auto denied = file.save(target.get());
  ASSERT_FALSE(denied.ok());
  EXPECT_TRUE(denied.error().matches(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED));
}

}  // namespace
