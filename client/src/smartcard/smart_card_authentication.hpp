#pragma once

// The smart card side of a client-certificate sign-in: the PKCS#11 module (loaded by path through
// p11-kit and initialised), a session on the first slot holding a token, the token's identity,
// the PKCS#11 URIs of the PIV authentication certificate and its private key, the GIO TLS
// certificate built from them and its description for the certificate chooser.

#include <gio/gio.h>
#include <p11-kit/p11-kit.h>
#include <p11-kit/pkcs11.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/glib/ref.hpp"
#include "common/result.hpp"
#include "common/secret/secret_text.hpp"

namespace corvanes::smartcard {

// Where the module is when the settings do not say otherwise.
inline constexpr const char* kDefaultPkcs11ModulePath = "/usr/lib/x86_64-linux-gnu/pkcs11/opensc-pkcs11.so";

// The four identity fields of a token: read as UTF-8 (invalid bytes replaced) without the
// blanks that pad them to their fixed width.
struct TokenIdentity {
  std::string label;
  std::string manufacturer;
  std::string model;
  std::string serial;
};

// What the chooser shows of a card's certificate, in this order.
struct CertificateDetails {
  std::string issuer;
  std::string subject;
  std::string valid_from;
  std::string valid_until;
  std::string serial;
  std::string model;
  std::string label;
  std::string manufacturer;

  bool operator==(const CertificateDetails&) const = default;
};

// The card's certificates by the token's serial number (at most one entry).
using CertificateList = std::map<std::string, CertificateDetails>;

// What a PIN check on the card found.
enum class PinCheck {
  Accepted,
  // A wrong PIN; with FinalTry the card allows one more try before it locks.
  Refused,
  RefusedFinalTry,
  // The card refuses every PIN (its user PIN is locked).
  Locked,
  // The card can no longer be read: taken out of its reader.
  NoCard,
  // The card gave no answer that says either way.
  Unknown,
};

// Why the card could not be read: it is not there (no slot holds a token, or the module answered
// CKR_TOKEN_NOT_PRESENT, CKR_DEVICE_REMOVED or CKR_SLOT_ID_INVALID), or it is there and its
// reader or module failed (CKR_DEVICE_ERROR, CKR_GENERAL_ERROR, CKR_TOKEN_NOT_RECOGNIZED, ...).
// The errors of SmartCardManager's reads and of load_smartcard_certificate carry it as their code
// in card_error_quark().
enum class CardError : int {
  NoCard = 1,
  Unreadable = 2,
};
GQuark card_error_quark();
CardError card_error_of(CK_RV rv);
// The card error an error carries; none for an error of another domain.
std::optional<CardError> card_error_of(const Error& error);

// What the token's flags, read before the PIN goes to the card, decide (`read` is what
// C_GetTokenInfo answered): Locked when they say the PIN is locked, NoCard when the read answered
// that the card is absent; none otherwise, so the PIN goes to the card, also when the flags could
// not be read for another reason (as before they were read at all).
std::optional<PinCheck> pin_check_before_login(CK_RV read, CK_FLAGS flags);

// What a C_Login with the user PIN answered, with the token's flags read after it (none when they
// could not be read): a wrong PIN is Refused, RefusedFinalTry when the token now reports
// CKF_USER_PIN_FINAL_TRY, Locked when it reports CKF_USER_PIN_LOCKED; CKR_PIN_LOCKED is Locked.
PinCheck pin_check_of_login(CK_RV login, std::optional<CK_FLAGS> flags_after);

// How long a PIN the token takes, in bytes: at least `min` (never below 1: an empty PIN is never
// right), at most `max` when the token names a maximum.
struct PinLength {
  std::size_t min = 1;
  std::optional<std::size_t> max;

  bool operator==(const PinLength&) const = default;
};
// The PIN length of a token's information (ulMinPinLen, ulMaxPinLen). A maximum of 0, below the
// minimum or CK_UNAVAILABLE_INFORMATION names none; a minimum of CK_UNAVAILABLE_INFORMATION is 1.
PinLength pin_length_of(const CK_TOKEN_INFO& info);
// Whether `pin` is as long as `length` allows.
bool pin_length_fits(const PinLength& length, std::string_view pin);

// One loaded and initialised PKCS#11 module, with the session last opened on it and that
// session's slot. Main thread only. Destroying the manager closes its session and finalises and
// releases the module.
class SmartCardManager {
 public:
  ~SmartCardManager();
  SmartCardManager(const SmartCardManager&) = delete;
  SmartCardManager& operator=(const SmartCardManager&) = delete;

  // Loads the module at `module_path` and initialises it (C_Initialize).
  static Result<std::unique_ptr<SmartCardManager>> load(const std::string& module_path);

  // Opens a read-write session on the first slot that holds a token and keeps it (with its
  // slot) in place of the previous one, which is closed. Errors: "No slots found",
  // "Failed to list slots: {}", "Failed to open session: {}", each with its card error.
  Result<CK_SESSION_HANDLE> open_session();
  // The identity of the token in the slot of the current session; an error carries its card error.
  Result<TokenIdentity> token_identity() const;
  // The flags of the token in the slot of the current session (CKF_USER_PIN_LOCKED, ...); an
  // error carries its card error.
  Result<CK_FLAGS> token_flags() const;
  // How long a PIN the token in the slot of the current session takes; an error carries its card
  // error.
  Result<PinLength> pin_length() const;
  // Whether the card holds its sign-in certificate: a certificate object labelled "Certificate for
  // PIV Authentication", searched for on the current session. An error (the search failed) carries
  // its card error: the card could not be read, which is not a card without a certificate.
  Result<bool> holds_certificate() const;
  // Whether the card accepts `pin`: logs in on a session of its own and logs out again. A card
  // that is gone (NoCard) or whose PIN is locked (Locked) is not given the PIN, so no try of the
  // card is spent on it; neither is an empty PIN, which is never right, nor a PIN shorter or
  // longer than the token takes (Refused).
  PinCheck check_pin(std::string_view pin);

  CK_SESSION_HANDLE session() const noexcept { return session_; }
  CK_SLOT_ID slot() const noexcept { return slot_; }

 private:
  explicit SmartCardManager(CK_FUNCTION_LIST* module) : module_(module) {}
  Result<CK_TOKEN_INFO> token_info() const;

  CK_FUNCTION_LIST* module_;
  CK_SESSION_HANDLE session_ = 0;
  CK_SLOT_ID slot_ = 0;
  bool has_session_ = false;
};

// The module path from the settings of outside programs ("pkcs11-module"), or the default path
// when those settings are not installed or the key is empty.
std::string pkcs11_module_path();
// SmartCardManager::load with that path.
Result<std::unique_ptr<SmartCardManager>> load_pkcs11_module();

// A token field of `size` bytes: UTF-8 with invalid sequences replaced, trailing blanks removed.
std::string token_text(const CK_UTF8CHAR* field, std::size_t size);
// Percent-encoding of a PKCS#11 URI attribute value: ASCII letters, digits and "-._~" stay,
// every other byte becomes "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view value);

// "pkcs11:model=…;manufacturer=…;serial=…;token=…;object=Certificate%20for%20PIV%20Authentication;type=cert"
std::string certificate_uri(std::string_view manufacturer, std::string_view model, std::string_view serial,
                            std::string_view label);
// "pkcs11:model=…;manufacturer=…;serial=…;token=…;object=PIV%20AUTH%20key;type=private"
std::string private_key_uri(std::string_view manufacturer, std::string_view model, std::string_view serial,
                            std::string_view label);
// The PIN carried by a key URI after "?pin-value=" (percent-decoded), or none.
std::optional<SecretText> pin_of_key_uri(std::string_view key_uri);

// The TLS certificate of the two URIs (the key URI may carry the PIN); none, with the warning
// "Error creating TlsCertificate from PKCS#11 URIs: {}", when GIO cannot build it.
glib::Ref<GTlsCertificate> tls_certificate_from_uris(const char* certificate_uri, const char* private_key_uri);

// "day/month/year hour:minute:second" without leading zeros, in the date's own time zone;
// "No DateTime available" for none.
std::string format_date_time(GDateTime* date_time);

// The card's certificate: a new session, the token's identity, a search for the certificate, the
// URIs, the TLS certificate and its details. An empty list only when the card was read and holds
// no sign-in certificate. Errors, each with the card error of the read that failed: "Failed to
// open smartcard session: {}" (the session or the token's information), "Failed to search the
// smart card's certificates: {}", and "Failed to read the smart card's certificate" when the
// search found it but the TLS layer could not build it.
Result<CertificateList> load_smartcard_certificate(SmartCardManager& manager);

}  // namespace corvanes::smartcard
