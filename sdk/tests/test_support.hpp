// Helpers shared by the tests of the SDK stand-in.
#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "vyx-standin/control.h"

namespace vyx_test {

// Iterates `context` (the thread-default one for NULL) until `done` holds or `timeout_ms` has
// passed; answers whether it holds. A periodic wake-up keeps each iteration short.
inline gboolean keep_ticking(gpointer) { return G_SOURCE_CONTINUE; }

inline bool wait_until(const std::function<bool()> &done, GMainContext *context = nullptr,
                       int timeout_ms = 10000) {
  if (!context) context = g_main_context_get_thread_default();
  if (!context) context = g_main_context_default();
  GSource *tick = g_timeout_source_new(10);
  g_source_set_callback(tick, keep_ticking, nullptr, nullptr);
  g_source_attach(tick, context);
  const gint64 deadline = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
  bool held = done();
  while (!held && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(context, TRUE);
    held = done();
  }
  g_source_destroy(tick);
  g_source_unref(tick);
  return held;
}

// Runs every source that is ready now.
inline void drain(GMainContext *context = nullptr) {
  if (!context) context = g_main_context_default();
  while (g_main_context_iteration(context, FALSE)) {
  }
}

// What one asynchronous call delivered to its callback.
struct Completion {
  int calls = 0;
  GThread *thread = nullptr;
  GMainContext *context = nullptr;
  GObject *source = nullptr;
  GAsyncResult *result = nullptr;

  Completion() = default;
  Completion(const Completion &) = delete;
  Completion &operator=(const Completion &) = delete;
  ~Completion() {
    if (result) g_object_unref(result);
  }

  static void callback(GObject *source, GAsyncResult *result, gpointer data) {
    auto *self = static_cast<Completion *>(data);
    ++self->calls;
    self->thread = g_thread_self();
    self->context = g_main_context_get_thread_default();
    self->source = source;
    if (self->result) g_object_unref(self->result);
    self->result = G_ASYNC_RESULT(g_object_ref(result));
  }

  bool wait(int timeout_ms = 10000) {
    return wait_until([this] { return calls > 0; }, nullptr, timeout_ms);
  }
};

// Owns one GError.
struct Error {
  GError *error = nullptr;
  Error() = default;
  Error(const Error &) = delete;
  Error &operator=(const Error &) = delete;
  ~Error() { g_clear_error(&error); }
  GError **out() {
    g_clear_error(&error);
    return &error;
  }
  bool matches(GQuark domain, int code) const { return g_error_matches(error, domain, code); }
};

// Every test starts from a reset stand-in, and ends with every pending call completed and no
// SDK instance left alive that it did not find.
class SdkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vyx_standin_reset();
    drain();
    live_at_start_ = vyx_standin_live_count(nullptr);
  }

  void TearDown() override {
    vyx_standin_reset();
    EXPECT_TRUE(wait_until([] { return vyx_standin_pending(nullptr) == 0; }));
    drain();
    char *live = vyx_standin_live_describe();
    EXPECT_EQ(vyx_standin_live_count(nullptr), live_at_start_) << "live: " << live;
    g_free(live);
  }

 private:
  guint live_at_start_ = 0;
};

// The last recorded call of an operation; released at the end of the statement's scope.
struct CallRef {
  VyxStandinCall *call = nullptr;
  explicit CallRef(VyxStandinCall *c) : call(c) {}
  CallRef(const CallRef &) = delete;
  CallRef &operator=(const CallRef &) = delete;
  ~CallRef() { vyx_standin_call_unref(call); }
  explicit operator bool() const { return call != nullptr; }
  const char *arg(const char *name) const { return vyx_standin_call_get_argument(call, name); }
  std::string str() const {
    char *text = vyx_standin_call_to_string(call);
    std::string s = text ? text : "";
    g_free(text);
    return s;
  }
};

inline CallRef last_call(const char *operation) {
  return CallRef(vyx_standin_get_last_call(operation));
}

}  // namespace vyx_test
