// The launcher protocol's readers: the envelope and every record the client reads from the
// launcher. Each reader runs on the input itself; an accepted envelope's message also goes to
// every record reader, as the launcher channel would pass it on.

#include <string_view>

#include "protocol/launcher_protocol.hpp"
#include "tests/fuzz/fuzz_record.hpp"

using namespace corvanes;
using namespace corvanes::protocol;

namespace {

void read_records(std::string_view text) {
  fuzz::check_record_reader(text, parse_connection_confirm_json);
  fuzz::check_record_reader(text, parse_authentication_request_json);
  fuzz::check_record_reader(text, parse_authentication_token_json);
  fuzz::check_record_reader(text, parse_auth_blob_response_json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  if (auto envelope = fuzz::check_record_reader(text, parse_launcher_interface_json)) {
    read_records(envelope->message.as_str());
  }
  read_records(text);
  return 0;
}
