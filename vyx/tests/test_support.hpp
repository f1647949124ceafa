#pragma once

// Helpers of the binding's tests: a coroutine the test can destroy while it waits, and an owner
// of the main context for code that must run on the loop's thread. The stand-in fixture and the
// main-loop waits are the shared ones (tests/support); a critical stops every binding test (a
// critical from GLib or the SDK means the binding misused an API).

#include <glib.h>

#include <coroutine>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tests/support/fatal_criticals.hpp"
#include "vyx/async.hpp"
#include "vyx/error.hpp"

namespace vyx_test {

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
