// "bench attempt_rss": resident memory of one process after 520 failed connection attempts on
// one connection viewer against the same process after 20 (KiB). Each attempt builds a new SDK
// client, makes it the widget's client and fails; the next attempt's client replaces it. A
// ratio near 1 means attempts leave nothing behind. Runs on its own Xvfb display with in-memory
// settings; the SDK stand-in answers every connect with an error.

#include "bench/connectionviewer/session_bench.hpp"
#include "vyx-standin/control.h"
#include "vyx/error.hpp"
#include "vyx/session_target.hpp"

namespace {

using viewer::connection::VyxConnectionViewer;

// One failed attempt: a new client made the widget's, its connect refused, the road ended.
void attempt(VyxConnectionViewer* viewer, bool& ended) {
  ended = false;
  vyx_standin_queue_error("vyx_client_connect_async", vyx_connection_error_quark(), 5, "no sessions");
  viewer->connect_to_target(vyx::SessionTarget::new_("bench-session", "bench-token"));
  bench::SessionBench::run_until([&] { return ended; }, "an attempt did not end");
  vyx_standin_clear_calls();
}

}  // namespace

int main() {
  bench::SessionBench session("bench_attempt_rss");
  VyxConnectionViewer* viewer = session.viewer();
  viewer->set_config(bench::SessionBench::websocket_config());
  bool ended = false;
  viewer->hooks().connect_failed = [&ended](VyxConnectionViewer*, const vyx::Client&, bool, const corvanes::Error&) {
    ended = true;
  };

  for (int i = 0; i < 20; ++i) attempt(viewer, ended);
  const long base = bench::rss_kib();
  for (int i = 0; i < 500; ++i) attempt(viewer, ended);
  const long ours = bench::rss_kib();
  if (vyx_standin_live_count("VyxClient") != 1) bench::fail("clients of failed attempts stayed alive");
  bench::SessionBench::report("attempt_rss", ours, base);
  return 0;
}
