// Endpoints to probe and the probe of several endpoints together.
#include <vyx/vyx.h>

#include "internal.hpp"
#include "objects.hpp"
#include "scheduler.hpp"

using namespace vyx::standin;

struct _VyxProbeEndpoint {
  GObject parent_instance;
};

namespace {

enum { PROP_0, PROP_TARGET_HOST, PROP_TRANSPORT_TYPE, N_PROPS };

GParamSpec *pspecs[N_PROPS];

}  // namespace

struct VyxProbeEndpointPrivate {
  PropertyBag props{pspecs, N_PROPS};
};

VYX_STANDIN_DEFINE_FINAL(VyxProbeEndpoint, vyx_probe_endpoint, G_TYPE_OBJECT)

static void vyx_probe_endpoint_class_init(VyxProbeEndpointClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_probe_endpoint_finalize;
  object_class->get_property = bag_get_property<vyx_probe_endpoint_bag>;
  object_class->set_property = bag_set_property<vyx_probe_endpoint_bag>;
  pspecs[PROP_TARGET_HOST] =
      g_param_spec_string("target-host", nullptr, nullptr, nullptr, kConstructOnly);
  pspecs[PROP_TRANSPORT_TYPE] =
      g_param_spec_enum("transport-type", nullptr, nullptr, VYX_TYPE_TRANSPORT_TYPE,
                        VYX_TRANSPORT_TYPE_WEBSOCKET, kConstructOnly);
  g_object_class_install_properties(object_class, N_PROPS, pspecs);
}

VyxProbeEndpoint *vyx_probe_endpoint_new(const char *target_host, gint transport_type) {
  return static_cast<VyxProbeEndpoint *>(g_object_new(VYX_TYPE_PROBE_ENDPOINT, "target-host",
                                                      target_host, "transport-type",
                                                      transport_type, nullptr));
}

char *vyx_probe_endpoint_get_target_host(VyxProbeEndpoint *endpoint) {
  g_return_val_if_fail(VYX_IS_PROBE_ENDPOINT(endpoint), nullptr);
  return g_strdup(vyx_probe_endpoint_priv(endpoint)->props.get_string(PROP_TARGET_HOST));
}

gint vyx_probe_endpoint_get_transport_type(VyxProbeEndpoint *endpoint) {
  g_return_val_if_fail(VYX_IS_PROBE_ENDPOINT(endpoint), VYX_TRANSPORT_TYPE_WEBSOCKET);
  return static_cast<gint>(
      vyx_probe_endpoint_priv(endpoint)->props.get_enum(PROP_TRANSPORT_TYPE));
}

void vyx_probe_endpoints_async(VyxProbeEndpoint *const *endpoints, guint n_endpoints,
                               guint32 timeout_ms, GCancellable *cancellable,
                               GAsyncReadyCallback callback, gpointer user_data) {
  // Every endpoint that the reachability table lets through answers unless an outcome says
  // otherwise; the list holds the endpoints
  // until the call completes.
  GListStore *answered = g_list_store_new(VYX_TYPE_PROBE_ENDPOINT);
  std::string description = "[";
  for (guint i = 0; endpoints && i < n_endpoints; ++i) {
    if (!VYX_IS_PROBE_ENDPOINT(endpoints[i])) continue;
    auto *priv = vyx_probe_endpoint_priv(endpoints[i]);
    if (endpoint_reachable(priv->props.get_string(PROP_TARGET_HOST))) {
      g_list_store_append(answered, endpoints[i]);
    }
    if (description.size() > 1) description += ", ";
    const char *host = priv->props.get_string(PROP_TARGET_HOST);
    description += std::string(host ? host : "") + "/" +
                   (priv->props.get_enum(PROP_TRANSPORT_TYPE) == VYX_TRANSPORT_TYPE_QUIC
                        ? "quic"
                        : "websocket");
  }
  description += "]";
  Value fallback = Value::of_object(answered);
  g_object_unref(answered);
  Args args;
  args.pointer("endpoints", endpoints, description)
      .unsigned_number("n_endpoints", n_endpoints)
      .unsigned_number("timeout_ms", timeout_ms)
      .boolean("cancellable", cancellable != nullptr);
  start("vyx_probe_endpoints_async", reinterpret_cast<gpointer>(vyx_probe_endpoints_async), nullptr,
        cancellable, callback, user_data, args, nullptr, [fallback] { return fallback; });
}

GListModel *vyx_probe_endpoints_finish(GAsyncResult *result, GError **error) {
  return static_cast<GListModel *>(
      finish_pointer(nullptr, result, reinterpret_cast<gpointer>(vyx_probe_endpoints_async), error));
}
