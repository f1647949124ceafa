// The card side of a client-certificate sign-in, against a SoftHSM2 token made by the test.

#include "client/src/smartcard/smart_card_authentication.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/tests/support/recording_sink.hpp"
#include "client/tests/support/smartcard_test_support.hpp"
#include "common/glib/weak_ref.hpp"
#include "tests/support/main_loop.hpp"

namespace corvanes::smartcard {
namespace {

using corvanes::testing::captured_log;
using corvanes::testing::run_until;
using ::testing::HasSubstr;
using testing::kPin;
using testing::kSoftHsmModule;
using testing::kTokenLabel;
using testing::SoftHsmToken;
using ::testing::StartsWith;
using testing::TlsTestServer;

class SmartCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    captured_log();
    ASSERT_TRUE(SoftHsmToken::get().ready());
  }
  std::unique_ptr<SmartCardManager> load_softhsm() {
    auto loaded = SmartCardManager::load(kSoftHsmModule);
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message);
    return loaded ? std::move(loaded).value() : nullptr;
  }
};

// --- texts ---------------------------------------------------------------------------------------

TEST(SmartCardTexts, UrisEncodeAllFourFields) {
  struct Case {
    const char* manufacturer;
    const char* model;
    const char* serial;
    const char* label;
    const char* prefix;
  };
  const Case cases[] = {
      {"piv_II", "PKCS#15 emulated", "00a1b2", "Card Holder",
       "pkcs11:model=PKCS%2315%20emulated;manufacturer=piv_II;serial=00a1b2;token=Card%20Holder;"},
      // A ";" or "=" in a field would otherwise start an attribute of its own.
      {"A;B", "m", "1=2", "x;type=cert", "pkcs11:model=m;manufacturer=A%3BB;serial=1%3D2;token=x%3Btype%3Dcert;"},
      {"", "", "", "", "pkcs11:model=;manufacturer=;serial=;token=;"},
      {"Ac-me.co_~", "Ü", "%", "?/", "pkcs11:model=%C3%9C;manufacturer=Ac-me.co_~;serial=%25;token=%3F%2F;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    EXPECT_EQ(certificate_uri(c.manufacturer, c.model, c.serial, c.label),
              std::string(c.prefix) + "object=Certificate%20for%20PIV%20Authentication;type=cert");
    EXPECT_EQ(private_key_uri(c.manufacturer, c.model, c.serial, c.label),
              std::string(c.prefix) + "object=PIV%20AUTH%20key;type=private");
  }
}

TEST(SmartCardTexts, TokenFieldsLoseTheirPaddingAndBadBytes) {
  struct Case {
    std::string field;
    std::string text;
  };
  const Case cases[] = {
      {"SoftHSM v2      ", "SoftHSM v2"},
      {"  inner  blanks ", "  inner  blanks"},
      {"                ", ""},
      {"full-width-field", "full-width-field"},
      {std::string("ab\xff") + "cd           ",
       "ab\xEF\xBF\xBD"
       "cd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(token_text(reinterpret_cast<const CK_UTF8CHAR*>(c.field.data()), c.field.size()), c.text);
  }
}

TEST(SmartCardTexts, DatesWithoutLeadingZeros) {
  struct Case {
    int year, month, day, hour, minute, second;
    const char* text;
  };
  const Case cases[] = {
      {2027, 3, 5, 14, 7, 9, "5/3/2027 14:7:9"},
      {2026, 12, 31, 23, 59, 59, "31/12/2026 23:59:59"},
      {2000, 1, 1, 0, 0, 0, "1/1/2000 0:0:0"},
  };
  for (const Case& c : cases) {
    glib::Unique<GDateTime> date(g_date_time_new_utc(c.year, c.month, c.day, c.hour, c.minute, c.second));
    EXPECT_EQ(format_date_time(date.get()), c.text);
  }
  EXPECT_EQ(format_date_time(nullptr), "No DateTime available");
  // The date's own time zone: 23:30 UTC is the next day at UTC+02:00.
  glib::Unique<GTimeZone> zone(g_time_zone_new_offset(2 * 3600));
  glib::Unique<GDateTime> utc(g_date_time_new_utc(2027, 3, 5, 23, 30, 0));
  glib::Unique<GDateTime> local(g_date_time_to_timezone(utc.get(), zone.get()));
  EXPECT_EQ(format_date_time(local.get()), "6/3/2027 1:30:0");
}

TEST(SmartCardTexts, PinOfAKeyUri) {
  EXPECT_EQ(pin_of_key_uri("pkcs11:object=k;type=private?pin-value=12%3B4%20")->as_str(), "12;4 ");
  EXPECT_EQ(pin_of_key_uri("pkcs11:object=k?pin-value=")->as_str(), "");
  EXPECT_FALSE(pin_of_key_uri("pkcs11:object=k;type=private"));
}

// --- the module and the token ---------------------------------------------------------------------

TEST_F(SmartCardTest, AMissingModuleIsAnError) {
  auto loaded = SmartCardManager::load(SoftHsmToken::get().file("no-such-module.so"));
  ASSERT_FALSE(loaded);
  EXPECT_THAT(loaded.error().message, StartsWith("Failed to load PKCS#11 module "));
}

TEST_F(SmartCardTest, DetailsAndUrisComeFromTheToken) {
  auto manager = load_softhsm();
  ASSERT_TRUE(manager);
  captured_log().take();
  auto list = load_smartcard_certificate(*manager);
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list.value().size(), 1u);
  const auto& [key, details] = *list.value().begin();

  // The session is on SoftHSM's own slot of the token, and that slot is the one asked.
  EXPECT_EQ(manager->slot(), SoftHsmToken::get().slot());
  EXPECT_NE(manager->session(), 0u);
  auto entries = captured_log().take();
  EXPECT_TRUE(testing::logged(entries, testing::kCardTarget, "INFO Successfully opened Smartcard session"))
      << ::testing::PrintToString(entries);

  EXPECT_EQ(key, details.serial);
  EXPECT_EQ(details.label, kTokenLabel);
  EXPECT_EQ(details.model, "SoftHSM v2");
  EXPECT_EQ(details.manufacturer, "SoftHSM project");
  EXPECT_EQ(details.serial.size(), 16u);
  EXPECT_EQ(details.issuer, "CN=Corvanes Test CA");
  EXPECT_EQ(details.subject, "CN=Card Holder");
  auto written = SoftHsmToken::get().client_certificate();
  glib::Unique<GDateTime> from(g_tls_certificate_get_not_valid_before(written.get()));
  glib::Unique<GDateTime> until(g_tls_certificate_get_not_valid_after(written.get()));
  EXPECT_EQ(details.valid_from, format_date_time(from.get()));
  EXPECT_EQ(details.valid_until, format_date_time(until.get()));

  EXPECT_EQ(certificate_uri(details.manufacturer, details.model, details.serial, details.label),
            "pkcs11:model=SoftHSM%20v2;manufacturer=SoftHSM%20project;serial=" + details.serial +
                ";token=Corv%20Card%3Bx%20y;object=Certificate%20for%20PIV%20Authentication;type=cert");
}

TEST_F(SmartCardTest, ANewSessionReplacesTheOldOne) {
  auto manager = load_softhsm();
  ASSERT_TRUE(manager);
  auto first = manager->open_session();
  ASSERT_TRUE(first);
  auto second = manager->open_session();
  ASSERT_TRUE(second);
  EXPECT_NE(first.value(), second.value());
  EXPECT_EQ(manager->session(), second.value());
}

TEST_F(SmartCardTest, NoTokenIsNoSlotsFound) {
  // OpenSC without any reader lists no slot with a token.
  auto loaded = SmartCardManager::load(kDefaultPkcs11ModulePath);
  if (!loaded) GTEST_SKIP() << "OpenSC's module is not usable here: " << loaded.error().message;
  auto list = load_smartcard_certificate(*loaded.value());
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message, "Failed to open smartcard session: No slots found");
  EXPECT_EQ(card_error_of(list.error()), CardError::NoCard);
}

TEST_F(SmartCardTest, AnUnknownObjectGivesAnEmptyList) {
  captured_log().take();
  EXPECT_FALSE(tls_certificate_from_uris("pkcs11:token=nothing;object=none;type=cert",
                                         "pkcs11:token=nothing;object=none;type=private"));
  EXPECT_TRUE(testing::logged(captured_log().take(), testing::kCardTarget,
                              "WARN Error creating TlsCertificate from PKCS#11 URIs: "));
}

TEST_F(SmartCardTest, ThePinIsCheckedOnTheCard) {
  auto manager = load_softhsm();
  ASSERT_TRUE(manager);
  EXPECT_EQ(manager->check_pin(kPin), PinCheck::Unknown);  // no session yet
  ASSERT_TRUE(manager->open_session());
  EXPECT_EQ(manager->check_pin(kPin), PinCheck::Accepted);
  EXPECT_EQ(manager->check_pin("000000"), PinCheck::Refused);
  // Checking left nobody logged in: the right PIN is accepted again.
  EXPECT_EQ(manager->check_pin(kPin), PinCheck::Accepted);
}

// An empty PIN is never right, and never goes to the card: with one try left the card would
// otherwise report that try spent (and lock at the next).
TEST_F(SmartCardTest, AnEmptyPinNeverGoesToTheCard) {
  auto manager = load_softhsm();
  ASSERT_TRUE(manager);
  ASSERT_TRUE(manager->open_session());
  constexpr CK_FLAGS kPinFlags = CKF_USER_PIN_LOCKED | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW;
  ASSERT_TRUE(SoftHsmToken::get().change_flags(CKF_USER_PIN_FINAL_TRY, kPinFlags & ~CKF_USER_PIN_FINAL_TRY));
  // A wrong PIN that goes to the card is refused on its final try.
  EXPECT_EQ(manager->check_pin("000000"), PinCheck::RefusedFinalTry);
  EXPECT_EQ(manager->check_pin(""), PinCheck::Refused);
  ASSERT_TRUE(SoftHsmToken::get().change_flags(0, kPinFlags));
  EXPECT_EQ(manager->check_pin(kPin), PinCheck::Accepted);
}

// What the token reports about its PIN, with the right PIN and a wrong one.
TEST_F(SmartCardTest, ThePinCheckFollowsTheTokensFlags) {
  struct Row {
    const char* name;
    CK_FLAGS flags;
    PinCheck right;
    PinCheck wrong;
  };
  const Row rows[] = {
      {"fresh token", 0, PinCheck::Accepted, PinCheck::Refused},
      {"one try left", CKF_USER_PIN_FINAL_TRY, PinCheck::Accepted, PinCheck::RefusedFinalTry},
      // A locked card is not given the PIN: SoftHSM itself would take the right one.
      {"locked", CKF_USER_PIN_LOCKED, PinCheck::Locked, PinCheck::Locked},
  };
  auto manager = load_softhsm();
  ASSERT_TRUE(manager);
  ASSERT_TRUE(manager->open_session());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    constexpr CK_FLAGS kPinFlags = CKF_USER_PIN_LOCKED | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW;
    ASSERT_TRUE(SoftHsmToken::get().change_flags(row.flags, kPinFlags & ~row.flags));
    auto flags = manager->token_flags();
    ASSERT_TRUE(flags);
    EXPECT_EQ(flags.value() & kPinFlags, row.flags);
    EXPECT_EQ(manager->check_pin(kPin), row.right);
    EXPECT_EQ(manager->check_pin("000000"), row.wrong);
  }
  ASSERT_TRUE(
      SoftHsmToken::get().change_flags(0, CKF_USER_PIN_LOCKED | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW));
  EXPECT_EQ(manager->check_pin(kPin), PinCheck::Accepted);
}

// The answers of C_Login that a card gives and SoftHSM does not (CKR_PIN_LOCKED, a card gone).
TEST(SmartCardTexts, PinCheckOfALogin) {
  struct Row {
    CK_RV login;
    std::optional<CK_FLAGS> flags_after;
    PinCheck check;
  };
  const Row rows[] = {
      {CKR_OK, std::nullopt, PinCheck::Accepted},
      {CKR_PIN_INCORRECT, CKF_USER_PIN_COUNT_LOW, PinCheck::Refused},
      {CKR_PIN_INCORRECT, std::nullopt, PinCheck::Refused},
      {CKR_PIN_INVALID, 0, PinCheck::Refused},
      {CKR_PIN_LEN_RANGE, 0, PinCheck::Refused},
      {CKR_PIN_INCORRECT, CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY, PinCheck::RefusedFinalTry},
      {CKR_PIN_INCORRECT, CKF_USER_PIN_LOCKED, PinCheck::Locked},
      {CKR_PIN_LOCKED, std::nullopt, PinCheck::Locked},
      {CKR_DEVICE_REMOVED, std::nullopt, PinCheck::NoCard},
      {CKR_TOKEN_NOT_PRESENT, std::nullopt, PinCheck::NoCard},
      {CKR_USER_ALREADY_LOGGED_IN, std::nullopt, PinCheck::Unknown},
      {CKR_GENERAL_ERROR, CKF_USER_PIN_LOCKED, PinCheck::Unknown},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "0x" << std::hex << row.login);
    EXPECT_EQ(pin_check_of_login(row.login, row.flags_after), row.check);
  }
}

// The answers of the reads before the PIN (C_GetSlotList, C_OpenSession, C_GetTokenInfo): only
// those that say the card is absent are "no card"; any other failure is a card that could not be
// read.
TEST(SmartCardTexts, CardErrorOfARead) {
  struct Row {
    CK_RV read;
    CardError error;
  };
  const Row rows[] = {
      {CKR_TOKEN_NOT_PRESENT, CardError::NoCard},   {CKR_DEVICE_REMOVED, CardError::NoCard},
      {CKR_SLOT_ID_INVALID, CardError::NoCard},     {CKR_DEVICE_ERROR, CardError::Unreadable},
      {CKR_GENERAL_ERROR, CardError::Unreadable},   {CKR_TOKEN_NOT_RECOGNIZED, CardError::Unreadable},
      {CKR_FUNCTION_FAILED, CardError::Unreadable}, {CKR_DEVICE_MEMORY, CardError::Unreadable},
      {CKR_HOST_MEMORY, CardError::Unreadable},     {CKR_CRYPTOKI_NOT_INITIALIZED, CardError::Unreadable},
      {CKR_SESSION_COUNT, CardError::Unreadable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "0x" << std::hex << row.read);
    EXPECT_EQ(card_error_of(row.read), row.error);
  }
  // An error carries it; an error of another kind carries none.
  EXPECT_EQ(card_error_of(Error(card_error_quark(), static_cast<int>(CardError::NoCard), "x")), CardError::NoCard);
  EXPECT_EQ(card_error_of(Error(card_error_quark(), static_cast<int>(CardError::Unreadable), "x")),
            CardError::Unreadable);
  EXPECT_EQ(card_error_of(Error(std::string("x"))), std::nullopt);
  EXPECT_EQ(card_error_of(Error(G_IO_ERROR, static_cast<int>(CardError::NoCard), "x")), std::nullopt);
}

// What the token's flags, read before the PIN, decide: a locked card or one that is absent is not
// given the PIN; flags that could not be read for another reason do not stop it.
TEST(SmartCardTexts, PinCheckBeforeTheLogin) {
  struct Row {
    CK_RV read;
    CK_FLAGS flags;
    std::optional<PinCheck> check;
  };
  const Row rows[] = {
      {CKR_OK, 0, std::nullopt},
      {CKR_OK, CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY, std::nullopt},
      {CKR_OK, CKF_USER_PIN_LOCKED, PinCheck::Locked},
      {CKR_TOKEN_NOT_PRESENT, 0, PinCheck::NoCard},
      {CKR_DEVICE_REMOVED, 0, PinCheck::NoCard},
      {CKR_SLOT_ID_INVALID, 0, PinCheck::NoCard},
      {CKR_DEVICE_ERROR, 0, std::nullopt},
      {CKR_GENERAL_ERROR, 0, std::nullopt},
      {CKR_TOKEN_NOT_RECOGNIZED, 0, std::nullopt},
      {CKR_FUNCTION_FAILED, 0, std::nullopt},
      // The flags of a read that failed are not looked at.
      {CKR_DEVICE_ERROR, CKF_USER_PIN_LOCKED, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "0x" << std::hex << row.read << " flags 0x" << row.flags);
    EXPECT_EQ(pin_check_before_login(row.read, row.flags), row.check);
  }
}

// The token's PIN length: its minimum (never below one byte) and its maximum, when it names one.
TEST(SmartCardTexts, PinLengthOfATokensInformation) {
  struct Row {
    CK_ULONG min;
    CK_ULONG max;
    PinLength length;
  };
  const Row rows[] = {
      {4, 255, {4, 255}},
      {0, 8, {1, 8}},
      {1, 1, {1, 1}},
      {6, 0, {6, std::nullopt}},
      {6, 5, {6, std::nullopt}},
      {6, 6, {6, 6}},
      {CK_UNAVAILABLE_INFORMATION, CK_UNAVAILABLE_INFORMATION, {1, std::nullopt}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.min << " to " << row.max);
    CK_TOKEN_INFO info{};
    info.ulMinPinLen = row.min;
    info.ulMaxPinLen = row.max;
    EXPECT_EQ(pin_length_of(info), row.length);
  }
}

// Rows on both sides of each limit.
TEST(SmartCardTexts, APinFitsTheTokensLength) {
  struct Row {
    PinLength length;
    std::string pin;
    bool fits;
  };
  const Row rows[] = {
      {{4, 8}, "123", false},
      {{4, 8}, "1234", true},
      {{4, 8}, "12345678", true},
      {{4, 8}, "123456789", false},
      {{1, std::nullopt}, "", false},
      {{1, std::nullopt}, "1", true},
      {{4, std::nullopt}, std::string(1000, '1'), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pin);
    EXPECT_EQ(pin_length_fits(row.length, row.pin), row.fits);
  }
}

// SoftHSM's own length: at least 4 bytes, at most 255.
TEST_F(SmartCardTest, TheTokenSaysHowLongAPinIs) {
  auto manager = load_softhsm();
  ASSERT_TRUE(manager);
  ASSERT_TRUE(manager->open_session());
  auto length = manager->pin_length();
  ASSERT_TRUE(length);
  EXPECT_EQ(length.value(), (PinLength{4, 255}));
  EXPECT_EQ(manager->holds_certificate().value_or(false), true);
}

// --- a card that fails: SoftHSM behind the tests' own module -------------------------------------

// The tests' module in front of SoftHSM (faulty_pkcs11), answering what the test writes in its file.
class FaultySmartCardTest : public SmartCardTest {
 protected:
  void SetUp() override {
    SmartCardTest::SetUp();
    g_setenv("CORVANES_FAULTY_PKCS11_FILE", file_.c_str(), TRUE);
    answer("");
  }
  void TearDown() override {
    g_unlink(file_.c_str());
    g_unlink((file_ + ".left").c_str());
    g_unsetenv("CORVANES_FAULTY_PKCS11_FILE");
  }
  void answer(const std::string& faults, std::optional<int> tries_left = std::nullopt) {
    ASSERT_TRUE(g_file_set_contents(file_.c_str(), faults.c_str(), -1, nullptr));
    g_unlink((file_ + ".left").c_str());
    if (!tries_left) return;
    std::string left = std::to_string(*tries_left) + "\n";
    ASSERT_TRUE(g_file_set_contents((file_ + ".left").c_str(), left.c_str(), -1, nullptr));
  }
  std::string tries_left() const {
    glib::Unique<gchar> text;
    return g_file_get_contents((file_ + ".left").c_str(), text.out(), nullptr, nullptr) ? text.get() : "(all)";
  }
  std::unique_ptr<SmartCardManager> load_faulty() {
    auto loaded = SmartCardManager::load(FAULTY_PKCS11_MODULE);
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message);
    return loaded ? std::move(loaded).value() : nullptr;
  }

  std::string file_ = SoftHsmToken::get().file("faults");
};

// A PIN shorter or longer than the token takes is refused without going to the card: it spends
// no try. Rows on both sides of each limit (the token says 6 to 8 bytes).
TEST_F(FaultySmartCardTest, APinTheTokenCannotTakeNeverGoesToTheCard) {
  auto manager = load_faulty();
  ASSERT_TRUE(manager);
  ASSERT_TRUE(manager->open_session());
  answer("pin-tries 3\npin-length 6 8\n", 3);
  ASSERT_EQ(manager->pin_length().value_or(PinLength{}), (PinLength{6, 8}));
  // One byte short, one byte long: refused, no try spent.
  EXPECT_EQ(manager->check_pin("12345"), PinCheck::Refused);
  EXPECT_EQ(tries_left(), "3\n");
  EXPECT_EQ(manager->check_pin("123456789"), PinCheck::Refused);
  EXPECT_EQ(tries_left(), "3\n");
  // The minimum and the maximum go to the card, which counts them.
  EXPECT_EQ(manager->check_pin("999999"), PinCheck::Refused);
  EXPECT_EQ(tries_left(), "2\n");
  EXPECT_EQ(manager->check_pin("99999999"), PinCheck::RefusedFinalTry);
  EXPECT_EQ(tries_left(), "1\n");
  EXPECT_EQ(manager->check_pin(kPin), PinCheck::Accepted);
  EXPECT_EQ(tries_left(), "3\n");
}

// Only a card that was read and holds no certificate has an empty list; a search that fails is a
// card that could not be read, and one that says the card is gone is no card.
TEST_F(FaultySmartCardTest, ACertificateSearchThatFailsIsNotAnEmptyCard) {
  auto manager = load_faulty();
  ASSERT_TRUE(manager);
  struct Row {
    const char* faults;
    std::optional<CardError> error;
  };
  const Row rows[] = {
      {"", std::nullopt},
      {"C_FindObjectsInit CKR_DEVICE_ERROR\n", CardError::Unreadable},
      {"C_FindObjects CKR_FUNCTION_FAILED\n", CardError::Unreadable},
      {"C_FindObjectsInit CKR_DEVICE_REMOVED\n", CardError::NoCard},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.faults);
    answer(row.faults);
    captured_log().take();
    auto list = load_smartcard_certificate(*manager);
    if (!row.error) {
      ASSERT_TRUE(list) << list.error().message;
      EXPECT_EQ(list.value().size(), 1u);
      continue;
    }
    ASSERT_FALSE(list);
    EXPECT_EQ(card_error_of(list.error()), row.error);
    EXPECT_THAT(list.error().message, StartsWith("Failed to search the smart card's certificates: "));
  }
}

// --- a TLS handshake with the card's certificate ------------------------------------------------

struct HandshakeOutcome {
  bool done = false;
  bool passed = false;
  std::string error;
};

HandshakeOutcome handshake_with(GTlsCertificate* certificate, TlsTestServer& server) {
  auto client = glib::adopt_ref(g_socket_client_new());
  GError* error = nullptr;
  glib::Ref<GSocketConnection> socket =
      glib::adopt_ref(g_socket_client_connect_to_host(client.get(), "127.0.0.1", server.port(), nullptr, &error));
  HandshakeOutcome outcome;
  if (!socket) {
    outcome.error = error->message;
    g_clear_error(&error);
    outcome.done = true;
    return outcome;
  }
  GIOStream* tls = g_tls_client_connection_new(G_IO_STREAM(socket.get()), nullptr, &error);
  auto connection = glib::adopt_ref(tls);
  g_tls_connection_set_certificate(G_TLS_CONNECTION(tls), certificate);
  g_signal_connect(tls, "accept-certificate",
                   G_CALLBACK(+[](GTlsConnection*, GTlsCertificate*, GTlsCertificateFlags) { return TRUE; }), nullptr);
  g_tls_connection_handshake_async(
      G_TLS_CONNECTION(tls), G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<HandshakeOutcome*>(data);
        GError* e = nullptr;
        out->passed = g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), result, &e);
        if (e) out->error = e->message;
        g_clear_error(&e);
        out->done = true;
      },
      &outcome);
  EXPECT_TRUE(run_until([&] { return outcome.done; }));
  // A client that finished waits for the server's word (TLS 1.3 lets the client finish before the
  // server has checked its certificate).
  if (outcome.passed) {
    EXPECT_TRUE(run_until([&] { return server.handshakes_passed() + server.handshakes_failed() > 0; }));
  }
  // The handshake's worker thread may still hold the connection, and through it the card's key,
  // after the answer has come. Wait until it has let go: a key released on that thread while the
  // program exits closes its session in a module that is already unloading, which crashes.
  glib::WeakRef<GIOStream> held(connection);
  connection.reset();
  EXPECT_TRUE(run_until([&] { return !held.lock(); }));
  return outcome;
}

std::string key_uri_with_pin(const CertificateDetails& d, const char* pin) {
  return private_key_uri(d.manufacturer, d.model, d.serial, d.label) + "?pin-value=" + pin;
}

TEST_F(SmartCardTest, TheRightPinSignsTheHandshakeAndAWrongOneDoesNot) {
  auto manager = load_softhsm();
  ASSERT_TRUE(manager);
  auto list = load_smartcard_certificate(*manager);
  ASSERT_TRUE(list && list.value().size() == 1);
  const CertificateDetails& d = list.value().begin()->second;
  std::string cert_uri = certificate_uri(d.manufacturer, d.model, d.serial, d.label);
  auto server_certificate = SoftHsmToken::get().server_certificate();

  // The wrong PIN first: once the card is logged in for this process, it stays so.
  {
    TlsTestServer server(server_certificate.get());
    auto certificate = tls_certificate_from_uris(cert_uri.c_str(), key_uri_with_pin(d, "999999").c_str());
    ASSERT_TRUE(certificate);
    HandshakeOutcome outcome = handshake_with(certificate.get(), server);
    EXPECT_EQ(server.handshakes_passed(), 0);
    EXPECT_TRUE(!outcome.passed || server.handshakes_failed() == 1);
  }
  {
    TlsTestServer server(server_certificate.get());
    auto certificate = tls_certificate_from_uris(cert_uri.c_str(), key_uri_with_pin(d, kPin).c_str());
    ASSERT_TRUE(certificate);
    HandshakeOutcome outcome = handshake_with(certificate.get(), server);
    EXPECT_TRUE(outcome.passed) << outcome.error;
    EXPECT_EQ(server.handshakes_passed(), 1);
    EXPECT_EQ(server.last_subject(), "CN=Card Holder");
  }
}

}  // namespace
}  // namespace corvanes::smartcard
