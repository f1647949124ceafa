#pragma once

// The smart-card certificate chooser (class "CvDisplayUserCertificatesDialog", a GtkDialog
// with its composite template) on a shared SmartcardPkcsUri; signal "pin-entered" (one text).

#include <gtk/gtk.h>

#include "client/src/app/smartcard_pkcs_uri.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/shared.hpp"

namespace corvanes::dialogs {

struct CvDisplayUserCertificatesDialog {
  GtkDialog parent_instance;

  enum Property : guint { kSmartcardPkcsUri = 1 };

  // A new chooser on `uri` with a header bar; not shown yet.
  static glib::Ref<CvDisplayUserCertificatesDialog> create(glib::Shared<app::SmartcardPkcsUri> uri);

  glib::Shared<app::SmartcardPkcsUri> smartcard_pkcs_uri() const;
  GtkComboBox* certificate_dropdown_list() const;
  void emit_pin_entered(const char* key_uri);
};

struct CvDisplayUserCertificatesDialogClass {
  GtkDialogClass parent_class;
};

GType cv_display_user_certificates_dialog_get_type();

}  // namespace corvanes::dialogs
