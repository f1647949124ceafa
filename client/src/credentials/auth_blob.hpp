#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "client/src/credentials/user_creds.hpp"
#include "common/result.hpp"
#include "common/secret/secret_text.hpp"

namespace corvanes::credentials {

struct AuthBlobError {
  enum class Kind { Json, Base64Decode, Crypto };
  Kind kind;
  std::string message;
};

inline std::string_view error_text(const AuthBlobError& error) { return error.message; }

// Encrypts `creds` for the holder of the RSA key given as base64 big-endian `modulus` and
// `exponent` and returns base64 of {"quorvelPCACert":"","quorvelPCACRL":"","keyBlob":..,
// "credBlob":..}. Every intermediate secret is wiped before returning; nothing is logged.
Result<std::string, AuthBlobError> build_auth_blob(std::string_view modulus, std::string_view exponent,
                                                   UserCreds creds);

// The steps of build_auth_blob, for tests.
struct EncryptedCredentials {
  SecretText key_blob;   // base64 of the wrapped AES key
  SecretText cred_blob;  // base64 of the cipher text
};
Result<EncryptedCredentials, AuthBlobError> encrypt_credentials(std::string_view modulus, std::string_view exponent,
                                                                std::string_view credentials_json);
Result<SecretText, AuthBlobError> random_aes_key();
Result<SecretText, AuthBlobError> aes_encrypt(std::string_view key, std::string_view plaintext);
// Strict RFC 4648 decoding: standard alphabet, "=" padding required, no characters skipped.
Result<std::string, AuthBlobError> decode_base64_strict(std::string_view text);
SecretText encode_base64(std::string_view bytes);

}  // namespace corvanes::credentials
