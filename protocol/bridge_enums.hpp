#pragma once

// Enumerations of the page-bridge records, written and read by their wire names.

#include <array>
#include <string_view>
#include <utility>

#include "common/json/codec.hpp"

namespace corvanes::protocol {

enum class AuthType {
  QuenNoch = 0,
  Sso = 1,
  DeviceAuth = 2,
  Fips = 3,
  UztAuthProvider = 4,
  LoginTypeFixedAuthblob = 5,
  SamlQvmAuthProvider = 6,
  Unknown = 7,
};

enum class AuthStrategy {
  Credential = 0,
  SmartCard = 1,
  Mfa = 2,
  Saml = 3,
  Uzt = 4,
  Seamless = 5,
  SeamlessWithFallback = 6,
  Certificate = 7,
  CredentialBrokerProtocolV2 = 8,
  Unknown = 9,
};

// How the client reports its proxy kind to the page (same index as ProxyKind).
enum class ProxyType { NoProxy = 0, SystemProxy = 1, CustomProxy = 2 };

enum class AuthContextRequestType { ReconnectionContext = 0, SignCertificate = 1 };

enum class SessionProtocol { PCoIP = 0, Kelvor = 1 };

}  // namespace corvanes::protocol

namespace corvanes::json {

template <>
struct EnumTraits<protocol::AuthType> {
  using E = protocol::AuthType;
  static constexpr std::string_view name = "AuthType";
  static constexpr std::array<std::pair<E, std::string_view>, 8> values{{
      {E::QuenNoch, "QUEN_NOCH"},
      {E::Sso, "SSO"},
      {E::DeviceAuth, "DEVICE_AUTH"},
      {E::Fips, "FIPS"},
      {E::UztAuthProvider, "UZT_AUTH_PROVIDER"},
      {E::LoginTypeFixedAuthblob, "LOGIN_TYPE_FIXED_AUTHBLOB"},
      {E::SamlQvmAuthProvider, "SAML_QVM_AUTH_PROVIDER"},
      {E::Unknown, "UNKNOWN"},
  }};
};

template <>
struct EnumTraits<protocol::AuthStrategy> {
  using E = protocol::AuthStrategy;
  static constexpr std::string_view name = "AuthStrategy";
  static constexpr std::array<std::pair<E, std::string_view>, 10> values{{
      {E::Credential, "CREDENTIAL"},
      {E::SmartCard, "SMART_CARD"},
      {E::Mfa, "MFA"},
      {E::Saml, "SAML"},
      {E::Uzt, "UZT"},
      {E::Seamless, "SEAMLESS"},
      {E::SeamlessWithFallback, "SEAMLESS_WITH_FALLBACK"},
      {E::Certificate, "CERTIFICATE"},
      {E::CredentialBrokerProtocolV2, "CREDENTIAL_BROKER_PROTOCOL_V2"},
      {E::Unknown, "UNKNOWN"},
  }};
};

template <>
struct EnumTraits<protocol::ProxyType> {
  using E = protocol::ProxyType;
  static constexpr std::string_view name = "ProxyType";
  static constexpr std::array<std::pair<E, std::string_view>, 3> values{{
      {E::NoProxy, "NoProxy"},
      {E::SystemProxy, "SystemProxy"},
      {E::CustomProxy, "CustomProxy"},
  }};
};

template <>
struct EnumTraits<protocol::AuthContextRequestType> {
  using E = protocol::AuthContextRequestType;
  static constexpr std::string_view name = "AuthContextRequestType";
  static constexpr std::array<std::pair<E, std::string_view>, 2> values{{
      {E::ReconnectionContext, "ReconnectionContext"},
      {E::SignCertificate, "SignCertificate"},
  }};
};

template <>
struct EnumTraits<protocol::SessionProtocol> {
  using E = protocol::SessionProtocol;
  static constexpr std::string_view name = "SessionProtocol";
  static constexpr std::array<std::pair<E, std::string_view>, 2> values{{
      {E::PCoIP, "PCoIP"},
      {E::Kelvor, "KELVOR"},
  }};
};

}  // namespace corvanes::json
