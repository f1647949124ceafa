#pragma once

// The demo service's pages, served by LoopbackService under the demo hosts (demo_hosts.hpp).
//
// The web client ("/" on the web-client host) speaks the page bridge as the service's web client
// does: it asks for the platform details, registers the code it was opened with (SETTINGS_UPDATE),
// sends the user to the hosted sign-in page (STATE_CHANGE QUEN_NOCH_REDIRECTION_START) or, when the
// client is driven by a launcher, hands the sign-in address over (DISPLAY_QUENNOCH_URL) and reports
// the launcher's sign-in (BROKER_AUTHENTICATION_RESULT); once signed in it reads the captured user
// name (AUTH_CONTEXT), allocates a Corvane (an RSA key pair of the streaming host made in the page,
// its endpoints, and an authentication token made for the allocation's session on the SDK
// stand-in's built-in demo), sends STREAM_CONTEXT and STREAM (whose stream inputs are the
// allocation's connection URI, so that the viewer goes straight to the session), and shows the
// metrics and the DISCONNECT the client reports.
//
// The sign-in page ("/signin" on the sign-in host) has the hosted sign-in form's fields; it fills
// them with the configured user and password (the demo's own, or a test's) and signs in.
//
// Both pages keep each text their window.BrowserMirelCall.onMessage receives in
// window.receivedMessages and POST it to "/page-received"; each step of the road is a request for
// "/step?name=<step>" (LoopbackService records both).

#include <string>

#include "demo/loopback_service.hpp"

namespace corvanes::demo {

struct DemoPageOptions {
  // The client is driven by a launcher: the page hands the sign-in over instead of navigating.
  bool launcher_mode = false;
  // Pause between the steps, so that a person can follow them (0 in tests).
  int pace_ms = 0;
  std::string user = "demo";
  std::string password = "demo";
  // The sign-in goes to an identity provider in the desktop browser (SAML_QVM_REDIRECTION_START
  // with this state); the result comes back through a second client instance to "/auth/saml".
  bool sso_mode = false;
  std::string sso_state = "demo-state";
  // The web client stops after the platform details until the user presses "Continue" (an idle
  // page for the benchmarks).
  bool start_on_click = false;
  // Log lines the web client publishes through the client once it has the credential blob
  // (enough of them make the client rotate its log file).
  int published_logs = 0;
  // What the page asks the viewer to open (its stream inputs); empty: the allocation's connection
  // URI, demo_stream_inputs() with the allocation's nonce.
  std::string stream_inputs;
  // The nonce of the allocation's authentication token (lower-case hexadecimal digits); empty: the
  // page makes a fresh one (16 random bytes) for each allocation.
  std::string allocation_nonce;
};

// The allocation's authentication token for `nonce`: a token of the stand-in's demo made for the
// demo's session.
std::string demo_stream_token(const std::string& nonce);
// The allocation's gateway token for `nonce`: the stand-in's demo answers a connection through it
// with a reconnection policy and token.
std::string demo_gateway_token(const std::string& nonce);
// The allocation's connection URI that the page gives the viewer as its stream inputs:
// "https://<stream host>:<port>?authtoken=<token>&gatewaytoken=<gateway token>#<session>", the
// demo's host, port and session.
std::string demo_stream_inputs(const std::string& nonce);

std::string demo_web_client_page(const DemoPageOptions& options);
std::string demo_sign_in_page(const DemoPageOptions& options);

// Serves the pages on `service`: the web client on "/" and "/auth/saml" (where a single sign-on
// result arrives), the sign-in page on "/signin".
void serve_demo_pages(LoopbackService& service, const DemoPageOptions& options);

// The web client's address for a registration code: "https://<web-client host>/?registrationCode=".
std::string demo_web_client_address(const std::string& registration_code);
// The identity provider's address the web client opens in the desktop browser for `state`.
std::string demo_identity_provider_address(const std::string& state);

}  // namespace corvanes::demo
