#pragma once

// SDK failures as values: the four error domains of the SDK, and the project's Error and
// Result, which keep a GError's domain, code and message.

#include <gio/gio.h>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/fatal.hpp"
#include "common/glib/unique.hpp"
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

// ---- Error and Result ----------------------------------------------------------------------

// One SDK failure: the project's error, which keeps the GError's domain, code and message.
//   error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)
//   error.kind<vyx::ProtocolError>() == vyx::ProtocolError::AccountLocked   (Unknown for a code
//   the domain does not list; absent for another domain)
using Error = corvanes::Error;

// Either a value or an Error. Reading the wrong side is a programming error.
template <class T>
using Result = corvanes::Result<T>;

namespace detail {

// The error that an SDK function left in its error slot, which this takes over.
inline Error take_error(GError* error) {
  corvanes::glib::Unique<GError> owned(error);
  return Error::from_gerror(owned.get());
}

}  // namespace detail

}  // namespace vyx
