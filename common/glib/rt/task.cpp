/*
 * Starts a coroutine from a main-context source and settles who frees its frame: the coroutine
 * once it was resumed, the source's destroy callback otherwise.
 */
#include "common/glib/rt/task.hpp"

#include <fmt/format.h>
#include <glib.h>

#include "common/glib/rt/main_context.hpp"

namespace corvanes::rt::detail {

void Detached::promise_type::unhandled_exception() const noexcept {
  try {
    // Rethrows the exception in flight to reach its what() text.
    throw;
  } catch (const std::exception& error) {
    fatal(fmt::format("Unhandled exception in a spawned task: {}", error.what()));
  } catch (...) {
    fatal("Unhandled exception in a spawned task");
  }
}

namespace {

struct PendingStart {
  std::coroutine_handle<> handle;
  bool started = false;
};

}  // namespace

void start_detached(std::coroutine_handle<> handle) noexcept {
  GMainContext* context = ref_current_context();
  auto* pending = new PendingStart{handle};
  GSource* source = post(
      context,
      [](gpointer data) {
        auto* start = static_cast<PendingStart*>(data);
        // Set before resume(), because a coroutine that finishes inline has freed its frame when
        // the destroy callback reads this flag.
        start->started = true;
        start->handle.resume();
      },
      pending,
      [](gpointer data) {
        auto* start = static_cast<PendingStart*>(data);
        if (!start->started) start->handle.destroy();
        delete start;
      });
  g_source_unref(source);
  g_main_context_unref(context);
}

}  // namespace corvanes::rt::detail
