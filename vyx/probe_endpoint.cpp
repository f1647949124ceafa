/*
 * Creates probe endpoints and runs one asynchronous probe over a group of them. probe_endpoints
 * hands the SDK an array of raw pointers and turns the finished operation into a list model or an
 * error. probe_endpoints_future runs the same function from a future and keeps the endpoints alive
 * until it starts.
 */
#include "vyx/probe_endpoint.hpp"

#include "vyx/text.hpp"

namespace vyx {

ProbeEndpoint ProbeEndpoint::new_(std::string_view target_host, TransportType transport_type) {
  detail::CText c_target_host(target_host);
  return detail::new_object<ProbeEndpoint>(vyx_probe_endpoint_new(c_target_host.get(), transport_type.raw()));
}

std::optional<std::string> ProbeEndpoint::target_host() const {
  return detail::take_text(vyx_probe_endpoint_get_target_host(raw()));
}

TransportType ProbeEndpoint::transport_type() const {
  return TransportType::from_raw(static_cast<std::int32_t>(vyx_probe_endpoint_get_transport_type(raw())));
}

void probe_endpoints(std::span<const ProbeEndpoint> endpoints, std::uint32_t timeout_ms, GCancellable* cancellable,
                     Callback<EndpointList> callback) {
  // The finish function ignores its source object, since the probe is a free function and belongs
  // to no single endpoint. The start lambda captures by reference and must run before this call
  // returns.
  detail::start_async<EndpointList>(
      std::move(callback),
      [](GObject*, GAsyncResult* result) -> Result<EndpointList> {
        GError* error = nullptr;
        EndpointList list = EndpointList::adopt(vyx_probe_endpoints_finish(result, &error));
        return detail::value_result(std::move(list), error, "vyx_probe_endpoints_finish");
      },
      [&](GAsyncReadyCallback done, gpointer data) {
        // Exactly as many entries as endpoints, no terminating NULL; the endpoints stay the
        // caller's.
        std::vector<VyxProbeEndpoint*> array;
        array.reserve(endpoints.size());
        for (const ProbeEndpoint& endpoint : endpoints) array.push_back(endpoint.raw());
        // The explicit count gives the array's length: three endpoints pass three pointers and 3,
        // an empty span passes nullptr and 0. The array itself is gone once the lambda returns.
        vyx_probe_endpoints_async(array.empty() ? nullptr : array.data(), static_cast<guint>(array.size()), timeout_ms,
                                  cancellable, done, data);
      });
}

// Takes the vector by value and moves it into the lambda, because a span could outlive the
// caller's storage before the delayed start. The future's cancellable goes on to the SDK.
Future<EndpointList> probe_endpoints_future(std::vector<ProbeEndpoint> endpoints, std::uint32_t timeout_ms) {
  return detail::start_future<EndpointList>(
      [endpoints = std::move(endpoints), timeout_ms](GCancellable* cancellable, Callback<EndpointList> done) {
        probe_endpoints(endpoints, timeout_ms, cancellable, std::move(done));
      });
}

}  // namespace vyx
