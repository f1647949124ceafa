// A small client of the SDK stand-in for whole-program tests: signs in through the binding,
// connects to one session and reports what the session does as status lines on standard output,
// written with the viewer's status-line writer:
//   Streaming "signed-in:<n> <id>,<id>,..."   after the sign-in, with the sessions offered
//   Streaming "connected:<session id>"        once the client is connected, then
//   Streaming "extension-data:<text>"         the server's extension data, when it gave some
//   Streaming "server:<hostname>|<os>"        what the server says about itself
//   Streaming "printed:<file name>"           a document printed on the remote side
//   Streaming "collaborators:<n>"             the collaborators changed
//   Streaming "notifications:<n>"             the notification store changed
//   Streaming "idle-warning" / "idle-warning-withdrawn"
//   Streaming "token-rotated"                 the gateway token provider got a new token
//   Metric TimeToFirstFrame <signed decimal>  the statistics changed
//   Streaming "failed:<message>"              sign-in or connection failed (exit status 1)
//   CorvaneDisconnected <reason>              the session ended (exit status 0)
//   Streaming "recorded:<n>"                  the third form made its calls
//
// usage: standin_smoke_client HOST PORT USER PASSWORD SESSION_INDEX
//        standin_smoke_client HOST PORT --token SESSION_ID TOKEN [GATEWAY_TOKEN]
//        standin_smoke_client --calls N
// The second form connects at once to the session with the authentication token, without a
// sign-in, through the gateway token when one is given. The third fills the stand-in's call log:
// N calls of vyx_metrics_rotate_files() for a file that is not there (the i-th with suffix i), then
// it serves its control socket while a thread goes on with one such call a millisecond (suffix N,
// N + 1, ...), as calls completed on other threads are recorded, until it is stopped.
#include <unistd.h>
#include <vyx/vyx.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/corvane_interface.hpp"
#include "vyx/vyx.hpp"

namespace {

using corvanes::protocol::CorvaneMessageType;

GMainLoop *loop = nullptr;
int exit_status = 0;

void emit_line(CorvaneMessageType type, const std::string &payload) {
  std::string line = corvanes::protocol::status_line(type, payload);
  // One write per line, so that lines never interleave.
  if (write(STDOUT_FILENO, line.data(), line.size()) < 0) exit_status = 3;
}

void streaming(const std::string &status) {
  corvanes::protocol::CorvaneStreamingStatus record{status};
  emit_line(CorvaneMessageType::Streaming,
            corvanes::protocol::serialize_corvane_streaming_status(record));
}

void fail(const std::string &what) {
  streaming("failed:" + what);
  exit_status = 1;
  g_main_loop_quit(loop);
}

struct Session {
  std::string host;
  std::uint32_t port = 0;
  std::string user;
  std::string password;
  std::uint32_t index = 0;
  // The target of the second form, and its gateway token.
  std::optional<vyx::SessionTarget> direct;
  std::optional<std::string> gateway_token;
  std::optional<vyx::Authenticator> authenticator;
  std::optional<vyx::Client> client;
  VyxGatewayTokenProvider *provider = nullptr;
};

void on_status(GObject *object, GParamSpec *, gpointer data) {
  auto *session = static_cast<Session *>(data);
  gint status = vyx_client_get_status(VYX_CLIENT(object));
  if (status == VYX_CLIENT_STATUS_CONNECTED) {
    streaming("connected:" + session->client->session_id().value_or(""));
    if (char *data = vyx_client_get_server_extension_data(VYX_CLIENT(object))) {
      streaming(std::string("extension-data:") + data);
      g_free(data);
    }
    if (VyxSoftwareInfo *info = vyx_client_get_server_info(VYX_CLIENT(object))) {
      char *hostname = vyx_software_info_get_hostname(info);
      char *os = vyx_software_info_get_os(info);
      streaming(std::string("server:") + (hostname ? hostname : "") + "|" + (os ? os : ""));
      g_free(hostname);
      g_free(os);
      vyx_software_info_unref(info);
    }
  } else if (status == VYX_CLIENT_STATUS_DISCONNECTED) {
    std::string reason = session->client->disconnection_reason().to_string();
    emit_line(CorvaneMessageType::CorvaneDisconnected,
              corvanes::protocol::disconnection_reason_payload(reason));
    g_main_loop_quit(loop);
  }
}

void on_printed(VyxPrinter *, const char *name, gpointer) {
  streaming(std::string("printed:") + (name ? name : ""));
}

void on_model_changed(GListModel *model, guint, guint, guint, gpointer data) {
  streaming(std::string(static_cast<const char *>(data)) + ":" +
            std::to_string(g_list_model_get_n_items(model)));
}

void on_stats(GObject *stats, GParamSpec *, gpointer) {
  gint64 ttff = 0;
  g_object_get(stats, "time-to-first-frame", &ttff, nullptr);
  corvanes::protocol::CorvaneMetric metric{"Session", "TimeToFirstFrame", std::to_string(ttff), {}};
  emit_line(CorvaneMessageType::Metric, corvanes::protocol::serialize_corvane_metric(metric));
}

void on_idle_warning(VyxClient *, GDateTime *deadline, gpointer) {
  streaming(deadline ? "idle-warning" : "idle-warning-withdrawn");
}

void on_token(GObject *, GParamSpec *, gpointer) { streaming("token-rotated"); }

void connect_session(Session *session) {
  auto target =
      session->direct ? session->direct : session->authenticator->session_target(session->index);
  if (!target) return fail("no session " + std::to_string(session->index));
  session->client =
      vyx::Client::builder().property("host", session->host).port(session->port).build();
  VyxClient *client = session->client->raw();
  g_signal_connect(client, "notify::status", G_CALLBACK(on_status), session);
  g_signal_connect(client, "idle-warning-notification", G_CALLBACK(on_idle_warning), nullptr);
  if (VyxPrinter *printer = vyx_client_get_printer(client)) {
    g_signal_connect(printer, "file-printed", G_CALLBACK(on_printed), nullptr);
  }
  if (VyxCollaboration *collaboration = vyx_client_get_collaboration(client)) {
    g_signal_connect(vyx_collaboration_get_model(collaboration), "items-changed",
                     G_CALLBACK(on_model_changed), const_cast<char *>("collaborators"));
  }
  if (VyxNotificationStore *store = vyx_client_get_notification_store(client)) {
    g_signal_connect(vyx_notification_store_get_model(store), "items-changed",
                     G_CALLBACK(on_model_changed), const_cast<char *>("notifications"));
  }
  if (VyxStats *stats = vyx_client_get_stats(client)) {
    g_signal_connect(stats, "notify::time-to-first-frame", G_CALLBACK(on_stats), nullptr);
  }
  session->provider = vyx_gateway_token_provider_new(
      session->host.c_str(), static_cast<guint16>(session->port), nullptr,
      target->session_id().value_or("").c_str(), "gateway-token");
  g_signal_connect(session->provider, "notify::gateway-token", G_CALLBACK(on_token), nullptr);
  vyx::OptionalText gateway;
  if (session->gateway_token) gateway = *session->gateway_token;
  session->client->connect(gateway, *target, nullptr, [](vyx::Result<void> result) {
    if (!result.ok()) fail(result.error().message);
  });
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--calls") {
    const long n = std::strtol(argv[2], nullptr, 10);
    if (n < 0 || n > G_MAXINT) {
      g_printerr("standin_smoke_client: --calls takes 0 to %d\n", G_MAXINT);
      return 2;
    }
    loop = g_main_loop_new(nullptr, FALSE);
    for (gint i = 0; i < static_cast<gint>(n); ++i)
      vyx_metrics_rotate_files("absent", nullptr, i, 1);
    streaming("recorded:" + std::to_string(n));
    // It runs until the process ends.
    g_thread_unref(g_thread_new(
        "recorder",
        [](gpointer first) -> gpointer {
          for (gint i = GPOINTER_TO_INT(first);; ++i) {
            vyx_metrics_rotate_files("absent", nullptr, i, 1);
            g_usleep(1000);
          }
        },
        GINT_TO_POINTER(static_cast<gint>(n))));
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return exit_status;
  }
  const bool direct = argc >= 4 && std::string_view(argv[3]) == "--token";
  if (direct ? (argc != 6 && argc != 7) : argc != 6) {
    g_printerr(
        "usage: standin_smoke_client HOST PORT USER PASSWORD SESSION_INDEX\n"
        "       standin_smoke_client HOST PORT --token SESSION_ID TOKEN [GATEWAY_TOKEN]\n"
        "       standin_smoke_client --calls N\n");
    return 2;
  }
  Session session;
  session.host = argv[1];
  session.port = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  if (direct) {
    loop = g_main_loop_new(nullptr, FALSE);
    session.direct = vyx::SessionTarget::new_(argv[4], argv[5]);
    if (argc == 7) session.gateway_token = argv[6];
    connect_session(&session);
    g_main_loop_run(loop);
    if (session.provider) g_object_unref(session.provider);
    session.client.reset();
    g_main_loop_unref(loop);
    return exit_status;
  }
  session.user = argv[3];
  session.password = argv[4];
  session.index = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10));
  loop = g_main_loop_new(nullptr, FALSE);

  session.authenticator =
      vyx::Authenticator::builder().property("host", session.host).port(session.port).build();
  session.authenticator->connect(nullptr, [&session](vyx::Result<void> connected) {
    if (!connected.ok()) return fail(connected.error().message);
    session.authenticator->authenticate(
        session.user, session.password, nullptr, [&session](vyx::Result<void> signed_in) {
          if (!signed_in.ok()) return fail(signed_in.error().message);
          std::uint32_t n = session.authenticator->n_session_targets();
          std::string ids;
          for (std::uint32_t i = 0; i < n; ++i) {
            auto target = session.authenticator->session_target(i);
            if (i) ids += ",";
            if (target) ids += target->session_id().value_or("");
          }
          streaming("signed-in:" + std::to_string(n) + " " + ids);
          connect_session(&session);
        });
  });
  g_main_loop_run(loop);
  if (session.provider) g_object_unref(session.provider);
  session.client.reset();
  session.authenticator.reset();
  g_main_loop_unref(loop);
  return exit_status;
}
