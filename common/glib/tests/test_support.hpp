#pragma once

#include <glib.h>

#include <chrono>

namespace corvanes::glib::testing {

// A critical from GLib or GTK means a helper misused an API: stop the test binary on it.
inline const bool criticals_are_fatal = [] {
  g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
  return true;
}();

// Iterates `context` (the global default for NULL) until `done()` holds. Returns false when
// `timeout` passes first: the safety net of every wait in these tests, never a delay.
template <class Done>
bool run_until(Done done, GMainContext* context = nullptr,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  bool timed_out = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
  g_source_set_callback(
      timer,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out, nullptr);
  g_source_attach(timer, context);
  while (!done() && !timed_out) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  return done();
}

// Dispatches whatever is ready on `context` without blocking.
inline void drain(GMainContext* context = nullptr) {
  while (g_main_context_iteration(context, FALSE)) {
  }
}

}  // namespace corvanes::glib::testing
