#pragma once

// Progress reports of a transfer (upload, download, retrieval of a printed file): an unbounded
// queue whose sending side the SDK's progress callback feeds and whose receiving side the
// caller reads as a stream. Pushing never blocks; a report for a stream that the caller has
// dropped is discarded. The stream ends when the transfer has completed and every report was
// read.

#include <coroutine>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "vyx/function.hpp"

namespace vyx {

// Bytes transferred so far and total bytes.
struct Progress {
  std::int64_t done = 0;
  std::int64_t total = 0;
  friend bool operator==(const Progress&, const Progress&) = default;
};

// A transfer's progress callback; an empty one asks the SDK for no progress.
using ProgressCallback = UniqueFunction<void(Progress)>;

namespace detail {
struct ProgressQueue;
}

// The sending side, held by the transfer until it completes.
class ProgressSender {
 public:
  explicit ProgressSender(std::shared_ptr<detail::ProgressQueue> queue) noexcept;
  ProgressSender(ProgressSender&&) noexcept = default;
  ProgressSender& operator=(ProgressSender&&) noexcept;
  ProgressSender(const ProgressSender&) = delete;
  ProgressSender& operator=(const ProgressSender&) = delete;
  // Ends the stream.
  ~ProgressSender();

  void push(Progress report);

 private:
  std::shared_ptr<detail::ProgressQueue> queue_;
};

// The receiving side.
class ProgressStream {
 public:
  explicit ProgressStream(std::shared_ptr<detail::ProgressQueue> queue) noexcept;
  ProgressStream(ProgressStream&&) noexcept = default;
  ProgressStream& operator=(ProgressStream&&) noexcept;
  ProgressStream(const ProgressStream&) = delete;
  ProgressStream& operator=(const ProgressStream&) = delete;
  // Later reports are discarded.
  ~ProgressStream();

  // The next report if one is waiting.
  std::optional<Progress> try_next();
  // Whether the transfer has completed and every report was read.
  bool ended() const noexcept;

  class NextAwaiter {
   public:
    explicit NextAwaiter(std::shared_ptr<detail::ProgressQueue> queue) noexcept : queue_(std::move(queue)) {}
    NextAwaiter(const NextAwaiter&) = delete;
    NextAwaiter& operator=(const NextAwaiter&) = delete;
    ~NextAwaiter();
    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> waiter) noexcept;
    std::optional<Progress> await_resume();

   private:
    std::shared_ptr<detail::ProgressQueue> queue_;
    bool suspended_ = false;
  };
  // co_await stream.next(): the next report, or absent once the stream has ended. The waiting
  // coroutine is resumed from its main context, never from inside the SDK's callback.
  NextAwaiter next() noexcept { return NextAwaiter(queue_); }

 private:
  std::shared_ptr<detail::ProgressQueue> queue_;
};

// A new queue: its sending and receiving sides.
std::pair<ProgressSender, ProgressStream> progress_channel();

}  // namespace vyx
