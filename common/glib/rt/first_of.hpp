#pragma once

// The first of several futures or tasks to finish.
//
//   rt::Task<Result<void>> load_finished(glib::Ref<WebKitWebView> view) {
//     for (;;) {
//       auto changed = co_await rt::next_signal(view, "load-changed");
//       if (!changed) co_return changed.error();
//       if (!webkit_web_view_is_loading(view.get())) co_return Result<void>();
//     }
//   }
//
//   auto first = co_await rt::first_of(rt::sleep(30s), load_finished(view));
//   if (!first) co_return;                         // first_of itself was cancelled
//   if (first->index() == 0) { /* 30 seconds passed first */ }
//   else if (const Result<void>& loaded = std::get<1>(*first); !loaded) { /* loaded.error() */ }
//
// Each argument is an rt::Future<T>, whose slot holds its Result<T>, or an rt::Task<U>, whose
// slot holds its U (std::monostate for Task<void>); a task starts at once. The result is a
// std::variant of the slots whose index() is the winner: the first argument to finish, or
// the first in argument order among those finished already. The others are dropped the moment
// the winner is known: their cancellables cancelled, their timers and signal handlers
// removed, their tasks destroyed. Dropping the first_of future drops them all; cancelling its
// cancellable() does too and completes it with G_IO_ERROR_CANCELLED.

#include <array>
#include <coroutine>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/glib/rt/future.hpp"
#include "common/glib/rt/task.hpp"

namespace corvanes::rt {
namespace detail {

template <class A>
struct FirstOfSlot;
template <class T>
struct FirstOfSlot<Future<T>> {
  using type = Result<T>;
};
template <class U>
struct FirstOfSlot<Task<U>> {
  using type = std::conditional_t<std::is_void_v<U>, std::monostate, U>;
};

template <class A>
concept FirstOfArgument = requires {
  typename FirstOfSlot<A>::type;
};

// The coroutine that awaits one argument and reports its outcome; owned by the first_of state.
struct FirstOfDriver {
  struct promise_type {
    FirstOfDriver get_return_object() noexcept { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_always initial_suspend() const noexcept { return {}; }
    std::suspend_always final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    [[noreturn]] void unhandled_exception() const noexcept;
  };
  std::coroutine_handle<promise_type> handle;
};

template <class... Slots>
class FirstOfState final : public FutureState<std::variant<Slots...>> {
 public:
  using Value = std::variant<Slots...>;

  FirstOfState() noexcept { this->watch_cancellation(); }

  // Starts the arguments in order until one of them has won.
  template <class... As>
  void start(As... awaitables) {
    start_each(std::index_sequence_for<As...>{}, std::move(awaitables)...);
  }

 private:
  ~FirstOfState() override {
    for (auto& handle : drivers_)
      if (handle) handle.destroy();
  }

  template <std::size_t... I, class... As>
  void start_each(std::index_sequence<I...>, As... awaitables) {
    // Arguments never started are dropped with this call's parameters.
    ((this->pending() ? start_one<I>(std::move(awaitables)) : void()), ...);
  }

  template <std::size_t I, class A>
  void start_one(A awaitable) {
    drivers_[I] = drive<I>(this, std::move(awaitable)).handle;
    drivers_[I].resume();
  }

  template <std::size_t I, class A>
  static FirstOfDriver drive(FirstOfState* self, A awaitable) {
    // The finished argument goes before the outcome is reported (a task with its frame).
    if constexpr (std::is_same_v<A, Task<void>>) {
      co_await awaitable;
      { A finished = std::move(awaitable); }
      self->won<I>(std::monostate{});
    } else {
      auto outcome = co_await awaitable;
      { A finished = std::move(awaitable); }
      self->won<I>(std::move(outcome));
    }
  }

  template <std::size_t I, class Slot>
  void won(Slot slot) noexcept {
    if (!this->pending()) return;
    winner_ = I;
    this->complete(Result<Value>(Value(std::in_place_index<I>, std::move(slot))));
  }

  // Drops every argument but the winner, whose driver is still running (it goes with the state).
  void release_producer() noexcept override {
    for (std::size_t i = 0; i < drivers_.size(); ++i) {
      if (i == winner_ || !drivers_[i]) continue;
      std::exchange(drivers_[i], {}).destroy();
    }
  }

  std::array<std::coroutine_handle<FirstOfDriver::promise_type>, sizeof...(Slots)> drivers_{};
  std::size_t winner_ = sizeof...(Slots);
};

}  // namespace detail

// The slots' variant that awaiting first_of(As...) yields (inside a Result).
template <class... As>
using FirstOf = std::variant<typename detail::FirstOfSlot<As>::type...>;

template <detail::FirstOfArgument... As>
requires(sizeof...(As) > 0) Future<FirstOf<As...>> first_of(As... awaitables) {
  auto* state = new detail::FirstOfState<typename detail::FirstOfSlot<As>::type...>();
  Future<FirstOf<As...>> future(state);
  state->start(std::move(awaitables)...);
  return future;
}

}  // namespace corvanes::rt
