#include "client/src/logging/line_lock.hpp"

namespace corvanes::logging {

namespace {

// A line's write takes a few microseconds; spinning for about that long is cheaper than
// sleeping in the kernel and being woken, which costs more than the write. The priority
// thread spins longer: it waits for the line being written (or a rotation's few renames) and
// should not pay for a wake-up on top.
constexpr int kSpins = 1000;
constexpr int kPrioritySpins = 20000;

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

bool LineLock::try_take() noexcept {
  int expected = kFree;
  // Read first: a failing exchange would take the cache line from the holder.
  return state_.load(std::memory_order_relaxed) == kFree &&
         state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire, std::memory_order_relaxed);
}

void LineLock::take_sleeping() noexcept {
  // From here on the state says that someone may sleep, so that unlock wakes one.
  while (state_.exchange(kLockedWithSleepers, std::memory_order_acquire) != kFree) {
    state_.wait(kLockedWithSleepers, std::memory_order_relaxed);
  }
}

void LineLock::lock() noexcept {
  if (std::this_thread::get_id() == priority_thread_) {
    priority_waiting_.store(1, std::memory_order_seq_cst);
    bool taken = false;
    for (int spin = 0; spin < kPrioritySpins && !taken; ++spin) {
      taken = try_take();
      if (!taken) cpu_relax();
    }
    if (!taken) take_sleeping();
    priority_waiting_.store(0, std::memory_order_seq_cst);
    priority_waiting_.notify_all();
    return;
  }
  for (;;) {
    for (int spin = 0; spin < kSpins; ++spin) {
      if (priority_waiting_.load(std::memory_order_relaxed) == 0 && try_take()) {
        if (priority_waiting_.load(std::memory_order_seq_cst) == 0) return;
        unlock();  // the priority thread arrived meanwhile: it goes first
      }
      cpu_relax();
    }
    if (priority_waiting_.load(std::memory_order_seq_cst) != 0) {
      priority_waiting_.wait(1, std::memory_order_acquire);
      continue;
    }
    take_sleeping();
    return;
  }
}

void LineLock::unlock() noexcept {
  if (state_.exchange(kFree, std::memory_order_release) == kLockedWithSleepers) state_.notify_one();
}

}  // namespace corvanes::logging
