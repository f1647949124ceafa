// The smart-card certificate chooser and PIN dialog on the test display, filled from a SoftHSM2
// token that the test makes.

#include <atk/atk.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "client/src/dialogs/cv_display_certificates_pin_dialog.hpp"
#include "client/src/dialogs/cv_display_user_certificates_dialog.hpp"
#include "client/src/dialogs/smart_card_notice.hpp"
#include "client/src/smartcard/smart_card_authentication.hpp"
#include "client/src/smartcard/smartcard_pkcs_uri.hpp"
#include "client/tests/dialogs/dialog_test_support.hpp"
#include "client/tests/support/recording_sink.hpp"
#include "client/tests/support/smartcard_test_support.hpp"
#include "common/glib/connect.hpp"
#include "tests/support/gdk_events.hpp"

namespace corvanes::dialogs::testing {
namespace {
namespace certificate_dialogs_test {

using corvanes::testing::captured_log;
using smartcard::testing::anywhere;
using smartcard::testing::logged;
using smartcard::testing::SoftHsmToken;
using ::testing::ElementsAre;
using ::testing::EndsWith;

constexpr std::string_view kChooserTarget = "client::smartcard::display_user_certificates_dialog";
constexpr std::string_view kPinTarget = "client::smartcard::display_certificates_pin_dialog";

// A dialog destroyed at the end of the test.
template <class T>
struct Owned {
  glib::Ref<T> dialog;
  ~Owned() {
    if (dialog) gtk_widget_destroy(GTK_WIDGET(dialog.get()));
    drain();
  }
  T* operator->() const { return dialog.get(); }
  T* get() const { return dialog.get(); }
};

class CertificateDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SoftHsmToken::get().ready());
    auto loaded = smartcard::SmartCardManager::load(smartcard::testing::kSoftHsmModule);
    ASSERT_TRUE(loaded) << loaded.error().message;
    manager_ = std::move(loaded).value();
    captured_log().take();
  }

  // A chooser filled from the token, shown.
  Owned<CvDisplayUserCertificatesDialog> filled_chooser() {
    Owned<CvDisplayUserCertificatesDialog> chooser{CvDisplayUserCertificatesDialog::create(uris_)};
    EXPECT_TRUE(chooser->fill_certificates(*manager_));
    gtk_widget_show_all(GTK_WIDGET(chooser.get()));
    return chooser;
  }

  // The token's identity as the card reports it.
  smartcard::TokenIdentity identity() {
    EXPECT_TRUE(manager_->open_session());
    auto token = manager_->token_identity();
    EXPECT_TRUE(token);
    return token.value();
  }

  std::unique_ptr<smartcard::SmartCardManager> manager_;
  glib::Shared<smartcard::SmartcardPkcsUri> uris_ = smartcard::SmartcardPkcsUri::create();
};

void save(gpointer dialog) { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_APPLY); }

TEST_F(CertificateDialogsTest, TheChooserShowsOneRowWithItsText) {
  auto chooser = filled_chooser();
  smartcard::TokenIdentity token = identity();
  auto written = SoftHsmToken::get().client_certificate();
  glib::Unique<GDateTime> from(g_tls_certificate_get_not_valid_before(written.get()));
  glib::Unique<GDateTime> until(g_tls_certificate_get_not_valid_after(written.get()));
  EXPECT_THAT(chooser->row_texts(),
              ElementsAre("Issuer: CN=Corvanes Test CA \nSubject: CN=Card Holder\nValidity: " +
                          smartcard::format_date_time(from.get()) + " - " + smartcard::format_date_time(until.get()) +
                          "\nSerial: " + token.serial + "\n"));
  // The card's certificate is chosen as the chooser opens.
  EXPECT_EQ(gtk_combo_box_get_active(chooser->certificate_dropdown_list()), 0);
  EXPECT_TRUE(chooser->has_certificates());

  // Filling again does not add a second renderer or row.
  EXPECT_TRUE(chooser->fill_certificates(*manager_));
  EXPECT_EQ(chooser->row_texts().size(), 1u);
  GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(chooser->certificate_dropdown_list()));
  EXPECT_EQ(g_list_length(cells), 1u);
  g_list_free(cells);
}

TEST_F(CertificateDialogsTest, WithoutACardTheChooserStaysEmpty) {
  auto opensc = smartcard::SmartCardManager::load(smartcard::kDefaultPkcs11ModulePath);
  if (!opensc) GTEST_SKIP() << "OpenSC's module is not usable here: " << opensc.error().message;
  Owned<CvDisplayUserCertificatesDialog> chooser{CvDisplayUserCertificatesDialog::create(uris_)};
  Result<void> filled = chooser->fill_certificates(*opensc.value());
  ASSERT_FALSE(filled);
  EXPECT_EQ(smartcard::card_error_of(filled.error()), smartcard::CardError::NoCard);
  EXPECT_TRUE(chooser->row_texts().empty());
  EXPECT_TRUE(logged(captured_log().take(), kChooserTarget,
                     "WARN Error fetching certificate details: Failed to open smartcard session: No slots found"));
}

TEST_F(CertificateDialogsTest, SaveStoresBothUrisAndOpensThePinDialog) {
  auto chooser = filled_chooser();
  smartcard::TokenIdentity t = identity();

  // Nothing chosen: "_Save" is not available, and an answer that comes all the same is not taken
  // (with a word in the log).
  GtkWidget* save_button = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser.get()), GTK_RESPONSE_APPLY);
  ASSERT_TRUE(save_button);
  EXPECT_TRUE(gtk_widget_get_sensitive(save_button));
  gtk_combo_box_set_active(chooser->certificate_dropdown_list(), -1);
  EXPECT_FALSE(gtk_widget_get_sensitive(save_button));
  save(chooser.get());
  drain();
  EXPECT_FALSE(chooser->pin_dialog());
  EXPECT_FALSE(uris_->certificate_uri());
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(chooser.get())));
  EXPECT_TRUE(logged(captured_log().take(), kChooserTarget, "WARN No certificate is chosen"));

  gtk_combo_box_set_active(chooser->certificate_dropdown_list(), 0);
  EXPECT_TRUE(gtk_widget_get_sensitive(save_button));
  save(chooser.get());
  drain();
  EXPECT_EQ(uris_->certificate_uri(), smartcard::certificate_uri(t.manufacturer, t.model, t.serial, t.label));
  ASSERT_TRUE(uris_->private_key_uri());
  EXPECT_EQ(uris_->private_key_uri()->as_str(), smartcard::private_key_uri(t.manufacturer, t.model, t.serial, t.label));
  EXPECT_THAT(*uris_->certificate_uri(),
              EndsWith(";token=Corv%20Card%3Bx%20y;object=Certificate%20for%20PIV%20Authentication;type=cert"));
  EXPECT_THAT(std::string(uris_->private_key_uri()->as_str()), EndsWith(";object=PIV%20AUTH%20key;type=private"));

  CvDisplayCertificatesPinDialog* pin = chooser->pin_dialog();
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->smartcard_pkcs_uri(), uris_);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(pin)));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(chooser.get())));
}

// The chooser opens with the keyboard on its list. With a certificate chosen, Return (or Enter)
// there is "_Save", as in any dialog; the list still opens by its own keys, and by Return while
// nothing is chosen. Real key events on the display.
TEST_F(CertificateDialogsTest, ReturnOnTheListSavesTheChosenCertificateAndTheListStillOpens) {
  struct Row {
    const char* name;
    guint key;
    GdkModifierType modifiers;
    bool chosen;
    bool saves;
  };
  const auto none = static_cast<GdkModifierType>(0);
  const Row rows[] = {
      {"Return, a certificate chosen", GDK_KEY_Return, none, true, true},
      {"keypad Enter, a certificate chosen", GDK_KEY_KP_Enter, none, true, true},
      {"Space, a certificate chosen", GDK_KEY_space, none, true, false},
      {"Alt+Down, a certificate chosen", GDK_KEY_Down, GDK_MOD1_MASK, true, false},
      {"Return, nothing chosen", GDK_KEY_Return, none, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto chooser = filled_chooser();
    GtkComboBox* list = chooser->certificate_dropdown_list();
    if (!row.chosen) gtk_combo_box_set_active(list, -1);
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(chooser.get())); }));
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(chooser.get()));
    ASSERT_TRUE(focus && (focus == GTK_WIDGET(list) || gtk_widget_is_ancestor(focus, GTK_WIDGET(list))))
        << "the keyboard is not on the list";
    auto list_open = [&] {
      gboolean shown = FALSE;
      g_object_get(list, "popup-shown", &shown, nullptr);
      return shown == TRUE;
    };

    ASSERT_TRUE(corvanes::testing::press_key(GTK_WIDGET(chooser.get()), row.key, row.modifiers));
    if (row.saves) {
      // "_Save" is pressed, and clicked a moment later.
      EXPECT_TRUE(run_until(
          [&] { return chooser->pin_dialog() && gtk_widget_get_visible(GTK_WIDGET(chooser->pin_dialog())); }));
      EXPECT_TRUE(uris_->certificate_uri());
      EXPECT_FALSE(list_open());
    } else {
      if (row.chosen) {
        EXPECT_TRUE(run_until(list_open)) << "the list did not open";
      }
      gtk_combo_box_popdown(list);
      EXPECT_TRUE(run_until([&] { return !list_open(); }));
      drain();
      EXPECT_FALSE(chooser->pin_dialog());
      EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(chooser.get())));
    }
  }
}

TEST_F(CertificateDialogsTest, ThePinGoesIntoTheKeyUriOnceAndNeverIntoTheLog) {
  auto chooser = filled_chooser();
  gtk_combo_box_set_active(chooser->certificate_dropdown_list(), 0);
  save(chooser.get());
  CvDisplayCertificatesPinDialog* pin = chooser->pin_dialog();
  ASSERT_TRUE(pin);
  std::string key_uri(uris_->private_key_uri()->as_str());

  std::vector<std::string> emitted;
  glib::connect(pin, "pin-entered", pin, [&](const char* text) { emitted.push_back(std::string("pin:") + text); });
  glib::connect(chooser.get(), "pin-entered", chooser.get(),
                [&](const char* text) { emitted.push_back(std::string("chooser:") + text); });

  struct Case {
    const char* pin;
    const char* encoded;
  };
  // Entered one after the other in the same dialog: each replaces the one before.
  const Case cases[] = {{"12;4 5", "12%3B4%205"}, {"9876", "9876"}, {"a?pin-value=1&", "a%3Fpin-value%3D1%26"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pin);
    emitted.clear();
    gtk_widget_show_all(GTK_WIDGET(pin));
    gtk_entry_set_text(pin->certificate_pin_entry(), c.pin);
    save(pin);
    drain();
    ASSERT_TRUE(uris_->private_key_uri());
    EXPECT_EQ(uris_->private_key_uri()->as_str(), key_uri + "?pin-value=" + c.encoded);
    EXPECT_THAT(emitted, ElementsAre(std::string("pin:") + c.pin, std::string("chooser:") + c.pin));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(pin)));
    EXPECT_STREQ(gtk_entry_get_text(pin->certificate_pin_entry()), "");
  }
  auto entries = captured_log().take();
  EXPECT_TRUE(logged(entries, kPinTarget, "INFO Pin entered"));
  EXPECT_FALSE(anywhere(entries, "pin-value"));
  EXPECT_FALSE(anywhere(entries, "9876"));
}

TEST_F(CertificateDialogsTest, APinWithoutAKeyUriEmptiesIt) {
  Owned<CvDisplayCertificatesPinDialog> pin{CvDisplayCertificatesPinDialog::create(uris_)};
  int emitted = 0;
  glib::connect(pin.get(), "pin-entered", pin.get(), [&](const char*) { ++emitted; });
  gtk_entry_set_text(pin->certificate_pin_entry(), "1234");
  save(pin.get());
  ASSERT_TRUE(uris_->private_key_uri());
  EXPECT_EQ(uris_->private_key_uri()->as_str(), "");
  EXPECT_EQ(emitted, 1);
  EXPECT_TRUE(logged(captured_log().take(), kPinTarget, "WARN Could not construct the URI"));
}

TEST_F(CertificateDialogsTest, CancelInEitherDialogIsTheChoosersCancel) {
  auto chooser = filled_chooser();
  std::vector<gint> responses;
  glib::connect(chooser.get(), "response", chooser.get(), [&](gint id) { responses.push_back(id); });

  gtk_combo_box_set_active(chooser->certificate_dropdown_list(), 0);
  save(chooser.get());
  CvDisplayCertificatesPinDialog* pin = chooser->pin_dialog();
  ASSERT_TRUE(pin);
  gtk_entry_set_text(pin->certificate_pin_entry(), "1234");
  gtk_dialog_response(GTK_DIALOG(pin), GTK_RESPONSE_CANCEL);
  drain();
  EXPECT_THAT(responses, ElementsAre(GTK_RESPONSE_APPLY, GTK_RESPONSE_CANCEL));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(pin)));
  EXPECT_STREQ(gtk_entry_get_text(pin->certificate_pin_entry()), "");
  // The key URI got no PIN.
  EXPECT_EQ(std::string(uris_->private_key_uri()->as_str()).find("?pin-value="), std::string::npos);

  responses.clear();
  gtk_widget_show_all(GTK_WIDGET(chooser.get()));
  gtk_dialog_response(GTK_DIALOG(chooser.get()), GTK_RESPONSE_CANCEL);
  drain();
  EXPECT_THAT(responses, ElementsAre(GTK_RESPONSE_CANCEL));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(chooser.get())));
}

// Escape and the window manager's close, real events on the display, are each dialog's "_Cancel".
TEST_F(CertificateDialogsTest, ClosingEitherDialogIsItsCancel) {
  enum class Close { Escape, WindowManager };
  struct Row {
    const char* name;
    bool pin_dialog;
    Close close;
  };
  const Row rows[] = {{"chooser, Escape", false, Close::Escape},
                      {"chooser, window manager", false, Close::WindowManager},
                      {"PIN dialog, Escape", true, Close::Escape},
                      {"PIN dialog, window manager", true, Close::WindowManager}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The closed dialog's answers, and the chooser's (the PIN dialog's "_Cancel" is the chooser's).
    std::vector<gint> answers;
    std::vector<gint> chooser_answers;
    auto chooser = filled_chooser();
    GtkWidget* closed = GTK_WIDGET(chooser.get());
    CvDisplayCertificatesPinDialog* pin = nullptr;
    if (row.pin_dialog) {
      gtk_combo_box_set_active(chooser->certificate_dropdown_list(), 0);
      save(chooser.get());
      pin = chooser->pin_dialog();
      ASSERT_TRUE(pin);
      gtk_entry_set_text(pin->certificate_pin_entry(), "1234");
      closed = GTK_WIDGET(pin);
    }
    glib::connect(closed, "response", closed, [&](gint id) { answers.push_back(id); });
    glib::connect(chooser.get(), "response", chooser.get(), [&](gint id) { chooser_answers.push_back(id); });
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(closed); }));
    if (row.close == Close::Escape)
      ASSERT_TRUE(corvanes::testing::press_key(closed, GDK_KEY_Escape));
    else
      corvanes::testing::send_close(closed);

    ASSERT_TRUE(run_until([&] { return !chooser_answers.empty(); }));
    drain();
    EXPECT_THAT(answers, ElementsAre(GTK_RESPONSE_DELETE_EVENT, GTK_RESPONSE_CANCEL));
    EXPECT_EQ(chooser_answers.back(), GTK_RESPONSE_CANCEL);
    EXPECT_FALSE(gtk_widget_get_visible(closed));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(chooser.get())));
    if (pin) {
      EXPECT_STREQ(gtk_entry_get_text(pin->certificate_pin_entry()), "");
      EXPECT_EQ(std::string(uris_->private_key_uri()->as_str()).find("?pin-value="), std::string::npos);
    }
  }
}

// An empty PIN is never right: while the entry is empty "_Save" is not available, Enter (a real key
// on the display) does not press it and an answer that comes all the same is not taken, and the
// key URI stays as it was; one character is enough, also after the entry was emptied again. (Enter
// presses the default button at once and clicks it a moment later.)
TEST_F(CertificateDialogsTest, AnEmptyPinIsNeverEntered) {
  auto chooser = filled_chooser();
  save(chooser.get());
  CvDisplayCertificatesPinDialog* pin = chooser->pin_dialog();
  ASSERT_TRUE(pin);
  std::string key_uri(uris_->private_key_uri()->as_str());
  int emitted = 0;
  glib::connect(chooser.get(), "pin-entered", chooser.get(), [&](const char*) { ++emitted; });
  GtkWidget* save_button = gtk_dialog_get_widget_for_response(GTK_DIALOG(pin), GTK_RESPONSE_APPLY);
  ASSERT_TRUE(save_button);
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(pin)); }));
  gtk_widget_grab_focus(GTK_WIDGET(pin->certificate_pin_entry()));

  auto pressed = [&] { return (gtk_widget_get_state_flags(save_button) & GTK_STATE_FLAG_ACTIVE) != 0; };
  EXPECT_FALSE(gtk_widget_get_sensitive(save_button));
  ASSERT_TRUE(corvanes::testing::press_key(GTK_WIDGET(pin), GDK_KEY_Return));
  EXPECT_FALSE(pressed());
  save(pin);
  drain();
  EXPECT_EQ(emitted, 0);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(pin)));
  EXPECT_EQ(uris_->private_key_uri()->as_str(), key_uri);

  // SoftHSM's tokens take PINs of 4 bytes and more.
  gtk_entry_set_text(pin->certificate_pin_entry(), "7531");
  EXPECT_TRUE(gtk_widget_get_sensitive(save_button));
  gtk_entry_set_text(pin->certificate_pin_entry(), "");
  EXPECT_FALSE(gtk_widget_get_sensitive(save_button));
  gtk_entry_set_text(pin->certificate_pin_entry(), "7531");
  ASSERT_TRUE(corvanes::testing::press_key(GTK_WIDGET(pin), GDK_KEY_Return));
  EXPECT_TRUE(pressed());
  ASSERT_TRUE(run_until([&] { return emitted > 0; }));
  drain();
  EXPECT_EQ(emitted, 1);
  EXPECT_EQ(uris_->private_key_uri()->as_str(), key_uri + "?pin-value=7531");
  // Hidden with its entry emptied: "_Save" is not available again.
  EXPECT_FALSE(gtk_widget_get_sensitive(save_button));
}

// A PIN shorter or longer than the card takes is never entered, as an empty one: "_Save" is not
// available, Return (a real key event) does not press it, a "_Save" that comes all the same is not
// taken; while the typed PIN is too short (or too long) the dialog says, below the field and in the
// field's description, how long it must be. Rows on both sides of each limit.
TEST_F(CertificateDialogsTest, APinTheCardCannotTakeIsNeverEntered) {
  struct Row {
    const char* name;
    smartcard::PinLength length;
    const char* pin;
    bool entered;
    const char* says;
  };
  const Row rows[] = {
      // SoftHSM's own length, read from the token by the chooser.
      // Nothing is said before anything is typed.
      {"empty, at least 4", {4, 255}, "", false, ""},
      {"one byte, at least 4", {4, 255}, "1", false, "The PIN has at least 4 characters."},
      {"one byte short", {4, 255}, "123", false, "The PIN has at least 4 characters."},
      {"the minimum", {4, 255}, "1234", true, ""},
      {"the maximum", {4, 8}, "12345678", true, ""},
      {"one byte long", {4, 8}, "123456789", false, "The PIN has at most 8 characters."},
      {"empty, any length", {1, std::nullopt}, "", false, ""},
      {"one byte, any length", {1, std::nullopt}, "1", true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto chooser = filled_chooser();
    save(chooser.get());
    CvDisplayCertificatesPinDialog* pin = chooser->pin_dialog();
    ASSERT_TRUE(pin);
    if (row.length != smartcard::PinLength{4, 255}) pin->set_pin_length(row.length);
    int emitted = 0;
    glib::connect(chooser.get(), "pin-entered", chooser.get(), [&](const char*) { ++emitted; });
    GtkWidget* save_button = gtk_dialog_get_widget_for_response(GTK_DIALOG(pin), GTK_RESPONSE_APPLY);
    ASSERT_TRUE(save_button);
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(pin)); }));
    gtk_widget_grab_focus(GTK_WIDGET(pin->certificate_pin_entry()));
    gtk_entry_set_text(pin->certificate_pin_entry(), row.pin);

    EXPECT_EQ(gtk_widget_get_sensitive(save_button), row.entered);
    GtkLabel* says = pin->pin_length_label();
    ASSERT_TRUE(says);
    EXPECT_EQ(gtk_widget_get_visible(GTK_WIDGET(says)), *row.says != '\0');
    if (*row.says) {
      EXPECT_STREQ(gtk_label_get_text(says), row.says);
    }
    AtkObject* entry = gtk_widget_get_accessible(GTK_WIDGET(pin->certificate_pin_entry()));
    EXPECT_STREQ(atk_object_get_description(entry), row.says);
    if (row.entered) {
      ASSERT_TRUE(corvanes::testing::press_key(GTK_WIDGET(pin), GDK_KEY_Return));
      EXPECT_TRUE(run_until([&] { return emitted > 0; }));
      continue;
    }
    ASSERT_TRUE(corvanes::testing::press_key(GTK_WIDGET(pin), GDK_KEY_Return));
    save(pin);
    drain();
    EXPECT_EQ(emitted, 0);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(pin)));
  }
}

// The chooser gives the PIN dialog the length the token reports (SoftHSM: 4 to 255 bytes), and a
// card with one try left has the sentence follow the warning in the field's description.
TEST_F(CertificateDialogsTest, ThePinDialogTakesTheTokensPinLength) {
  constexpr CK_FLAGS kPinFlags = CKF_USER_PIN_LOCKED | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW;
  ASSERT_TRUE(SoftHsmToken::get().change_flags(CKF_USER_PIN_FINAL_TRY, kPinFlags & ~CKF_USER_PIN_FINAL_TRY));
  auto chooser = filled_chooser();
  save(chooser.get());
  CvDisplayCertificatesPinDialog* pin = chooser->pin_dialog();
  ASSERT_TRUE(pin);
  gtk_entry_set_text(pin->certificate_pin_entry(), "12");
  EXPECT_STREQ(gtk_label_get_text(pin->pin_length_label()), "The PIN has at least 4 characters.");
  AtkObject* entry = gtk_widget_get_accessible(GTK_WIDGET(pin->certificate_pin_entry()));
  EXPECT_STREQ(atk_object_get_description(entry),
               "One try is left: another wrong PIN locks the card. The PIN has at least 4 characters.");
  gtk_entry_set_text(pin->certificate_pin_entry(), "1234");
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(pin->pin_length_label())));
  EXPECT_STREQ(atk_object_get_description(entry), "One try is left: another wrong PIN locks the card.");
  ASSERT_TRUE(SoftHsmToken::get().change_flags(0, kPinFlags));
}

// A card that says, when it is read, that one try of its PIN is left has the PIN dialog say so in
// the words of the notice after a refusal; any other card, or one whose flags say nothing of it,
// shows no such line.
TEST_F(CertificateDialogsTest, ThePinDialogSaysWhenOneTryIsLeft) {
  struct Row {
    const char* name;
    CK_FLAGS flags;
    bool final_try;
  };
  const Row rows[] = {{"tries left", 0, false},
                      {"few tries left", CKF_USER_PIN_COUNT_LOW, false},
                      {"one try left", CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW, true}};
  constexpr CK_FLAGS kPinFlags = CKF_USER_PIN_LOCKED | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(SoftHsmToken::get().change_flags(row.flags, kPinFlags & ~row.flags));
    auto chooser = filled_chooser();
    save(chooser.get());
    CvDisplayCertificatesPinDialog* pin = chooser->pin_dialog();
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->shows_final_try(), row.final_try);
    if (row.final_try) {
      EXPECT_STREQ(gtk_label_get_text(pin->final_try_label()), "One try is left: another wrong PIN locks the card.");
      EXPECT_STREQ(gtk_label_get_text(pin->final_try_label()),
                   smart_card_notice_text(SmartCardProblem::PinRefusedFinalTry).advice);
      AtkObject* entry = gtk_widget_get_accessible(GTK_WIDGET(pin->certificate_pin_entry()));
      EXPECT_STREQ(atk_object_get_description(entry), "One try is left: another wrong PIN locks the card.");
    }
  }
  ASSERT_TRUE(SoftHsmToken::get().change_flags(0, kPinFlags));
}

// A screen reader names each control of both dialogs, and no two alike: the list by what it
// holds, the PIN field by what it asks for, the buttons by their labels.
TEST_F(CertificateDialogsTest, EveryControlHasItsOwnAccessibleName) {
  auto chooser = filled_chooser();
  auto name_of_response = [](gpointer dialog, int response) {
    return accessible_name(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response));
  };
  EXPECT_EQ(accessible_name(chooser->certificate_dropdown_list()), "Certificate");
  EXPECT_EQ(name_of_response(chooser.get(), GTK_RESPONSE_CANCEL), "Cancel");
  EXPECT_EQ(name_of_response(chooser.get(), GTK_RESPONSE_APPLY), "Save");
  save(chooser.get());
  CvDisplayCertificatesPinDialog* pin = chooser->pin_dialog();
  ASSERT_TRUE(pin);
  EXPECT_EQ(accessible_name(pin->certificate_pin_entry()), "PIN");
  EXPECT_EQ(name_of_response(pin, GTK_RESPONSE_CANCEL), "Cancel");
  EXPECT_EQ(name_of_response(pin, GTK_RESPONSE_APPLY), "Save");
}

TEST_F(CertificateDialogsTest, ThePinDialogGoesWithTheChooser) {
  DestroyWatch pin_watch;
  {
    auto chooser = filled_chooser();
    gtk_combo_box_set_active(chooser->certificate_dropdown_list(), 0);
    save(chooser.get());
    ASSERT_TRUE(chooser->pin_dialog());
    pin_watch = DestroyWatch(chooser->pin_dialog());
  }
  EXPECT_TRUE(pin_watch.destroyed());
}

}  // namespace certificate_dialogs_test
}  // namespace
}  // namespace corvanes::dialogs::testing
