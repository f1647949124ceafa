/*
 * Runs a future's shared state from suspension through completion to drop, and supplies the sleep
 * and next_signal producers. A producer calls complete(), which stores the result and reaches
 * finish(); that tears the producer down and posts an idle source, from which the waiting
 * coroutine is resumed. The future holds one reference and each attached source or closure
 * another, so late callbacks still find the state and see that it is no longer pending.
 */
#include "common/glib/rt/future.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>

#include "common/glib/rt/main_context.hpp"

namespace corvanes::rt {
namespace detail {

FutureCore::FutureCore() noexcept
    : cancellable_(glib::Ref<GCancellable>::adopt(g_cancellable_new())), context_(ref_current_context()) {}

FutureCore::~FutureCore() { remove_cancel_source(); }

void FutureCore::suspend(std::coroutine_handle<> waiter) noexcept {
  waiter_ = waiter;
  resume_context_.reset(ref_current_context());
  // finish() schedules only a waiter it finds, so a state that is already done must schedule this
  // one here.
  if (done_) resume_waiter();
}

void FutureCore::finish() noexcept {
  // Set before release_producer(): disconnecting a signal handler can finalize its closure, and
  // on_closure_gone() would report a lost object if the state were still pending.
  done_ = true;
  release_producer();
  remove_cancel_source();
  if (waiter_) resume_waiter();
}

void FutureCore::resume_waiter() noexcept {
  ref();  // held by the idle source
  GSource* source = post(
      resume_context_.get(),
      [](gpointer data) {
        auto* self = static_cast<FutureCore*>(data);
        // The future may be dropped between posting and dispatch, and the waiter's coroutine frame
        // may be gone by then.
        if (self->dropped_ || !self->waiter_) return;
        // The handle is cleared first, as the resumed coroutine may destroy the future; the
        // source's reference keeps this state alive meanwhile.
        std::exchange(self->waiter_, {}).resume();
      },
      this, [](gpointer data) { static_cast<FutureCore*>(data)->unref(); });
  g_source_unref(source);
}

void FutureCore::drop() noexcept {
  // Read before dropped_ is set, since that makes pending() false and the work would go
  // uncancelled.
  bool was_pending = pending();
  // Marked first: a completion that cancelling delivers synchronously must find it dropped.
  dropped_ = true;
  waiter_ = {};
  if (was_pending) {
    g_cancellable_cancel(cancellable_.get());
    release_producer();
  }
  remove_cancel_source();
  for (auto& [outer, handler] : links_) g_cancellable_disconnect(outer.get(), handler);
  links_.clear();
  unref();
}

void FutureCore::link(GCancellable* outer) noexcept {
  if (!outer) return;
  auto cancel_inner = +[](GCancellable*, gpointer inner) { g_cancellable_cancel(static_cast<GCancellable*>(inner)); };
  // Runs at once (and returns 0) when `outer` is already cancelled.
  gulong handler =
      g_cancellable_connect(outer, G_CALLBACK(cancel_inner), g_object_ref(cancellable_.get()), g_object_unref);
  // A zero means there is no handler left to disconnect. Otherwise drop() needs both the outer
  // cancellable and the id.
  if (handler != 0) links_.emplace_back(glib::Ref<GCancellable>::retain(outer), handler);
}

void FutureCore::watch_cancellation() noexcept {
  cancel_source_ = g_cancellable_source_new(cancellable_.get());
  ref();  // held by the source
  g_source_set_callback(cancel_source_, G_SOURCE_FUNC(&FutureCore::on_cancelled), this,
                        [](gpointer data) { static_cast<FutureCore*>(data)->unref(); });
  g_source_attach(cancel_source_, context_.get());
}

gboolean FutureCore::on_cancelled(GCancellable* cancellable, gpointer data) noexcept {
  auto* self = static_cast<FutureCore*>(data);
  if (self->pending()) {
    glib::Unique<GError> error;
    // The literal error covers a cancellable that was reset before this ran, which would leave the
    // error empty.
    if (!g_cancellable_set_error_if_cancelled(cancellable, error.out()))
      g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_CANCELLED, "Operation was cancelled");
    self->fail(Error::from_gerror(error.get()));
  }
  return G_SOURCE_REMOVE;
}

void FutureCore::remove_cancel_source() noexcept {
  if (GSource* source = std::exchange(cancel_source_, nullptr)) {
    // Destroying the source releases its reference to this state; the unref below gives up the one
    // from g_cancellable_source_new.
    g_source_destroy(source);
    g_source_unref(source);
  }
}

namespace {

class Sleep final : public FutureState<void> {
 public:
  explicit Sleep(std::chrono::milliseconds duration) {
    // A duration of -5 ms becomes 0, and anything above the largest guint is capped there, so the
    // cast below cannot wrap.
    auto ms = std::clamp<std::chrono::milliseconds::rep>(duration.count(), 0, std::numeric_limits<guint>::max());
    timer_ = g_timeout_source_new(static_cast<guint>(ms));
    g_source_set_static_name(timer_, "corvanes::rt::sleep");
    ref();  // held by the timer
    g_source_set_callback(
        timer_,
        [](gpointer data) -> gboolean {
          static_cast<Sleep*>(data)->complete(Result<void>());
          return G_SOURCE_REMOVE;
        },
        this, [](gpointer data) { static_cast<Sleep*>(data)->unref(); });
    g_source_attach(timer_, context());
    watch_cancellation();
  }

 private:
  void release_producer() noexcept override {
    if (GSource* timer = std::exchange(timer_, nullptr)) {
      g_source_destroy(timer);
      g_source_unref(timer);
    }
  }

  GSource* timer_ = nullptr;
};

class NextSignal final : public FutureState<void> {
 public:
  NextSignal(gpointer instance, const char* detailed_signal) : signal_(detailed_signal) {
    if (!instance || !G_TYPE_CHECK_INSTANCE(instance))
      fatal(fmt::format("next_signal({}) on something that is not an instance", detailed_signal));
    guint signal_id = 0;
    GQuark detail = 0;
    // TRUE creates the detail quark if needed, so "notify::label" parses even before anything else
    // has used "label".
    if (!g_signal_parse_name(detailed_signal, G_TYPE_FROM_INSTANCE(instance), &signal_id, &detail, TRUE))
      fatal(fmt::format("{} has no signal {}", G_OBJECT_TYPE_NAME(instance), detailed_signal));

    // A closure of our own takes any signal signature and leaves any return value as it is.
    GClosure* closure = g_closure_new_simple(sizeof(GClosure), this);
    ref();  // held by the closure
    g_closure_add_finalize_notifier(closure, this, &NextSignal::on_closure_gone);
    g_closure_set_marshal(closure, [](GClosure* c, GValue*, guint, const GValue*, gpointer, gpointer) {
      static_cast<NextSignal*>(c->data)->emitted();
    });
    instance_ = instance;
    handler_ = g_signal_connect_closure_by_id(instance, signal_id, detail, closure, FALSE);
    watch_cancellation();
  }

 private:
  void emitted() noexcept {
    if (g_main_context_is_owner(context())) {
      complete(Result<void>());
      return;
    }
    // Emitted on another thread (or outside the loop): the state is only changed on the
    // context's own thread.
    ref();  // held by the idle source
    // Several emissions may each post a source before the first is dispatched; complete() ignores
    // all but the first.
    GSource* source = post(
        context(), [](gpointer data) { static_cast<NextSignal*>(data)->complete(Result<void>()); }, this,
        [](gpointer data) { static_cast<NextSignal*>(data)->unref(); });
    g_source_unref(source);
  }

  // The handler is gone: disconnected by us, or destroyed with the instance.
  static void on_closure_gone(gpointer data, GClosure*) noexcept {
    auto* self = static_cast<NextSignal*>(data);
    // Both fields are cleared before fail(), which reaches release_producer(): with handler_ at 0
    // it does not try to disconnect from an instance that is going away.
    self->instance_ = nullptr;
    self->handler_ = 0;
    if (self->pending()) self->fail(Error(fmt::format("The object went away before emitting {}", self->signal_)));
    self->unref();
  }

  void release_producer() noexcept override {
    if (gulong handler = std::exchange(handler_, 0)) g_signal_handler_disconnect(instance_, handler);
  }

  std::string signal_;
  gpointer instance_ = nullptr;
  gulong handler_ = 0;
};

}  // namespace
}  // namespace detail

Future<void> sleep(std::chrono::milliseconds duration) { return Future<void>(new detail::Sleep(duration)); }

Future<void> next_signal(gpointer instance, const char* detailed_signal) {
  return Future<void>(new detail::NextSignal(instance, detailed_signal));
}

}  // namespace corvanes::rt
