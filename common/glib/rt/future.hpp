#pragma once

// Awaitable results of asynchronous work on a GLib main context.
//
//   rt::Future<glib::Ref<GFileInputStream>> opened(
//       [file](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
//         g_file_read_async(file.get(), G_PRIORITY_DEFAULT, c, done, data);
//       },
//       [file](GAsyncResult* result, GError** error) {
//         return glib::adopt_ref(g_file_read_finish(file.get(), result, error));
//       });
//   auto stream = co_await opened;          // corvanes::Result<glib::Ref<GFileInputStream>>
//
// A Future starts its work when it is made (a deferred one, see make_deferred, when it is first
// awaited) and owns a GCancellable for it. Dropping a pending future (or destroying the task
// that awaits it) cancels that cancellable; whatever arrives afterwards is ignored. The
// awaiting coroutine is always resumed from an idle source on its own main context, never from
// inside the callback that delivered the result.
//
// One thread: a future is made, awaited and dropped on the thread that runs its context.

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <concepts>
#include <coroutine>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/fatal.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "common/result.hpp"

namespace corvanes::rt {
namespace detail {

// The heap state shared by a future and whatever completes it (the C callback's user data).
class FutureCore {
 public:
  FutureCore(const FutureCore&) = delete;
  FutureCore& operator=(const FutureCore&) = delete;

  void ref() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  void unref() noexcept {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  GCancellable* cancellable() const noexcept { return cancellable_.get(); }
  // The context the work was started on.
  GMainContext* context() const noexcept { return context_.get(); }
  // Neither completed nor dropped.
  bool pending() const noexcept { return !done_ && !dropped_; }
  bool done() const noexcept { return done_; }

  // Called at every co_await before anything else; a producer that starts late starts here.
  virtual void begin() noexcept {}
  // The awaiting coroutine; it is resumed on the calling thread's context once done.
  void suspend(std::coroutine_handle<> waiter) noexcept;
  // The future went away: cancels pending work, forgets the waiter, drops the future's reference.
  void drop() noexcept;
  // Cancels this future whenever `outer` is cancelled (until the future goes away).
  void link(GCancellable* outer) noexcept;

 protected:
  FutureCore() noexcept;
  virtual ~FutureCore();

  // For producers that do not watch the cancellable themselves (timers, signals): when it is
  // cancelled, fail with GIO's cancellation error.
  void watch_cancellation() noexcept;
  // Marks the result as present and schedules the waiter's resumption.
  void finish() noexcept;
  // Completes with `error` when still pending.
  virtual void fail(Error error) noexcept = 0;
  // Tears down the producer (timer, signal handler, stored callbacks); runs once done or dropped.
  virtual void release_producer() noexcept {}

 private:
  static gboolean on_cancelled(GCancellable* cancellable, gpointer data) noexcept;
  void resume_waiter() noexcept;
  void remove_cancel_source() noexcept;

  std::atomic<int> refs_{1};
  glib::Ref<GCancellable> cancellable_;
  glib::Unique<GMainContext> context_;
  glib::Unique<GMainContext> resume_context_;
  std::coroutine_handle<> waiter_;
  bool done_ = false;
  bool dropped_ = false;
  GSource* cancel_source_ = nullptr;
  std::vector<std::pair<glib::Ref<GCancellable>, gulong>> links_;
};

template <class T>
class FutureState : public FutureCore {
 public:
  // Stores the result unless the future is done or dropped.
  void complete(Result<T> result) noexcept {
    if (!pending()) return;
    result_.emplace(std::move(result));
    finish();
  }
  Result<T> take() {
    if (!result_) fatal("A future was awaited twice");
    Result<T> result = std::move(*result_);
    result_.reset();
    return result;
  }

 protected:
  void fail(Error error) noexcept override { complete(Result<T>(std::move(error))); }

 private:
  std::optional<Result<T>> result_;
};

template <class Finish>
concept FinishWithSource = std::invocable<Finish&, GObject*, GAsyncResult*, GError**>;
template <class Finish>
concept FinishWithoutSource = std::invocable<Finish&, GAsyncResult*, GError**>;

// A GAsyncResult operation: the callback's user data is this state (one reference), never the
// future itself.
template <class T, class Finish>
class AsyncOperation final : public FutureState<T> {
 public:
  explicit AsyncOperation(Finish finish) : finish_(std::move(finish)) {}

  static void on_ready(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    auto* self = static_cast<AsyncOperation*>(data);
    if (self->pending() && self->finish_) self->complete(self->call(source, result));
    self->unref();
  }

 private:
  decltype(auto) invoke(GObject* source, GAsyncResult* result, GError** error) {
    if constexpr (FinishWithSource<Finish>)
      return std::invoke(*finish_, source, result, error);
    else
      return std::invoke(*finish_, result, error);
  }

  Result<T> call(GObject* source, GAsyncResult* result) {
    glib::Unique<GError> error;
    if constexpr (std::is_void_v<T>) {
      static_cast<void>(invoke(source, result, error.out()));
      if (error) return Result<T>(Error::from_gerror(error.get()));
      return Result<T>();
    } else {
      T value = invoke(source, result, error.out());
      if (error) return Result<T>(Error::from_gerror(error.get()));
      return Result<T>(std::move(value));
    }
  }

  void release_producer() noexcept override { finish_.reset(); }

  std::optional<Finish> finish_;
};

}  // namespace detail

template <class T>
class [[nodiscard]] Future {
 public:
  // Starts a GAsyncResult operation now: start(cancellable, callback, user_data) begins it,
  // finish(result, error) or finish(source, result, error) collects its outcome as a T (its
  // return value is ignored for Future<void>); a set GError makes the result an Error with the
  // GError's domain, code and message. The finish function may run after the awaiting
  // coroutine is gone, so it must capture by value. It is not called once the future has been
  // dropped.
  template <class Start, class Finish>
  requires std::invocable<Start&, GCancellable*, GAsyncReadyCallback, gpointer> &&
      (detail::FinishWithSource<std::decay_t<Finish>> ||
       detail::FinishWithoutSource<std::decay_t<Finish>>)Future(Start&& start, Finish&& finish) {
    using Operation = detail::AsyncOperation<T, std::decay_t<Finish>>;
    auto* operation = new Operation(std::forward<Finish>(finish));
    state_ = operation;
    operation->ref();  // held by the pending callback
    start(operation->cancellable(), &Operation::on_ready, static_cast<gpointer>(operation));
  }

  // For producers in this runtime: takes over the state's first reference.
  explicit Future(detail::FutureState<T>* state) noexcept : state_(state) {}

  Future(Future&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  Future& operator=(Future&& other) noexcept {
    if (this != &other) {
      if (state_) state_->drop();
      state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
  }
  Future(const Future&) = delete;
  Future& operator=(const Future&) = delete;
  ~Future() {
    if (state_) state_->drop();
  }

  // The cancellable of the work; cancelling it completes the future with an error.
  GCancellable* cancellable() const noexcept { return state_ ? state_->cancellable() : nullptr; }
  bool done() const noexcept { return state_ && state_->done(); }

  // Also cancels this future when `outer` is cancelled (see with_cancellable).
  void link_cancellable(GCancellable* outer) noexcept {
    if (state_) state_->link(outer);
  }

  // co_await yields the Result<T>; a future can be awaited once.
  struct Awaiter {
    detail::FutureState<T>* state;
    bool await_ready() const noexcept { return state->done(); }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { state->suspend(waiter); }
    Result<T> await_resume() { return state->take(); }
  };
  Awaiter operator co_await() const noexcept {
    if (!state_) fatal("A moved-from future was awaited");
    state_->begin();  // starts a deferred future (see make_deferred)
    return Awaiter{state_};
  }

 private:
  detail::FutureState<T>* state_ = nullptr;
};

namespace detail {

template <class T>
class PromiseState : public FutureState<T> {
 public:
  explicit PromiseState(std::string_view broken_message) noexcept : broken_message_(broken_message) {}
  std::string_view broken_message() const noexcept { return broken_message_; }

 private:
  std::string_view broken_message_;
};

template <class T, class Start>
class DeferredState;

}  // namespace detail

// The producing side of a Future<T> that a callback or a queue completes by hand:
//
//   auto [future, promise] = rt::make_promise<int>();
//   start_counting([promise = std::move(promise)](int n) mutable { promise.set(n); });
//   auto count = co_await future;           // corvanes::Result<int>
//
// set() completes the future once; when the future was dropped already (which cancels its
// cancellable, see cancellable()), the result is released unread. A promise that goes away
// without a result while its future still waits is a programming error: the process stops
// with the promise's broken message. A promise is used on its future's thread.
template <class T>
class Promise {
 public:
  Promise(Promise&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  Promise& operator=(Promise&& other) noexcept {
    if (this != &other) {
      Promise gone(std::move(*this));
      state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
  }
  Promise(const Promise&) = delete;
  Promise& operator=(const Promise&) = delete;
  ~Promise() {
    if (!state_) return;
    detail::PromiseState<T>* state = std::exchange(state_, nullptr);
    const bool broken = state->pending();
    std::string_view message = state->broken_message();
    state->unref();
    if (broken) fatal(message);
  }

  // Completes the future; a promise is set once.
  void set(Result<T> result) {
    if (!state_) fatal("A promise was set twice");
    detail::PromiseState<T>* state = std::exchange(state_, nullptr);
    state->complete(std::move(result));
    state->unref();
  }
  // Whether the future still waits for the result (neither set nor dropped).
  bool pending() const noexcept { return state_ && state_->pending(); }
  // The future's cancellable, cancelled when the future is dropped.
  GCancellable* cancellable() const noexcept { return state_ ? state_->cancellable() : nullptr; }

 private:
  template <class U>
  friend std::pair<Future<U>, Promise<U>> make_promise(std::string_view broken_message);
  template <class U, class Start>
  friend class detail::DeferredState;
  explicit Promise(detail::PromiseState<T>* state) noexcept : state_(state) { state_->ref(); }

  detail::PromiseState<T>* state_;
};

// A future and the promise that completes it. `broken_message` (a text that lives as long as
// the program) stops the process when the promise goes away without a result.
template <class T>
std::pair<Future<T>, Promise<T>> make_promise(
    std::string_view broken_message = "A promise went away without a result") {
  auto* state = new detail::PromiseState<T>(broken_message);
  Promise<T> promise(state);
  return {Future<T>(state), std::move(promise)};
}

namespace detail {

// A promise whose producer starts at the future's first co_await.
template <class T, class Start>
class DeferredState final : public PromiseState<T> {
 public:
  DeferredState(Start start, std::string_view broken_message)
      : PromiseState<T>(broken_message), start_(std::move(start)) {}

  void begin() noexcept override {
    if (!start_) return;  // started already, or done or dropped
    if (g_cancellable_is_cancelled(this->cancellable())) {
      glib::Unique<GError> error;
      g_cancellable_set_error_if_cancelled(this->cancellable(), error.out());
      this->fail(Error::from_gerror(error.get()));  // releases `start` unrun
      return;
    }
    // What `start` captured goes when it returns; the promise carries what must last longer.
    Start start = std::move(*start_);
    start_.reset();
    std::invoke(std::move(start), Promise<T>(this));
  }

 private:
  void release_producer() noexcept override { start_.reset(); }

  std::optional<Start> start_;
};

}  // namespace detail

// A future whose work starts at its first co_await rather than when it is made:
//
//   auto removed = rt::make_deferred<void>([storage, item](rt::Promise<void> promise) {
//     remove_item(storage, item, [promise = std::move(promise)](Result<void> r) mutable {
//       promise.set(std::move(r));
//     });
//   });
//   ...
//   auto result = co_await removed;         // remove_item runs here, once
//
// `start(Promise<T>)` runs once, inside the first co_await of the future (first_of awaits its
// arguments when it is made, so it starts them then), on the awaiting thread; it gets the
// promise of the future, whose cancellable() is the future's. A future dropped before its
// first co_await never starts: `start` and everything it captured are released at once. A
// future whose cancellable was cancelled before its first co_await (with_cancellable, or its
// own cancellable()) never starts either: awaiting it yields G_IO_ERROR_CANCELLED at once.
// Otherwise the promise behaves as make_promise's, `broken_message` included.
template <class T, class Start>
requires std::invocable<std::decay_t<Start> &&, Promise<T>> Future<T> make_deferred(
    Start&& start, std::string_view broken_message = "A promise went away without a result") {
  return Future<T>(new detail::DeferredState<T, std::decay_t<Start>>(std::forward<Start>(start), broken_message));
}

// Completes after `duration` on the calling thread's context.
Future<void> sleep(std::chrono::milliseconds duration);

// Completes at the next emission of `detailed_signal` on `instance` (which it does not keep
// alive); completes with an error if the instance goes away first. An emission on another
// thread is handed over to this context's thread.
Future<void> next_signal(gpointer instance, const char* detailed_signal);

template <class T>
Future<void> next_signal(const glib::Ref<T>& instance, const char* detailed_signal) {
  return next_signal(static_cast<gpointer>(instance.get()), detailed_signal);
}

// `future`, also cancelled when `cancellable` is cancelled. Dropping the result cancels only
// the future's own cancellable, never `cancellable`.
template <class T>
Future<T> with_cancellable(GCancellable* cancellable, Future<T> future) {
  future.link_cancellable(cancellable);
  return future;
}

}  // namespace corvanes::rt
