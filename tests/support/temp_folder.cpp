#include "tests/support/temp_folder.hpp"

#include <glib.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "common/glib/unique.hpp"

namespace corvanes::testing {

TempFolder::TempFolder() {
  glib::Unique<GError> error;
  glib::Unique<gchar> made(g_dir_make_tmp("corvanes-test-XXXXXX", error.out()));
  if (!made) throw std::runtime_error(std::string("cannot make a temporary folder: ") + error->message);
  path_ = made.get();
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace corvanes::testing
