#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/result.hpp"

namespace corvanes::logging {

// Gzip-compresses rotated log files on a thread of its own, so that a rotation does not hold
// up the threads that log. Each file `f` becomes `f.gz` and `f` is removed (gzip_and_remove:
// no link is followed). One batch at a time: submit waits for the previous one.
class BackgroundCompressor {
 public:
  static constexpr int kLevel = 6;

  // Told about each file that could not be compressed (it stays as it was). Called on the
  // compressing thread.
  using FailureReporter = std::function<void(const Error&)>;

  // Starts the thread; without one, batches are compressed in submit itself.
  explicit BackgroundCompressor(FailureReporter report_failure);
  // Finishes the current batch and stops the thread.
  ~BackgroundCompressor();
  BackgroundCompressor(const BackgroundCompressor&) = delete;
  BackgroundCompressor& operator=(const BackgroundCompressor&) = delete;

  void submit(std::vector<std::string> files);
  // Waits until the current batch is done; returns the files compressed since the last call.
  std::vector<std::string> wait();

 private:
  void run() noexcept;
  void compress(const std::vector<std::string>& files, std::vector<std::string>& done) noexcept;

  FailureReporter report_failure_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> pending_;
  std::vector<std::string> done_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace corvanes::logging
