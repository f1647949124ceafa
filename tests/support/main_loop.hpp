#pragma once

// Waiting on a GLib main context. A wait iterates the context until the awaited condition holds;
// its time limit is only a safety net that turns a hang into a failed check, never a delay. Every
// limit is multiplied by the tests' time-out scale (time_scale.hpp).

#include <glib.h>

#include <chrono>
#include <utility>

#include "tests/support/time_scale.hpp"

namespace corvanes::testing {

// How long a wait goes on before it gives up, before the time-out scale.
inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(20);

// `context`, or for NULL the calling thread's default context: the one it pushed, else the
// global default one.
inline GMainContext* context_or_default(GMainContext* context) {
  if (!context) context = g_main_context_get_thread_default();
  return context ? context : g_main_context_default();
}

// Iterates `context` (see context_or_default) until `done()` holds, and answers true; answers
// false when `timeout` (times the time-out scale) passes first. A short periodic wake-up keeps
// every iteration brief, so a
// condition that another thread makes true is noticed too.
template <class Done>
bool run_until(Done&& done, GMainContext* context = nullptr, std::chrono::milliseconds timeout = kWaitLimit) {
  context = context_or_default(context);
  GSource* tick = g_timeout_source_new(10);
  g_source_set_callback(
      tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, context);
  const gint64 deadline =
      g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(scaled(timeout)).count();
  bool held = done();
  while (!held && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(context, TRUE);
    held = done();
  }
  g_source_destroy(tick);
  g_source_unref(tick);
  return held;
}

// The same on the calling thread's default context, with a time limit of its own.
template <class Done>
bool run_until(Done&& done, std::chrono::milliseconds timeout) {
  return run_until(std::forward<Done>(done), nullptr, timeout);
}

// Dispatches whatever is ready on `context` (see context_or_default) without blocking.
inline void drain(GMainContext* context = nullptr) {
  context = context_or_default(context);
  while (g_main_context_iteration(context, FALSE)) {
  }
}

}  // namespace corvanes::testing
