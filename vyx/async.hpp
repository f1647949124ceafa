#pragma once

// The asynchronous bridge: every `_async`/`_finish` pair of the SDK is offered as a callback
// call and as a future.
//
// Callback form:
//   client.connect(token, target, cancellable, [](vyx::Result<void> result) { ... });
// The callback gets the value or the error exactly once, on the main context of the calling
// thread. The calling thread must own that context or be able to acquire it; a completion that
// arrives on another thread stops the process.
//
// Future form:
//   auto connected = co_await client.connect_future(token, target);
// The future keeps what the operation needs (a reference to the object, copies of the texts,
// references to the records) and a GCancellable of its own; nothing starts until it is first
// awaited, which must happen on the thread that owns the thread-default main context.
// Dropping a pending future cancels its GCancellable (operations that take one stop); a
// completion that still arrives is released unread.

#include <gio/gio.h>

#include <coroutine>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

#include "common/fatal.hpp"
#include "common/glib/rt/future.hpp"
#include "vyx/error.hpp"
#include "vyx/function.hpp"

namespace vyx {

// What an operation's callback receives.
template <class T>
using Callback = UniqueFunction<void(Result<T>)>;

namespace detail {

inline constexpr std::string_view kAsyncOffContext =
    "Async operations only allowed if the thread is owning the MainContext";
inline constexpr std::string_view kWrongThread = "Value accessed from different thread than where it was created";
inline constexpr std::string_view kSpawnOffContext =
    "Spawning futures only allowed if the thread is owning the MainContext";
inline constexpr std::string_view kSenderClosed = "Async operation sender was unexpectedly closed";
inline constexpr std::string_view kPolledFinished = "A finished future was polled again";

// The thread-default main context for the span of one start call: held when the calling
// thread owns it, acquired when nobody does, fatal when another thread owns it.
class MainContextAccess {
 public:
  MainContextAccess();
  ~MainContextAccess();
  MainContextAccess(const MainContextAccess&) = delete;
  MainContextAccess& operator=(const MainContextAccess&) = delete;

 private:
  GMainContext* context_;
  bool acquired_ = false;
};

// Stops the process unless the calling thread owns its thread-default main context.
void require_context_owner(std::string_view message);

// The identity of the thread that started an operation.
class ThreadGuard {
 public:
  ThreadGuard() noexcept : thread_(std::this_thread::get_id()) {}
  void check() const noexcept {
    if (std::this_thread::get_id() != thread_) corvanes::fatal(kWrongThread);
  }

 private:
  std::thread::id thread_;
};

// Converts what the SDK's finish function gives into the operation's result.
template <class T>
using Finish = Result<T> (*)(GObject* source, GAsyncResult* result);

// Result of a finish function that reports through its error slot only.
inline Result<void> void_result(GError* error) {
  if (error) return Error(error);
  return Result<void>();
}

// Result of a finish function that returns a new reference (or a new copy) with its error slot.
// A finish function that gives neither a value nor an error fails the operation rather than
// handing out an empty value.
template <class Owned>
Result<Owned> value_result(Owned value, GError* error, std::string_view finish_function) {
  if (error) return Error(error);
  if (!value) {
    return Error(G_IO_ERROR, G_IO_ERROR_FAILED,
                 std::string(finish_function).append(" gave neither a value nor an error"));
  }
  return Result<Owned>(std::move(value));
}

// What the SDK holds as the user data of one operation.
template <class T>
struct CallbackBox {
  Callback<T> callback;
  Finish<T> finish;
  ThreadGuard guard;
};

template <class T>
void completion_trampoline(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CallbackBox<T>> box(static_cast<CallbackBox<T>*>(data));
  Result<T> outcome = box->finish(source, result);
  box->guard.check();
  box->callback(std::move(outcome));
}

// The callback form: `start(trampoline, user_data)` calls the SDK's start function with the
// converted arguments, which live until it returns.
template <class T, class Start>
void start_async(Callback<T> callback, Finish<T> finish, Start&& start) {
  MainContextAccess access;
  auto* box = new CallbackBox<T>{std::move(callback), finish, ThreadGuard()};
  std::forward<Start>(start)(&completion_trampoline<T>, static_cast<gpointer>(box));
}

// The one-shot channel between a completion and the future that waits for it; built on the
// runtime's future state, which resumes the waiting coroutine from its own main context and
// ignores whatever arrives after the future was dropped.
template <class T>
class Channel final : public corvanes::rt::detail::FutureState<Result<T>> {
 public:
  bool closed() const noexcept { return closed_; }
  // The sending side went away without a result.
  void close() noexcept {
    if (!this->pending()) return;
    closed_ = true;
    this->finish();
  }

 private:
  bool closed_ = false;
};

// The sending side: delivers one result, or closes the channel when dropped without one.
template <class T>
class Sender {
 public:
  explicit Sender(Channel<T>* channel) noexcept : channel_(channel) { channel_->ref(); }
  Sender(Sender&& other) noexcept : channel_(std::exchange(other.channel_, nullptr)) {}
  Sender& operator=(Sender&&) = delete;
  Sender(const Sender&) = delete;
  ~Sender() {
    if (channel_) {
      channel_->close();
      channel_->unref();
    }
  }

  // A result that finds the future dropped is released here, unread.
  void send(Result<T> result) {
    Channel<T>* channel = std::exchange(channel_, nullptr);
    channel->complete(corvanes::Result<Result<T>>(std::move(result)));
    channel->unref();
  }

 private:
  Channel<T>* channel_;
};

}  // namespace detail

template <class T>
class [[nodiscard]] Future {
 public:
  // Starts the operation: the callback form with the future's cancellable (where the SDK
  // takes one) and the callback that completes the future.
  using Start = UniqueFunction<void(GCancellable*, Callback<T>)>;

  explicit Future(Start start)
      : start_(std::move(start)), channel_(new detail::Channel<T>()), closed_message_(detail::kSenderClosed) {}

  // A future of an operation that has started already and whose completion goes to
  // `channel` (one reference taken over); `closed_message` stops the process when the sending
  // side goes away without a result.
  Future(detail::Channel<T>* channel, std::string_view closed_message) noexcept
      : channel_(channel), closed_message_(closed_message) {}

  Future(Future&& other) noexcept
      : start_(std::move(other.start_)),
        channel_(std::exchange(other.channel_, nullptr)),
        closed_message_(other.closed_message_) {}
  Future& operator=(Future&& other) noexcept {
    if (this != &other) {
      reset();
      start_ = std::move(other.start_);
      channel_ = std::exchange(other.channel_, nullptr);
      closed_message_ = other.closed_message_;
    }
    return *this;
  }
  Future(const Future&) = delete;
  Future& operator=(const Future&) = delete;
  ~Future() { reset(); }

  // The future's own cancellable; cancelling it ends an operation that takes one.
  GCancellable* cancellable() const noexcept { return channel_ ? channel_->cancellable() : nullptr; }
  // Also cancels the future when `outer` is cancelled (see with_cancellable).
  void link_cancellable(GCancellable* outer) noexcept {
    if (channel_) channel_->link(outer);
  }
  bool started() const noexcept { return channel_ && !start_; }

  struct Awaiter {
    Future* future;
    bool await_ready() { return future->poll(); }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { future->channel_->suspend(waiter); }
    Result<T> await_resume() { return future->take(); }
  };
  // co_await yields the Result<T>; a future is awaited once.
  Awaiter operator co_await() & noexcept { return Awaiter{this}; }
  Awaiter operator co_await() && noexcept { return Awaiter{this}; }

 private:
  // Starts the operation on the first poll; answers whether the result is there.
  bool poll() {
    if (!channel_) corvanes::fatal(detail::kPolledFinished);
    if (start_) {
      detail::require_context_owner(detail::kSpawnOffContext);
      Start start = std::move(start_);
      start(channel_->cancellable(),
            [sender = detail::Sender<T>(channel_)](Result<T> result) mutable { sender.send(std::move(result)); });
    }
    return channel_->done();
  }

  Result<T> take() {
    if (channel_->closed()) corvanes::fatal(closed_message_);
    auto outcome = channel_->take();
    std::exchange(channel_, nullptr)->drop();
    if (!outcome.ok()) corvanes::fatal(outcome.error().message);
    return std::move(outcome).value();
  }

  void reset() noexcept {
    start_ = nullptr;
    if (detail::Channel<T>* channel = std::exchange(channel_, nullptr)) channel->drop();
  }

  Start start_;
  detail::Channel<T>* channel_ = nullptr;
  std::string_view closed_message_;
};

// `future`, also cancelled when `cancellable` is cancelled. Dropping the result cancels only
// the future's own cancellable, never `cancellable`.
template <class T>
Future<T> with_cancellable(GCancellable* cancellable, Future<T> future) {
  future.link_cancellable(cancellable);
  return future;
}

}  // namespace vyx
