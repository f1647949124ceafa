#pragma once

// Internals of the rt:: runtime: where coroutines run and how they are woken.

#include <glib.h>

namespace corvanes::rt::detail {

// The thread-default main context of the calling thread (the global default when none was
// pushed), with a reference for the caller.
GMainContext* ref_current_context() noexcept;

// Makes `context` the thread-default context while it lives, unless it already is, so that
// code resumed from `context` starts its GIO operations and nested futures there.
class ThreadDefaultScope {
 public:
  explicit ThreadDefaultScope(GMainContext* context) noexcept;
  ~ThreadDefaultScope();
  ThreadDefaultScope(const ThreadDefaultScope&) = delete;
  ThreadDefaultScope& operator=(const ThreadDefaultScope&) = delete;

 private:
  GMainContext* pushed_ = nullptr;
};

// Calls run(data) once from a new idle source on `context`, never before the caller has
// returned to the loop; run is called with `context` as thread-default. `destroy` runs
// afterwards, or alone when the source is destroyed without running. Returns the source
// (with a reference for the caller).
GSource* post(GMainContext* context, void (*run)(gpointer data), gpointer data, GDestroyNotify destroy) noexcept;

}  // namespace corvanes::rt::detail
