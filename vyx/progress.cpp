#include "vyx/progress.hpp"

#include <glib.h>

#include <deque>

#include "common/glib/rt/main_context.hpp"
#include "common/glib/unique.hpp"

namespace vyx {
namespace detail {

struct ProgressQueue : std::enable_shared_from_this<ProgressQueue> {
  std::deque<Progress> reports;
  bool sender_gone = false;
  bool receiver_gone = false;
  std::coroutine_handle<> waiter;
  corvanes::glib::Unique<GMainContext> waiter_context;
  bool wake_posted = false;

  bool ready() const noexcept { return !reports.empty() || sender_gone; }

  // Resumes the waiting coroutine from its context's loop once something is there.
  void wake() {
    if (!waiter || wake_posted || !ready()) return;
    wake_posted = true;
    auto* self = new std::shared_ptr<ProgressQueue>(shared_from_this());
    GSource* source = corvanes::rt::detail::post(
        waiter_context.get(),
        [](gpointer data) {
          auto& queue = **static_cast<std::shared_ptr<ProgressQueue>*>(data);
          queue.wake_posted = false;
          if (queue.waiter && queue.ready()) std::exchange(queue.waiter, {}).resume();
        },
        self, [](gpointer data) { delete static_cast<std::shared_ptr<ProgressQueue>*>(data); });
    g_source_unref(source);
  }
};

}  // namespace detail

ProgressSender::ProgressSender(std::shared_ptr<detail::ProgressQueue> queue) noexcept : queue_(std::move(queue)) {}

ProgressSender& ProgressSender::operator=(ProgressSender&& other) noexcept {
  if (this != &other) {
    ProgressSender gone(std::move(*this));
    queue_ = std::move(other.queue_);
  }
  return *this;
}

ProgressSender::~ProgressSender() {
  if (!queue_) return;
  queue_->sender_gone = true;
  queue_->wake();
}

void ProgressSender::push(Progress report) {
  if (!queue_ || queue_->receiver_gone) return;
  queue_->reports.push_back(report);
  queue_->wake();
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
  queue_->waiter = {};
}

std::optional<Progress> ProgressStream::try_next() {
  if (!queue_ || queue_->reports.empty()) return std::nullopt;
  Progress report = queue_->reports.front();
  queue_->reports.pop_front();
  return report;
}

bool ProgressStream::ended() const noexcept { return !queue_ || (queue_->sender_gone && queue_->reports.empty()); }

ProgressStream::NextAwaiter::~NextAwaiter() {
  // A coroutine destroyed while it waits leaves no waiter behind.
  if (suspended_ && queue_) queue_->waiter = {};
}

bool ProgressStream::NextAwaiter::await_ready() const noexcept { return !queue_ || queue_->ready(); }

void ProgressStream::NextAwaiter::await_suspend(std::coroutine_handle<> waiter) noexcept {
  suspended_ = true;
  queue_->waiter = waiter;
  queue_->waiter_context.reset(g_main_context_ref_thread_default());
}

std::optional<Progress> ProgressStream::NextAwaiter::await_resume() {
  suspended_ = false;
  if (!queue_ || queue_->reports.empty()) return std::nullopt;
  Progress report = queue_->reports.front();
  queue_->reports.pop_front();
  return report;
}

std::pair<ProgressSender, ProgressStream> progress_channel() {
  auto queue = std::make_shared<detail::ProgressQueue>();
  return {ProgressSender(queue), ProgressStream(queue)};
}

}  // namespace vyx
