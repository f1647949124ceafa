// The reconnection and gateway token providers.
#include <vyx/vyx.h>

#include "internal.hpp"
#include "records.hpp"
#include "scheduler.hpp"

using namespace vyx::standin;

namespace {

// Whole seconds since `since` on the SDK clock, -1 without a token.
gint64 age_of(const char *token, gint64 since) {
  if (!token || since < 0) return -1;
  gint64 age = clock_now() - since;
  return age > 0 ? age / G_USEC_PER_SEC : 0;
}

}  // namespace

// ---- Reconnection token ---------------------------------------------------------------------

struct _VyxReconnectionTokenProvider {
  GObject parent_instance;
};

namespace {

enum { RECONNECTION_PROP_0, RECONNECTION_PROP_TOKEN, RECONNECTION_N_PROPS };

GParamSpec *reconnection_pspecs[RECONNECTION_N_PROPS];

}  // namespace

struct VyxReconnectionTokenProviderPrivate {
  PropertyBag props{reconnection_pspecs, RECONNECTION_N_PROPS};
  gint64 token_time = -1;
  GWeakRef client;

  VyxReconnectionTokenProviderPrivate() { g_weak_ref_init(&client, nullptr); }
  ~VyxReconnectionTokenProviderPrivate() { g_weak_ref_clear(&client); }
};

VYX_STANDIN_DEFINE_FINAL(VyxReconnectionTokenProvider, vyx_reconnection_token_provider,
                         G_TYPE_OBJECT)

static void reconnection_set_property(GObject *object, guint id, const GValue *value,
                                      GParamSpec *) {
  auto *priv = vyx_reconnection_token_provider_priv(object);
  if (id == RECONNECTION_PROP_TOKEN) priv->token_time = g_value_get_string(value) ? clock_now() : -1;
  priv->props.set(object, id, value);
}

static void vyx_reconnection_token_provider_class_init(VyxReconnectionTokenProviderClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_reconnection_token_provider_finalize;
  object_class->get_property = bag_get_property<vyx_reconnection_token_provider_bag>;
  object_class->set_property = reconnection_set_property;
  reconnection_pspecs[RECONNECTION_PROP_TOKEN] =
      g_param_spec_string("token", nullptr, nullptr, nullptr, kReadOnly);
  g_object_class_install_properties(object_class, RECONNECTION_N_PROPS, reconnection_pspecs);
}

VyxReconnectionTokenProvider *vyx_reconnection_token_provider_new(void) {
  return static_cast<VyxReconnectionTokenProvider *>(
      g_object_new(VYX_TYPE_RECONNECTION_TOKEN_PROVIDER, nullptr));
}

void vyx_reconnection_token_provider_set_client(VyxReconnectionTokenProvider *provider,
                                                const char *token, VyxClient *client) {
  g_return_if_fail(VYX_IS_RECONNECTION_TOKEN_PROVIDER(provider));
  g_return_if_fail(!client || VYX_IS_CLIENT(client));
  Args args;
  args.secret("token", token).object("client", client);
  record("vyx_reconnection_token_provider_set_client", provider, args);
  auto *priv = vyx_reconnection_token_provider_priv(provider);
  g_weak_ref_set(&priv->client, client);
  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_TYPE_STRING);
  g_value_set_string(&value, token);
  reconnection_set_property(G_OBJECT(provider), RECONNECTION_PROP_TOKEN, &value, nullptr);
  g_value_unset(&value);
}

gint64 vyx_reconnection_token_provider_get_token_age(VyxReconnectionTokenProvider *provider) {
  g_return_val_if_fail(VYX_IS_RECONNECTION_TOKEN_PROVIDER(provider), -1);
  auto *priv = vyx_reconnection_token_provider_priv(provider);
  return age_of(priv->props.get_string(RECONNECTION_PROP_TOKEN), priv->token_time);
}

// ---- Gateway token --------------------------------------------------------------------------

struct _VyxGatewayTokenProvider {
  GObject parent_instance;
};

namespace {

enum { GATEWAY_PROP_0, GATEWAY_PROP_GATEWAY_TOKEN, GATEWAY_N_PROPS };

GParamSpec *gateway_pspecs[GATEWAY_N_PROPS];

}  // namespace

struct VyxGatewayTokenProviderPrivate {
  PropertyBag props{gateway_pspecs, GATEWAY_N_PROPS};
  gint64 token_time = -1;
  std::string host;
  guint16 port = 0;
  VyxProxy *proxy = nullptr;
  std::string session_id;

  ~VyxGatewayTokenProviderPrivate() {
    if (proxy) vyx_proxy_unref(proxy);
  }
};

VYX_STANDIN_DEFINE_FINAL(VyxGatewayTokenProvider, vyx_gateway_token_provider, G_TYPE_OBJECT)

static void gateway_set_property(GObject *object, guint id, const GValue *value, GParamSpec *) {
  auto *priv = vyx_gateway_token_provider_priv(object);
  if (id == GATEWAY_PROP_GATEWAY_TOKEN) {
    priv->token_time = g_value_get_string(value) ? clock_now() : -1;
  }
  priv->props.set(object, id, value);
}

static void vyx_gateway_token_provider_class_init(VyxGatewayTokenProviderClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_gateway_token_provider_finalize;
  object_class->get_property = bag_get_property<vyx_gateway_token_provider_bag>;
  object_class->set_property = gateway_set_property;
  gateway_pspecs[GATEWAY_PROP_GATEWAY_TOKEN] =
      g_param_spec_string("gateway-token", nullptr, nullptr, nullptr, kReadOnly);
  g_object_class_install_properties(object_class, GATEWAY_N_PROPS, gateway_pspecs);
}

VyxGatewayTokenProvider *vyx_gateway_token_provider_new(const char *host, guint16 port,
                                                        VyxProxy *proxy, const char *session_id,
                                                        const char *gateway_token) {
  auto *provider = static_cast<VyxGatewayTokenProvider *>(
      g_object_new(VYX_TYPE_GATEWAY_TOKEN_PROVIDER, nullptr));
  auto *priv = vyx_gateway_token_provider_priv(provider);
  priv->host = host ? host : "";
  priv->port = port;
  priv->proxy = proxy ? vyx_proxy_ref(proxy) : nullptr;
  priv->session_id = session_id ? session_id : "";
  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_TYPE_STRING);
  g_value_set_string(&value, gateway_token);
  gateway_set_property(G_OBJECT(provider), GATEWAY_PROP_GATEWAY_TOKEN, &value, nullptr);
  g_value_unset(&value);
  Args args;
  args.text("host", host)
      .unsigned_number("port", port)
      .pointer("proxy", proxy, describe_proxy(proxy))
      .text("session_id", session_id)
      .secret("gateway_token", gateway_token);
  record("vyx_gateway_token_provider_new", provider, args);
  return provider;
}

char *vyx_gateway_token_provider_get_token(VyxGatewayTokenProvider *provider) {
  g_return_val_if_fail(VYX_IS_GATEWAY_TOKEN_PROVIDER(provider), nullptr);
  return g_strdup(vyx_gateway_token_provider_priv(provider)->props.get_string(
      GATEWAY_PROP_GATEWAY_TOKEN));
}

gint64 vyx_gateway_token_provider_get_token_age(VyxGatewayTokenProvider *provider) {
  g_return_val_if_fail(VYX_IS_GATEWAY_TOKEN_PROVIDER(provider), -1);
  auto *priv = vyx_gateway_token_provider_priv(provider);
  return age_of(priv->props.get_string(GATEWAY_PROP_GATEWAY_TOKEN), priv->token_time);
}
