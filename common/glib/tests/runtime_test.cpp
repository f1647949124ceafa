/*
 * Runs the coroutine layer on real GLib main contexts. A Future pairs the start of an asynchronous
 * call with its finish function, a Task is a coroutine that waits to be started, and spawn_local
 * starts one from the loop; cancellation links, promises, deferred starts and races build on
 * these. A typical test spawns a task that awaits a future and stores the outcome through a
 * pointer, then iterates the loop with run_until until it appears, so the local behind the pointer
 * has to outlive the task. Many checks are about release: the test keeps its own reference to a
 * cancellable and expects the count to fall to 1.
 */
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/rt/first_of.hpp"
#include "common/glib/rt/future.hpp"
#include "common/glib/rt/task.hpp"
#include "common/glib/unique.hpp"
#include "tests/support/fatal_criticals.hpp"
#include "tests/support/main_loop.hpp"

namespace corvanes::rt {
namespace {

using namespace std::chrono_literals;
using corvanes::testing::drain;
using corvanes::testing::run_until;
using glib::Ref;
using glib::Unique;

// --- GIO operations on a real file ------------------------------------------------------------

class TempFile {
 public:
  // Makes a fresh directory, with the X characters replaced by GLib, and one file in it. Uses
  // EXPECT because the ASSERT macros return from the function, which a constructor does not allow.
  explicit TempFile(const std::string& contents) {
    Unique<GError> error;
    Unique<gchar> dir(g_dir_make_tmp("corvanes-rt-XXXXXX", error.out()));
    EXPECT_TRUE(dir) << (error ? error->message : "");
    dir_ = dir.get();
    path_ = dir_ + "/data.txt";
    EXPECT_TRUE(g_file_set_contents(path_.c_str(), contents.data(), static_cast<gssize>(contents.size()), nullptr));
  }
  ~TempFile() {
    // The file goes first, since g_rmdir removes only an empty directory.
    g_remove(path_.c_str());
    g_rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }
  // Names a path in the private directory where nothing is created, so opening it fails with a
  // not-found error.
  std::string missing() const { return dir_ + "/missing.txt"; }

 private:
  std::string dir_;
  std::string path_;
};

// The first callable starts the operation with the cancellable, callback and user data that the
// future supplies; the second turns the GAsyncResult into a value or sets the error. Both capture
// the GFile by value, which keeps it alive until the finish.
Future<Ref<GFileInputStream>> open_file(Ref<GFile> file) {
  return Future<Ref<GFileInputStream>>(
      [file](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        g_file_read_async(file.get(), G_PRIORITY_DEFAULT, cancellable, done, data);
      },
      [file](GAsyncResult* result, GError** error) {
        // The finish function returns a new reference, which is adopted without adding another; on
        // failure it returns null and sets error.
        return glib::adopt_ref(g_file_read_finish(file.get(), result, error));
      });
}

// The count is an upper limit, as a stream may deliver fewer bytes.
Future<Unique<GBytes>> read_bytes(Ref<GInputStream> stream, gsize count) {
  return Future<Unique<GBytes>>(
      [stream, count](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        g_input_stream_read_bytes_async(stream.get(), count, G_PRIORITY_DEFAULT, cancellable, done, data);
      },
      // The source-object form of the finish function.
      [](GObject* source, GAsyncResult* result, GError** error) {
        // GIO passes the stream itself as the source object, so this callable needs no capture to
        // reach it.
        return Unique<GBytes>(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error));
      });
}

// The path is taken by value because a coroutine keeps its parameters in its frame, while a
// reference could dangle across the awaits. An error at either step ends the task early with that
// error as its result.
Task<Result<std::string>> read_whole(std::string path) {
  auto file = glib::adopt_ref(g_file_new_for_path(path.c_str()));
  auto stream = co_await open_file(file);
  if (!stream) co_return stream.error();
  // A single read of at most 4096 bytes covers the short files these tests write.
  auto bytes = co_await read_bytes(stream->cast<GInputStream>(), 4096);
  if (!bytes) co_return bytes.error();
  gsize size = 0;
  auto* data = static_cast<const char*>(g_bytes_get_data(bytes->get(), &size));
  // Built from pointer and size, since the data in a GBytes has no terminating NUL.
  co_return std::string(data, size);
}

TEST(FutureTest, TaskAwaitsFileOperationsAndGetsTheirResults) {
  TempFile file("some contents\n");
  std::optional<Result<std::string>> outcome;
  // The closure is a temporary that is gone before the loop runs the coroutine, so a capture would
  // dangle. Parameters are moved into the frame, which is why spawned lambdas receive everything
  // as arguments.
  spawn_local([](std::string path, std::optional<Result<std::string>>* out) -> Task<> {
    auto result = co_await read_whole(path);
    out->emplace(std::move(result));
  }(file.path(), &outcome));
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }));
  ASSERT_TRUE(outcome->ok()) << outcome->error().message;
  EXPECT_EQ(outcome->value(), "some contents\n");
}

TEST(FutureTest, FailureCarriesTheGErrorsDomainCodeAndMessage) {
  TempFile file("x");
  std::string missing = file.missing();
  // The message GIO gives for the same failure, synchronously.
  Unique<GError> expected;
  auto gfile = glib::adopt_ref(g_file_new_for_path(missing.c_str()));
  EXPECT_FALSE(glib::adopt_ref(g_file_read(gfile.get(), nullptr, expected.out())));
  ASSERT_TRUE(expected);

  std::optional<Result<std::string>> outcome;
  spawn_local([](std::string path, std::optional<Result<std::string>>* out) -> Task<> {
    auto result = co_await read_whole(path);
    out->emplace(std::move(result));
  }(missing, &outcome));
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }));
  ASSERT_FALSE(outcome->ok());
  // Compared with the error GIO itself produced above, so the check holds in whatever language the
  // message comes.
  EXPECT_EQ(outcome->error().message, expected->message);
  EXPECT_TRUE(outcome->error().matches(expected->domain, expected->code));
  EXPECT_TRUE(outcome->error().matches(G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
}

// --- a controllable fake operation ------------------------------------------------------------

// Records what the future handed to the operation, so a test can complete it whenever it likes.
struct FakeOperation {
  // An own reference, so that a test can still inspect the cancellable after the future is gone.
  Ref<GCancellable> cancellable;
  GAsyncReadyCallback callback = nullptr;
  gpointer user_data = nullptr;
  // Set by both ways of completing; the destructor reads it to see whether the future's callback
  // is still owed.
  bool delivered = false;
  // Counts the finish calls: one for a delivered result, none for a future dropped before its
  // result came.
  int finish_calls = 0;

  FakeOperation() = default;
  // A copy would hold the same callback and user data and could deliver them a second time from
  // its destructor.
  FakeOperation(const FakeOperation&) = delete;
  // An operation always completes in the end; this releases what the future left with it.
  ~FakeOperation() {
    // The callback is null if start never ran, and then nothing is owed. Otherwise the answer is
    // sent from an idle, so the loop must run until the GTask reports completion; only then has
    // the callback received its user data.
    if (callback && !delivered) {
      auto task = complete(0);
      EXPECT_TRUE(run_until([&] { return g_task_get_completed(task.get()); }));
    }
  }

  // The future calls the first lambda as it is built, so the fields are filled when start returns.
  // That lambda only stores its arguments, which leaves the operation pending until complete or
  // complete_now. Both lambdas hold this, so the fake must outlive their use.
  Future<int> start() {
    return Future<int>(
        [this](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          cancellable = Ref<GCancellable>::retain(c);
          callback = cb;
          user_data = data;
        },
        [this](GAsyncResult* result, GError** error) {
          ++finish_calls;
          return static_cast<int>(g_task_propagate_int(G_TASK(result), error));
        });
  }

  // Delivers `value` through a GTask (from an idle, as GIO would); returns the task, whose
  // "completed" property tells when the callback has run.
  Ref<GTask> complete(int value) {
    delivered = true;
    auto task = glib::adopt_ref(g_task_new(nullptr, nullptr, callback, user_data));
    g_task_return_int(task.get(), value);
    return task;
  }

  // Calls the callback directly, from the caller's stack, as a C library may.
  void complete_now(int value) {
    delivered = true;
    // This GTask has no callback of its own; it only carries the value for g_task_propagate_int,
    // while the stored callback is called by hand on the caller's stack.
    auto task = glib::adopt_ref(g_task_new(nullptr, nullptr, nullptr, nullptr));
    g_task_return_int(task.get(), value);
    callback(nullptr, G_ASYNC_RESULT(task.get()), user_data);
  }
};

bool completed(const Ref<GTask>& task) { return g_task_get_completed(task.get()); }

TEST(FutureTest, ResultDeliveredBeforeTheAwaitIsTakenWithoutSuspending) {
  FakeOperation op;
  std::optional<int> got;
  // Shared between the test, which asks done() before anyone awaits, and the coroutine frame,
  // which awaits the same future later.
  auto future = std::make_shared<Future<int>>(op.start());
  auto task = op.complete(7);
  ASSERT_TRUE(run_until([&] { return completed(task); }));
  EXPECT_TRUE(future->done());
  spawn_local([](std::shared_ptr<Future<int>> f, std::optional<int>* out) -> Task<> {
    auto r = co_await *f;
    out->emplace(r.value());
  }(future, &got));
  ASSERT_TRUE(run_until([&] { return got.has_value(); }));
  EXPECT_EQ(*got, 7);
  // One finish call in total: taking the result at the await must not finish the operation again.
  EXPECT_EQ(op.finish_calls, 1);
}

TEST(FutureTest, DroppingAPendingFutureCancelsIt) {
  FakeOperation op;
  {
    auto future = op.start();
    ASSERT_TRUE(op.cancellable);
    // Still untouched while the future lives; its destructor at the closing brace is what cancels.
    // The operation stays unanswered to the end of the test, so the destructor of op delivers the
    // missing callback.
    EXPECT_FALSE(g_cancellable_is_cancelled(op.cancellable.get()));
  }
  EXPECT_TRUE(g_cancellable_is_cancelled(op.cancellable.get()));
}

TEST(FutureTest, DroppingAFinishedFutureCancelsNothing) {
  FakeOperation op;
  {
    auto future = op.start();
    auto task = op.complete(1);
    ASSERT_TRUE(run_until([&] { return completed(task); }));
  }
  EXPECT_FALSE(g_cancellable_is_cancelled(op.cancellable.get()));
  EXPECT_EQ(op.finish_calls, 1);
}

TEST(FutureTest, CompletionAfterTheDropDoesNothing) {
  FakeOperation op;
  { auto future = op.start(); }
  // The operation ignores the cancellation and completes later anyway.
  auto task = op.complete(5);
  ASSERT_TRUE(run_until([&] { return completed(task); }));
  // The callback did run, but the value 5 stays unread in its GTask, because a dropped future has
  // no use for the finish function.
  EXPECT_EQ(op.finish_calls, 0);
}

// Resetting the future cancels, and the handler answers from within that same call, so the
// callback arrives while the future is being destroyed. It must neither finish the operation nor
// touch state that is already gone.
TEST(FutureTest, CompletionDeliveredSynchronouslyByTheCancelDoesNothing) {
  FakeOperation op;
  auto future = std::make_optional(op.start());
  // An operation that reports its cancellation from inside g_cancellable_cancel.
  g_signal_connect(op.cancellable.get(), "cancelled",
                   G_CALLBACK(+[](GCancellable*, FakeOperation* fake) { fake->complete_now(1); }), &op);
  future.reset();
  EXPECT_EQ(op.finish_calls, 0);
}

// A coroutine that owns the task it awaits; destroying it destroys that task's frame.
struct Owner {
  struct promise_type {
    Owner get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
    // The body runs as soon as the coroutine is called, so own_task has already started its task
    // and reached the await when it returns.
    std::suspend_never initial_suspend() noexcept { return {}; }
    // Stays suspended at the end so that the frame lasts until the Owner destroys it. Without this
    // suspension the frame would free itself and the handle would point at released memory.
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
  Owner(std::coroutine_handle<promise_type> h) : handle(h) {}
  // Empties the source handle, so only one Owner destroys the frame.
  Owner(Owner&& other) noexcept : handle(std::exchange(other.handle, {})) {}
  ~Owner() {
    if (handle) handle.destroy();
  }
  std::coroutine_handle<promise_type> handle;
};

// The task is a by-value parameter and lives in this frame. Destroying the Owner therefore takes
// down the awaited task's frame and, in it, the pending Future, whose destructor cancels the
// operation.
Owner own_task(Task<int> task, bool* finished) {
  co_await std::move(task);
  *finished = true;
}

Task<int> await_fake(FakeOperation* op) {
  // A failed result becomes -1, so the task yields a plain int in either case.
  auto r = co_await op->start();
  co_return r.value_or(-1);
}

TEST(FutureTest, DestroyingTheAwaitingTaskCancelsAndTheLateResultIsIgnored) {
  FakeOperation op;
  bool finished = false;
  {
    Owner owner = own_task(await_fake(&op), &finished);
    ASSERT_TRUE(op.cancellable);  // the task ran up to its await
    EXPECT_FALSE(g_cancellable_is_cancelled(op.cancellable.get()));
  }
  EXPECT_TRUE(g_cancellable_is_cancelled(op.cancellable.get()));
  // The answer comes after both frames are gone. It must not resume a destroyed coroutine, which
  // is why the flag and the finish count are checked after draining the loop.
  auto task = op.complete(3);
  ASSERT_TRUE(run_until([&] { return completed(task); }));
  drain();
  EXPECT_FALSE(finished);
  EXPECT_EQ(op.finish_calls, 0);
}

TEST(FutureTest, WakeUpWaitsForTheLoopAfterTheCallbackReturned) {
  FakeOperation op;
  bool resumed = false;
  spawn_local([](FakeOperation* fake, bool* flag) -> Task<> {
    auto r = co_await fake->start();
    *flag = r.ok();
  }(&op, &resumed));
  // spawn_local only schedules the task, so the callback is null until the loop has run it up to
  // its await.
  ASSERT_TRUE(run_until([&] { return op.callback != nullptr; }));
  // Runs the callback on this very stack. The task must not resume inside it, since a C library
  // may still be working with its own state when the callback returns; the flag changes only once
  // the loop is iterated.
  op.complete_now(9);
  EXPECT_FALSE(resumed);
  ASSERT_TRUE(run_until([&] { return resumed; }));
}

// --- with_cancellable -------------------------------------------------------------------------

TEST(WithCancellableTest, OuterCancellationCancelsTheFuture) {
  auto outer = glib::adopt_ref(g_cancellable_new());
  std::optional<Result<void>> outcome;
  spawn_local([](Ref<GCancellable> c, std::optional<Result<void>>* out) -> Task<> {
    // 60 seconds is far longer than the test should take, so the outcome has to come from the
    // cancellation and not from the timer.
    auto r = co_await with_cancellable(c.get(), sleep(60s));
    out->emplace(std::move(r));
  }(outer, &outcome));
  // Lets the task start and reach its await, so that the cancellation meets a waiting future.
  drain();
  EXPECT_FALSE(outcome);
  g_cancellable_cancel(outer.get());
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }));
  ASSERT_FALSE(outcome->ok());
  EXPECT_TRUE(outcome->error().matches(G_IO_ERROR, G_IO_ERROR_CANCELLED));
}

TEST(WithCancellableTest, AnAlreadyCancelledOuterCancellableCancelsAtOnce) {
  FakeOperation op;
  auto outer = glib::adopt_ref(g_cancellable_new());
  g_cancellable_cancel(outer.get());
  // The outer cancellable emitted its signal before this link existed and will not do so again, so
  // the link has to look at its state as well.
  auto future = with_cancellable(outer.get(), op.start());
  EXPECT_TRUE(g_cancellable_is_cancelled(op.cancellable.get()));
}

TEST(WithCancellableTest, DroppingTheFutureLeavesTheOuterCancellableAlone) {
  FakeOperation op;
  auto outer = glib::adopt_ref(g_cancellable_new());
  { auto future = with_cancellable(outer.get(), op.start()); }
  EXPECT_TRUE(g_cancellable_is_cancelled(op.cancellable.get()));
  EXPECT_FALSE(g_cancellable_is_cancelled(outer.get()));
  // Answering the operation makes it give up what it still held of the future, so the count below
  // is not raised by a pending callback.
  auto task = op.complete(0);
  ASSERT_TRUE(run_until([&] { return completed(task); }));
  // With the future's state gone, only a link left on `outer` could still hold its cancellable.
  EXPECT_EQ(G_OBJECT(op.cancellable.get())->ref_count, 1u);
}

// --- sleep and next_signal --------------------------------------------------------------------

TEST(SleepTest, ResumesAfterTheDurationAndNotBefore) {
  std::optional<gint64> elapsed_us;
  spawn_local([](std::optional<gint64>* out) -> Task<> {
    gint64 start = g_get_monotonic_time();
    auto r = co_await sleep(30ms);
    EXPECT_TRUE(r.ok());
    out->emplace(g_get_monotonic_time() - start);
  }(&elapsed_us));
  ASSERT_TRUE(run_until([&] { return elapsed_us.has_value(); }));
  // 30 ms is 30000 in the microseconds of the monotonic clock. There is no upper limit, because a
  // busy machine may resume the task later.
  EXPECT_GE(*elapsed_us, 30000);
}

TEST(SleepTest, DroppingASleepReleasesEverything) {
  Ref<GCancellable> cancellable;
  {
    auto pending = sleep(60s);
    cancellable = Ref<GCancellable>::retain(pending.cancellable());
  }
  EXPECT_TRUE(g_cancellable_is_cancelled(cancellable.get()));
  // The timer and the cancellation watch held the state, and the state this cancellable.
  EXPECT_EQ(G_OBJECT(cancellable.get())->ref_count, 1u);
}

TEST(SleepTest, CancellingTheFuturesOwnCancellableEndsTheSleep) {
  std::optional<Result<void>> outcome;
  // The test has to reach the cancellable while the task awaits the same future, so both hold it
  // through the shared pointer. The coroutine's double star goes through the pointer and then the
  // optional.
  auto future = std::make_shared<std::optional<Future<void>>>(sleep(60s));
  spawn_local([](std::shared_ptr<std::optional<Future<void>>> f, std::optional<Result<void>>* out) -> Task<> {
    auto r = co_await **f;
    out->emplace(std::move(r));
  }(future, &outcome));
  drain();
  // Cancels from outside without dropping the future, so the waiting task has to be resumed with
  // an error instead of being left asleep.
  g_cancellable_cancel((*future)->cancellable());
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }));
  EXPECT_TRUE(outcome->error().matches(G_IO_ERROR, G_IO_ERROR_CANCELLED));
}

TEST(NextSignalTest, ResolvesAtTheNextEmissionFromTheLoopNotFromTheEmission) {
  auto action = glib::adopt_ref(g_simple_action_new("go", nullptr));
  // Goes to 1 just before the await, then to 2 on success or -1 on failure.
  int stage = 0;
  spawn_local([](Ref<GSimpleAction> a, int* out) -> Task<> {
    *out = 1;
    auto r = co_await next_signal(a, "activate");
    *out = r.ok() ? 2 : -1;
  }(action, &stage));
  ASSERT_TRUE(run_until([&] { return stage == 1; }));
  g_action_activate(G_ACTION(action.get()), nullptr);
  EXPECT_EQ(stage, 1);  // still waiting: never resumed inside the signal emission
  ASSERT_TRUE(run_until([&] { return stage == 2; }));
  // The handler is gone after the first emission.
  EXPECT_FALSE(g_signal_has_handler_pending(action.get(), g_signal_lookup("activate", G_TYPE_SIMPLE_ACTION), 0, FALSE));
}

TEST(NextSignalTest, DetailedSignalsAndIgnoredReturnValues) {
  auto action = glib::adopt_ref(g_simple_action_new("go", nullptr));
  bool enabled_changed = false;
  spawn_local([](Ref<GSimpleAction> a, bool* out) -> Task<> {
    auto r = co_await next_signal(a, "notify::enabled");
    *out = r.ok();
  }(action, &enabled_changed));
  drain();
  // Emits notify with the detail "state". A future for "notify::enabled" must let it pass and go
  // on waiting.
  g_object_notify(G_OBJECT(action.get()), "state");  // another detail
  drain();
  EXPECT_FALSE(enabled_changed);
  // A simple action starts out enabled, so switching it off is a real change and emits the
  // notification.
  g_simple_action_set_enabled(action.get(), FALSE);
  ASSERT_TRUE(run_until([&] { return enabled_changed; }));
}

TEST(NextSignalTest, FailsWhenTheObjectGoesAwayFirst) {
  auto action = glib::adopt_ref(g_simple_action_new("go", nullptr));
  std::optional<Result<void>> outcome;
  // Takes a plain pointer on purpose: a Ref in the coroutine frame would keep the action alive,
  // and the object could not go away first.
  spawn_local([](GObject* a, std::optional<Result<void>>* out) -> Task<> {
    auto r = co_await next_signal(a, "activate");
    out->emplace(std::move(r));
  }(action.object(), &outcome));
  // The task has to run up to next_signal before the action is released; otherwise it would start
  // with a pointer to an object that no longer exists.
  drain();
  action.reset();
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }));
  ASSERT_FALSE(outcome->ok());
  EXPECT_EQ(outcome->error().message, "The object went away before emitting activate");
}

TEST(NextSignalTest, DroppingDisconnects) {
  auto action = glib::adopt_ref(g_simple_action_new("go", nullptr));
  guint activate = g_signal_lookup("activate", G_TYPE_SIMPLE_ACTION);
  {
    auto future = next_signal(action, "activate");
    // Nobody awaits this future, so the handler is connected by the call to next_signal itself and
    // removed by the drop.
    EXPECT_TRUE(g_signal_has_handler_pending(action.get(), activate, 0, FALSE));
  }
  EXPECT_FALSE(g_signal_has_handler_pending(action.get(), activate, 0, FALSE));
}

// Runs `body` on a new thread that owns a context of its own (pushed as thread-default) and
// iterates it until `done`.
template <class Body>
void on_worker_thread(Body body) {
  // The context is thread-default only between push and pop, so whatever body spawns belongs to
  // it. The join comes before the return, which lets body capture the caller's locals by
  // reference.
  std::thread worker([&] {
    Unique<GMainContext> context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    body(context.get());
    g_main_context_pop_thread_default(context.get());
  });
  worker.join();
}

TEST(ThreadAffinityTest, SleepAndNextSignalResumeOnTheContextsThread) {
  auto action = glib::adopt_ref(g_simple_action_new("go", nullptr));
  // Needs no lock, since it is written on the worker and read here only after on_worker_thread has
  // joined it.
  GThread* worker_thread = nullptr;
  std::vector<GThread*> resumed_on;
  bool waiting_for_signal = false;
  bool done = false;

  // Declared outside the body because it is started on the worker and joined here after the worker
  // has ended.
  std::thread emitter;
  on_worker_thread([&](GMainContext* context) {
    worker_thread = g_thread_self();
    spawn_local([](Ref<GSimpleAction> a, std::vector<GThread*>* seen, bool* waiting, bool* finished) -> Task<> {
      auto slept = co_await sleep(5ms);
      EXPECT_TRUE(slept.ok());
      seen->push_back(g_thread_self());
      // Connects the handler before the waiting flag is set. The other thread emits only after
      // seeing that flag through run_until, so the emission cannot come before the handler.
      auto signal = next_signal(a, "activate");
      *waiting = true;
      auto emitted = co_await signal;
      EXPECT_TRUE(emitted.ok());
      seen->push_back(g_thread_self());
      *finished = true;
    }(action, &resumed_on, &waiting_for_signal, &done));
    // The signal comes from another thread once the task waits for it.
    EXPECT_TRUE(run_until([&] { return waiting_for_signal; }, context));
    emitter = std::thread([&] { g_action_activate(G_ACTION(action.get()), nullptr); });
    EXPECT_TRUE(run_until([&] { return done; }, context));
  });
  emitter.join();
  // Two entries are expected: one after the sleep and one after the signal that a different thread
  // emitted. Both must name the worker's thread.
  ASSERT_EQ(resumed_on.size(), 2u);
  for (GThread* thread : resumed_on) EXPECT_EQ(thread, worker_thread);
}

TEST(ThreadAffinityTest, TasksRunWithTheirContextAsThreadDefault) {
  // Spawned on a context that is not the thread-default one while it runs: the GIO
  // operations the task starts must still report back to that context.
  TempFile file("context data");
  Unique<GMainContext> context(g_main_context_new());
  std::optional<Result<std::string>> outcome;
  // Pushed only around spawn_local, which takes the context from here. It is popped again before
  // the task first runs, which happens inside run_until.
  g_main_context_push_thread_default(context.get());
  spawn_local([](std::string path, std::optional<Result<std::string>>* out) -> Task<> {
    auto r = co_await read_whole(path);
    out->emplace(std::move(r));
  }(file.path(), &outcome));
  g_main_context_pop_thread_default(context.get());
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }, context.get()));
  ASSERT_TRUE(outcome->ok());
  EXPECT_EQ(outcome->value(), "context data");
}

// --- cancellation of every producer -----------------------------------------------------------

bool cancelled_error(const Error& error) { return error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// Reads the count directly; 1 means that the caller's own reference is the last one left.
guint ref_count(const Ref<GCancellable>& cancellable) { return G_OBJECT(cancellable.get())->ref_count; }

// Awaits `future` from a spawned task; `act` runs once the task waits for it.
template <class T, class Act>
std::optional<Result<T>> await_after(Future<T> future, Act act) {
  // Shared with the task, so that its final write still has a valid target if run_until gives up
  // and this function returns first.
  auto outcome = std::make_shared<std::optional<Result<T>>>();
  spawn_local([](Future<T> f, std::shared_ptr<std::optional<Result<T>>> out) -> Task<> {
    auto r = co_await f;
    out->emplace(std::move(r));
  }(std::move(future), outcome));
  drain();
  // Shows that the outcome comes from act and not from a future that had finished by itself.
  EXPECT_FALSE(outcome->has_value()) << "finished before it was acted on";
  act();
  EXPECT_TRUE(run_until([&] { return outcome->has_value(); }));
  // Still empty if the future never finished, which is why callers test the optional before
  // reading the Result in it.
  return std::move(*outcome);
}

// Every kind of future, each with the check that its producer has let go of everything: the
// timer, the signal handler, the pending stream read.
class ProducerTest : public ::testing::Test {
 protected:
  // The stream is told to close the read end itself, and the destructor closes the write end.
  // Nothing is written to the pipe, so a read gets neither data nor an end of file and stays
  // pending until it is cancelled.
  ProducerTest() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    reader_ = Ref<GInputStream>::adopt(g_unix_input_stream_new(fds[0], TRUE));
    writer_fd_ = fds[1];
  }
  ~ProducerTest() override { close(writer_fd_); }

  bool no_handler() const { return !g_signal_has_handler_pending(action_.get(), activate_, 0, FALSE); }
  bool no_read() const { return !g_input_stream_has_pending(reader_.get()); }

  // Calls check(name, future, released) for each producer.
  template <class Check>
  void for_each_producer(Check check) {
    // A sleep leaves nothing to inspect but the count on its cancellable, which the callers check
    // themselves, so its own condition is simply true.
    check("sleep", sleep(60s), [] { return true; });
    check("next_signal", next_signal(action_, "activate"), [this] { return no_handler(); });
    // A GInputStream allows one pending operation at a time, and the race below reads from the
    // same stream, so this read must be fully released before the next check starts.
    check("GIO stream read", read_bytes(reader_, 16), [this] { return no_read(); });
    // Made separately so that its cancellable can be kept: the race's release condition then
    // covers the inner sleep along with the handler and the read.
    auto timer = sleep(60s);
    auto timer_cancellable = Ref<GCancellable>::retain(timer.cancellable());
    check("first_of", first_of(std::move(timer), next_signal(action_, "activate"), read_bytes(reader_, 16)),
          [this, &timer_cancellable] { return no_handler() && no_read() && ref_count(timer_cancellable) == 1; });
  }

  Ref<GSimpleAction> action_ = glib::adopt_ref(g_simple_action_new("go", nullptr));
  // Must stay below action_: the signal is registered when the class is initialised, which making
  // the first instance brings about.
  guint activate_ = g_signal_lookup("activate", G_TYPE_SIMPLE_ACTION);
  Ref<GInputStream> reader_;
  int writer_fd_ = -1;
};

TEST_F(ProducerTest, CancellingTheFuturesCancellableFailsItAsCancelledAndReleasesTheProducer) {
  for_each_producer([](const char* name, auto future, auto released) {
    SCOPED_TRACE(name);
    // Retained before the move, because the moved-from future can no longer be asked for it.
    auto own = Ref<GCancellable>::retain(future.cancellable());
    auto outcome = await_after(std::move(future), [&] { g_cancellable_cancel(own.get()); });
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->ok());
    EXPECT_TRUE(cancelled_error(outcome->error()))
        << outcome->error().message << " (" << g_quark_to_string(outcome->error().domain) << " "
        << outcome->error().code << ")";
    // The state (which holds the cancellable) is gone once the awaiting task is.
    EXPECT_TRUE(run_until([&] { return released() && ref_count(own) == 1; }));
  });
}

// Cancels through the outer cancellable, but judges the release by the future's own one, since
// that is what the producer and the state hold.
TEST_F(ProducerTest, AnOuterCancellableFailsItAsCancelled) {
  for_each_producer([](const char* name, auto future, auto released) {
    SCOPED_TRACE(name);
    auto outer = glib::adopt_ref(g_cancellable_new());
    auto own = Ref<GCancellable>::retain(future.cancellable());
    auto outcome =
        await_after(with_cancellable(outer.get(), std::move(future)), [&] { g_cancellable_cancel(outer.get()); });
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->ok());
    EXPECT_TRUE(cancelled_error(outcome->error())) << outcome->error().message;
    EXPECT_TRUE(run_until([&] { return released() && ref_count(own) == 1; }));
  });
}

TEST_F(ProducerTest, DroppingCancelsAndReleasesTheProducer) {
  for_each_producer([](const char* name, auto future, auto released) {
    SCOPED_TRACE(name);
    auto own = Ref<GCancellable>::retain(future.cancellable());
    // Guards the test itself: if both conditions already held, the check after the drop would
    // prove nothing. For the sleep only the count can make this false.
    EXPECT_FALSE(released() && ref_count(own) == 1) << "released before the drop";
    { auto dropped = std::move(future); }
    EXPECT_TRUE(g_cancellable_is_cancelled(own.get()));
    // Iterates the loop instead of checking at once, because a cancelled stream read ends through
    // its callback and not inside the drop.
    EXPECT_TRUE(run_until([&] { return released() && ref_count(own) == 1; }));
  });
}

// --- make_promise -----------------------------------------------------------------------------

TEST(PromiseTest, SettingCompletesTheFutureFromTheLoop) {
  auto [future, promise] = make_promise<std::string>();
  EXPECT_TRUE(promise.pending());
  // The promise stops being pending as soon as it is set, while the waiting task gets the value
  // when the loop runs.
  auto outcome = await_after(std::move(future), [&promise] {
    promise.set(std::string("value"));
    EXPECT_FALSE(promise.pending());
  });
  ASSERT_TRUE(outcome && outcome->ok());
  EXPECT_EQ(outcome->value(), "value");
}

TEST(PromiseTest, AResultForADroppedFutureIsReleasedUnread) {
  auto [future, promise] = make_promise<Ref<GObject>>();
  auto cancellable = Ref<GCancellable>::retain(future.cancellable());
  { auto dropped = std::move(future); }
  // With the future gone nobody waits any more, so the promise no longer counts as pending
  // although it was never set.
  EXPECT_FALSE(promise.pending());
  EXPECT_TRUE(g_cancellable_is_cancelled(cancellable.get()));
  auto* late = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
  // GObject sets the variable to null when the object is finalised, so a null after the set proves
  // that the unread value was released.
  g_object_add_weak_pointer(late, reinterpret_cast<gpointer*>(&late));
  promise.set(Ref<GObject>::adopt(late));
  EXPECT_EQ(late, nullptr) << "the late value was kept";
  EXPECT_EQ(ref_count(cancellable), 1u);
}

void drop_a_waited_promise() {
  // The promise is moved into an inner scope and dies there while made.first, the future, is still
  // alive; that order is the one that must abort.
  auto made = make_promise<int>("The producer lost its callback");
  { auto lost = std::move(made.second); }
}

void set_a_promise_twice() {
  // The future stays alive in made.first during both calls, so the second set meets a future that
  // already has its result.
  auto made = make_promise<void>();
  made.second.set(Result<void>());
  made.second.set(Result<void>());
}

TEST(PromiseDeathTest, APromiseDroppedWhileItsFutureWaitsStops) {
  EXPECT_DEATH(drop_a_waited_promise(), "The producer lost its callback");
  EXPECT_DEATH(set_a_promise_twice(), "A promise was set twice");
  // Once the future is gone nobody waits: dropping the promise then is fine.
  auto [future, promise] = make_promise<int>("never");
  { auto dropped = std::move(future); }
  { auto lost = std::move(promise); }
}

// --- first_of ---------------------------------------------------------------------------------

// Counts the destruction of a task's frame.
struct FrameProbe {
  int* destroyed;
  // A copy would be counted too when it dies, so tests pass the probe in a shared_ptr that goes
  // away with the task's frame.
  ~FrameProbe() { ++*destroyed; }
};

// The probe is there only to die with this frame. The result is a bare string and not a Result, so
// a failed wait comes back as the error's message.
Task<std::string> text_after_signal(Ref<GSimpleAction> action, std::shared_ptr<FrameProbe> probe) {
  static_cast<void>(probe);
  auto r = co_await next_signal(action, "activate");
  co_return r.ok() ? std::string("activated") : r.error().message;
}

// The sign-in page watch in small: a task that waits for a state reached after some emissions.
Task<Result<void>> enabled_again(Ref<GSimpleAction> action) {
  for (;;) {
    // One next_signal covers one emission, so each round asks for a fresh one. The state is read
    // at the wake-up, which may come after further changes, so the task judges the present value
    // and not the one at the emission.
    auto changed = co_await next_signal(action, "notify::enabled");
    if (!changed) co_return changed.error();
    if (g_action_get_enabled(G_ACTION(action.get()))) co_return Result<void>();
  }
}

// await_after that keeps the future (and so first_of's state) until the caller lets it go: what
// first_of dropped when its winner came is then told apart from what goes with its state.
// Without an act, it only waits.
struct NoAct {};
template <class T, class Act = NoAct>
std::pair<std::optional<Result<T>>, std::shared_ptr<Future<T>>> await_kept(Future<T> future, Act act = {}) {
  // Held by both the caller and the coroutine, so the end of the task does not release the future.
  auto kept = std::make_shared<Future<T>>(std::move(future));
  auto outcome = std::make_shared<std::optional<Result<T>>>();
  spawn_local([](std::shared_ptr<Future<T>> f, std::shared_ptr<std::optional<Result<T>>> out) -> Task<> {
    auto r = co_await *f;
    out->emplace(std::move(r));
  }(kept, outcome));
  // Without an act the future may finish as soon as the loop runs, as a sleep of 1 ms can, so the
  // check against finishing early applies only when there is one.
  if constexpr (!std::is_same_v<Act, NoAct>) {
    drain();
    EXPECT_FALSE(outcome->has_value()) << "finished before it was acted on";
    act();
  }
  EXPECT_TRUE(run_until([&] { return outcome->has_value(); }));
  return {std::move(*outcome), std::move(kept)};
}

// Unlike await_after, this accepts a future that is done before anybody awaits it, since it
// neither drains the loop first nor objects to an early result.
template <class T>
std::optional<Result<T>> await_until_done(Future<T> future) {
  auto outcome = std::make_shared<std::optional<Result<T>>>();
  spawn_local([](Future<T> f, std::shared_ptr<std::optional<Result<T>>> out) -> Task<> {
    auto r = co_await f;
    out->emplace(std::move(r));
  }(std::move(future), outcome));
  EXPECT_TRUE(run_until([&] { return outcome->has_value(); }));
  return std::move(*outcome);
}

TEST(FirstOfTest, TheFirstToFinishWinsAndTheLosersAreTornDown) {
  auto action = glib::adopt_ref(g_simple_action_new("go", nullptr));
  guint activate = g_signal_lookup("activate", G_TYPE_SIMPLE_ACTION);

  // The timer wins against a signal that never comes.
  {
    auto [outcome, kept] = await_kept(first_of(sleep(1ms), next_signal(action, "activate")));
    ASSERT_TRUE(outcome && outcome->ok());
    // The index is the winner's position among the arguments: 0 for the sleep, 1 for the signal.
    ASSERT_EQ((*outcome)->index(), 0u);
    EXPECT_TRUE(std::get<0>(**outcome).ok());
    // Checked while kept still holds the race's state, so the handler was removed because the
    // signal lost and not because everything was destroyed.
    EXPECT_FALSE(g_signal_has_handler_pending(action.get(), activate, 0, FALSE));
  }
  // The signal wins against a long timer.
  {
    auto timer = sleep(60s);
    auto timer_cancellable = Ref<GCancellable>::retain(timer.cancellable());
    auto [outcome, kept] = await_kept(first_of(std::move(timer), next_signal(action, "activate")),
                                      [&] { g_action_activate(G_ACTION(action.get()), nullptr); });
    ASSERT_TRUE(outcome && outcome->ok());
    ASSERT_EQ((*outcome)->index(), 1u);
    EXPECT_TRUE(std::get<1>(**outcome).ok());
    EXPECT_TRUE(g_cancellable_is_cancelled(timer_cancellable.get()));
    EXPECT_EQ(ref_count(timer_cancellable), 1u);  // no timer left holding the sleep
  }
}

TEST(FirstOfTest, ArgumentsOfDifferentTypesAndTasks) {
  auto action = glib::adopt_ref(g_simple_action_new("go", nullptr));
  FakeOperation op;
  int frames_destroyed = 0;
  auto started = op.start();
  auto [outcome, kept] =
      await_kept(first_of(std::move(started),
                          text_after_signal(action, std::make_shared<FrameProbe>(&frames_destroyed)), sleep(60s)),
                 [&] { op.complete(7); });
  ASSERT_TRUE(outcome && outcome->ok());
  using Slots = std::variant<Result<int>, std::string, Result<void>>;
  // A future's slot holds its Result, while a task's slot holds the bare value it returns:
  // Result<int> for the fake, std::string for the task, Result<void> for the sleep.
  static_assert(std::is_same_v<std::decay_t<decltype(**outcome)>, Slots>);
  ASSERT_EQ((*outcome)->index(), 0u);
  EXPECT_EQ(std::get<0>(**outcome).value(), 7);
  // The losing task was destroyed (and with it its signal handler).
  EXPECT_EQ(frames_destroyed, 1);
  EXPECT_FALSE(g_signal_has_handler_pending(action.get(), g_signal_lookup("activate", G_TYPE_SIMPLE_ACTION), 0, FALSE));
}

TEST(FirstOfTest, ATaskWinsWithItsValue) {
  auto action = glib::adopt_ref(g_simple_action_new("go", nullptr));
  int frames_destroyed = 0;
  auto [outcome, kept] =
      await_kept(first_of(sleep(60s), text_after_signal(action, std::make_shared<FrameProbe>(&frames_destroyed))),
                 [&] { g_action_activate(G_ACTION(action.get()), nullptr); });
  ASSERT_TRUE(outcome && outcome->ok());
  ASSERT_EQ((*outcome)->index(), 1u);
  EXPECT_EQ(std::get<1>(**outcome), "activated");
  // The winning task's frame is gone as well while the future is still kept, so the value was
  // moved out of it first.
  EXPECT_EQ(frames_destroyed, 1);
}

TEST(FirstOfTest, ALoopingTaskAgainstATimeout) {
  auto action = glib::adopt_ref(g_simple_action_new("go", nullptr));
  auto [outcome, kept] = await_kept(first_of(sleep(60s), enabled_again(action)), [&] {
    g_simple_action_set_enabled(action.get(), FALSE);  // a change, not the one awaited
    // Lets the task wake, see the action disabled and connect again. Without it both changes would
    // fall into one round and the loop would not be exercised.
    drain();
    g_simple_action_set_enabled(action.get(), TRUE);
  });
  ASSERT_TRUE(outcome && outcome->ok());
  ASSERT_EQ((*outcome)->index(), 1u);
  EXPECT_TRUE(std::get<1>(**outcome).ok());
  EXPECT_FALSE(g_signal_has_handler_pending(action.get(), g_signal_lookup("notify", G_TYPE_OBJECT), 0, FALSE));
}

TEST(FirstOfTest, AnErrorWinsLikeAValue) {
  auto action = glib::adopt_ref(g_simple_action_new("go", nullptr));
  auto outcome = await_after(first_of(sleep(60s), next_signal(action, "activate")), [&] { action.reset(); });
  // The race itself succeeds even though its winner failed: the outer Result is ok and the error
  // sits in slot 1.
  ASSERT_TRUE(outcome && outcome->ok());
  ASSERT_EQ((*outcome)->index(), 1u);
  ASSERT_FALSE(std::get<1>(**outcome).ok());
  EXPECT_EQ(std::get<1>(**outcome).error().message, "The object went away before emitting activate");
}

TEST(FirstOfTest, AmongArgumentsDoneAlreadyTheFirstWinsAndTheRestAreNotStarted) {
  FakeOperation first;
  FakeOperation second;
  auto a = first.start();
  auto b = second.start();
  auto ta = first.complete(1);
  auto tb = second.complete(2);
  ASSERT_TRUE(run_until([&] { return completed(ta) && completed(tb); }));
  bool task_ran = false;
  auto never = [](bool* ran) -> Task<> {
    *ran = true;
    co_return;
  }(&task_ran);
  // The fake that was completed second is listed first. Argument order decides among finished
  // arguments, so the winner has index 0 and value 2.
  auto future = first_of(std::move(b), std::move(a), std::move(never));
  EXPECT_TRUE(future.done());  // decided while it was made
  auto outcome = await_until_done(std::move(future));
  ASSERT_TRUE(outcome && outcome->ok());
  ASSERT_EQ((*outcome)->index(), 0u);
  EXPECT_EQ(std::get<0>(**outcome).value(), 2);
  EXPECT_FALSE(task_ran);
}

TEST(FirstOfTest, DroppingItDropsEveryArgument) {
  auto action = glib::adopt_ref(g_simple_action_new("go", nullptr));
  FakeOperation op;
  int frames_destroyed = 0;
  auto timer = sleep(60s);
  auto timer_cancellable = Ref<GCancellable>::retain(timer.cancellable());
  Ref<GCancellable> own;
  {
    auto future = first_of(op.start(), std::move(timer),
                           text_after_signal(action, std::make_shared<FrameProbe>(&frames_destroyed)));
    own = Ref<GCancellable>::retain(future.cancellable());
    drain();
    EXPECT_EQ(frames_destroyed, 0);
    // The handler exists although nobody awaits the race, so first_of starts its arguments by
    // itself.
    EXPECT_TRUE(
        g_signal_has_handler_pending(action.get(), g_signal_lookup("activate", G_TYPE_SIMPLE_ACTION), 0, FALSE));
  }
  EXPECT_TRUE(g_cancellable_is_cancelled(own.get()));
  EXPECT_TRUE(g_cancellable_is_cancelled(op.cancellable.get()));
  EXPECT_TRUE(g_cancellable_is_cancelled(timer_cancellable.get()));
  EXPECT_EQ(ref_count(timer_cancellable), 1u);
  EXPECT_EQ(frames_destroyed, 1);
  EXPECT_FALSE(g_signal_has_handler_pending(action.get(), g_signal_lookup("activate", G_TYPE_SIMPLE_ACTION), 0, FALSE));
  // The test's reference is the last one, so no dropped argument still holds the race's state.
  EXPECT_EQ(ref_count(own), 1u);
  // A completion that still arrives for the dropped operation is ignored.
  auto late = op.complete(3);
  ASSERT_TRUE(run_until([&] { return completed(late); }));
  EXPECT_EQ(op.finish_calls, 0);
}

TEST(FirstOfTest, CancellingItDropsEveryArgument) {
  FakeOperation op;
  int frames_destroyed = 0;
  auto action = glib::adopt_ref(g_simple_action_new("go", nullptr));
  auto future = first_of(op.start(), text_after_signal(action, std::make_shared<FrameProbe>(&frames_destroyed)));
  auto own = Ref<GCancellable>::retain(future.cancellable());
  auto outcome = await_after(std::move(future), [&] { g_cancellable_cancel(own.get()); });
  ASSERT_TRUE(outcome);
  // Cancelling the race as a whole fails the outer Result, so there is no variant to look into,
  // unlike an error that wins as an argument.
  ASSERT_FALSE(outcome->ok());
  EXPECT_TRUE(cancelled_error(outcome->error()));
  EXPECT_TRUE(g_cancellable_is_cancelled(op.cancellable.get()));
  EXPECT_EQ(frames_destroyed, 1);
  EXPECT_EQ(op.finish_calls, 0);
}

// --- make_deferred ----------------------------------------------------------------------------

// A deferred producer that keeps its promise for the test to set, counts its starts and
// captures `token` (whose use_count tells whether the captures are still held).
struct DeferredProducer {
  int starts = 0;
  // Keeps the promise alive after the start function returns; letting it die while the future
  // waits would abort the process.
  std::optional<Promise<int>> promise;
  // A use_count of 1 means that this member is the only holder; the copy captured by the start
  // function raises it.
  std::shared_ptr<int> token = std::make_shared<int>(0);

  // The start function also captures this, so the producer must outlive a future that may still
  // start.
  Future<int> make() {
    return make_deferred<int>(
        [this, token = token](Promise<int> p) {
          static_cast<void>(token);
          ++starts;
          promise.emplace(std::move(p));
        },
        "The deferred producer lost its promise");
  }
  // Only the test's own reference is left.
  bool captures_released() const { return token.use_count() == 1; }
};

TEST(DeferredTest, StartsAtTheFirstAwaitNotWhenMade) {
  DeferredProducer producer;
  auto future = producer.make();
  // Kept as a plain pointer for comparing addresses after the future has been moved into the task;
  // the move must keep the same cancellable.
  GCancellable* own = future.cancellable();
  drain();
  EXPECT_EQ(producer.starts, 0);
  EXPECT_FALSE(producer.captures_released()) << "the future keeps what its start needs";
  auto outcome = await_after(std::move(future), [&] {
    EXPECT_EQ(producer.starts, 1);
    ASSERT_TRUE(producer.promise);
    EXPECT_EQ(producer.promise->cancellable(), own) << "the promise has the future's cancellable";
    EXPECT_TRUE(producer.captures_released()) << "the captures outlived the start";
    producer.promise->set(42);
  });
  ASSERT_TRUE(outcome && outcome->ok());
  EXPECT_EQ(outcome->value(), 42);
  EXPECT_EQ(producer.starts, 1);
}

TEST(DeferredTest, AFutureDroppedUnawaitedNeverStartsAndReleasesItsCapturesAtOnce) {
  DeferredProducer producer;
  { auto future = producer.make(); }
  EXPECT_TRUE(producer.captures_released());
  // Replaced by another future before any await.
  auto future = producer.make();
  // The assignment drops the first future unstarted, which releases the token. The replacement's
  // start is never reached either, as nobody awaits it.
  future = make_deferred<int>([](Promise<int> p) { p.set(0); });
  EXPECT_TRUE(producer.captures_released());
  // Owned by a task that ends without awaiting it.
  bool ended = false;
  // The unused future is a parameter and so lives in the coroutine's frame until that is
  // destroyed.
  spawn_local([](Future<int> unawaited, bool* done) -> Task<> {
    static_cast<void>(unawaited);
    co_await sleep(0ms);
    *done = true;
  }(producer.make(), &ended));
  ASSERT_TRUE(run_until([&] { return ended; }));
  // Waited for separately, because the flag is set inside the coroutine, before its frame and the
  // future in it are destroyed.
  EXPECT_TRUE(run_until([&] { return producer.captures_released(); }));
  drain();
  EXPECT_EQ(producer.starts, 0);
  EXPECT_FALSE(producer.promise);
}

TEST(DeferredTest, FirstOfStartsItsDeferredArgumentsOnceAndNotThoseItNeverReaches) {
  // Started when first_of is made (it awaits its arguments then), and only once.
  {
    DeferredProducer producer;
    auto race = first_of(producer.make(), sleep(60s));
    // No loop iteration has happened yet, so the start function ran within the call to first_of.
    EXPECT_EQ(producer.starts, 1);
    auto [outcome, kept] = await_kept(std::move(race), [&] { producer.promise->set(7); });
    ASSERT_TRUE(outcome && outcome->ok());
    ASSERT_EQ((*outcome)->index(), 0u);
    EXPECT_EQ(std::get<0>(**outcome).value(), 7);
    EXPECT_EQ(producer.starts, 1);
  }
  // An argument after one that has finished already is dropped unstarted.
  {
    DeferredProducer producer;
    auto [ready, promise] = make_promise<int>();
    promise.set(1);
    auto race = first_of(std::move(ready), producer.make());
    EXPECT_TRUE(race.done());
    EXPECT_EQ(producer.starts, 0);
    EXPECT_TRUE(producer.captures_released());
  }
}

TEST(DeferredTest, CancelledBeforeItsFirstAwaitItNeverStartsAndYieldsCancelled) {
  struct Case {
    const char* name;
    // Builds the producer's future and cancels it in the way of the case. The outer cancellable
    // goes unused where the future's own one is cancelled.
    std::function<Future<int>(DeferredProducer&, GCancellable* outer)> make;
  };
  const Case cases[] = {
      {"outer cancelled before the link",
       [](DeferredProducer& p, GCancellable* outer) {
         g_cancellable_cancel(outer);
         return with_cancellable(outer, p.make());
       }},
      {"outer cancelled after the link",
       [](DeferredProducer& p, GCancellable* outer) {
         auto future = with_cancellable(outer, p.make());
         g_cancellable_cancel(outer);
         return future;
       }},
      {"own cancellable",
       [](DeferredProducer& p, GCancellable*) {
         auto future = p.make();
         g_cancellable_cancel(future.cancellable());
         return future;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeferredProducer producer;
    auto outer = glib::adopt_ref(g_cancellable_new());
    auto future = c.make(producer, outer.get());
    // Cancelling does not settle a deferred future by itself. The first await does so, yielding
    // the cancelled error without calling the start function.
    EXPECT_FALSE(future.done()) << "decided before anyone awaited it";
    auto outcome = await_until_done(std::move(future));
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->ok());
    EXPECT_TRUE(cancelled_error(outcome->error())) << outcome->error().message;
    EXPECT_EQ(producer.starts, 0);
    EXPECT_TRUE(producer.captures_released());
  }
}

TEST(DeferredTest, CancellingAfterTheStartIsLeftToTheProducer) {
  DeferredProducer producer;
  auto outer = glib::adopt_ref(g_cancellable_new());
  auto outcome = await_after(with_cancellable(outer.get(), producer.make()), [&] {
    ASSERT_EQ(producer.starts, 1);
    g_cancellable_cancel(outer.get());
    EXPECT_TRUE(g_cancellable_is_cancelled(producer.promise->cancellable()));
    // Gives the loop the chance to end the future too early, which the next check would notice.
    drain();
    EXPECT_TRUE(producer.promise->pending()) << "the future ended before its producer answered";
    // The error text is the producer's own, so the final message shows whose answer the awaiting
    // task received.
    producer.promise->set(Error(G_IO_ERROR, G_IO_ERROR_CANCELLED, "Stopped by the producer"));
  });
  ASSERT_TRUE(outcome && !outcome->ok());
  EXPECT_EQ(outcome->error().message, "Stopped by the producer");
  EXPECT_EQ(producer.starts, 1);
}

TEST(DeferredTest, AStartThatCompletesAtOnceIsTakenWithoutSuspending) {
  int starts = 0;
  auto future = make_deferred<std::string>([&starts](Promise<std::string> p) {
    ++starts;
    p.set(std::string("at once"));
  });
  std::optional<Result<std::string>> outcome;
  // Cleared by the task after its await. The loop is never iterated here, so it would still be
  // true if the await had suspended.
  bool suspended = true;
  auto task = [](Future<std::string> f, std::optional<Result<std::string>>* out, bool* after) -> Task<> {
    auto r = co_await f;
    out->emplace(std::move(r));
    *after = false;
  }(std::move(future), &outcome, &suspended);
  // Runs the body inline on this stack: the await calls the start function, which sets the promise
  // at once, and the body goes on to its end.
  task.start();
  EXPECT_FALSE(suspended) << "a ready result still waited for the loop";
  ASSERT_TRUE(outcome && outcome->ok());
  EXPECT_EQ(outcome->value(), "at once");
  EXPECT_EQ(starts, 1);
}

TEST(DeferredDeathTest, AStartThatLosesItsPromiseStopsWithTheBrokenMessage) {
  // The start function takes its promise by value and lets it die on return, while the spawned
  // task is still awaiting the future.
  EXPECT_DEATH(
      {
        auto future = make_deferred<int>([](Promise<int>) {}, "The deferred producer lost its promise");
        await_until_done(std::move(future));
      },
      "The deferred producer lost its promise");
}

// --- tasks and spawn_local --------------------------------------------------------------------

Task<int> add_later(int a, int b) {
  auto r = co_await sleep(1ms);
  // A failed sleep yields -1, which would show up as a wrong total in sum_chain.
  co_return r.ok() ? a + b : -1;
}

// Adds 1 to depth, one timed child task after the other; a depth of 0 never enters the loop and
// returns 0 without waiting.
Task<int> sum_chain(int depth) {
  int total = 0;
  for (int i = 1; i <= depth; ++i) {
    int value = co_await add_later(i, 0);
    total += value;
  }
  co_return total;
}

TEST(SpawnTest, SpawnedTasksStartFromTheLoopAndRunToCompletion) {
  std::vector<int> results;
  for (int depth : {0, 1, 5, 20}) {
    spawn_local([](int d, std::vector<int>* out) -> Task<> {
      int sum = co_await sum_chain(d);
      out->push_back(sum);
    }(depth, &results));
  }
  EXPECT_TRUE(results.empty());  // nothing runs inside spawn_local
  ASSERT_TRUE(run_until([&] { return results.size() == 4; }));
  // The tasks interleave on their timers, so their finishing order is not something to rely on.
  std::sort(results.begin(), results.end());
  // The sums for depths 0, 1, 5 and 20 are 0, 1, 15 and 20 * 21 / 2 = 210.
  EXPECT_EQ(results, (std::vector<int>{0, 1, 15, 210}));
}

TEST(SpawnTest, ManyInterleavedTasksAllFinish) {
  int finished = 0;
  constexpr int kTasks = 200;
  for (int i = 0; i < kTasks; ++i) {
    spawn_local([](int n, int* count) -> Task<> {
      // Gives delays of 0 to 6 ms, so the 200 tasks wake in a mixed order. A plain int is enough
      // for the count, because they all resume on the thread that iterates the loop.
      auto first = co_await sleep(std::chrono::milliseconds(n % 7));
      auto second = co_await sleep(0ms);
      if (first.ok() && second.ok()) ++*count;
    }(i, &finished));
  }
  ASSERT_TRUE(run_until([&] { return finished == kTasks; }));
}

TEST(SpawnTest, ATaskThatIsNeverStartedNeverRuns) {
  bool ran = false;
  {
    // The coroutine is created suspended, so dropping the task frees a frame whose body never ran.
    auto task = [](bool* flag) -> Task<> {
      *flag = true;
      co_return;
    }(&ran);
  }
  drain();
  EXPECT_FALSE(ran);
}

TEST(SpawnTest, SpawnedTaskOnAContextThatGoesAwayIsDestroyedNotLeaked) {
  int destroyed = 0;
  struct Probe {
    int* counter;
    ~Probe() {
      if (counter) ++*counter;
    }
  };
  {
    Unique<GMainContext> context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    // The context is never iterated, so the task stays queued on it. Destroying the context must
    // destroy that queued entry and with it the frame, its parameter and the probe.
    spawn_local([](std::shared_ptr<Probe> probe) -> Task<> {
      static_cast<void>(probe);
      co_return;
    }(std::shared_ptr<Probe>(new Probe{&destroyed})));
    g_main_context_pop_thread_default(context.get());
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(SpawnTest, ValuesAndMoveOnlyResultsPassThroughTasks) {
  std::optional<std::string> got;
  spawn_local([](std::optional<std::string>* out) -> Task<> {
    // A unique_ptr cannot be copied, so this compiles only if the result is moved all the way from
    // co_return to the awaiting task.
    auto make = []() -> Task<std::unique_ptr<std::string>> { co_return std::make_unique<std::string>("moved"); };
    std::unique_ptr<std::string> value = co_await make();
    out->emplace(*value);
  }(&got));
  ASSERT_TRUE(run_until([&] { return got.has_value(); }));
  EXPECT_EQ(*got, "moved");
}

// A task its owner starts and keeps: it runs inline up to its first wait, finishes on its own,
// and destroying it while it waits cancels what it waits for.
TEST(OwnedTaskTest, StartRunsInlineAndTheOwnerKeepsTheTask) {
  std::vector<std::string> steps;
  auto task = [](std::vector<std::string>* out) -> Task<> {
    out->push_back("started");
    auto slept = co_await sleep(0ms);
    out->push_back(slept.ok() ? "slept" : "failed");
  }(&steps);
  EXPECT_TRUE(steps.empty());
  task.start();
  EXPECT_EQ(steps, (std::vector<std::string>{"started"}));
  // Even a sleep of 0 ms completes from the loop, so the task cannot be done before the loop is
  // iterated.
  EXPECT_FALSE(task.done());
  ASSERT_TRUE(run_until([&] { return task.done(); }));
  EXPECT_EQ(steps, (std::vector<std::string>{"started", "slept"}));
}

TEST(OwnedTaskTest, DestroyingAStartedTaskCancelsWhatItWaitsFor) {
  Ref<GCancellable> seen;
  bool resumed = false;
  {
    auto task = [](Ref<GCancellable>* cancellable, bool* after) -> Task<> {
      // Kept in a named variable so that its cancellable can be handed out before the await;
      // destroying the frame also destroys this future, which cancels the sleep.
      Future<void> sleeping = sleep(std::chrono::hours(1));
      *cancellable = glib::retain_ref(sleeping.cancellable());
      auto slept = co_await sleeping;
      static_cast<void>(slept);
      *after = true;
    }(&seen, &resumed);
    task.start();
    ASSERT_TRUE(seen);
    EXPECT_FALSE(g_cancellable_is_cancelled(seen.get()));
  }
  EXPECT_TRUE(g_cancellable_is_cancelled(seen.get()));
  drain();
  EXPECT_FALSE(resumed);
}

TEST(OwnedTaskDeathTest, AStartedTaskCannotBeStartedOrAwaitedAgain) {
  // An hour keeps the task suspended, so the second use meets a task that has started and not
  // finished.
  auto make = []() -> Task<> { co_await sleep(std::chrono::hours(1)); };
  EXPECT_DEATH(
      {
        auto task = make();
        task.start();
        task.start();
      },
      "A task was started twice");
  // spawn_local only queues the task and awaits it from the loop, so drain is needed to reach the
  // abort.
  EXPECT_DEATH(
      {
        auto task = make();
        task.start();
        spawn_local(std::move(task));
        drain();
      },
      "A task was awaited twice");
}

}  // namespace
}  // namespace corvanes::rt
