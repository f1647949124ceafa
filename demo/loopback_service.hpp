#pragma once

// The service's stand-in on loopback, for the demo service, the tests and the benchmarks: one
// port that serves pages itself (plain HTTP) and is also a web proxy. As a proxy it answers
// absolute-form requests ("GET http://host/path") itself and, for CONNECT, opens the tunnel and
// speaks TLS in it with its run-time certificate, so that a web view using it as its proxy sees every host name
// resolved to this server: pages load under the service's own host names.
//
// Every request is recorded. Pages are served by path (the query is ignored); "/" defaults to
// the bridge test page. The test page reports what its window.BrowserMirelCall.onMessage
// received by POSTing it to "/page-received", recorded as received_by_page().

#include <gio/gio.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/result.hpp"

namespace corvanes::demo {

struct SeenRequest {
  std::string method;
  std::string scheme;    // "https" inside a CONNECT tunnel, else "http"
  std::string host;      // without the port
  std::string path;      // with the query, as sent
  bool proxied = false;  // asked for a host other than 127.0.0.1
};

class LoopbackService {
 public:
  // Listens on 127.0.0.1 at `port` (0: a free one). `certificate` answers inside tunnels; without
  // one CONNECT is refused.
  static Result<std::unique_ptr<LoopbackService>> start(GTlsCertificate* certificate, guint16 port = 0);
  ~LoopbackService();
  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;

  guint16 port() const;
  // "http://127.0.0.1:<port>" (the form a proxy setting takes).
  std::string address() const;

  // Stops listening (connections are refused) and listens again on the same port.
  void close_port();
  Result<void> reopen_port();

  // The HTML served for `path` ("/x" serves any "/x?query").
  void set_page(const std::string& path, std::string html);

  const std::vector<SeenRequest>& requests() const;
  const std::vector<std::string>& received_by_page() const;
  // CONNECT targets, "host:port", in order.
  const std::vector<std::string>& tunnels() const;

  // Tunnels to `host` ask the client for a certificate in their TLS handshake and take any it
  // presents (a smart card's); a handshake without one fails.
  void require_client_certificate(const std::string& host);
  // The subjects of the client certificates presented, in order.
  const std::vector<std::string>& client_certificates() const;
  // Forgets what was recorded.
  void clear_records();

  struct State;

 private:
  explicit LoopbackService(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The bridge test page: it defines window.BrowserMirelCall.onMessage, which keeps each text in
// window.receivedMessages and POSTs it to "/page-received".
std::string bridge_test_page();

}  // namespace corvanes::demo
