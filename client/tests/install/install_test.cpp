// `cmake --install` of this build tree into temporary prefixes, looked at as a desktop and the
// installed client see it: the two programs where the client looks for them, the desktop entry
// that opens corvanes:// links, the icon it names, the settings schemas compiled in the prefix
// with the viewer's path following the prefix, and the client's own settings reader finding
// the installed viewer, which then starts. The SDK stand-in library lands in the prefix's
// multi-arch library folder, where the installed viewer loads it from, whatever prefix the tree
// was configured with. Also the message catalogue template.

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/src/window/mirel_window_streaming.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "tests/support/subprocess.hpp"
#include "tests/support/temp_folder.hpp"

namespace corvanes::install::testing {
namespace {

using corvanes::testing::EnvChanges;
using corvanes::testing::TempFolder;

constexpr const char* kPrintViewerPath = "--print-viewer-path";
constexpr const char* kSystemViewerPath = "/usr/lib/x86_64-linux-gnu/corvanesclient/vyx/vyxclient";
constexpr const char* kSystemPcoipPath = "/usr/lib/x86_64-linux-gnu/corvanesclient/pcoip/corvanesclient";
constexpr const char* kProgramsSchema = "com.ostrel.corvanesclient.programs";
constexpr const char* kDesktopEntry = "com.ostrel.corvanesclient.desktop";
// The prefix's multi-arch library folder, which holds the viewer's folder and the SDK library.
constexpr const char* kLibraryDir = "lib/x86_64-linux-gnu";
constexpr const char* kSdkLibrary = "libvyx.so.0";

struct Finished {
  bool ran = false;
  int status = -1;
  std::string output;  // standard output and standard error
};

// Runs `argv` to its end with the environment changes, its output collected; in `folder` when
// one is given.
Finished run(const std::vector<std::string>& argv, const EnvChanges& env = {}, const std::string& folder = {}) {
  auto launcher = corvanes::testing::subprocess_launcher(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE), env);
  if (!folder.empty()) g_subprocess_launcher_set_cwd(launcher.get(), folder.c_str());
  std::vector<const gchar*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  Finished result;
  glib::Unique<GError> error;
  auto child = glib::adopt_ref(g_subprocess_launcher_spawnv(launcher.get(), args.data(), error.out()));
  if (!child) {
    result.output = error->message;
    return result;
  }
  glib::Unique<gchar> out;
  if (!g_subprocess_communicate_utf8(child.get(), nullptr, nullptr, out.out(), nullptr, error.out())) {
    result.output = error->message;
    return result;
  }
  result.ran = true;
  result.status = g_subprocess_get_if_exited(child.get()) ? g_subprocess_get_exit_status(child.get()) : -1;
  if (out) result.output = out.get();
  return result;
}

// Installs this build tree into `prefix`; with `destdir`, stages it there as DESTDIR does.
Finished install(const std::string& prefix, const std::string& destdir = {}) {
  EnvChanges env{{"DESTDIR", destdir.empty() ? std::nullopt : std::optional<std::string>(destdir)}};
  return run({CMAKE_COMMAND_PATH, "--install", BUILD_TREE, "--prefix", prefix}, env);
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The default of `key` in the compiled schemas of `folder`, read without the process's own
// schema source.
std::string schema_default(const std::string& folder, const char* schema_id, const char* key) {
  glib::Unique<GError> error;
  GSettingsSchemaSource* source =
      g_settings_schema_source_new_from_directory(folder.c_str(), nullptr, TRUE, error.out());
  if (!source) return std::string("(no schemas: ") + error->message + ")";
  std::string value = "(no schema)";
  if (GSettingsSchema* schema = g_settings_schema_source_lookup(source, schema_id, FALSE)) {
    value = "(no key)";
    if (g_settings_schema_has_key(schema, key)) {
      GSettingsSchemaKey* k = g_settings_schema_get_key(schema, key);
      glib::Unique<GVariant> v(g_settings_schema_key_get_default_value(k));
      value = g_variant_get_string(v.get(), nullptr);
      g_settings_schema_key_unref(k);
    }
    g_settings_schema_unref(schema);
  }
  g_settings_schema_source_unref(source);
  return value;
}

// The template's message ids, continuation lines joined and escapes undone.
std::set<std::string> pot_msgids(const std::string& pot) {
  std::set<std::string> ids;
  std::istringstream in(pot);
  std::string line;
  std::optional<std::string> current;
  auto unquote = [](std::string_view quoted) {
    std::string text;
    quoted = quoted.substr(1, quoted.size() - 2);
    for (std::size_t i = 0; i < quoted.size(); ++i) {
      if (quoted[i] == '\\' && i + 1 < quoted.size()) {
        char c = quoted[++i];
        text += c == 'n' ? '\n' : c == 't' ? '\t' : c;
      } else {
        text += quoted[i];
      }
    }
    return text;
  };
  while (std::getline(in, line)) {
    if (line.starts_with("msgid \"")) {
      current = unquote(std::string_view(line).substr(6));
    } else if (current && line.starts_with("\"")) {
      *current += unquote(line);
    } else if (current) {
      ids.insert(*std::exchange(current, std::nullopt));
    }
  }
  return ids;
}

// Sets an environment variable for its lifetime and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = g_getenv(name)) old_ = old;
    g_setenv(name, value.c_str(), TRUE);
  }
  ~ScopedEnv() {
    if (old_)
      g_setenv(name_, old_->c_str(), TRUE);
    else
      g_unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string viewer_under(const std::string& prefix) { return prefix + "/" PROGRAMS_DIR "/vyx/vyxclient"; }
std::string schemas_under(const std::string& root) { return root + "/" DATADIR "/glib-2.0/schemas"; }
std::string sdk_library_under(const std::string& root) { return root + "/" + kLibraryDir + "/" + kSdkLibrary; }

// The names in `folder` that start with "libvyx".
std::set<std::string> sdk_files_in(const std::string& folder) {
  std::set<std::string> names;
  glib::Unique<GDir> listing(g_dir_open(folder.c_str(), 0, nullptr));
  if (!listing) return names;
  while (const char* name = g_dir_read_name(listing.get()))
    if (g_str_has_prefix(name, "libvyx")) names.insert(name);
  return names;
}

std::string real_path(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : "(unresolved: " + path + ")";
}

// The file the program at `viewer` loads the SDK library from, as the loader reports it, resolved;
// empty when it loads none.
std::string loaded_sdk_library(const std::string& viewer) {
  Finished started = run({viewer, "--help"}, {{"LD_DEBUG", "libs"}, {"LD_LIBRARY_PATH", std::nullopt}});
  if (!started.ran || started.status != 0) return "(did not run: " + started.output + ")";
  std::istringstream lines(started.output);
  std::string line;
  while (std::getline(lines, line)) {
    const auto at = line.find("calling init: ");
    if (at != std::string::npos && line.find("/libvyx.so", at) != std::string::npos)
      return real_path(line.substr(at + 14));
  }
  return {};
}

// The SDK library under `root` (a prefix, or the DESTDIR folder and the prefix) is in the
// multi-arch library folder, the one the viewer's run path names, and nothing of it is in lib/
// itself; the viewer installed there loads that file.
void expect_sdk_library_in_multiarch_folder(const std::string& root) {
  EXPECT_TRUE(g_file_test(sdk_library_under(root).c_str(), G_FILE_TEST_IS_REGULAR)) << sdk_library_under(root);
  EXPECT_EQ(sdk_files_in(root + "/" + kLibraryDir),
            (std::set<std::string>{"libvyx.so", "libvyx.so.0", "libvyx.so.0.0.0"}));
  EXPECT_EQ(sdk_files_in(root + "/lib"), std::set<std::string>{});
  EXPECT_EQ(loaded_sdk_library(viewer_under(root)), real_path(sdk_library_under(root)));
}

// One install into a temporary prefix, shared by the tests that only look at it.
class InstalledTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    prefix_ = new std::string(*folder_ / "prefix");
    installed_ = new Finished(install(*prefix_));
  }
  static void TearDownTestSuite() {
    delete installed_;
    delete prefix_;
    delete folder_;
  }
  void SetUp() override {
    ASSERT_TRUE(installed_->ran && installed_->status == 0) << installed_->output;
    // The desktop runs the entry's command through PATH, which holds the prefix's programs.
    std::string path = prefix() + "/" BINDIR;
    if (const char* outer = g_getenv("PATH")) path += std::string(":") + outer;
    path_.emplace("PATH", path);
  }
  void TearDown() override { path_.reset(); }

  static const std::string& prefix() { return *prefix_; }

 private:
  static inline TempFolder* folder_ = nullptr;
  static inline std::string* prefix_ = nullptr;
  static inline Finished* installed_ = nullptr;
  std::optional<ScopedEnv> path_;
};

TEST_F(InstalledTree, ProgramsLandWhereTheClientLooks) {
  EXPECT_TRUE(is_executable_file(prefix() + "/" BINDIR "/corvanesclient"));
  EXPECT_TRUE(is_executable_file(viewer_under(prefix())));
  EXPECT_EQ(viewer_under(prefix()), prefix() + "/lib/x86_64-linux-gnu/corvanesclient/vyx/vyxclient");
  // The viewer is the client's private program, not one for the user's PATH.
  EXPECT_FALSE(g_file_test((prefix() + "/" BINDIR "/vyxclient").c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(InstalledTree, SdkLibraryLandsInTheMultiarchFolderTheViewerLoadsItFrom) {
  EXPECT_EQ(sdk_library_under(prefix()), prefix() + "/lib/x86_64-linux-gnu/libvyx.so.0");
  expect_sdk_library_in_multiarch_folder(prefix());
}

TEST_F(InstalledTree, DesktopEntryIsValidAndOpensCorvanesLinks) {
  const std::string entry = prefix() + "/" DATADIR "/applications/" + kDesktopEntry;
  Finished validated = run({DESKTOP_FILE_VALIDATE, entry});
  ASSERT_TRUE(validated.ran) << validated.output;
  EXPECT_EQ(validated.status, 0) << validated.output;
  EXPECT_EQ(validated.output, "") << "hints or warnings";

  glib::Ref<GDesktopAppInfo> info = glib::adopt_ref(g_desktop_app_info_new_from_filename(entry.c_str()));
  ASSERT_TRUE(info);
  EXPECT_STREQ(g_app_info_get_commandline(G_APP_INFO(info.get())), "corvanesclient %u");
  EXPECT_TRUE(g_app_info_supports_uris(G_APP_INFO(info.get())));
  const char* const* types = g_app_info_get_supported_types(G_APP_INFO(info.get()));
  ASSERT_NE(types, nullptr);
  std::vector<std::string> type_list(types, types + g_strv_length(const_cast<gchar**>(types)));
  EXPECT_EQ(type_list, std::vector<std::string>{"x-scheme-handler/corvanes"});
  glib::Unique<gchar> type(g_desktop_app_info_get_string(info.get(), "Type"));
  EXPECT_STREQ(type.get(), "Application");
  EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info.get())), "Ostrel Corvanes");
  EXPECT_FALSE(g_desktop_app_info_get_boolean(info.get(), "Terminal"));

  // A desktop whose data folders are the prefix's opens corvanes:// links with it.
  TempFolder empty;
  Finished handler = run({GIO_TOOL, "mime", "x-scheme-handler/corvanes"}, {{"XDG_DATA_DIRS", prefix() + "/" DATADIR},
                                                                           {"XDG_DATA_HOME", empty.path()},
                                                                           {"XDG_CONFIG_HOME", empty.path()},
                                                                           {"XDG_CONFIG_DIRS", empty.path()},
                                                                           {"LC_ALL", "C.UTF-8"}});
  ASSERT_TRUE(handler.ran) << handler.output;
  EXPECT_EQ(handler.status, 0) << handler.output;
  EXPECT_TRUE(handler.output.starts_with(
      "Default application for \u201cx-scheme-handler/corvanes\u201d: " + std::string(kDesktopEntry) + "\n"))
      << handler.output;

  // The icon it names is installed in the prefix's hicolor theme.
  glib::Unique<gchar> icon(g_desktop_app_info_get_string(info.get(), "Icon"));
  ASSERT_TRUE(icon);
  EXPECT_STREQ(icon.get(), "com.ostrel.corvanesclient");
  const std::string icon_file = prefix() + "/" DATADIR "/icons/hicolor/scalable/apps/" + icon.get() + ".svg";
  ASSERT_TRUE(g_file_test(icon_file.c_str(), G_FILE_TEST_IS_REGULAR));
  EXPECT_NE(read_text(icon_file).find("<svg"), std::string::npos);
}

TEST_F(InstalledTree, SchemasAreCompiledInThePrefixWithTheViewerThere) {
  const std::string folder = schemas_under(prefix());
  ASSERT_TRUE(g_file_test((folder + "/gschemas.compiled").c_str(), G_FILE_TEST_IS_REGULAR));
  EXPECT_EQ(schema_default(folder, kProgramsSchema, "vyxclient"), viewer_under(prefix()));
  // The PCoIP client is not installed by this project: its path stays the fixed one.
  EXPECT_EQ(schema_default(folder, kProgramsSchema, "pcoipclient"), kSystemPcoipPath);
  // Every schema of the client is there, not only the one with the path.
  EXPECT_EQ(schema_default(folder, "com.ostrel.corvanesclient.programs", "pkcs11-module"),
            "/usr/lib/x86_64-linux-gnu/pkcs11/opensc-pkcs11.so");
}

TEST_F(InstalledTree, InstalledClientFindsAndStartsTheInstalledViewer) {
  // The client's own reader of the viewer's path, in a process whose settings come from the
  // installed schemas only.
  Finished found = run({"/proc/self/exe", kPrintViewerPath},
                       {{"GSETTINGS_SCHEMA_DIR", schemas_under(prefix())}, {"GSETTINGS_BACKEND", "memory"}});
  ASSERT_TRUE(found.ran) << found.output;
  ASSERT_EQ(found.status, 0) << found.output;
  EXPECT_EQ(found.output, viewer_under(prefix()) + "\n");

  // The program there starts: it finds the SDK library installed in the same prefix.
  Finished viewer = run({viewer_under(prefix()), "--help"}, {{"LD_LIBRARY_PATH", std::nullopt}});
  ASSERT_TRUE(viewer.ran) << viewer.output;
  EXPECT_EQ(viewer.status, 0) << viewer.output;
  EXPECT_NE(viewer.output.find("vyxclient"), std::string::npos) << viewer.output;
}

// The loader looks for the viewer's libraries in absolute folders only, for the build tree's
// viewer (which scripts/run starts) and the installed one. An empty entry in a run path means the
// folder the program was started in: a library of GTK's name there would be loaded instead.
TEST_F(InstalledTree, ViewerLoadsNoLibraryFromTheFolderItStartsIn) {
  TempFolder started_in;
  const std::pair<const char*, std::string> viewers[] = {{"build tree", VIEWER_BUILD_PATH},
                                                         {"installed", viewer_under(prefix())}};
  for (const auto& [name, viewer] : viewers) {
    SCOPED_TRACE(name);
    Finished started =
        run({viewer, "--help"}, {{"LD_DEBUG", "libs"}, {"LD_LIBRARY_PATH", std::nullopt}}, started_in.path());
    ASSERT_TRUE(started.ran) << started.output;
    EXPECT_EQ(started.status, 0) << started.output;
    std::istringstream lines(started.output);
    std::string line;
    int tried = 0;
    std::string relative;
    while (std::getline(lines, line)) {
      const auto at = line.find("trying file=");
      if (at == std::string::npos) continue;
      ++tried;
      if (line.compare(at + 12, 1, "/") != 0) relative += line + "\n";
    }
    EXPECT_EQ(relative, "");
    // The loader searched the run path at all (libvyx is found there first).
    EXPECT_GT(tried, 0) << started.output;
  }
}

// The viewer's default path for prefixes on both sides: the system prefix (staged through
// DESTDIR) gives the fixed path; any other prefix, also one with characters that the schema's
// text and XML forms must escape, gives the path under it. The SDK library lands in the
// multi-arch library folder of each, where the viewer loads it from: the tree's configured prefix
// (the default /usr/local in the test scripts' trees) is another than at least one of these, the
// way `cmake --install build/run --prefix /usr` installs a tree configured with the default.
TEST(InstallPrefixes, ViewerAndLibraryFollowThePrefix) {
  SCOPED_TRACE("tree configured with the prefix " CONFIGURED_PREFIX);
  TempFolder folder;
  struct Case {
    const char* name;
    std::string prefix;
    std::string destdir;
    std::string expected;
  };
  const std::string odd = folder / "it's & <odd> prefix";
  const std::vector<Case> cases = {
      {"system prefix, staged", "/usr", folder / "stage", kSystemViewerPath},
      {"local prefix, staged", "/usr/local", folder / "stage-local",
       "/usr/local/lib/x86_64-linux-gnu/corvanesclient/vyx/vyxclient"},
      {"odd characters", odd, "", odd + "/lib/x86_64-linux-gnu/corvanesclient/vyx/vyxclient"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Finished installed = install(c.prefix, c.destdir);
    ASSERT_TRUE(installed.ran && installed.status == 0) << installed.output;
    const std::string root = c.destdir + c.prefix;
    EXPECT_TRUE(is_executable_file(c.destdir + c.expected));
    EXPECT_EQ(schema_default(schemas_under(root), kProgramsSchema, "vyxclient"), c.expected);
    expect_sdk_library_in_multiarch_folder(root);
  }
}

// Every text the .ui templates mark translatable, the desktop entry's texts and the code's
// translated texts are in the template, with where they come from.
TEST(MessageTemplate, HoldsTheTranslatableTexts) {
  const std::string pot = read_text(CLIENT_POT);
  ASSERT_FALSE(pot.empty()) << CLIENT_POT;
  const std::set<std::string> ids = pot_msgids(pot);
  EXPECT_NE(pot.find("\"Project-Id-Version: corvanesclient "), std::string::npos);

  std::vector<std::string> ui_files;
  for (const char* sub : {"client/data/ui", "client/data/gtk"}) {
    const std::string dir = std::string(SOURCE_TREE) + "/" + sub;
    glib::Unique<GDir> listing(g_dir_open(dir.c_str(), 0, nullptr));
    ASSERT_TRUE(listing) << dir;
    while (const char* name = g_dir_read_name(listing.get()))
      if (g_str_has_suffix(name, ".ui")) ui_files.push_back(std::string(sub) + "/" + name);
  }
  ASSERT_GE(ui_files.size(), 6u);
  const std::regex translatable(R"(translatable="yes"[^>]*>([^<]+)<)");
  for (const std::string& file : ui_files) {
    SCOPED_TRACE(file);
    const std::string ui = read_text(std::string(SOURCE_TREE) + "/" + file);
    int texts = 0;
    for (auto it = std::sregex_iterator(ui.begin(), ui.end(), translatable); it != std::sregex_iterator(); ++it) {
      std::string text = (*it)[1];
      if (text.find('&') != std::string::npos || text.find('"') != std::string::npos) continue;
      ++texts;
      EXPECT_TRUE(ids.contains(text)) << text;
    }
    EXPECT_GT(texts, 0);
    EXPECT_NE(pot.find("#: " + file + ":"), std::string::npos) << "no reference to " << file;
  }

  for (const char* text : {"Ostrel Corvanes", "Sign in to Ostrel Corvanes and stream your desktop",
                           "Enable l3 logging for Corvanes Client", "beta|gamma", "YRP Streaming Settings",
                           "Ostrel Web Services, Inc. or its affiliates. All rights reserved."}) {
    EXPECT_TRUE(ids.contains(text)) << text;
  }
  EXPECT_NE(pot.find("#: client/data/com.ostrel.corvanesclient.desktop:"), std::string::npos);
  // Icon names and other words that are not shown are not for translators.
  EXPECT_EQ(pot.find("open-menu-symbolic"), std::string::npos);
  EXPECT_EQ(pot.find("corvanesclient %u"), std::string::npos);
}

}  // namespace
}  // namespace corvanes::install::testing

int main(int argc, char** argv) {
  // The child of InstalledClientFindsAndStartsTheInstalledViewer: the path the client reads.
  if (argc == 2 && std::string(argv[1]) == corvanes::install::testing::kPrintViewerPath) {
    std::printf("%s\n", corvanes::window::streaming_viewer_path().c_str());
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
