/* libvyx: reachability probes of endpoints. */
#ifndef VYX_PROBE_H
#define VYX_PROBE_H

#include <vyx/vyx-enums.h>

G_BEGIN_DECLS

VYX_API GType vyx_probe_endpoint_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_PROBE_ENDPOINT (vyx_probe_endpoint_get_type())
G_DECLARE_FINAL_TYPE(VyxProbeEndpoint, vyx_probe_endpoint, VYX, PROBE_ENDPOINT, GObject)

/* target_host is "host:port". Properties "target-host" and "transport-type". */
VYX_API VyxProbeEndpoint *vyx_probe_endpoint_new(const char *target_host, gint transport_type);
/* Owned text. */
VYX_API char *vyx_probe_endpoint_get_target_host(VyxProbeEndpoint *endpoint);
VYX_API gint vyx_probe_endpoint_get_transport_type(VyxProbeEndpoint *endpoint);

/* Probes the n endpoints of the array together (the array is only read during the call; the
 * endpoints are referenced until completion). */
VYX_API void vyx_probe_endpoints_async(VyxProbeEndpoint *const *endpoints, guint n_endpoints,
                                       guint32 timeout_ms, GCancellable *cancellable,
                                       GAsyncReadyCallback callback, gpointer user_data);
/* A new list model of the VyxProbeEndpoint objects that answered. */
VYX_API GListModel *vyx_probe_endpoints_finish(GAsyncResult *result, GError **error);

G_END_DECLS

#endif /* VYX_PROBE_H */
