/*
 * Runs the openssl tool to write a key and a self-signed certificate, waits for it, then loads
 * both files into one GTlsCertificate. The call blocks until openssl exits.
 */
#include "demo/run_time_certificate.hpp"

#include <string>

#include "common/glib/unique.hpp"

namespace corvanes::demo {

Result<RunTimeCertificate> RunTimeCertificate::generate(const std::string& folder,
                                                        const std::vector<std::string>& dns_names) {
  RunTimeCertificate out;
  out.certificate_file = folder + "/test-cert.pem";
  out.key_file = folder + "/test-key.pem";
  std::string names = "subjectAltName=";
  // The names "a.test" and "*.b.test" give "subjectAltName=DNS:a.test,DNS:*.b.test".
  for (std::size_t i = 0; i < dns_names.size(); ++i) names += (i ? ",DNS:" : "DNS:") + dns_names[i];
  // The arguments go to the process without a shell, so names and paths need no quoting. "-nodes"
  // leaves the key unencrypted, so loading it needs no passphrase.
  const char* argv[] = {"openssl",
                        "req",
                        "-x509",
                        "-newkey",
                        "ec",
                        "-pkeyopt",
                        "ec_paramgen_curve:prime256v1",
                        "-nodes",
                        "-days",
                        "2",
                        "-subj",
                        "/CN=corvanes test service",
                        "-addext",
                        names.c_str(),
                        "-keyout",
                        out.key_file.c_str(),
                        "-out",
                        out.certificate_file.c_str(),
                        nullptr};
  glib::Unique<GError> error;
  auto process = glib::adopt_ref(g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDERR_SILENCE, error.out()));
  if (!process) return Error(std::string("openssl: ") + error->message);
  // A non-zero exit counts as failure as well. With standard error silenced, the message tells the
  // exit status but not openssl's own explanation.
  if (!g_subprocess_wait_check(process.get(), nullptr, error.out()))
    return Error(std::string("openssl: ") + error->message);
  out.certificate = glib::adopt_ref(
      g_tls_certificate_new_from_files(out.certificate_file.c_str(), out.key_file.c_str(), error.out()));
  if (!out.certificate) return Error(std::string("certificate: ") + error->message);
  return out;
}

}  // namespace corvanes::demo
