#pragma once

// The transfers that report progress (upload, download, retrieval of a printed file): one heap
// record shared by the SDK's progress and completion callbacks, holding the completion
// callback, the progress callback and the identity of the starting thread. The completion
// trampoline frees it.

#include <gio/gio.h>

#include <memory>
#include <string_view>

#include "common/fatal.hpp"
#include "vyx/async.hpp"
#include "vyx/progress.hpp"

namespace vyx {

// The future of a transfer and the stream of its progress reports.
template <class T>
struct TransferFuture {
  Future<T> result;
  ProgressStream progress;
};

namespace detail {

inline constexpr std::string_view kNoProgressClosure = "no closure";
inline constexpr std::string_view kUploadSenderClosed = "One shot cancelled unexpectedly in upload files";

template <class T>
struct TransferBox {
  Callback<T> completion;
  ProgressCallback progress;
  Finish<T> finish;
  ThreadGuard guard;
};

template <class T>
void transfer_progress_trampoline(goffset done, goffset total, gpointer data) {
  auto* box = static_cast<TransferBox<T>*>(data);
  if (!box->progress) corvanes::fatal(kNoProgressClosure);
  box->guard.check();
  box->progress(Progress{done, total});
}

template <class T>
void transfer_completion_trampoline(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<TransferBox<T>> box(static_cast<TransferBox<T>*>(data));
  Result<T> outcome = box->finish(source, result);
  box->guard.check();
  box->completion(std::move(outcome));
}

// Starts a transfer: `start(progress_trampoline_or_null, completion_trampoline, box)` calls the
// SDK; the progress trampoline is passed only when there is a progress callback. Answers what
// `start` answers.
template <class T, class Start>
decltype(auto) start_transfer(Callback<T> completion, ProgressCallback progress, Finish<T> finish, Start&& start) {
  MainContextAccess access;
  const bool reports_progress = static_cast<bool>(progress);
  auto* box = new TransferBox<T>{std::move(completion), std::move(progress), finish, ThreadGuard()};
  return std::forward<Start>(start)(reports_progress ? &transfer_progress_trampoline<T> : nullptr,
                                    &transfer_completion_trampoline<T>, static_cast<gpointer>(box));
}

// The progress callback of a future: pushes into the stream's queue.
inline ProgressCallback pushing_to(ProgressSender sender) {
  return [sender = std::move(sender)](Progress report) mutable { sender.push(report); };
}

}  // namespace detail
}  // namespace vyx
