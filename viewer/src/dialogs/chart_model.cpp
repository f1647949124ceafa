/*
 * Turns readings of a growing byte counter into the figures the chart draws. ChartModel::start
 * fixes the base count; each accepted ChartModel::sample takes the bytes since the previous
 * reading, converts them with bits_per_second, pushes the result into the ring and updates
 * average, maximum and peak from it. The axis is worked out again only when the ring's maximum
 * changes.
 */
#include "viewer/src/dialogs/chart_model.hpp"

#include <algorithm>
#include <cmath>

namespace viewer::dialogs {
namespace {

constexpr double kHeadroom = 1.1;
constexpr double kMaxValue = 4294967295.0;

// `x` rounded half away from zero and clamped to the unsigned 32-bit range.
std::uint32_t round_to_u32(double x) noexcept {
  const double rounded = std::round(x);
  // Written as a negation so that NaN, which fails the comparison, also gives 0.
  if (!(rounded > 0)) return 0;
  if (rounded >= kMaxValue) return UINT32_MAX;
  return static_cast<std::uint32_t>(rounded);
}

}  // namespace

void ChartModel::start(std::uint64_t byte_counter) noexcept {
  bytes_at_start_ = byte_counter;
  previous_count_ = 0;
}

std::uint32_t ChartModel::bits_per_second(std::uint32_t delta, double interval) noexcept {
  return round_to_u32(static_cast<double>(delta) * 8.0 / interval);
}

std::uint32_t ChartModel::axis_for(std::uint32_t ring_max) noexcept {
  if (ring_max == 0) return kMinimumAxis;
  const double x = static_cast<double>(ring_max) * kHeadroom;
  const double p = std::pow(10.0, std::floor(std::log10(x)));
  const double r = x / p;
  // For a ring_max of 30000, x is 33000, p is 10000 and r is 3.3, so the axis ends at 50000; 100
  // gives 200, which the minimum lifts to 10240.
  const double step = r <= 1 ? 1 : r <= 2 ? 2 : r <= 5 ? 5 : 10;
  return std::max(round_to_u32(step * p), kMinimumAxis);
}

ChartModel::Outcome ChartModel::sample(std::optional<std::uint64_t> byte_counter, double interval) noexcept {
  if (interval == 0) return {SampleResult::invalid_interval};
  // Read before the shift below overwrites it: the average has to give back exactly the rounded
  // share this value once added.
  const std::uint32_t oldest = samples_.front();
  if (!byte_counter) return {SampleResult::no_stats};

  const std::uint64_t count = *byte_counter - bytes_at_start_;
  const auto delta = static_cast<std::uint32_t>(count - previous_count_);
  previous_count_ = count;
  const std::uint32_t value = bits_per_second(delta, interval);

  std::copy(samples_.begin() + 1, samples_.end(), samples_.begin());
  samples_.back() = value;

  Outcome outcome;
  outcome.bandwidth_changed = value != bandwidth_;
  bandwidth_ = value;

  // The sum of every value divided by the ring's length, each rounded down.
  const std::uint32_t average = average_ - oldest / kRingLength + value / kRingLength;
  outcome.average_changed = average != average_;
  average_ = average;

  const std::uint32_t m = *std::max_element(samples_.begin(), samples_.end());
  if (m != ring_max_) {
    ring_max_ = m;
    axis_max_ = axis_for(m);
  }
  if (m > peak_) {
    peak_ = m;
    outcome.peak_rose = true;
  }
  return outcome;
}

}  // namespace viewer::dialogs
