#include "client/src/logging/line_lock.hpp"

namespace corvanes::logging {

namespace {

// The word's low bits; the rest is the address of the newest handed-over line (or 0).
constexpr std::uintptr_t kLocked = 1;
constexpr std::uintptr_t kSleepers = 2;  // only with kLocked: someone may sleep in lock()
constexpr std::uintptr_t kFlags = kLocked | kSleepers;
static_assert(alignof(LineLock::Handoff) > kFlags);

// A line's write takes a few microseconds; spinning for about that long is cheaper than
// sleeping in the kernel and being woken, which costs more than the write.
constexpr int kSpins = 1000;

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

LineLock::Handoff* lines_of(std::uintptr_t state) noexcept {
  return reinterpret_cast<LineLock::Handoff*>(state & ~kFlags);
}

LineLock::Handoff* reversed(LineLock::Handoff* line) noexcept {
  LineLock::Handoff* reversed = nullptr;
  while (line) {
    LineLock::Handoff* next = line->next;
    line->next = reversed;
    reversed = line;
    line = next;
  }
  return reversed;
}

}  // namespace

bool LineLock::try_lock() noexcept {
  std::uintptr_t expected = 0;
  // Read first: a failing exchange would take the cache line from the holder.
  return state_.load(std::memory_order_relaxed) == 0 &&
         state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire, std::memory_order_relaxed);
}

void LineLock::lock() noexcept {
  for (int spin = 0; spin < kSpins; ++spin) {
    if (try_lock()) return;
    cpu_relax();
  }
  // The sleeper reads `wakeups_` before it looks at the word and the releaser moves it on
  // after it cleared the word (all sequentially consistent): either the sleeper sees the free
  // word, or its flag is in the word the releaser cleared, and then the wait below returns.
  for (;;) {
    const std::uint32_t seen = wakeups_.load(std::memory_order_seq_cst);
    std::uintptr_t state = state_.load(std::memory_order_seq_cst);
    if (state == 0) {
      // Taken with the flag still set: others may sleep, so this holder's release wakes one.
      if (state_.compare_exchange_strong(state, kLocked | kSleepers, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
        return;
      }
      continue;
    }
    if ((state & kSleepers) == 0 && !state_.compare_exchange_strong(state, state | kSleepers, std::memory_order_seq_cst,
                                                                    std::memory_order_relaxed)) {
      continue;
    }
    wakeups_.wait(seen, std::memory_order_relaxed);
  }
}

bool LineLock::lock_or_hand_off(Handoff* line) noexcept {
  std::uintptr_t state = state_.load(std::memory_order_relaxed);
  for (;;) {
    if (state == 0) {
      if (state_.compare_exchange_weak(state, kLocked, std::memory_order_acquire, std::memory_order_relaxed)) {
        return true;
      }
      continue;
    }
    if (hooks_ && hooks_->before_hand_off) hooks_->before_hand_off();
    // Only while the word still says "locked" (with the same lines): a holder that released
    // meanwhile makes this fail, and the loop takes the free lock instead.
    line->next = lines_of(state);
    const auto handed = reinterpret_cast<std::uintptr_t>(line) | (state & kFlags);
    if (state_.compare_exchange_weak(state, handed, std::memory_order_release, std::memory_order_relaxed)) {
      return false;
    }
  }
}

LineLock::Handoff* LineLock::unlock_or_take() noexcept {
  if (hooks_ && hooks_->before_release) hooks_->before_release();
  std::uintptr_t state = state_.load(std::memory_order_relaxed);
  for (;;) {
    if (lines_of(state) == nullptr) {
      // Only while no line is in the word: a line handed over meanwhile makes this fail.
      if (state_.compare_exchange_weak(state, 0, std::memory_order_seq_cst, std::memory_order_relaxed)) {
        if (state & kSleepers) {
          wakeups_.fetch_add(1, std::memory_order_seq_cst);
          wakeups_.notify_one();
        }
        return nullptr;
      }
    } else if (state_.compare_exchange_weak(state, state & kFlags, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
      return reversed(lines_of(state));
    }
  }
}

}  // namespace corvanes::logging
