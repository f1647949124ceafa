/*
 * Reads a registration list from a JSON file under the home folder and replies its usable entries
 * to the page. The path, the file's text and the parsed array pass through in turn, and a failure
 * at any of these stages gives an empty reply rather than an error. Past that point faults are
 * judged per entry: one that is not an object or fails the checks is left out and the others are
 * kept, in file order. The file is only read here, never changed.
 */
#include "client/src/actions/registration_list.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <utility>

#include "client/src/actions/handler_support.hpp"
#include "common/json/value.hpp"

namespace corvanes::actions {
namespace {

// Relative to the home folder; registration_list_path puts the "/" in front.
constexpr std::string_view kListLocation = ".local/share/Ostrel Web Services/Ostrel Corvanes/RegistrationList.json";

// Compares the ranges directly, so the answer does not depend on the locale as isalpha's would.
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The content of the regular file at `path`; none for anything else (a folder, a FIFO, a
// device), for a file that cannot be opened, and on a read error.
std::optional<std::string> read_regular_file(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. The type is checked on
  // the open descriptor afterwards, so the file checked is the file read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    // Set before reading, so an empty regular file gives an empty text and not none.
    out.emplace();
    std::array<char, 8192> buffer;
    for (;;) {
      ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      // A read error drops what was read so far; half a list must not pass for the whole.
      if (n < 0) out.reset();
      if (n <= 0) break;
      out->append(buffer.data(), static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

// A missing key and a value that is not a string both give the empty text, which the entry check
// then refuses for the code and the region but accepts for the description.
std::string text_of(const json::Value& entry, std::string_view key) {
  const json::Value* value = entry.find(key);
  return value && value->is_string() ? value->as_string() : std::string();
}

bool remember_me(const json::Value& entry, std::string_view key) {
  const json::Value* setting = entry.find("RememberMeSetting");
  const json::Value* value = setting ? setting->find(key) : nullptr;
  // Anything but a JSON true counts as false, including a missing setting.
  return value && value->is_bool() && value->as_bool();
}

// Backslashes doubled first, then apostrophes and double quotes preceded by a backslash.
std::string escape_description(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Working in one pass means that the added backslashes are not escaped again: a'b becomes
    // a\'b, and a\b becomes a\\b.
    if (c == '\\' || c == '\'' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

// Lengths are counted in bytes, so a description with characters outside ASCII reaches its limit
// of 20 sooner. "ABC+12345678" has 12 characters and passes as a code; a region key with a digit
// or a hyphen does not pass.
bool is_valid_registration_entry(std::string_view code, std::string_view description, std::string_view region_key) {
  bool code_ok = code.size() >= 12 && code.size() <= 14 && std::all_of(code.begin(), code.end(), [](char c) {
                   return is_ascii_letter(c) || is_ascii_digit(c) || c == '+';
                 });
  bool region_ok = region_key.size() >= 5 && region_key.size() <= 7 &&
                   std::all_of(region_key.begin(), region_key.end(), is_ascii_letter);
  return code_ok && description.size() <= 20 && region_ok;
}

std::string registration_list_path() {
  const char* home = g_getenv("HOME");
  std::string folder = home && *home ? home : "";
  if (folder.empty()) {
    // g_get_home_dir prefers HOME too; here HOME is unset or empty, so it reads the password
    // database.
    const char* fallback = g_get_home_dir();
    if (fallback && *fallback) folder = fallback;
  }
  if (folder.empty()) return {};
  return folder + "/" + std::string(kListLocation);
}

protocol::MigrateRegistrationCodesResponse read_registration_list(const std::string& path) {
  protocol::MigrateRegistrationCodesResponse response;
  // The empty path means that no home folder was found.
  if (path.empty()) return response;
  std::optional<std::string> text = read_regular_file(path);
  if (!text) return response;
  Result<json::Value> list = json::parse_json_value(*text);
  if (!list || !list->is_array()) return response;
  for (const json::Value& entry : list->as_array()) {
    if (!entry.is_object()) continue;
    std::string code = text_of(entry, "RegistrationCode");
    std::string description = text_of(entry, "CustomDescription");
    std::string region_key = text_of(entry, "RegionKey");
    if (!is_valid_registration_entry(code, description, region_key)) continue;
    protocol::RegistrationCode out;
    out.name = std::move(code);
    // Escaped only after the check, so the limit applies to the text as stored; 20 quotes pass and
    // become 40 bytes.
    out.alias = escape_description(description);
    out.region_key = std::move(region_key);
    out.is_remember_me_local_setting = remember_me(entry, "LocalSetting");
    out.is_remember_me_admin_setting = remember_me(entry, "AdminSetting");
    response.registration_codes.push_back(std::move(out));
  }
  return response;
}

void MigrateRegistrationCodesHandler::handle(const protocol::RTCChannelMessage& message, PageWindow& window) {
  send_reply(window, message.action, protocol::Payload{read_registration_list(registration_list_path())});
}

}  // namespace corvanes::actions
