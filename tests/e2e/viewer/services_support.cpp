#include "tests/e2e/viewer/services_support.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/main_loop.hpp"
#include "tests/support/subprocess.hpp"

namespace corvanes::testing::e2e_services {

namespace {

constexpr auto kQuick = std::chrono::seconds(20);

struct Folders {
  std::string data_home;
  std::string cache_home;
};

std::map<const ViewerHarness*, Folders>& overrides() {
  static std::map<const ViewerHarness*, Folders> map;
  return map;
}

std::string data_home(const ViewerHarness& viewer) {
  auto found = overrides().find(&viewer);
  return found != overrides().end() ? found->second.data_home : viewer.folder() / "env-XDG_DATA_HOME";
}

std::string cache_home(const ViewerHarness& viewer) {
  auto found = overrides().find(&viewer);
  return found != overrides().end() ? found->second.cache_home : viewer.folder() / "env-XDG_CACHE_HOME";
}

std::string stderr_path(const ViewerHarness& viewer) { return viewer.folder() / "env-XDG_RUNTIME_DIR/viewer-stderr"; }

std::string log_folder(const ViewerHarness& viewer) {
  return data_home(viewer) + "/Ostrel Web Services/Ostrel Corvanes/logs/YRP";
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A gzip file's content; empty when it cannot be read.
std::string gunzip(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GFileInputStream* raw = g_file_read(file, nullptr, nullptr);
  g_object_unref(file);
  if (!raw) return "";
  GZlibDecompressor* decompressor = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP);
  GInputStream* in = g_converter_input_stream_new(G_INPUT_STREAM(raw), G_CONVERTER(decompressor));
  std::string out;
  char buffer[8192];
  gssize n = 0;
  while ((n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr)) > 0)
    out.append(buffer, static_cast<std::size_t>(n));
  g_object_unref(in);
  g_object_unref(decompressor);
  g_object_unref(raw);
  return out;
}

std::string artefact_folder() {
  static const std::string folder = [] {
    const char* given = g_getenv("CORVANES_E2E_ARTEFACTS");
    std::string path = given && *given ? given : std::string(E2E_ARTEFACT_DIR);
    path += "/services";
    g_mkdir_with_parents(path.c_str(), 0755);
    std::printf("services roads: screenshots in %s\n", path.c_str());
    return path;
  }();
  return folder;
}

// The forms a secret may take in a log or a call log.
std::vector<std::string> forms_of(const std::string& secret) {
  std::vector<std::string> forms{secret};
  std::string escaped = json_string(secret);
  escaped = escaped.substr(1, escaped.size() - 2);
  if (escaped != secret) forms.push_back(escaped);
  gchar* percent = g_uri_escape_string(secret.c_str(), nullptr, FALSE);
  if (percent && secret != percent) forms.push_back(percent);
  g_free(percent);
  return forms;
}

void walk_files(const std::string& folder, std::vector<std::string>* out) {
  GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
  if (!dir) return;
  while (const char* name = g_dir_read_name(dir)) {
    std::string path = folder + "/" + name;
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_SYMLINK)) continue;
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      walk_files(path, out);
    } else {
      out->push_back(path);
    }
  }
  g_dir_close(dir);
}

}  // namespace

std::vector<std::string> viewer_argv(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/bin/sh", "-c", R"(exec "$0" "$@" 2>>"$XDG_RUNTIME_DIR/viewer-stderr")",
                                VYX_VIEWER_PROGRAM, "--log-level", "debug"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

void prepare(ViewerHarness& viewer) {
  for (const char* name : {"env-XDG_DATA_HOME", "env-XDG_CONFIG_HOME", "env-XDG_CACHE_HOME", "env-XDG_RUNTIME_DIR"})
    g_mkdir_with_parents((viewer.folder() / name).c_str(), 0700);
}

void use_folders(ViewerHarness& viewer, const std::string& data, const std::string& cache) {
  overrides()[&viewer] = {data, cache};
}

std::string demo_folder(ViewerHarness& viewer, const std::string& which) {
  std::string path = cache_home(viewer) + "/vyx-standin/" + which;
  g_mkdir_with_parents(path.c_str(), 0700);
  return path;
}

void install_desktop_handler(ViewerHarness& viewer, const std::string& content_type, const std::string& opened) {
  const std::string applications = viewer.folder() / "env-XDG_DATA_HOME/applications";
  g_mkdir_with_parents(applications.c_str(), 0700);
  const std::string script = viewer.folder() / "desktop-handler";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << opened << "'\n";
  g_chmod(script.c_str(), 0700);
  std::ofstream(applications + "/e2e-opener.desktop")
      << "[Desktop Entry]\nType=Application\nName=E2E opener\nExec=" << script << " %f\nMimeType=" << content_type
      << ";\nNoDisplay=true\n";
  const std::string config = viewer.folder() / "env-XDG_CONFIG_HOME";
  g_mkdir_with_parents(config.c_str(), 0700);
  std::ofstream(config + "/mimeapps.list") << "[Default Applications]\n" << content_type << "=e2e-opener.desktop\n";
}

bool log_has(ViewerHarness& viewer, const std::string& text) {
  const std::string path = log_folder(viewer) + "/viewer.log";
  return run_until([&] { return slurp(path).find(text) != std::string::npos; }, kQuick);
}

std::string log_tail(ViewerHarness& viewer, std::size_t lines) {
  const std::string log = slurp(log_folder(viewer) + "/viewer.log");
  std::size_t at = log.size();
  for (std::size_t n = 0; n <= lines && at != std::string::npos && at > 0; ++n) at = log.rfind('\n', at - 1);
  return at == std::string::npos ? log : log.substr(at + 1);
}

void keep_screenshot(ViewerHarness& viewer, const std::string& name) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string path = artefact_folder() + "/" + (test ? std::string(test->name()) + "-" : "") + name + ".png";
  EXPECT_TRUE(viewer.screenshot(path)) << "no screenshot " << path;
}

std::string picture_of(ViewerHarness& viewer, const AccessibleUi::Box& box, const std::string& name) {
  keep_screenshot(viewer, name);
  if (!gtk_init_check(nullptr, nullptr) || box.width <= 0 || box.height <= 0) return "";
  GdkPixbuf* picture =
      gdk_pixbuf_get_from_window(gdk_get_default_root_window(), box.x, box.y, box.width, box.height);
  if (!picture) return "";
  const std::string pixels(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(picture)),
                           gdk_pixbuf_get_byte_length(picture));
  g_object_unref(picture);
  return pixels;
}

Accessible find_undescribed(AtspiAccessible* root, const WidgetQuery& query) {
  if (!root) return nullptr;
  const gint count = atspi_accessible_get_child_count(root, nullptr);
  for (gint i = 0; i < count; ++i) {
    Accessible child = Accessible::adopt(atspi_accessible_get_child_at_index(root, i, nullptr));
    if (!child) continue;
    Accessible hit = AccessibleUi::get().find_below(child.get(), query);
    if (hit) {
      gchar* description = atspi_accessible_get_description(hit.get(), nullptr);
      const bool plain = !description || !*description;
      g_free(description);
      if (plain && hit.get() == child.get()) return hit;
    }
    if (auto deeper = find_undescribed(child.get(), query)) return deeper;
  }
  return nullptr;
}

std::string name_of(AtspiAccessible* widget) {
  gchar* name = widget ? atspi_accessible_get_name(widget, nullptr) : nullptr;
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

Accessible sibling(AtspiAccessible* widget, AtspiRole role) {
  if (!widget) return nullptr;
  Accessible parent = Accessible::adopt(atspi_accessible_get_parent(widget, nullptr));
  if (!parent) return nullptr;
  const gint count = atspi_accessible_get_child_count(parent.get(), nullptr);
  for (gint i = 0; i < count; ++i) {
    Accessible child = Accessible::adopt(atspi_accessible_get_child_at_index(parent.get(), i, nullptr));
    if (child && child.get() != widget && atspi_accessible_get_role(child.get(), nullptr) == role) return child;
  }
  return nullptr;
}

Accessible focused_below(AtspiAccessible* root, const WidgetQuery& query) {
  if (!root) return nullptr;
  const gint count = atspi_accessible_get_child_count(root, nullptr);
  for (gint i = 0; i < count; ++i) {
    Accessible child = Accessible::adopt(atspi_accessible_get_child_at_index(root, i, nullptr));
    if (!child) continue;
    AtspiStateSet* states = atspi_accessible_get_state_set(child.get());
    const bool focused = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
    const bool shown = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    if (states) g_object_unref(states);
    if (!shown) continue;
    if (focused && (query.role == ATSPI_ROLE_INVALID || atspi_accessible_get_role(child.get(), nullptr) == query.role))
      return child;
    if (auto deeper = focused_below(child.get(), query)) return deeper;
  }
  return nullptr;
}

Accessible row_menu_button(AtspiAccessible* inside_row) {
  Accessible at = Accessible::retain(inside_row);
  WidgetQuery menu;
  menu.role = ATSPI_ROLE_TOGGLE_BUTTON;
  while (at) {
    if (atspi_accessible_get_role(at.get(), nullptr) == ATSPI_ROLE_LIST_ITEM)
      return AccessibleUi::get().find_below(at.get(), menu);
    at = Accessible::adopt(atspi_accessible_get_parent(at.get(), nullptr));
  }
  return nullptr;
}

int gapplication(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"gapplication"};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GSubprocess* process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_SILENCE, nullptr);
  if (!process) return -1;
  bool done = false;
  g_subprocess_wait_async(
      process, nullptr, [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; }, &done);
  if (!run_until([&] { return done; }, kQuick)) {
    g_subprocess_force_exit(process);
    run_until([&] { return done; }, kQuick);
  }
  const int status = g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
  g_object_unref(process);
  return status;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::vector<std::string> files_holding(const std::string& folder, const std::string& secret) {
  std::vector<std::string> files, hits;
  walk_files(folder, &files);
  for (const auto& path : files) {
    const std::string content = g_str_has_suffix(path.c_str(), ".gz") ? gunzip(path) : slurp(path);
    for (const auto& form : forms_of(secret)) {
      if (content.find(form) != std::string::npos) {
        hits.push_back(path);
        break;
      }
    }
  }
  return hits;
}

std::string call_log(ViewerHarness& viewer) { return viewer.command(R"({"op":"calls"})"); }

void audit(ViewerHarness& viewer, const std::vector<std::string>& secrets, const std::string& calls) {
  std::string out;
  for (const auto& line : viewer.other_lines()) out += line + "\n";
  for (const auto& line : viewer.status_lines()) out += line.envelope.message_type + " " + line.envelope.payload + "\n";
  const std::string err = slurp(stderr_path(viewer));
  const std::string log_calls = calls.empty() ? call_log(viewer) : calls;
  for (const auto& secret : secrets) {
    for (const auto& hit : files_holding(log_folder(viewer), secret)) ADD_FAILURE() << "a secret is in the log " << hit;
    for (const auto& form : forms_of(secret)) {
      EXPECT_EQ(out.find(form), std::string::npos) << "a secret is on standard output";
      EXPECT_EQ(err.find(form), std::string::npos) << "a secret is on standard error";
      EXPECT_EQ(log_calls.find(form), std::string::npos) << "a secret is in the stand-in's call log";
    }
  }
}

Keyring::~Keyring() {
  if (daemon_) {
    g_subprocess_send_signal(daemon_, SIGTERM);
    g_subprocess_wait(daemon_, nullptr, nullptr);
    g_object_unref(daemon_);
  }
}

bool Keyring::start(std::string* why) {
  gchar* found = g_find_program_in_path("gnome-keyring-daemon");
  g_free(found);
  if (!found) {
    *why = "needs gnome-keyring-daemon (scripts/setup installs it)";
    return false;
  }
  for (const char* sub : {"data", "run"}) g_mkdir_with_parents((folder_ / sub).c_str(), 0700);
  EnvChanges env{{"HOME", folder_.path()}, {"XDG_DATA_HOME", folder_ / "data"}, {"XDG_RUNTIME_DIR", folder_ / "run"}};
  // --login creates and unlocks the login keyring (the default collection) from the password on
  // its input; --start then brings up the Secret Service of that daemon on the bus.
  auto login = subprocess_launcher(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE), env);
  const char* daemon[] = {"gnome-keyring-daemon", "--foreground", "--login", nullptr};
  daemon_ = g_subprocess_launcher_spawnv(login.get(), daemon, nullptr);
  if (!daemon_) {
    *why = "gnome-keyring-daemon did not start";
    return false;
  }
  GOutputStream* input = g_subprocess_get_stdin_pipe(daemon_);
  g_output_stream_write_all(input, "vyx-test-login", 14, nullptr, nullptr, nullptr);
  g_output_stream_close(input, nullptr, nullptr);
  auto starter = subprocess_launcher(G_SUBPROCESS_FLAGS_STDOUT_SILENCE, env);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  auto owned = [&](const char* name) {
    GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                   G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean has = FALSE;
    if (answer) {
      g_variant_get(answer, "(b)", &has);
      g_variant_unref(answer);
    }
    return has != FALSE;
  };
  // --start reaches the daemon through its control socket, once the daemon has made it.
  const std::string control = folder_ / "run/keyring/control";
  bool up = run_until([&] { return g_file_test(control.c_str(), G_FILE_TEST_EXISTS); }, kQuick);
  if (up) {
    const char* start[] = {"gnome-keyring-daemon", "--start", "--components=secrets", nullptr};
    GSubprocess* once = g_subprocess_launcher_spawnv(starter.get(), start, nullptr);
    if (once) {
      g_subprocess_wait(once, nullptr, nullptr);
      g_object_unref(once);
    }
    up = bus && run_until([&] { return owned("org.freedesktop.secrets"); }, kQuick);
  }
  if (bus) g_object_unref(bus);
  if (!up) *why = "the keyring daemon did not offer the Secret Service";
  return up;
}

}  // namespace corvanes::testing::e2e_services
