#include "viewer/src/dialogs/vyx_webauthn_credential_dialog.hpp"

#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/logging/log.hpp"

namespace viewer::dialogs {
namespace {

namespace glib = corvanes::glib;
using glib::Param;

constexpr auto kLog = log::Target::viewer("viewer::webauthn_credential_dialog::imp");

struct Private {
  GtkListBox* webauthn_credentials_list_box = nullptr;
  GtkButton* cancel_button = nullptr;
  GtkLabel* secondary_title = nullptr;
  glib::Ref<GObject> client;
};

using Def = glib::ClassDef<VyxWebauthnCredentialDialog, VyxWebauthnCredentialDialogClass, Private>;

void dispose(GObject* object) noexcept {
  auto* self = reinterpret_cast<VyxWebauthnCredentialDialog*>(object);
  log::debug(kLog, "Disposing webauthn credential dialog");
  Def::priv(self).client.reset();
  Def::parent_class()->dispose(object);
}

void class_init(VyxWebauthnCredentialDialogClass* klass) {
  class_setup::require_gtk();
  G_OBJECT_CLASS(klass)->dispose = dispose;
  class_setup::no_properties(klass);
  glib::set_template<Def>(GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/webauthn_credential_dialog.ui",
                          {{"webauthn_credentials_list_box", &Private::webauthn_credentials_list_box},
                           {"cancel_button", &Private::cancel_button},
                           {"secondary_title", &Private::secondary_title}});
}

void instance_init(VyxWebauthnCredentialDialog* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

GType vyx_webauthn_credential_dialog_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return Def::register_type({"VyxWebauthnCredentialDialog", GTK_TYPE_DIALOG, class_init, instance_init});
  });
}

}  // namespace viewer::dialogs
