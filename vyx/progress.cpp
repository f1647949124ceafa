/*
 * Carries progress reports from a transfer to a reader through one queue shared by a
 * ProgressSender and a ProgressStream. A pushed report goes straight to a waiting read if there is
 * one and is queued otherwise. Each side marks itself gone in its destructor, which is how the
 * other learns of it. The queue has no lock, so the two sides must not be used concurrently from
 * different threads.
 */
#include "vyx/progress.hpp"

#include <gio/gio.h>

#include <deque>

namespace vyx {
namespace detail {

using NextReport = corvanes::rt::Future<std::optional<Progress>>;
using ReportPromise = corvanes::rt::Promise<std::optional<Progress>>;

inline constexpr std::string_view kReaderLost = "A progress stream lost its waiting reader";

struct ProgressQueue {
  std::deque<Progress> reports;
  bool sender_gone = false;
  bool receiver_gone = false;
  // The read that waits for the next report.
  std::optional<ReportPromise> reader;

  // Gives `report` to the waiting read; false when nobody waits (any more).
  bool hand_over(std::optional<Progress> report) {
    // A false result leaves the report with the caller, and push then queues it; this is how a
    // dropped read loses nothing.
    if (!reader) return false;
    ReportPromise promise = std::move(*reader);
    reader.reset();
    if (!promise.pending()) return false;  // the read was dropped
    promise.set(report);
    return true;
  }
};

namespace {

NextReport ready(corvanes::Result<std::optional<Progress>> result) {
  auto [future, promise] = corvanes::rt::make_promise<std::optional<Progress>>(kReaderLost);
  promise.set(std::move(result));
  // A structured binding is not moved implicitly on return, so the std::move is needed.
  return std::move(future);
}

}  // namespace
}  // namespace detail

ProgressSender::ProgressSender(std::shared_ptr<detail::ProgressQueue> queue) noexcept : queue_(std::move(queue)) {}

ProgressSender& ProgressSender::operator=(ProgressSender&& other) noexcept {
  if (this != &other) {
    // Takes over the old queue so that its destructor ends the old stream when the block closes.
    // Without the self-assignment test, assigning a sender to itself would end its own stream.
    ProgressSender gone(std::move(*this));
    queue_ = std::move(other.queue_);
  }
  return *this;
}

ProgressSender::~ProgressSender() {
  // A moved-from sender has no queue and must not end the stream that its successor now feeds.
  if (!queue_) return;
  queue_->sender_gone = true;
  // With reports still queued no read is waiting, and the end shows only after they are read. With
  // two left, next() yields both and then an absent value.
  if (queue_->reports.empty()) queue_->hand_over(std::nullopt);
}

void ProgressSender::push(Progress report) {
  if (!queue_ || queue_->receiver_gone) return;
  if (!queue_->hand_over(report)) queue_->reports.push_back(report);
}

ProgressStream::ProgressStream(std::shared_ptr<detail::ProgressQueue> queue) noexcept : queue_(std::move(queue)) {}

ProgressStream& ProgressStream::operator=(ProgressStream&& other) noexcept {
  if (this != &other) {
    ProgressStream gone(std::move(*this));
    queue_ = std::move(other.queue_);
  }
  return *this;
}

ProgressStream::~ProgressStream() {
  if (!queue_) return;
  queue_->receiver_gone = true;
  queue_->reports.clear();
  // A read still waiting sees the end of the stream.
  queue_->hand_over(std::nullopt);
}

std::optional<Progress> ProgressStream::try_next() {
  if (!queue_ || queue_->reports.empty()) return std::nullopt;
  Progress report = queue_->reports.front();
  queue_->reports.pop_front();
  return report;
}

bool ProgressStream::ended() const noexcept { return !queue_ || (queue_->sender_gone && queue_->reports.empty()); }

// The order of the checks matters: queued reports come out before the end is announced, and a read
// is registered only when the queue is empty and the sender still exists.
corvanes::rt::Future<std::optional<Progress>> ProgressStream::next() {
  if (auto report = try_next()) return detail::ready(report);
  if (ended()) return detail::ready(std::nullopt);
  if (queue_->reader && queue_->reader->pending()) {
    return detail::ready(corvanes::Error(G_IO_ERROR, G_IO_ERROR_PENDING, "Stream has outstanding operation"));
  }
  auto [future, promise] = corvanes::rt::make_promise<std::optional<Progress>>(detail::kReaderLost);
  // Replaces any earlier promise, which by now can only belong to a dropped read.
  queue_->reader.emplace(std::move(promise));
  return std::move(future);
}

std::pair<ProgressSender, ProgressStream> progress_channel() {
  auto queue = std::make_shared<detail::ProgressQueue>();
  return {ProgressSender(queue), ProgressStream(queue)};
}

}  // namespace vyx
