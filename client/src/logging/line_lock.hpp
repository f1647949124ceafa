#pragma once

#include <atomic>
#include <thread>

namespace corvanes::logging {

// The lock held while one line is written. One thread, the GTK main thread, goes before the
// others: while it waits, threads that have not taken the lock yet hold back, and it spins
// for the lock instead of sleeping, so it waits about for the line that is being written and
// not for a queue of other threads' lines. Other threads take the lock in no set order; they
// spin briefly (reading, not writing, the lock word) before they sleep.
class LineLock {
 public:
  explicit LineLock(std::thread::id priority_thread = std::this_thread::get_id())
      : priority_thread_(priority_thread) {}
  LineLock(const LineLock&) = delete;
  LineLock& operator=(const LineLock&) = delete;

  void lock() noexcept;
  void unlock() noexcept;

 private:
  enum : int { kFree = 0, kLocked = 1, kLockedWithSleepers = 2 };

  bool try_take() noexcept;
  void take_sleeping() noexcept;

  std::atomic<int> state_{kFree};
  std::atomic<int> priority_waiting_{0};
  const std::thread::id priority_thread_;
};

}  // namespace corvanes::logging
