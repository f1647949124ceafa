// The reconnection and gateway token providers.
#include <vyx/vyx.h>

#include <memory>

#include "internal.hpp"
#include "records.hpp"
#include "scheduler.hpp"
#include "vyx-standin/control.h"

using namespace vyx::standin;

namespace {

// Token refresh: while an interval is set, a provider holding a token gets a fresh one every
// interval on the SDK's clock, each as a call "vyx_standin_token_rotation". A new interval (or
// none) makes the pending rotation stale.
struct Rotation {
  // In milliseconds; 0 means no refresh, and arm_rotation() then schedules nothing.
  guint interval_ms = 0;
  // Raised at each change of the interval. A pending rotation remembers the number it was armed
  // with: armed under 1 and completing when the field says 2, it neither changes the token nor
  // arms a successor.
  guint64 generation = 0;
};

// GObject keeps the address of a GWeakRef, so the reference must not move in memory. Holding it in
// a shared_ptr lets a copyable callback share one fixed instance.
struct WeakObject {
  GWeakRef ref;
  explicit WeakObject(gpointer object) { g_weak_ref_init(&ref, object); }
  ~WeakObject() { g_weak_ref_clear(&ref); }
  // g_weak_ref_get() returns a new strong reference, or null once the object is gone; the Ref
  // takes that reference over and releases it.
  Ref<GObject> get() { return Ref<GObject>::adopt(static_cast<GObject *>(g_weak_ref_get(&ref))); }
};

// A fresh token: random, like a server's.
std::string fresh_token(const char *prefix) {
  OwnedChars uuid(g_uuid_string_random());
  return std::string(prefix) + uuid.get();
}

// The time of a provider without a token.
constexpr gint64 kNoToken = G_MININT64;

// Whole seconds since `since` on the SDK clock, -1 without a token.
gint64 age_of(const char *token, gint64 since) {
  if (!token || since == kNoToken) return -1;
  // Whole seconds, rounded down; negative only when a script set the token's time ahead.
  const gint64 age = clock_now() - since;
  // Plain division would round towards zero, so negative ages get their own formula. An age of
  // 2,500,000 microseconds gives 2, while -1,500,000 gives -(2,499,999 / 1,000,000 + 0), with
  // whole division -2.
  return age >= 0 ? age / G_USEC_PER_SEC : -((-age + G_USEC_PER_SEC - 1) / G_USEC_PER_SEC);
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
  // Time on the SDK clock, in microseconds, from which the age counts. It equals kNoToken exactly
  // while the token property is null, so whoever changes one has to change the other.
  gint64 token_time = kNoToken;
  Rotation rotation;
  // Weak, so that the provider does not keep the client alive. It needs g_weak_ref_init() before
  // the first set and g_weak_ref_clear() before its memory goes, hence the constructor and
  // destructor.
  GWeakRef client;

  VyxReconnectionTokenProviderPrivate() { g_weak_ref_init(&client, nullptr); }
  ~VyxReconnectionTokenProviderPrivate() { g_weak_ref_clear(&client); }
};

VYX_STANDIN_DEFINE_FINAL(VyxReconnectionTokenProvider, vyx_reconnection_token_provider,
                         G_TYPE_OBJECT)

static void reconnection_set_property(GObject *object, guint id, const GValue *value,
                                      GParamSpec *) {
  auto *priv = vyx_reconnection_token_provider_priv(object);
  // The time is stamped before the token is stored, so code that reacts to the property change
  // already reads the new age. Setting the same token again restarts the age as well; a null token
  // clears it.
  if (id == RECONNECTION_PROP_TOKEN)
    priv->token_time = g_value_get_string(value) ? clock_now() : kNoToken;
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

// Both the token and the client may be null: a null token clears the held one, a null client drops
// the link. A refresh interval set earlier stays in force and applies to the new token.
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
  // Calling the setter keeps token_time and the stored token in step, which a direct write to the
  // bag would not. The client is already in place when the property changes.
  reconnection_set_property(G_OBJECT(provider), RECONNECTION_PROP_TOKEN, &value, nullptr);
  g_value_unset(&value);
}

gint64 vyx_reconnection_token_provider_get_token_age(VyxReconnectionTokenProvider *provider) {
  g_return_val_if_fail(VYX_IS_RECONNECTION_TOKEN_PROVIDER(provider), -1);
  auto *priv = vyx_reconnection_token_provider_priv(provider);
  // A provider without a token answers -1, the same value as the failed type check above.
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
  gint64 token_time = kNoToken;
  Rotation rotation;
  std::string host;
  guint16 port = 0;
  // Null or a reference owned by this struct, released in the destructor.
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
    // Same order as for the reconnection token: the time first, then the value, so that the two
    // agree when the property changes.
    priv->token_time = g_value_get_string(value) ? clock_now() : kNoToken;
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

// Null strings are accepted. The members then hold an empty string, while the record below still
// receives the original null, so the two cases can be told apart there.
VyxGatewayTokenProvider *vyx_gateway_token_provider_new(const char *host, guint16 port,
                                                        VyxProxy *proxy, const char *session_id,
                                                        const char *gateway_token) {
  auto *provider = static_cast<VyxGatewayTokenProvider *>(
      g_object_new(VYX_TYPE_GATEWAY_TOKEN_PROVIDER, nullptr));
  auto *priv = vyx_gateway_token_provider_priv(provider);
  priv->host = host ? host : "";
  priv->port = port;
  // Takes a reference of its own; the caller keeps and later releases the one it passed in.
  priv->proxy = proxy ? vyx_proxy_ref(proxy) : nullptr;
  priv->session_id = session_id ? session_id : "";
  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_TYPE_STRING);
  g_value_set_string(&value, gateway_token);
  // Run even for a null token, which leaves token_time at kNoToken.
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

// Returns a copy that the caller frees with g_free(), or null without a token, since g_strdup()
// passes null through. The copy stays valid when a later refresh replaces the token.
char *vyx_gateway_token_provider_get_token(VyxGatewayTokenProvider *provider) {
  g_return_val_if_fail(VYX_IS_GATEWAY_TOKEN_PROVIDER(provider), nullptr);
  return g_strdup(
      vyx_gateway_token_provider_priv(provider)->props.get_string(GATEWAY_PROP_GATEWAY_TOKEN));
}

gint64 vyx_gateway_token_provider_get_token_age(VyxGatewayTokenProvider *provider) {
  g_return_val_if_fail(VYX_IS_GATEWAY_TOKEN_PROVIDER(provider), -1);
  auto *priv = vyx_gateway_token_provider_priv(provider);
  return age_of(priv->props.get_string(GATEWAY_PROP_GATEWAY_TOKEN), priv->token_time);
}

// ---- Token refresh --------------------------------------------------------------------------

namespace {

// The result points into the provider's private data, so it is valid only while the provider
// lives. Null means that the object is neither kind of provider.
Rotation *rotation_of(GObject *provider) {
  if (VYX_IS_RECONNECTION_TOKEN_PROVIDER(provider)) {
    return &vyx_reconnection_token_provider_priv(provider)->rotation;
  }
  if (VYX_IS_GATEWAY_TOKEN_PROVIDER(provider)) {
    return &vyx_gateway_token_provider_priv(provider)->rotation;
  }
  return nullptr;
}

// Gives the provider a fresh token when it holds one: the property is notified and the age
// starts again.
void rotate(GObject *provider) {
  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_TYPE_STRING);
  if (VYX_IS_RECONNECTION_TOKEN_PROVIDER(provider)) {
    auto *priv = vyx_reconnection_token_provider_priv(provider);
    if (priv->props.get_string(RECONNECTION_PROP_TOKEN)) {
      std::string token = fresh_token("reconnect-");
      // The value merely borrows the buffer of `token`, so the string must outlive the setter call
      // and is wiped after it. The g_value_unset() at the end neither reads nor frees a static
      // string, so it may come after the wipe.
      g_value_set_static_string(&value, token.c_str());
      reconnection_set_property(provider, RECONNECTION_PROP_TOKEN, &value, nullptr);
      wipe(token);
    }
  } else if (VYX_IS_GATEWAY_TOKEN_PROVIDER(provider)) {
    auto *priv = vyx_gateway_token_provider_priv(provider);
    if (priv->props.get_string(GATEWAY_PROP_GATEWAY_TOKEN)) {
      std::string token = fresh_token("gateway-");
      g_value_set_static_string(&value, token.c_str());
      gateway_set_property(provider, GATEWAY_PROP_GATEWAY_TOKEN, &value, nullptr);
      wipe(token);
    }
  }
  g_value_unset(&value);
}

// Schedules a single rotation; the series arises because its completion calls this function again.
// An interval of 0 ends the series here, and a provider without a token still goes on being
// scheduled, so a token set later is picked up.
void arm_rotation(GObject *provider) {
  Rotation *rotation = rotation_of(provider);
  if (!rotation || rotation->interval_ms == 0) return;
  const guint64 generation = rotation->generation;
  // The hook holds the provider weakly; a strong reference would let an endless series keep it
  // alive.
  auto weak = std::make_shared<WeakObject>(provider);
  Args args;
  args.object("provider", provider).unsigned_number("interval_ms", rotation->interval_ms);
  Hooks hooks;
  hooks.delay_ms = rotation->interval_ms;
  hooks.on_complete = [weak, generation](const GError *error) {
    // Cancelled: the stand-in was reset, which ends the refresh.
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    // Strong until the callback returns, so the provider survives even if a reaction to the new
    // token drops the last outside reference.
    Ref<GObject> target = weak->get();
    if (!target) return;
    Rotation *current = rotation_of(target.get());
    if (!current || current->generation != generation) return;
    // A scripted failure misses this refresh: the token stays and ages on.
    if (!error) rotate(target.get());
    arm_rotation(target.get());
  };
  start("vyx_standin_token_rotation", nullptr, nullptr, nullptr, nullptr, nullptr, args, nullptr,
        {}, std::move(hooks));
}

}  // namespace

void vyx_standin_token_provider_set_rotation(gpointer provider, guint interval_ms) {
  g_return_if_fail(G_IS_OBJECT(provider));
  Rotation *rotation = rotation_of(G_OBJECT(provider));
  g_return_if_fail(rotation != nullptr);
  // Raised before arming, so the new rotation carries the new number. The pending one is not
  // cancelled: it still completes, finds the mismatch and does nothing. With an interval of 0 that
  // is the whole effect.
  rotation->generation++;
  rotation->interval_ms = interval_ms;
  arm_rotation(G_OBJECT(provider));
}

// Back-dates the token without replacing it; a negative number puts its time ahead of the clock.
// Without a token nothing changes, which keeps token_time at kNoToken.
void vyx_standin_token_provider_set_token_age(gpointer provider, gint64 seconds) {
  g_return_if_fail(G_IS_OBJECT(provider));
  // Held to some hundred thousand years either way, so that the times cannot overflow.
  constexpr gint64 kLimit = (G_GINT64_CONSTANT(1) << 52) / G_USEC_PER_SEC;
  // With the clock at 100 seconds and an age of 30, `since` is 70 seconds, and age_of() then gives
  // 30. The clamp comes before the multiplication, so the product stays within 2^52 microseconds.
  const gint64 since = clock_now() - CLAMP(seconds, -kLimit, kLimit) * G_USEC_PER_SEC;
  if (VYX_IS_RECONNECTION_TOKEN_PROVIDER(provider)) {
    auto *priv = vyx_reconnection_token_provider_priv(provider);
    // Written directly, because the property setter would stamp the current time instead.
    if (priv->props.get_string(RECONNECTION_PROP_TOKEN)) priv->token_time = since;
  } else if (VYX_IS_GATEWAY_TOKEN_PROVIDER(provider)) {
    auto *priv = vyx_gateway_token_provider_priv(provider);
    if (priv->props.get_string(GATEWAY_PROP_GATEWAY_TOKEN)) priv->token_time = since;
  } else {
    g_critical("vyx_standin_token_provider_set_token_age: %s is no token provider",
               G_OBJECT_TYPE_NAME(provider));
  }
}
