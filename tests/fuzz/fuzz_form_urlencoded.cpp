// The query of the sign-in redirect that the page hands over (its "state" and the other
// parameters), read as application/x-www-form-urlencoded text.
//
// Checks: the pairs read come back the same from the text written again with every byte
// percent-encoded; no name or value is longer than the text; a "state" parameter written plainly
// at the end of the text is found with its value.

#include <map>
#include <string>
#include <string_view>

#include "client/src/actions/sign_in_handlers.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

std::string encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string shown(const std::map<std::string, std::string>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) out += "[" + name + "]=[" + value + "] ";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = corvanes::fuzz::as_text(data, size);
  const std::map<std::string, std::string> pairs = corvanes::actions::parse_form_urlencoded(text);

  std::string again;
  for (const auto& [name, value] : pairs) {
    FUZZ_CHECK(name.size() <= text.size() && value.size() <= text.size(), "a pair longer than the text");
    if (!again.empty()) again += '&';
    again += encoded(name) + "=" + encoded(value);
  }
  const auto reread = corvanes::actions::parse_form_urlencoded(again);
  FUZZ_CHECK(reread == pairs, "written again it reads " + shown(reread) + "instead of " + shown(pairs));

  const std::string with_state = std::string(text) + "&state=fuzz-state";
  const auto last = corvanes::actions::parse_form_urlencoded(with_state);
  auto state = last.find("state");
  FUZZ_CHECK(state != last.end() && state->second == "fuzz-state", "the state at the end is not found");
  return 0;
}
