#include "viewer/src/session/vyx_filestorage_dialog.hpp"

#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/logging/log.hpp"

namespace viewer::session {
namespace {

namespace glib = corvanes::glib;
using glib::Param;

constexpr auto kLog = log::Target::viewer("viewer::filestorage_dialog");

struct Private {
  GtkButton* folder_root_button = nullptr;
  GtkButton* folder_parent3_button = nullptr;
  GtkButton* folder_parent2_button = nullptr;
  GtkButton* folder_parent1_button = nullptr;
  GtkButton* folder_current_button = nullptr;
  GtkButton* upload_button = nullptr;
  GtkMenuButton* create_folder_menu_button = nullptr;
  GtkWidget* create_folder_menu = nullptr;
  GtkEntry* create_folder_entry = nullptr;
  GtkButton* create_folder_button = nullptr;
  GtkStack* files_stack = nullptr;
  GtkScrolledWindow* files_scrolled_window = nullptr;
  GtkListBox* files_list_box = nullptr;
  GtkLabel* files_empty_folder_label = nullptr;
  GtkBox* empty_folder_box = nullptr;
  GtkButton* upload_button_empty_folder = nullptr;
  GtkSpinner* files_listing_spinner = nullptr;
  GtkOverlay* dropbox_overlay = nullptr;
  GtkFrame* drop_box = nullptr;
  glib::Ref<GObject> client;
  // Set by the first dispose: the list box is unbound once, while the template's children live.
  bool unbound = false;
};

using Def = glib::ClassDef<VyxFilestorageDialog, VyxFilestorageDialogClass, Private>;

void dispose(GObject* object) noexcept {
  auto* self = reinterpret_cast<VyxFilestorageDialog*>(object);
  Private& p = Def::priv(self);
  if (!p.unbound && p.files_list_box) gtk_list_box_bind_model(p.files_list_box, nullptr, nullptr, nullptr, nullptr);
  p.unbound = true;
  p.client.reset();
  Def::parent_class()->dispose(object);
}

void class_init(VyxFilestorageDialogClass* klass) {
  class_setup::require_gtk();
  G_OBJECT_CLASS(klass)->dispose = dispose;
  class_setup::no_properties(klass);
  glib::set_template<Def>(GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/filestorage_dialog.ui",
                          {{"folder_root_button", &Private::folder_root_button},
                           {"folder_parent3_button", &Private::folder_parent3_button},
                           {"folder_parent2_button", &Private::folder_parent2_button},
                           {"folder_parent1_button", &Private::folder_parent1_button},
                           {"folder_current_button", &Private::folder_current_button},
                           {"upload_button", &Private::upload_button},
                           {"create_folder_menu_button", &Private::create_folder_menu_button},
                           {"create_folder_menu", &Private::create_folder_menu},
                           {"create_folder_entry", &Private::create_folder_entry},
                           {"create_folder_button", &Private::create_folder_button},
                           {"files_stack", &Private::files_stack},
                           {"files_scrolled_window", &Private::files_scrolled_window},
                           {"files_list_box", &Private::files_list_box},
                           {"files_empty_folder_label", &Private::files_empty_folder_label},
                           {"empty_folder_box", &Private::empty_folder_box},
                           {"upload_button_empty_folder", &Private::upload_button_empty_folder},
                           {"files_listing_spinner", &Private::files_listing_spinner},
                           {"dropbox_overlay", &Private::dropbox_overlay},
                           {"drop_box", &Private::drop_box}});
}

void instance_init(VyxFilestorageDialog* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

GType vyx_filestorage_dialog_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return Def::register_type({"VyxFilestorageDialog", GTK_TYPE_DIALOG, class_init, instance_init});
  });
}

corvanes::glib::Ref<VyxFilestorageDialog> VyxFilestorageDialog::create() {
  return glib::new_object<VyxFilestorageDialog>(vyx_filestorage_dialog_get_type(), "use-header-bar", 1);
}

void VyxFilestorageDialog::set_client(const std::optional<vyx::Client>& client) {
  Def::priv(this).client = client ? glib::Ref<GObject>::retain(G_OBJECT(client->raw())) : glib::Ref<GObject>();
}

}  // namespace viewer::session
