// "bench attempt_rss": resident memory of one process after 520 failed connection attempts on
// one connection viewer against the same process after 20 (KiB). Each attempt builds a new SDK
// client, makes it the widget's client and fails; the next attempt's client replaces it. A
// ratio near 1 means attempts leave nothing behind. Runs on its own Xvfb display with in-memory
// settings; the SDK stand-in answers every connect with an error.

#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "common/glib/ref.hpp"
#include "viewer/src/app/object_types.hpp"
#include "viewer/src/app/resources.hpp"
#include "viewer/src/config/connection_config.hpp"
#include "viewer/src/connection/vyx_connection_viewer.hpp"
#include "vyx-standin/control.h"

namespace {

using viewer::connection::VyxConnectionViewer;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "bench_attempt_rss: %s\n", why.c_str());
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
    status.ignore(4096, '\n');
  }
  return 0;
}

GSubprocess* start_xvfb() {
  int fds[2];
  if (pipe(fds) != 0) fail("no pipe");
  GError* error = nullptr;
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  g_subprocess_launcher_take_fd(launcher, fds[1], 3);
  const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset",
                        nullptr};
  GSubprocess* xvfb = g_subprocess_launcher_spawnv(launcher, argv, &error);
  g_object_unref(launcher);
  if (!xvfb) fail(std::string("Xvfb: ") + error->message);
  GInputStream* in = g_unix_input_stream_new(fds[0], TRUE);
  GDataInputStream* lines = g_data_input_stream_new(in);
  char* display = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
  g_object_unref(lines);
  g_object_unref(in);
  if (!display || !*display) fail("Xvfb did not start");
  g_setenv("DISPLAY", (std::string(":") + display).c_str(), TRUE);
  g_free(display);
  return xvfb;
}

// One failed attempt: a new client made the widget's, its connect refused, the road ended.
void attempt(VyxConnectionViewer* viewer, bool& ended) {
  ended = false;
  vyx_standin_queue_error("vyx_client_connect_async", vyx_connection_error_quark(), 5, "no sessions");
  viewer->connect_to_target(vyx::SessionTarget::new_("bench-session", "bench-token"));
  while (!ended) g_main_context_iteration(nullptr, TRUE);
  vyx_standin_clear_calls();
}

}  // namespace

int main() {
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
  g_setenv("GSETTINGS_SCHEMA_DIR", VYX_VIEWER_SCHEMA_DIR, TRUE);
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  g_setenv("VYX_STANDIN_DEMO", "0", TRUE);
  GSubprocess* xvfb = start_xvfb();
  if (!viewer::register_resource_bundle()) fail("no resource bundle");
  viewer::register_template_types();
  if (!gtk_init_check(nullptr, nullptr)) fail("GTK could not start");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto viewer = VyxConnectionViewer::create();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(viewer.get()));
  gtk_widget_show_all(window);
  auto config = std::make_unique<viewer::config::ConnectionConfig>();
  config->fields.host = "bench.example";
  config->fields.web_port = 443;
  config->fields.transport_selection = vyx::TransportSelection::Websocket;
  config->fields.proxy = vyx::Proxy::new_(vyx::ProxyType::None, std::nullopt, 0, std::nullopt, std::nullopt);
  viewer->set_config(std::move(config));
  bool ended = false;
  viewer->hooks().connect_failed = [&ended](VyxConnectionViewer*, const vyx::Client&, bool, const corvanes::Error&) {
    ended = true;
  };

  for (int i = 0; i < 20; ++i) attempt(viewer.get(), ended);
  const long base = rss_kib();
  for (int i = 0; i < 500; ++i) attempt(viewer.get(), ended);
  const long ours = rss_kib();
  if (vyx_standin_live_count("VyxClient") != 1) fail("clients of failed attempts stayed alive");

  std::printf("bench attempt_rss ours=%ld base=%ld unit=KiB ratio=%.3f\n", ours, base,
              base > 0 ? static_cast<double>(ours) / static_cast<double>(base) : 0.0);
  gtk_widget_destroy(window);
  viewer = {};
  g_subprocess_force_exit(xvfb);
  g_subprocess_wait(xvfb, nullptr, nullptr);
  g_object_unref(xvfb);
  return 0;
}
