#pragma once

// The smart-card PIN dialog (class "CvDisplayCertificatesPinDialog", a GtkDialog with its
// composite template) on a shared SmartcardPkcsUri; signal "pin-entered" (one text).
//
// "_Save" appends the PIN to the shared key URI, emits "pin-entered" and hides the dialog;
// "_Cancel" hides it, and so does closing it (Escape, the window manager), which answers
// "_Cancel". Whenever it hides, its entry is emptied. An empty PIN is never right, nor one shorter
// or longer than the card takes: while the entry holds such a PIN "_Save" is not available and
// Enter does nothing, and below the entry the dialog says how long the PIN must be.

#include <gtk/gtk.h>

#include <string_view>

#include "client/src/smartcard/smart_card_authentication.hpp"
#include "client/src/smartcard/smartcard_pkcs_uri.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/shared.hpp"

namespace corvanes::dialogs {

struct CvDisplayCertificatesPinDialog {
  GtkDialog parent_instance;

  enum Property : guint { kSmartcardPkcsUri = 1 };

  // A new PIN dialog on `uri` with a header bar; not shown yet.
  static glib::Ref<CvDisplayCertificatesPinDialog> create(glib::Shared<smartcard::SmartcardPkcsUri> uri);

  glib::Shared<smartcard::SmartcardPkcsUri> smartcard_pkcs_uri() const;
  GtkEntry* certificate_pin_entry() const;
  void emit_pin_entered(const char* key_uri);
  // Whether the dialog tells the user, above the entry, that one try of the PIN is left (the
  // card said so before the PIN was asked).
  void set_final_try(bool final_try);
  bool shows_final_try() const;
  // The label that says so.
  GtkLabel* final_try_label() const;
  // How long a PIN the card takes (at least one byte until set).
  void set_pin_length(const smartcard::PinLength& length);
  // The label below the entry that says how long the PIN must be, while the entry's PIN is
  // shorter or longer than the card takes (hidden otherwise).
  GtkLabel* pin_length_label() const;
  // Empties the entry and hides the dialog, without an answer.
  void dismiss();

  // The shared key URI becomes itself without any query, followed by "?pin-value=" and the
  // percent-encoded `pin` ("Pin entered"); without a key URI it becomes empty ("Could not
  // construct the URI"). Then emits "pin-entered" with the PIN.
  void on_pin_entered(std::string_view pin);
};

struct CvDisplayCertificatesPinDialogClass {
  GtkDialogClass parent_class;
};

GType cv_display_certificates_pin_dialog_get_type();

}  // namespace corvanes::dialogs
