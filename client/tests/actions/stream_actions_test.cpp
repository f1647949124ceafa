// The stream actions against a stand-in window and launcher; a key pair made here stands for
// the streaming host.
#include <fmt/format.h>
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "client/src/actions/stream_handlers.hpp"
#include "client/src/credentials/auth_blob.hpp"
#include "client/tests/support/recording_sink.hpp"
#include "client/tests/support/rsa_key_param.hpp"
#include "protocol/rtc_channel_message.hpp"

namespace corvanes::actions {
namespace {
namespace stream_actions_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs the stream context, stream and disconnect handlers directly, without the dispatch table,
// against fakes that write down each call as text. A request is built as JSON, read by the real
// message parser and handed to a handler together with the window. For the Kelvor protocol an
// attached launcher receives the key parameters or an abort, while without one the page itself
// gets a credential blob. Flags on the fakes bring about failed sends, failed launches and a
// running child process. The log is shared by the tests and emptied before each one.
class FakeStreamLauncher final : public LauncherStreamSetUp {
 public:
  // The attempt is recorded before the failure is returned, so a failed send still shows up in
  // calls. Reasons other than the one expected here collapse into "abort other", which no test
  // accepts.
  Result<void> send_connection_abort(protocol::AbortReason reason) override {
    calls.push_back(reason == protocol::AbortReason::AuthBlobGenerationParamsUnavailable ? "abort params"
                                                                                         : "abort other");
    if (send_fails) return Error("pipe closed");
    return {};
  }
  void set_error_status() override { calls.push_back("status Error"); }
  // One call that stands for two steps: after a successful abort it also records the error status,
  // and after a failed one it does not. With send_connection_abort the handler has to set the
  // status itself.
  Result<void> abort_endpoint_unavailable() override {
    calls.push_back("abort endpoint");
    if (send_fails) return Error("pipe closed");
    calls.push_back("status Error");
    return {};
  }
  void set_auth_blob_generation_params(std::string modulus, std::string exponent, std::string domain_name,
                                       std::uint64_t expiry_time) override {
    calls.push_back(fmt::format("params {} {} {} {}", modulus, exponent, domain_name, expiry_time));
  }
  std::vector<std::string> calls;
  bool send_fails = false;
};

// The empty overrides only satisfy the interface. What the stream handlers use is recorded in sent
// and calls or steered by the flags.
class StreamWindow final : public PageWindow {
 public:
  void send_to_web_page(std::string_view json) override { sent.emplace_back(json); }
  std::pair<SecretText, SecretText> captured_credentials() const override { return {}; }
  std::string current_uri() const override { return {}; }
  void load_http_url(std::string_view) override {}
  void load_service_error_page(std::string_view, std::string_view) override {}
  void set_regionalized_webclient_url(std::string_view) override {}
  void show_web_client_for_registration_code(std::string_view, bool) override {}
  void set_forgot_password_link(std::string_view) override {}
  void monitor_quen_noch_page_load(std::string, bool) override {}
  Result<void> open_external_url(std::string_view, std::string_view) override { return {}; }
  void start_sso_info_wait(std::string_view, std::string_view) override {}
  void stop_sso_info_wait() override {}
  protocol::ProxyType proxy_type() const override { return protocol::ProxyType::NoProxy; }
  LauncherHandOff* launcher() override { return nullptr; }

  // A null pointer tells the handler that no launcher is attached, and this choice decides between
  // a reply to the page and a call to the launcher. The pointer refers to a member, so it stays
  // valid as long as the window does.
  LauncherStreamSetUp* launcher_stream() override { return attached ? &launcher_ : nullptr; }
  credentials::UserCreds user_creds(std::string_view domain, std::uint64_t expiry) const override {
    return credentials::UserCreds(domain, "CORP\\alice", "pw", expiry);
  }
  bool is_smartcard_authentication() const override { return smartcard; }
  // The setter really changes the flag, because the handler is expected to clear it after use.
  void set_is_smartcard_authentication(bool value) override { smartcard = value; }
  // The brackets make an empty argument visible: a request without a blob shows up as [].
  Result<void> launch_pcoip_client(std::string_view session, std::string_view info, std::string_view blob) override {
    calls.push_back(fmt::format("pcoip [{}] [{}] [{}]", session, info, blob));
    if (launch_fails) return Error("no such program");
    return {};
  }
  Result<void> launch_streaming_viewer(std::string_view inputs) override {
    calls.push_back(fmt::format("viewer [{}]", inputs));
    // This text comes back word for word as ErrorMessage in the reply to the page.
    if (launch_fails) return Error("Unable to launch vyxclient");
    return {};
  }
  bool has_child_process() const override { return child; }
  void disconnect_streaming() override { calls.push_back("disconnect"); }

  std::vector<std::string> sent;
  std::vector<std::string> calls;
  bool attached = false;
  bool smartcard = false;
  bool launch_fails = false;
  bool child = false;
  FakeStreamLauncher launcher_;
};

std::string b64(const std::string& bytes) {
  // The size is passed on because key bytes may contain zeros. GLib allocates the result, so it is
  // copied and then released with g_free.
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

struct PublicKey {
  std::string modulus, exponent;  // base64
};

// Made once per process, so that the key in a request and the key in the expected launcher call
// are the same. The private half is dropped, so no test can decrypt a blob; they look only at its
// outer form.
const PublicKey& host_key() {
  static const PublicKey key = [] {
    // The function is variadic and reads the RSA bit count as a size_t. A plain int literal would
    // be undefined behaviour.
    EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024});
    auto param = [&](const char* name) { return b64(corvanes::testing::rsa_key_param(pkey, name)); };
    PublicKey k{param(OSSL_PKEY_PARAM_RSA_N), param(OSSL_PKEY_PARAM_RSA_E)};
    EVP_PKEY_free(pkey);
    return k;
  }();
  return key;
}

// Numbers travel as strings here, and both the public key and the endpoints are JSON text inside a
// string, hence the inner dump(). A test can thus spoil one value while the message around it
// still parses.
nlohmann::json vyx_values(const std::string& endpoints) {
  return {{"sessionProtocol", "Kelvor"},
          {"authBlobExpiryTime", "5"},
          {"destinationEncryptionPublicKey",
           nlohmann::json{{"modulus", host_key().modulus}, {"exponent", host_key().exponent}}.dump()},
          {"vyxEndpoints", endpoints},
          {"corvaneExternalId", "cv-1"},
          {"sessionId", "sess-1"},
          {"destinationIpAddress", "10.0.0.1"},
          {"gatewaysConnectionInformation", "gw"}};
}

// The TCP entry stands first, so a handler that simply took the first endpoint would not pass for
// one that looks for QUIC.
const std::string kQuic =
    R"([{"transport":"TCP","url":"t","port":"1"},{"transport":"QUIC","url":"q.example","port":"4172"}])";

protocol::RTCChannelMessage message(std::string_view action, nlohmann::json payload) {
  const std::string text =
      nlohmann::json{{"Version", "1.0"}, {"Action", action}, {"ActionType", "REQUEST"}, {"Payload", payload}}.dump();
  auto parsed = protocol::parse_rtc_channel_message_json(text);
  // ASSERT_TRUE cannot be used in a function that returns a value. A parse failure is therefore
  // reported here, and the test goes on with an empty message.
  EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().message);
  return parsed ? std::move(*parsed) : protocol::RTCChannelMessage{};
}

// Without blob the key is absent from the request, not empty. values may also be plain text, which
// gives an allocation with no session details.
nlohmann::json context_request(std::string protocol, nlohmann::json values, std::optional<std::string> blob = {}) {
  nlohmann::json request{
      {"Protocol", protocol},
      {"DomainName", "CORP"},
      {"AllocatedResource", {{"ActionResult", {{"ResultType", "Success"}, {"ResultValues", values}}}}}};
  if (blob) request["Blob"] = *blob;
  return request;
}

std::string auth_blob_of(const std::string& reply) {
  auto json = nlohmann::json::parse(reply);
  EXPECT_EQ(json["Action"], "STREAM_CONTEXT");
  // A missing or non-string blob makes get throw, which GoogleTest reports as a failure of the
  // calling test.
  return json["Payload"]["StreamAttributes"]["AuthBlob"].get<std::string>();
}

class StreamActionsTest : public ::testing::Test {
 protected:
  void SetUp() override { corvanes::testing::captured_log().take(); }
  // The handler is a new object for every message, so whatever must last from one message to the
  // next has to live in the window.
  void context(nlohmann::json request) { StreamContextHandler().handle(message("STREAM_CONTEXT", request), window_); }
  void stream(nlohmann::json request) { StreamHandler().handle(message("STREAM", request), window_); }
  StreamWindow window_;
};

TEST_F(StreamActionsTest, PcoipStartsTheClientAndRepliesWithAnEmptyBlob) {
  const nlohmann::json values{
      {"clientCapabilities", "c"}, {"sessionId", "p-7"}, {"gatewaysConnectionInformation", "g"}};
  context(context_request("PCoIP", values, "page-blob"));
  context(context_request("PCoIP", values));
  // The allocation is written out again from the parsed record, not passed through: nlohmann sorts
  // keys when it builds the request, yet here sessionId comes before
  // gatewaysConnectionInformation.
  const std::string info =
      R"({"ActionResult":{"ResultType":"Success","ResultValues":{"clientCapabilities":"c","sessionId":"p-7","gatewaysConnectionInformation":"g"}}})";
  EXPECT_THAT(window_.calls,
              ElementsAre(fmt::format("pcoip [p-7] [{}] [page-blob]", info), fmt::format("pcoip [p-7] [{}] []", info)));
  // The blob sent by the page goes to the client program only. The reply carries an empty one
  // whether or not the request had any.
  EXPECT_THAT(
      window_.sent,
      ElementsAre(
          R"({"Version":"1.0","Action":"STREAM_CONTEXT","ActionType":"RESPONSE","Payload":{"StreamAttributes":{"AuthBlob":""}}})",
          R"({"Version":"1.0","Action":"STREAM_CONTEXT","ActionType":"RESPONSE","Payload":{"StreamAttributes":{"AuthBlob":""}}})"));
  EXPECT_TRUE(corvanes::testing::captured_log().has_line("INFO PCoIP Session Id : p-7"));

  // A failed start still answers; a bare text allocation neither starts nor answers.
  window_.launch_fails = true;
  context(context_request("PCoIP", values));
  // Two replies from above plus the one for the failed start.
  EXPECT_EQ(window_.sent.size(), 3u);
  window_.calls.clear();
  context(context_request("PCoIP", "plain"));
  EXPECT_THAT(window_.calls, IsEmpty());
  EXPECT_EQ(window_.sent.size(), 3u);
}

TEST_F(StreamActionsTest, WithoutLauncherRepliesWithTheCredentialBlob) {
  context(context_request("Kelvor", vyx_values(kQuic)));
  ASSERT_EQ(window_.sent.size(), 1u);
  auto outer = credentials::decode_base64_strict(auth_blob_of(window_.sent[0]));
  ASSERT_TRUE(outer.ok());
  // rfind with position 0 tests for a prefix. Only the start can be compared, as keyBlob depends
  // on a key that is new in each run.
  EXPECT_EQ(outer->rfind(R"({"quorvelPCACert":"","quorvelPCACRL":"","keyBlob":")", 0), 0u);
}

// The smart card flag holds for one reply: the first request uses it up, and the second gets an
// ordinary credential blob.
TEST_F(StreamActionsTest, SmartCardGivesEmptyObjectOnce) {
  window_.smartcard = true;
  context(context_request("Kelvor", vyx_values(kQuic)));
  context(context_request("Kelvor", vyx_values(kQuic)));
  ASSERT_EQ(window_.sent.size(), 2u);
  // The base64 form of the two characters {}.
  EXPECT_EQ(auth_blob_of(window_.sent[0]), "e30=");
  EXPECT_FALSE(window_.smartcard);
  // A lower bound is enough to tell a full blob from the four characters above.
  EXPECT_GT(auth_blob_of(window_.sent[1]).size(), 100u);
}

// The protocol name is compared with its case, so "pcoip" starts no client and is answered with a
// credential blob, like Kelvor.
TEST_F(StreamActionsTest, LowerCasePcoipTakesTheOwnRoad) {
  context(context_request("pcoip", vyx_values(kQuic)));
  EXPECT_THAT(window_.calls, IsEmpty());
  ASSERT_EQ(window_.sent.size(), 1u);
  EXPECT_NE(auth_blob_of(window_.sent[0]), "");
}

TEST_F(StreamActionsTest, BadKeyOrExpiryStopsWithoutReply) {
  auto values = vyx_values(kQuic);
  // Cut-off JSON, so the key cannot even be read.
  values["destinationEncryptionPublicKey"] = "{";
  context(context_request("Kelvor", values));
  values = vyx_values(kQuic);
  // A number, but the expiry is unsigned, so the minus sign must be refused and not wrap to a huge
  // value.
  values["authBlobExpiryTime"] = "-1";
  context(context_request("Kelvor", values));
  values = vyx_values(kQuic);
  // This key reads well as JSON, so the failure comes only later, when the blob is generated.
  values["destinationEncryptionPublicKey"] = R"({"modulus":"AQ==","exponent":"AQAB"})";
  context(context_request("Kelvor", values));
  EXPECT_THAT(window_.sent, IsEmpty());
  auto& log = corvanes::testing::captured_log();
  EXPECT_TRUE(log.has_line("WARN Unable to get modulus: "));
  EXPECT_TRUE(log.has_line("WARN Unable to get expiry: "));
  EXPECT_TRUE(log.has_line("WARN Unable to generate auth blob"));
}

TEST_F(StreamActionsTest, LauncherGetsTheParametersOrAborts) {
  window_.attached = true;
  context(context_request("Kelvor", vyx_values(kQuic)));
  // Modulus and exponent arrive in the same base64 text as in the request, the domain comes from
  // DomainName, and the string "5" has become the number 5.
  EXPECT_THAT(window_.launcher_.calls,
              ElementsAre(fmt::format("params {} {} CORP 5", host_key().modulus, host_key().exponent)));
  EXPECT_TRUE(corvanes::testing::captured_log().has_line("INFO YRP SessionIdsess-1"));

  struct Row {
    std::string endpoints;
    std::string warning;
  };
  // No QUIC entry, three ports that do not fit 0 to 65535 (too large, negative, empty) and a list
  // that is not JSON. Each has the same outcome for the launcher and differs only in the warning.
  const Row rows[] = {
      {R"([{"transport":"TCP","url":"t","port":"1"}])", "WARN No endpoint available"},
      {R"([{"transport":"QUIC","url":"q","port":"70000"}])", "WARN Could not parse endpoint port: "},
      {R"([{"transport":"QUIC","url":"q","port":"-1"}])", "WARN Could not parse endpoint port: "},
      {R"([{"transport":"QUIC","url":"q","port":""}])", "WARN Could not parse endpoint port: "},
      {"not json", "WARN Unable to get end points: "},
  };
  for (const auto& row : rows) {
    window_.launcher_.calls.clear();
    context(context_request("Kelvor", vyx_values(row.endpoints)));
    // Both records come from the single abort_endpoint_unavailable call.
    EXPECT_THAT(window_.launcher_.calls, ElementsAre("abort endpoint", "status Error")) << row.endpoints;
    EXPECT_TRUE(corvanes::testing::captured_log().has_line(row.warning)) << row.endpoints;
  }
  // The two ends of the port range are accepted, 0 included. The doubled braces in the format
  // string are how fmt writes literal ones.
  for (const char* port : {"0", "65535"}) {
    window_.launcher_.calls.clear();
    context(
        context_request("Kelvor", vyx_values(fmt::format(R"([{{"transport":"QUIC","url":"q","port":"{}"}}])", port))));
    ASSERT_EQ(window_.launcher_.calls.size(), 1u) << port;
    EXPECT_EQ(window_.launcher_.calls[0].rfind("params ", 0), 0u) << port;
  }

  window_.launcher_.calls.clear();
  auto values = vyx_values(kQuic);
  values["authBlobExpiryTime"] = "soon";
  context(context_request("Kelvor", values));
  // The handler sets the error status only after the abort went out. When the send fails, as in
  // the next request, the status is left alone and a warning is logged.
  EXPECT_THAT(window_.launcher_.calls, ElementsAre("abort params", "status Error"));
  window_.launcher_.calls.clear();
  window_.launcher_.send_fails = true;
  context(context_request("Kelvor", values));
  EXPECT_THAT(window_.launcher_.calls, ElementsAre("abort params"));
  EXPECT_TRUE(corvanes::testing::captured_log().has_line(
      "WARN Could not send AuthBlobGenerationParamsUnavailable abort reason: pipe closed"));
  // Covers all ten requests of this test: with a launcher attached the page gets no reply, on
  // success or on failure.
  EXPECT_THAT(window_.sent, IsEmpty());
}

// PCoIP launches nothing here, since its client is started by the context request; the handler
// only asks whether a child process exists, and child is false. The lower-case "kelvor" counts as
// unknown, so one launch attempt stands against three replies.
TEST_F(StreamActionsTest, StreamRepliesOnFailure) {
  window_.launch_fails = true;
  stream({{"Protocol", "Kelvor"}, {"StreamInputs", "in"}});
  stream({{"Protocol", "PCoIP"}, {"StreamInputs", "in"}});
  stream({{"Protocol", "kelvor"}, {"StreamInputs", "in"}});
  EXPECT_THAT(window_.calls, ElementsAre("viewer [in]"));
  // ErrorCode is the text "1" in all three, so ExceptionType and ErrorMessage are what tell them
  // apart.
  EXPECT_THAT(
      window_.sent,
      ElementsAre(
          R"({"Version":"1.0","Action":"STREAM","ActionType":"RESPONSE","Payload":{"ExceptionType":"ProcessLaunchFailure","ErrorCode":"1","ErrorMessage":"Unable to launch vyxclient"}})",
          R"({"Version":"1.0","Action":"STREAM","ActionType":"RESPONSE","Payload":{"ExceptionType":"ProcessLaunchFailure","ErrorCode":"1","ErrorMessage":"Unable to launch PCoIP process"}})",
          R"({"Version":"1.0","Action":"STREAM","ActionType":"RESPONSE","Payload":{"ExceptionType":"UnknownProtocol","ErrorCode":"1","ErrorMessage":"Cannot launch streaming process for unknown protocol"}})"));
  EXPECT_TRUE(corvanes::testing::captured_log().has_line("WARN Request to stream for unknown protocol"));
}

TEST_F(StreamActionsTest, StreamStartedOrRunningWaitsQuietly) {
  // For PCoIP this flag alone turns the failure reply of the previous test into silence. Kelvor is
  // silent because its launch succeeds.
  window_.child = true;
  stream({{"Protocol", "Kelvor"}, {"StreamInputs", "in"}});
  stream({{"Protocol", "PCoIP"}, {"StreamInputs", "in"}});
  // Text in place of the stream record is only logged: no launch and no failure reply.
  stream("wrong");
  EXPECT_THAT(window_.sent, IsEmpty());
  EXPECT_TRUE(corvanes::testing::captured_log().has_line("WARN Streaming action type received with incorrect payload"));
  // The payload is arbitrary text, which shows that disconnecting does not depend on what the
  // message carries.
  DisconnectHandler().handle(message("DISCONNECT", "bye"), window_);
  EXPECT_THAT(window_.calls, ElementsAre("viewer [in]", "disconnect"));
  EXPECT_TRUE(window_.child);
}

}  // namespace stream_actions_test
}  // namespace
}  // namespace corvanes::actions
