/*
 * Keeps a single batch slot between the threads that submit and one worker thread. submit fills
 * pending_; run empties it, sets busy_, compresses with the mutex released and then adds the
 * finished names to done_, which wait hands out. One condition variable carries every signal (new
 * batch, batch finished, stopping), so each change wakes all waiters.
 */
#include "client/src/logging/background_compressor.hpp"

#include <pthread.h>

#include "client/src/logging/gzip_file.hpp"

namespace corvanes::logging {

BackgroundCompressor::BackgroundCompressor(FailureReporter report_failure)
    : report_failure_(std::move(report_failure)) {
  try {
    thread_ = std::thread([this] { run(); });
    // Linux limits a thread name to 15 characters; this one has 12.
    pthread_setname_np(thread_.native_handle(), "log-compress");
  } catch (...) {
    // No thread: submit compresses in place.
  }
}

BackgroundCompressor::~BackgroundCompressor() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard hold(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BackgroundCompressor::submit(std::vector<std::string> files) {
  if (files.empty()) return;
  if (!thread_.joinable()) {
    std::vector<std::string> done;
    compress(files, done);
    std::lock_guard hold(mutex_);
    done_.insert(done_.end(), done.begin(), done.end());
    return;
  }
  std::unique_lock hold(mutex_);
  // Both tests are needed: pending_ is already empty while the worker compresses, and busy_ is
  // still false between a submit and the worker's pick-up.
  changed_.wait(hold, [this] { return !busy_ && pending_.empty(); });
  pending_ = std::move(files);
  hold.unlock();
  changed_.notify_all();
}

std::vector<std::string> BackgroundCompressor::wait() {
  std::unique_lock hold(mutex_);
  changed_.wait(hold, [this] { return !busy_ && pending_.empty(); });
  // Emptying done_ here means each name is returned once.
  return std::exchange(done_, {});
}

void BackgroundCompressor::run() noexcept {
  std::unique_lock hold(mutex_);
  for (;;) {
    // A batch still pending when stopping_ is set is compressed before the thread ends.
    changed_.wait(hold, [this] { return stopping_ || !pending_.empty(); });
    if (pending_.empty()) return;  // stopping, nothing left
    std::vector<std::string> files = std::exchange(pending_, {});
    busy_ = true;
    hold.unlock();
    std::vector<std::string> done;
    compress(files, done);
    hold.lock();
    done_.insert(done_.end(), done.begin(), done.end());
    busy_ = false;
    changed_.notify_all();
  }
}

void BackgroundCompressor::compress(const std::vector<std::string>& files, std::vector<std::string>& done) noexcept {
  try {
    for (const std::string& file : files) {
      // Gone counts as done: another instance's clean-up compressed the file first.
      if (auto zipped = gzip_and_remove(file, kLevel); !zipped) {
        report_failure_(Error("Unable to compress rotated log file: " + zipped.error().message));
        // A failed file is left out of done, and the rest of the batch goes on.
        continue;
      }
      done.push_back(file);
    }
  } catch (...) {
    // Out of memory: what is left stays uncompressed until the next rotation.
  }
}

}  // namespace corvanes::logging
