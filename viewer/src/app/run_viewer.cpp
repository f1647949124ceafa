#include "viewer/src/app/run_viewer.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libintl.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/secret/secret_text.hpp"
#include "protocol/viewer_child.hpp"
#include "viewer/src/app/private_arguments.hpp"
#include "viewer/src/app/resources.hpp"
#include "viewer/src/app/vyx_application.hpp"
#include "viewer/src/config/option_table.hpp"
#include "vyx/global.hpp"

namespace viewer::app {
namespace {

corvanes::Error system_error(const char* call) {
  const int code = errno;
  return corvanes::Error(fmt::format("{} failed: {}", call, std::strerror(code)));
}

// Takes the streaming-child marker out of the environment, so programs the viewer starts do not
// inherit it, and says whether it was there.
bool take_viewer_child_marker() {
  const char* value = g_getenv(corvanes::protocol::kViewerChildVariable);
  const bool child = value && std::strcmp(value, corvanes::protocol::kViewerChildValue) == 0;
  if (value) g_unsetenv(corvanes::protocol::kViewerChildVariable);
  return child;
}

corvanes::Result<void> run(int argc, char** argv, bool viewer_child) {
  if (auto registered = register_resource_bundle(); !registered) return registered;
  std::setlocale(LC_ALL, "");
  auto locale_dir = vyx::dirs_get_locale_dir();
  if (!locale_dir) return corvanes::Error("Locale dir not found");
  if (!bindtextdomain(config::kTextDomain, locale_dir->c_str())) return system_error("bindtextdomain");
  if (!bind_textdomain_codeset(config::kTextDomain, "UTF-8")) return system_error("bind_textdomain_codeset");
  if (!textdomain(config::kTextDomain)) return system_error("textdomain");
  auto application = VyxApplication::create(viewer_child);
  gdk_set_allowed_backends("x11,");
  (void)g_application_run(G_APPLICATION(application.get()), argc, argv);
  return {};
}

}  // namespace

int run_viewer(int argc, char** argv) {
  // A closed reader of the status lines must not kill the viewer; the write reports EPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // Standard output carries the status lines only; GLib's records go to standard error.
  g_log_writer_default_set_use_stderr(TRUE);
  const bool viewer_child = take_viewer_child_marker();
  // The words the client handed over privately take their place in the vector before GLib
  // parses it.
  std::vector<std::string> arguments(argv, argv + argc);
  corvanes::Result<void> result = take_private_arguments(arguments);
  if (result) {
    std::vector<char*> words;
    for (std::string& argument : arguments) words.push_back(argument.data());
    words.push_back(nullptr);
    result = run(static_cast<int>(arguments.size()), words.data(), viewer_child);
  }
  for (std::string& argument : arguments) corvanes::wipe(argument);
  if (!result) {
    const std::string line = fmt::format("Failed to run application: '{}'\n", result.error().message);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace viewer::app
