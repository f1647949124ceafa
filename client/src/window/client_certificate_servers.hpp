#pragma once

// The servers that asked a web view of this program for a client certificate.
//
// When the window loads an address itself, WebKit first opens a connection to its server, ahead
// of the load, and for a server it already knows to speak HTTP/1.1 it holds the page's request
// back until that connection is ready. A server that asks for a client certificate during the
// handshake leaves that connection waiting: no one is asked for a certificate on it until a
// request takes it over, and the held-back request waits on it. About 10 s later WebKit gives
// the connection up and the load fails ("Operation was cancelled"). A navigation the page starts
// opens no connection ahead, so the window loads these servers' addresses from the page.
//
// One record for the process, as WebKit keeps one network session for all its web views.

#include <glib.h>

#include <optional>
#include <string>
#include <string_view>

namespace corvanes::window {

// Notes that the server at `host` and `port` asked for a client certificate. The record holds
// the last 1,024 servers.
void note_client_certificate_server(std::string_view host, guint port);

// The host of `address` when it is an https address of a server that asked for a client
// certificate (its host compared without regard to case, the default port being 443); none
// otherwise.
std::optional<std::string> client_certificate_server_host(std::string_view address);

}  // namespace corvanes::window
