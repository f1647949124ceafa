/*
 * Turns an os-release file into an OsInfo and a one-line description of it. read_os_info takes the
 * first path it can read, parse_os_release splits the text into a key/value map, and os_info_from
 * picks fields from that map, leaving the version to version_of. Name and version have fallbacks,
 * so an unreadable or empty file still gives a usable result. The path list is shared state:
 * set_os_release_paths affects later reads.
 */
#include "viewer/src/base/os_release.hpp"

#include <glib.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <utility>

#include "common/glib/unique.hpp"

namespace viewer::base {
namespace {

namespace glib = corvanes::glib;

std::vector<std::string>& paths() {
  static std::vector<std::string> instance{"/etc/os-release", "/usr/lib/os-release"};
  return instance;
}

bool is_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    // The cast matters because the ctype functions are undefined for negative char values.
    if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_'))
      return false;
  }
  return true;
}

std::string unquoted(std::string_view value) {
  const std::string text(value);
  // g_shell_unquote needs a terminated string, hence the copy; it returns null on bad quoting such
  // as an unmatched quote, and the raw text is then kept.
  glib::Unique<gchar> plain(g_shell_unquote(text.c_str(), nullptr));
  return plain ? std::string(plain.get()) : text;
}

std::optional<std::string> field(const std::map<std::string, std::string>& fields, const char* key) {
  auto it = fields.find(key);
  // An empty value counts as absent, so callers' fallbacks apply to "NAME=" too.
  if (it == fields.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// "12", "12.1", "12.1.3" as three numbers; none for anything else.
std::optional<std::string> semantic(std::string_view text) {
  std::uint64_t numbers[3] = {0, 0, 0};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Rejects a fourth number as well as empty parts, as in "12." or "12..1".
    if (count == 3 || part.empty()) return std::nullopt;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), numbers[count]);
    // Trailing characters ("12a") and numbers too large for 64 bits are both refused.
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Parts not given stay zero: "12.1" becomes "12.1.0".
  return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]);
}

// A build date: "2024-01-15" or "20240115".
bool is_date(std::string_view text) {
  auto digits = [](std::string_view s) {
    for (char c : s)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return !s.empty();
  };
  if (text.size() == 8) return digits(text);
  return text.size() == 10 && text[4] == '-' && text[7] == '-' && digits(text.substr(0, 4)) &&
         digits(text.substr(5, 2)) && digits(text.substr(8, 2));
}

std::string rolling(const std::optional<std::string>& build) {
  if (build && is_date(*build)) return "Rolling Release (" + *build + ")";
  return "Rolling Release";
}

std::string version_of(const std::map<std::string, std::string>& fields) {
  const auto version = field(fields, "VERSION_ID");
  const auto build = field(fields, "BUILD_ID");
  if (version) {
    // VERSION_ID takes precedence: "12" gives "12.0.0", "rolling" with BUILD_ID "20240115" gives
    // "Rolling Release (20240115)", and other text is returned unchanged.
    if (auto numbers = semantic(*version)) return *numbers;
    if (g_ascii_strcasecmp(version->c_str(), "rolling") == 0) return rolling(build);
    return *version;
  }
  if (build && (g_ascii_strcasecmp(build->c_str(), "rolling") == 0 || is_date(*build))) return rolling(build);
  return "Unknown";
}

}  // namespace

// With no fields at all, a 64-bit process gets "Linux Unknown [64-bit]".
std::string OsInfo::description() const {
  std::string text = name;
  if (edition) text += " " + *edition;
  text += " " + version;
  if (codename) text += " (" + *codename + ")";
  text += " [" + bitness + "]";
  return text;
}

std::map<std::string, std::string> parse_os_release(std::string_view text) {
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  // The bound is inclusive, yet the loop ends: at start == size the line is empty and start moves
  // past the end.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || !is_key(line.substr(0, equals))) continue;
    // Splitting at the first '=' lets values contain more of them; a repeated key keeps its last
    // value.
    fields[std::string(line.substr(0, equals))] = unquoted(line.substr(equals + 1));
  }
  return fields;
}

OsInfo os_info_from(const std::map<std::string, std::string>& fields, int word_bits) {
  OsInfo info;
  info.name = field(fields, "NAME").value_or(field(fields, "ID").value_or("Linux"));
  info.edition = field(fields, "VARIANT");
  info.codename = field(fields, "VERSION_CODENAME");
  info.version = version_of(fields);
  info.bitness = word_bits == 64 ? "64-bit" : word_bits == 32 ? "32-bit" : "unknown bitness";
  return info;
}

OsInfo read_os_info() {
  for (const std::string& path : paths()) {
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) continue;
    glib::Unique<gchar> owned(contents);
    // Parsing copies everything into strings, so the buffer may be freed on return. Bitness comes
    // from this process's pointer size: 8 bytes give 64.
    return os_info_from(parse_os_release(std::string_view(contents, length)), static_cast<int>(sizeof(void*) * 8));
  }
  return os_info_from({}, static_cast<int>(sizeof(void*) * 8));
}

const std::vector<std::string>& os_release_paths() { return paths(); }

void set_os_release_paths(std::vector<std::string> replacement) { paths() = std::move(replacement); }

}  // namespace viewer::base
