#pragma once

// The arithmetic of the bandwidth chart, without GTK: the last 62 one-second samples of the
// session's byte counter in bits per second, the current, average and peak bandwidth, and the
// value at the top of the vertical axis.
//
//   ChartModel model;
//   model.start(stats.bytes_received());
//   ...                                   // once a second or later:
//   auto outcome = model.sample(stats.bytes_received(), seconds_since_last_sample);
//   if (outcome.bandwidth_changed) ...    // notify "bandwidth"
//
// All of it is 64-bit where a 32-bit product could overflow: a counter passing 2^32, peaks of
// several gigabits.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace viewer::dialogs {

class ChartModel {
 public:
  static constexpr std::size_t kRingLength = 62;
  // The lowest value at the top of the axis, bits per second.
  static constexpr std::uint32_t kMinimumAxis = 10240;

  using Ring = std::array<std::uint32_t, kRingLength>;

  enum class SampleResult {
    taken,
    // A sampling interval of zero: nothing changes.
    invalid_interval,
    // No statistics to read: nothing changes.
    no_stats,
  };

  struct Outcome {
    SampleResult result = SampleResult::taken;
    bool bandwidth_changed = false;
    bool average_changed = false;
    // "peak" is announced only when it rose.
    bool peak_rose = false;
  };

  // Sampling starts (again) from the counter's current value: the next sample counts only what
  // arrives after this. The ring, the three figures and the axis are kept.
  void start(std::uint64_t byte_counter) noexcept;

  // One sample: `byte_counter` is the statistics' counter now (none: no statistics), `interval`
  // the seconds since the previous sample.
  Outcome sample(std::optional<std::uint64_t> byte_counter, double interval) noexcept;

  // The value at the top of the axis for a ring whose largest value is `ring_max`: 10 % headroom
  // rounded up to 1, 2, 5 or 10 times a power of ten, at least kMinimumAxis, at most 2^32 - 1.
  static std::uint32_t axis_for(std::uint32_t ring_max) noexcept;

  // Bits per second for `delta` bytes over `interval` seconds, rounded half away from zero,
  // clamped to 32 bits.
  static std::uint32_t bits_per_second(std::uint32_t delta, double interval) noexcept;

  // Oldest first.
  const Ring& samples() const noexcept { return samples_; }
  std::uint32_t bandwidth() const noexcept { return bandwidth_; }
  std::uint32_t average() const noexcept { return average_; }
  std::uint32_t peak() const noexcept { return peak_; }
  std::uint32_t ring_max() const noexcept { return ring_max_; }
  std::uint32_t axis_max() const noexcept { return axis_max_; }

 private:
  Ring samples_{};
  std::uint64_t bytes_at_start_ = 0;
  std::uint64_t previous_count_ = 0;
  std::uint32_t bandwidth_ = 0;
  std::uint32_t average_ = 0;
  std::uint32_t peak_ = 0;
  std::uint32_t ring_max_ = 0;
  std::uint32_t axis_max_ = kMinimumAxis;
};

}  // namespace viewer::dialogs
