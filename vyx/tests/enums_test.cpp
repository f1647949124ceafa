// Enumerations and error domains: raw values, text forms, unknown values kept and written back,
// the SDK's GEnum types, and typed error codes.
#include "vyx/enums.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/support/standin.hpp"
#include "vyx/client.hpp"
#include "vyx/error.hpp"
#include "vyx/probe_endpoint.hpp"
#include "vyx/tests/test_support.hpp"

namespace {

using corvanes::testing::last_call;
using corvanes::testing::StandinTest;

// Every known member prints as "<Enumeration>::<Member>" from its raw value and goes back to
// the same raw value.
template <class E>
void expect_text_forms(const std::vector<std::string>& expected) {
  // The same template lines run for each enumeration, so without the trace a failure would not
  // tell which type it came from.
  SCOPED_TRACE(std::string(E::type_name()));
  // The loop indexes the list by raw value, so a shorter list would be read past its end. The
  // assertion leaves only this helper; the calling test goes on with its next enumeration.
  ASSERT_EQ(static_cast<std::size_t>(E::kKnownCount), expected.size());
  // Known members are taken to be numbered from 0 without gaps: with 13 disconnection reasons the
  // loop covers 0 to 12.
  for (std::int32_t raw = 0; raw < E::kKnownCount; ++raw) {
    E member = E::from_raw(raw);
    EXPECT_FALSE(member.is_unknown());
    EXPECT_EQ(member.raw(), raw);
    EXPECT_EQ(static_cast<std::int32_t>(member.value()), raw);
    EXPECT_EQ(member.to_string(), expected[static_cast<std::size_t>(raw)]);
    // The fmt formatter and the stream operator are separate entry points, so each is held to the
    // same text as to_string().
    EXPECT_EQ(fmt::format("{}", member), expected[static_cast<std::size_t>(raw)]);
    std::ostringstream out;
    out << member;
    EXPECT_EQ(out.str(), expected[static_cast<std::size_t>(raw)]);
  }
}

TEST(EnumerationTest, KnownMembersPrintTheirEnumerationAndMemberNames) {
  // Position in each list is the raw value: NotDisconnected is checked against 0 and
  // DisconnectByUser against 12. A name inserted in the middle shifts the expectation for all that
  // follow it.
  expect_text_forms<vyx::DisconnectionReason>(
      {"DisconnectionReason::NotDisconnected", "DisconnectionReason::Normal", "DisconnectionReason::GenericError",
       "DisconnectionReason::InternalServerError", "DisconnectionReason::TransportError",
       "DisconnectionReason::ProtocolError", "DisconnectionReason::AuthorizationDenied",
       "DisconnectionReason::AuthorizationRevoked", "DisconnectionReason::AccessRejected",
       "DisconnectionReason::IdleTimeoutExpired", "DisconnectionReason::Evicted",
       "DisconnectionReason::DisconnectByOwner", "DisconnectionReason::DisconnectByUser"});
  expect_text_forms<vyx::FeatureStatus>(
      {"FeatureStatus::NotAvailable", "FeatureStatus::Busy", "FeatureStatus::Available", "FeatureStatus::Attaching",
       "FeatureStatus::Attached", "FeatureStatus::Detaching", "FeatureStatus::Active"});
  expect_text_forms<vyx::ProxyType>(
      {"ProxyType::None", "ProxyType::System", "ProxyType::Socksv5", "ProxyType::Http", "ProxyType::Https"});
  expect_text_forms<vyx::RendererType>(
      {"RendererType::Auto", "RendererType::Hardware", "RendererType::Software", "RendererType::Glx"});
  expect_text_forms<vyx::TransportSelection>(
      {"TransportSelection::Auto", "TransportSelection::Websocket", "TransportSelection::Quic"});
  expect_text_forms<vyx::TransportType>({"TransportType::Websocket", "TransportType::Quic"});
  expect_text_forms<vyx::ExtensionsManagerLoadPolicy>(
      {"ExtensionsManagerLoadPolicy::OnlySigned", "ExtensionsManagerLoadPolicy::All"});
  expect_text_forms<vyx::CertificateValidationPolicy>({"CertificateValidationPolicy::Strict",
                                                       "CertificateValidationPolicy::AcceptUntrusted",
                                                       "CertificateValidationPolicy::AskUser"});
}

// Any raw value outside the known ones is Unknown, keeps its raw value and compares equal to
// Unknown whatever the value.
template <class E>
void expect_unknown_round_trips() {
  SCOPED_TRACE(std::string(E::type_name()));
  // The values sit on both sides of the known range: -1 just below, the count itself just above,
  // and the two ends of the 32-bit range to catch narrowing or sign changes.
  for (std::int32_t raw : {-1, E::kKnownCount, E::kKnownCount + 1, 13, 1000, std::numeric_limits<std::int32_t>::min(),
                           std::numeric_limits<std::int32_t>::max()}) {
    // A fixed candidate can be a real member of a larger enumeration. 13 is the first unknown
    // DisconnectionReason, but ProtocolError has known codes up to 20, so 13 is skipped there.
    if (raw >= 0 && raw < E::kKnownCount) continue;
    E value = E::from_raw(raw);
    EXPECT_TRUE(value.is_unknown()) << raw;
    EXPECT_EQ(value.raw(), raw);
    EXPECT_EQ(value.value(), E::Unknown);
    // This goes through the wrapper's own comparison, while the line before compares the plain
    // value taken out of it.
    EXPECT_TRUE(value == E::Unknown);
    EXPECT_EQ(value.member_name(), "Unknown");
    EXPECT_EQ(E::from_raw(value.raw()), value);
    // Raw 0 is a known member, so this fails if an unrecognised value is quietly turned into the
    // default.
    EXPECT_FALSE(value == E::from_raw(0)) << "an unknown value is no known member";
    // The branch is discarded at compile time when kHasText is false, so an enumeration without
    // to_string() can still use this helper. type_name() and member_name() are called outside it
    // and must exist for each type.
    if constexpr (E::kHasText) {
      EXPECT_EQ(value.to_string(), std::string(E::type_name()) + "::Unknown");
    }
  }
  EXPECT_EQ(E(), E::from_raw(0)) << "the default is the first member";
}

TEST(EnumerationTest, UnknownRawValuesAreKeptAndWrittenBackUnchanged) {
  expect_unknown_round_trips<vyx::DisconnectionReason>();
  expect_unknown_round_trips<vyx::FeatureStatus>();
  expect_unknown_round_trips<vyx::ProxyType>();
  expect_unknown_round_trips<vyx::RendererType>();
  expect_unknown_round_trips<vyx::TransportSelection>();
  expect_unknown_round_trips<vyx::TransportType>();
  expect_unknown_round_trips<vyx::ExtensionsManagerLoadPolicy>();
  expect_unknown_round_trips<vyx::CertificateValidationPolicy>();
  // From here on the types have no expected list in the text test above; for these, only the
  // handling of unknown values and the default is checked here.
  expect_unknown_round_trips<vyx::ClientStatus>();
  expect_unknown_round_trips<vyx::NotificationLevel>();
  expect_unknown_round_trips<vyx::WebauthnTouchKind>();
  expect_unknown_round_trips<vyx::FilestorageItemType>();
  expect_unknown_round_trips<vyx::FilestoragePhase>();
  expect_unknown_round_trips<vyx::VirtualChannelStatus>();
  expect_unknown_round_trips<vyx::DisplayQualityMode>();
  expect_unknown_round_trips<vyx::CertificateAcceptance>();
  expect_unknown_round_trips<vyx::LogRotationSuffix>();
  expect_unknown_round_trips<vyx::LogLevel>();
  expect_unknown_round_trips<vyx::LogTimestamps>();
  // The error code enumerations pass through the same template, so they must offer the same
  // from_raw(), raw() and kKnownCount interface as the others.
  expect_unknown_round_trips<vyx::ConnectionError>();
  expect_unknown_round_trips<vyx::ProtocolError>();
  expect_unknown_round_trips<vyx::AuthenticationError>();
  expect_unknown_round_trips<vyx::SharedDeviceError>();
}

TEST(EnumerationTest, RawValuesFollowTheSdk) {
  // 12 is the last known reason, so 13 is the first raw value that has to become Unknown.
  auto reason = vyx::DisconnectionReason::from_raw(13);
  EXPECT_EQ(reason, vyx::DisconnectionReason::Unknown);
  EXPECT_EQ(reason.raw(), 13);
  EXPECT_EQ(reason.to_string(), "DisconnectionReason::Unknown");
  EXPECT_EQ(vyx::DisconnectionReason::from_raw(12), vyx::DisconnectionReason::DisconnectByUser);

  // The two transport enumerations number their members differently.
  EXPECT_EQ(vyx::TransportType::from_raw(0), vyx::TransportType::Websocket);
  EXPECT_EQ(vyx::TransportType::from_raw(1), vyx::TransportType::Quic);
  EXPECT_EQ(vyx::TransportSelection::from_raw(0), vyx::TransportSelection::Auto);
  EXPECT_EQ(vyx::TransportSelection::from_raw(1), vyx::TransportSelection::Websocket);
  EXPECT_EQ(vyx::TransportSelection::from_raw(2), vyx::TransportSelection::Quic);
  // Here the check runs from member to raw value, against the SDK's own constants. Raw 1 is Quic
  // in TransportType but Websocket in TransportSelection, so a raw value must not be carried from
  // one to the other.
  EXPECT_EQ(vyx::TransportType(vyx::TransportType::Quic).raw(), VYX_TRANSPORT_TYPE_QUIC);
  EXPECT_EQ(vyx::TransportSelection(vyx::TransportSelection::Quic).raw(), VYX_TRANSPORT_SELECTION_QUIC);

  // The listing phase reads 0 complete, 1 running, 2 failed.
  EXPECT_EQ(vyx::FilestoragePhase::from_raw(VYX_FILESTORAGE_PHASE_LISTED), vyx::FilestoragePhase::Idle);
  EXPECT_EQ(vyx::FilestoragePhase::from_raw(VYX_FILESTORAGE_PHASE_LISTING), vyx::FilestoragePhase::Listing);
  EXPECT_EQ(vyx::FilestoragePhase::from_raw(VYX_FILESTORAGE_PHASE_FAILED), vyx::FilestoragePhase::Failed);

  // The kind of "touch-request": 0 insert and touch, 1 touch to complete, 2 dismiss; 3 and on
  // are unknown and keep their raw value.
  const struct {
    std::int32_t raw;
    // The plain member type lets a row expect Unknown without naming a raw value for it.
    vyx::WebauthnTouchKind::Value kind;
  } touch_kinds[] = {
      {0, vyx::WebauthnTouchKind::InsertAndTouch}, {1, vyx::WebauthnTouchKind::TouchToComplete},
      {2, vyx::WebauthnTouchKind::Dismiss},        {3, vyx::WebauthnTouchKind::Unknown},
      {7, vyx::WebauthnTouchKind::Unknown},        {-1, vyx::WebauthnTouchKind::Unknown},
  };
  for (const auto& c : touch_kinds) {
    const auto kind = vyx::WebauthnTouchKind::from_raw(c.raw);
    EXPECT_EQ(kind.value(), c.kind) << c.raw;
    EXPECT_EQ(kind.raw(), c.raw);
    // Unknown stands for many raw values (3, 7 and -1 in this table), so only a known member can
    // be turned back into the one it came from.
    if (c.kind != vyx::WebauthnTouchKind::Unknown) {
      EXPECT_EQ(vyx::WebauthnTouchKind(c.kind).raw(), c.raw) << c.raw;
    }
  }
}

// Where the SDK registers a GEnum type, its values are exactly the known members.
template <vyx::GEnumEnumeration E>
void expect_genum_matches() {
  SCOPED_TRACE(std::string(E::type_name()));
  // This must hold before the cast below: the class of a type that is not an enum has no
  // GEnumClass layout to read.
  ASSERT_TRUE(G_TYPE_IS_ENUM(E::gtype()));
  // The reference keeps the class and its value table alive until the unref at the end. The checks
  // in between are EXPECTs, which do not return early, so the unref is still reached.
  auto* klass = static_cast<GEnumClass*>(g_type_class_ref(E::gtype()));
  // The equal count and the loop work together: if the SDK registers as many values as there are
  // known members, and each raw value from 0 up is found, no registered value is left over.
  EXPECT_EQ(klass->n_values, static_cast<guint>(E::kKnownCount));
  for (std::int32_t raw = 0; raw < E::kKnownCount; ++raw) {
    // The lookup gives null for a number the type does not register.
    EXPECT_NE(g_enum_get_value(klass, raw), nullptr) << raw;
  }
  g_type_class_unref(klass);
}

TEST(EnumerationTest, RegisteredEnumerationsUseTheSdkGEnumTypes) {
  expect_genum_matches<vyx::FeatureStatus>();
  expect_genum_matches<vyx::TransportType>();
  expect_genum_matches<vyx::TransportSelection>();
  expect_genum_matches<vyx::ExtensionsManagerLoadPolicy>();
  expect_genum_matches<vyx::NotificationLevel>();
  // Matching values are not enough: GObject tells types apart by their GType, so the binding has
  // to return the SDK's registered type and not a second one with the same members.
  EXPECT_EQ(vyx::TransportType::gtype(), vyx_transport_type_get_type());
  EXPECT_EQ(vyx::ExtensionsManagerLoadPolicy::gtype(), vyx_extensions_manager_load_policy_get_type());
}

TEST(EnumerationTest, CertificateAcceptanceComesFromTheSdk) {
  const struct {
    // Held as a plain unsigned so that a row can carry combined flags, or a bit such as 0x100 that
    // GIO does not name.
    unsigned flags;
    vyx::CertificateAcceptance::Value expected;
  } cases[] = {
      {G_TLS_CERTIFICATE_NO_FLAGS, vyx::CertificateAcceptance::Trusted},
      {G_TLS_CERTIFICATE_UNKNOWN_CA, vyx::CertificateAcceptance::UnknownIssuer},
      {G_TLS_CERTIFICATE_EXPIRED, vyx::CertificateAcceptance::Invalid},
      {G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_BAD_IDENTITY, vyx::CertificateAcceptance::Invalid},
      {0x100, vyx::CertificateAcceptance::Invalid},
  };
  // The viewer's certificate decision reads the raw values: 1 asks under AcceptUntrusted.
  EXPECT_EQ(vyx::CertificateAcceptance(vyx::CertificateAcceptance::Invalid).raw(), 1);
  // These two numbers are pinned because swapping the members would change which result the
  // decision sees as 1.
  EXPECT_EQ(vyx::CertificateAcceptance(vyx::CertificateAcceptance::UnknownIssuer).raw(), 2);
  for (const auto& c : cases) {
    // UnknownIssuer is given only when the unknown CA flag stands alone. Joined with a bad
    // identity it becomes Invalid, and so does the unnamed bit 0x100, which is not ignored.
    EXPECT_EQ(vyx::CertificateAcceptance::from_flags(static_cast<GTlsCertificateFlags>(c.flags)), c.expected)
        << c.flags;
  }
}

// ---- Error domains ----------------------------------------------------------------------------

TEST(ErrorTest, CodesAreTypedOnlyWithinTheirDomain) {
  // Domain and code are read together: 15 is AccountLocked in the protocol domain, and asking the
  // same error for a connection code gives nothing at all.
  vyx::Error locked(vyx_protocol_error_quark(), 15, "locked");
  EXPECT_EQ(locked.kind<vyx::ProtocolError>(), vyx::ProtocolError::AccountLocked);
  EXPECT_EQ(locked.kind<vyx::ConnectionError>(), std::nullopt);

  // 20 is the last known protocol code, and 21 below is the first unknown one.
  vyx::Error newest(vyx_protocol_error_quark(), 20, "closed");
  EXPECT_EQ(newest.kind<vyx::ProtocolError>(), vyx::ProtocolError::ClosedByServer);
  vyx::Error future(vyx_protocol_error_quark(), 21, "what is this");
  auto code = future.kind<vyx::ProtocolError>();
  // An empty optional means another domain, while Unknown means the right domain with a code the
  // enumeration does not list. The assertion also guards the dereferences that follow.
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, vyx::ProtocolError::Unknown);
  EXPECT_EQ(code->raw(), 21);

  // One code from each remaining domain ties its quark to its enumeration; the empty message plays
  // no part in the lookup.
  EXPECT_EQ(vyx::Error(vyx_shared_device_error_quark(), 2, "").kind<vyx::SharedDeviceError>(),
            vyx::SharedDeviceError::Reserved);
  EXPECT_EQ(vyx::Error(vyx_authentication_error_quark(), 1, "").kind<vyx::AuthenticationError>(),
            vyx::AuthenticationError::CredentialsRequired);
  EXPECT_EQ(vyx::Error(vyx_connection_error_quark(), 5, "").kind<vyx::ConnectionError>(),
            vyx::ConnectionError::NoSessions);
}

TEST(ErrorTest, TheBindingsErrorAndResultAreTheProjects) {
  // These are checked when compiling: should a binding type stop being an alias of the project's
  // type, the test no longer builds.
  static_assert(std::is_same_v<vyx::Error, corvanes::Error>);
  static_assert(std::is_same_v<vyx::Result<int>, corvanes::Result<int>>);
  static_assert(std::is_same_v<vyx::Future<int>, corvanes::rt::Future<int>>);

  // A GError taken from an SDK error slot keeps domain, code and message.
  vyx::Error taken = vyx::detail::take_error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "stopped"));
  EXPECT_TRUE(taken.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED));
  EXPECT_EQ(taken.message, "stopped");
  // A foreign domain gives an empty result here too, not Unknown.
  EXPECT_EQ(taken.kind<vyx::ProtocolError>(), std::nullopt);
  // The domain agrees and only the code differs, so a match needs both.
  EXPECT_FALSE(vyx::Error(G_IO_ERROR, G_IO_ERROR_BUSY, "busy").matches(G_IO_ERROR, G_IO_ERROR_CANCELLED));
}

// ---- Through the SDK --------------------------------------------------------------------------

class SdkEnumerationTest : public StandinTest {};

TEST_F(SdkEnumerationTest, UnknownValuesFromTheSdkAreKeptAndGoBackUnchanged) {
  vyx::Client client = vyx::Client::builder().property("host", "example.test").build();
  // Name and value pairs are written straight to the underlying object, and the nullptr ends the
  // variable argument list.
  vyx_standin_set(client.raw(), "disconnection-reason", 13, "status", 9, nullptr);
  EXPECT_EQ(client.disconnection_reason(), vyx::DisconnectionReason::Unknown);
  EXPECT_EQ(client.disconnection_reason().raw(), 13);
  EXPECT_EQ(client.status().raw(), 9);
  // A second write on the same client shows that the getters follow the current property value and
  // do not stay at the earlier unknown one.
  vyx_standin_set(client.raw(), "disconnection-reason", 4, "status", 3, nullptr);
  EXPECT_EQ(client.disconnection_reason(), vyx::DisconnectionReason::TransportError);
  EXPECT_EQ(client.status(), vyx::ClientStatus::Connected);

  // An unknown transport read back goes to the SDK as the same raw value.
  vyx::Client::probe_server("example.test", 443, vyx::TransportType::from_raw(9), 1000, nullptr,
                            [](vyx::Result<void>) {});
  // Recorded arguments are compared as text, hence the quoted 9. The completion callback is empty
  // because only the outgoing argument matters here, not how the probe ends.
  EXPECT_EQ(last_call("vyx_client_probe_server_async").arg("transport_type"), "9");

  // A known transport takes the same trip through an SDK object, and the target host comes back
  // with its port still attached.
  auto endpoint = vyx::ProbeEndpoint::new_("a.example.test:443", vyx::TransportType::Quic);
  EXPECT_EQ(endpoint.transport_type(), vyx::TransportType::Quic);
  EXPECT_EQ(endpoint.target_host(), "a.example.test:443");
}

}  // namespace
