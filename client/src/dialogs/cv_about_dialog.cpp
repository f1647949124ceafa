#include "client/src/dialogs/cv_about_dialog.hpp"

#include "common/glib/type_registration.hpp"
#include "common/glib/widget_template.hpp"

namespace corvanes::dialogs {
namespace {

struct AboutPrivate {
  GtkImage* logo = nullptr;
  GtkLabel* version = nullptr;
  GtkLabel* copyright = nullptr;
};

using Def = glib::ClassDef<CvAboutDialog, CvAboutDialogClass, AboutPrivate>;

void constructed(GObject* object) { Def::parent_class()->constructed(object); }

void class_init(CvAboutDialogClass* klass) {
  G_OBJECT_CLASS(klass)->constructed = constructed;
  glib::set_template<Def>(GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/about_dialog.ui",
                          {{"logo", &AboutPrivate::logo},
                           {"version", &AboutPrivate::version},
                           {"copyright", &AboutPrivate::copyright}});
}

void instance_init(CvAboutDialog* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

glib::Ref<CvAboutDialog> CvAboutDialog::create() {
  return glib::new_object<CvAboutDialog>(cv_about_dialog_get_type(), "use-header-bar", 1);
}

GType cv_about_dialog_get_type() {
  static glib::TypeId id;
  return id.get([] { return Def::register_type({"CvAboutDialog", GTK_TYPE_DIALOG, class_init, instance_init}); });
}

}  // namespace corvanes::dialogs
