// Opening a stream through the real page bridge: the page asks for the stream context and gets
// the credential blob built from the window's captured sign-in values, then asks for the stream
// and hears of its success once the viewer (the fake streaming child, found through the path
// setting) reports it.

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client/src/actions/install_handlers.hpp"
#include "client/src/credentials/auth_blob.hpp"
#include "client/tests/support/rsa_key_param.hpp"
#include "client/tests/support/window_test_support.hpp"
#include "protocol/corvane_interface.hpp"
#include "protocol/viewer_child.hpp"

namespace corvanes::window::testing {
namespace {
namespace stream_bridge_test {

// The initialiser runs during static initialisation, so the environment is registered before main
// starts the tests. GoogleTest takes ownership of it and deletes it after the run, so nothing here
// may free it. The pointer only gives the call a place to run.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);

using protocol::CorvaneMessageType;
using protocol::status_line;

constexpr const char* kProdAddress = "https://prod.client.corvanes.example/";
constexpr const char* kStreamSuccess =
    R"({"Version":"1.0","Action":"STREAM","ActionType":"RESPONSE","Payload":{"Code":"0"}})";

// Works on the byte count, so NUL bytes in a key or modulus are encoded like the rest. GLib
// allocates the text; the Unique frees it after the return value has copied it.
std::string b64(const std::string& bytes) {
  glib::Unique<gchar> text(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
  return text.get();
}

// The streaming host's key pair; the test sends its public half as base64 modulus and exponent.
struct HostKey {
  // Owned by this object and freed in its destructor, so hand a HostKey on by reference. A
  // 1024-bit modulus is 128 bytes; OAEP with SHA-1 takes 42 of them, which leaves 86, enough for
  // the 32-byte AES key.
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024});
  ~HostKey() { EVP_PKEY_free(pkey); }
  std::string param(const char* name) const { return b64(corvanes::testing::rsa_key_param(pkey, name)); }
  // Unwraps the key (RSA-OAEP, SHA-1) and decrypts the credentials (AES-256-CBC, zero IV).
  std::string open(const std::string& key_blob, const std::string& cred_blob) const {
    auto wrapped = credentials::decode_base64_strict(key_blob);
    auto sealed = credentials::decode_base64_strict(cred_blob);
    if (!wrapped.ok() || !sealed.ok()) return "bad base64";
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
    std::string key(256, '\0');
    // Going in, key_len is the room in the buffer; coming out, it is the length of the unwrapped
    // key. 256 bytes is more than the 128 that this modulus can yield.
    size_t key_len = key.size();
    // The order matters: the padding can only be set on a context already initialised for
    // decryption. The chain stops at the first step that fails, and the context is freed on either
    // road. OpenSSL's default digest for OAEP is SHA-1.
    bool unwrapped = EVP_PKEY_decrypt_init(ctx) == 1 &&
                     EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
                     EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(key.data()), &key_len,
                                      reinterpret_cast<const unsigned char*>(wrapped->data()), wrapped->size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    // AES-256 takes exactly 32 bytes. Each failure returns its own words, which cannot equal the
    // expected JSON, so the caller's comparison fails and prints the step that went wrong.
    if (!unwrapped || key_len != 32) return "bad key";
    unsigned char iv[16] = {};
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    // EVP_DecryptUpdate may write up to one block more than it is given, hence the 16 spare bytes.
    std::string plain(sealed->size() + 16, '\0');
    int n = 0, tail = 0;
    // The final call writes behind the n bytes of the update, strips the padding and fails if the
    // padding is malformed, which is how a wrong key usually shows.
    bool ok = EVP_DecryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                 iv) == 1 &&
              EVP_DecryptUpdate(cipher, reinterpret_cast<unsigned char*>(plain.data()), &n,
                                reinterpret_cast<const unsigned char*>(sealed->data()), int(sealed->size())) == 1 &&
              EVP_DecryptFinal_ex(cipher, reinterpret_cast<unsigned char*>(plain.data()) + n, &tail) == 1;
    EVP_CIPHER_CTX_free(cipher);
    if (!ok) return "bad cipher text";
    plain.resize(static_cast<size_t>(n + tail));
    return plain;
  }
};

// Dumps twice: first the envelope as JSON text, then that text as a JSON string, whose quotes and
// escapes make it a script literal. The page's function thus gets one string argument, not an
// object.
std::string post(std::string_view action, const nlohmann::json& payload) {
  std::string text =
      nlohmann::json{{"Version", "1.0"}, {"Action", action}, {"ActionType", "REQUEST"}, {"Payload", payload}}.dump();
  return fmt::format("window.postToClient({});", nlohmann::json(text).dump());
}

// Asks the schema for its keys at run time, so a key added to the schema later is reset too. The
// key list ends with a null pointer.
void reset_schema(const char* schema) {
  auto s = settings(schema);
  glib::Unique<GSettingsSchema> info;
  g_object_get(s.get(), "settings-schema", info.out(), nullptr);
  glib::Unique<gchar*> keys(g_settings_schema_list_keys(info.get()));
  for (gchar** key = keys.get(); *key; ++key) g_settings_reset(s.get(), *key);
}

std::vector<std::string> in_page(const TestWindow& window) { return messages_in_page(window.view()); }

class StreamBridgeTest : public ::testing::Test {
 protected:
  // The reset comes before the program path is set, since it would put that path back to its
  // default. The action handlers have to be in place before a page posts its first request.
  void SetUp() override {
    reset_all_settings();
    reset_schema(config::settings::kProgramsSchema);
    use_proxy_port(service().port());
    service().clear_records();
    actions::install_page_action_handlers();
    auto programs = settings(config::settings::kProgramsSchema);
    g_settings_set_string(programs.get(), config::settings::kVyxclientProgram, FAKE_STREAMING_CHILD);
    save_registration(kProdAddress, "STREAM");
    // With the marker absent from this process, a child can only get it from the client.
    g_unsetenv(protocol::kViewerChildVariable);
  }
  // The variables belong to the whole process and would otherwise reach the children of later
  // tests.
  void TearDown() override {
    for (const char* name : {"FAKE_CHILD_SCRIPT", "FAKE_CHILD_RECORD", "FAKE_CHILD_EXIT"}) g_unsetenv(name);
    reset_schema(config::settings::kProgramsSchema);
  }
  TempFolder folder_;
};

TEST_F(StreamBridgeTest, ContextThenStreamAnswerThePageInOrder) {
  // The viewer reports success, then waits for the test before it ends.
  const std::string script_path = folder_ / "viewer.script";
  // The unnamed stream is closed at the end of the statement, so the script is complete before a
  // child can read it. The child stops at the gate mark until the file with the suffix ".gate1"
  // exists.
  std::ofstream(script_path, std::ios::binary)
      << status_line(CorvaneMessageType::Streaming, R"({"status":"success"})") + "@@gate@@";
  // Set before the window is made, because the window's launcher copies the environment at that
  // moment.
  g_setenv("FAKE_CHILD_SCRIPT", script_path.c_str(), TRUE);
  g_setenv("FAKE_CHILD_RECORD", (folder_ / "viewer.record").c_str(), TRUE);
  g_setenv("FAKE_CHILD_EXIT", "0", TRUE);

  auto window = make_window();
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  window->set_captured_user_name("bob");
  window->set_captured_password("s3cret:pw");
  // Collects from before the first request, so the password check below covers the building of the
  // blob.
  LogLines log;

  const HostKey host;
  const std::string modulus = host.param(OSSL_PKEY_PARAM_RSA_N), exponent = host.param(OSSL_PKEY_PARAM_RSA_E);
  // The expiry goes in as the string "5" and is expected in the blob as the number 5. The public
  // key is JSON text inside a string, hence its own dump.
  nlohmann::json values{
      {"sessionProtocol", "Kelvor"},
      {"authBlobExpiryTime", "5"},
      {"destinationEncryptionPublicKey", nlohmann::json{{"modulus", modulus}, {"exponent", exponent}}.dump()},
      {"vyxEndpoints", R"([{"transport":"QUIC","url":"q.example","port":"4172"}])"},
      {"corvaneExternalId", "cv-1"},
      {"sessionId", "sess-1"},
      {"destinationIpAddress", "10.0.0.1"},
      {"gatewaysConnectionInformation", "gw"}};
  nlohmann::json context{
      {"Protocol", "Kelvor"},
      {"DomainName", "CORP"},
      {"AllocatedResource", {{"ActionResult", {{"ResultType", "Success"}, {"ResultValues", values}}}}}};
  run_in_page(window.view(), post("STREAM_CONTEXT", context));
  ASSERT_TRUE(run_until([&] { return service().received_by_page().size() >= 1; }));

  auto first = in_page(window);
  ASSERT_EQ(first.size(), 1u);
  auto reply = nlohmann::json::parse(first[0]);
  EXPECT_EQ(reply["Version"], "1.0");
  EXPECT_EQ(reply["Action"], "STREAM_CONTEXT");
  EXPECT_EQ(reply["ActionType"], "RESPONSE");
  ASSERT_TRUE(reply["Payload"]["StreamAttributes"]["AuthBlob"].is_string());
  const std::string blob = reply["Payload"]["StreamAttributes"]["AuthBlob"].get<std::string>();
  EXPECT_NE(blob, "e30=");
  // Comparing the whole text, not only parsed fields, also pins the order of the fields and rules
  // out extra ones.
  EXPECT_EQ(
      first[0],
      R"({"Version":"1.0","Action":"STREAM_CONTEXT","ActionType":"RESPONSE","Payload":{"StreamAttributes":{"AuthBlob":")" +
          blob + "\"}}}");
  auto outer = credentials::decode_base64_strict(blob);
  ASSERT_TRUE(outer.ok());
  // rfind with position 0 is a test for a prefix: it gives 0 only when the text starts with these
  // fields in this order.
  EXPECT_EQ(outer->rfind(R"({"quorvelPCACert":"","quorvelPCACRL":"","keyBlob":")", 0), 0u);
  // With exceptions turned off, bad JSON gives a discarded value, which is no object, so the next
  // line fails the test instead of throwing.
  auto parts = nlohmann::json::parse(*outer, nullptr, false);
  ASSERT_TRUE(parts.is_object()) << *outer;
  // The host's private key opens the window's captured values with the page's domain and expiry.
  EXPECT_EQ(host.open(parts.value("keyBlob", ""), parts.value("credBlob", "")),
            R"({"domain":"CORP","username":"bob","password":"s3cret:pw","expiry":5})");
  // The password never appears in clear, in the reply or the log.
  EXPECT_EQ(outer->find("s3cret:pw"), std::string::npos);
  EXPECT_FALSE(log.contains("s3cret:pw"));

  run_in_page(window.view(), post("STREAM", {{"Protocol", "Kelvor"}, {"StreamInputs", "yrp://desktop"}}));
  // The records were not cleared, so the context's answer still counts and the stream's answer is
  // the second.
  ASSERT_TRUE(run_until([&] { return service().received_by_page().size() >= 2; }));
  auto both = in_page(window);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0], first[0]);
  EXPECT_EQ(both[1], kStreamSuccess);
  EXPECT_TRUE(log.contains("INFO Received stream request. Action = STREAM"));
  EXPECT_TRUE(log.contains("INFO Launched insession process. Waiting for streaming to start"));
  // The viewer is still held at its gate, so the window must still have its child here.
  ASSERT_NE(window->streaming_child(), nullptr);

  // Let the viewer end before the window goes.
  std::ofstream(script_path + ".gate1") << "";
  ASSERT_TRUE(run_until([&] { return window->streaming_child() == nullptr; }));
}

}  // namespace stream_bridge_test
}  // namespace
}  // namespace corvanes::window::testing
