#pragma once

// Enumerations of the page-bridge records, written and read by their wire names. Each value's
// number is its position in the list.

#include "common/json/codec.hpp"

namespace corvanes::protocol {

CORVANES_JSON_ENUM(AuthType, (QuenNoch, "QUEN_NOCH"), (Sso, "SSO"), (DeviceAuth, "DEVICE_AUTH"), (Fips, "FIPS"),
                   (UztAuthProvider, "UZT_AUTH_PROVIDER"), (LoginTypeFixedAuthblob, "LOGIN_TYPE_FIXED_AUTHBLOB"),
                   (SamlQvmAuthProvider, "SAML_QVM_AUTH_PROVIDER"), (Unknown, "UNKNOWN"));

CORVANES_JSON_ENUM(AuthStrategy, (Credential, "CREDENTIAL"), (SmartCard, "SMART_CARD"), (Mfa, "MFA"), (Saml, "SAML"),
                   (Uzt, "UZT"), (Seamless, "SEAMLESS"), (SeamlessWithFallback, "SEAMLESS_WITH_FALLBACK"),
                   (Certificate, "CERTIFICATE"), (CredentialBrokerProtocolV2, "CREDENTIAL_BROKER_PROTOCOL_V2"),
                   (Unknown, "UNKNOWN"));

// How the client reports its proxy kind to the page (same index as ProxyKind).
CORVANES_JSON_ENUM(ProxyType, (NoProxy, "NoProxy"), (SystemProxy, "SystemProxy"), (CustomProxy, "CustomProxy"));

CORVANES_JSON_ENUM(AuthContextRequestType, (ReconnectionContext, "ReconnectionContext"),
                   (SignCertificate, "SignCertificate"));

CORVANES_JSON_ENUM(SessionProtocol, (PCoIP, "PCoIP"), (Kelvor, "KELVOR"));

}  // namespace corvanes::protocol
