/*
 * Finds the sign-in certificate of a smart card through a PKCS#11 module and checks PINs against
 * the card. load_smartcard_certificate sets the order: open_session stores a session and its slot,
 * token_identity reads that slot, holds_certificate searches that session, and the identity then
 * fills the two URIs from which GIO builds the certificate. The later reads depend on the stored
 * slot or session, so open_session has to come first. Failed card reads travel as errors whose
 * code is a CardError, while check_pin folds its outcome into a PinCheck.
 */
#include "client/src/smartcard/smart_card_authentication.hpp"

#include <fmt/format.h>

#include <iterator>
#include <vector>

#include "client/src/config/settings_schemas.hpp"
#include "client/src/logging/log.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::smartcard {
namespace {

constexpr auto kLog = logging::LogTarget::client("client::smartcard::smart_card_authentication");

std::string pkcs11_error(CK_RV rv) {
  const char* text = p11_kit_strerror(rv);
  return text ? text : fmt::format("0x{:x}", rv);
}

// The four token fields are encoded here, but object_and_type goes in as it is and must already be
// encoded. The parameters begin with the manufacturer while the URI begins with the model; all are
// string views, so swapped arguments still compile.
std::string uri_of(std::string_view manufacturer, std::string_view model, std::string_view serial,
                   std::string_view label, std::string_view object_and_type) {
  return fmt::format("pkcs11:model={};manufacturer={};serial={};token={};{}", percent_encode(model),
                     percent_encode(manufacturer), percent_encode(serial), percent_encode(label), object_and_type);
}

// The label of the sign-in certificate, as the certificate URI names it.
constexpr std::string_view kCertificateLabel = "Certificate for PIV Authentication";

// An answer that says the card is not in its reader (or has left it).
bool card_gone(CK_RV rv) { return card_error_of(rv) == CardError::NoCard; }

// An error of a card read that answered `rv`.
Error card_read_error(CK_RV rv, std::string message) {
  return Error(card_error_quark(), static_cast<int>(card_error_of(rv)), std::move(message));
}

std::string optional_text(gchar* owned) {
  glib::Unique<gchar> text(owned);
  return text ? std::string(text.get()) : std::string();
}

}  // namespace

GQuark card_error_quark() { return g_quark_from_static_string("corvanes-smart-card-error"); }

// Meant for failed calls: whatever is not listed counts as Unreadable, and that would include
// CKR_OK.
CardError card_error_of(CK_RV rv) {
  switch (rv) {
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_DEVICE_REMOVED:
    case CKR_SLOT_ID_INVALID:
      return CardError::NoCard;
    default:
      return CardError::Unreadable;
  }
}

std::optional<CardError> card_error_of(const Error& error) {
  // Codes only have meaning within their domain: G_IO_ERROR_NOT_FOUND is also 1 and would
  // otherwise pass for NoCard.
  if (error.domain != card_error_quark()) return std::nullopt;
  switch (static_cast<CardError>(error.code)) {
    case CardError::NoCard:
      return CardError::NoCard;
    case CardError::Unreadable:
      return CardError::Unreadable;
  }
  return std::nullopt;
}

std::optional<PinCheck> pin_check_before_login(CK_RV read, CK_FLAGS flags) {
  if (read != CKR_OK) return card_gone(read) ? std::optional(PinCheck::NoCard) : std::nullopt;
  if (flags & CKF_USER_PIN_LOCKED) return PinCheck::Locked;
  return std::nullopt;
}

PinLength pin_length_of(const CK_TOKEN_INFO& info) {
  PinLength length;
  if (info.ulMinPinLen != CK_UNAVAILABLE_INFORMATION && info.ulMinPinLen > 1) length.min = info.ulMinPinLen;
  // The minimum has to be settled first. A token naming 4 and 8 takes 4 to 8 bytes; one naming 6
  // and 4 gets a minimum of 6 and no maximum.
  if (info.ulMaxPinLen != CK_UNAVAILABLE_INFORMATION && info.ulMaxPinLen != 0 && info.ulMaxPinLen >= length.min)
    length.max = info.ulMaxPinLen;
  return length;
}

bool pin_length_fits(const PinLength& length, std::string_view pin) {
  return pin.size() >= length.min && (!length.max || pin.size() <= *length.max);
}

SmartCardManager::~SmartCardManager() {
  // Undoes the setup in reverse: the session is closed through the module's function table, which
  // works only until the module is finalised, and the release comes last because it gives up the
  // pointer.
  if (has_session_) module_->C_CloseSession(session_);
  p11_kit_module_finalize(module_);
  p11_kit_module_release(module_);
}

Result<std::unique_ptr<SmartCardManager>> SmartCardManager::load(const std::string& module_path) {
  CK_FUNCTION_LIST* module = p11_kit_module_load(module_path.c_str(), 0);
  if (!module) {
    const char* message = p11_kit_message();
    return Error(fmt::format("Failed to load PKCS#11 module {}: {}", module_path, message ? message : "unknown error"));
  }
  CK_RV rv = p11_kit_module_initialize(module);
  if (rv != CKR_OK) {
    p11_kit_module_release(module);
    return Error(fmt::format("Failed to initialize PKCS#11 module {}: {}", module_path, pkcs11_error(rv)));
  }
  return std::unique_ptr<SmartCardManager>(new SmartCardManager(module));
}

Result<CK_SESSION_HANDLE> SmartCardManager::open_session() {
  CK_ULONG count = 0;
  CK_RV rv = module_->C_GetSlotList(CK_TRUE, nullptr, &count);
  if (rv != CKR_OK) return card_read_error(rv, fmt::format("Failed to list slots: {}", pkcs11_error(rv)));
  std::vector<CK_SLOT_ID> slots(count);
  if (count > 0) {
    rv = module_->C_GetSlotList(CK_TRUE, slots.data(), &count);
    if (rv != CKR_OK) return card_read_error(rv, fmt::format("Failed to list slots: {}", pkcs11_error(rv)));
    // The second call sets count to the number written. If the only card leaves between the calls,
    // 1 becomes 0; without the resize the vector would keep a zero entry and slot 0 would be
    // opened.
    slots.resize(count);
  }
  // No call failed here, so this code is supplied to make card_error_of answer NoCard.
  if (slots.empty()) return card_read_error(CKR_TOKEN_NOT_PRESENT, "No slots found");

  CK_SESSION_HANDLE session = 0;
  // Opened into a local, so a failure leaves the previous session and slot in use.
  rv = module_->C_OpenSession(slots.front(), CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
  if (rv != CKR_OK) return card_read_error(rv, fmt::format("Failed to open session: {}", pkcs11_error(rv)));
  // The previous session is no longer used.
  if (has_session_) module_->C_CloseSession(session_);
  session_ = session;
  slot_ = slots.front();
  has_session_ = true;
  logging::info(kLog, "Successfully opened Smartcard session");
  return session;
}

// Asks the module anew on each call, by slot and without a login, so check_pin can see flags that
// a failed login has just changed.
Result<CK_TOKEN_INFO> SmartCardManager::token_info() const {
  CK_TOKEN_INFO info{};
  CK_RV rv = module_->C_GetTokenInfo(slot_, &info);
  if (rv != CKR_OK) return card_read_error(rv, fmt::format("Failed to read token information: {}", pkcs11_error(rv)));
  return info;
}

Result<TokenIdentity> SmartCardManager::token_identity() const {
  auto read = token_info();
  if (!read) return read.error();
  const CK_TOKEN_INFO& info = read.value();
  // The fields have a fixed width and no terminating zero, hence the sizes. The initialisers
  // follow the member order of TokenIdentity, and since all four are strings a wrong order would
  // compile.
  return TokenIdentity{
      token_text(info.label, sizeof info.label), token_text(info.manufacturerID, sizeof info.manufacturerID),
      token_text(info.model, sizeof info.model), token_text(info.serialNumber, sizeof info.serialNumber)};
}

Result<CK_FLAGS> SmartCardManager::token_flags() const {
  auto read = token_info();
  if (!read) return read.error();
  return read.value().flags;
}

Result<PinLength> SmartCardManager::pin_length() const {
  auto read = token_info();
  if (!read) return read.error();
  return pin_length_of(read.value());
}

Result<bool> SmartCardManager::holds_certificate() const {
  if (!has_session_) return card_read_error(CKR_SESSION_HANDLE_INVALID, "No session");
  CK_OBJECT_CLASS certificate_class = CKO_CERTIFICATE;
  std::string label(kCertificateLabel);
  CK_ATTRIBUTE search[] = {
      {CKA_CLASS, &certificate_class, sizeof certificate_class},
      {CKA_LABEL, label.data(), label.size()},
  };
  auto failed = [](CK_RV rv) {
    return card_read_error(rv, fmt::format("Failed to search the smart card's certificates: {}", pkcs11_error(rv)));
  };
  CK_RV rv = module_->C_FindObjectsInit(session_, search, std::size(search));
  if (rv != CKR_OK) return failed(rv);
  CK_OBJECT_HANDLE found = 0;
  CK_ULONG count = 0;
  rv = module_->C_FindObjects(session_, &found, 1, &count);
  // Ends the search before the result is looked at, also after a failure: a session allows one
  // search at a time, and one left open would make the next C_FindObjectsInit fail.
  module_->C_FindObjectsFinal(session_);
  if (rv != CKR_OK) return failed(rv);
  return count > 0;
}

PinCheck SmartCardManager::check_pin(std::string_view pin) {
  if (!has_session_) return PinCheck::Unknown;
  // An empty PIN is never right: it would only spend a try of the card.
  if (pin.empty()) return PinCheck::Refused;
  // The card is looked at first: one that is gone or locked is not given the PIN. Flags that
  // cannot be read for another reason do not stop the PIN.
  CK_TOKEN_INFO info{};
  CK_RV read = module_->C_GetTokenInfo(slot_, &info);
  if (std::optional<PinCheck> decided = pin_check_before_login(read, info.flags)) return *decided;
  // A PIN the token cannot take is never right either.
  if (read == CKR_OK && !pin_length_fits(pin_length_of(info), pin)) return PinCheck::Refused;

  CK_SESSION_HANDLE session = 0;
  CK_RV rv = module_->C_OpenSession(slot_, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
  if (rv != CKR_OK) return card_gone(rv) ? PinCheck::NoCard : PinCheck::Unknown;
  // C_Login wants a mutable pointer; the copy made for it is wiped as soon as the call returns,
  // whatever the answer.
  std::string copy(pin);
  rv = module_->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(copy.data()), copy.size());
  wipe(copy);
  // Stays empty when the flags cannot be read; a wrong PIN is then plain Refused. The flags from
  // before the login will not do, because the refused try may have changed them.
  std::optional<CK_FLAGS> flags_after;
  if (rv == CKR_OK) {
    // Login state is shared by the application's sessions on a token, so closing this session
    // alone would leave the user logged in while session_ is open.
    module_->C_Logout(session);
  } else if (auto read = token_flags()) {
    flags_after = read.value();
  }
  module_->C_CloseSession(session);
  return pin_check_of_login(rv, flags_after);
}

PinCheck pin_check_of_login(CK_RV login, std::optional<CK_FLAGS> flags_after) {
  switch (login) {
    case CKR_OK:
      return PinCheck::Accepted;
    case CKR_PIN_LOCKED:
      return PinCheck::Locked;
    case CKR_PIN_INCORRECT:
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE:
      // Locked is tested first, so it wins when both flags are set. On a token that reports both,
      // with two tries left, one wrong PIN gives RefusedFinalTry and a second gives Locked.
      if (flags_after && (*flags_after & CKF_USER_PIN_LOCKED)) return PinCheck::Locked;
      if (flags_after && (*flags_after & CKF_USER_PIN_FINAL_TRY)) return PinCheck::RefusedFinalTry;
      return PinCheck::Refused;
    default:
      return card_gone(login) ? PinCheck::NoCard : PinCheck::Unknown;
  }
}

std::string pkcs11_module_path() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  glib::Unique<GSettingsSchema> schema(
      source ? g_settings_schema_source_lookup(source, config::settings::kProgramsSchema, TRUE) : nullptr);
  // GSettings aborts the program on a missing schema or key, so both are looked up before the
  // settings are created or read.
  if (!schema || !g_settings_schema_has_key(schema.get(), config::settings::kPkcs11Module))
    return kDefaultPkcs11ModulePath;
  glib::Ref<GSettings> settings = glib::adopt_ref(g_settings_new_full(schema.get(), nullptr, nullptr));
  std::string path = optional_text(g_settings_get_string(settings.get(), config::settings::kPkcs11Module));
  return path.empty() ? std::string(kDefaultPkcs11ModulePath) : path;
}

Result<std::unique_ptr<SmartCardManager>> load_pkcs11_module() { return SmartCardManager::load(pkcs11_module_path()); }

std::string token_text(const CK_UTF8CHAR* field, std::size_t size) {
  // Trims from the end only: a 16-byte field with "PIV" and 13 blanks ends at 3, and an all-blank
  // field becomes empty text. Inner blanks stay.
  std::size_t end = size;
  while (end > 0 && (field[end - 1] == ' ' || field[end - 1] == '\0')) --end;
  glib::Unique<gchar> valid(g_utf8_make_valid(reinterpret_cast<const char*>(field), static_cast<gssize>(end)));
  return valid.get();
}

std::string percent_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() * 3);
  // Unsigned, so that bytes above 127 give table indexes of 8 to 15 instead of negative ones. A
  // space (0x20) becomes "%20".
  for (unsigned char c : value) {
    if (g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string certificate_uri(std::string_view manufacturer, std::string_view model, std::string_view serial,
                            std::string_view label) {
  // The object name is kCertificateLabel in encoded form. holds_certificate searches by that
  // label, so the two have to change together.
  return uri_of(manufacturer, model, serial, label, "object=Certificate%20for%20PIV%20Authentication;type=cert");
}

std::string private_key_uri(std::string_view manufacturer, std::string_view model, std::string_view serial,
                            std::string_view label) {
  return uri_of(manufacturer, model, serial, label, "object=PIV%20AUTH%20key;type=private");
}

// Everything after the marker up to the end of the URI is taken as the PIN, so
// "?pin-value=12%2034" yields "12 34".
std::optional<SecretText> pin_of_key_uri(std::string_view key_uri) {
  constexpr std::string_view kPinValue = "?pin-value=";
  std::size_t at = key_uri.find(kPinValue);
  if (at == std::string_view::npos) return std::nullopt;
  std::string encoded(key_uri.substr(at + kPinValue.size()));
  gchar* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
  wipe(encoded);
  if (!decoded) return std::nullopt;
  SecretText pin(decoded);
  // Freeing does not clear memory, so the decoded PIN is overwritten first, while its length can
  // still be measured.
  wipe(decoded, std::strlen(decoded));
  g_free(decoded);
  return pin;
}

glib::Ref<GTlsCertificate> tls_certificate_from_uris(const char* certificate_uri, const char* private_key_uri) {
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_pkcs11_uris(certificate_uri, private_key_uri, &error);
  if (!certificate) {
    logging::warn(kLog, "Error creating TlsCertificate from PKCS#11 URIs: {}", error ? error->message : "");
    g_clear_error(&error);
    return {};
  }
  return glib::adopt_ref(certificate);
}

std::string format_date_time(GDateTime* date_time) {
  if (!date_time) return "No DateTime available";
  // Numbers are not padded: 5 March 2024, 09:07:00 becomes "5/3/2024 9:7:0".
  return fmt::format("{}/{}/{} {}:{}:{}", g_date_time_get_day_of_month(date_time), g_date_time_get_month(date_time),
                     g_date_time_get_year(date_time), g_date_time_get_hour(date_time),
                     g_date_time_get_minute(date_time), g_date_time_get_second(date_time));
}

Result<CertificateList> load_smartcard_certificate(SmartCardManager& manager) {
  // The error keeps the card error of the read that failed.
  auto failed = [](const Error& error) {
    return Error(error.domain, error.code, fmt::format("Failed to open smartcard session: {}", error.message));
  };
  auto session = manager.open_session();
  if (!session) return failed(session.error());
  auto token = manager.token_identity();
  if (!token) return failed(token.error());
  const TokenIdentity& t = token.value();

  // Only a card that was read and holds no certificate is a card without one; a search that
  // failed is a card that could not be read.
  CertificateList list;
  auto held = manager.holds_certificate();
  if (!held) return held.error();
  if (!held.value()) return list;

  std::string cert_uri = certificate_uri(t.manufacturer, t.model, t.serial, t.label);
  std::string key_uri = private_key_uri(t.manufacturer, t.model, t.serial, t.label);
  glib::Ref<GTlsCertificate> certificate = tls_certificate_from_uris(cert_uri.c_str(), key_uri.c_str());
  // The card holds it, yet it could not be read.
  if (!certificate)
    return Error(card_error_quark(), static_cast<int>(CardError::Unreadable),
                 "Failed to read the smart card's certificate");

  // Each getter returns a reference of its own, or null when the date is unknown; format_date_time
  // turns null into its fallback text.
  glib::Unique<GDateTime> not_before(g_tls_certificate_get_not_valid_before(certificate.get()));
  glib::Unique<GDateTime> not_after(g_tls_certificate_get_not_valid_after(certificate.get()));
  list.emplace(t.serial, CertificateDetails{optional_text(g_tls_certificate_get_issuer_name(certificate.get())),
                                            optional_text(g_tls_certificate_get_subject_name(certificate.get())),
                                            format_date_time(not_before.get()), format_date_time(not_after.get()),
                                            t.serial, t.model, t.label, t.manufacturer});
  return list;
}

}  // namespace corvanes::smartcard
