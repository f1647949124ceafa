// The untyped JSON reader. Every accepted text is written back compactly; the written text must
// read again to an equal value and write identically. Every rejected text must come with a
// failure position that lies inside the text.

#include <cstdlib>
#include <string>

#include "common/json/value.hpp"
#include "tests/fuzz/fuzz_check_position.hpp"
#include "tests/fuzz/fuzz_target.hpp"

using namespace corvanes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  auto value = json::parse_json_value(text);
  if (!value) {
    fuzz::check_failure_position(text, value.error().message);
    return 0;
  }
  std::string written = json::to_json(*value);
  auto again = json::parse_json_value(written);
  FUZZ_CHECK(again.ok(), "written: " + written + "\n  error: " + again.error().message);
  FUZZ_CHECK(*again == *value, "written: " + written);
  std::string rewritten = json::to_json(*again);
  FUZZ_CHECK(rewritten == written, "written: " + written + "\n  rewritten: " + rewritten);
  return 0;
}
