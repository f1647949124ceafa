// Endpoints to probe and the probe of several endpoints together.
#include <vyx/vyx.h>

#include <memory>

#include "internal.hpp"
#include "objects.hpp"
#include "scheduler.hpp"

using namespace vyx::standin;

// Defines an endpoint to probe, a host and a transport type fixed at construction, and the probe
// of several endpoints in one asynchronous call. vyx_probe_endpoints_async sorts the endpoints
// into those the reachability table settles and those whose port is probed for real. Without real
// probes the call starts with its finished list; otherwise EndpointProbes gathers the answers, and
// the last one fills the list and resolves the call. The finish function returns that list.
struct _VyxProbeEndpoint {
  GObject parent_instance;
};

namespace {

enum { ENDPOINT_PROP_0, ENDPOINT_PROP_TARGET_HOST, ENDPOINT_PROP_TRANSPORT_TYPE, ENDPOINT_N_PROPS };

GParamSpec *endpoint_pspecs[ENDPOINT_N_PROPS];

}  // namespace

struct VyxProbeEndpointPrivate {
  PropertyBag props{endpoint_pspecs, ENDPOINT_N_PROPS};
};

VYX_STANDIN_DEFINE_FINAL(VyxProbeEndpoint, vyx_probe_endpoint, G_TYPE_OBJECT)

static void vyx_probe_endpoint_class_init(VyxProbeEndpointClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_probe_endpoint_finalize;
  object_class->get_property = bag_get_property<vyx_probe_endpoint_bag>;
  object_class->set_property = bag_set_property<vyx_probe_endpoint_bag>;
  endpoint_pspecs[ENDPOINT_PROP_TARGET_HOST] =
      g_param_spec_string("target-host", nullptr, nullptr, nullptr, kConstructOnly);
  endpoint_pspecs[ENDPOINT_PROP_TRANSPORT_TYPE] =
      g_param_spec_enum("transport-type", nullptr, nullptr, VYX_TYPE_TRANSPORT_TYPE,
                        VYX_TRANSPORT_TYPE_WEBSOCKET, kConstructOnly);
  g_object_class_install_properties(object_class, ENDPOINT_N_PROPS, endpoint_pspecs);
}

VyxProbeEndpoint *vyx_probe_endpoint_new(const char *target_host, gint transport_type) {
  return static_cast<VyxProbeEndpoint *>(g_object_new(VYX_TYPE_PROBE_ENDPOINT, "target-host",
                                                      target_host, "transport-type", transport_type,
                                                      nullptr));
}

char *vyx_probe_endpoint_get_target_host(VyxProbeEndpoint *endpoint) {
  g_return_val_if_fail(VYX_IS_PROBE_ENDPOINT(endpoint), nullptr);
  // Returns a copy that the caller frees with g_free.
  return g_strdup(vyx_probe_endpoint_priv(endpoint)->props.get_string(ENDPOINT_PROP_TARGET_HOST));
}

gint vyx_probe_endpoint_get_transport_type(VyxProbeEndpoint *endpoint) {
  g_return_val_if_fail(VYX_IS_PROBE_ENDPOINT(endpoint), VYX_TRANSPORT_TYPE_WEBSOCKET);
  return static_cast<gint>(
      vyx_probe_endpoint_priv(endpoint)->props.get_enum(ENDPOINT_PROP_TRANSPORT_TYPE));
}

namespace {

// The real probes of one call: the answers are kept by position, and once the last probe has
// ended the endpoints that answered join the list in the order given, and the call completes.
struct EndpointProbes {
  // Set from the result of start before a probe begins, because the last answer needs it to
  // resolve the call.
  guint64 call_id = 0;
  GListStore *answered = nullptr;
  std::vector<VyxProbeEndpoint *> endpoints;  // strong references
  // Runs parallel to endpoints: both grow together, and a probe's index is valid in each.
  std::vector<bool> answers;
  std::size_t outstanding = 0;

  ~EndpointProbes() {
    for (auto *endpoint : endpoints) g_object_unref(endpoint);
    g_object_unref(answered);
  }
  // Must be called once for each outstanding probe. If A, B and C are probed, C answers first and
  // B fails, the list still becomes A, C, since nothing is appended before the last answer.
  void settle(std::size_t index, bool answer) {
    answers[index] = answer;
    if (--outstanding > 0) return;
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
      if (answers[i]) g_list_store_append(answered, endpoints[i]);
    }
    resolve(call_id, std::nullopt);
  }
};

}  // namespace

void vyx_probe_endpoints_async(VyxProbeEndpoint *const *endpoints, guint n_endpoints,
                               guint32 timeout_ms, GCancellable *cancellable,
                               GAsyncReadyCallback callback, gpointer user_data) {
  // Every endpoint that the reachability table lets through answers unless an outcome says
  // otherwise; in the real-probe mode a loopback endpoint answers when its port does. The list
  // holds the endpoints until the call completes.
  GListStore *answered = g_list_store_new(VYX_TYPE_PROBE_ENDPOINT);
  auto probes = std::make_shared<EndpointProbes>();
  // A reference of its own, released by the destructor, because this function drops the local one
  // before the probes end.
  probes->answered = G_LIST_STORE(g_object_ref(answered));
  struct RealTarget {
    std::size_t index;
    std::string host;
    guint port;
    gint transport_type;
  };
  std::vector<RealTarget> real_targets;
  std::string description = "[";
  // A null array counts as empty, and entries that are not endpoints are skipped, though the log
  // still shows n_endpoints as passed.
  for (guint i = 0; endpoints && i < n_endpoints; ++i) {
    if (!VYX_IS_PROBE_ENDPOINT(endpoints[i])) continue;
    auto *priv = vyx_probe_endpoint_priv(endpoints[i]);
    const char *target_host = priv->props.get_string(ENDPOINT_PROP_TARGET_HOST);
    const gint transport_type = priv->props.get_enum(ENDPOINT_PROP_TRANSPORT_TYPE);
    std::string host;
    guint port = 0;
    // A real probe goes before the table. A target without a port fails the split and is left to
    // the table.
    if (split_target_host(target_host, &host, &port) && real_probe_applies(host.c_str())) {
      // The index is taken before the push, so it equals the position the endpoint is about to
      // get.
      real_targets.push_back({probes->endpoints.size(), host, port, transport_type});
      probes->endpoints.push_back(VYX_PROBE_ENDPOINT(g_object_ref(endpoints[i])));
      probes->answers.push_back(false);
    } else if (endpoint_reachable(target_host)) {
      probes->endpoints.push_back(VYX_PROBE_ENDPOINT(g_object_ref(endpoints[i])));
      // Already settled, but kept in the same arrays so that it holds its place among the probed
      // endpoints.
      probes->answers.push_back(true);
    }
    if (description.size() > 1) description += ", ";
    description += std::string(target_host ? target_host : "") + "/" +
                   (transport_type == VYX_TRANSPORT_TYPE_QUIC ? "quic" : "websocket");
  }
  description += "]";
  const bool real = !real_targets.empty();
  // With real probes the list stays empty here; filling it now as well would add the table's
  // endpoints twice.
  if (!real) {
    for (auto *endpoint : probes->endpoints) g_list_store_append(answered, endpoint);
  }
  Value fallback = Value::of_object(answered);
  g_object_unref(answered);
  Args args;
  args.pointer("endpoints", endpoints, description)
      .unsigned_number("n_endpoints", n_endpoints)
      .unsigned_number("timeout_ms", timeout_ms)
      .boolean("cancellable", cancellable != nullptr);
  Hooks hooks;
  hooks.wait = real;
  probes->call_id = start(
      "vyx_probe_endpoints_async", reinterpret_cast<gpointer>(vyx_probe_endpoints_async), nullptr,
      cancellable, callback, user_data, args, nullptr, [fallback] { return fallback; },
      std::move(hooks));
  // A queued outcome has precedence: the list it completed with stays as it is.
  if (!real || !awaits_resolve(probes->call_id)) return;
  // All endpoints are probed together, each within the call's time-out.
  probes->outstanding = real_targets.size();
  for (const auto &target : real_targets) {
    // Each callback shares ownership of probes, which keeps the endpoints and answers alive until
    // the last callback is gone. The index is copied because target refers to a local vector.
    start_real_probe(target.host.c_str(), static_cast<guint16>(target.port), target.transport_type,
                     timeout_ms, [probes, index = target.index](std::optional<Failure> failure) {
                       probes->settle(index, !failure);
                     });
  }
}

GListModel *vyx_probe_endpoints_finish(GAsyncResult *result, GError **error) {
  return static_cast<GListModel *>(finish_pointer(
      nullptr, result, reinterpret_cast<gpointer>(vyx_probe_endpoints_async), error));
}
