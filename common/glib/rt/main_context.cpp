/*
 * Runs a callback once from an idle source on a chosen main context: post() hands a heap record to
 * the source, dispatch_posted() calls it inside a ThreadDefaultScope, and free_posted() releases
 * it whether or not it ran.
 */
#include "common/glib/rt/main_context.hpp"

namespace corvanes::rt::detail {

GMainContext* ref_current_context() noexcept { return g_main_context_ref_thread_default(); }

ThreadDefaultScope::ThreadDefaultScope(GMainContext* context) noexcept {
  GMainContext* current = g_main_context_get_thread_default();
  // GLib reports the global default as null, so it is resolved before comparing; otherwise a scope
  // on it would push needlessly.
  if (!current) current = g_main_context_default();
  if (context && context != current) {
    g_main_context_push_thread_default(context);
    pushed_ = context;
  }
}

ThreadDefaultScope::~ThreadDefaultScope() {
  if (pushed_) g_main_context_pop_thread_default(pushed_);
}

namespace {

struct Posted {
  void (*run)(gpointer);
  gpointer data;
  GDestroyNotify destroy;
  // Not a reference: the source lives in the context, and a reference would keep a context
  // that nobody runs any more alive through its own sources.
  GMainContext* context;
};

gboolean dispatch_posted(gpointer user_data) {
  auto* posted = static_cast<Posted*>(user_data);
  ThreadDefaultScope scope(posted->context);
  posted->run(posted->data);
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer user_data) {
  auto* posted = static_cast<Posted*>(user_data);
  if (posted->destroy) posted->destroy(posted->data);
  delete posted;
}

}  // namespace

GSource* post(GMainContext* context, void (*run)(gpointer data), gpointer data, GDestroyNotify destroy) noexcept {
  GSource* source = g_idle_source_new();
  // Idle sources start at priority 200; 0 puts a resume level with ordinary I/O and timeouts
  // instead of behind them.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_static_name(source, "corvanes::rt resume");
  auto* posted = new Posted{run, data, destroy, context};
  g_source_set_callback(source, &dispatch_posted, posted, &free_posted);
  g_source_attach(source, context);
  return source;
}

}  // namespace corvanes::rt::detail
