/*
 * Builds the demo's two HTML pages as strings and hands them to the loopback service, and forms
 * the tokens and addresses that belong to them. Both page builders go through page(), which joins
 * the settings, the shared script and the page's own script in that order. C++ values reach the
 * scripts through window.demoConfig alone, so the script texts are constants without placeholders.
 * The web client script also puts together the tokens, the stream URI and the identity provider's
 * address itself; the C++ functions at the end write the same layouts, so a change to one side
 * needs the same change on the other.
 */
#include "demo/demo_pages.hpp"

#include <fmt/format.h>

#include <string_view>

#include "common/glib/unique.hpp"
#include "demo/demo_hosts.hpp"

namespace corvanes::demo {
namespace {

// A JavaScript string literal of `text` that is also safe inside a <script> element: every ASCII
// character other than letters, digits and a few plain signs is written as \u00XX.
std::string js_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, a byte from 0x80 up is negative; without this conversion the range
    // test below would fail for it and the escape would be made from a negative number.
    auto byte = static_cast<unsigned char>(c);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' ||
                 c == ':' || c == '/' || c == '_' || c == '-' || c == '#' || byte >= 0x80;
    if (plain)
      out.push_back(c);
    else
      out += fmt::format("\\u{:04x}", byte);
  }
  out.push_back('"');
  return out;
}

// Writes the settings as one assignment to window.demoConfig, which the shared script reads into
// config. It has to run before that script.
std::string config_script(const DemoPageOptions& options) {
  // The placeholders are filled by position, so a new field needs its argument at the same place
  // in the list. Text fields carry no quotes here because js_string brings them; pace and
  // publishedLogs stay bare numbers for setTimeout and the loop bound. The port is quoted since
  // the page passes it on as a string, beside "443". Doubled braces give the object's own braces.
  return fmt::format(
      "window.demoConfig = {{launcherMode: {}, pace: {}, domain: {}, webClientHost: {}, signInHost: {}, user: {}, "
      "password: {}, streamInputs: {}, publishedLogs: {}, startOnClick: {}, ssoMode: {}, ssoState: {}, "
      "streamHost: {}, streamPort: \"{}\", streamSession: {}, tokenPrefix: {}, gatewayTokenPrefix: {}, "
      "allocationNonce: {}}};\n",
      options.launcher_mode ? "true" : "false", options.pace_ms, js_string(kDemoServiceDomain),
      js_string(kWebClientHost), js_string(kSignInHost), js_string(options.user), js_string(options.password),
      js_string(options.stream_inputs), options.published_logs, options.start_on_click ? "true" : "false",
      options.sso_mode ? "true" : "false", js_string(options.sso_state), js_string(kStreamHost), kStreamPort,
      js_string(kStreamSession), js_string(kStreamTokenPrefix), js_string(kStreamGatewayTokenPrefix),
      js_string(options.allocation_nonce));
}

// What both pages share: the step list, the bridge and the record of received texts.
constexpr std::string_view kCommonScript = R"js(
"use strict";
const config = window.demoConfig;
window.receivedMessages = [];
const pending = {};
const handlers = {};
function show(text) {
  const item = document.createElement("li");
  item.textContent = text;
  document.getElementById("steps").appendChild(item);
}
function step(name, text) {
  show(text);
  reports = reports.then(function () {
    return fetch("/step?name=" + encodeURIComponent(name), { cache: "no-store" });
  }).catch(function () {});
}
function pause() {
  return new Promise(function (resolve) { setTimeout(resolve, config.pace); });
}
function post(action, payload) {
  const text = JSON.stringify({ Version: "1.0", Action: action, ActionType: "REQUEST", Payload: payload });
  window.webkit.messageHandlers.MirelBrowserCall.postMessage(text);
}
// A request whose answer is the client's RESPONSE of the same action.
function request(action, payload) {
  return new Promise(function (resolve) {
    pending[action] = resolve;
    post(action, payload);
  });
}
// The received texts go to the service one after another, so that it sees them in their order.
let reports = Promise.resolve();
window.BrowserMirelCall = {
  onMessage: function (text) {
    window.receivedMessages.push(text);
    reports = reports.then(function () {
      return fetch("/page-received", { method: "POST", body: text, headers: { "Content-Type": "text/plain" } });
    }).catch(function () {});
    let message;
    try { message = JSON.parse(text); } catch (e) { show("Unreadable message from the client"); return; }
    if (message.ActionType === "RESPONSE" && pending[message.Action]) {
      const resolve = pending[message.Action];
      delete pending[message.Action];
      resolve(message.Payload);
    } else if (message.ActionType === "REQUEST" && handlers[message.Action]) {
      handlers[message.Action](message.Payload);
    }
  }
};
)js";

// The page is loaded twice in a plain sign-in: first without signedIn, so main() calls register()
// and leaves for the sign-in page, then with signedIn=1, so it calls openCorvane(). In launcher or
// single sign-on mode register() ends after handing over the address. The handlers are set before
// main() runs, so that no early request from the client is missed. request() keeps one resolver
// per action, so two requests of the same action must not overlap. base64FromUrl restores the
// padding a JWK leaves out: a 2048-bit modulus has 342 characters, 342 % 4 is 2, so two "=" are
// added.
constexpr std::string_view kWebClientScript = R"js(
const params = new URLSearchParams(window.location.search);
const code = params.get("registrationCode") || "";
const home = "https://" + config.webClientHost + "/?registrationCode=" + encodeURIComponent(code);
let metrics = 0;

handlers.PUBLISH_METRIC = function (payload) {
  metrics += 1;
  step("metric", "Metric from the viewer: " + payload.MetricName + " = " + payload.Value);
};
handlers.DISCONNECT = function (payload) {
  step("disconnected", "The stream ended (" + payload.DisconnectCode + "); " + metrics + " metric(s) received");
  post("PUBLISH_LOG", { Message: "demo web client: the stream ended", LogLevel: "info" });
};

function base64FromUrl(text) {
  const plain = text.replace(/-/g, "+").replace(/_/g, "/");
  return plain + "=".repeat((4 - plain.length % 4) % 4);
}

async function register() {
  post("SETTINGS_UPDATE", { UserSettings: { RegistrationCode: code, WebClientEndpoint: "https://" + config.webClientHost + "/" } });
  step("registered", "Registered with the code " + code);
  await pause();
  const signIn = "https://" + config.signInHost + "/signin?registrationCode=" + encodeURIComponent(code);
  if (config.ssoMode) {
    post("STATE_CHANGE", { State: "SAML_QVM_REDIRECTION_START",
                           StateConfig: { AuthRedirectUrl: "https://idp." + config.domain + "/authorize?state=" +
                                                           encodeURIComponent(config.ssoState),
                                          FailedRedirectFallbackUrl: home + "&error=" } });
    step("sso-sign-in", "Signing in with the identity provider in the desktop browser");
    return;
  }
  if (config.launcherMode) {
    post("DISPLAY_QUENNOCH_URL", { URL: signIn });
    step("sign-in-address", "Sign-in address handed to the launcher; waiting for its sign-in");
    return;
  }
  post("STATE_CHANGE", { State: "QUEN_NOCH_REDIRECTION_START",
                         StateConfig: { AuthRedirectUrl: signIn, FailedRedirectFallbackUrl: home + "&error=",
                                        UseBrokerProtocolV2: false } });
  step("sign-in", "Going to the sign-in page");
  await pause();
  window.location.href = signIn;
}

async function openCorvane() {
  if (config.launcherMode) {
    post("BROKER_AUTHENTICATION_RESULT", { IsAuthenticated: true });
    step("authenticated", "Signed in through the launcher");
  } else {
    const context = await request("AUTH_CONTEXT", { AuthContextRequestType: "ReconnectionContext",
                                                    AuthContextInputs: { SessionProtocol: "KELVOR" } });
    step("signed-in", "Signed in as " + context.UserName);
  }
  await pause();

  // The allocation: the streaming host's key pair and its endpoints.
  let publicKey;
  try {
    const pair = await crypto.subtle.generateKey(
      { name: "RSA-OAEP", modulusLength: 2048, publicExponent: new Uint8Array([1, 0, 1]), hash: "SHA-1" },
      true, ["encrypt", "decrypt"]);
    const jwk = await crypto.subtle.exportKey("jwk", pair.publicKey);
    publicKey = { modulus: base64FromUrl(jwk.n), exponent: base64FromUrl(jwk.e) };
  } catch (e) {
    step("allocation-failed", "No key pair for the streaming host: " + e);
    return;
  }
  // The session's authentication token and the gateway's token, made for this allocation, and the
  // connection URI that takes the viewer straight to the session with them (through the gateway,
  // the viewer reconnects by itself after a lost transport).
  let nonce = config.allocationNonce;
  if (!nonce) {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    nonce = Array.from(bytes, function (b) { return b.toString(16).padStart(2, "0"); }).join("");
  }
  const token = config.tokenPrefix + config.streamSession + "." + nonce;
  const gatewayToken = config.gatewayTokenPrefix + config.streamSession + "." + nonce;
  const streamInputs = config.streamInputs ||
    "https://" + config.streamHost + ":" + config.streamPort + "?authtoken=" + token + "&gatewaytoken=" +
    gatewayToken + "#" + config.streamSession;
  const values = {
    sessionProtocol: "Kelvor",
    authBlobExpiryTime: "3600",
    destinationEncryptionPublicKey: JSON.stringify(publicKey),
    vyxEndpoints: JSON.stringify([{ transport: "QUIC", url: config.streamHost, port: config.streamPort },
                                  { transport: "WSS", url: config.streamHost, port: "443" }]),
    corvaneExternalId: "cv-demo-1",
    sessionId: config.streamSession,
    destinationIpAddress: "127.0.0.1",
    gatewaysConnectionInformation: "demo-gateway"
  };
  step("allocated", "Corvane allocated: session " + config.streamSession + " on " + config.streamHost + ":" +
       config.streamPort + ", with a token made for it");
  const context = await request("STREAM_CONTEXT", { Protocol: "Kelvor", DomainName: "DEMO",
    AllocatedResource: { ActionResult: { ResultType: "Success", ResultValues: values } } });
  const blob = context && context.StreamAttributes ? context.StreamAttributes.AuthBlob : "";
  step(blob ? "stream-context" : "stream-context-empty",
       "Credential blob for the streaming host: " + blob.length + " characters");
  for (let i = 0; i < config.publishedLogs; i++)
    post("PUBLISH_LOG", { Message: "demo web client: line " + i, LogLevel: "info" });
  if (config.publishedLogs > 0) step("logs-published", config.publishedLogs + " log lines published");
  await pause();

  const streaming = request("STREAM", { Protocol: "Kelvor", StreamInputs: streamInputs });
  step("stream-requested", "Stream requested; the viewer starts");
  const result = await streaming;
  if (result && result.Code === "0")
    step("streaming", "The viewer reports that it streams");
  else
    step("stream-failed", "The stream failed: " + JSON.stringify(result));
}

function clicked() {
  return new Promise(function (resolve) {
    const button = document.createElement("button");
    button.textContent = "Continue";
    button.addEventListener("click", function () { button.remove(); resolve(); });
    document.body.appendChild(button);
  });
}

async function main() {
  step("loaded", "The web client is loaded");
  const details = await request("GET_PLATFORM_DETAILS", "");
  step("platform-details", "Client " + details.Version + " on " + details.Platform + " " + details.PlatformVersion);
  if (config.startOnClick) await clicked();
  await pause();
  if (params.has("signedIn") || params.has("code")) await openCorvane();
  else await register();
}
main();
)js";

// A user name already in the field is kept, while the password is always overwritten. The form is
// never submitted: the script navigates by itself and carries the registration code on, and
// signedIn=1 is what makes the web client go on to the allocation instead of registering again.
constexpr std::string_view kSignInScript = R"js(
const params = new URLSearchParams(window.location.search);
const code = params.get("registrationCode") || "";
async function main() {
  step("sign-in-page", "The hosted sign-in page");
  const user = document.getElementById("qnoc_username");
  const password = document.getElementById("qnoc_password");
  if (!user.value) user.value = config.user;
  password.value = config.password;
  await pause();
  step("signing-in", "Signing in as " + user.value);
  window.location.href = "https://" + config.webClientHost + "/?registrationCode=" + encodeURIComponent(code) +
                         "&signedIn=1";
}
window.addEventListener("load", function () { main(); });
)js";

// Title and body go in as HTML without escaping, so they must be markup the caller controls;
// values from the options belong in config_script, which escapes them.
std::string page(std::string_view title, std::string_view body, const DemoPageOptions& options,
                 std::string_view script) {
  // Only this template is parsed for braces, hence the doubled ones in the style rules; the
  // scripts arrive as arguments and keep single braces. The script element stands after the body
  // and the "steps" list because the web client's main() runs at once and show() looks the list
  // up. The shared script must precede the page's own, which uses step(), post() and handlers as
  // soon as it runs.
  return fmt::format(R"html(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>{0}</title>
<style>
body {{ font-family: sans-serif; margin: 2em; }}
#steps li {{ margin: 0.3em 0; }}
</style>
</head>
<body>
<h1>{0}</h1>
{1}
<ol id="steps"></ol>
<script>
{2}{3}{4}
</script>
</body>
</html>
)html",
                     title, body, config_script(options), kCommonScript, script);
}

}  // namespace

// One page serves both the first visit and the return from sign-in; the query it is opened with
// decides which road its script takes.
std::string demo_web_client_page(const DemoPageOptions& options) {
  return page("Corvanes demo web client",
              "<p>The demo service's web client, talking to the client through its page bridge.</p>", options,
              kWebClientScript);
}

std::string demo_sign_in_page(const DemoPageOptions& options) {
  // The two input ids are the ones kSignInScript looks up, so they must change together. Returning
  // false from onsubmit keeps the Enter key from reloading the page with the form's fields in
  // place of the registration code.
  return page("Corvanes demo sign-in",
              R"html(<form id="signin-form" onsubmit="return false;">
<p><label>User name <input id="qnoc_username" name="username" autocomplete="off"></label></p>
<p><label>Password <input id="qnoc_password" name="password" type="password" autocomplete="off"></label></p>
</form>)html",
              options, kSignInScript);
}

// The pages are formed from the options during this call, so changing the options afterwards has
// no effect on them until it is called again.
void serve_demo_pages(LoopbackService& service, const DemoPageOptions& options) {
  service.set_page("/", demo_web_client_page(options));
  // A single sign-on result comes back here with a "code" parameter, which the script treats like
  // signedIn and goes straight to the allocation.
  service.set_page("/auth/saml", demo_web_client_page(options));
  service.set_page("/signin", demo_sign_in_page(options));
}

// With options.allocation_nonce set to the same nonce, the page makes exactly this token, so a
// caller can know it beforehand. An empty nonce gets no random replacement here, unlike in the
// page; the token then ends with the dot.
std::string demo_stream_token(const std::string& nonce) {
  return fmt::format("{}{}.{}", kStreamTokenPrefix, kStreamSession, nonce);
}

// Differs from the stream token in its prefix only: one nonce serves both tokens of an allocation.
std::string demo_gateway_token(const std::string& nonce) {
  return fmt::format("{}{}.{}", kStreamGatewayTokenPrefix, kStreamSession, nonce);
}

// The parts go in without percent-encoding, which suits a nonce of hexadecimal digits. The session
// stands after "#", as the URI's fragment, and the order matches the one the web client script
// writes when streamInputs is empty.
std::string demo_stream_inputs(const std::string& nonce) {
  return fmt::format("https://{}:{}?authtoken={}&gatewaytoken={}#{}", kStreamHost, kStreamPort,
                     demo_stream_token(nonce), demo_gateway_token(nonce), kStreamSession);
}

// The code is inserted as given, so it must already be fit for a query value. Without signedIn or
// code in the query, this address starts the page at registration.
std::string demo_web_client_address(const std::string& registration_code) {
  return fmt::format("https://{}/?registrationCode={}", kWebClientHost, registration_code);
}

std::string demo_identity_provider_address(const std::string& state) {
  // The returned string is newly allocated, and escaped owns it until the address has been
  // formatted. With no extra characters allowed and UTF-8 not let through, everything but letters,
  // digits and - . _ ~ is percent-encoded: "a b&c" becomes "a%20b%26c", so a state can't add a
  // parameter of its own. The default "demo-state" stays as it is, as it does under the script's
  // encodeURIComponent.
  glib::Unique<gchar> escaped(g_uri_escape_string(state.c_str(), nullptr, FALSE));
  return fmt::format("https://idp.{}/authorize?state={}", kDemoServiceDomain, escaped.get());
}

}  // namespace corvanes::demo
