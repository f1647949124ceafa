// Every member of every enumeration the programs exchange by name, written out here letter by
// letter: its number, the exact text written for it, and that exact text read back as it. The
// rows are kept apart from the declarations on purpose, so a mistyped name there shows here.
#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <string>
#include <string_view>

#include "protocol/bridge_enums.hpp"
#include "protocol/corvane_interface.hpp"
#include "protocol/launcher_protocol.hpp"
#include "protocol/presentation_mode.hpp"

namespace corvanes::protocol {
namespace {

// Ties one enum member to its number and its exact wire text. Each test lists such rows for one
// enumeration and hands them to expect_wire_names, which writes the member, reads the text back
// and tries spoilt spellings. Tests whose enumeration also has name functions of its own then run
// the same rows through those, so both ways of naming a member must agree. A new member needs a
// row here, or the count check fails.
template <class E>
struct Row {
  E member;
  int number;
  std::string_view wire;
};

// Adds quotes but escapes nothing, which is enough while the wire names hold no quote, backslash
// or control character.
std::string as_json_string(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Swaps upper and lower case and leaves digits and underscores alone: PCoIP becomes pcOip. The
// step through unsigned char is needed because the character functions are undefined for negative
// values.
std::string case_flipped(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    c = static_cast<char>(std::islower(u) ? std::toupper(u) : std::tolower(u));
  }
  return out;
}

// Writing each member gives its wire text exactly; reading that exact text (as a JSON string
// and as the one-member object form) gives the member back; the same text with its letters'
// case flipped, or with a blank in front, reads as nothing.
template <class E>
void expect_wire_names(std::string_view type_name, std::initializer_list<Row<E>> rows) {
  using Traits = json::EnumTraits<E>;
  EXPECT_EQ(Traits::name, type_name);
  // A wrong count is reported without stopping, so the rows that are there still get checked.
  EXPECT_EQ(rows.size(), Traits::values.size()) << type_name << ": a named member has no row here, or a row too many";
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(type_name) + " " + std::string(row.wire));
    // Pins the number too, so moving a member within its declaration fails here even when its name
    // is still right.
    EXPECT_EQ(static_cast<int>(row.member), row.number);

    // The JSON text has quotes around the name; enum_name and debug_form give it bare.
    EXPECT_EQ(json::to_text(row.member), as_json_string(row.wire));
    EXPECT_EQ(json::enum_name(row.member), row.wire);
    EXPECT_EQ(json::debug_form(row.member), row.wire);

    auto read = json::from_text<E>(as_json_string(row.wire));
    // ASSERT returns from this helper alone: the remaining rows are skipped, but the calling test
    // goes on with its own checks.
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(*read, row.member);
    // For Sso this reads {"SSO":null}, with the member as the key and null as its value.
    auto object_form = json::from_text<E>("{" + as_json_string(row.wire) + ":null}");
    ASSERT_TRUE(object_form.ok()) << object_form.error().message;
    EXPECT_EQ(*object_form, row.member);
    EXPECT_EQ(json::enum_from_name<E>(row.wire), row.member);

    // Matching is exact: SSO reads, but sso gives nullopt by name and an error from JSON.
    EXPECT_EQ(json::enum_from_name<E>(case_flipped(row.wire)), std::nullopt);
    EXPECT_FALSE(json::from_text<E>(as_json_string(case_flipped(row.wire))).ok());
    EXPECT_EQ(json::enum_from_name<E>(" " + std::string(row.wire)), std::nullopt);
  }
}

// Unknown is an ordinary named member here, written and read as UNKNOWN; it does not catch other
// texts the way CorvaneMessageType::Other does.
TEST(EnumWireNames, AuthType) {
  using enum AuthType;
  const std::initializer_list<Row<AuthType>> rows = {
      {QuenNoch, 0, "QUEN_NOCH"},
      {Sso, 1, "SSO"},
      {DeviceAuth, 2, "DEVICE_AUTH"},
      {Fips, 3, "FIPS"},
      {UztAuthProvider, 4, "UZT_AUTH_PROVIDER"},
      {LoginTypeFixedAuthblob, 5, "LOGIN_TYPE_FIXED_AUTHBLOB"},
      {SamlQvmAuthProvider, 6, "SAML_QVM_AUTH_PROVIDER"},
      {Unknown, 7, "UNKNOWN"},
  };
  expect_wire_names<AuthType>("AuthType", rows);
}

// Unknown is 9 here but 7 in AuthType, so a number means nothing without its enumeration.
TEST(EnumWireNames, AuthStrategy) {
  using enum AuthStrategy;
  const std::initializer_list<Row<AuthStrategy>> rows = {
      {Credential, 0, "CREDENTIAL"},
      {SmartCard, 1, "SMART_CARD"},
      {Mfa, 2, "MFA"},
      {Saml, 3, "SAML"},
      {Uzt, 4, "UZT"},
      {Seamless, 5, "SEAMLESS"},
      {SeamlessWithFallback, 6, "SEAMLESS_WITH_FALLBACK"},
      {Certificate, 7, "CERTIFICATE"},
      {CredentialBrokerProtocolV2, 8, "CREDENTIAL_BROKER_PROTOCOL_V2"},
      {Unknown, 9, "UNKNOWN"},
  };
  expect_wire_names<AuthStrategy>("AuthStrategy", rows);
}

TEST(EnumWireNames, ProxyType) {
  using enum ProxyType;
  const std::initializer_list<Row<ProxyType>> rows = {
      {NoProxy, 0, "NoProxy"},
      {SystemProxy, 1, "SystemProxy"},
      {CustomProxy, 2, "CustomProxy"},
  };
  expect_wire_names<ProxyType>("ProxyType", rows);
}

TEST(EnumWireNames, AuthContextRequestType) {
  using enum AuthContextRequestType;
  const std::initializer_list<Row<AuthContextRequestType>> rows = {
      {ReconnectionContext, 0, "ReconnectionContext"},
      {SignCertificate, 1, "SignCertificate"},
  };
  expect_wire_names<AuthContextRequestType>("AuthContextRequestType", rows);
}

// The two names follow no common rule: PCoIP keeps its mixed case while Kelvor is all capitals.
// The text cannot be derived from the member's spelling.
TEST(EnumWireNames, SessionProtocol) {
  using enum SessionProtocol;
  const std::initializer_list<Row<SessionProtocol>> rows = {
      {PCoIP, 0, "PCoIP"},
      {Kelvor, 1, "KELVOR"},
  };
  expect_wire_names<SessionProtocol>("SessionProtocol", rows);
}

// The numbers run from 0 to 11 without a gap. The round-trip test of the launcher writer casts
// that same range to this type, so a new member needs its loop bound raised as well.
TEST(EnumWireNames, LauncherMessageType) {
  using enum LauncherMessageType;
  const std::initializer_list<Row<LauncherMessageType>> rows = {
      {ConnectionRequest, 0, "ConnectionRequest"},
      {ConnectionConfirm, 1, "ConnectionConfirm"},
      {ConnectionAbort, 2, "ConnectionAbort"},
      {NotifyStreamingEvent, 3, "NotifyStreamingEvent"},
      {AuthenticationRequest, 4, "AuthenticationRequest"},
      {AuthenticationUri, 5, "AuthenticationUri"},
      {AuthenticationToken, 6, "AuthenticationToken"},
      {AuthenticationSuccess, 7, "AuthenticationSuccess"},
      {AuthenticationFailure, 8, "AuthenticationFailure"},
      {RequestAuthBlobGenerationParams, 9, "RequestAuthBlobGenerationParams"},
      {AuthBlobGenerationResponse, 10, "AuthBlobGenerationResponse"},
      {AuthBlobResponse, 11, "AuthBlobResponse"},
  };
  expect_wire_names<LauncherMessageType>("LauncherMessageType", rows);
  // The launcher channel's own name functions give the same texts.
  for (const auto& row : rows) {
    EXPECT_EQ(launcher_message_type_name(row.member), row.wire);
    EXPECT_EQ(launcher_message_type_from_name(row.wire), row.member);
  }
}

TEST(EnumWireNames, AbortReason) {
  using enum AbortReason;
  const std::initializer_list<Row<AbortReason>> rows = {
      {GenericError, 0, "GenericError"},
      {InvalidMessage, 1, "InvalidMessage"},
      {InvalidVersion, 2, "InvalidVersion"},
      {MissingOauthToken, 3, "MissingOauthToken"},
      {EndpointUnavailable, 4, "EndpointUnavailable"},
      {AuthBlobGenerationParamsUnavailable, 5, "AuthBlobGenerationParamsUnavailable"},
      {MissingAuthBlob, 6, "MissingAuthBlob"},
  };
  expect_wire_names<AbortReason>("AbortReason", rows);
  for (const auto& row : rows) EXPECT_EQ(abort_reason_name(row.member), row.wire);
}

// CorVaneDisconnected has a capital V here, while the status-line kind is spelt
// CorvaneDisconnected. As names are compared with their case, the two texts are not
// interchangeable.
TEST(EnumWireNames, StreamingEvent) {
  using enum StreamingEvent;
  const std::initializer_list<Row<StreamingEvent>> rows = {
      {MyCorVaneControlOpened, 0, "MyCorVaneControlOpened"},
      {MyCorVaneControlClosed, 1, "MyCorVaneControlClosed"},
      {CorVaneDisconnected, 2, "CorVaneDisconnected"},
      {Streaming, 3, "Streaming"},
  };
  expect_wire_names<StreamingEvent>("StreamingEvent", rows);
  for (const auto& row : rows) {
    EXPECT_EQ(streaming_event_name(row.member), row.wire);
    // The serializer gives a JSON string with its quotes, unlike the name function above.
    EXPECT_EQ(serialize_streaming_event(row.member), as_json_string(row.wire));
  }
}

TEST(EnumWireNames, PresentationMode) {
  using enum PresentationMode;
  const std::initializer_list<Row<PresentationMode>> rows = {
      {Normal, 0, "Normal"},
      {Kiosk, 1, "Kiosk"},
  };
  expect_wire_names<PresentationMode>("PresentationMode", rows);
  // The display form is lower case and separate from the wire name, which starts with a capital.
  EXPECT_EQ(fmt_display(Normal), "normal");
  EXPECT_EQ(fmt_display(Kiosk), "kiosk");
}

// The viewer writes these names and the client compares the whole text with them; Other, the
// kind of every other text, has no name and is written as the empty text.
TEST(EnumWireNames, CorvaneMessageType) {
  using enum CorvaneMessageType;
  const std::initializer_list<Row<CorvaneMessageType>> rows = {
      {OpenMyCorvane, 0, "OpenMyCorvane"}, {CorvaneDisconnected, 1, "CorvaneDisconnected"},
      {CrashMetric, 2, "CrashMetric"},     {Metric, 3, "Metric"},
      {Streaming, 4, "Streaming"},
  };
  expect_wire_names<CorvaneMessageType>("CorvaneMessageType", rows);
  for (const auto& row : rows) {
    EXPECT_EQ(corvane_message_type_name(row.member), row.wire);
    EXPECT_EQ(corvane_message_type_from_name(row.wire), row.member);
    // An unfamiliar text gives Other from this function, where enum_from_name gives nullopt, so
    // callers get a kind for any text.
    EXPECT_EQ(corvane_message_type_from_name(case_flipped(row.wire)), Other);
    EXPECT_EQ(status_line(row.member, "p"), "streaming-process-msg:{\"version\":\"1.0\",\"message_type\":" +
                                                as_json_string(row.wire) + ",\"payload\":\"p\"}\n");
  }
  // Other has a number but no row, because the count check sees just the five named kinds.
  EXPECT_EQ(static_cast<int>(Other), 5);
  EXPECT_EQ(corvane_message_type_name(Other), "");
  // Even its own name reads as Other merely because the text matches no named kind.
  EXPECT_EQ(corvane_message_type_from_name("Other"), Other);
  EXPECT_EQ(corvane_message_type_from_name(""), Other);
}

}  // namespace
}  // namespace corvanes::protocol
