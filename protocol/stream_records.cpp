#include "protocol/stream_records.hpp"

namespace corvanes::protocol {

namespace {

// The accessors read texts that only the viewer's result values carry. The page may send the
// PCoIP values or a bare text to a request that is not for PCoIP; that is an error to report,
// not a reason to stop.
const VYXResultValues* vyx_values(const ResultValues& values) { return std::get_if<VYXResultValues>(&values.value); }

Error not_vyx(const ResultValues& values) {
  return Error(values.value.index() == 1 ? "Result values hold PCoIP values, not the viewer's values"
                                         : "Result values hold a text, not the viewer's values");
}

}  // namespace

Result<std::uint64_t> parse_json_u64(std::string_view text) { return json::from_text<std::uint64_t>(text); }

Result<EncryptionPublicKey> parse_encryption_public_key_json(std::string_view text) {
  return json::from_text<EncryptionPublicKey>(text);
}

Result<std::vector<VyxEndpoint>> parse_vyx_endpoints_json(std::string_view text) {
  return json::from_text<std::vector<VyxEndpoint>>(text);
}

Result<std::uint64_t> ResultValues::auth_blob_expiry_time() const {
  const auto* v = vyx_values(*this);
  if (!v) return not_vyx(*this);
  return parse_json_u64(v->authBlobExpiryTime);
}

Result<EncryptionPublicKey> ResultValues::destination_public_key() const {
  const auto* v = vyx_values(*this);
  if (!v) return not_vyx(*this);
  return parse_encryption_public_key_json(v->destinationEncryptionPublicKey);
}

Result<std::optional<QuicEndpoint>> ResultValues::quic_endpoint() const {
  const auto* v = vyx_values(*this);
  if (!v) return not_vyx(*this);
  auto endpoints = parse_vyx_endpoints_json(v->vyxEndpoints);
  if (!endpoints) return std::move(endpoints).error();
  for (const auto& e : *endpoints)
    if (e.transport == "QUIC") return std::optional<QuicEndpoint>(QuicEndpoint{e.url, e.port});
  return std::optional<QuicEndpoint>();
}

std::string serialize_raw_response(const RawResponse& response) { return json::to_text(response); }

}  // namespace corvanes::protocol
