/*
 * Two ways to insist on owning the thread-default GLib main context: a scoped holder that may
 * acquire it, and a check that never does.
 */
#include "vyx/async.hpp"

namespace vyx::detail {

MainContextAccess::MainContextAccess() : context_(g_main_context_ref_thread_default()) {
  // Already owned here, so acquired_ stays false and the destructor only drops the reference.
  if (g_main_context_is_owner(context_)) return;
  if (!g_main_context_acquire(context_)) {
    g_main_context_unref(context_);
    corvanes::fatal(kAsyncOffContext);
  }
  acquired_ = true;
}

MainContextAccess::~MainContextAccess() {
  if (acquired_) g_main_context_release(context_);
  g_main_context_unref(context_);
}

void require_context_owner(std::string_view message) {
  GMainContext* context = g_main_context_ref_thread_default();
  const bool owner = g_main_context_is_owner(context);
  g_main_context_unref(context);
  if (!owner) corvanes::fatal(message);
}

}  // namespace vyx::detail
