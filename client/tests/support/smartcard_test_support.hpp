#pragma once

// What the smart-card tests share: a SoftHSM2 token made once per test process in a temporary
// folder (its own SOFTHSM2_CONF, set in the process's environment before any PKCS#11 module is
// initialised) holding the card's PIV authentication key pair and certificate, and a loopback
// TLS server that asks for a client certificate. The token is made by make_token.sh, whose path
// the test program is compiled with (MAKE_TOKEN_SCRIPT).

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/tests/support/recording_sink.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "tests/support/temp_folder.hpp"

namespace corvanes::smartcard::testing {

inline constexpr const char* kSoftHsmModule = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so";
// A label with a blank and a ";", which a PKCS#11 URI must carry encoded.
inline constexpr const char* kTokenLabel = "Corv Card;x y";
inline constexpr const char* kPin = "123456";

// Whether the captured log (taken so far) holds a record of module `target` whose line ("LEVEL message")
// starts with `line`.
inline bool logged(const std::vector<corvanes::testing::LogEntry>& entries, std::string_view target,
                   std::string_view line) {
  for (const auto& entry : entries)
    if (entry.module_path == target && entry.line().rfind(line, 0) == 0) return true;
  return false;
}

// A line of the log with no secret in it: whether any record contains `text`.
inline bool anywhere(const std::vector<corvanes::testing::LogEntry>& entries, std::string_view text) {
  for (const auto& entry : entries)
    if (entry.message.find(text) != std::string::npos) return true;
  return false;
}

inline constexpr std::string_view kCardTarget = "client::smartcard::smart_card_authentication";

class SoftHsmToken {
 public:
  // The process's token; the first call makes it (and fails the calling test when it cannot).
  static SoftHsmToken& get() {
    static SoftHsmToken* token = new SoftHsmToken();
    return *token;
  }

  bool ready() const { return ready_; }
  const std::string& folder() const { return folder_.path(); }
  std::string file(const char* name) const { return folder_ / name; }
  // The slot SoftHSM gave the token.
  unsigned long slot() const { return slot_; }

  glib::Ref<GTlsCertificate> server_certificate() const {
    return glib::adopt_ref(
        g_tls_certificate_new_from_files(file("server.pem").c_str(), file("server.key").c_str(), nullptr));
  }
  glib::Ref<GTlsCertificate> client_certificate() const {
    return glib::adopt_ref(g_tls_certificate_new_from_file(file("client.pem").c_str(), nullptr));
  }

  // Changes the token's flags (CK_TOKEN_INFO's, as the card reports them): adds the bits of `set`
  // and takes away those of `clear`, as a card does when its PIN runs out of tries. SoftHSM keeps
  // them in the token's object file (a generation number, then one record per attribute: type,
  // kind and value, each number 8 bytes big-endian); the generation moves on, so that SoftHSM
  // reads the file again on its next look. False, with a failure, when the file cannot be changed.
  bool change_flags(CK_FLAGS set, CK_FLAGS clear) const {
    std::string path = token_folder() + "/token.object";
    glib::Unique<gchar> data;
    gsize size = 0;
    if (!g_file_get_contents(path.c_str(), data.out(), &size, nullptr)) {
      ADD_FAILURE() << "cannot read " << path;
      return false;
    }
    std::string bytes(data.get(), size);
    auto number = [&](std::size_t at) {
      std::uint64_t value = 0;
      for (std::size_t i = 0; i < 8; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
      return value;
    };
    auto put = [&](std::size_t at, std::uint64_t value) {
      for (std::size_t i = 8; i-- > 0; value >>= 8) bytes[at + i] = static_cast<char>(value & 0xFF);
    };
    constexpr std::uint64_t kTokenFlags = 0x8000534B;  // SoftHSM's own attribute of the flags
    enum : std::uint64_t { kBoolean = 1, kNumber = 2, kBytes = 3 };
    for (std::size_t at = 8; at + 16 <= bytes.size();) {
      const std::uint64_t type = number(at);
      const std::uint64_t kind = number(at + 8);
      at += 16;
      if (kind == kNumber && type == kTokenFlags && at + 8 <= bytes.size()) {
        put(at, (number(at) | set) & ~static_cast<std::uint64_t>(clear));
        put(0, number(0) + 1);
        if (g_file_set_contents(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return true;
        ADD_FAILURE() << "cannot write " << path;
        return false;
      }
      if (kind == kBoolean) {
        at += 1;
      } else if (kind == kNumber) {
        at += 8;
      } else if (kind == kBytes && at + 8 <= bytes.size()) {
        at += 8 + number(at);
      } else {
        break;
      }
    }
    ADD_FAILURE() << "no token flags in " << path;
    return false;
  }

  // Takes every object off the card (its certificate and its key), as another program would: the
  // card stays an initialised token with no objects for the rest of the process. False, with a
  // failure, when an object cannot be taken off.
  bool remove_objects() const {
    return pkcs11_tool({"--delete-object", "--type", "cert", "--label", "Certificate for PIV Authentication"}) &&
           pkcs11_tool({"--delete-object", "--type", "privkey", "--label", "PIV AUTH key"});
  }
  // Writes a second certificate onto the card (the test CA's, labelled "Certificate for Digital
  // Signature"), as cards hold beside the sign-in one; it stays for the rest of the process.
  bool add_certificate() const {
    std::string der = file("ca.der");
    return run({"certtool", "--certificate-info", "--infile", file("ca.pem").c_str(), "--outder", "--outfile",
                der.c_str()}) &&
           pkcs11_tool({"--write-object", der.c_str(), "--type", "cert", "--label", "Certificate for Digital Signature",
                        "--id", "02"});
  }

  // Takes the card out of its reader (unless it is out already): the token's folder goes away.
  // SoftHSM never takes a token back once it has found it gone, so the card stays out for the rest
  // of the process.
  bool take_out_card() const {
    if (g_file_test(file("taken-out").c_str(), G_FILE_TEST_IS_DIR)) return true;  // out already
    std::string folder = token_folder();
    if (g_rename(folder.c_str(), file("taken-out").c_str()) == 0) return true;
    ADD_FAILURE() << "cannot move " << folder;
    return false;
  }

 private:
  SoftHsmToken() {
    std::string script = MAKE_TOKEN_SCRIPT;
    const char* argv[] = {"/bin/sh", script.c_str(), folder_.path().c_str(), kTokenLabel, kPin, nullptr};
    glib::Unique<gchar> out;
    glib::Unique<gchar> err;
    gint status = 0;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, out.out(),
                      err.out(), &status, &error)) {
      ADD_FAILURE() << "make_token.sh: " << error->message;
      g_clear_error(&error);
      return;
    }
    if (!g_spawn_check_wait_status(status, nullptr)) {
      ADD_FAILURE() << "make_token.sh failed: " << (err ? err.get() : "");
      return;
    }
    std::string printed = out ? out.get() : "";
    auto at = printed.find("slot=");
    if (at == std::string::npos) {
      ADD_FAILURE() << "make_token.sh printed no slot: " << printed;
      return;
    }
    slot_ = std::stoul(printed.substr(at + 5));
    g_setenv("SOFTHSM2_CONF", file("softhsm2.conf").c_str(), TRUE);
    ready_ = true;
  }

  // Runs a program found in PATH; false, with a failure, when it does not end well.
  static bool run(std::vector<const char*> argv) {
    argv.push_back(nullptr);
    glib::Unique<gchar> err;
    gint status = 0;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv.data()), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr,
                      nullptr, err.out(), &status, &error)) {
      ADD_FAILURE() << argv[0] << ": " << error->message;
      g_clear_error(&error);
      return false;
    }
    if (!g_spawn_check_wait_status(status, nullptr)) {
      ADD_FAILURE() << argv[0] << " failed: " << (err ? err.get() : "");
      return false;
    }
    return true;
  }
  // pkcs11-tool on the card, logged in, with `arguments`.
  static bool pkcs11_tool(std::initializer_list<const char*> arguments) {
    std::vector<const char*> argv = {"pkcs11-tool", "--module", kSoftHsmModule, "--token-label",
                                     kTokenLabel,   "--login",  "--pin",        kPin};
    argv.insert(argv.end(), arguments);
    return run(std::move(argv));
  }

  // The folder of the one token under tokens/.
  std::string token_folder() const {
    std::string tokens = file("tokens");
    glib::Unique<GDir> dir(g_dir_open(tokens.c_str(), 0, nullptr));
    const char* name = dir ? g_dir_read_name(dir.get()) : nullptr;
    return name ? tokens + "/" + name : tokens + "/(no token)";
  }

  corvanes::testing::TempFolder folder_;
  unsigned long slot_ = 0;
  bool ready_ = false;
};

// A loopback server on the calling thread's main context. In its TLS modes it asks each connection
// for a client certificate (requires one, asks for one or asks for none), takes any it gets, and
// answers every request with a page titled `title` ("Card OK" unless told otherwise) or, when
// `redirect` is given, a redirection there; with neither it never answers, and holds the
// connection open while it lives. In plain mode it answers with "401 Unauthorized" and a
// basic-authentication challenge (page title "Unauthorized").
class TlsTestServer {
 public:
  enum class Mode { RequireClientCertificate, RequestClientCertificate, NoClientCertificate, BasicAuthentication };

  explicit TlsTestServer(GTlsCertificate* certificate, Mode mode = Mode::RequireClientCertificate,
                         std::string title = "Card OK", std::string redirect = {})
      : state_(std::make_shared<State>()) {
    state_->certificate = glib::retain_ref(certificate);
    state_->mode = mode;
    state_->title = std::move(title);
    state_->redirect = std::move(redirect);
    service_ = glib::adopt_ref(g_socket_service_new());
    glib::Ref<GInetAddress> loopback = glib::adopt_ref(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    glib::Ref<GSocketAddress> address = glib::adopt_ref(g_inet_socket_address_new(loopback.get(), 0));
    GSocketAddress* bound = nullptr;
    g_socket_listener_add_address(G_SOCKET_LISTENER(service_.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                  G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr);
    port_ = bound ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound)) : 0;
    if (bound) g_object_unref(bound);
    g_signal_connect_data(
        service_.get(), "incoming", G_CALLBACK(on_incoming), new std::shared_ptr<State>(state_),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<State>*>(data); }, GConnectFlags(0));
    g_socket_service_start(service_.get());
  }
  ~TlsTestServer() {
    g_socket_service_stop(service_.get());
    g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
  }
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  guint16 port() const { return port_; }
  // Its address by the loopback address, or by `host` (a name that resolves to it).
  std::string url(const std::string& host = "127.0.0.1") const {
    return std::string(state_->mode == Mode::BasicAuthentication ? "http" : "https") + "://" + host + ":" +
           std::to_string(port_) + "/";
  }
  // The address, by `host`, of a server that is gone: its port refuses.
  static std::string gone(GTlsCertificate* certificate, const std::string& host) {
    return TlsTestServer(certificate, Mode::NoClientCertificate).url(host);
  }

  // Handshakes that ended with a client certificate, and those that failed (a required
  // certificate not given among them).
  int handshakes_passed() const { return state_->passed; }
  int handshakes_failed() const { return state_->failed; }
  // The subject of the last client certificate.
  const std::string& last_subject() const { return state_->subject; }
  // Requests read after a handshake with a client certificate, and without one.
  int requests_with_certificate() const { return state_->with_certificate; }
  int requests_without_certificate() const { return state_->without_certificate; }

 private:
  struct State {
    glib::Ref<GTlsCertificate> certificate;
    Mode mode = Mode::RequireClientCertificate;
    std::string title;
    std::string redirect;
    int passed = 0;
    int failed = 0;
    std::string subject;
    int with_certificate = 0;
    int without_certificate = 0;
    std::vector<glib::Ref<GIOStream>> unanswered;
  };
  struct Connection {
    std::shared_ptr<State> state;
    glib::Ref<GIOStream> stream;
    bool with_certificate = false;
    char buffer[4096];
  };

  static gboolean on_incoming(GSocketService*, GSocketConnection* socket, GObject*, gpointer data) {
    auto state = *static_cast<std::shared_ptr<State>*>(data);
    if (state->mode == Mode::BasicAuthentication) {
      read_request(new Connection{state, glib::retain_ref(G_IO_STREAM(socket)), false, {}});
      return TRUE;
    }
    GIOStream* tls = g_tls_server_connection_new(G_IO_STREAM(socket), state->certificate.get(), nullptr);
    if (!tls) return TRUE;
    auto* connection = new Connection{state, glib::adopt_ref(tls), false, {}};
    GTlsAuthenticationMode mode = state->mode == Mode::RequireClientCertificate   ? G_TLS_AUTHENTICATION_REQUIRED
                                  : state->mode == Mode::RequestClientCertificate ? G_TLS_AUTHENTICATION_REQUESTED
                                                                                  : G_TLS_AUTHENTICATION_NONE;
    g_object_set(tls, "authentication-mode", mode, nullptr);
    // The test's own CA is not among the system's: any client certificate is taken, and looked at.
    g_signal_connect(tls, "accept-certificate",
                     G_CALLBACK(+[](GTlsConnection*, GTlsCertificate*, GTlsCertificateFlags) { return TRUE; }),
                     nullptr);
    g_tls_connection_handshake_async(G_TLS_CONNECTION(tls), G_PRIORITY_DEFAULT, nullptr, on_handshake, connection);
    return TRUE;
  }

  static void on_handshake(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Connection> connection(static_cast<Connection*>(data));
    State& state = *connection->state;
    GTlsCertificate* peer = nullptr;
    if (g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), result, nullptr))
      peer = g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(source));
    else if (state.mode != Mode::RequireClientCertificate)
      return;
    if (!peer && state.mode == Mode::RequireClientCertificate) {
      ++state.failed;
      return;
    }
    if (peer) {
      glib::Unique<gchar> subject(g_tls_certificate_get_subject_name(peer));
      state.subject = subject ? subject.get() : "";
      ++state.passed;
      connection->with_certificate = true;
    }
    read_request(connection.release());
  }

  static void read_request(Connection* connection) {
    g_input_stream_read_async(g_io_stream_get_input_stream(connection->stream.get()), connection->buffer,
                              sizeof connection->buffer, G_PRIORITY_DEFAULT, nullptr, on_request, connection);
  }

  static void on_request(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Connection> connection(static_cast<Connection*>(data));
    if (g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr) <= 0) return;
    State& state = *connection->state;
    std::string response;
    if (state.mode == Mode::BasicAuthentication) {
      std::string body = "<html><head><title>Unauthorized</title></head><body>no</body></html>";
      response =
          "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"corvanes\"\r\n"
          "Content-Type: text/html\r\nConnection: close\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body;
    } else {
      ++(connection->with_certificate ? state.with_certificate : state.without_certificate);
      if (!state.redirect.empty()) {
        response =
            "HTTP/1.1 302 Found\r\nLocation: " + state.redirect + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
      } else if (!state.title.empty()) {
        std::string body = "<html><head><title>" + state.title + "</title></head><body>page</body></html>";
        response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body;
      } else {
        state.unanswered.push_back(std::move(connection->stream));
        return;
      }
    }
    g_output_stream_write_all(g_io_stream_get_output_stream(connection->stream.get()), response.data(), response.size(),
                              nullptr, nullptr, nullptr);
    g_io_stream_close(connection->stream.get(), nullptr, nullptr);
  }

  std::shared_ptr<State> state_;
  glib::Ref<GSocketService> service_;
  guint16 port_ = 0;
};

}  // namespace corvanes::smartcard::testing
