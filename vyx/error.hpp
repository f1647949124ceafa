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
#include "common/result.hpp"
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

inline std::string_view error_text(const Error& error) { return error.message(); }

// Either a value or an Error. Reading the wrong side is a programming error.
template <class T>
using Result = corvanes::Result<T, Error>;

}  // namespace vyx
