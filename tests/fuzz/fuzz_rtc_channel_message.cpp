// The page-bridge envelope, which carries every message the web page sends the client. Beyond a
// rejected text's failure position, an accepted text gets these checks:
//  - it is JSON: nlohmann accepts it too (the typed reader skips nothing unchecked);
//  - the envelope written back is JSON, reads back holding the same payload alternative and
//    writes identically. One alternative cannot: a ResolveDnsResponse, written, reads as a
//    ResolveDnsRequest (the union tries the request first and records skip unknown keys) with
//    the same domain and record type; that request then writes and reads as itself.
//  - the diagnostic forms of the envelope and of the payload show no secret (the Password of
//    AuthContextResponse, the AuthBlob of StreamContextResponse, the Blob of
//    StreamContextRequest): clearing every secret leaves both forms unchanged.
//  - an allocation result (in a STREAM_CONTEXT request, or in a STATE_CHANGE) written on its own
//    reads back and writes identically, and the three ResultValues accessors return a value or
//    an error; for the viewer's values the error's position lies inside the text read, for the
//    other alternatives every accessor fails.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "protocol/rtc_channel_message.hpp"
#include "tests/fuzz/fuzz_record.hpp"

using namespace corvanes;
using namespace corvanes::protocol;

namespace {

std::string write(const RTCChannelMessage& message) {
  return std::string(serialize_rtc_channel_message(message).as_str());
}

RTCChannelMessage read_back(const std::string& written) {
  auto again = parse_rtc_channel_message_json(written);
  FUZZ_CHECK(again.ok(), "envelope written as " + written + " does not read back: " + again.error().message);
  return std::move(again).value();
}

void check_same_header(const RTCChannelMessage& a, const RTCChannelMessage& b, const std::string& written) {
  FUZZ_CHECK(a.version == b.version && a.action == b.action && a.action_type == b.action_type,
             "envelope header changed on the way through " + written);
}

// The accessor's result: a value, or an error whose text is well formed. `text` is what the
// accessor read, or nullptr when the values are not the viewer's (no text was read).
template <class T>
void check_accessor(const Result<T>& result, const std::string* text, const char* name) {
  if (!text) {
    FUZZ_CHECK(!result.ok(), std::string(name) + " gave a value for result values that are not the viewer's");
    FUZZ_CHECK(!result.error().message.empty(), std::string(name) + ": empty failure text");
    return;
  }
  if (!result.ok()) fuzz::check_failure_position(*text, result.error().message);
}

void check_allocation(const RawResponse& allocation) {
  // The STREAM_CONTEXT handler writes the allocation result on its own.
  std::string written = serialize_raw_response(allocation);
  auto again = json::from_text<RawResponse>(written);
  FUZZ_CHECK(again.ok(), "allocation result written as " + written + " does not read back: " + again.error().message);
  FUZZ_CHECK(serialize_raw_response(*again) == written,
             "allocation result written: " + written + "\n  rewritten: " + serialize_raw_response(*again));

  const ResultValues& values = allocation.ActionResult.ResultValues;
  const auto* vyx = std::get_if<VYXResultValues>(&values.value);
  check_accessor(values.auth_blob_expiry_time(), vyx ? &vyx->authBlobExpiryTime : nullptr, "auth_blob_expiry_time");
  check_accessor(values.destination_public_key(), vyx ? &vyx->destinationEncryptionPublicKey : nullptr,
                 "destination_public_key");
  check_accessor(values.quic_endpoint(), vyx ? &vyx->vyxEndpoints : nullptr, "quic_endpoint");
}

void check_secrets_hidden(const RTCChannelMessage& message) {
  RTCChannelMessage cleared = fuzz::without_secrets(message);
  std::string debug = fmt_debug_rtc_channel_message(message);
  FUZZ_CHECK(debug == fmt_debug_rtc_channel_message(cleared), "diagnostic form shows a secret: " + debug);
  std::string payload_debug = fmt_debug_payload(message.payload);
  FUZZ_CHECK(payload_debug == fmt_debug_payload(cleared.payload),
             "payload diagnostic form shows a secret: " + payload_debug);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  auto message = parse_rtc_channel_message_json(text);
  if (!message) {
    fuzz::check_failure_position(text, message.error().message);
    return 0;
  }
  FUZZ_CHECK(nlohmann::json::accept(text), "accepted a text that is not JSON");

  std::string written = write(*message);
  FUZZ_CHECK(nlohmann::json::accept(written), "wrote a text that is not JSON: " + written);
  RTCChannelMessage again = read_back(written);
  check_same_header(*message, again, written);
  if (const auto* response = message->payload.get_if<ResolveDnsResponse>()) {
    const auto* request = again.payload.get_if<ResolveDnsRequest>();
    FUZZ_CHECK(request && request->domain == response->domain && request->record_type == response->record_type,
               "ResolveDnsResponse written as " + written + " reads back as " + fmt_debug_payload(again.payload));
    std::string rewritten = write(again);
    RTCChannelMessage third = read_back(rewritten);
    FUZZ_CHECK(third.payload.get_if<ResolveDnsRequest>() && write(third) == rewritten,
               "ResolveDnsRequest written: " + rewritten + "\n  rewritten: " + write(third));
  } else {
    FUZZ_CHECK(again.payload.value.index() == message->payload.value.index(),
               std::string(message->payload.alternative_name()) + " written as " + written + " reads back as " +
                   std::string(again.payload.alternative_name()));
    std::string rewritten = write(again);
    FUZZ_CHECK(rewritten == written, "written: " + written + "\n  rewritten: " + rewritten);
  }

  check_secrets_hidden(*message);

  if (const auto* request = message->payload.get_if<StreamContextRequest>())
    check_allocation(request->allocated_resource);
  if (const auto* change = message->payload.get_if<StateChangeResult>())
    if (const auto* allocation = std::get_if<AllocateResourceResult>(&change->state_result.value))
      check_allocation(allocation->RawResponse);
  return 0;
}
