/*
 * Publishes one process-wide sink through an atomic pointer: install's release exchange pairs with
 * the acquire loads in dispatch and flush, so another thread sees the sink fully built.
 */
#include "client/src/logging/logger.hpp"

namespace corvanes::logging {

namespace {

// Never freed: see the class comment.
std::atomic<Sink*> installed_sink{nullptr};

}  // namespace

Result<void> Logger::install(std::unique_ptr<Sink> sink) {
  if (!sink) fatal("Logger::install needs a sink");
  Sink* expected = nullptr;
  if (!installed_sink.compare_exchange_strong(expected, sink.get(), std::memory_order_acq_rel)) {
    return Error("a logger is already installed");
  }
  // Only after the exchange succeeds; a losing sink stays owned and is destroyed on return.
  sink.release();
  return {};
}

bool Logger::is_installed() noexcept { return installed_sink.load(std::memory_order_acquire) != nullptr; }

void Logger::set_max_level(Level level) noexcept {
  // Relaxed suffices: the level guards no other data.
  max_level_.store(static_cast<int>(level), std::memory_order_relaxed);
}

void Logger::dispatch(const Record& record) noexcept {
  if (!enabled(record.level)) return;
  if (Sink* sink = installed_sink.load(std::memory_order_acquire)) sink->log(record);
}

void Logger::flush() noexcept {
  if (Sink* sink = installed_sink.load(std::memory_order_acquire)) sink->flush();
}

}  // namespace corvanes::logging
