// The built-in demo: what the stand-in plays when no scenario is given, so that a person can try
// the viewer without a server. Any host answers the sign-in; the demo fixture's user signs in and
// is offered two sessions that show the drawn desktop. A target that carries an authentication
// token (the client's demo service hands one out with each allocation) goes straight to its
// session at the demo's host and port when the token was made for that session
// (vyx-standin/demo.h); one that also carries the demo's gateway token is answered with a
// reconnection policy and token, so that a lost transport is reconnected. Every connection it
// takes, a reconnection included, is offered the session's file storage and screenshots, which go
// with the connection. The storage and print-spool folders live under the user's cache folder.
// Everything the server reports about itself says it is a demonstration.
#include "vyx-standin/demo.h"

#include <glib/gstdio.h>
#include <vyx/vyx.h>

#include <string>
#include <string_view>

#include "internal.hpp"
#include "records.hpp"
#include "scenario.hpp"
#include "vyx-standin/control.h"

namespace vyx::standin {
namespace {

// The demo fixture's sign-in: a published demonstration account of the built-in demo, which
// reaches nothing but the stand-in's own drawn desktop. It is not a secret of any real system.
constexpr char kDemoFixtureUser[] = "demo";
constexpr char kDemoFixturePassword[] = "demo";

constexpr char kDemoHost[] = "demonstration (no real server)";
constexpr char kDemoOs[] = "Demonstration desktop of the SDK stand-in";
constexpr char kDemoVersion[] = "demo";

// A folder of the demo under "<cache>/vyx-standin/", made owner-only when missing.
std::string demo_folder(const char *name) {
  OwnedChars path(g_build_filename(g_get_user_cache_dir(), "vyx-standin", name, nullptr));
  if (g_mkdir_with_parents(path.get(), 0700) != 0) {
    g_warning("demo folder %s cannot be made: %s", path.get(), g_strerror(errno));
  }
  return path.get();
}

// Whether `token` is a demo token of the kind `prefix` names made for `session`: the prefix, the
// session id, a dot and a nonce of lower-case hexadecimal digits of the allowed length.
bool token_for_session(std::string_view token, std::string_view prefix, std::string_view session) {
  if (!token.starts_with(prefix)) return false;
  token.remove_prefix(prefix.size());
  if (!token.starts_with(session) || token.substr(session.size(), 1) != ".") return false;
  std::string_view nonce = token.substr(session.size() + 1);
  if (nonce.size() < VYX_STANDIN_DEMO_TOKEN_NONCE_MIN ||
      nonce.size() > VYX_STANDIN_DEMO_TOKEN_NONCE_MAX)
    return false;
  for (char c : nonce) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

JsonValue object(std::initializer_list<std::pair<const char *, JsonValue>> members) {
  JsonValue::Object out;
  for (const auto &[key, value] : members) out.push_back({key, value, 0});
  return JsonValue(std::move(out));
}

}  // namespace

void load_demo() {
  std::string storage = demo_folder("storage");
  std::string spool = demo_folder("spool");
  JsonValue scenario = object({
      {"description", JsonValue("Built-in demonstration: no real server is reached")},
      {"users",
       JsonValue(JsonValue::Array{object({{"username", JsonValue(kDemoFixtureUser)},
                                          {"password", JsonValue(kDemoFixturePassword)}})})},
      {"sessions",
       JsonValue(JsonValue::Array{object({{"id", JsonValue(VYX_STANDIN_DEMO_SESSION_1)}}),
                                  object({{"id", JsonValue(VYX_STANDIN_DEMO_SESSION_2)}})})},
      {"server-info", object({{"arch", JsonValue("demo")},
                              {"hostname", JsonValue(kDemoHost)},
                              {"os", JsonValue(kDemoOs)},
                              {"version", JsonValue(kDemoVersion)}})},
      {"extensions", JsonValue(JsonValue::Array{
                         object({{"name", JsonValue("demonstration")},
                                 {"description", JsonValue("This desktop is a demonstration of the "
                                                           "SDK stand-in, not a remote computer")},
                                 {"path", JsonValue(nullptr)},
                                 {"pid", JsonValue(nullptr)},
                                 {"namespace", JsonValue(nullptr)}})})},
      {"storage-folder", JsonValue(storage)},
      {"spool-folder", JsonValue(spool)},
      {"cameras", JsonValue(JsonValue::Array{object(
                      {{"id", JsonValue(0)}, {"name", JsonValue("Demonstration camera")}})})},
  });
  // Printed documents and downloads go to the user's download folder; a new account may not
  // have one yet.
  if (auto downloads = dir(Dir::Download)) {
    if (g_mkdir_with_parents(downloads->c_str(), 0700) != 0) {
      g_warning("download folder %s cannot be made: %s", downloads->c_str(), g_strerror(errno));
    }
  }
  std::string error;
  if (!load_scenario_text(corvanes::json::to_json(scenario), kDemoScenarioName, &error)) {
    g_warning("%s", error.c_str());
  }
}

namespace {

// The demo's reconnection policy with a fresh reconnection token for `session`, as a server makes
// one for each connection: 32 random hexadecimal digits.
std::string reconnection_policy(const std::string &session) {
  std::string nonce;
  for (int i = 0; i < 4; ++i) {
    char word[9];
    g_snprintf(word, sizeof word, "%08x", g_random_int());
    nonce += word;
  }
  JsonValue data =
      object({{"reconnectInfo",
               object({{"reconnectEnabled", JsonValue(true)},
                       {"reconnectToken", JsonValue(VYX_STANDIN_DEMO_RECONNECTION_TOKEN_PREFIX +
                                                    session + "." + nonce)}})}});
  return corvanes::json::to_json(data);
}

// The demo's answer to a connection with a target that carries `token`.
DemoConnectAnswer answer_with_token(const std::string &host, guint port,
                                    const VyxSessionTarget *target, const std::string &token,
                                    const char *gateway_token) {
  const std::string session =
      vyx_session_target_get_session_id(const_cast<VyxSessionTarget *>(target));
  auto refused = [](GQuark domain, gint code, std::string message) {
    DemoConnectAnswer answer;
    answer.refused = Failure{domain, code, std::move(message), 0};
    return answer;
  };
  if (g_ascii_strcasecmp(host.c_str(), VYX_STANDIN_DEMO_HOST) != 0 ||
      port != VYX_STANDIN_DEMO_PORT) {
    return refused(VYX_CONNECTION_ERROR, VYX_CONNECTION_ERROR_REFUSED,
                   "Connection refused by " + host + ":" + std::to_string(port) +
                       ": the demo's sessions are at " VYX_STANDIN_DEMO_HOST
                       ":" VYX_STANDIN_DEMO_PORT_TEXT);
  }
  if (session != VYX_STANDIN_DEMO_SESSION_1 && session != VYX_STANDIN_DEMO_SESSION_2) {
    return refused(VYX_PROTOCOL_ERROR, VYX_PROTOCOL_ERROR_SESSION_NOT_FOUND,
                   "Session '" + session + "' is not one of the demo's");
  }
  // The allocation's token, or the reconnection token the demo handed out.
  if (!token_for_session(token, VYX_STANDIN_DEMO_TOKEN_PREFIX, session) &&
      !token_for_session(token, VYX_STANDIN_DEMO_RECONNECTION_TOKEN_PREFIX, session)) {
    return refused(VYX_PROTOCOL_ERROR, VYX_PROTOCOL_ERROR_ACCESS_DENIED,
                   "The authentication token was not made for session '" + session + "'");
  }
  if (!gateway_token) return {};
  if (!token_for_session(gateway_token, VYX_STANDIN_DEMO_GATEWAY_TOKEN_PREFIX, session)) {
    return refused(VYX_PROTOCOL_ERROR, VYX_PROTOCOL_ERROR_ACCESS_DENIED,
                   "The gateway token was not made for session '" + session + "'");
  }
  DemoConnectAnswer answer;
  answer.extension_data = reconnection_policy(session);
  return answer;
}

}  // namespace

DemoConnectAnswer demo_connect_answer(const std::string &host, guint port,
                                      const VyxSessionTarget *target, const char *gateway_token,
                                      bool reconnecting) {
  if (!target || !demo_playing()) return {};
  const std::string &token = session_target_auth_token(target);
  if (token.empty()) return {};
  DemoConnectAnswer answer = answer_with_token(host, port, target, token, gateway_token);
  if (reconnecting) {
    answer.delay_ms = VYX_STANDIN_DEMO_RECONNECTION_DELAY_MS;
    if (answer.refused) answer.refused->delay_ms = answer.delay_ms;
  }
  return answer;
}

namespace {

// The session's file storage and screenshot download, at `filestorage` and `screenshots`.
void set_services(VyxClient *client, gint filestorage, gint screenshots) {
  vyx_standin_set(vyx_client_get_filestorage(client), "status", filestorage, nullptr);
  vyx_standin_set(vyx_client_get_display(client), "screenshot-download-status", screenshots,
                  nullptr);
}

// Offers the demo's services to the client `data` refers to weakly, if it is still connected.
gboolean offer_services(gpointer data) {
  auto *client = static_cast<VyxClient *>(g_weak_ref_get(static_cast<GWeakRef *>(data)));
  if (!client) return G_SOURCE_REMOVE;
  if (vyx_client_get_status(client) == VYX_CLIENT_STATUS_CONNECTED)
    set_services(client, VYX_FEATURE_STATUS_ATTACHED, VYX_FEATURE_STATUS_ACTIVE);
  g_object_unref(client);
  return G_SOURCE_REMOVE;
}

void free_weak_ref(gpointer data) {
  auto *weak = static_cast<GWeakRef *>(data);
  g_weak_ref_clear(weak);
  delete weak;
}

}  // namespace

void demo_follow_client_status(GObject *object) {
  if (!demo_playing()) return;
  auto *client = VYX_CLIENT(object);
  switch (vyx_client_get_status(client)) {
    case VYX_CLIENT_STATUS_CONNECTED: {
      auto *weak = new GWeakRef;
      g_weak_ref_init(weak, object);
      GSource *idle = g_idle_source_new();
      g_source_set_callback(idle, offer_services, weak, free_weak_ref);
      g_source_set_name(idle, "vyx-standin demo services");
      g_source_attach(idle, g_main_context_default());
      g_source_unref(idle);
      break;
    }
    case VYX_CLIENT_STATUS_DISCONNECTING:
    case VYX_CLIENT_STATUS_DISCONNECTED:
    case VYX_CLIENT_STATUS_CLOSED:
      set_services(client, VYX_FEATURE_STATUS_NOT_AVAILABLE, VYX_FEATURE_STATUS_NOT_AVAILABLE);
      break;
    default:
      break;
  }
}

}  // namespace vyx::standin
