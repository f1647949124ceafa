/*
 * Owns at most one GError per Error object: copying duplicates it, moving hands the pointer over
 * and the destructor frees what is left. A null pointer is a valid state throughout.
 */
#include "vyx/error.hpp"

namespace vyx {

Error::Error(GError* error) noexcept : error_(error) {}

// The std::string supplies the closing NUL that a string_view may lack; GLib copies the message,
// so the temporary can go.
Error::Error(GQuark domain, int code, std::string_view message)
    : error_(g_error_new_literal(domain, code, std::string(message).c_str())) {}

Error::Error(const Error& other) : error_(other.error_ ? g_error_copy(other.error_) : nullptr) {}

Error& Error::operator=(const Error& other) {
  if (this != &other) {
    // Copied before the old error is freed, so error_ never points at freed memory.
    GError* copy = other.error_ ? g_error_copy(other.error_) : nullptr;
    if (error_) g_error_free(error_);
    error_ = copy;
  }
  return *this;
}

Error::Error(Error&& other) noexcept : error_(std::exchange(other.error_, nullptr)) {}

Error& Error::operator=(Error&& other) noexcept {
  // The old error moves to `other` and is freed when that object is destroyed or assigned over;
  // moving onto itself changes nothing.
  std::swap(error_, other.error_);
  return *this;
}

Error::~Error() {
  if (error_) g_error_free(error_);
}

// g_error_matches returns FALSE for a NULL error, so an empty or moved-from Error matches nothing.
bool Error::matches(GQuark domain, int code) const noexcept { return g_error_matches(error_, domain, code); }

}  // namespace vyx
