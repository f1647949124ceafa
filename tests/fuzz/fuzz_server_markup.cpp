// Texts from the server into the viewer's labels and notification markup: any bytes made valid
// UTF-8 and escaped always give markup that Pango reads back as exactly the repaired text, and a
// collaborator's text is shown as markup only when it is markup.

#include <glib.h>
#include <pango/pango.h>

#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_target.hpp"
#include "viewer/src/base/server_text.hpp"

namespace {

// The text Pango shows for `markup`, or false when it refuses it.
bool parse(const std::string& markup, std::string* text) {
  char* out = nullptr;
  if (!pango_parse_markup(markup.c_str(), static_cast<int>(markup.size()), 0, nullptr, &out, nullptr, nullptr))
    return false;
  *text = out;
  g_free(out);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  const std::string_view input = corvanes::fuzz::as_text(data, size);

  const std::string valid = viewer::base::valid_text(input);
  FUZZ_CHECK(g_utf8_validate(valid.data(), static_cast<gssize>(valid.size()), nullptr), "repaired text is not UTF-8");
  // Text that is valid (and holds no NUL byte) is left as it is.
  if (g_utf8_validate(input.data(), static_cast<gssize>(input.size()), nullptr)) {
    FUZZ_CHECK(valid == input, "valid text changed by the repair: " + valid);
  }

  const std::string escaped = viewer::base::markup_escaped(input);
  std::string shown;
  FUZZ_CHECK(parse(escaped, &shown), "escaped text is no markup: " + escaped);
  FUZZ_CHECK(shown == valid, "escaped text shows otherwise: " + escaped);

  // The collaborator's form always parses, and keeps markup that parses as it came.
  const std::string label = viewer::base::markup_or_plain(input);
  FUZZ_CHECK(parse(label, &shown), "a collaborator's label is no markup: " + label);
  std::string as_markup;
  if (label != escaped) {
    FUZZ_CHECK(label == input && parse(std::string(input), &as_markup), "markup kept that does not parse: " + label);
  }
  return 0;
}
