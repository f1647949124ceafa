#pragma once

// Reachability probes: one endpoint to probe (a "host:port" text and a transport), and the
// probe of several endpoints together.

#include <gio/gio.h>
#include <vyx/vyx.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/glib/ref.hpp"
#include "vyx/async.hpp"
#include "vyx/enums.hpp"
#include "vyx/wrappers.hpp"

namespace vyx {

class ProbeEndpoint : public ObjectWrapper<VyxProbeEndpoint> {
 public:
  explicit ProbeEndpoint(corvanes::glib::Ref<VyxProbeEndpoint> ref) noexcept : ObjectWrapper(std::move(ref)) {}
  static GType static_type() noexcept { return vyx_probe_endpoint_get_type(); }

  // `target_host` is a host name, a colon and the port.
  static ProbeEndpoint new_(std::string_view target_host, TransportType transport_type);

  std::optional<std::string> target_host() const;
  TransportType transport_type() const;
};

using EndpointList = corvanes::glib::Ref<GListModel>;

// Probes the endpoints together; yields a list model of the ProbeEndpoint objects that
// answered within `timeout_ms`.
void probe_endpoints(std::span<const ProbeEndpoint> endpoints, std::uint32_t timeout_ms, GCancellable* cancellable,
                     Callback<EndpointList> callback);
Future<EndpointList> probe_endpoints_future(std::vector<ProbeEndpoint> endpoints, std::uint32_t timeout_ms);

}  // namespace vyx
