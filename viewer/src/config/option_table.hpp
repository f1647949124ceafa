#pragma once

// The viewer's main command-line options as data, in registration order. The application
// registers them with g_application_add_main_option; the connection configuration reads the
// connection options back from the options dictionary.

#include <gio/gio.h>

#include <span>

namespace viewer::config {

struct MainOption {
  const char* long_name;  // "" for the remaining arguments (G_OPTION_REMAINING)
  char short_name;        // 0 for none
  GOptionArg arg;
  bool hidden;                  // G_OPTION_FLAG_HIDDEN
  const char* description;      // translated before registration; "" for none
  const char* arg_description;  // nullptr for none
};

// The text domain of the viewer's messages.
inline constexpr const char kTextDomain[] = "vyxclient";

// All forty entries, the remaining arguments last.
std::span<const MainOption> main_options() noexcept;

// Registers every entry on `application`: descriptions translated through the viewer's text
// domain; argument descriptions untranslated, except that of the remaining arguments. An integer
// option reaches the options dictionary whenever it is given, 0 included (GLib on its own leaves
// out a 0): it is read through a callback and put into the dictionary by a handler of
// "handle-local-options" connected here, before any handler or class handler connected later.
void add_main_options(GApplication* application);

}  // namespace viewer::config
