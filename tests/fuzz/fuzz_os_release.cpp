// An os-release text as both programs read it: the viewer's reader (parse_os_release, then
// os_info_from), and the client's platform version (read_platform_version), which reads the
// input's text before its first NUL byte as the os-release file and the rest as the
// lsb-release file.
//
// Checks: the viewer keeps only well-formed keys and describes every text with a name, a
// version and a bitness; the client's text is one line without double quotes. Where the
// os-release text is UTF-8 and has one plain "NAME=" line (letters, digits, ".", "_", "-"), both
// read the same name.

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "client/src/telemetry/endpoints_and_platform.hpp"
#include "tests/fuzz/fuzz_target.hpp"
#include "viewer/src/base/os_release.hpp"

namespace {

std::string& scratch_folder() {
  static std::string folder;
  return folder;
}

void remove_scratch_folder() {
  g_remove((scratch_folder() + "/os-release").c_str());
  g_remove((scratch_folder() + "/lsb-release").c_str());
  g_rmdir(scratch_folder().c_str());
}

// A folder of this process's own, in memory (/dev/shm) where the system has it.
const std::string& scratch() {
  static const bool made = [] {
    std::string name = "/dev/shm/fuzz-os-release-XXXXXX";
    if (access("/dev/shm", W_OK) == 0 && g_mkdtemp(name.data())) {
      scratch_folder() = name;
    } else {
      gchar* folder = g_dir_make_tmp("fuzz-os-release-XXXXXX", nullptr);
      if (!folder) std::abort();
      scratch_folder() = folder;
      g_free(folder);
    }
    std::atexit(remove_scratch_folder);
    return true;
  }();
  static_cast<void>(made);
  return scratch_folder();
}

void write_file(const std::string& path, std::string_view text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(file != nullptr, "cannot open " + path);
  const bool written = text.empty() || std::fwrite(text.data(), 1, text.size(), file) == text.size();
  FUZZ_CHECK(std::fclose(file) == 0 && written, "cannot write " + path);
}

bool is_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

bool is_plain(std::string_view value) {
  if (value.empty()) return false;
  for (char c : value)
    if (!g_ascii_isalnum(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

// The value of the one line that starts with "NAME=", when there is exactly one and it is plain.
std::optional<std::string> plain_name(std::string_view text) {
  std::optional<std::string> name;
  int count = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Both readers pass over what surrounds a line differently; such texts are left out.
    if (line.find_first_of(" \t\r\v\f") != std::string_view::npos) return std::nullopt;
    if (line.starts_with("NAME=")) {
      ++count;
      name = std::string(line.substr(5));
    }
  }
  if (count != 1 || !is_plain(*name)) return std::nullopt;
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = corvanes::fuzz::as_text(data, size);
  const std::size_t nul = input.find('\0');
  const std::string_view os_text = input.substr(0, nul);
  const std::string_view lsb_text = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  const auto fields = viewer::base::parse_os_release(os_text);
  for (const auto& [key, value] : fields) FUZZ_CHECK(is_key(key), "a key that is no os-release key: " + key);
  for (int bits : {32, 64, 16}) {
    const viewer::base::OsInfo info = viewer::base::os_info_from(fields, bits);
    FUZZ_CHECK(!info.name.empty(), "no name");
    FUZZ_CHECK(!info.version.empty(), "no version");
    FUZZ_CHECK(info.bitness == (bits == 64 ? "64-bit" : bits == 32 ? "32-bit" : "unknown bitness"), info.bitness);
    FUZZ_CHECK(!info.edition || !info.edition->empty(), "an empty edition");
    FUZZ_CHECK(!info.codename || !info.codename->empty(), "an empty codename");
    const std::string line = info.description();
    FUZZ_CHECK(line.starts_with(info.name + " ") && line.ends_with("[" + info.bitness + "]"), line);
  }

  const std::string& folder = scratch();
  corvanes::telemetry::ReleaseFiles files{folder + "/os-release", folder + "/lsb-release"};
  write_file(files.os_release, os_text);
  write_file(files.lsb_release, lsb_text);
  const std::string platform = corvanes::telemetry::read_platform_version(files);
  FUZZ_CHECK(platform.find(' ') != std::string::npos, "no blank between name and version: " + platform);
  FUZZ_CHECK(platform.find('"') == std::string::npos, "a double quote left: " + platform);
  FUZZ_CHECK(platform.find('\n') == std::string::npos, "more than one line: " + platform);

  if (g_utf8_validate(os_text.data(), static_cast<gssize>(os_text.size()), nullptr)) {
    if (auto name = plain_name(os_text)) {
      FUZZ_CHECK(viewer::base::os_info_from(fields, 64).name == *name, "the viewer reads another name than " + *name);
      FUZZ_CHECK(platform.starts_with(*name + " "), "the client reads another name than " + *name + ": " + platform);
    }
  }
  return 0;
}
