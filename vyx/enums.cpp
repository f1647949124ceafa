/*
 * Has the SDK judge TLS certificate flags and wraps its verdict, known or not.
 */
#include "vyx/enums.hpp"

namespace vyx {

CertificateAcceptance CertificateAcceptance::from_flags(GTlsCertificateFlags flags) {
  return from_raw(static_cast<std::int32_t>(vyx_certificate_acceptance_from_flags(flags)));
}

}  // namespace vyx
