/*
 * Builds each enumeration from one X-macro list. VYX_ENUMERATION_TRAITS expands the list into a
 * C++ enum and a table of names, and the class on top of it converts with from_raw and raw. A
 * member's raw value is nothing but its place in the list, so inserting or moving one renumbers
 * those after it; a new value belongs at the end, in step with the SDK. The boolean argument
 * decides whether to_string, stream output and fmt formatting exist for the type.
 */
#pragma once

// The SDK's enumerations in their typed form (see enumeration.hpp). Raw values are those of
// the SDK's C enumerations; members are listed in raw-value order from 0.

#include <vyx/vyx.h>

#include "vyx/enumeration.hpp"

namespace vyx {

// clang-format off

// ---- With a text form ------------------------------------------------------------------------

#define VYX_DISCONNECTION_REASON_MEMBERS(X) X(NotDisconnected) X(Normal) X(GenericError) \
  X(InternalServerError) X(TransportError) X(ProtocolError) X(AuthorizationDenied)       \
  X(AuthorizationRevoked) X(AccessRejected) X(IdleTimeoutExpired) X(Evicted)             \
  X(DisconnectByOwner) X(DisconnectByUser)
// Numbering starts at NotDisconnected, 0, which is also what a default-constructed reason holds;
// AuthorizationDenied is 6 and DisconnectByUser, the last, is 12.
VYX_ENUMERATION_TRAITS(DisconnectionReason, true, VYX_DISCONNECTION_REASON_MEMBERS);
// Has to follow the traits, since the class derives from Enumeration over
// DisconnectionReasonTraits.
VYX_ENUMERATION_CLASS(DisconnectionReason, VYX_DISCONNECTION_REASON_MEMBERS);

// The raw order is no scale of progress: Detaching (5) comes after Attached (4). Test for members,
// not for a threshold.
#define VYX_FEATURE_STATUS_MEMBERS(X) \
  X(NotAvailable) X(Busy) X(Available) X(Attaching) X(Attached) X(Detaching) X(Active)
// The extra argument lands inside the traits. With gtype() there, Enumeration::gtype() becomes
// available and the type satisfies GEnumEnumeration.
VYX_ENUMERATION_TRAITS(
    FeatureStatus, true, VYX_FEATURE_STATUS_MEMBERS,
    static GType gtype() noexcept { return vyx_feature_status_get_type(); });
VYX_ENUMERATION_CLASS(FeatureStatus, VYX_FEATURE_STATUS_MEMBERS);

#define VYX_PROXY_TYPE_MEMBERS(X) X(None) X(System) X(Socksv5) X(Http) X(Https)
// No gtype() is given, so calling ProxyType::gtype() does not compile.
VYX_ENUMERATION_TRAITS(ProxyType, true, VYX_PROXY_TYPE_MEMBERS);
VYX_ENUMERATION_CLASS(ProxyType, VYX_PROXY_TYPE_MEMBERS);

#define VYX_RENDERER_TYPE_MEMBERS(X) X(Auto) X(Hardware) X(Software) X(Glx)
VYX_ENUMERATION_TRAITS(RendererType, true, VYX_RENDERER_TYPE_MEMBERS);
VYX_ENUMERATION_CLASS(RendererType, VYX_RENDERER_TYPE_MEMBERS);

// Auto takes 0 here, which puts Websocket at 1 and Quic at 2.
#define VYX_TRANSPORT_SELECTION_MEMBERS(X) X(Auto) X(Websocket) X(Quic)
VYX_ENUMERATION_TRAITS(
    TransportSelection, true, VYX_TRANSPORT_SELECTION_MEMBERS,
    static GType gtype() noexcept { return vyx_transport_selection_get_type(); });
VYX_ENUMERATION_CLASS(TransportSelection, VYX_TRANSPORT_SELECTION_MEMBERS);

// One lower than in TransportSelection, as there is no Auto: raw 1 is Quic here but Websocket
// there. Convert between the two by member, never by raw value.
#define VYX_TRANSPORT_TYPE_MEMBERS(X) X(Websocket) X(Quic)
VYX_ENUMERATION_TRAITS(
    TransportType, true, VYX_TRANSPORT_TYPE_MEMBERS,
    static GType gtype() noexcept { return vyx_transport_type_get_type(); });
VYX_ENUMERATION_CLASS(TransportType, VYX_TRANSPORT_TYPE_MEMBERS);

// OnlySigned is first, so a default-constructed policy is OnlySigned; reordering would change that
// default as well as the raw values.
#define VYX_EXTENSIONS_MANAGER_LOAD_POLICY_MEMBERS(X) X(OnlySigned) X(All)
VYX_ENUMERATION_TRAITS(
    ExtensionsManagerLoadPolicy, true, VYX_EXTENSIONS_MANAGER_LOAD_POLICY_MEMBERS,
    static GType gtype() noexcept { return vyx_extensions_manager_load_policy_get_type(); });
VYX_ENUMERATION_CLASS(ExtensionsManagerLoadPolicy, VYX_EXTENSIONS_MANAGER_LOAD_POLICY_MEMBERS);

// A default-constructed policy is Strict, for the same reason: it stands at 0.
#define VYX_CERTIFICATE_VALIDATION_POLICY_MEMBERS(X) X(Strict) X(AcceptUntrusted) X(AskUser)
VYX_ENUMERATION_TRAITS(CertificateValidationPolicy, true, VYX_CERTIFICATE_VALIDATION_POLICY_MEMBERS);
VYX_ENUMERATION_CLASS(CertificateValidationPolicy, VYX_CERTIFICATE_VALIDATION_POLICY_MEMBERS);

// ---- Without a text form ---------------------------------------------------------------------

// 2 and 3 count as a live connection.
#define VYX_CLIENT_STATUS_MEMBERS(X) X(None) X(Preparing) X(Connecting) X(Connected) \
  X(Disconnecting) X(Disconnected) X(Suspended) X(Closed)
// Counting from None at 0, the live pair 2 and 3 is Connecting and Connected; Suspended, 6, is
// outside it.
VYX_ENUMERATION_TRAITS(ClientStatus, false, VYX_CLIENT_STATUS_MEMBERS);
VYX_ENUMERATION_CLASS(ClientStatus, VYX_CLIENT_STATUS_MEMBERS);

// Error is 2 here but 4 in LogLevel, so raw levels can't be passed from one to the other.
#define VYX_NOTIFICATION_LEVEL_MEMBERS(X) X(Info) X(Warning) X(Error)
VYX_ENUMERATION_TRAITS(
    NotificationLevel, false, VYX_NOTIFICATION_LEVEL_MEMBERS,
    static GType gtype() noexcept { return vyx_notification_level_get_type(); });
VYX_ENUMERATION_CLASS(NotificationLevel, VYX_NOTIFICATION_LEVEL_MEMBERS);

// The prompt of the security-key channel's "touch-request" (its guint kind): 0 insert the key
// and touch it, 1 touch the key to complete the request, 2 the prompt is no longer needed.
#define VYX_WEBAUTHN_TOUCH_KIND_MEMBERS(X) X(InsertAndTouch) X(TouchToComplete) X(Dismiss)
// A kind past 2 turns into Unknown, so a switch over value() needs a branch for it. There is no
// to_string, though PrintTo still shows the member name in tests.
VYX_ENUMERATION_TRAITS(WebauthnTouchKind, false, VYX_WEBAUTHN_TOUCH_KIND_MEMBERS);
VYX_ENUMERATION_CLASS(WebauthnTouchKind, VYX_WEBAUTHN_TOUCH_KIND_MEMBERS);

#define VYX_FILESTORAGE_ITEM_TYPE_MEMBERS(X) X(Folder) X(File)
VYX_ENUMERATION_TRAITS(FilestorageItemType, false, VYX_FILESTORAGE_ITEM_TYPE_MEMBERS);
VYX_ENUMERATION_CLASS(FilestorageItemType, VYX_FILESTORAGE_ITEM_TYPE_MEMBERS);

// The listing of the current folder: 0 complete, 1 running, 2 failed.
#define VYX_FILESTORAGE_PHASE_MEMBERS(X) X(Idle) X(Listing) X(Failed)
// Idle is 0, so a default-constructed phase reads as a complete listing, not as one that has yet
// to start.
VYX_ENUMERATION_TRAITS(FilestoragePhase, false, VYX_FILESTORAGE_PHASE_MEMBERS);
VYX_ENUMERATION_CLASS(FilestoragePhase, VYX_FILESTORAGE_PHASE_MEMBERS);

// Connected is 1 here and 3 in ClientStatus.
#define VYX_VIRTUAL_CHANNEL_STATUS_MEMBERS(X) X(Waiting) X(Connected)
VYX_ENUMERATION_TRAITS(VirtualChannelStatus, false, VYX_VIRTUAL_CHANNEL_STATUS_MEMBERS);
VYX_ENUMERATION_CLASS(VirtualChannelStatus, VYX_VIRTUAL_CHANNEL_STATUS_MEMBERS);

#define VYX_DISPLAY_QUALITY_MODE_MEMBERS(X) X(Smooth) X(Sharp)
VYX_ENUMERATION_TRAITS(DisplayQualityMode, false, VYX_DISPLAY_QUALITY_MODE_MEMBERS);
VYX_ENUMERATION_CLASS(DisplayQualityMode, VYX_DISPLAY_QUALITY_MODE_MEMBERS);

#define VYX_CERTIFICATE_ACCEPTANCE_MEMBERS(X) X(Trusted) X(Invalid) X(UnknownIssuer)
VYX_ENUMERATION_TRAITS(CertificateAcceptance, false, VYX_CERTIFICATE_ACCEPTANCE_MEMBERS);
// Written out because VYX_ENUMERATION_CLASS closes the class body itself and leaves no place for
// from_flags.
class CertificateAcceptance : public Enumeration<CertificateAcceptance, CertificateAcceptanceTraits> {
 public:
  using Enumeration::Enumeration;
  // Takes the constants from the same list as the traits, so the two can't drift apart.
  VYX_ENUMERATION_MEMBERS(CertificateAcceptance, VYX_CERTIFICATE_ACCEPTANCE_MEMBERS)

  // How far a certificate with these validation flags can be trusted, as the SDK judges it.
  static CertificateAcceptance from_flags(GTlsCertificateFlags flags);
};

// The arguments of the log and metrics set-up.
#define VYX_LOG_ROTATION_SUFFIX_MEMBERS(X) X(Index) X(Timestamp)
VYX_ENUMERATION_TRAITS(LogRotationSuffix, false, VYX_LOG_ROTATION_SUFFIX_MEMBERS);
VYX_ENUMERATION_CLASS(LogRotationSuffix, VYX_LOG_ROTATION_SUFFIX_MEMBERS);

// Raw values rise with severity, from Trace at 0 to Error at 4.
#define VYX_LOG_LEVEL_MEMBERS(X) X(Trace) X(Debug) X(Info) X(Warning) X(Error)
VYX_ENUMERATION_TRAITS(LogLevel, false, VYX_LOG_LEVEL_MEMBERS);
VYX_ENUMERATION_CLASS(LogLevel, VYX_LOG_LEVEL_MEMBERS);

#define VYX_LOG_TIMESTAMPS_MEMBERS(X) X(Utc) X(Local)
VYX_ENUMERATION_TRAITS(LogTimestamps, false, VYX_LOG_TIMESTAMPS_MEMBERS);
VYX_ENUMERATION_CLASS(LogTimestamps, VYX_LOG_TIMESTAMPS_MEMBERS);

// clang-format on

}  // namespace vyx
