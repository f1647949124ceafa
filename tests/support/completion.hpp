#pragma once

#include <gio/gio.h>

#include <chrono>

#include "tests/support/main_loop.hpp"

namespace corvanes::testing {

// What one asynchronous GIO-style call delivered to its callback: pass `Completion::callback`
// with the completion as its data.
struct Completion {
  int calls = 0;
  GThread* thread = nullptr;
  GMainContext* context = nullptr;  // the thread-default context of the callback's thread
  GObject* source = nullptr;
  GAsyncResult* result = nullptr;  // held until the completion goes or the next call

  Completion() = default;
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;
  ~Completion() {
    if (result) g_object_unref(result);
  }

  static void callback(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Completion*>(data);
    ++self->calls;
    self->thread = g_thread_self();
    self->context = g_main_context_get_thread_default();
    self->source = source;
    if (self->result) g_object_unref(self->result);
    self->result = G_ASYNC_RESULT(g_object_ref(result));
  }

  // Iterates the calling thread's default context until the callback has run.
  bool wait(std::chrono::milliseconds timeout = kWaitLimit) {
    return run_until([this] { return calls > 0; }, nullptr, timeout);
  }
};

}  // namespace corvanes::testing
