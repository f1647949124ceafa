#pragma once

// What the connection viewer's benchmarks share: a private Xvfb display with in-memory settings,
// the viewer's resources and GTK started on it, one connection viewer in a shown window, and the
// resident-memory reading and report line.

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "common/glib/ref.hpp"
#include "viewer/src/config/connection_config.hpp"
#include "viewer/src/connection/vyx_connection_viewer.hpp"

namespace bench {

// Ends the benchmark: prints "<program>: <why>" and exits with 1.
[[noreturn]] void fail(const std::string& why);

// Starts a private Xvfb, points DISPLAY at it and answers the process (stop it with
// g_subprocess_force_exit); fails when it cannot start.
GSubprocess* start_xvfb();

// The process's resident memory, KiB.
long rss_kib();

// Switches the SDK stand-in's built-in demo off for this process. The stand-in reads
// VYX_STANDIN_DEMO once, when the library loads (before main), so setting the variable here would
// come too late: this forgets the scenario in place instead (the demo's, which refuses a target
// with an authentication token anywhere but at its own host), leaving the plain stand-in that the
// benchmarks script through vyx-standin/control.h. Fails when the stand-in refuses.
void switch_off_standin_demo();

// The benchmark's display and widget on the plain stand-in (switch_off_standin_demo), torn down
// (Xvfb stopped) at the end.
class SessionBench {
 public:
  // `program` names the benchmark in failure messages.
  explicit SessionBench(const char* program);
  ~SessionBench();
  SessionBench(const SessionBench&) = delete;
  SessionBench& operator=(const SessionBench&) = delete;

  viewer::connection::VyxConnectionViewer* viewer() const { return viewer_.get(); }

  // A WebSocket configuration for "bench.example":443 without a proxy.
  static std::unique_ptr<viewer::config::ConnectionConfig> websocket_config();

  // Iterates the main loop until `done` answers true; fails with `what` after 30 seconds.
  template <class Done>
  static void run_until(Done&& done, const char* what) {
    const gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
    // Wakes the loop now and then, so that a wait with nothing left to happen reaches its
    // deadline instead of blocking for good.
    const guint tick = g_timeout_add(
        100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done()) {
      if (g_get_monotonic_time() > deadline) fail(what);
      g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
  }

  // Prints "bench <name> ours=... base=... unit=KiB ratio=...".
  static void report(const char* name, long ours, long base);

 private:
  GSubprocess* xvfb_ = nullptr;
  GtkWidget* window_ = nullptr;
  corvanes::glib::Ref<viewer::connection::VyxConnectionViewer> viewer_;
};

}  // namespace bench
