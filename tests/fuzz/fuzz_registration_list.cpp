// The saved registration list (RegistrationList.json) as the MIGRATE_REGISTRATION_CODES action
// reads it from its file: the input is the file's content.
//
// Checks: only entries that pass the entry rules come out, at most one per element of the
// list; each description is the stored one escaped for the page (undoing the escape gives a
// text within the rules); the reply payload is JSON that the client's own reader accepts.

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/src/actions/registration_list.hpp"
#include "common/json/codec.hpp"
#include "common/json/value.hpp"
#include "tests/fuzz/fuzz_target.hpp"

using namespace corvanes;

namespace {

// The folder of this process's own that holds the list file; removed with the file at exit.
std::string& list_folder() {
  static std::string folder;
  return folder;
}

void remove_list_folder() {
  g_remove((list_folder() + "/RegistrationList.json").c_str());
  g_rmdir(list_folder().c_str());
}

// The file the list is read from, in memory (/dev/shm) where the system has it: on a disk every
// rewrite of the file may wait for the device.
const std::string& list_path() {
  static const std::string path = [] {
    std::string name = "/dev/shm/fuzz-registration-list-XXXXXX";
    if (access("/dev/shm", W_OK) == 0 && g_mkdtemp(name.data())) {
      list_folder() = name;
    } else {
      gchar* folder = g_dir_make_tmp("fuzz-registration-list-XXXXXX", nullptr);
      if (!folder) std::abort();
      list_folder() = folder;
      g_free(folder);
    }
    std::atexit(remove_list_folder);
    return list_folder() + "/RegistrationList.json";
  }();
  return path;
}

std::string unescape_description(std::string_view alias) {
  std::string out;
  for (std::size_t i = 0; i < alias.size(); ++i) {
    if (alias[i] == '\\') {
      FUZZ_CHECK(i + 1 < alias.size(), "a description ends in a lone backslash: " + std::string(alias));
      char next = alias[++i];
      FUZZ_CHECK(next == '\\' || next == '\'' || next == '"', "a stray escape in a description: " + std::string(alias));
      out.push_back(next);
    } else {
      FUZZ_CHECK(alias[i] != '\'' && alias[i] != '"', "an unescaped quote in a description: " + std::string(alias));
      out.push_back(alias[i]);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = list_path();
  {
    FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr, "the list file cannot be opened");
    const bool written = std::fwrite(data, 1, size, file) == size;
    FUZZ_CHECK(std::fclose(file) == 0 && written, "the list file cannot be written");
  }
  protocol::MigrateRegistrationCodesResponse response = actions::read_registration_list(path);

  std::size_t elements = 0;
  if (auto list = json::parse_json_value(fuzz::as_text(data, size)); list && list->is_array())
    elements = list->as_array().size();
  FUZZ_CHECK(response.registration_codes.size() <= elements, "more entries than the list holds");

  for (const protocol::RegistrationCode& entry : response.registration_codes) {
    std::string description = unescape_description(entry.alias);
    FUZZ_CHECK(actions::is_valid_registration_entry(entry.name, description, entry.region_key),
               "an entry outside the rules: " + entry.name + " / " + entry.region_key);
  }
  std::string payload = json::to_text(response);
  FUZZ_CHECK(json::parse_json_value(payload).ok(), "the reply payload is no JSON: " + payload);
  return 0;
}
