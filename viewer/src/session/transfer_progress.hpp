#pragma once

// The progress of a transfer (an upload, a download, the retrieval of a printed document) as the
// in-session notifications show it, and the following of a transfer until its result.
//
//   auto retrieval = printer.retrieve_file_future(name);
//   auto following = follow_transfer(std::move(retrieval), [notification](double fraction) {
//     notification.set_progress(fraction);
//   });
//   auto result = co_await following;

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/glib/ref.hpp"
#include "common/glib/rt/first_of.hpp"
#include "common/glib/rt/future.hpp"
#include "common/glib/rt/task.hpp"
#include "common/result.hpp"
#include "vyx/transfer.hpp"

namespace viewer::session {

// done / total in floating point, limited to 0..1. 0 of 0 is not a number and gives -1, which
// the notification rows show as no bar; a positive done of a total of 0 gives 1.
double transfer_progress(std::int64_t done, std::int64_t total) noexcept;

// The display name of the folder that holds a transferred `file` (links not followed), for the
// texts that say where it landed; `unknown` when it has no parent or the name cannot be read.
corvanes::rt::Task<std::string> parent_folder_name(corvanes::glib::Ref<GFile> file, std::string unknown);

namespace detail {

// The result of a transfer once it arrived, and the read of the progress stream that waits for
// it (a fresh one at each wait).
template <class T>
struct TransferArrival {
  std::optional<corvanes::Result<T>> result;
  std::optional<corvanes::rt::Promise<void>> bell;

  void ring() {
    if (!bell) return;
    corvanes::rt::Promise<void> promise = std::move(*bell);
    bell.reset();
    if (promise.pending()) promise.set(corvanes::Result<void>());
  }
};

template <class T>
corvanes::rt::Task<void> await_transfer_result(corvanes::rt::Future<T> result,
                                               std::shared_ptr<TransferArrival<T>> arrival) {
  auto outcome = co_await result;
  arrival->result.emplace(std::move(outcome));
  arrival->ring();
}

}  // namespace detail

// Starts the transfer and waits for its result, giving `show` every progress report the
// transfer sent before its result, as it came (done, total), in order; reports sent after the
// result are not read.
template <class T>
corvanes::rt::Task<corvanes::Result<T>> follow_transfer_reports(vyx::TransferFuture<T> transfer,
                                                                std::function<void(const vyx::Progress&)> show) {
  namespace rt = corvanes::rt;
  auto arrival = std::make_shared<detail::TransferArrival<T>>();
  // Kept in this frame: dropping the follower drops the transfer.
  rt::Task<void> result_task = detail::await_transfer_result(std::move(transfer.result), arrival);
  result_task.start();
  bool progress_open = true;
  while (!arrival->result) {
    auto [arrived, promise] = rt::make_promise<void>();
    arrival->bell.emplace(std::move(promise));
    if (!progress_open) {
      static_cast<void>(co_await arrived);
      continue;
    }
    // Named operands: GCC 12 may destroy a temporary of a co_await operand twice.
    auto race = rt::first_of(std::move(arrived), transfer.progress.next());
    auto first = co_await race;
    arrival->bell.reset();
    if (!first || first->index() == 0) continue;
    const auto& report = std::get<1>(*first);
    if (!report.ok() || !*report) {
      progress_open = false;  // ended (or misread): wait for the result alone
      continue;
    }
    // The SDK reports a transfer's progress before its completion: a report read now was sent
    // before the result, even when the result has arrived meanwhile.
    show(**report);
  }
  // The reports still queued came before the result too; later ones go unread.
  while (auto report = transfer.progress.try_next()) show(*report);
  co_return std::move(*arrival->result);
}

// The same, giving `apply` each report's fraction as transfer_progress gives it.
template <class T>
corvanes::rt::Task<corvanes::Result<T>> follow_transfer(vyx::TransferFuture<T> transfer,
                                                        std::function<void(double)> apply) {
  return follow_transfer_reports<T>(std::move(transfer), [apply = std::move(apply)](const vyx::Progress& report) {
    apply(transfer_progress(report.done, report.total));
  });
}

}  // namespace viewer::session
