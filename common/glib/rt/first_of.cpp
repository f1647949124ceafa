/*
 * Ends the process when an exception escapes a first_of driver; the bare throw re-raises the
 * current exception to reach its message.
 */
#include "common/glib/rt/first_of.hpp"

#include <fmt/format.h>

#include <exception>

namespace corvanes::rt::detail {

void FirstOfDriver::promise_type::unhandled_exception() const noexcept {
  try {
    throw;
  } catch (const std::exception& error) {
    fatal(fmt::format("Unhandled exception in a task of first_of: {}", error.what()));
  } catch (...) {
    fatal("Unhandled exception in a task of first_of");
  }
}

}  // namespace corvanes::rt::detail
