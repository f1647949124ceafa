#pragma once

// The smart-card certificate chooser (class "CvDisplayUserCertificatesDialog", a GtkDialog
// with its composite template) on a shared SmartcardPkcsUri; signal "pin-entered" (one text).
//
// The chooser opens with the card's first certificate chosen and the keyboard on the list, and
// "_Save" is available only while a certificate is chosen; Return on the list then saves. "_Save"
// stores the certificate URI and the key URI in the shared record, opens the PIN dialog on the
// same record and hides the chooser; the PIN dialog's "pin-entered" is passed on as the chooser's
// own, and its "_Cancel" as the chooser's "_Cancel" response, so whoever waits on the chooser
// learns of both. Closing either dialog (Escape, the window manager) is its "_Cancel"; the
// chooser's "_Cancel" hides both dialogs.

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "client/src/dialogs/cv_display_certificates_pin_dialog.hpp"
#include "client/src/smartcard/smart_card_authentication.hpp"
#include "client/src/smartcard/smartcard_pkcs_uri.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/shared.hpp"
#include "common/result.hpp"

namespace corvanes::dialogs {

struct CvDisplayUserCertificatesDialog {
  GtkDialog parent_instance;

  enum Property : guint { kSmartcardPkcsUri = 1 };

  // A new chooser on `uri` with a header bar; not shown yet.
  static glib::Ref<CvDisplayUserCertificatesDialog> create(glib::Shared<smartcard::SmartcardPkcsUri> uri);

  glib::Shared<smartcard::SmartcardPkcsUri> smartcard_pkcs_uri() const;
  GtkComboBox* certificate_dropdown_list() const;
  void emit_pin_entered(const char* key_uri);
  // Hides the chooser and its PIN dialog (emptying the PIN), without an answer.
  void dismiss();

  // Lists the card's certificates read through `manager`, one row each ("Issuer: … \nSubject:
  // …\nValidity: … - …\nSerial: …\n" and the key), the first one chosen, and notes whether the
  // card says that one try of its PIN is left (the PIN dialog then says so). The error of the read
  // (with its card error), and the warning "Error fetching certificate details: {}", when they
  // cannot be read. A card without a certificate lists no row.
  Result<void> fill_certificates(smartcard::SmartCardManager& manager);
  bool has_certificates() const;
  // The row texts of the list, in order.
  std::vector<std::string> row_texts() const;
  // The PIN dialog that the last "_Save" opened; none before.
  CvDisplayCertificatesPinDialog* pin_dialog() const;
};

struct CvDisplayUserCertificatesDialogClass {
  GtkDialogClass parent_class;
};

GType cv_display_user_certificates_dialog_get_type();

}  // namespace corvanes::dialogs
