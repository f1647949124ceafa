#include "bench/connectionviewer/session_bench.hpp"

#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "viewer/src/app/object_types.hpp"
#include "viewer/src/app/resources.hpp"
#include "vyx-standin/control.h"
#include "vyx/proxy.hpp"

namespace bench {
namespace {

// Keeps the caller's pointer without copying the text, so the string must outlive every later
// fail().
const char* program_name = "bench";

}  // namespace

GSubprocess* start_xvfb() {
  int fds[2];
  if (pipe(fds) != 0) fail("no pipe");
  GError* error = nullptr;
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  // The launcher now owns the pipe's write end and hands it to the child as descriptor 3, the
  // number given to -displayfd.
  g_subprocess_launcher_take_fd(launcher, fds[1], 3);
  const char* argv[] = {"Xvfb",        "-displayfd", "3",   "-screen",  "0",
                        "1280x800x24", "-nolisten",  "tcp", "-noreset", nullptr};
  GSubprocess* xvfb = g_subprocess_launcher_spawnv(launcher, argv, &error);
  // Releasing the launcher closes our copy of the write end; with it open, the read below would
  // block for good if Xvfb died without writing.
  g_object_unref(launcher);
  if (!xvfb) fail(std::string("Xvfb: ") + error->message);
  GInputStream* in = g_unix_input_stream_new(fds[0], TRUE);
  GDataInputStream* lines = g_data_input_stream_new(in);
  char* display = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
  g_object_unref(lines);
  g_object_unref(in);
  if (!display || !*display) fail("Xvfb did not start");
  // Xvfb writes only the number, so a line of "99" becomes ":99".
  g_setenv("DISPLAY", (std::string(":") + display).c_str(), TRUE);
  g_free(display);
  return xvfb;
}

void fail(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", program_name, why.c_str());
  std::exit(1);
}

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    // Drops the rest of a line whose key did not match, so the next read starts at a key.
    status.ignore(4096, '\n');
  }
  return 0;
}

void switch_off_standin_demo() {
  GError* error = nullptr;
  if (!vyx_standin_load_scenario(nullptr, &error)) {
    fail(std::string("the stand-in's demo cannot be switched off: ") + (error ? error->message : "no reason given"));
  }
}

SessionBench::SessionBench(const char* program) {
  program_name = program;
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
  g_setenv("GSETTINGS_SCHEMA_DIR", VYX_VIEWER_SCHEMA_DIR, TRUE);
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  switch_off_standin_demo();
  xvfb_ = start_xvfb();
  if (!viewer::app::register_resource_bundle()) fail("no resource bundle");
  viewer::app::register_template_types();
  if (!gtk_init_check(nullptr, nullptr)) fail("GTK could not start");
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  viewer_ = viewer::connection::VyxConnectionViewer::create();
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(viewer_.get()));
  gtk_widget_show_all(window_);
}

SessionBench::~SessionBench() {
  // The widgets go while their X server still runs; viewer_ holds its own reference until the next
  // line.
  gtk_widget_destroy(window_);
  viewer_ = {};
  g_subprocess_force_exit(xvfb_);
  g_subprocess_wait(xvfb_, nullptr, nullptr);
  g_object_unref(xvfb_);
}

std::unique_ptr<viewer::config::ConnectionConfig> SessionBench::websocket_config() {
  auto config = std::make_unique<viewer::config::ConnectionConfig>();
  config->fields.host = "bench.example";
  config->fields.web_port = 443;
  config->fields.transport_selection = vyx::TransportSelection::Websocket;
  config->fields.proxy = vyx::Proxy::new_(vyx::ProxyType::None, std::nullopt, 0, std::nullopt, std::nullopt);
  return config;
}

void SessionBench::report(const char* name, long ours, long base) {
  // A base of 0, as when VmRSS was not found, prints a ratio of 0.000 instead of dividing; 52000
  // over 50000 prints 1.040.
  std::printf("bench %s ours=%ld base=%ld unit=KiB ratio=%.3f\n", name, ours, base,
              base > 0 ? static_cast<double>(ours) / static_cast<double>(base) : 0.0);
}

}  // namespace bench
