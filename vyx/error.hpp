#pragma once

// SDK failures as values: the error of an operation, carrying the GError's domain, code and
// message, and Result<T>, a value or such an error.

#include <gio/gio.h>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/fatal.hpp"
#include "vyx/enumeration.hpp"
#include "vyx/enums.hpp"

namespace vyx {

// clang-format off

// ---- The four SDK error domains ---------------------------------------------------------------

#define VYX_CONNECTION_ERROR_MEMBERS(X) X(HostNotFound) X(Refused) X(TimedOut) X(Closed) \
  X(Certificate) X(NoSessions) X(Failed)
VYX_ENUMERATION_TRAITS(
    ConnectionError, false, VYX_CONNECTION_ERROR_MEMBERS,
    static GQuark domain() noexcept { return vyx_connection_error_quark(); });
VYX_ENUMERATION_CLASS(ConnectionError, VYX_CONNECTION_ERROR_MEMBERS);

#define VYX_PROTOCOL_ERROR_MEMBERS(X) X(Failed) X(InvalidMessage) X(UnexpectedMessage) \
  X(UnsupportedMessage) X(MessageTooLarge) X(Encoding) X(HandshakeFailed)              \
  X(IncompatibleVersion) X(ChannelClosed) X(ChannelRefused) X(TimedOut) X(ServerError) \
  X(ServerBusy) X(SessionNotFound) X(SessionEnded) X(AccountLocked) X(AccessDenied)    \
  X(TokenExpired) X(TransportUnavailable) X(ExtensionFailed) X(ClosedByServer)
VYX_ENUMERATION_TRAITS(
    ProtocolError, false, VYX_PROTOCOL_ERROR_MEMBERS,
    static GQuark domain() noexcept { return vyx_protocol_error_quark(); });
VYX_ENUMERATION_CLASS(ProtocolError, VYX_PROTOCOL_ERROR_MEMBERS);

#define VYX_AUTHENTICATION_ERROR_MEMBERS(X) X(InvalidCredentials) X(CredentialsRequired) X(Failed)
VYX_ENUMERATION_TRAITS(
    AuthenticationError, false, VYX_AUTHENTICATION_ERROR_MEMBERS,
    static GQuark domain() noexcept { return vyx_authentication_error_quark(); });
VYX_ENUMERATION_CLASS(AuthenticationError, VYX_AUTHENTICATION_ERROR_MEMBERS);

#define VYX_SHARED_DEVICE_ERROR_MEMBERS(X) X(Failed) X(NotSupported) X(Reserved) \
  X(NotAvailable) X(RemoteInUse) X(TimedOut)
VYX_ENUMERATION_TRAITS(
    SharedDeviceError, false, VYX_SHARED_DEVICE_ERROR_MEMBERS,
    static GQuark domain() noexcept { return vyx_shared_device_error_quark(); });
VYX_ENUMERATION_CLASS(SharedDeviceError, VYX_SHARED_DEVICE_ERROR_MEMBERS);

// The codes of one error domain.
template <class Codes>
concept ErrorCodes = AnyEnumeration<Codes> && requires {
  { Codes::domain() } -> std::same_as<GQuark>;
};

// clang-format on

// ---- Error ------------------------------------------------------------------------------------

// One SDK failure. Owns its GError and frees it with g_error_free.
class Error {
 public:
  // Takes over `error`, which must not be NULL.
  explicit Error(GError* error) noexcept;
  Error(GQuark domain, int code, std::string_view message);

  Error(const Error& other);
  Error& operator=(const Error& other);
  Error(Error&& other) noexcept;
  Error& operator=(Error&& other) noexcept;
  ~Error();

  GQuark domain() const noexcept { return error_ ? error_->domain : 0; }
  int code() const noexcept { return error_ ? error_->code : 0; }
  std::string_view message() const noexcept {
    return error_ && error_->message ? std::string_view(error_->message) : std::string_view();
  }
  const GError* gerror() const noexcept { return error_; }

  bool matches(GQuark domain, int code) const noexcept;
  // GIO's cancellation error: the operation was cancelled or its transfer stopped.
  bool is_cancelled() const noexcept { return matches(G_IO_ERROR, G_IO_ERROR_CANCELLED); }

  // The typed code when the error is of that domain (Unknown for a code the domain does not
  // list), else absent:  error.kind<vyx::ProtocolError>() == vyx::ProtocolError::AccountLocked.
  template <ErrorCodes Codes>
  std::optional<Codes> kind() const noexcept {
    if (!error_ || error_->domain != Codes::domain()) return std::nullopt;
    return Codes::from_raw(error_->code);
  }

 private:
  GError* error_ = nullptr;
};

// ---- Result -----------------------------------------------------------------------------------

// Either a value or an Error. Reading the wrong side is a programming error.
template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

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
  const Error& error() const& {
    check_error();
    return std::get<1>(state_);
  }
  Error&& error() && {
    check_error();
    return std::get<1>(std::move(state_));
  }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  void check_value() const {
    if (!ok()) {
      corvanes::fatal(
          std::string("Result accessed as a value but holds the error: ").append(std::get<1>(state_).message()));
    }
  }
  void check_error() const {
    if (ok()) corvanes::fatal("Result accessed as an error but holds a value");
  }

  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }

  const Error& error() const& {
    if (!error_) corvanes::fatal("Result accessed as an error but holds a value");
    return *error_;
  }
  Error&& error() && {
    if (!error_) corvanes::fatal("Result accessed as an error but holds a value");
    return std::move(*error_);
  }

 private:
  std::optional<Error> error_;
};

}  // namespace vyx
