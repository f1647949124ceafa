#pragma once

// Progress reports of a transfer (upload, download, retrieval of a printed file): an unbounded
// queue whose sending side the SDK's progress callback feeds and whose receiving side the
// caller reads as a stream of runtime futures. Pushing never blocks; a report for a stream that
// the caller has dropped is discarded. The stream ends when the transfer has completed and every
// report was read, or at once when its future is dropped before the transfer started.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "common/glib/rt/future.hpp"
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

  // The next report, or absent once the stream has ended:
  //   for (;;) {
  //     auto report = co_await progress.next();
  //     if (!report.ok() || !*report) break;
  //     ...
  //   }
  // The future completes from its main context, never inside the SDK's callback. One read at a
  // time: a read while another one waits fails with G_IO_ERROR_PENDING. A read that is
  // dropped loses no report.
  corvanes::rt::Future<std::optional<Progress>> next();

 private:
  std::shared_ptr<detail::ProgressQueue> queue_;
};

// A new queue: its sending and receiving sides.
std::pair<ProgressSender, ProgressStream> progress_channel();

}  // namespace vyx
