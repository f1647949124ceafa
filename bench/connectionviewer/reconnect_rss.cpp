// "bench reconnect_rss": resident memory of one process after 220 reconnections of one session
// on one connection viewer against the same process after 20 (KiB). Each round loses the
// transport (the SDK reports Disconnected with a transport error) and the widget reconnects the
// same client at once; the set-up once connected runs again and re-arms the reconnection. A
// ratio near 1 means reconnections leave nothing behind. Runs on its own Xvfb display with
// in-memory settings against the SDK stand-in.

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
  std::fprintf(stderr, "bench_reconnect_rss: %s\n", why.c_str());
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

// Iterates the main loop until `established` has grown past `before`; fails after a bound.
void await_established(const int& established, int before) {
  const gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  while (established <= before) {
    if (g_get_monotonic_time() > deadline) fail("a reconnection did not end");
    g_main_context_iteration(nullptr, TRUE);
  }
}

// One round: the transport is lost, the same client reconnects.
void reconnect(VyxConnectionViewer* viewer, const int& established) {
  const int before = established;
  auto client = viewer->client();
  if (!client) fail("the session lost its client");
  if (!viewer->automatic_reconnection()) fail("reconnection is not armed");
  vyx_standin_client_lose_connection(client->raw(), VYX_DISCONNECTION_REASON_TRANSPORT_ERROR);
  await_established(established, before);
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
  // A session with its own target and a gateway token: the set-up once connected arms the
  // reconnection (no server policy: 240 attempts with the opening token).
  auto config = std::make_unique<viewer::config::ConnectionConfig>();
  config->fields.host = "bench.example";
  config->fields.web_port = 443;
  config->fields.transport_selection = vyx::TransportSelection::Websocket;
  config->fields.proxy = vyx::Proxy::new_(vyx::ProxyType::None, std::nullopt, 0, std::nullopt, std::nullopt);
  config->fields.session_id = "bench-session";
  config->fields.auth_token = corvanes::SecretText("bench-token");
  config->fields.extension_data = corvanes::SecretText("bench-gateway-token");
  viewer->set_config(std::move(config));
  int established = 0;
  viewer->hooks().connection_established = [&established](VyxConnectionViewer*, const viewer::config::VyxEndpoint&) {
    ++established;
  };
  bool failed = false;
  viewer->hooks().connect_failed = [&failed](VyxConnectionViewer*, const vyx::Client&, bool, const corvanes::Error&) {
    failed = true;
  };
  viewer->connect_to_target(vyx::SessionTarget::new_("bench-session", "bench-token"));
  const gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  while (established == 0 && !failed) {
    if (g_get_monotonic_time() > deadline) fail("the first connection did not end");
    g_main_context_iteration(nullptr, TRUE);
  }
  if (failed) fail("the first connection failed");
  vyx_standin_clear_calls();

  for (int i = 0; i < 20; ++i) reconnect(viewer.get(), established);
  const long base = rss_kib();
  for (int i = 0; i < 200; ++i) reconnect(viewer.get(), established);
  const long ours = rss_kib();
  if (vyx_standin_live_count("VyxClient") != 1) fail("reconnections built new clients");

  std::printf("bench reconnect_rss ours=%ld base=%ld unit=KiB ratio=%.3f\n", ours, base,
              base > 0 ? static_cast<double>(ours) / static_cast<double>(base) : 0.0);
  gtk_widget_destroy(window);
  viewer = {};
  g_subprocess_force_exit(xvfb);
  g_subprocess_wait(xvfb, nullptr, nullptr);
  g_object_unref(xvfb);
  return 0;
}
