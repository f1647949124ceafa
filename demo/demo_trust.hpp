#pragma once

// The demo trust switch of corvanesclient-demo (a build for the demo and the tests only; the
// installed corvanesclient is never built with it): the certificate in the PEM file named by
// CORVANES_DEMO_CERTIFICATE is accepted for the demo service's own host names, and for no other
// host, in the web view's context. Nothing is written to the settings.

namespace corvanes::demo {

// Call once GTK is initialised and before the first page loads. Without the variable it does
// nothing; a file that cannot be read is reported on standard error and trusted for nothing.
void trust_demo_certificate();

}  // namespace corvanes::demo
