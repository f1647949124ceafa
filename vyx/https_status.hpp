#pragma once

// The HTTPS status of a client or an authenticator: the server's certificate and its
// validation flags.

#include <gio/gio.h>

#include <cstring>
#include <optional>

#include "common/glib/ref.hpp"

namespace vyx {

struct HttpsStatus {
  // May be empty: the status can come without a certificate.
  corvanes::glib::Ref<GTlsCertificate> certificate;
  // The SDK's flags cut to the bits GTlsCertificateFlags names (0x7f).
  GTlsCertificateFlags flags = G_TLS_CERTIFICATE_NO_FLAGS;
};

namespace detail {

inline constexpr unsigned kCertificateFlagsMask = 0x7f;

// Calls an SDK status getter. Absent when it answers false; a certificate that it wrote all the
// same is released. The flags are read as an integer first: the SDK may set bits that
// GTlsCertificateFlags does not name.
template <class C>
std::optional<HttpsStatus> read_https_status(gboolean (*get)(C*, GTlsCertificate**, GTlsCertificateFlags*), C* object) {
  GTlsCertificate* certificate = nullptr;
  GTlsCertificateFlags flags_slot{};
  const gboolean present = get(object, &certificate, &flags_slot);
  auto owned = corvanes::glib::Ref<GTlsCertificate>::adopt(certificate);
  if (!present) return std::nullopt;
  unsigned raw_flags = 0;
  static_assert(sizeof raw_flags == sizeof flags_slot);
  std::memcpy(&raw_flags, &flags_slot, sizeof raw_flags);
  return HttpsStatus{std::move(owned), static_cast<GTlsCertificateFlags>(raw_flags & kCertificateFlagsMask)};
}

}  // namespace detail
}  // namespace vyx
