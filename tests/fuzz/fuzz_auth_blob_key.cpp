// The modulus and exponent texts of the credential blob, as the stream context's allocation
// result hands them to the blob builder: base64 of the service's RSA public key. The input is
// the modulus text, a line feed, and the exponent text.
//
// Checks: a refused key gives an error of the decoding or key kind with a message; an accepted
// key wraps the credentials' AES key into exactly as many bytes as the modulus has, and only
// keys within the checks (odd exponent above 1, a sane odd modulus larger than the exponent)
// are accepted.

#include <string>
#include <string_view>

#include "client/src/credentials/auth_blob.hpp"
#include "tests/fuzz/fuzz_target.hpp"

using namespace corvanes;
using credentials::AuthBlobError;

namespace {

// The big-endian bytes without their leading zeros.
std::string_view significant(std::string_view bytes) {
  while (!bytes.empty() && bytes.front() == '\0') bytes.remove_prefix(1);
  return bytes;
}

std::size_t bit_length(std::string_view bytes) {
  bytes = significant(bytes);
  if (bytes.empty()) return 0;
  std::size_t bits = (bytes.size() - 1) * 8;
  for (auto top = static_cast<unsigned char>(bytes.front()); top; top >>= 1) ++bits;
  return bits;
}

bool is_odd(std::string_view bytes) { return !bytes.empty() && (static_cast<unsigned char>(bytes.back()) & 1); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  std::size_t split = text.find('\n');
  std::string_view modulus = text.substr(0, split);
  std::string_view exponent = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);

  auto encrypted = credentials::encrypt_credentials(modulus, exponent, R"({"username":"u","password":"p"})");
  if (!encrypted) {
    const AuthBlobError& error = encrypted.error();
    FUZZ_CHECK(!error.message.empty(), "an error without a message");
    FUZZ_CHECK(error.kind == AuthBlobError::Kind::Base64Decode || error.kind == AuthBlobError::Kind::Crypto,
               "a key refused with the wrong kind of error: " + error.message);
    return 0;
  }
  // Accepted: both texts are strict base64 of a key within the checks.
  auto n = credentials::decode_base64_strict(modulus);
  auto e = credentials::decode_base64_strict(exponent);
  FUZZ_CHECK(n && e, "an accepted key whose texts do not decode");
  const std::size_t n_bits = bit_length(*n);
  const std::size_t e_bits = bit_length(*e);
  FUZZ_CHECK(n_bits >= 1024 && n_bits <= 16384 && is_odd(*n),
             "an accepted modulus of " + std::to_string(n_bits) + " bits");
  FUZZ_CHECK(e_bits >= 2 && e_bits <= 33 && is_odd(*e), "an accepted exponent of " + std::to_string(e_bits) + " bits");
  FUZZ_CHECK(e_bits <= n_bits, "an accepted exponent not smaller than the modulus");

  auto wrapped = credentials::decode_base64_strict(encrypted->key_blob.as_str());
  FUZZ_CHECK(wrapped.ok(), "the wrapped key is no base64");
  FUZZ_CHECK(wrapped->size() == significant(*n).size(), "the wrapped key has " + std::to_string(wrapped->size()) +
                                                            " bytes for a modulus of " +
                                                            std::to_string(significant(*n).size()));
  FUZZ_CHECK(credentials::decode_base64_strict(encrypted->cred_blob.as_str()).ok(), "the credential text is no base64");
  return 0;
}
