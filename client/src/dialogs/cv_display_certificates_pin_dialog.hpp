#pragma once

// The smart-card PIN dialog (class "CvDisplayCertificatesPinDialog", a GtkDialog with its
// composite template) on a shared SmartcardPkcsUri; signal "pin-entered" (one text).

#include <gtk/gtk.h>

#include "client/src/app/smartcard_pkcs_uri.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/shared.hpp"

namespace corvanes::dialogs {

struct CvDisplayCertificatesPinDialog {
  GtkDialog parent_instance;

  enum Property : guint { kSmartcardPkcsUri = 1 };

  // A new PIN dialog on `uri` with a header bar; not shown yet.
  static glib::Ref<CvDisplayCertificatesPinDialog> create(glib::Shared<app::SmartcardPkcsUri> uri);

  glib::Shared<app::SmartcardPkcsUri> smartcard_pkcs_uri() const;
  GtkEntry* certificate_pin_entry() const;
  void emit_pin_entered(const char* key_uri);
};

struct CvDisplayCertificatesPinDialogClass {
  GtkDialogClass parent_class;
};

GType cv_display_certificates_pin_dialog_get_type();

}  // namespace corvanes::dialogs
