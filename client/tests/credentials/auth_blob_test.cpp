/*
 * Checks the encrypted credentials blob from the receiver's side. A test gives the public half of
 * an RSA key pair to build_auth_blob as base64, then undoes the layers with OpenSSL: strict base64
 * to a JSON object, keyBlob through the private key to an AES key, and credBlob through that key
 * to the credentials JSON. Tables of bad and borderline keys check which ones are refused and with
 * what error kind. The padding and base64 helpers are also tested alone. The fixture's tests share
 * one key pair, so a test that needs an altered key changes a copy.
 */
#include "client/src/credentials/auth_blob.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client/tests/support/rsa_key_param.hpp"

using namespace std::string_literals;

namespace corvanes::credentials {
namespace {

// Encodes with GLib and not with encode_base64, so the keys fed to the code under test do not
// depend on its own encoder. The size is passed along, so NUL bytes inside a key survive.
std::string b64(const std::string& bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

// Goes through the strict decoder, so a blob with loose base64 fails here too. A failure is
// recorded and gives an empty string; the calling test carries on.
std::string unb64(const std::string& text) {
  auto decoded = decode_base64_strict(text);
  EXPECT_TRUE(decoded.ok()) << text;
  return decoded.ok() ? *decoded : std::string();
}

// Holds the private key and, as raw bytes, the two public numbers that build_auth_blob takes in
// base64.
struct KeyPair {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
  std::string modulus;  // big-endian bytes
  std::string exponent;

  explicit KeyPair(unsigned bits) {
    // For "RSA" OpenSSL reads this variadic argument as a size_t, so the cast is needed: a plain
    // unsigned would be passed with the wrong width on 64-bit platforms.
    key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
    EXPECT_NE(key, nullptr);
    modulus = param(OSSL_PKEY_PARAM_RSA_N);
    exponent = param(OSSL_PKEY_PARAM_RSA_E);
  }
  std::string param(const char* name) {
    std::string bytes = corvanes::testing::rsa_key_param(key.get(), name);
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
  }
  // Reverses the key wrapping with the private key. The padding is OAEP with SHA-1 both as its
  // digest and in MGF1; the wrapping side must use the same pair or decryption fails. The padding
  // calls have to follow EVP_PKEY_decrypt_init, which sets the operation they apply to.
  std::string unwrap(const std::string& wrapped) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                    EVP_PKEY_CTX_free);
    EXPECT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING);
    EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha1());
    EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha1());
    std::string out(wrapped.size(), '\0');
    // Goes in as the room in the buffer and comes back as the length of the plain text, which is
    // shorter than the wrapped block.
    size_t length = out.size();
    EXPECT_EQ(EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                               reinterpret_cast<const unsigned char*>(wrapped.data()), wrapped.size()),
              1);
    out.resize(length);
    return out;
  }
};

// AES-256-CBC with the same fixed IV that aes_encrypt has to use. The key must hold 32 bytes,
// because OpenSSL reads that many without being told a length. Padding is on by default, so
// EVP_DecryptFinal_ex also checks it and strips it.
std::string aes_decrypt(const std::string& key, const std::string& cipher_text) {
  const unsigned char iv[16] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // EVP_DecryptUpdate may need room for one block beyond its input.
  std::string out(cipher_text.size() + 16, '\0');
  int written = 0, tail = 0;
  EXPECT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv),
            1);
  EXPECT_EQ(EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &written,
                              reinterpret_cast<const unsigned char*>(cipher_text.data()),
                              static_cast<int>(cipher_text.size())),
            1);
  EXPECT_EQ(EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + written, &tail), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(written + tail));
  return out;
}

class AuthBlobTest : public ::testing::Test {
 protected:
  // Made on first use and kept for the process, so the 2048-bit key is generated once and not for
  // each test.
  static KeyPair& pair() {
    static KeyPair key_pair(2048);
    return key_pair;
  }
};

TEST_F(AuthBlobTest, PrivateKeyHolderRecoversTheCredentialsJson) {
  UserCreds creds("CORP", "CORP\\alice", "pa\"ss", 5);
  const std::string json(creds.to_json().as_str());
  auto blob = build_auth_blob(b64(pair().modulus), b64(pair().exponent), creds);
  ASSERT_TRUE(blob.ok()) << error_text(blob.error());

  const std::string outer = unb64(*blob);
  // Member order and compact form are part of the format.
  ASSERT_EQ(outer.rfind(R"({"quorvelPCACert":"","quorvelPCACRL":"","keyBlob":")", 0), 0u) << outer;
  auto parsed = nlohmann::json::parse(outer);
  ASSERT_EQ(parsed.size(), 4u);
  const std::string wrapped = unb64(parsed["keyBlob"].get<std::string>());
  // An RSA result is as long as the modulus, here 256 bytes.
  EXPECT_EQ(wrapped.size(), pair().modulus.size());
  const std::string key = pair().unwrap(wrapped);
  ASSERT_EQ(key.size(), 32u);
  const std::string cipher_text = unb64(parsed["credBlob"].get<std::string>());
  // Padding adds 1 to 16 bytes: this JSON has 67 bytes, so 67 / 16 + 1 = 5 blocks, 80 bytes.
  EXPECT_EQ(cipher_text.size(), (json.size() / 16 + 1) * 16);
  EXPECT_EQ(aes_decrypt(key, cipher_text), json);
  EXPECT_EQ(json, R"({"domain":"CORP","username":"alice","password":"pa\"ss","expiry":5})");
}

// Equal input must give different blobs, while aes_encrypt with a given key and text must repeat
// itself, which shows that the IV does not vary.
TEST_F(AuthBlobTest, FreshKeyEachTimeButFixedIv) {
  const std::string n = b64(pair().modulus), e = b64(pair().exponent);
  auto first = build_auth_blob(n, e, UserCreds("D", "u", "p", 1));
  auto second = build_auth_blob(n, e, UserCreds("D", "u", "p", 1));
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, *second);

  const std::string key(32, 'k');
  auto a = aes_encrypt(key, "same text");
  auto b = aes_encrypt(key, "same text");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->as_str(), b->as_str());
  EXPECT_EQ(aes_decrypt(key, std::string(a->as_str())), "same text");
}

// A text that already fills its last block gets a whole block of padding more, as 16 to 32 and 32
// to 48 show.
TEST_F(AuthBlobTest, CipherTextIsPaddedToTheNextBlock) {
  const std::string key(32, 'k');
  const std::pair<size_t, size_t> sizes[] = {{0, 16}, {15, 16}, {16, 32}, {31, 32}, {32, 48}, {33, 48}};
  for (auto [plain, expected] : sizes) {
    auto out = aes_encrypt(key, std::string(plain, 'x'));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->size(), expected) << plain;
  }
}

// Gives 2^bits - 1 in big-endian bytes, which is odd and has exactly that many bits. For 33 bits
// that is five bytes starting with 0x01, for 1023 bits 128 bytes starting with 0x7f; at a multiple
// of eight every byte stays 0xff.
std::string odd_modulus_of_bits(int bits) {
  std::string bytes(static_cast<size_t>((bits + 7) / 8), '\xff');
  const int top = bits % 8;
  if (top) bytes[0] = static_cast<char>((1 << top) - 1);
  return bytes;
}

struct BadKeyCase {
  const char* name;
  std::string modulus;   // base64
  std::string exponent;  // base64
  AuthBlobError::Kind kind;
};

// Separates text that is not strict base64 from text that decodes well but makes no acceptable
// key. The empty modulus belongs to the second group, since empty base64 is valid.
TEST_F(AuthBlobTest, RefusesBadKeysWithTheirErrorKind) {
  // A real key pair, so only its size can be the reason for the refusal.
  KeyPair small(512);
  std::string even_modulus = pair().modulus;
  // The last byte is the lowest one, so clearing its low bit makes the number even and leaves its
  // length alone.
  even_modulus.back() = static_cast<char>(even_modulus.back() & ~1);
  const std::string n = b64(pair().modulus), e = b64(pair().exponent);
  using K = AuthBlobError::Kind;
  // Exponents with zero bytes carry the s suffix; without it the string would end at the first
  // NUL. The 34-bit exponent is 2^33 + 1, one bit longer than the longest one accepted below.
  const BadKeyCase cases[] = {
      {"bad character", "!!!!", e, K::Base64Decode},
      {"bad character in exponent", n, "AQ*B", K::Base64Decode},
      {"space skipped by lenient decoders", n.substr(0, 4) + " " + n.substr(4), e, K::Base64Decode},
      {"missing padding", n, "AQAB"s.substr(0, 2), K::Base64Decode},
      {"padding inside", "AA==AAAA", e, K::Base64Decode},
      {"512-bit modulus", b64(small.modulus), b64(small.exponent), K::Crypto},
      {"e = 1", n, b64("\x01"), K::Crypto},
      {"even e", n, b64("\x01\x00\x00"s), K::Crypto},
      {"e of 34 bits", n, b64("\x02\x00\x00\x00\x01"s), K::Crypto},
      {"even modulus", b64(even_modulus), e, K::Crypto},
      {"modulus of 33 bits", b64(odd_modulus_of_bits(33)), b64("\x03"), K::Crypto},
      {"modulus of 1023 bits", b64(odd_modulus_of_bits(1023)), e, K::Crypto},
      {"modulus of 16385 bits", b64(odd_modulus_of_bits(16385)), e, K::Crypto},
      {"empty modulus", "", e, K::Crypto},
  };
  for (const auto& c : cases) {
    auto blob = build_auth_blob(c.modulus, c.exponent, UserCreds("D", "u", "secret", 1));
    EXPECT_FALSE(blob.ok()) << c.name;
    if (blob.ok()) continue;
    EXPECT_EQ(blob.error().kind, c.kind) << c.name << ": " << blob.error().message;
    // "secret" is the password in each case, and an error message must not repeat it.
    EXPECT_EQ(blob.error().message.find("secret"), std::string::npos);
  }
}

// The accepting side of the table above: exponents 3 and 2^32 + 1 (33 bits), and moduli of 1024
// and 16384 bits, each one bit inside a refused size.
TEST_F(AuthBlobTest, AcceptsKeysAtTheLimits) {
  const std::string n = b64(pair().modulus);
  const std::pair<const char*, std::string> keys[] = {
      {"e = 3", b64("\x03")},
      {"e of 33 bits", b64("\x01\x00\x00\x00\x01"s)},
  };
  for (const auto& [name, e] : keys) {
    auto blob = build_auth_blob(n, e, UserCreds("D", "u", "p", 1));
    EXPECT_TRUE(blob.ok()) << name << ": " << (blob.ok() ? "" : blob.error().message);
  }
  // The public operation does not need the factors, so a made-up odd modulus of the largest
  // size is enough to show it is still accepted.
  auto smallest = build_auth_blob(b64(odd_modulus_of_bits(1024)), b64(pair().exponent), UserCreds("D", "u", "p", 1));
  EXPECT_TRUE(smallest.ok()) << smallest.error().message;
  auto largest = build_auth_blob(b64(odd_modulus_of_bits(16384)), b64(pair().exponent), UserCreds("D", "u", "p", 1));
  ASSERT_TRUE(largest.ok()) << largest.error().message;
  auto parsed = nlohmann::json::parse(unb64(*largest));
  // 16384 bits are 2048 bytes, the length of the wrapped key.
  EXPECT_EQ(unb64(parsed["keyBlob"].get<std::string>()).size(), 2048u);
}

// The refused texts cover missing or short padding, padding followed by more text, the URL
// alphabet, and a trailing line break. "A===" fails because one character carries six bits, less
// than a byte.
TEST(Base64Test, DecodesStrictly) {
  EXPECT_EQ(*decode_base64_strict("AQAB"), std::string("\x01\x00\x01", 3));
  EXPECT_EQ(*decode_base64_strict("AQ=="), "\x01");
  EXPECT_EQ(*decode_base64_strict("AQA="), std::string("\x01\x00", 2));
  EXPECT_EQ(*decode_base64_strict("+/+/"), "\xfb\xff\xbf");
  EXPECT_EQ(*decode_base64_strict(""), "");
  for (const char* bad : {"AQ", "AQ=", "A===", "AQ=B", "-_-_", "AQAB\n", "====", "AQ==AQ=="})
    EXPECT_FALSE(decode_base64_strict(bad).ok()) << bad;
  EXPECT_EQ(encode_base64(std::string("\x01\x00\x01", 3)).as_str(), "AQAB");
}

}  // namespace
}  // namespace corvanes::credentials
