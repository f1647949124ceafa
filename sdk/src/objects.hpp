// Internal access between the object classes of the stand-in.
#pragma once

#include <vyx/vyx.h>

#include "internal.hpp"
#include "scheduler.hpp"

namespace vyx::standin {

// What the server's HTTPS certificate looked like to a client or an authenticator.
struct HttpsStatus {
  bool present = false;
  Ref<GTlsCertificate> certificate;
  // Kept as an integer: a server may report bits that GTlsCertificateFlags does not name.
  guint flags = 0;

  gboolean get(GTlsCertificate **certificate_out, GTlsCertificateFlags *flags_out) const;
  void set(gboolean is_present, GTlsCertificate *cert, guint cert_flags);
};

HttpsStatus &authenticator_https_status(VyxAuthenticator *authenticator);

// Describes a proxy for the call log: its type's raw value and its URI (without credentials).
std::string describe_proxy(VyxProxy *proxy);

// Whether the endpoint "host:port" answers by the reachability table.
bool endpoint_reachable(const char *target_host);
// "host:port" split; false when the text has no port.
bool split_target_host(const char *target_host, std::string *host, guint *port);

// Real probes (vyx_standin_set_real_probes): whether a call to `host` probes for real.
bool real_probe_applies(const char *host);
// The time-out of a connect's real probe (a connect has no time-out of its own).
inline constexpr guint32 kRealConnectTimeoutMs = 5000;
// Called once, on the caller's main context: absent when the port answered.
using ProbeDone = std::function<void(std::optional<Failure>)>;
// Probes a loopback port without blocking: a TCP connection for WebSocket, for QUIC a datagram
// "VYX-PROBE" that must be answered. Ends within `timeout_ms`.
void start_real_probe(const char *host, guint16 port, gint transport_type, guint32 timeout_ms,
                      ProbeDone done);

// Describes a session target for the call log: its session id.
std::string describe_target(VyxSessionTarget *target);

// A file name for a local copy that cannot leave its folder: the last component of `name`, or
// `fallback` when that is empty, "." or "..".
std::string safe_file_name(const char *name, const char *fallback);
// The local file in the download folder into which a download or a printed file goes.
Value local_copy(const char *name, const char *fallback);

// The file storage a client makes is offered by its session: its engine's folder shows it as
// available only once the client's status first reaches connected (a storage that no client
// made is offered from the start). The client marks its storage at construction, then reports
// every status it takes.
void filestorage_await_session(VyxFilestorage *storage);
void filestorage_follow_client_status(VyxFilestorage *storage, gint status);

}  // namespace vyx::standin
