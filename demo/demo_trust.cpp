/*
 * Reads one certificate from the file an environment variable names and registers it with the
 * default web context as an exception for each demo host.
 */
#include "demo/demo_trust.hpp"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "demo/demo_hosts.hpp"

namespace corvanes::demo {

void trust_demo_certificate() {
  const char* file = g_getenv(kDemoCertificateVariable);
  // An empty variable counts the same as an unset one.
  if (!file || !*file) return;
  glib::Unique<GError> error;
  auto certificate = glib::adopt_ref(g_tls_certificate_new_from_file(file, error.out()));
  if (!certificate) {
    std::fprintf(stderr, "corvanesclient-demo: the demo certificate %s cannot be read: %s\n", file, error->message);
    return;
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  // The copy into std::string supplies the terminating NUL the C call needs, which a string_view
  // does not promise.
  for (std::string_view host : kDemoHosts)
    webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), std::string(host).c_str());
  std::fprintf(stderr, "corvanesclient-demo: the demo certificate is trusted for the hosts of %.*s\n",
               static_cast<int>(kDemoServiceDomain.size()), kDemoServiceDomain.data());
}

}  // namespace corvanes::demo
