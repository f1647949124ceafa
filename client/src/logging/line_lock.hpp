#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace corvanes::logging {

// Points at which a test can stop a thread inside the lock, to force the races of the
// hand-off (see LineLock). Each runs on the thread that reaches it.
struct LineLockHooks {
  // A thread found the lock held and is about to hand its line over.
  std::function<void()> before_hand_off;
  // The holder is about to release the lock (or, if lines were handed to it meanwhile, to take
  // them instead): it has written everything it took so far.
  std::function<void()> before_release;
};

// The lock held while lines are written, with a hand-off: a thread that must not wait (the
// GTK main thread) gives its finished line to the thread that holds the lock instead of
// waiting for it, and that holder writes it, in order, before it lets the lock go.
//
// One word holds the lock bit, a flag for sleeping waiters and the handed-over lines (a stack,
// newest first). Lines can be handed over only while the word says "locked", and the holder's
// release succeeds only while the word holds no line; both are a compare-and-swap on the same
// word, so a line handed over as the holder lets go either lands in the word before the
// release (which then fails: the holder takes the line and writes it) or finds the lock free
// (the thread then takes the lock itself). No line is ever left behind in a free lock, so
// whoever takes the lock next knows that every line handed over earlier has been written.
//
// Waiting threads spin briefly (reading, not writing, the word) and then sleep until a
// release wakes one of them; they take the lock in no set order.
class LineLock {
 public:
  // A line handed to the holder: the caller's object, linked in by the lock. The two low bits
  // of its address carry the lock's flags.
  struct alignas(8) Handoff {
    Handoff* next = nullptr;
  };

  LineLock() = default;
  LineLock(const LineLock&) = delete;
  LineLock& operator=(const LineLock&) = delete;

  // Takes the lock, waiting for it.
  void lock() noexcept;
  // Takes the lock when it is free.
  bool try_lock() noexcept;
  // Never waits: takes the lock when it is free (true), or hands `line` to the thread that
  // holds it (false). That thread gets the line back from unlock_or_take before it can release
  // the lock; lines handed over by one thread come back in the order they were handed over.
  // One thread at a time may hand lines over.
  bool lock_or_hand_off(Handoff* line) noexcept;
  // The holder's release. Releases the lock when no line was handed over and returns null;
  // otherwise keeps the lock and returns the handed-over lines, oldest first, linked through
  // `next`: the caller writes them and calls again.
  [[nodiscard]] Handoff* unlock_or_take() noexcept;

  // Test hooks, or null. Set before any other thread uses the lock.
  void set_hooks_for_testing(const LineLockHooks* hooks) noexcept { hooks_ = hooks; }

 private:
  std::atomic<std::uintptr_t> state_{0};
  // Moves on at every release that may have to wake a sleeping waiter; they sleep on it.
  std::atomic<std::uint32_t> wakeups_{0};
  const LineLockHooks* hooks_ = nullptr;
};

}  // namespace corvanes::logging
