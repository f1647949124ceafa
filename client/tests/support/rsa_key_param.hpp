#pragma once

// The parameters of an RSA test key, as the page sends the public half of one.

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstddef>
#include <string>

namespace corvanes::testing {

// The big-endian bytes of the parameter `name` of `key` (OSSL_PKEY_PARAM_RSA_N for the modulus,
// OSSL_PKEY_PARAM_RSA_E for the exponent); empty when the key has no such parameter.
inline std::string rsa_key_param(const EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (!key || EVP_PKEY_get_bn_param(key, name, &bn) != 1) return {};
  std::string bytes(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
  BN_free(bn);
  return bytes;
}

}  // namespace corvanes::testing
