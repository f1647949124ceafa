// Printed documents the viewer declines to open: refusal_to_open with a file name and the
// file's first bytes, and content_type_can_run with any type text. The input is the name, a NUL
// byte, then the content (a name alone when there is no NUL byte; the content is then the input).
//
// Checks: a file that starts with an ELF header or "#!" is always refused, whatever its name
// and whatever GIO makes of it; every refusal says why; the type-text check takes any text.

#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_target.hpp"
#include "viewer/src/session/print.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = corvanes::fuzz::as_text(data, size);
  const std::size_t nul = input.find('\0');
  const std::string name(input.substr(0, nul));
  const std::string_view content = nul == std::string_view::npos ? input : input.substr(nul + 1);

  const std::string refusal = viewer::session::print::refusal_to_open(name, content.data(), content.size());
  const bool program = content.starts_with(
                           "\x7f"
                           "ELF") ||
                       content.starts_with("#!");
  if (program) FUZZ_CHECK(!refusal.empty(), "opened: " + name);

  // An ELF header or "#!" in front of the same content: refused too.
  for (std::string_view head : {std::string_view("\x7f"
                                                 "ELF"),
                                std::string_view("#!")}) {
    const std::string with_head = std::string(head) + std::string(content);
    FUZZ_CHECK(!viewer::session::print::refusal_to_open(name, with_head.data(), with_head.size()).empty(),
               "a program or script opened: " + name + " with " + with_head.substr(0, 64));
  }

  static_cast<void>(viewer::session::print::content_type_can_run(name));
  return 0;
}
