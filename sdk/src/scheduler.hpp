// The operation scheduler behind every asynchronous operation of the SDK stand-in.
//
// Each call is recorded in the call log with its arguments (secrets blanked) and completed
// with the first matching scripted outcome, or with the operation's default value: on the
// thread-default main context of the caller, after an optional delay, when released if held,
// or with G_IO_ERROR_CANCELLED when its cancellable fires. Fault modes complete on another
// thread or never.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal.hpp"
#include "vyx-standin/control.h"

namespace vyx::standin {

// What a successful operation yields.
enum class ValueKind { Boolean, Bytes, File, List };

// A success value: TRUE, bytes, a file or a list model.
class Value {
 public:
  Value() = default;
  static Value of_bytes(GBytes *bytes);     // takes a reference
  static Value of_object(gpointer object);  // takes a reference
  Value(const Value &other);
  Value &operator=(const Value &other);
  Value(Value &&other) noexcept;
  Value &operator=(Value &&other) noexcept;
  ~Value();

  GBytes *bytes() const { return bytes_; }
  GObject *object() const { return object_; }
  bool empty() const { return !bytes_ && !object_; }
  bool fits(ValueKind kind) const;

 private:
  GBytes *bytes_ = nullptr;
  GObject *object_ = nullptr;
};

// The default value of one call, computed when the call starts.
using DefaultValue = std::function<Value()>;

// A transfer's progress callback and the key by which it can be stopped.
struct Transfer {
  GFileProgressCallback progress = nullptr;
  gpointer progress_data = nullptr;
  std::string stop_key;
};

// An engine's answer for a call that no queued outcome matches (queued outcomes keep
// precedence): absent for a success, else the error the call completes with, after `delay_ms`
// on the SDK's clock. It runs under the scheduler's lock and must not call back into it.
struct Failure {
  GQuark domain = 0;
  gint code = 0;
  std::string message;
  guint delay_ms = 0;
};
using EngineAnswer = std::function<std::optional<Failure>()>;
// Runs on the thread that completes the call, after its result is set and before its callback;
// `error` is NULL for a success.
using OnComplete = std::function<void(const GError *error)>;
struct Hooks {
  EngineAnswer answer;
  OnComplete on_complete;
  // Delay of a success that no queued outcome scripts, on the SDK's clock.
  guint delay_ms = 0;
  // With no queued outcome, the call waits (held) until resolve() gives its outcome.
  bool wait = false;
};

// Completes a call that waits for its outcome (Hooks::wait); nothing when it is no longer
// pending (cancelled, reset). A success answers `value` when one is given, else the call's
// default value.
void resolve(guint64 call_id, std::optional<Failure> failure, Value value = Value());
// Whether the call still waits for resolve(): false once it completed, or when a queued outcome
// took precedence over the engine.
bool awaits_resolve(guint64 call_id);

// Releases a held call as vyx_standin_release() does, but completes it within this call when
// the caller runs on the call's own main context (its thread-default context, which no other
// thread runs): a control command that releases a call is followed by the call's completion, not
// by the next command. Elsewhere the completion comes on a later turn of the call's context.
// False when the call is not held.
bool release_in_place(guint64 call_id);
// The same for every held call of `operation` (of any operation for nullptr), in call order;
// answers how many were released.
guint release_all_in_place(const char *operation);

// Clears the engines' global tables (vyx_standin_reset()).
void reset_engines();

// Starts an asynchronous call of `operation` (a name of the operation table). `tag` is the
// start function, checked again by the finish function.
// Answers the call's id.
guint64 start(const char *operation, gpointer tag, gpointer source, GCancellable *cancellable,
              GAsyncReadyCallback callback, gpointer user_data, Args &args,
              const Transfer *transfer = nullptr, DefaultValue default_value = {},
              Hooks hooks = {});

// Finish functions: the value, or FALSE/NULL with the error.
gboolean finish_boolean(gpointer source, GAsyncResult *result, gpointer tag, GError **error);
// A new reference (GBytes, GFile or GListModel).
gpointer finish_pointer(gpointer source, GAsyncResult *result, gpointer tag, GError **error);

// Records a synchronous call that cannot fail.
void record(const char *operation, gpointer object, Args &args);
// Records a fallible synchronous call; answers false (and sets `error`, when given) when an
// error is scripted for it.
bool record_fallible(const char *operation, gpointer object, Args &args, GError **error);

// Stops the pending transfer of `object` with this key: it completes with G_IO_ERROR_CANCELLED.
void stop(gpointer object, const std::string &stop_key);

// The calls of the log of `operation` (of every operation for nullptr) from the `from`-th on, in
// call order, each with a reference for the caller; `count` is set to how many of them the log
// holds in all. One pass over the log, under one hold of the lock.
std::vector<VyxStandinCall *> calls_from(const char *operation, guint from, guint *count);

}  // namespace vyx::standin
