// The file-storage browser's texts of a storage path (a path the session's server reports):
// breadcrumb_buttons and folder_display_name. The input's first twelve bytes are the widths
// (content, root button, the four path buttons: two bytes each, as GTK's pixel sizes go), the
// rest up to the first NUL byte is the path (the SDK hands it over as a C text).
//
// Checks, against the rules written out here: the shown buttons come first; each names the
// path's components up to its own, joined with "/", in its tooltip and target, and its own
// component (or "…" when it goes past the room) as its label; a button is shown as long as the
// room allows. The display name is the last component after trailing slashes (valid UTF-8, "."
// and ".." none), else "Storage".

#include <glib.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_target.hpp"
#include "viewer/src/session/vyx_filestorage_dialog.hpp"

namespace {

constexpr std::string_view kEllipsis = "\u2026";

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  if (path.empty()) return parts;
  std::string part;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  return parts;
}

std::string expected_display_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return "Storage";
  return std::string(last);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 12) return 0;
  auto width = [&](std::size_t i) { return static_cast<int>(data[2 * i] | (data[2 * i + 1] << 8)); };
  const int content_width = width(0);
  const int root_width = width(1);
  const std::array<int, 4> widths = {width(2), width(3), width(4), width(5)};
  std::string_view path = corvanes::fuzz::as_text(data + 12, size - 12);
  path = path.substr(0, path.find('\0'));

  const auto buttons = viewer::session::breadcrumb_buttons(path, content_width, root_width, widths);
  const std::vector<std::string> parts = components(path);
  const std::size_t n = parts.size();
  const int room = content_width - 20;
  int used = root_width;
  std::size_t shown = 0;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const auto& button = buttons[i];
    const bool fits = i < n && room >= root_width && used <= room;
    FUZZ_CHECK(button.visible == fits, "button " + std::to_string(i) + (fits ? " hidden" : " shown"));
    if (!fits) {
      FUZZ_CHECK(!button.target && button.tooltip.empty(), "a hidden button with a target");
      continue;
    }
    ++shown;
    std::string joined;
    for (std::size_t k = 0; k + i < n; ++k) joined += (k ? "/" : "") + parts[k];
    FUZZ_CHECK(button.target == joined && button.tooltip == joined,
               "button " + std::to_string(i) + " names " + button.target.value_or("nothing"));
    used += widths[i];
    if (i < 3 || n <= 4) {
      const std::string label = used > room ? std::string(kEllipsis) : parts[n - 1 - i];
      FUZZ_CHECK(button.label == label, "button " + std::to_string(i) + " labelled " + button.label);
    }
  }
  if (shown >= 1 && shown < n)
    FUZZ_CHECK(buttons[3].label == kEllipsis, "the last button does not show that more components are left");
  else if (!buttons[3].visible)
    FUZZ_CHECK(buttons[3].label.empty(), "a hidden button with a label");

  const std::string name = viewer::session::folder_display_name(path);
  FUZZ_CHECK(g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr), "a name that is not UTF-8");
  const std::string expected = expected_display_name(path);
  if (g_utf8_validate(expected.data(), static_cast<gssize>(expected.size()), nullptr))
    FUZZ_CHECK(name == expected, "the name of " + std::string(path) + " is " + name);
  return 0;
}
