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
// Future form, an rt::Future of the main-context runtime:
//   auto connected = co_await client.connect_future(token, target);
// Making the future starts nothing: it keeps what the operation needs (a reference to the
// object, its own copies of the texts, references to the records) and a GCancellable of its
// own. The first co_await starts the operation through the callback form, with that
// cancellable where the SDK takes one; it must happen on the thread that owns the
// thread-default main context (as inside a coroutine that the loop resumes), or the process
// stops. A future dropped before it was awaited never reaches the SDK. Dropping a pending
// future cancels its cancellable (operations that take one stop); a completion that still
// arrives is released unread. A future whose cancellable was cancelled before its first
// co_await (with_cancellable) is not started and yields G_IO_ERROR_CANCELLED.

#include <gio/gio.h>

#include <memory>
#include <string>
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

template <class T>
using Future = corvanes::rt::Future<T>;
using corvanes::rt::with_cancellable;

namespace detail {

inline constexpr std::string_view kAsyncOffContext =
    "Async operations only allowed if the thread is owning the MainContext";
inline constexpr std::string_view kWrongThread = "Value accessed from different thread than where it was created";
inline constexpr std::string_view kSpawnOffContext =
    "Spawning futures only allowed if the thread is owning the MainContext";
inline constexpr std::string_view kSenderClosed = "Async operation sender was unexpectedly closed";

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
  if (error) return take_error(error);
  return Result<void>();
}

// Result of a finish function that returns a new reference (or a new copy) with its error slot.
// A finish function that gives neither a value nor an error fails the operation rather than
// handing out an empty value.
template <class Owned>
Result<Owned> value_result(Owned value, GError* error, std::string_view finish_function) {
  if (error) return take_error(error);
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

// Fails an operation without reaching the SDK: `callback` receives `error` once, from the
// thread-default main context (never from inside the start call), as a completion would.
template <class T>
void fail_soon(Callback<T> callback, Error error) {
  MainContextAccess access;
  struct Pending {
    Callback<T> callback;
    Error error;
    ThreadGuard guard;
  };
  auto* pending = new Pending{std::move(callback), std::move(error), ThreadGuard()};
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        p->guard.check();
        p->callback(Result<T>(std::move(p->error)));
        return G_SOURCE_REMOVE;
      },
      pending, [](gpointer data) { delete static_cast<Pending*>(data); });
  GMainContext* context = g_main_context_ref_thread_default();
  g_source_attach(source, context);
  g_main_context_unref(context);
  g_source_unref(source);
}

// The error of a file or folder name that holds a NUL byte: the SDK would see only the part
// before it, which names another file.
inline Error nul_in_name(std::string_view name) {
  return Error(
      G_IO_ERROR, G_IO_ERROR_INVALID_FILENAME,
      std::string("The name \"").append(name.substr(0, name.find('\0'))).append("\" is cut short by a NUL byte"));
}

// The callback that completes a future through its promise.
template <class T>
Callback<T> completing(corvanes::rt::Promise<T> promise) {
  return Callback<T>([promise = std::move(promise)](Result<T> result) mutable { promise.set(std::move(result)); });
}

// A future whose operation `start(cancellable, callback)` starts at once (the upload, which
// answers its id when it is made): the callback form with the future's cancellable and a
// callback that completes the future. A callback dropped without being called stops the
// process with `broken_message` while the future waits.
template <class T, class Start>
Future<T> promise_future(Start&& start, std::string_view broken_message) {
  auto [future, promise] = corvanes::rt::make_promise<T>(broken_message);
  std::forward<Start>(start)(future.cancellable(), completing(std::move(promise)));
  return std::move(future);
}

// The future form of an operation: `start(cancellable, callback)` runs once, at the future's
// first co_await, on the thread that owns the thread-default main context (else the process
// stops); a future dropped unawaited never runs it. `start` owns what the operation needs (it
// outlives the caller's arguments): capture by value, never by reference.
template <class T, class Start>
Future<T> start_future(Start&& start) {
  return corvanes::rt::make_deferred<T>(
      [start = std::forward<Start>(start)](corvanes::rt::Promise<T> promise) mutable {
        require_context_owner(kSpawnOffContext);
        GCancellable* cancellable = promise.cancellable();
        std::move(start)(cancellable, completing(std::move(promise)));
      },
      kSenderClosed);
}

}  // namespace detail

}  // namespace vyx
