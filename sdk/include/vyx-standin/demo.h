/* The built-in demo's streaming host, port and sessions, and the form of the authentication
 * tokens it accepts: the one definition that the stand-in's demo and the client's demo service
 * (whose allocations point the viewer at this demo) both use.
 *
 * A connection target carrying an authentication token is accepted by the demo when it reaches
 * VYX_STANDIN_DEMO_HOST on VYX_STANDIN_DEMO_PORT, names one of the demo's sessions and carries a
 * token made for that session:
 *
 *   VYX_STANDIN_DEMO_TOKEN_PREFIX <session id> "." <nonce>
 *
 * where the nonce, made afresh for each allocation, is VYX_STANDIN_DEMO_TOKEN_NONCE_MIN to
 * VYX_STANDIN_DEMO_TOKEN_NONCE_MAX lower-case hexadecimal digits. The token reaches nothing but the
 * stand-in's drawn desktop and is not a secret of any system. A target without a token goes
 * through the demo's sign-in (demo / demo) and its session list, on any host.
 *
 * A demo connection URI carries a gateway token of the same form beside its authentication token
 * ("gatewaytoken=", prefix VYX_STANDIN_DEMO_GATEWAY_TOKEN_PREFIX). A connection that presents one
 * made for its session is answered, in the server's extension data, with a reconnection policy
 * and a reconnection token (prefix VYX_STANDIN_DEMO_RECONNECTION_TOKEN_PREFIX) that the demo then
 * takes in place of the authentication token, so that a viewer reconnects by itself after a lost
 * transport:
 *
 *   {"reconnectInfo":{"reconnectEnabled":true,"reconnectToken":"<reconnection token>"}}
 *
 * A gateway token that was not made for the session is refused. All of them are demo data.
 *
 * A reconnection (a connection of a client that was connected before) takes the demo
 * VYX_STANDIN_DEMO_RECONNECTION_DELAY_MS milliseconds to answer, as it takes a real network a
 * while: long enough to see the page that waits for it. */
#ifndef VYX_STANDIN_DEMO_H
#define VYX_STANDIN_DEMO_H

/* The demo's streaming host: under the reserved top-level domain "test", so it names no real
 * host; the demo service's domain is the part after the first dot. */
#define VYX_STANDIN_DEMO_HOST "stream.corvanes-demo.test"
#define VYX_STANDIN_DEMO_PORT 4172
#define VYX_STANDIN_DEMO_PORT_TEXT "4172"

/* The demo's two sessions; an allocation of the demo service gets the first. */
#define VYX_STANDIN_DEMO_SESSION_1 "demo-desktop-1"
#define VYX_STANDIN_DEMO_SESSION_2 "demo-desktop-2"

#define VYX_STANDIN_DEMO_TOKEN_PREFIX "demo-token."
#define VYX_STANDIN_DEMO_TOKEN_NONCE_MIN 16
#define VYX_STANDIN_DEMO_TOKEN_NONCE_MAX 64
#define VYX_STANDIN_DEMO_GATEWAY_TOKEN_PREFIX "demo-gateway."
#define VYX_STANDIN_DEMO_RECONNECTION_TOKEN_PREFIX "demo-reconnect."
#define VYX_STANDIN_DEMO_RECONNECTION_DELAY_MS 2000

#endif /* VYX_STANDIN_DEMO_H */
