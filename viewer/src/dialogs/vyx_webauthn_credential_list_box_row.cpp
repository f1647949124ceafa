/*
 * Builds a list box row that shows one credential name, taking its layout from a composite
 * template and the name from a construct-only property. Creating the object first runs
 * instance_init, which makes the template's label, then the property setter, which stores the
 * name, and last the constructed handler, which puts the escaped name into the label. That order
 * lets the handler rely on both. The text is set just this once, which is enough because the
 * property can't change after construction.
 */
#include "viewer/src/dialogs/vyx_webauthn_credential_list_box_row.hpp"

#include <optional>
#include <string>

#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/value.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/base/server_text.hpp"

namespace viewer::dialogs {
namespace {

namespace glib = corvanes::glib;
using glib::Param;

struct CredentialRowPrivate {
  // Filled from the template child "label" when instance_init runs; null before that.
  GtkLabel* label = nullptr;
  std::optional<std::string> credential;
};

using CredentialRowDef =
    glib::ClassDef<VyxWebauthnCredentialListBoxRow, VyxWebauthnCredentialListBoxRowClass, CredentialRowPrivate>;

enum : guint { kPropCredential = 1 };

// Chains up first, as GObject asks of constructed overrides. A missing name shows as an empty
// label.
void credential_row_constructed(GObject* object) noexcept {
  CredentialRowDef::parent_class()->constructed(object);
  CredentialRowPrivate& p = CredentialRowDef::priv(reinterpret_cast<VyxWebauthnCredentialListBoxRow*>(object));
  // The label takes markup; the name is escaped so that it shows as given.
  gtk_label_set_label(p.label, base::markup_escaped(p.credential.value_or("")).c_str());
}

void class_init(VyxWebauthnCredentialListBoxRowClass* klass) {
  base::class_setup::require_gtk();
  base::class_setup::install_properties<VyxWebauthnCredentialListBoxRow>(
      klass, {
                 {glib::string_param("credential", nullptr, Param::read_write | Param::construct_only),
                  [](VyxWebauthnCredentialListBoxRow* self, GValue* v) {
                    glib::set_value(v, CredentialRowDef::priv(self).credential);
                  },
                  [](VyxWebauthnCredentialListBoxRow* self, const GValue* v) {
                    CredentialRowDef::priv(self).credential = glib::value_string(v);
                  }},
             });
  G_OBJECT_CLASS(klass)->constructed = credential_row_constructed;
  glib::set_template<CredentialRowDef>(GTK_WIDGET_CLASS(klass),
                                       "/com/ostrel/corvanesclient/ui/webauthn_credential_list_box_row.ui",
                                       {{"label", &CredentialRowPrivate::label}});
}

// Has to come before any use of the label: the bound template children exist only after this call.
void instance_init(VyxWebauthnCredentialListBoxRow* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

corvanes::glib::Ref<VyxWebauthnCredentialListBoxRow> VyxWebauthnCredentialListBoxRow::create(const std::string& name) {
  // The name crosses as a C string, so text after an embedded null byte is not passed on.
  return corvanes::glib::new_object<VyxWebauthnCredentialListBoxRow>(vyx_webauthn_credential_list_box_row_get_type(),
                                                                     "credential", name.c_str());
}

GtkLabel* VyxWebauthnCredentialListBoxRow::label() const { return CredentialRowDef::priv(this).label; }

GType vyx_webauthn_credential_list_box_row_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return CredentialRowDef::register_type(
        {"VyxWebauthnCredentialListBoxRow", GTK_TYPE_LIST_BOX_ROW, class_init, instance_init});
  });
}

}  // namespace viewer::dialogs
