#include "client/src/dialogs/cv_display_certificates_pin_dialog.hpp"

#include "client/src/dialogs/hide_on_delete.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/signals.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/value.hpp"
#include "common/glib/widget_template.hpp"

namespace corvanes::dialogs {
namespace {

struct PinPrivate {
  glib::Shared<app::SmartcardPkcsUri> smartcard_pkcs_uri = app::SmartcardPkcsUri::create();

  // Template child.
  GtkEntry* certificate_pin_entry = nullptr;
};

using Def = glib::ClassDef<CvDisplayCertificatesPinDialog, CvDisplayCertificatesPinDialogClass, PinPrivate>;
using Props = glib::Properties<CvDisplayCertificatesPinDialog>;
using glib::Param;

glib::Signal<const char*> pin_entered;

PinPrivate& priv(const CvDisplayCertificatesPinDialog* self) { return Def::priv(self); }

// Closing the dialog only hides it.
void constructed(GObject* object) {
  Def::parent_class()->constructed(object);
  hide_on_delete(GTK_WIDGET(object));
}

void response(GtkDialog* dialog, gint response_id) {
  if (auto parent = GTK_DIALOG_CLASS(Def::parent_class())->response) parent(dialog, response_id);
}

void class_init(CvDisplayCertificatesPinDialogClass* klass) {
  G_OBJECT_CLASS(klass)->constructed = constructed;
  Props::install(klass, {
      {glib::boxed_param("smartcard-pkcs-uri", app::smartcard_pkcs_uri_get_type(),
                         Param::read_write | Param::construct_only),
       [](CvDisplayCertificatesPinDialog* self, GValue* v) { glib::set_value(v, priv(self).smartcard_pkcs_uri); },
       [](CvDisplayCertificatesPinDialog* self, const GValue* v) {
         // None at construction keeps the dialog's own record.
         if (auto uri = glib::value_shared<app::SmartcardPkcsUri>(v)) priv(self).smartcard_pkcs_uri = std::move(uri);
       }},
  });
  pin_entered.declare(G_TYPE_FROM_CLASS(klass), "pin-entered");
  GTK_DIALOG_CLASS(klass)->response = response;
  glib::set_template<Def>(GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/display_certificates_pin_dialog.ui",
                          {{"certificate_pin_entry", &PinPrivate::certificate_pin_entry}});
}

void instance_init(CvDisplayCertificatesPinDialog* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

glib::Ref<CvDisplayCertificatesPinDialog> CvDisplayCertificatesPinDialog::create(
    glib::Shared<app::SmartcardPkcsUri> uri) {
  return glib::new_object<CvDisplayCertificatesPinDialog>(cv_display_certificates_pin_dialog_get_type(),
                                                           "use-header-bar", 1, "smartcard-pkcs-uri", uri.get());
}

glib::Shared<app::SmartcardPkcsUri> CvDisplayCertificatesPinDialog::smartcard_pkcs_uri() const {
  return priv(this).smartcard_pkcs_uri;
}

GtkEntry* CvDisplayCertificatesPinDialog::certificate_pin_entry() const {
  return priv(this).certificate_pin_entry;
}

void CvDisplayCertificatesPinDialog::emit_pin_entered(const char* key_uri) { pin_entered.emit(this, key_uri); }

GType cv_display_certificates_pin_dialog_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return Def::register_type({"CvDisplayCertificatesPinDialog", GTK_TYPE_DIALOG, class_init, instance_init});
  });
}

}  // namespace corvanes::dialogs
