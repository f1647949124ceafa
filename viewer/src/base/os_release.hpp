#pragma once

// What the local operating system says of itself in its os-release file (/etc/os-release, else
// /usr/lib/os-release): the distribution's name, edition, codename and version, and the word size
// of this program.
//
//   const base::OsInfo os = base::read_os_info();
//   page += "OS: " + os.name;

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace viewer::base {

struct OsInfo {
  // NAME, else ID, else "Linux".
  std::string name;
  // VARIANT, when given.
  std::optional<std::string> edition;
  // VERSION_CODENAME, when given.
  std::optional<std::string> codename;
  // One to three numbers as three ("12" gives "12.0.0"); "Rolling Release", with the build date
  // in parentheses when known; any other version text as given; "Unknown" without one.
  std::string version;
  // "32-bit", "64-bit" or "unknown bitness".
  std::string bitness;

  // One line for the log: "Debian GNU/Linux 12.0.0 (bookworm) [64-bit]".
  std::string description() const;
};

// The assignments of an os-release text, values unquoted as the shell would. Lines that are not
// KEY=value are passed over.
std::map<std::string, std::string> parse_os_release(std::string_view text);

// The information in those fields for a program with words of `word_bits` bits.
OsInfo os_info_from(const std::map<std::string, std::string>& fields, int word_bits);

// Reads the first os-release file that can be read.
OsInfo read_os_info();

// The files read_os_info tries, in order; tests set their own.
const std::vector<std::string>& os_release_paths();
void set_os_release_paths(std::vector<std::string> paths);

}  // namespace viewer::base
