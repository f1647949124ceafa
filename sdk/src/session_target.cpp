// Session targets and proxies.
#include <vyx-standin/control.h>
#include <vyx/vyx.h>

#include <cstring>

#include "internal.hpp"
#include "records.hpp"

using namespace vyx::standin;

// ---- Session target -------------------------------------------------------------------------

struct _VyxSessionTarget {
  LiveCount live{"VyxSessionTarget"};
  RefCount refs;
  std::string session_id;
  std::string auth_token;

  // The body runs before the members are destroyed, so the token's buffer is still there to be
  // overwritten. Moving the wipe out of the destructor would leave the token in freed memory.
  ~_VyxSessionTarget() { wipe(auth_token); }
};

// Copying a boxed value takes a reference and freeing it drops one, so copies share a single
// object instead of duplicating the token.
G_DEFINE_BOXED_TYPE(VyxSessionTarget, vyx_session_target, vyx_session_target_ref,
                    vyx_session_target_unref)

VyxSessionTarget *vyx_session_target_new(const char *session_id, const char *auth_token) {
  auto *target = new _VyxSessionTarget();
  // A NULL argument is stored as an empty string, because std::string cannot be built from NULL.
  // Later readers can't tell the two apart.
  target->session_id = session_id ? session_id : "";
  target->auth_token = auth_token ? auth_token : "";
  return target;
}

VyxSessionTarget *vyx_session_target_ref(VyxSessionTarget *target) {
  g_return_val_if_fail(target, nullptr);
  target->refs.ref();
  return target;
}

void vyx_session_target_unref(VyxSessionTarget *target) {
  // The object is deleted by whichever call drops the last reference; NULL is accepted and
  // ignored.
  if (target && target->refs.unref()) delete target;
}

const char *vyx_session_target_get_session_id(VyxSessionTarget *target) {
  g_return_val_if_fail(target, nullptr);
  // The pointer belongs to the target, so the caller must not free it or use it after giving up
  // its reference.
  return target->session_id.c_str();
}

namespace vyx::standin {

// Returns a reference into the target, not a copy: `target` must not be null and must outlive the
// use of the result.
const std::string &session_target_auth_token(const VyxSessionTarget *target) {
  return target->auth_token;
}

}  // namespace vyx::standin

// ---- Proxy ----------------------------------------------------------------------------------

struct _VyxProxy {
  LiveCount live{"VyxProxy"};
  RefCount refs;
  gint type = VYX_PROXY_TYPE_NONE;
  std::optional<std::string> host;
  // 0 means that no port was given; vyx_proxy_get_uri() then leaves it out.
  guint16 port = 0;
  std::optional<std::string> username;
  std::optional<std::string> password;

  ~_VyxProxy() { wipe(password); }
};

G_DEFINE_BOXED_TYPE(VyxProxy, vyx_proxy, vyx_proxy_ref, vyx_proxy_unref)

namespace {

// Answers NULL for a type that has no URI form. vyx_proxy_parse() and vyx_proxy_get_uri() rely on
// that to turn such types away.
const char *scheme_of(int type) {
  switch (type) {
    case VYX_PROXY_TYPE_SOCKSV5:
      return "socks5";
    case VYX_PROXY_TYPE_HTTP:
      return "http";
    case VYX_PROXY_TYPE_HTTPS:
      return "https";
    default:
      return nullptr;
  }
}

}  // namespace

VyxProxy *vyx_proxy_new(gint type, const char *host, guint16 port, const char *username,
                        const char *password) {
  auto *proxy = new _VyxProxy();
  proxy->type = type;
  proxy->host = opt(host);
  proxy->port = port;
  proxy->username = opt(username);
  proxy->password = opt(password);
  return proxy;
}

// Compares the whole text, ignoring ASCII case, and serves both for bare keywords and for the
// scheme of a URI. Two spellings map to SOCKSV5; NULL or an unknown name gives INVALID.
int vyx_proxy_parse_proxy_type(const char *text) {
  if (!text) return VYX_PROXY_TYPE_INVALID;
  static const struct {
    const char *name;
    int type;
  } kNames[] = {{"none", VYX_PROXY_TYPE_NONE},      {"system", VYX_PROXY_TYPE_SYSTEM},
                {"socks5", VYX_PROXY_TYPE_SOCKSV5}, {"socksv5", VYX_PROXY_TYPE_SOCKSV5},
                {"http", VYX_PROXY_TYPE_HTTP},      {"https", VYX_PROXY_TYPE_HTTPS}};
  for (const auto &entry : kNames) {
    if (g_ascii_strcasecmp(text, entry.name) == 0) return entry.type;
  }
  return VYX_PROXY_TYPE_INVALID;
}

VyxProxy *vyx_proxy_parse(const char *text) {
  if (!text) return nullptr;
  int type = vyx_proxy_parse_proxy_type(text);
  // These two keywords are handled first because they are not absolute URIs and g_uri_parse()
  // would reject them. A bare "http" goes on to the URI parser and yields NULL.
  if (type == VYX_PROXY_TYPE_NONE || type == VYX_PROXY_TYPE_SYSTEM) {
    return vyx_proxy_new(static_cast<gint>(type), nullptr, 0, nullptr, nullptr);
  }
  // HAS_PASSWORD makes GLib split the user info at the colon, so that user and password can be
  // read separately below.
  GUri *uri = g_uri_parse(text, static_cast<GUriFlags>(G_URI_FLAGS_HAS_PASSWORD), nullptr);
  if (!uri) return nullptr;
  VyxProxy *proxy = nullptr;
  int uri_type = vyx_proxy_parse_proxy_type(g_uri_get_scheme(uri));
  const char *host = g_uri_get_host(uri);
  const char *path = g_uri_get_path(uri);
  int port = g_uri_get_port(uri);
  bool plain = (!path || !*path || g_str_equal(path, "/")) && !g_uri_get_query(uri) &&
               !g_uri_get_fragment(uri);
  if (scheme_of(uri_type) && valid_host(host) && plain && port >= -1 && port <= 65535) {
    proxy =
        vyx_proxy_new(static_cast<gint>(uri_type), host, static_cast<guint16>(port < 0 ? 0 : port),
                      g_uri_get_user(uri), g_uri_get_password(uri));
  }
  // The host, user and password strings belong to `uri`, so it is released only after the proxy
  // has stored its own copies.
  g_uri_unref(uri);
  return proxy;
}

VyxProxy *vyx_proxy_ref(VyxProxy *proxy) {
  g_return_val_if_fail(proxy, nullptr);
  proxy->refs.ref();
  return proxy;
}

void vyx_proxy_unref(VyxProxy *proxy) {
  if (proxy && proxy->refs.unref()) delete proxy;
}

gint vyx_proxy_get_proxy_type(VyxProxy *proxy) {
  g_return_val_if_fail(proxy, VYX_PROXY_TYPE_NONE);
  return proxy->type;
}

char *vyx_proxy_get_uri(VyxProxy *proxy) {
  g_return_val_if_fail(proxy, nullptr);
  const char *scheme = scheme_of(proxy->type);
  if (!scheme || !proxy->host) return nullptr;
  return g_uri_join(G_URI_FLAGS_NONE, scheme, nullptr, proxy->host->c_str(),
                    proxy->port ? proxy->port : -1, "", nullptr, nullptr);
}

gboolean vyx_standin_proxy_has_password(VyxProxy *proxy, const char *password) {
  g_return_val_if_fail(proxy, FALSE);
  // With either side absent, they match only if both are.
  if (!password || !proxy->password) return !password && !proxy->password;
  const std::string &held = *proxy->password;
  const std::size_t length = std::strlen(password);
  // Constant time in the held length for equal lengths.
  unsigned char difference = held.size() == length ? 0 : 1;
  for (std::size_t i = 0; i < held.size() && i < length; ++i) {
    // Differences accumulate without an early exit: one differing byte leaves a bit set for good.
    difference |= static_cast<unsigned char>(held[i] ^ password[i]);
  }
  return difference == 0;
}

char *vyx_standin_proxy_dup_host(VyxProxy *proxy) {
  g_return_val_if_fail(proxy, nullptr);
  // The caller owns the copy and frees it with g_free(); NULL means no host is set.
  return proxy->host ? g_strdup(proxy->host->c_str()) : nullptr;
}

char *vyx_standin_proxy_dup_username(VyxProxy *proxy) {
  g_return_val_if_fail(proxy, nullptr);
  return proxy->username ? g_strdup(proxy->username->c_str()) : nullptr;
}

guint16 vyx_standin_proxy_get_port(VyxProxy *proxy) {
  g_return_val_if_fail(proxy, 0);
  return proxy->port;
}

namespace vyx::standin {

// Gives the numeric type, then host and port if there is a host, and never the credentials. "none"
// stands for a null pointer only; a proxy object of type NONE prints its number.
std::string describe_proxy(const VyxProxy *proxy) {
  if (!proxy) return "none";
  std::string text = std::to_string(proxy->type);
  if (proxy->host) text += " " + *proxy->host + ":" + std::to_string(proxy->port);
  return text;
}

}  // namespace vyx::standin
