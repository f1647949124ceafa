#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/rt/future.hpp"
#include "common/glib/rt/task.hpp"
#include "common/glib/tests/test_support.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::rt {
namespace {

using namespace std::chrono_literals;
using glib::Ref;
using glib::Unique;
using glib::testing::drain;
using glib::testing::run_until;

// --- GIO operations on a real file ------------------------------------------------------------

class TempFile {
 public:
  explicit TempFile(const std::string& contents) {
    Unique<GError> error;
    Unique<gchar> dir(g_dir_make_tmp("corvanes-rt-XXXXXX", error.out()));
    EXPECT_TRUE(dir) << (error ? error->message : "");
    dir_ = dir.get();
    path_ = dir_ + "/data.txt";
    EXPECT_TRUE(g_file_set_contents(path_.c_str(), contents.data(),
                                    static_cast<gssize>(contents.size()), nullptr));
  }
  ~TempFile() {
    g_remove(path_.c_str());
    g_rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }
  std::string missing() const { return dir_ + "/missing.txt"; }

 private:
  std::string dir_;
  std::string path_;
};

Future<Ref<GFileInputStream>> open_file(Ref<GFile> file) {
  return Future<Ref<GFileInputStream>>(
      [file](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        g_file_read_async(file.get(), G_PRIORITY_DEFAULT, cancellable, done, data);
      },
      [file](GAsyncResult* result, GError** error) {
        return glib::adopt_ref(g_file_read_finish(file.get(), result, error));
      });
}

Future<Unique<GBytes>> read_bytes(Ref<GInputStream> stream, gsize count) {
  return Future<Unique<GBytes>>(
      [stream, count](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        g_input_stream_read_bytes_async(stream.get(), count, G_PRIORITY_DEFAULT, cancellable, done,
                                        data);
      },
      // The source-object form of the finish function.
      [](GObject* source, GAsyncResult* result, GError** error) {
        return Unique<GBytes>(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error));
      });
}

Task<Result<std::string>> read_whole(std::string path) {
  auto file = glib::adopt_ref(g_file_new_for_path(path.c_str()));
  auto stream = co_await open_file(file);
  if (!stream) co_return stream.error();
  auto bytes = co_await read_bytes(stream->cast<GInputStream>(), 4096);
  if (!bytes) co_return bytes.error();
  gsize size = 0;
  auto* data = static_cast<const char*>(g_bytes_get_data(bytes->get(), &size));
  co_return std::string(data, size);
}

TEST(FutureTest, TaskAwaitsFileOperationsAndGetsTheirResults) {
  TempFile file("some contents\n");
  std::optional<Result<std::string>> outcome;
  spawn_local([](std::string path, std::optional<Result<std::string>>* out) -> Task<> {
    auto result = co_await read_whole(path);
    out->emplace(std::move(result));
  }(file.path(), &outcome));
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }));
  ASSERT_TRUE(outcome->ok()) << outcome->error().message;
  EXPECT_EQ(outcome->value(), "some contents\n");
}

TEST(FutureTest, FailureCarriesTheGErrorMessage) {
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
  EXPECT_EQ(outcome->error().message, expected->message);
}

// --- a controllable fake operation ------------------------------------------------------------

// Records what the future handed to the operation, so a test can complete it whenever it likes.
struct FakeOperation {
  Ref<GCancellable> cancellable;
  GAsyncReadyCallback callback = nullptr;
  gpointer user_data = nullptr;
  bool delivered = false;
  int finish_calls = 0;

  FakeOperation() = default;
  FakeOperation(const FakeOperation&) = delete;
  // An operation always completes in the end; this releases what the future left with it.
  ~FakeOperation() {
    if (callback && !delivered) {
      auto task = complete(0);
      EXPECT_TRUE(glib::testing::run_until([&] { return g_task_get_completed(task.get()); }));
    }
  }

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
    auto task = glib::adopt_ref(g_task_new(nullptr, nullptr, nullptr, nullptr));
    g_task_return_int(task.get(), value);
    callback(nullptr, G_ASYNC_RESULT(task.get()), user_data);
  }
};

bool completed(const Ref<GTask>& task) { return g_task_get_completed(task.get()); }

TEST(FutureTest, ResultDeliveredBeforeTheAwaitIsTakenWithoutSuspending) {
  FakeOperation op;
  std::optional<int> got;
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
  EXPECT_EQ(op.finish_calls, 1);
}

TEST(FutureTest, DroppingAPendingFutureCancelsIt) {
  FakeOperation op;
  {
    auto future = op.start();
    ASSERT_TRUE(op.cancellable);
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
  EXPECT_EQ(op.finish_calls, 0);
}

TEST(FutureTest, CompletionDeliveredSynchronouslyByTheCancelDoesNothing) {
  FakeOperation op;
  auto future = std::make_optional(op.start());
  // An operation that reports its cancellation from inside g_cancellable_cancel.
  g_signal_connect(op.cancellable.get(), "cancelled",
                   G_CALLBACK(+[](GCancellable*, FakeOperation* fake) { fake->complete_now(1); }),
                   &op);
  future.reset();
  EXPECT_EQ(op.finish_calls, 0);
}

// A coroutine that owns the task it awaits; destroying it destroys that task's frame.
struct Owner {
  struct promise_type {
    Owner get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
  Owner(std::coroutine_handle<promise_type> h) : handle(h) {}
  Owner(Owner&& other) noexcept : handle(std::exchange(other.handle, {})) {}
  ~Owner() {
    if (handle) handle.destroy();
  }
  std::coroutine_handle<promise_type> handle;
};

Owner own_task(Task<int> task, bool* finished) {
  co_await std::move(task);
  *finished = true;
}

Task<int> await_fake(FakeOperation* op) {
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
  ASSERT_TRUE(run_until([&] { return op.callback != nullptr; }));
  op.complete_now(9);
  EXPECT_FALSE(resumed);
  ASSERT_TRUE(run_until([&] { return resumed; }));
}

// --- with_cancellable -------------------------------------------------------------------------

TEST(WithCancellableTest, OuterCancellationCancelsTheFuture) {
  auto outer = glib::adopt_ref(g_cancellable_new());
  std::optional<Result<void>> outcome;
  spawn_local([](Ref<GCancellable> c, std::optional<Result<void>>* out) -> Task<> {
    auto r = co_await with_cancellable(c.get(), sleep(60s));
    out->emplace(std::move(r));
  }(outer, &outcome));
  drain();
  EXPECT_FALSE(outcome);
  g_cancellable_cancel(outer.get());
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }));
  ASSERT_FALSE(outcome->ok());
  EXPECT_EQ(outcome->error().message, "Operation was cancelled");
}

TEST(WithCancellableTest, AnAlreadyCancelledOuterCancellableCancelsAtOnce) {
  FakeOperation op;
  auto outer = glib::adopt_ref(g_cancellable_new());
  g_cancellable_cancel(outer.get());
  auto future = with_cancellable(outer.get(), op.start());
  EXPECT_TRUE(g_cancellable_is_cancelled(op.cancellable.get()));
}

TEST(WithCancellableTest, DroppingTheFutureLeavesTheOuterCancellableAlone) {
  FakeOperation op;
  auto outer = glib::adopt_ref(g_cancellable_new());
  { auto future = with_cancellable(outer.get(), op.start()); }
  EXPECT_TRUE(g_cancellable_is_cancelled(op.cancellable.get()));
  EXPECT_FALSE(g_cancellable_is_cancelled(outer.get()));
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
  auto future = std::make_shared<std::optional<Future<void>>>(sleep(60s));
  spawn_local([](std::shared_ptr<std::optional<Future<void>>> f,
                 std::optional<Result<void>>* out) -> Task<> {
    auto r = co_await **f;
    out->emplace(std::move(r));
  }(future, &outcome));
  drain();
  g_cancellable_cancel((*future)->cancellable());
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome->error().message, "Operation was cancelled");
}

TEST(NextSignalTest, ResolvesAtTheNextEmissionFromTheLoopNotFromTheEmission) {
  auto action = glib::adopt_ref(g_simple_action_new("go", nullptr));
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
  g_object_notify(G_OBJECT(action.get()), "state");  // another detail
  drain();
  EXPECT_FALSE(enabled_changed);
  g_simple_action_set_enabled(action.get(), FALSE);
  ASSERT_TRUE(run_until([&] { return enabled_changed; }));
}

TEST(NextSignalTest, FailsWhenTheObjectGoesAwayFirst) {
  auto action = glib::adopt_ref(g_simple_action_new("go", nullptr));
  std::optional<Result<void>> outcome;
  spawn_local([](GObject* a, std::optional<Result<void>>* out) -> Task<> {
    auto r = co_await next_signal(a, "activate");
    out->emplace(std::move(r));
  }(action.object(), &outcome));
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
    EXPECT_TRUE(g_signal_has_handler_pending(action.get(), activate, 0, FALSE));
  }
  EXPECT_FALSE(g_signal_has_handler_pending(action.get(), activate, 0, FALSE));
}

// Runs `body` on a new thread that owns a context of its own (pushed as thread-default) and
// iterates it until `done`.
template <class Body>
void on_worker_thread(Body body) {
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
  GThread* worker_thread = nullptr;
  std::vector<GThread*> resumed_on;
  bool waiting_for_signal = false;
  bool done = false;

  std::thread emitter;
  on_worker_thread([&](GMainContext* context) {
    worker_thread = g_thread_self();
    spawn_local([](Ref<GSimpleAction> a, std::vector<GThread*>* seen, bool* waiting,
                   bool* finished) -> Task<> {
      auto slept = co_await sleep(5ms);
      EXPECT_TRUE(slept.ok());
      seen->push_back(g_thread_self());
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
  ASSERT_EQ(resumed_on.size(), 2u);
  for (GThread* thread : resumed_on) EXPECT_EQ(thread, worker_thread);
}

TEST(ThreadAffinityTest, TasksRunWithTheirContextAsThreadDefault) {
  // Spawned on a context that is not the thread-default one while it runs: the GIO
  // operations the task starts must still report back to that context.
  TempFile file("context data");
  Unique<GMainContext> context(g_main_context_new());
  std::optional<Result<std::string>> outcome;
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

// --- tasks and spawn_local --------------------------------------------------------------------

Task<int> add_later(int a, int b) {
  auto r = co_await sleep(1ms);
  co_return r.ok() ? a + b : -1;
}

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
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, (std::vector<int>{0, 1, 15, 210}));
}

TEST(SpawnTest, ManyInterleavedTasksAllFinish) {
  int finished = 0;
  constexpr int kTasks = 200;
  for (int i = 0; i < kTasks; ++i) {
    spawn_local([](int n, int* count) -> Task<> {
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
    auto make = []() -> Task<std::unique_ptr<std::string>> {
      co_return std::make_unique<std::string>("moved");
    };
    std::unique_ptr<std::string> value = co_await make();
    out->emplace(*value);
  }(&got));
  ASSERT_TRUE(run_until([&] { return got.has_value(); }));
  EXPECT_EQ(*got, "moved");
}

}  // namespace
}  // namespace corvanes::rt
