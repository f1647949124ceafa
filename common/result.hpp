#pragma once

#include <glib.h>

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/fatal.hpp"

namespace corvanes {

// An error as a value: the text that the caller logs or passes on, with the GError domain and
// code it came from (domain 0 and code 0 for an error made from a message alone).
//
//   if (result.error().matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // not a failure
struct Error {
  std::string message;
  GQuark domain = 0;
  int code = 0;

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}
  Error(GQuark error_domain, int error_code, std::string text)
      : message(std::move(text)), domain(error_domain), code(error_code) {}

  // The domain, code and message of `error`, which must not be NULL.
  static Error from_gerror(const GError* error) {
    return Error(error->domain, error->code, error->message ? error->message : "");
  }

  bool matches(GQuark error_domain, int error_code) const noexcept {
    return domain == error_domain && code == error_code;
  }

  // The typed code when the error is of the domain of `Codes` (Codes::domain()), converted by
  // Codes::from_raw; absent for any other domain.
  template <class Codes>
  requires requires(int raw) {
    { Codes::domain() } -> std::convertible_to<GQuark>;
    { Codes::from_raw(raw) } -> std::convertible_to<Codes>;
  }
  std::optional<Codes> kind() const noexcept {
    if (domain == 0 || domain != Codes::domain()) return std::nullopt;
    return Codes::from_raw(code);
  }

  bool operator==(const Error&) const = default;
};

// The text of an error, for the message when a Result is misused; error types of other modules
// provide their own error_text, found by argument-dependent lookup.
inline std::string_view error_text(const Error& error) { return error.message; }

// Either a value or an error. Accessing the wrong side is a programming error.
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  template <class U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
           !std::is_same_v<std::decay_t<U>, E> && !std::is_same_v<std::decay_t<U>, Result>) Result(U&& value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & {
    check_value();
    return std::get<0>(state_);
  }
  const T& value() const& {
    check_value();
    return std::get<0>(state_);
  }
  T&& value() && {
    check_value();
    return std::get<0>(std::move(state_));
  }

  const E& error() const& {
    check_error();
    return std::get<1>(state_);
  }
  E&& error() && {
    check_error();
    return std::get<1>(std::move(state_));
  }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  void check_value() const {
    if (!ok())
      fatal(std::string("Result accessed as a value but holds the error: ").append(error_text(std::get<1>(state_))));
  }
  void check_error() const {
    if (ok()) fatal("Result accessed as an error but holds a value");
  }

  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}

  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }

  const E& error() const& {
    if (!error_) fatal("Result accessed as an error but holds a value");
    return *error_;
  }
  E&& error() && {
    if (!error_) fatal("Result accessed as an error but holds a value");
    return std::move(*error_);
  }

 private:
  std::optional<E> error_;
};

}  // namespace corvanes
