// A second client instance that tells how its invocation ended: the client's application object
// run on the words given, as the program runs it, but ending with the invocation's exit status
// (which the program itself never passes on). Next to a primary instance, that is the status the
// primary settled for the forwarded command line.
//
//   sso_second_instance WORD...

#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>

#include "client/src/app/corvanes_application.hpp"
#include "client/src/app/resources.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (!corvanes::app::register_resource_bundle()) return 100;
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("Failed to initialize GTK.\n", stderr);
    return 101;
  }
  auto application = corvanes::app::CorvanesApplication::create();
  gdk_set_allowed_backends("x11,");
  return g_application_run(G_APPLICATION(application.get()), argc, argv);
}
