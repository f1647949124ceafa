// The readers of the JSON texts inside the viewer's result values of an allocation: the expiry
// time, the destination's public key and the endpoint list. Each reads the input itself.
//  - a rejected text comes with a failure position inside it;
//  - an accepted text is JSON (nlohmann accepts it too);
//  - the expiry time agrees with nlohmann: accepted exactly when nlohmann reads an unsigned
//    integer (leaving aside the two documented differences, a leading byte order mark and a NUL
//    byte, which nlohmann skips or stops at), with the same value;
//  - the key and the endpoint list write back to JSON that reads again and writes identically.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/stream_records.hpp"
#include "tests/fuzz/fuzz_record.hpp"

using namespace corvanes;
using namespace corvanes::protocol;

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

void check_expiry_time(std::string_view text) {
  auto ours = parse_json_u64(text);
  std::string copy(text);  // nlohmann reads the whole string, NUL bytes included
  nlohmann::json theirs = nlohmann::json::parse(copy, nullptr, /*allow_exceptions=*/false);
  bool their_u64 = theirs.is_number_unsigned();
  if (ours) {
    FUZZ_CHECK(their_u64 && theirs.get<std::uint64_t>() == *ours,
               "read " + std::to_string(*ours) + ", nlohmann reads " + theirs.dump());
    return;
  }
  fuzz::check_failure_position(text, ours.error().message);
  bool documented_difference = text.starts_with(kByteOrderMark) || text.find('\0') != std::string_view::npos;
  FUZZ_CHECK(!their_u64 || documented_difference,
             "rejected (" + ours.error().message + ") what nlohmann reads as " + theirs.dump());
}

void check_public_key(std::string_view text) {
  if (fuzz::check_record_reader(text, parse_encryption_public_key_json))
    FUZZ_CHECK(nlohmann::json::accept(text), "accepted a text that is not JSON");
}

void check_endpoints(std::string_view text) {
  auto endpoints = parse_vyx_endpoints_json(text);
  if (!endpoints) {
    fuzz::check_failure_position(text, endpoints.error().message);
    return;
  }
  FUZZ_CHECK(nlohmann::json::accept(text), "accepted a text that is not JSON");
  std::string written = json::to_text(*endpoints);
  auto again = parse_vyx_endpoints_json(written);
  FUZZ_CHECK(again.ok(), "endpoints written as " + written + " do not read back: " + again.error().message);
  FUZZ_CHECK(json::to_text(*again) == written, "written: " + written + "\n  rewritten: " + json::to_text(*again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  check_expiry_time(text);
  check_public_key(text);
  check_endpoints(text);
  return 0;
}
