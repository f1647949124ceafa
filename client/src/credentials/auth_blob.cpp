/*
 * Encrypts sign-in values for the holder of an RSA private key. build_auth_blob turns the
 * credentials into JSON and passes it to encrypt_credentials, which encrypts it with a new AES-256
 * key, wraps that key with the given RSA public key and returns both results as base64. The two
 * are then placed in a JSON object that is base64-encoded once more. The first step that fails
 * ends the run, and its AuthBlobError is returned to the caller. Keys and output bytes on the way
 * are held in WipedBytes or SecretText.
 */
#include "client/src/credentials/auth_blob.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>

#include "common/json/codec.hpp"

namespace corvanes::credentials {

namespace {

// Largest moduli and exponents accepted for wrapping, and the smallest modulus.
constexpr int kMaxModulusBits = 16384;
// Shorter keys are broken today; no service key is shorter.
constexpr int kMinModulusBits = 1024;
// The usual public exponent, 65537, takes 17 bits and so fits.
constexpr int kMaxExponentBits = 33;

// Takes the entries off the calling thread's OpenSSL error queue, oldest first, until it is empty,
// so that none is left to turn up in a later message. The first is joined with ": " and the
// following ones with "; "; when the queue is empty the text is `what` alone.
AuthBlobError crypto_error(std::string_view what) {
  std::string text(what);
  unsigned long code = 0;
  bool first = true;
  while ((code = ERR_get_error()) != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text.append(first ? ": " : "; ").append(buffer);
    first = false;
  }
  return {AuthBlobError::Kind::Crypto, std::move(text)};
}

struct EvpCipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct EvpPkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct EvpPkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};

// A byte string that is zeroed before it is released.
struct WipedBytes {
  std::string bytes;
  // The full size is allocated here and the users below never resize it, so the string does not
  // reallocate and leave an unwiped copy behind. The deleted copy operations rule out a second
  // copy.
  explicit WipedBytes(std::size_t size) : bytes(size, '\0') {}
  ~WipedBytes() { wipe(bytes); }
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  unsigned char* data() { return reinterpret_cast<unsigned char*>(bytes.data()); }
};

// Gives the six-bit value of a character of the standard alphabet ('A' is 0, 'a' 26, '0' 52, '/'
// 63) and -1 for others, "=" among them; the decoder handles padding before it calls this.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Builds a public key from its two base64 numbers. Text that does not decode keeps the
// Base64Decode kind, with the name of the bad number put in front of the message; a number that
// fails the checks below gives Crypto.
Result<std::unique_ptr<EVP_PKEY, EvpPkeyFree>, AuthBlobError> rsa_public_key(std::string_view modulus_b64,
                                                                             std::string_view exponent_b64) {
  auto modulus = decode_base64_strict(modulus_b64);
  if (!modulus) return AuthBlobError{modulus.error().kind, "Invalid modulus: " + modulus.error().message};
  auto exponent = decode_base64_strict(exponent_b64);
  if (!exponent) return AuthBlobError{exponent.error().kind, "Invalid exponent: " + exponent.error().message};

  // The bytes are read as a big-endian unsigned number, so leading zero bytes do not add to the
  // bit count. An empty text decodes to no bytes and gives zero, which the size check refuses for
  // the modulus and the odd check for the exponent.
  std::unique_ptr<BIGNUM, BnFree> n(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(modulus->data()), static_cast<int>(modulus->size()), nullptr));
  std::unique_ptr<BIGNUM, BnFree> e(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(exponent->data()), static_cast<int>(exponent->size()), nullptr));
  if (!n || !e) return crypto_error("Cannot read the public key");

  // OpenSSL accepts keys that cannot be safe; refuse them before anything is wrapped.
  const int n_bits = BN_num_bits(n.get());
  if (n_bits < kMinModulusBits || n_bits > kMaxModulusBits)
    return AuthBlobError{AuthBlobError::Kind::Crypto,
                         "RSA modulus size not supported: " + std::to_string(n_bits) + " bits"};
  // A genuine modulus is a product of odd primes and therefore odd.
  if (!BN_is_odd(n.get())) return AuthBlobError{AuthBlobError::Kind::Crypto, "RSA modulus is even"};
  const int e_bits = BN_num_bits(e.get());
  // An exponent of one would leave the message as it is, and an even one has no inverse to decrypt
  // with.
  if (e_bits > kMaxExponentBits || !BN_is_odd(e.get()) || BN_is_one(e.get()))
    return AuthBlobError{AuthBlobError::Kind::Crypto, "Bad RSA public exponent"};
  if (BN_cmp(n.get(), e.get()) <= 0)
    return AuthBlobError{AuthBlobError::Kind::Crypto, "RSA modulus not larger than the exponent"};

  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> build(OSSL_PARAM_BLD_new());
  // The builder refers to the numbers without copying them until OSSL_PARAM_BLD_to_param has run,
  // so n and e must live at least that long.
  if (!build || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
      !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
    return crypto_error("Cannot build the public key");
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(build.get()));
  std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  // Stays null until EVP_PKEY_fromdata allocates the key; the unique_ptr in the return statement
  // then takes ownership.
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
    return crypto_error("Cannot build the public key");
  return std::unique_ptr<EVP_PKEY, EvpPkeyFree>(key);
}

// Encrypts the AES key with RSA-OAEP; `key` is borrowed and stays the caller's. OAEP with SHA-1
// uses up 42 bytes of the modulus size: the smallest accepted modulus, 1024 bits or 128 bytes,
// leaves 86, enough for a 32-byte AES key. The receiver has to unwrap with the same two digests.
Result<SecretText, AuthBlobError> rsa_oaep_wrap_key(EVP_PKEY* key, std::string_view aes_key) {
  std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha1()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha1()) <= 0)
    return crypto_error("Cannot set up RSA-OAEP");
  WipedBytes wrapped(static_cast<std::size_t>(EVP_PKEY_get_size(key)));
  // Goes in as the room in the buffer and comes back as the number of bytes written.
  std::size_t length = wrapped.bytes.size();
  if (EVP_PKEY_encrypt(ctx.get(), wrapped.data(), &length, reinterpret_cast<const unsigned char*>(aes_key.data()),
                       aes_key.size()) <= 0)
    return crypto_error("RSA encryption failed");
  return SecretText(std::string_view(wrapped.bytes.data(), length));
}

}  // namespace

Result<std::string, AuthBlobError> decode_base64_strict(std::string_view text) {
  auto fail = [](std::string message) { return AuthBlobError{AuthBlobError::Kind::Base64Decode, std::move(message)}; };
  // This also keeps text[i + 3] in range in the loop below. An empty text passes and gives an
  // empty result.
  if (text.size() % 4 != 0) return fail("Invalid base64 length");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + j];
      // "=" counts as padding only in the last two places of the last group. Anywhere else it goes
      // on to base64_value and is reported as an invalid character.
      if (c == '=' && last && j >= 2) {
        if (j == 2 && text[i + 3] != '=') return fail("Invalid base64 padding");
        v[j] = 0;
        ++padding;
        continue;
      }
      if (padding) return fail("Invalid base64 padding");
      v[j] = base64_value(c);
      if (v[j] < 0) return fail("Invalid base64 character at offset " + std::to_string(i + j));
    }
    // Four six-bit values make 24 bits, or three bytes, less one for each "=". "TWE=" gives 19,
    // 22, 4 and 0, so the triple is 0x4D6100; with one "=" the bytes 0x4D and 0x61 are kept, which
    // is "Ma".
    const unsigned triple = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    out.push_back(static_cast<char>(triple >> 16));
    if (padding < 2) out.push_back(static_cast<char>((triple >> 8) & 0xff));
    if (padding < 1) out.push_back(static_cast<char>(triple & 0xff));
  }
  return out;
}

SecretText encode_base64(std::string_view bytes) {
  // Every started group of three bytes takes four characters, and EVP_EncodeBlock adds a NUL that
  // its return value does not count: 32 bytes need 44 characters and a buffer of 45.
  WipedBytes out(4 * ((bytes.size() + 2) / 3) + 1);
  const int length =
      EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  return SecretText(std::string_view(out.bytes.data(), static_cast<std::size_t>(length)));
}

Result<SecretText, AuthBlobError> random_aes_key() {
  const EVP_CIPHER* cipher = EVP_aes_256_cbc();
  WipedBytes key(static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher)));
  if (RAND_bytes(key.data(), static_cast<int>(key.bytes.size())) != 1) return crypto_error("No random bytes");
  return SecretText(key.bytes);
}

Result<SecretText, AuthBlobError> aes_encrypt(std::string_view key, std::string_view plaintext) {
  const EVP_CIPHER* cipher = EVP_aes_256_cbc();
  if (key.size() != static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher)))
    return AuthBlobError{AuthBlobError::Kind::Crypto, "Bad AES key length"};
  // The IV is fixed and is not part of the output, so the receiver must use the same one.
  // encrypt_credentials draws a new key for each call, so there no key is used for a second text.
  const unsigned char iv[16] = {};
  std::unique_ptr<EVP_CIPHER_CTX, EvpCipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  // CBC padding adds 1 to 16 bytes. A text of 20 bytes becomes 32: EVP_EncryptUpdate writes 16 and
  // EVP_EncryptFinal_ex the other 16.
  WipedBytes out(plaintext.size() + 16);
  int written = 0;
  int tail = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &written, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &tail) != 1)
    return crypto_error("AES encryption failed");
  return SecretText(std::string_view(out.bytes.data(), static_cast<std::size_t>(written + tail)));
}

// The same AES key encrypts the JSON and is then wrapped, so it has to live through both steps.
// The RSA numbers are examined only after the JSON is encrypted; a bad modulus or exponent drops
// that result.
Result<EncryptedCredentials, AuthBlobError> encrypt_credentials(std::string_view modulus, std::string_view exponent,
                                                                std::string_view credentials_json) {
  auto key = random_aes_key();
  if (!key) return std::move(key).error();
  auto cipher_text = aes_encrypt(key->as_str(), credentials_json);
  if (!cipher_text) return std::move(cipher_text).error();
  SecretText cred_blob = encode_base64(cipher_text->as_str());
  auto public_key = rsa_public_key(modulus, exponent);
  if (!public_key) return std::move(public_key).error();
  auto wrapped = rsa_oaep_wrap_key(public_key->get(), key->as_str());
  if (!wrapped) return std::move(wrapped).error();
  return EncryptedCredentials{encode_base64(wrapped->as_str()), std::move(cred_blob)};
}

Result<std::string, AuthBlobError> build_auth_blob(std::string_view modulus, std::string_view exponent,
                                                   UserCreds creds) {
  const UserCreds taken = std::move(creds);
  SecretText json = taken.to_json();
  auto encrypted = encrypt_credentials(modulus, exponent, json.as_str());
  if (!encrypted) return std::move(encrypted).error();
  SecretText blob;
  blob.reserve(64 + encrypted->key_blob.size() + encrypted->cred_blob.size());
  blob.append("{\"quorvelPCACert\":\"\",\"quorvelPCACRL\":\"\",\"keyBlob\":");
  json::Codec<SecretText>::write(blob, encrypted->key_blob);
  blob.append(",\"credBlob\":");
  json::Codec<SecretText>::write(blob, encrypted->cred_blob);
  blob.push_back('}');
  // Both parts inside are encrypted already, so the result is handed out as an ordinary string.
  // The temporary SecretText lives until the end of the statement, long enough for the copy.
  return std::string(encode_base64(blob.as_str()).as_str());
}

}  // namespace corvanes::credentials
