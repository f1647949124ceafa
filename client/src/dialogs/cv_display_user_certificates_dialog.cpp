#include "client/src/dialogs/cv_display_user_certificates_dialog.hpp"

#include <map>
#include <string>

#include "client/src/dialogs/hide_on_delete.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/signals.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/value.hpp"
#include "common/glib/widget_template.hpp"

namespace corvanes::dialogs {
namespace {

struct ChooserPrivate {
  glib::Shared<app::SmartcardPkcsUri> smartcard_pkcs_uri = app::SmartcardPkcsUri::create();
  // The card's certificates by the key shown in the list (filled by the chooser's own code).
  std::map<std::string, std::string> certificates;

  // Template child.
  GtkComboBox* certificate_dropdown_list = nullptr;
};

using Def = glib::ClassDef<CvDisplayUserCertificatesDialog, CvDisplayUserCertificatesDialogClass, ChooserPrivate>;
using Props = glib::Properties<CvDisplayUserCertificatesDialog>;
using glib::Param;

glib::Signal<const char*> pin_entered;

ChooserPrivate& priv(const CvDisplayUserCertificatesDialog* self) { return Def::priv(self); }

// Closing the dialog only hides it.
void constructed(GObject* object) {
  Def::parent_class()->constructed(object);
  hide_on_delete(GTK_WIDGET(object));
}

void response(GtkDialog* dialog, gint response_id) {
  if (auto parent = GTK_DIALOG_CLASS(Def::parent_class())->response) parent(dialog, response_id);
}

void class_init(CvDisplayUserCertificatesDialogClass* klass) {
  G_OBJECT_CLASS(klass)->constructed = constructed;
  Props::install(klass, {
      {glib::boxed_param("smartcard-pkcs-uri", app::smartcard_pkcs_uri_get_type(),
                         Param::read_write | Param::construct_only),
       [](CvDisplayUserCertificatesDialog* self, GValue* v) { glib::set_value(v, priv(self).smartcard_pkcs_uri); },
       [](CvDisplayUserCertificatesDialog* self, const GValue* v) {
         // None at construction keeps the dialog's own record.
         if (auto uri = glib::value_shared<app::SmartcardPkcsUri>(v)) priv(self).smartcard_pkcs_uri = std::move(uri);
       }},
  });
  pin_entered.declare(G_TYPE_FROM_CLASS(klass), "pin-entered");
  GTK_DIALOG_CLASS(klass)->response = response;
  glib::set_template<Def>(GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/display_user_certificates_dialog.ui",
                          {{"certificate_dropdown_list", &ChooserPrivate::certificate_dropdown_list}});
}

void instance_init(CvDisplayUserCertificatesDialog* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

glib::Ref<CvDisplayUserCertificatesDialog> CvDisplayUserCertificatesDialog::create(
    glib::Shared<app::SmartcardPkcsUri> uri) {
  return glib::new_object<CvDisplayUserCertificatesDialog>(cv_display_user_certificates_dialog_get_type(),
                                                           "use-header-bar", 1, "smartcard-pkcs-uri", uri.get());
}

glib::Shared<app::SmartcardPkcsUri> CvDisplayUserCertificatesDialog::smartcard_pkcs_uri() const {
  return priv(this).smartcard_pkcs_uri;
}

GtkComboBox* CvDisplayUserCertificatesDialog::certificate_dropdown_list() const {
  return priv(this).certificate_dropdown_list;
}

void CvDisplayUserCertificatesDialog::emit_pin_entered(const char* key_uri) { pin_entered.emit(this, key_uri); }

GType cv_display_user_certificates_dialog_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return Def::register_type({"CvDisplayUserCertificatesDialog", GTK_TYPE_DIALOG, class_init, instance_init});
  });
}

}  // namespace corvanes::dialogs
