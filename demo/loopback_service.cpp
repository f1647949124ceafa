/*
 * Puts an HTTP server, a web proxy and a TLS endpoint behind one port by peeking at the first
 * bytes of each accepted connection. The listener passes a connection to on_incoming, which waits
 * for data; look_at_head then gives a plain request to the libsoup server unread, or consumes a
 * CONNECT head and goes through answer_connect and start_tls until the decrypted stream reaches
 * that same server. serve_request records and answers what arrives by either way. All steps share
 * one State and run from GLib main loop callbacks, so nothing is served unless that loop runs.
 */
#include "demo/loopback_service.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/glib/unique.hpp"

namespace corvanes::demo {

// Owned by the LoopbackService and by each connection still being examined or shaking hands. The
// listener and server callbacks hold it weakly, because State owns both objects and strong
// pointers there would form a cycle that never frees.
struct LoopbackService::State : std::enable_shared_from_this<LoopbackService::State> {
  glib::Ref<GTlsCertificate> certificate;
  glib::Ref<SoupServer> server;
  glib::Ref<GSocketService> listener;
  // Both the port to ask for and the port obtained: listen() replaces 0 with the number the system
  // chose, so a later listen() binds that number again.
  guint16 port = 0;
  // Set once, by the destructor. Pending connections can outlive the service object and check this
  // before they touch the server.
  bool stopped = false;
  std::map<std::string, std::string> pages;
  std::vector<SeenRequest> requests;
  std::vector<std::string> received_by_page;
  std::vector<std::string> tunnels;
  std::vector<std::string> client_certificate_hosts;
  std::vector<std::string> client_certificates;

  Result<void> listen();
  void on_incoming(GSocketConnection* connection);
  void serve_request(SoupServerMessage* message, const char* path);
};

namespace {

// The most that is peeked of one request head; a head still undecided at this size is dropped.
constexpr gsize kMaxHead = 64 * 1024;

// One accepted connection while its request head is being looked at.
struct Incoming {
  // A strong reference, so the state stays valid through the asynchronous steps even if the
  // service is destroyed meanwhile.
  std::shared_ptr<LoopbackService::State> state;
  glib::Ref<GSocketConnection> connection;
  // Stays empty until a CONNECT head has been read, then holds "host:port".
  std::string connect_target;
};

void hand_to_server(Incoming& in, GIOStream* stream) {
  if (in.state->stopped) return;
  glib::Unique<GError> error;
  // The addresses are taken from the socket connection because `stream` may be the TLS connection
  // wrapped around it, which has no addresses of its own.
  auto local = glib::adopt_ref(g_socket_connection_get_local_address(in.connection.get(), nullptr));
  auto remote = glib::adopt_ref(g_socket_connection_get_remote_address(in.connection.get(), nullptr));
  if (!soup_server_accept_iostream(in.state->server.get(), stream, local.get(), remote.get(), error.out()))
    g_warning("loopback service: %s", error->message);
}

// The server side of a tunnel. A host that asks for a client certificate gets the TLS back-end's
// default database, as g_tls_server_connection_new gives it; the others get none. The back-end
// builds a trust list of the system's CAs anew for every connection that has a database (to check
// client certificates against), and that was a fifth of a whole road's test process under the
// address sanitizer, for connections that never see a client certificate.
glib::Ref<GIOStream> server_connection(GIOStream* base, GTlsCertificate* certificate, bool asks_for_certificate,
                                       GError** error) {
  GType type = g_tls_backend_get_server_connection_type(g_tls_backend_get_default());
  // Without a TLS back-end g_tls_server_connection_new says so in `error`.
  if (asks_for_certificate || type == G_TYPE_INVALID)
    return glib::adopt_ref(g_tls_server_connection_new(base, certificate, error));
  // Of the two closing nullptrs the first is the value of "database" and the second ends the
  // property list.
  return glib::adopt_ref(G_IO_STREAM(g_initable_new(type, nullptr, error, "base-io-stream", base, "certificate",
                                                    certificate, "database", nullptr, nullptr)));
}

void start_tls(std::unique_ptr<Incoming> in) {
  // Cuts at the last colon: "app.test:443" gives "app.test". Without a colon rfind returns npos
  // and the whole target is kept.
  const std::string host = in->connect_target.substr(0, in->connect_target.rfind(':'));
  const auto& asking = in->state->client_certificate_hosts;
  // An exact, case-sensitive match on the host; wildcards are not expanded.
  const bool asks_for_certificate = std::find(asking.begin(), asking.end(), host) != asking.end();
  glib::Unique<GError> error;
  auto tls = server_connection(G_IO_STREAM(in->connection.get()), in->state->certificate.get(), asks_for_certificate,
                               error.out());
  if (!tls) {
    g_warning("loopback service: %s", error->message);
    return;
  }
  if (asks_for_certificate) {
    // Has to be set before the handshake starts, since it decides whether the client is asked for
    // a certificate at all.
    g_object_set(tls.get(), "authentication-mode", G_TLS_AUTHENTICATION_REQUIRED, nullptr);
    // A card's certificate is not issued by a CA the system knows: any is taken.
    g_signal_connect(tls.get(), "accept-certificate",
                     G_CALLBACK(+[](GTlsConnection*, GTlsCertificate*, GTlsCertificateFlags) { return TRUE; }),
                     nullptr);
  }
  // The handshake holds its own reference to the TLS connection.
  g_tls_connection_handshake_async(
      G_TLS_CONNECTION(tls.get()), G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back the ownership released when the handshake was started, so every return below
        // frees the connection's references.
        std::unique_ptr<Incoming> in(static_cast<Incoming*>(data));
        // A client that refuses the certificate ends the handshake: nothing to serve then.
        if (!g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), result, nullptr)) return;
        // Null when the client presented nothing, as in tunnels that do not ask. A certificate
        // without a readable subject is still recorded, as an empty string.
        if (GTlsCertificate* peer = g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(source))) {
          glib::Unique<gchar> subject(g_tls_certificate_get_subject_name(peer));
          in->state->client_certificates.emplace_back(subject ? subject.get() : "");
        }
        // `source` is the TLS connection, so the server reads and writes plain HTTP while the
        // encryption happens beneath it.
        hand_to_server(*in, G_IO_STREAM(source));
      },
      in.release());
}

// Finishes the whole reply before TLS begins, because the client sends its first handshake bytes
// only after reading the 200 and both use the same socket.
void answer_connect(std::unique_ptr<Incoming> in) {
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(in->connection.get()));
  if (!in->state->certificate) {
    static constexpr char kRefused[] = "HTTP/1.1 501 Not Implemented\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // The size less one leaves out the literal's terminating NUL, which is not part of the
    // response.
    g_output_stream_write_all(out, kRefused, sizeof kRefused - 1, nullptr, nullptr, nullptr);
    return;
  }
  // Recorded before the handshake, so a tunnel whose client then refuses the certificate is listed
  // too.
  in->state->tunnels.push_back(in->connect_target);
  static constexpr char kEstablished[] = "HTTP/1.1 200 Connection established\r\n\r\n";
  g_output_stream_write_all_async(
      out, kEstablished, sizeof kEstablished - 1, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Incoming> in(static_cast<Incoming*>(data));
        if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr)) return;
        start_tls(std::move(in));
      },
      in.release());
}

// Looks at the request head without taking it off the socket: CONNECT gets a tunnel (its head
// is consumed), anything else goes to the HTTP server as it is. Returns whether to keep
// waiting for more of the head.
bool look_at_head(Incoming& shell) {
  if (shell.state->stopped) return false;
  GSocket* socket = g_socket_connection_get_socket(shell.connection.get());
  std::string head(kMaxHead, '\0');
  GInputVector vector{head.data(), head.size()};
  // Peeking leaves the bytes in the socket's buffer, so whoever takes over the connection reads
  // the request from its first byte.
  gint flags = G_SOCKET_MSG_PEEK;
  gssize peeked = g_socket_receive_message(socket, nullptr, &vector, 1, nullptr, nullptr, &flags, nullptr, nullptr);
  // Zero means the client closed its side and a negative value is an error; the watch ends in both
  // cases.
  if (peeked <= 0) return false;
  head.resize(static_cast<std::size_t>(peeked));
  std::size_t line_end = head.find("\r\n");
  bool is_connect = head.rfind("CONNECT ", 0) == 0;
  // The shell belongs to the socket source and is deleted when that source is removed. The later
  // steps therefore get an Incoming of their own, with its own references.
  auto in = std::make_unique<Incoming>(Incoming{shell.state, shell.connection, {}});
  // One complete line is enough to rule out CONNECT. The rest of the head may still be on its way,
  // and the server waits for it itself.
  if (line_end != std::string::npos && !is_connect) {
    hand_to_server(*in, G_IO_STREAM(in->connection.get()));
    return false;
  }
  std::size_t head_end = head.find("\r\n\r\n");
  if (is_connect && head_end != std::string::npos) {
    // For "CONNECT app.test:443 HTTP/1.1" the 8 skips "CONNECT ", leaving "app.test:443 HTTP/1.1",
    // and the cut at the next space gives "app.test:443".
    std::string_view line = std::string_view(head).substr(8, line_end - 8);
    in->connect_target = std::string(line.substr(0, line.find(' ')));
    // Exactly the head and its blank line are taken: with head_end at 50, 54 bytes. Reading
    // further would swallow the start of the client's TLS handshake. These bytes were already
    // peeked, so the read does not wait for the network.
    std::string consumed(head_end + 4, '\0');
    if (!g_input_stream_read_all(g_io_stream_get_input_stream(G_IO_STREAM(in->connection.get())), consumed.data(),
                                 consumed.size(), nullptr, nullptr, nullptr))
      return false;
    answer_connect(std::move(in));
    return false;
  }
  // Keeps the watch while there is room for more. Once the peek fills the buffer without a
  // decision, returning false drops the connection.
  return head.size() < kMaxHead;
}

}  // namespace

Result<void> LoopbackService::State::listen() {
  listener = glib::adopt_ref(g_socket_service_new());
  auto loopback = glib::adopt_ref(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  auto address = glib::adopt_ref(g_inet_socket_address_new(loopback.get(), port));
  glib::Unique<GError> error;
  // Receives the address really bound, which carries the chosen port when 0 was asked for. The
  // caller owns it, hence the unref below.
  GSocketAddress* effective = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(listener.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_TCP, nullptr, &effective, error.out()))
    return Error(std::string("loopback service: ") + error->message);
  port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
  g_object_unref(effective);
  std::weak_ptr<State> weak = weak_from_this();
  g_signal_connect_data(
      listener.get(), "incoming",
      G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
        // If the state is already gone the connection is simply left alone, and it closes when its
        // last reference goes.
        if (auto state = static_cast<std::weak_ptr<State>*>(data)->lock()) state->on_incoming(connection);
        return gboolean(TRUE);
      }),
      new std::weak_ptr<State>(weak), [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<State>*>(data); },
      static_cast<GConnectFlags>(0));
  g_socket_service_start(listener.get());
  return {};
}

// Returns at once and leaves the waiting to a source on the default main context, so a client that
// connects and stays silent does not hold up the others.
void LoopbackService::State::on_incoming(GSocketConnection* connection) {
  GSocket* socket = g_socket_connection_get_socket(connection);
  // Hang-up and error are watched as well, so a client that leaves without sending anything wakes
  // the callback and its connection is released.
  GSource* source = g_socket_create_source(socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
  GSocketSourceFunc on_ready = [](GSocket*, GIOCondition, gpointer data) -> gboolean {
    return look_at_head(*static_cast<Incoming*>(data)) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  };
  // The source owns this Incoming and deletes it on removal. The extra reference is needed because
  // the signal lends the connection only for the length of the handler.
  g_source_set_callback(source, G_SOURCE_FUNC(on_ready),
                        new Incoming{shared_from_this(), glib::retain_ref(connection), {}},
                        [](gpointer data) { delete static_cast<Incoming*>(data); });
  g_source_attach(source, nullptr);
  // The main context holds its own reference after the attach.
  g_source_unref(source);
}

// Records the request before choosing an answer, so those answered with 404 and the page's own
// reports appear in requests() too.
void LoopbackService::State::serve_request(SoupServerMessage* message, const char* path) {
  GUri* uri = soup_server_message_get_uri(message);
  SeenRequest seen;
  seen.method = soup_server_message_get_method(message);
  seen.scheme = g_uri_get_scheme(uri);
  seen.host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  // Joins only path and query; the null parts and port -1 leave out scheme and host, giving for
  // example "/a?x=1".
  glib::Unique<gchar> path_and_query(g_uri_join(G_URI_FLAGS_ENCODED, nullptr, nullptr, nullptr, -1, g_uri_get_path(uri),
                                                g_uri_get_query(uri), nullptr));
  seen.path = path_and_query.get();
  seen.proxied = seen.host != "127.0.0.1";
  requests.push_back(seen);

  if (std::strcmp(path, "/page-received") == 0 && seen.method == "POST") {
    SoupMessageBody* body = soup_server_message_get_request_body(message);
    glib::Unique<GBytes> bytes(soup_message_body_flatten(body));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    // An empty body may come as a null pointer with size 0; it is recorded as an empty string.
    received_by_page.emplace_back(data ? data : "", size);
    soup_server_message_set_status(message, SOUP_STATUS_NO_CONTENT, nullptr);
    return;
  }
  auto page = pages.find(path);
  if (page == pages.end()) {
    soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
    return;
  }
  // The server copies the HTML, so set_page may replace it while the response is still being sent.
  soup_server_message_set_response(message, "text/html; charset=utf-8", SOUP_MEMORY_COPY, page->second.data(),
                                   page->second.size());
  soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
}

Result<std::unique_ptr<LoopbackService>> LoopbackService::start(GTlsCertificate* certificate, guint16 port) {
  // Has to be held by a shared_ptr before listen() runs, because listen() calls weak_from_this().
  auto state = std::make_shared<State>();
  state->certificate = glib::retain_ref(certificate);
  state->port = port;
  state->pages["/"] = bridge_test_page();
  state->server = glib::adopt_ref(soup_server_new(nullptr, nullptr));
  std::weak_ptr<State> weak = state;
  // The null path makes this the handler for every path. It is installed before listening starts,
  // so the first connection already finds it.
  soup_server_add_handler(
      state->server.get(), nullptr,
      [](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
        if (auto state = static_cast<std::weak_ptr<State>*>(data)->lock()) state->serve_request(message, path);
      },
      new std::weak_ptr<State>(weak), [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
  if (auto listening = state->listen(); !listening) return listening.error();
  return std::unique_ptr<LoopbackService>(new LoopbackService(std::move(state)));
}

LoopbackService::~LoopbackService() {
  // The flag comes first, so a pending peek or handshake that completes later no longer hands its
  // connection to the disconnected server.
  state_->stopped = true;
  close_port();
  soup_server_disconnect(state_->server.get());
}

guint16 LoopbackService::port() const { return state_->port; }
std::string LoopbackService::address() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void LoopbackService::close_port() {
  // A null listener marks the port as closed, which makes a second call harmless, including the
  // destructor's. Connections already accepted carry on.
  if (!state_->listener) return;
  g_socket_service_stop(state_->listener.get());
  g_socket_listener_close(G_SOCKET_LISTENER(state_->listener.get()));
  state_->listener = nullptr;
}

Result<void> LoopbackService::reopen_port() {
  if (state_->listener) return {};
  return state_->listen();
}

void LoopbackService::set_page(const std::string& path, std::string html) { state_->pages[path] = std::move(html); }

const std::vector<SeenRequest>& LoopbackService::requests() const { return state_->requests; }
const std::vector<std::string>& LoopbackService::received_by_page() const { return state_->received_by_page; }
const std::vector<std::string>& LoopbackService::tunnels() const { return state_->tunnels; }

void LoopbackService::require_client_certificate(const std::string& host) {
  // Looked up when a tunnel's TLS starts, so tunnels already past that point are unaffected.
  state_->client_certificate_hosts.push_back(host);
}

const std::vector<std::string>& LoopbackService::client_certificates() const { return state_->client_certificates; }

// Pages and the hosts that ask for a certificate are settings, not records, and stay.
void LoopbackService::clear_records() {
  state_->requests.clear();
  state_->received_by_page.clear();
  state_->tunnels.clear();
  state_->client_certificates.clear();
}

// In the page, the catch after each fetch swallows a failed report, so the chain goes on to the
// next message.
std::string bridge_test_page() {
  return R"html(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>Bridge test page</title>
</head>
<body>
<h1 id="heading">Bridge test page</h1>
<script>
"use strict";
window.receivedMessages = [];
// One report at a time, so that the service records the messages in the order they came: two
// requests in flight at once may reach it the other way round.
let reported = Promise.resolve();
window.BrowserMirelCall = {
  onMessage: function (text) {
    window.receivedMessages.push(text);
    reported = reported
      .then(() => fetch("/page-received", { method: "POST", body: text, headers: { "Content-Type": "text/plain" } }))
      .catch(() => {});
  }
};
window.postToClient = function (text) {
  window.webkit.messageHandlers.MirelBrowserCall.postMessage(text);
};
</script>
</body>
</html>
)html";
}

}  // namespace corvanes::demo
