/*
 * Simulates the SDK's calls: start() turns an asynchronous call into a GTask with a queued,
 * engine-given or default outcome, while record() and record_fallible() log synchronous ones. One
 * State behind one mutex holds the outcome queue, the call log, the pending calls, the hold
 * switches and the clock. arm_locked() decides whether a call is due, deliver() takes its Pending
 * out once, and complete() runs the user's callbacks after the lock has been released. An outcome
 * has to be queued before the call it is meant for, because it is taken when the call starts.
 * Functions ending in _locked expect the caller to hold the mutex, which is not recursive.
 */
#include "scheduler.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>

#include "vyx-standin/control.h"

// What a call will answer, and when. A queued outcome is moved into the call that takes it, so one
// entry serves one call. A default-constructed one means success with the call's fallback value,
// no delay and no hold.
struct _VyxStandinOutcome {
  bool is_error = false;
  GQuark domain = 0;
  gint code = 0;
  std::string message;
  // Limits a queued outcome to calls on this object; null matches a call on any object. The
  // pointer is only compared, and no reference is taken on it.
  gconstpointer object = nullptr;
  vyx::standin::Value value;
  guint delay_ms = 0;
  bool hold = false;
  // Held for the engine's resolve() (Hooks::wait), not by a script.
  bool awaits_engine = false;
  VyxStandinFault fault = VYX_STANDIN_FAULT_NONE;
  VyxStandinCancelMode cancel_mode = VYX_STANDIN_CANCEL_COMPLETE;
  // Pairs of done and total, replayed in order just before the result is returned. Cancelling the
  // call empties the list.
  std::vector<std::pair<goffset, goffset>> progress;
};

namespace vyx::standin {
namespace {

// One row of the table of known names. The kind decides which Value an outcome may carry and how
// complete() returns it; start() accepts only names marked async.
struct OperationInfo {
  const char *name;
  ValueKind kind;
  bool async;
};

constexpr OperationInfo kOperations[] = {
    {"vyx_client_connect_async", ValueKind::Boolean, true},
    {"vyx_client_probe_server_async", ValueKind::Boolean, true},
    {"vyx_authenticator_connect_async", ValueKind::Boolean, true},
    {"vyx_authenticator_authenticate_async", ValueKind::Boolean, true},
    {"vyx_probe_endpoints_async", ValueKind::List, true},
    {"vyx_display_get_screenshot_async", ValueKind::Bytes, true},
    {"vyx_webcam_attach_async", ValueKind::Boolean, true},
    {"vyx_filestorage_create_folder_async", ValueKind::Boolean, true},
    {"vyx_filestorage_delete_async", ValueKind::Boolean, true},
    {"vyx_filestorage_move_async", ValueKind::Boolean, true},
    {"vyx_filestorage_upload_async", ValueKind::Boolean, true},
    {"vyx_filestorage_download_async", ValueKind::File, true},
    {"vyx_printer_retrieve_file_async", ValueKind::File, true},
    {"vyx_client_register_custom_channel", ValueKind::Boolean, false},
    {"vyx_client_send_custom_channel_message", ValueKind::Boolean, false},
    {"vyx_display_mapper_map", ValueKind::Boolean, false},
    {"vyx_display_mapper_map_all", ValueKind::Boolean, false},
    {"vyx_sasl_init_client", ValueKind::Boolean, false},
    {"vyx_certificate_fingerprint", ValueKind::Boolean, false},
    {"vyx_connection_file_load", ValueKind::Boolean, false},
    {"vyx_connection_file_save", ValueKind::Boolean, false},
    {"vyx_log_setup", ValueKind::Boolean, false},
    {"vyx_log_setup_metrics", ValueKind::Boolean, false},
    {"vyx_printer_discard_file", ValueKind::Boolean, false},
    // The client's idle deadline, armed on the SDK's clock (not a function of the SDK).
    {"vyx_standin_idle_deadline", ValueKind::Boolean, true},
    // The server's answer to a layout request, on the SDK's clock.
    {"vyx_standin_layout_answer", ValueKind::Boolean, true},
    // The listing of a folder by the file-storage engine.
    {"vyx_standin_filestorage_listing", ValueKind::Boolean, true},
    // The next token of a token provider that rotates its token, on the SDK's clock.
    {"vyx_standin_token_rotation", ValueKind::Boolean, true},
};

// Searches by exact name. The result points into the constant table, so it may be kept; null
// stands for an unknown or a null name.
const OperationInfo *find_operation(const char *name) {
  if (!name) return nullptr;
  for (const auto &info : kOperations) {
    if (std::strcmp(info.name, name) == 0) return &info;
  }
  return nullptr;
}

// The completion machinery of a call that has not completed yet.
struct Pending {
  GTask *task = nullptr;
  GAsyncReadyCallback callback = nullptr;
  gpointer user_data = nullptr;
  // The thread-default context at the time of start(). Completions, delay timers and emitted
  // progress reports are attached to it.
  GMainContext *context = nullptr;
  GCancellable *cancellable = nullptr;
  gulong cancel_handler = 0;
  ValueKind kind = ValueKind::Boolean;
  _VyxStandinOutcome outcome;
  // Result to return when the outcome carries no fitting value of its own.
  Value fallback;
  Transfer transfer;
  gconstpointer stop_object = nullptr;
  // Set while the call waits for a release, a resolve() or a cancellation. arm_locked() skips such
  // a call, and each of those schedules it at once, so a delay on a held call is not waited for.
  bool held = false;
  // Set when the completion source is attached and not cleared again, so a call gets at most one
  // such source.
  bool scheduled = false;
  GSource *timer = nullptr;
  // Due time in microseconds on the scheduler's clock, or -1 when there is no delay to wait for.
  gint64 deadline = -1;
  OnComplete on_complete;

  ~Pending() {
    // Dropping the reference alone would not stop the timer: an attached source is also kept alive
    // by its context and would still fire.
    if (timer) {
      g_source_destroy(timer);
      g_source_unref(timer);
    }
    if (task) g_object_unref(task);
    if (context) g_main_context_unref(context);
    if (cancellable) g_object_unref(cancellable);
  }
};

// Bounds the memory of a long run. Only the oldest log entries go; a call that is still pending
// has a separate reference in the pending list and completes as usual.
constexpr std::size_t kLogLimit = 100000;

}  // namespace
}  // namespace vyx::standin

// Reference-counted record of one call. The log, the pending list, attached sources, the
// cancellable's handler and users of the control API each hold their own reference, so the record
// can outlive the completion. The id, operation, object and arguments are filled in before the
// call is shared and are not changed afterwards, which is why their getters take no lock.
struct _VyxStandinCall {
  std::atomic<int> refs{1};
  guint64 id = 0;
  std::string operation;
  gconstpointer object = nullptr;
  bool async = false;
  std::vector<vyx::standin::Argument> arguments;
  // Guarded by the scheduler's mutex.
  VyxStandinCallState state = VYX_STANDIN_CALL_PENDING;
  bool cancelled = false;
  GError *error = nullptr;  // set once, when the call completes
  // Non-null exactly while the call is in State::pending; both change together under the mutex.
  // Loops over the pending list rely on this when they use the pointer unchecked.
  std::unique_ptr<vyx::standin::Pending> pending;

  ~_VyxStandinCall() {
    if (error) g_error_free(error);
  }
};

namespace vyx::standin {
namespace {

// Relaxed order is enough here, because whoever takes a new reference already has access to a live
// one.
VyxStandinCall *call_ref(VyxStandinCall *call) {
  call->refs.fetch_add(1, std::memory_order_relaxed);
  return call;
}

// Takes a gpointer so that it can serve as the GDestroyNotify of sources and signal handlers. The
// acquire-release decrement makes the other owners' writes visible to the thread that deletes the
// call.
void call_unref(gpointer data) {
  auto *call = static_cast<VyxStandinCall *>(data);
  if (call->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete call;
}

struct State {
  std::mutex mutex;
  // Survives vyx_standin_reset(), so an id kept from before a reset does not name a later call.
  guint64 next_id = 1;
  std::deque<VyxStandinCall *> log;
  // In start order. Each entry owns the reference that the call was created with, and deliver() or
  // a reset gives it up.
  std::vector<VyxStandinCall *> pending;
  std::deque<std::pair<std::string, _VyxStandinOutcome>> queue;
  // std::less<> allows a lookup by const char * without building a std::string.
  std::set<std::string, std::less<>> held_operations;
  bool hold_all = false;
  bool manual_clock = false;
  gint64 frozen_time = 0;
  // Added to the monotonic clock in real mode, so that time carries on from where a manual clock
  // stood.
  gint64 clock_offset = 0;
};

// Never destroyed: calls may still complete while the process exits.
State &state() {
  static State *s = new State();
  return *s;
}

gint64 now_locked(const State &s) {
  return s.manual_clock ? s.frozen_time : g_get_monotonic_time() + s.clock_offset;
}

void append_log_locked(State &s, VyxStandinCall *call) {
  s.log.push_back(call_ref(call));
  if (s.log.size() > kLogLimit) {
    call_unref(s.log.front());
    s.log.pop_front();
  }
}

// Takes the first queued outcome for this operation and object, else the engine's answer, else
// a default success.
_VyxStandinOutcome take_outcome_locked(State &s, const char *operation, gconstpointer object,
                                       const Hooks &hooks = {}) {
  // Outcomes are used in queue order, but one that is bound to another object is passed over and
  // stays queued. With [object X: error] and [any object: success] queued, a call on Y takes the
  // second entry and leaves the first for X.
  for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
    if (it->first == operation && (!it->second.object || it->second.object == object)) {
      _VyxStandinOutcome outcome = std::move(it->second);
      s.queue.erase(it);
      return outcome;
    }
  }
  _VyxStandinOutcome outcome;
  // Reached only when no queued outcome matched. A queued one replaces the engine's delay, wait
  // and answer together.
  outcome.delay_ms = hooks.delay_ms;
  if (hooks.wait) {
    outcome.hold = true;
    outcome.awaits_engine = true;
  } else if (hooks.answer) {
    // The hook runs with the scheduler's mutex held, so it must not call a function here that
    // locks it. A failure brings its own delay, which replaces hooks.delay_ms.
    if (auto failure = hooks.answer()) {
      outcome.is_error = true;
      outcome.domain = failure->domain;
      outcome.code = failure->code;
      outcome.message = std::move(failure->message);
      outcome.delay_ms = failure->delay_ms;
    }
  }
  return outcome;
}

void complete(VyxStandinCall *call, std::unique_ptr<Pending> pending);

// Owns the job and, through it, the reference that the pending list held. That reference is
// dropped only after the callbacks have run.
gpointer fault_thread(gpointer data) {
  auto *job = static_cast<std::pair<VyxStandinCall *, std::unique_ptr<Pending>> *>(data);
  complete(job->first, std::move(job->second));
  call_unref(job->first);
  delete job;
  return nullptr;
}

// Takes the call's completion machinery out and completes it: here, or on a new thread in the
// fault mode OTHER_THREAD.
void deliver(VyxStandinCall *call) {
  std::unique_ptr<Pending> pending;
  {
    State &s = state();
    std::lock_guard lock(s.mutex);
    // Several sources may hold the same call, such as a delay timer and an in-place release. The
    // first to get here takes the Pending, and the others find nothing to do.
    if (!call->pending) return;
    pending = std::move(call->pending);
    s.pending.erase(std::find(s.pending.begin(), s.pending.end(), call));
    // State and error are set before any callback runs, so a callback that inspects its own call
    // already sees it completed.
    call->state = VYX_STANDIN_CALL_COMPLETED;
    if (pending->outcome.is_error) {
      call->error = g_error_new_literal(pending->outcome.domain, pending->outcome.code,
                                        pending->outcome.message.c_str());
    }
  }
  if (pending->outcome.fault == VYX_STANDIN_FAULT_OTHER_THREAD) {
    auto *job = new std::pair<VyxStandinCall *, std::unique_ptr<Pending>>(call, std::move(pending));
    // Dropping the handle detaches the thread; nothing joins it.
    g_thread_unref(g_thread_new("vyx-standin-fault", fault_thread, job));
    return;
  }
  complete(call, std::move(pending));
  call_unref(call);
}

void complete(VyxStandinCall *call, std::unique_ptr<Pending> pending) {
  trace("complete %s #%" G_GUINT64_FORMAT "%s", call->operation.c_str(), call->id,
        pending->outcome.is_error ? " with an error" : "");
  // g_cancellable_disconnect() waits for a handler that is running on another thread, and
  // on_cancelled() needs the scheduler's mutex. Calling this with the mutex held could therefore
  // deadlock.
  if (pending->cancel_handler) {
    g_cancellable_disconnect(pending->cancellable, pending->cancel_handler);
    pending->cancel_handler = 0;
  }
  if (pending->timer) {
    g_source_destroy(pending->timer);
    g_source_unref(pending->timer);
    pending->timer = nullptr;
  }
  const _VyxStandinOutcome &outcome = pending->outcome;
  if (pending->transfer.progress) {
    for (const auto &[done, total] : outcome.progress) {
      pending->transfer.progress(done, total, pending->transfer.progress_data);
    }
  }
  GTask *task = pending->task;
  if (outcome.is_error) {
    // The message goes through "%s" so that a percent sign in it is not read as a format.
    g_task_return_new_error(task, outcome.domain, outcome.code, "%s", outcome.message.c_str());
  } else {
    // An empty value, or one of the wrong kind, gives way to the fallback. Boolean operations
    // carry no value at all: success is simply TRUE.
    const Value &value = outcome.value.fits(pending->kind) && !outcome.value.empty()
                             ? outcome.value
                             : pending->fallback;
    switch (pending->kind) {
      case ValueKind::Boolean:
        g_task_return_boolean(task, TRUE);
        break;
      case ValueKind::Bytes:
        if (value.bytes()) {
          g_task_return_pointer(task, g_bytes_ref(value.bytes()),
                                reinterpret_cast<GDestroyNotify>(g_bytes_unref));
        } else {
          g_task_return_pointer(task, g_bytes_new(nullptr, 0),
                                reinterpret_cast<GDestroyNotify>(g_bytes_unref));
        }
        break;
      case ValueKind::File:
      case ValueKind::List:
        if (value.object()) {
          // The task gets a reference of its own, because the outcome releases its one when the
          // Pending is destroyed at the end of this function.
          g_task_return_pointer(task, g_object_ref(value.object()), g_object_unref);
        } else {
          g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No result");
        }
        break;
    }
  }
  // The hook runs before the user's callback, so the callback finds whatever the hook has updated.
  // The error is freed right after the hook returns, so a hook that wants to keep it must copy it.
  if (pending->on_complete) {
    GError *error = outcome.is_error
                        ? g_error_new_literal(outcome.domain, outcome.code, outcome.message.c_str())
                        : nullptr;
    pending->on_complete(error);
    if (error) g_error_free(error);
  }
  // The task was created without a callback, so it is called directly here, on the thread that
  // runs this function. That is what lets the OTHER_THREAD fault reach the user from a foreign
  // thread.
  if (pending->callback) {
    pending->callback(static_cast<GObject *>(g_task_get_source_object(task)), G_ASYNC_RESULT(task),
                      pending->user_data);
  }
}

// Serves both the completion source and the delay timer. It does not look at the clock again, so a
// timer must not be set to fire early.
gboolean on_due(gpointer data) {
  deliver(static_cast<VyxStandinCall *>(data));
  return G_SOURCE_REMOVE;
}

void schedule_now_locked(VyxStandinCall *call) {
  Pending *p = call->pending.get();
  if (p->scheduled) return;
  // The completion source takes over from the delay timer. The timer's reference to the call goes
  // with it.
  if (p->timer) {
    g_source_destroy(p->timer);
    g_source_unref(p->timer);
    p->timer = nullptr;
  }
  p->scheduled = true;
  p->deadline = -1;
  // At the default priority, as a real SDK's answer arrives from its socket: an answer that is
  // due now does not wait behind the caller's redraws and other idle work.
  GSource *source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_name(source, "vyx-standin completion");
  // The source owns a reference, so the call is still there when the source fires, even if it was
  // completed another way in between.
  g_source_set_callback(source, on_due, call_ref(call), call_unref);
  g_source_attach(source, p->context);
  g_source_unref(source);
}

// Schedules what is due: nothing for a held or never-completing call, a timer for a delay on
// the real clock, the completion itself otherwise.
void arm_locked(State &s, VyxStandinCall *call) {
  Pending *p = call->pending.get();
  if (p->held || p->scheduled || p->outcome.fault == VYX_STANDIN_FAULT_NEVER_COMPLETE) return;
  if (p->deadline >= 0) {
    gint64 now = now_locked(s);
    if (p->deadline > now) {
      // A manual clock gets no timer: the call simply stays pending until
      // vyx_standin_clock_advance() comes back here with a later time.
      if (!s.manual_clock && !p->timer) {
        // Rounds up to whole milliseconds so that the timer does not fire before the deadline:
        // 1500 microseconds left give (1500 + 999) / 1000 = 2 ms, where plain division would give
        // 1. The cap keeps a long wait within guint.
        guint ms =
            static_cast<guint>(std::min<gint64>((p->deadline - now + 999) / 1000, G_MAXUINT));
        p->timer = g_timeout_source_new(ms);
        g_source_set_name(p->timer, "vyx-standin delayed completion");
        g_source_set_callback(p->timer, on_due, call_ref(call), call_unref);
        g_source_attach(p->timer, p->context);
      }
      return;
    }
  }
  schedule_now_locked(call);
}

// Turns the call's outcome into the GIO cancellation error and completes it soon.
void cancel_locked(VyxStandinCall *call) {
  Pending *p = call->pending.get();
  // Overwrites whatever was planned, even for a call whose completion source is already attached:
  // that source then delivers the cancellation.
  p->outcome.is_error = true;
  p->outcome.domain = G_IO_ERROR;
  p->outcome.code = G_IO_ERROR_CANCELLED;
  p->outcome.message = "Operation was cancelled";
  p->outcome.progress.clear();
  p->held = false;
  call->state = VYX_STANDIN_CALL_PENDING;
  // Scheduled rather than completed here, because the caller holds the mutex and may be inside the
  // cancellable's own handler, from which g_cancellable_disconnect() would deadlock.
  schedule_now_locked(call);
}

// Runs on whichever thread cancels the cancellable, or inside start() when it had already fired.
// The request is noted on the call even when the outcome is set to ignore it.
void on_cancelled(GCancellable *, gpointer data) {
  auto *call = static_cast<VyxStandinCall *>(data);
  State &s = state();
  std::lock_guard lock(s.mutex);
  Pending *p = call->pending.get();
  if (!p) return;
  call->cancelled = true;
  trace("cancelled %s #%" G_GUINT64_FORMAT, call->operation.c_str(), call->id);
  if (p->outcome.fault == VYX_STANDIN_FAULT_NEVER_COMPLETE ||
      p->outcome.cancel_mode == VYX_STANDIN_CANCEL_IGNORE) {
    return;
  }
  cancel_locked(call);
}

VyxStandinCall *find_pending_locked(State &s, guint64 id) {
  for (auto *call : s.pending) {
    if (call->id == id) return call;
  }
  return nullptr;
}

// Data of one progress source. It owns a reference to the call, which free_progress_report() drops
// together with the report.
struct ProgressReport {
  VyxStandinCall *call;
  goffset done;
  goffset total;
};

gboolean on_progress_due(gpointer data) {
  auto *report = static_cast<ProgressReport *>(data);
  GFileProgressCallback callback = nullptr;
  gpointer progress_data = nullptr;
  {
    State &s = state();
    std::lock_guard lock(s.mutex);
    // A report that arrives after the call has completed is dropped, since the user's progress
    // data may be gone by then. The callback is copied out and run without the lock, so it may
    // call back into the scheduler.
    if (report->call->pending) {
      callback = report->call->pending->transfer.progress;
      progress_data = report->call->pending->transfer.progress_data;
    }
  }
  if (callback) callback(report->done, report->total, progress_data);
  return G_SOURCE_REMOVE;
}

void free_progress_report(gpointer data) {
  auto *report = static_cast<ProgressReport *>(data);
  call_unref(report->call);
  delete report;
}

bool matches(const VyxStandinCall *call, const char *operation) {
  return !operation || call->operation == operation;
}

void set_result_error(GError **error, GQuark domain, gint code, const char *message) {
  g_set_error_literal(error, domain, code, message);
}

// Accepts only a GTask created for the same source object and carrying the same tag, so the result
// of one operation cannot be finished with the function of another.
bool valid_result(gpointer source, GAsyncResult *result, gpointer tag, GError **error) {
  if (!G_IS_TASK(result) || !g_task_is_valid(result, source) ||
      g_task_get_source_tag(G_TASK(result)) != tag) {
    set_result_error(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT,
                     "The result does not belong to this operation");
    return false;
  }
  return true;
}

}  // namespace

// ---- Values ---------------------------------------------------------------------------------

Value Value::of_bytes(GBytes *bytes) {
  Value v;
  v.bytes_ = bytes ? g_bytes_ref(bytes) : nullptr;
  return v;
}

Value Value::of_object(gpointer object) {
  Value v;
  v.object_ = object ? G_OBJECT(g_object_ref(object)) : nullptr;
  return v;
}

Value::Value(const Value &other)
    : bytes_(other.bytes_ ? g_bytes_ref(other.bytes_) : nullptr),
      object_(other.object_ ? G_OBJECT(g_object_ref(other.object_)) : nullptr) {}

// Copying first and swapping afterwards keeps the old contents until the new references are held,
// so assigning a value to itself works too.
Value &Value::operator=(const Value &other) {
  Value copy(other);
  std::swap(bytes_, copy.bytes_);
  std::swap(object_, copy.object_);
  return *this;
}

Value::Value(Value &&other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      object_(std::exchange(other.object_, nullptr)) {}

// Swaps instead of releasing: the previous contents move to the other value and are released when
// that one is destroyed.
Value &Value::operator=(Value &&other) noexcept {
  std::swap(bytes_, other.bytes_);
  std::swap(object_, other.object_);
  return *this;
}

Value::~Value() {
  if (bytes_) g_bytes_unref(bytes_);
  if (object_) g_object_unref(object_);
}

// Type check for a result. A value that holds neither bytes nor an object passes for Bytes, File
// and List, and complete() then uses the fallback.
bool Value::fits(ValueKind kind) const {
  switch (kind) {
    case ValueKind::Boolean:
      return empty();
    case ValueKind::Bytes:
      return !object_;
    case ValueKind::File:
      return !bytes_ && (!object_ || G_IS_FILE(object_));
    case ValueKind::List:
      return !bytes_ && (!object_ || G_IS_LIST_MODEL(object_));
  }
  return false;
}

// ---- Calls ----------------------------------------------------------------------------------

guint64 start(const char *operation, gpointer tag, gpointer source, GCancellable *cancellable,
              GAsyncReadyCallback callback, gpointer user_data, Args &args,
              const Transfer *transfer, DefaultValue default_value, Hooks hooks) {
  const OperationInfo *info = find_operation(operation);
  // An unknown or synchronous name is a programming error in the calling wrapper, not a runtime
  // failure to report.
  g_assert(info && info->async);

  auto *call = new _VyxStandinCall();
  call->operation = operation;
  call->object = source;
  call->async = true;
  call->arguments = args.take();

  auto pending = std::make_unique<Pending>();
  pending->task = g_task_new(source, cancellable, nullptr, nullptr);
  g_task_set_source_tag(pending->task, tag);
  g_task_set_name(pending->task, info->name);
  // By default GTask replaces the result with a cancellation error once the cancellable has fired.
  // Turning that off leaves the choice to the outcome's cancel mode, so an ignored cancellation
  // can still end in success.
  g_task_set_check_cancellable(pending->task, FALSE);
  pending->callback = callback;
  pending->user_data = user_data;
  pending->context = g_main_context_ref_thread_default();
  pending->cancellable = cancellable ? G_CANCELLABLE(g_object_ref(cancellable)) : nullptr;
  pending->kind = info->kind;
  if (transfer) pending->transfer = *transfer;
  pending->stop_object = source;
  // Called before the mutex is taken, unlike the answer hook.
  if (default_value) pending->fallback = default_value();
  pending->on_complete = std::move(hooks.on_complete);

  State &s = state();
  {
    std::lock_guard lock(s.mutex);
    call->id = s.next_id++;
    pending->outcome = take_outcome_locked(s, operation, source, hooks);
    // Any one of three sources holds the call: its own outcome, the global switch, or the switch
    // for this operation. The switches are read only here, so changing them later does not affect
    // this call.
    pending->held = pending->outcome.hold || s.hold_all || s.held_operations.count(operation) > 0;
    if (pending->outcome.delay_ms > 0) {
      // Milliseconds to microseconds, widened first so that the product does not overflow guint.
      pending->deadline = now_locked(s) + static_cast<gint64>(pending->outcome.delay_ms) * 1000;
    }
    call->state = pending->held ? VYX_STANDIN_CALL_HELD : VYX_STANDIN_CALL_PENDING;
    call->pending = std::move(pending);
    append_log_locked(s, call);
    s.pending.push_back(call);  // the reference of `new`
    arm_locked(s, call);
    trace("start %s #%" G_GUINT64_FORMAT, operation, call->id);
  }
  const guint64 id = call->id;

  // Connected after the mutex is released, because on_cancelled() may run right here and locks it.
  if (cancellable) {
    // Runs on_cancelled at once when the cancellable has already fired.
    gulong handler =
        g_cancellable_connect(cancellable, G_CALLBACK(on_cancelled), call_ref(call), call_unref);
    bool still_pending = false;
    {
      std::lock_guard lock(s.mutex);
      // The call may have completed on another thread before the handler id was stored. complete()
      // could not disconnect the handler in that case, so it is done below.
      if (call->pending) {
        call->pending->cancel_handler = handler;
        still_pending = true;
      }
    }
    if (!still_pending && handler) g_cancellable_disconnect(cancellable, handler);
  }
  return id;
}

bool awaits_resolve(guint64 call_id) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  VyxStandinCall *call = find_pending_locked(s, call_id);
  // False when a queued outcome has taken the place of the engine's own, and once the call has
  // completed.
  return call && call->pending->outcome.awaits_engine;
}

void resolve(guint64 call_id, std::optional<Failure> failure, Value value) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  VyxStandinCall *call = find_pending_locked(s, call_id);
  // The held check is needed as well: a cancelled or released call keeps awaits_engine until it is
  // delivered, and a late answer must not overwrite its outcome.
  if (!call || !call->pending->held || !call->pending->outcome.awaits_engine) return;
  Pending *p = call->pending.get();
  if (failure) {
    p->outcome.is_error = true;
    p->outcome.domain = failure->domain;
    p->outcome.code = failure->code;
    p->outcome.message = std::move(failure->message);
  } else if (!value.empty()) {
    p->outcome.value = std::move(value);
  }
  p->held = false;
  call->state = VYX_STANDIN_CALL_PENDING;
  schedule_now_locked(call);
}

namespace {

// Whether a call due on `context` may complete here and now: the calling thread has it as its
// thread-default context and holds it (or can take it: no other thread runs it). Released with
// g_main_context_release() after the completion.
bool acquire_own_context(GMainContext *context) {
  GMainContext *here = g_main_context_ref_thread_default();
  const bool own = here == context;
  g_main_context_unref(here);
  // The context is acquired only when it is the caller's own, so a false answer leaves nothing to
  // release.
  return own && g_main_context_acquire(context);
}

// Marks the held `call` released. Answers the call's context (a new reference) when the caller
// may complete it in place, and schedules the completion on that context otherwise.
GMainContext *release_locked(VyxStandinCall *call) {
  Pending *p = call->pending.get();
  p->held = false;
  call->state = VYX_STANDIN_CALL_PENDING;
  // A call with a completion source attached is left to that source. The extra reference keeps the
  // context alive until deliver_in_place() has released it, as the Pending drops its own reference
  // during completion.
  if (!p->scheduled && acquire_own_context(p->context)) return g_main_context_ref(p->context);
  schedule_now_locked(call);
  return nullptr;
}

// Completes the released `call` (a reference of the caller's, dropped here) on its `context`,
// which the caller has acquired; nothing when it completed meanwhile.
void deliver_in_place(VyxStandinCall *call, GMainContext *context) {
  deliver(call);
  g_main_context_release(context);
  g_main_context_unref(context);
  call_unref(call);
}

}  // namespace

bool release_in_place(guint64 call_id) {
  VyxStandinCall *call = nullptr;
  GMainContext *context = nullptr;
  {
    State &s = state();
    std::lock_guard lock(s.mutex);
    call = find_pending_locked(s, call_id);
    if (!call || !call->pending->held) return false;
    context = release_locked(call);
    if (!context) return true;
    // Taken under the lock, because another thread may complete the call and drop the list's
    // reference before deliver_in_place() runs.
    call_ref(call);
  }
  deliver_in_place(call, context);
  return true;
}

guint release_all_in_place(const char *operation) {
  std::vector<std::pair<VyxStandinCall *, GMainContext *>> here;
  guint released = 0;
  {
    State &s = state();
    std::lock_guard lock(s.mutex);
    // Only collects the calls: completing one here would need the mutex again and would erase from
    // the list being walked.
    for (auto *call : s.pending) {
      if (!matches(call, operation) || !call->pending->held) continue;
      ++released;
      if (GMainContext *context = release_locked(call)) here.emplace_back(call_ref(call), context);
    }
  }
  // In call order; a completion may complete or cancel the calls that follow it.
  for (auto [call, context] : here) deliver_in_place(call, context);
  return released;
}

gboolean finish_boolean(gpointer source, GAsyncResult *result, gpointer tag, GError **error) {
  if (!valid_result(source, result, tag, error)) return FALSE;
  return g_task_propagate_boolean(G_TASK(result), error);
}

// Propagating passes ownership of the result to the caller and can be done once per task.
gpointer finish_pointer(gpointer source, GAsyncResult *result, gpointer tag, GError **error) {
  if (!valid_result(source, result, tag, error)) return nullptr;
  return g_task_propagate_pointer(G_TASK(result), error);
}

// Logs a synchronous call that cannot fail. Once the creating reference is dropped, the log is the
// only owner.
void record(const char *operation, gpointer object, Args &args) {
  auto *call = new _VyxStandinCall();
  call->operation = operation;
  call->object = object;
  call->arguments = args.take();
  call->state = VYX_STANDIN_CALL_COMPLETED;
  State &s = state();
  std::lock_guard lock(s.mutex);
  call->id = s.next_id++;
  append_log_locked(s, call);
  call_unref(call);
}

// Logs a synchronous call and applies the next queued outcome for it. Only the error part matters:
// a delay, hold or fault has no effect, as the call returns at once. With nothing queued it
// succeeds.
bool record_fallible(const char *operation, gpointer object, Args &args, GError **error) {
  auto *call = new _VyxStandinCall();
  call->operation = operation;
  call->object = object;
  call->arguments = args.take();
  call->state = VYX_STANDIN_CALL_COMPLETED;
  _VyxStandinOutcome outcome;
  {
    State &s = state();
    std::lock_guard lock(s.mutex);
    call->id = s.next_id++;
    outcome = take_outcome_locked(s, operation, object);
    if (outcome.is_error) {
      call->error = g_error_new_literal(outcome.domain, outcome.code, outcome.message.c_str());
    }
    append_log_locked(s, call);
  }
  call_unref(call);
  if (outcome.is_error) {
    set_result_error(error, outcome.domain, outcome.code, outcome.message.c_str());
    return false;
  }
  return true;
}

// Cancels the pending calls on the object whose transfer has this key, with the same exceptions as
// on_cancelled(). The pending list does not change during the loop, because cancelling only
// schedules a completion.
void stop(gpointer object, const std::string &stop_key) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  for (auto *call : s.pending) {
    Pending *p = call->pending.get();
    if (p->stop_object != object || p->transfer.stop_key != stop_key) continue;
    call->cancelled = true;
    if (p->outcome.fault == VYX_STANDIN_FAULT_NEVER_COMPLETE ||
        p->outcome.cancel_mode == VYX_STANDIN_CANCEL_IGNORE) {
      continue;
    }
    cancel_locked(call);
  }
}

// Returns the matching calls from position from onwards, while count receives the number of all
// matches. With five matches and from = 2 it returns three calls and sets count to 5. Each
// returned call carries a reference that the caller must drop.
std::vector<VyxStandinCall *> calls_from(const char *operation, guint from, guint *count) {
  State &s = state();
  std::vector<VyxStandinCall *> calls;
  std::lock_guard lock(s.mutex);
  guint index = 0;
  for (auto *call : s.log) {
    if (!matches(call, operation)) continue;
    if (index++ >= from) calls.push_back(call_ref(call));
  }
  *count = index;
  return calls;
}

gint64 clock_now() noexcept {
  State &s = state();
  std::lock_guard lock(s.mutex);
  return now_locked(s);
}

}  // namespace vyx::standin

// ---- Control API: outcomes, hold and release, call log, clock -------------------------------

using namespace vyx::standin;

gboolean vyx_standin_is_operation(const char *operation) {
  return find_operation(operation) != nullptr;
}

VyxStandinOutcome *vyx_standin_outcome_new_success(void) { return new _VyxStandinOutcome(); }

// A zero domain becomes G_IO_ERROR and a null message an empty one, so the outcome can always be
// turned into a GError.
VyxStandinOutcome *vyx_standin_outcome_new_error(GQuark domain, gint code, const char *message) {
  auto *outcome = new _VyxStandinOutcome();
  outcome->is_error = true;
  outcome->domain = domain ? domain : G_IO_ERROR;
  outcome->code = code;
  outcome->message = message ? message : "";
  return outcome;
}

void vyx_standin_outcome_free(VyxStandinOutcome *outcome) { delete outcome; }

void vyx_standin_outcome_set_object(VyxStandinOutcome *outcome, gpointer object) {
  g_return_if_fail(outcome);
  outcome->object = object;
}

void vyx_standin_outcome_set_bytes(VyxStandinOutcome *outcome, GBytes *bytes) {
  g_return_if_fail(outcome);
  outcome->value = Value::of_bytes(bytes);
}

// A null file leaves the value empty, which selects the operation's default result.
void vyx_standin_outcome_set_file(VyxStandinOutcome *outcome, GFile *file) {
  g_return_if_fail(outcome && (!file || G_IS_FILE(file)));
  outcome->value = Value::of_object(file);
}

void vyx_standin_outcome_set_list(VyxStandinOutcome *outcome, GListModel *list) {
  g_return_if_fail(outcome && (!list || G_IS_LIST_MODEL(list)));
  outcome->value = Value::of_object(list);
}

void vyx_standin_outcome_set_delay(VyxStandinOutcome *outcome, guint delay_ms) {
  g_return_if_fail(outcome);
  outcome->delay_ms = delay_ms;
}

void vyx_standin_outcome_set_hold(VyxStandinOutcome *outcome, gboolean hold) {
  g_return_if_fail(outcome);
  outcome->hold = hold;
}

void vyx_standin_outcome_set_fault(VyxStandinOutcome *outcome, VyxStandinFault fault) {
  g_return_if_fail(outcome);
  outcome->fault = fault;
}

void vyx_standin_outcome_set_cancel_mode(VyxStandinOutcome *outcome, VyxStandinCancelMode mode) {
  g_return_if_fail(outcome);
  outcome->cancel_mode = mode;
}

void vyx_standin_outcome_add_progress(VyxStandinOutcome *outcome, goffset done, goffset total) {
  g_return_if_fail(outcome);
  outcome->progress.emplace_back(done, total);
}

gboolean vyx_standin_queue(const char *operation, VyxStandinOutcome *outcome) {
  // Takes ownership before any check, so the outcome is freed on the failing paths too. The caller
  // must not use or free it after this call.
  std::unique_ptr<_VyxStandinOutcome> owned(outcome);
  g_return_val_if_fail(outcome, FALSE);
  const OperationInfo *info = find_operation(operation);
  if (!info) {
    g_warning("vyx_standin_queue: \"%s\" is not an operation of the SDK",
              operation ? operation : "(null)");
    return FALSE;
  }
  // Checked here, where the kind is known from the name, so that the warning appears when the
  // outcome is queued. The rest of it, such as an error or a delay, is kept.
  if (!outcome->value.fits(info->kind)) {
    g_warning("vyx_standin_queue: the value does not fit %s; its default is used", info->name);
    outcome->value = Value();
  }
  State &s = state();
  std::lock_guard lock(s.mutex);
  s.queue.emplace_back(info->name, std::move(*owned));
  return TRUE;
}

gboolean vyx_standin_queue_error(const char *operation, GQuark domain, gint code,
                                 const char *message) {
  return vyx_standin_queue(operation, vyx_standin_outcome_new_error(domain, code, message));
}

guint vyx_standin_queued(const char *operation) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  return static_cast<guint>(std::count_if(s.queue.begin(), s.queue.end(), [&](const auto &entry) {
    return !operation || entry.first == operation;
  }));
}

// Decides only whether later calls are held; calls already held stay so until they are released.
// Without an operation, turning the hold off also forgets the holds set by name, but turning off a
// named hold does not override a global one.
void vyx_standin_set_hold(const char *operation, gboolean hold) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  if (!operation) {
    s.hold_all = hold;
    if (!hold) s.held_operations.clear();
  } else if (hold) {
    s.held_operations.insert(operation);
  } else {
    s.held_operations.erase(operation);
  }
}

// Always completes through the call's own context, so no callback has run when this returns,
// unlike release_in_place(). Answers FALSE for a call that is unknown, completed or not held.
gboolean vyx_standin_release(guint64 call_id) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  VyxStandinCall *call = find_pending_locked(s, call_id);
  if (!call || !call->pending->held) return FALSE;
  call->pending->held = false;
  call->state = VYX_STANDIN_CALL_PENDING;
  schedule_now_locked(call);
  return TRUE;
}

guint vyx_standin_release_all(const char *operation) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  guint released = 0;
  for (auto *call : s.pending) {
    if (!matches(call, operation) || !call->pending->held) continue;
    call->pending->held = false;
    call->state = VYX_STANDIN_CALL_PENDING;
    schedule_now_locked(call);
    ++released;
  }
  return released;
}

// Posts the report to the call's context instead of calling back from here. It works on held calls
// as well, and changes neither the outcome nor the time of completion.
gboolean vyx_standin_emit_progress(guint64 call_id, goffset done, goffset total) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  VyxStandinCall *call = find_pending_locked(s, call_id);
  if (!call || !call->pending->transfer.progress) return FALSE;
  GSource *source = g_idle_source_new();
  g_source_set_name(source, "vyx-standin progress");
  g_source_set_callback(source, on_progress_due, new ProgressReport{call_ref(call), done, total},
                        free_progress_report);
  g_source_attach(source, call->pending->context);
  g_source_unref(source);
  return TRUE;
}

guint vyx_standin_pending(const char *operation) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  return static_cast<guint>(std::count_if(s.pending.begin(), s.pending.end(),
                                          [&](auto *call) { return matches(call, operation); }));
}

guint vyx_standin_count_calls(const char *operation) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  return static_cast<guint>(std::count_if(s.log.begin(), s.log.end(),
                                          [&](auto *call) { return matches(call, operation); }));
}

// The index is zero-based and counts only matching calls. The caller owns the returned reference.
VyxStandinCall *vyx_standin_get_call(const char *operation, guint index) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  for (auto *call : s.log) {
    if (!matches(call, operation)) continue;
    if (index-- == 0) return call_ref(call);
  }
  return nullptr;
}

VyxStandinCall *vyx_standin_get_last_call(const char *operation) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  for (auto it = s.log.rbegin(); it != s.log.rend(); ++it) {
    if (matches(*it, operation)) return call_ref(*it);
  }
  return nullptr;
}

VyxStandinCall *vyx_standin_lookup_call(guint64 call_id) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  for (auto *call : s.log) {
    if (call->id == call_id) return call_ref(call);
  }
  // A pending call may be missing from the log, after vyx_standin_clear_calls() or when the log
  // limit has pushed it out.
  for (auto *call : s.pending) {
    if (call->id == call_id) return call_ref(call);
  }
  return nullptr;
}

// Empties the log only. Pending calls keep their own reference and still complete, and ids go on
// counting.
void vyx_standin_clear_calls(void) {
  State &s = state();
  std::deque<VyxStandinCall *> log;
  {
    std::lock_guard lock(s.mutex);
    log.swap(s.log);
  }
  for (auto *call : log) call_unref(call);
}

VyxStandinCall *vyx_standin_call_ref(VyxStandinCall *call) {
  g_return_val_if_fail(call, nullptr);
  return call_ref(call);
}

void vyx_standin_call_unref(VyxStandinCall *call) {
  if (call) call_unref(call);
}

guint64 vyx_standin_call_get_id(VyxStandinCall *call) {
  g_return_val_if_fail(call, 0);
  return call->id;
}

const char *vyx_standin_call_get_operation(VyxStandinCall *call) {
  g_return_val_if_fail(call, nullptr);
  return call->operation.c_str();
}

// Meant for comparison: the call holds no reference on the object, which may be gone by the time
// this is read.
gconstpointer vyx_standin_call_get_object(VyxStandinCall *call) {
  g_return_val_if_fail(call, nullptr);
  return call->object;
}

gboolean vyx_standin_call_is_async(VyxStandinCall *call) {
  g_return_val_if_fail(call, FALSE);
  return call->async;
}

VyxStandinCallState vyx_standin_call_get_state(VyxStandinCall *call) {
  g_return_val_if_fail(call, VYX_STANDIN_CALL_DROPPED);
  std::lock_guard lock(state().mutex);
  return call->state;
}

gboolean vyx_standin_call_was_cancelled(VyxStandinCall *call) {
  g_return_val_if_fail(call, FALSE);
  std::lock_guard lock(state().mutex);
  return call->cancelled;
}

// The error belongs to the call and stays valid as long as the caller keeps its reference. It is
// null until the call completes, and after a success.
const GError *vyx_standin_call_get_error(VyxStandinCall *call) {
  g_return_val_if_fail(call, nullptr);
  std::lock_guard lock(state().mutex);
  return call->error;
}

guint vyx_standin_call_get_n_arguments(VyxStandinCall *call) {
  g_return_val_if_fail(call, 0);
  return static_cast<guint>(call->arguments.size());
}

const char *vyx_standin_call_get_argument_name(VyxStandinCall *call, guint index) {
  g_return_val_if_fail(call, nullptr);
  return index < call->arguments.size() ? call->arguments[index].name.c_str() : nullptr;
}

// Accepts a null call or name, so the getters built on it need no checks of their own. With
// duplicate names the first argument wins.
static const Argument *find_argument(VyxStandinCall *call, const char *name) {
  if (!call || !name) return nullptr;
  for (const auto &argument : call->arguments) {
    if (argument.name == name) return &argument;
  }
  return nullptr;
}

// Tells an argument that was recorded without a text or pointer from one that was not recorded at
// all.
gboolean vyx_standin_call_has_argument(VyxStandinCall *call, const char *name) {
  return find_argument(call, name) != nullptr;
}

const char *vyx_standin_call_get_argument(VyxStandinCall *call, const char *name) {
  const Argument *argument = find_argument(call, name);
  return argument ? c_str(argument->text) : nullptr;
}

gconstpointer vyx_standin_call_get_argument_pointer(VyxStandinCall *call, const char *name) {
  const Argument *argument = find_argument(call, name);
  return argument ? argument->pointer : nullptr;
}

// Two arguments, a with the text x and b with none, give op(a=x, b=NULL) for an operation op. The
// caller frees the string with g_free().
char *vyx_standin_call_to_string(VyxStandinCall *call) {
  g_return_val_if_fail(call, nullptr);
  std::string text = call->operation + "(";
  for (std::size_t i = 0; i < call->arguments.size(); ++i) {
    if (i > 0) text += ", ";
    text += call->arguments[i].name + "=" +
            (call->arguments[i].text ? *call->arguments[i].text : std::string("NULL"));
  }
  text += ")";
  return g_strdup(text.c_str());
}

gint64 vyx_standin_clock_get_time(void) { return clock_now(); }

void vyx_standin_clock_set_manual(gboolean manual) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  if (manual && !s.manual_clock) {
    s.frozen_time = now_locked(s);
    s.manual_clock = true;
    // Real timers must not fire while time stands still. The deadlines stay in place, so the calls
    // can be armed again later.
    for (auto *call : s.pending) {
      Pending *p = call->pending.get();
      if (p->timer) {
        g_source_destroy(p->timer);
        g_source_unref(p->timer);
        p->timer = nullptr;
      }
    }
  } else if (!manual && s.manual_clock) {
    // Chosen so that now_locked() continues from the frozen time. Frozen at 5,000,000 with the
    // monotonic clock at 8,000,000, the offset is -3,000,000 and the clock reads 5,000,000 again.
    // Arming afterwards gives each delayed call a timer for what is left of its delay.
    s.clock_offset = s.frozen_time - g_get_monotonic_time();
    s.manual_clock = false;
    for (auto *call : s.pending) arm_locked(s, call);
  }
}

void vyx_standin_clock_advance(gint64 microseconds) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  if (!s.manual_clock) {
    g_warning("vyx_standin_clock_advance: the clock is not manual");
    return;
  }
  // Time does not run backwards; zero and negative steps are ignored without a warning.
  if (microseconds <= 0) return;
  s.frozen_time += microseconds;
  // A call delayed by 250 ms at time 1,000,000 is due at 1,250,000: advancing by 200,000 leaves it
  // pending, and 50,000 more schedules it. Its callback still needs the context to run. Calls are
  // visited in start order, not by deadline.
  for (auto *call : s.pending) arm_locked(s, call);
}

// Returns to the initial settings without waiting for calls in flight. These are cancelled,
// whatever their cancel mode, and stay in the pending list until their contexts run.
void vyx_standin_reset(void) {
  State &s = state();
  std::vector<std::pair<VyxStandinCall *, std::unique_ptr<Pending>>> dropped;
  std::deque<VyxStandinCall *> log;
  {
    std::lock_guard lock(s.mutex);
    for (auto it = s.pending.begin(); it != s.pending.end();) {
      VyxStandinCall *call = *it;
      // Such a call has no completion to wait for, so it is taken off the list here and its
      // callback is not run.
      if (call->pending->outcome.fault == VYX_STANDIN_FAULT_NEVER_COMPLETE) {
        call->state = VYX_STANDIN_CALL_DROPPED;
        dropped.emplace_back(call, std::move(call->pending));
        it = s.pending.erase(it);
      } else {
        // Cleared so that the cancellation arrives on the call's own context and not from another
        // thread.
        call->pending->outcome.fault = VYX_STANDIN_FAULT_NONE;
        cancel_locked(call);
        ++it;
      }
    }
    s.queue.clear();
    s.held_operations.clear();
    // Runs with the mutex held, so resetting the engines must not lead back into a function that
    // locks it.
    reset_engines();
    s.hold_all = false;
    s.manual_clock = false;
    s.clock_offset = 0;
    log.swap(s.log);
  }
  // Done after unlocking: disconnecting may wait for on_cancelled(), which needs the mutex, and
  // destroying the Pending releases the task and with it possibly the source object.
  for (auto &[call, pending] : dropped) {
    if (pending->cancel_handler)
      g_cancellable_disconnect(pending->cancellable, pending->cancel_handler);
    pending.reset();
    call_unref(call);
  }
  for (auto *call : log) call_unref(call);
  reset_dirs();
}
