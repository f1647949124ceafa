#pragma once

// Coroutine tasks on GLib main contexts.
//
//   rt::Task<int> count_lines(glib::Ref<GFile> file) { ...; co_return n; }
//   rt::Task<> run(glib::Ref<GFile> file) { auto n = co_await count_lines(file); ... }
//   rt::spawn_local(run(file));
//
// A Task starts when it is awaited, spawned or started by its owner (start()), and runs inline
// up to its first suspension; it resumes the task that awaits it when it finishes. Destroying a Task destroys its
// frame, and with it every future it was awaiting, which cancels them. Coroutines take parameters by value: a reference
// parameter would outlive its argument.

#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/fatal.hpp"

namespace corvanes::rt {

template <class T = void>
class Task;

namespace detail {

struct TaskPromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr exception;

  std::suspend_always initial_suspend() const noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> done) const noexcept {
      if (std::coroutine_handle<> next = done.promise().continuation) return next;
      return std::noop_coroutine();
    }
    void await_resume() const noexcept {}
  };
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { exception = std::current_exception(); }
};

template <class T>
struct TaskPromise : TaskPromiseBase {
  std::optional<T> value;

  Task<T> get_return_object() noexcept;
  template <class U = T>
  requires std::is_constructible_v<T, U&&>
  void return_value(U&& result) { value.emplace(std::forward<U>(result)); }
  T take() {
    if (exception) std::rethrow_exception(exception);
    return std::move(*value);
  }
};

template <>
struct TaskPromise<void> : TaskPromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void take() {
    if (exception) std::rethrow_exception(exception);
  }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  // Starts the task and yields its result; a task can be awaited once.
  struct Awaiter {
    Handle handle;
    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
      handle.promise().continuation = awaiting;
      return handle;
    }
    T await_resume() { return handle.promise().take(); }
  };
  Awaiter operator co_await() const noexcept {
    if (!handle_ || handle_.promise().continuation) fatal("A task was awaited twice");
    return Awaiter{handle_};
  }

  // Starts the task now, inline up to its first suspension, and leaves it with this Task (a
  // task its owner keeps, such as a watch held by a window): destroying the Task cancels
  // whatever it waits for. Nothing is resumed when it finishes, and its result is dropped.
  void start() {
    if (!handle_ || handle_.promise().continuation) fatal("A task was started twice");
    handle_.promise().continuation = std::noop_coroutine();
    handle_.resume();
  }
  // Whether the task has run to its end.
  bool done() const noexcept { return handle_ && handle_.done(); }

 private:
  friend promise_type;
  explicit Task(Handle handle) noexcept : handle_(handle) {}

  Handle handle_;
};

namespace detail {

template <class T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

// The coroutine that owns a spawned task; its frame frees itself when done.
struct Detached {
  struct promise_type {
    Detached get_return_object() noexcept { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_always initial_suspend() const noexcept { return {}; }
    std::suspend_never final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    [[noreturn]] void unhandled_exception() const noexcept;
  };
  std::coroutine_handle<promise_type> handle;
};

template <class T>
Detached run_detached(Task<T> task) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
  } else {
    [[maybe_unused]] auto result = co_await std::move(task);
  }
}

// Starts `handle` from an idle source on the thread-default context; destroys it instead when
// that source is destroyed before it ran.
void start_detached(std::coroutine_handle<> handle) noexcept;

}  // namespace detail

// Runs `task` on the thread-default main context of the calling thread, starting from that
// context's loop (never inside this call). The task keeps itself alive until it is done; its
// result is dropped. An exception escaping it is fatal.
template <class T>
void spawn_local(Task<T> task) {
  detail::start_detached(detail::run_detached(std::move(task)).handle);
}

}  // namespace corvanes::rt
