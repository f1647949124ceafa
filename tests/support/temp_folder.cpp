#include "tests/support/temp_folder.hpp"

#include <dirent.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "common/glib/unique.hpp"

namespace corvanes::testing {
namespace temp_folder {

constexpr const char* kPrefix = "corvanes-test-";

void remove_folder(const std::string& path) {
  std::error_code ignored;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path, ignored);
}

// The name of a folder a death-test child makes: the child may end without running a destructor
// (abort, a signal, _exit), so the waiting parent removes it at its own exit.
std::string child_prefix(pid_t parent) { return std::string(kPrefix) + "child-of-" + std::to_string(parent) + "-"; }

// The folders whose TempFolder still lives, with the process that made each. Folders of objects
// the process never destroys (a process-wide fixture kept in a leaked pointer, a function-local
// static when static destructors do not run in order) are removed at the process's exit.
struct Leftovers {
  std::mutex mutex;
  std::map<std::string, pid_t> folders;
};

Leftovers& leftovers() {
  static Leftovers* made = new Leftovers;  // outlives every static TempFolder
  return *made;
}

void remove_leftovers_at_exit() {
  const pid_t self = getpid();
  {
    Leftovers& all = leftovers();
    std::lock_guard lock(all.mutex);
    // A forked child that calls exit() leaves its parent's folders alone.
    for (auto it = all.folders.begin(); it != all.folders.end();) {
      if (it->second == self) {
        remove_folder(it->first);
        it = all.folders.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Folders of this process's death-test children, which have ended by now.
  const std::string prefix = child_prefix(self);
  const std::string tmp = g_get_tmp_dir();
  if (DIR* dir = opendir(tmp.c_str())) {
    while (const dirent* entry = readdir(dir))
      if (std::string_view(entry->d_name).starts_with(prefix)) remove_folder(tmp + "/" + entry->d_name);
    closedir(dir);
  }
}

// Registered before main, so it runs after the destructors of every function-local static.
const bool registered = std::atexit(remove_leftovers_at_exit) == 0;

// Whether this process is a death-test child: one forked for a death test, or one started anew
// for it (whose fixture may make folders before its test sets the death-test style again).
bool in_death_test_child() {
  return ::testing::internal::InDeathTestChild() || !GTEST_FLAG_GET(internal_run_death_test).empty();
}

}  // namespace temp_folder

TempFolder::TempFolder() : owner_(getpid()) {
  (void)temp_folder::registered;
  const std::string name =
      (temp_folder::in_death_test_child() ? temp_folder::child_prefix(getppid()) : std::string(temp_folder::kPrefix)) +
      "XXXXXX";
  glib::Unique<GError> error;
  glib::Unique<gchar> made(g_dir_make_tmp(name.c_str(), error.out()));
  if (!made) throw std::runtime_error(std::string("cannot make a temporary folder: ") + error->message);
  path_ = made.get();
  temp_folder::Leftovers& all = temp_folder::leftovers();
  std::lock_guard lock(all.mutex);
  all.folders.emplace(path_, owner_);
}

TempFolder::~TempFolder() {
  {
    temp_folder::Leftovers& all = temp_folder::leftovers();
    std::lock_guard lock(all.mutex);
    all.folders.erase(path_);
  }
  // A forked child's copy of its parent's folder is the parent's to remove.
  if (getpid() == owner_) temp_folder::remove_folder(path_);
}

}  // namespace corvanes::testing
