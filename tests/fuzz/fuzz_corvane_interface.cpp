// The viewer's status-line records: the envelope and every payload reader. Each reader runs on
// the input itself; an accepted envelope's payload also goes to the reader its message type
// names, as the client does with a status line.

#include <string_view>

#include "protocol/corvane_interface.hpp"
#include "tests/fuzz/fuzz_record.hpp"

using namespace corvanes;
using namespace corvanes::protocol;

namespace {

void read_payload(CorvaneMessageType type, std::string_view payload) {
  switch (type) {
    case CorvaneMessageType::OpenMyCorvane:
      fuzz::check_record_reader(payload, parse_open_my_corvane_json);
      break;
    case CorvaneMessageType::Streaming:
      if (auto status = fuzz::check_record_reader(payload, parse_corvane_streaming_status_json))
        (void)fmt_debug_corvane_streaming_status(*status);
      break;
    case CorvaneMessageType::Metric:
      fuzz::check_record_reader(payload, parse_corvane_metric_json);
      break;
    case CorvaneMessageType::CrashMetric:
      fuzz::check_record_reader(payload, parse_panic_report_json);
      break;
    case CorvaneMessageType::CorvaneDisconnected:  // plain text, not JSON
    case CorvaneMessageType::Other:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  if (auto envelope = fuzz::check_record_reader(text, parse_corvane_interface_json)) {
    read_payload(corvane_message_type_from_name(envelope->message_type), envelope->payload);
  }
  fuzz::check_record_reader(text, parse_open_my_corvane_json);
  fuzz::check_record_reader(text, parse_corvane_streaming_status_json);
  fuzz::check_record_reader(text, parse_corvane_metric_json);
  fuzz::check_record_reader(text, parse_panic_report_json);
  return 0;
}
