// corvanesclient: the desktop client's entry.

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libintl.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/src/app/corvanes_application.hpp"
#include "client/src/app/resources.hpp"
#include "common/result.hpp"
#ifdef CORVANES_DEMO_TRUST
// Only corvanesclient-demo, a build for the demo and the tests, is compiled with this.
#include "demo/demo_trust.hpp"
#endif

namespace {

constexpr const char* kTextDomain = "corvanesclient";
constexpr const char* kLocaleFolder = "/usr/share/locale";

corvanes::Error system_error() { return corvanes::Error(std::strerror(errno)); }

// Prepares the process and runs the application; the application's own exit status is not
// passed on. Stops the process when GTK cannot be initialised.
corvanes::Result<void> run(int argc, char** argv) {
  if (auto registered = corvanes::app::register_resource_bundle(); !registered) return registered;

  std::setlocale(LC_ALL, "");
  if (!bindtextdomain(kTextDomain, kLocaleFolder)) return system_error();
  if (!bind_textdomain_codeset(kTextDomain, "UTF-8")) return system_error();
  if (!textdomain(kTextDomain)) return system_error();

  g_setenv("G_MESSAGES_DEBUG", "CorvanesClient", TRUE);

  // GTK sees the program name only; the command line is the application's.
  int gtk_argc = 1;
  char* gtk_argv_storage[] = {argv[0], nullptr};
  char** gtk_argv = gtk_argv_storage;
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
    std::fputs("Failed to initialize GTK.\n", stderr);
    std::exit(EXIT_FAILURE);
  }
#ifdef CORVANES_DEMO_TRUST
  corvanes::demo::trust_demo_certificate();
#endif

  auto application = corvanes::app::CorvanesApplication::create();
  // X11 only, from here on: the restriction applies to the displays GDK opens after this point;
  // the display GTK opened above is kept, whatever its backend.
  gdk_set_allowed_backends("x11,");
  (void)g_application_run(G_APPLICATION(application.get()), argc, argv);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // A write to a pipe whose reader has gone fails with an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  if (auto result = run(argc, argv); !result)
    std::fputs(fmt::format("Failed to run application: '{}'\n", result.error().message).c_str(), stdout);
  return 0;
}
