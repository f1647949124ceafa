// The SSO hand-over record that one client instance reads from another over the SSO pipe.

#include <string_view>

#include "protocol/sso_info.hpp"
#include "tests/fuzz/fuzz_record.hpp"

using namespace corvanes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_record_reader(fuzz::as_text(data, size), protocol::parse_sso_info_json);
  return 0;
}
