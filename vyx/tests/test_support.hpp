#pragma once

// Helpers of the binding's tests: a fixture that resets the SDK stand-in and checks that no
// SDK object outlives a test, main-loop waits, a coroutine the test can destroy while it
// waits, and an owner of the main context for code that must run on the loop's thread.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "vyx-standin/control.h"
#include "vyx/async.hpp"
#include "vyx/error.hpp"

namespace vyx_test {

// A critical from GLib or the SDK means the binding misused an API: stop on it.
inline const bool criticals_are_fatal = [] {
  g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
  return true;
}();

// Iterates the global default context until `done()` holds; false when `timeout` passes first
// (a safety net, never a delay).
inline bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  bool timed_out = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
  g_source_set_callback(
      timer,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out, nullptr);
  g_source_attach(timer, nullptr);
  while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  return done();
}

inline void drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Holds the global default main context as its owner, as the loop's thread does while it
// dispatches.
class ContextOwner {
 public:
  ContextOwner() : acquired_(g_main_context_acquire(nullptr) != FALSE) {}
  ~ContextOwner() {
    if (acquired_) g_main_context_release(nullptr);
  }
  ContextOwner(const ContextOwner&) = delete;
  ContextOwner& operator=(const ContextOwner&) = delete;
  bool acquired() const { return acquired_; }

 private:
  bool acquired_;
};

// A coroutine that runs at once up to its first suspension and that the test may destroy
// while it waits (which drops whatever it awaits).
class Probe {
 public:
  struct promise_type {
    Probe get_return_object() { return Probe(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };

  Probe(Probe&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Probe& operator=(Probe&&) = delete;
  ~Probe() { reset(); }

  bool done() const { return !handle_ || handle_.done(); }
  void reset() {
    if (handle_) std::exchange(handle_, {}).destroy();
  }

 private:
  explicit Probe(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  std::coroutine_handle<promise_type> handle_;
};

// Awaits `future` and stores its result.
template <class T>
Probe await_into(vyx::Future<T> future, std::optional<vyx::Result<T>>* out) {
  auto result = co_await future;
  out->emplace(std::move(result));
}

// Every test starts from a reset stand-in and ends with every pending call completed and no SDK
// instance alive that it did not find.
class BindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vyx_standin_reset();
    drain();
    live_at_start_ = vyx_standin_live_count(nullptr);
  }

  void TearDown() override {
    vyx_standin_reset();
    EXPECT_TRUE(run_until([] { return vyx_standin_pending(nullptr) == 0; }));
    drain();
    char* live = vyx_standin_live_describe();
    EXPECT_EQ(vyx_standin_live_count(nullptr), live_at_start_) << "live: " << live;
    g_free(live);
  }

 private:
  guint live_at_start_ = 0;
};

// The last recorded call of an operation.
class LastCall {
 public:
  explicit LastCall(const char* operation) : call_(vyx_standin_get_last_call(operation)) {}
  ~LastCall() {
    if (call_) vyx_standin_call_unref(call_);
  }
  LastCall(const LastCall&) = delete;
  LastCall& operator=(const LastCall&) = delete;

  explicit operator bool() const { return call_ != nullptr; }
  VyxStandinCall* get() const { return call_; }
  // The argument's text form; absent for NULL.
  std::optional<std::string> arg(const char* name) const {
    const char* text = call_ ? vyx_standin_call_get_argument(call_, name) : nullptr;
    return text ? std::optional<std::string>(text) : std::nullopt;
  }
  VyxStandinCallState state() const { return vyx_standin_call_get_state(call_); }
  bool cancelled() const { return vyx_standin_call_was_cancelled(call_) != FALSE; }

 private:
  VyxStandinCall* call_;
};

// A regular expression that matches `line` as a whole line of the output.
inline std::string whole_line(const std::string& line) {
  std::string pattern = "(^|\n)";
  for (char c : line) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern + "\n";
}

}  // namespace vyx_test
