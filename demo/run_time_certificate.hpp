#pragma once

// A throw-away TLS certificate and key for the loopback service (the demo's and the tests'), made at run time with the
// openssl command-line tool into a private folder.

#include <gio/gio.h>

#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/result.hpp"

namespace corvanes::demo {

struct RunTimeCertificate {
  glib::Ref<GTlsCertificate> certificate;  // with its private key
  std::string certificate_file;            // PEM
  std::string key_file;                    // PEM

  // A self-signed certificate for `dns_names` (wildcards allowed), valid for two days, its files
  // in `folder`.
  static Result<RunTimeCertificate> generate(const std::string& folder, const std::vector<std::string>& dns_names);
};

}  // namespace corvanes::demo
