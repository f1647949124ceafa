#include "viewer/src/session/vyx_filestorage_list_box_row.hpp"

#include <optional>
#include <string>

#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/value.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "vyx/filestorage.hpp"
#include "vyx/filestorage_item.hpp"
#include "vyx/notification_store.hpp"

namespace viewer::session {
namespace {

namespace glib = corvanes::glib;
using glib::Param;

struct Private {
  GtkImage* icon = nullptr;
  GtkLinkButton* filename_link_button = nullptr;
  GtkEntry* filename_entry = nullptr;
  GtkLabel* timestamp_label = nullptr;
  GtkLabel* size_label = nullptr;
  glib::Ref<GObject> item;
  glib::Ref<GObject> filestorage;
  glib::Ref<GObject> notification_store;
  std::optional<std::string> download_folder_name;
};

using Def = glib::ClassDef<VyxFilestorageListBoxRow, VyxFilestorageListBoxRowClass, Private>;

enum : guint { kPropItem = 1, kPropFilestorage, kPropNotificationStore, kPropDownloadFolderName };

void class_init(VyxFilestorageListBoxRowClass* klass) {
  class_setup::require_gtk();
  class_setup::install_properties<VyxFilestorageListBoxRow>(
      klass,
      {
          {glib::object_param("item", vyx::FilestorageItem::static_type(), Param::read_write | Param::construct_only),
           [](VyxFilestorageListBoxRow* self, GValue* v) { glib::set_value(v, Def::priv(self).item); },
           [](VyxFilestorageListBoxRow* self, const GValue* v) {
             Def::priv(self).item = glib::value_object<GObject>(v);
           }},
          {glib::object_param("filestorage", vyx::Filestorage::static_type(),
                              Param::read_write | Param::construct_only),
           [](VyxFilestorageListBoxRow* self, GValue* v) { glib::set_value(v, Def::priv(self).filestorage); },
           [](VyxFilestorageListBoxRow* self, const GValue* v) {
             Def::priv(self).filestorage = glib::value_object<GObject>(v);
           }},
          {glib::object_param("notification-store", vyx::NotificationStore::static_type(),
                              Param::read_write | Param::construct_only),
           [](VyxFilestorageListBoxRow* self, GValue* v) { glib::set_value(v, Def::priv(self).notification_store); },
           [](VyxFilestorageListBoxRow* self, const GValue* v) {
             Def::priv(self).notification_store = glib::value_object<GObject>(v);
           }},
          {glib::string_param("download-folder-name", nullptr, Param::read_write | Param::construct_only),
           [](VyxFilestorageListBoxRow* self, GValue* v) { glib::set_value(v, Def::priv(self).download_folder_name); },
           [](VyxFilestorageListBoxRow* self, const GValue* v) {
             Def::priv(self).download_folder_name = glib::value_string(v);
           }},
      });
  glib::set_template<Def>(GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/filestorage_list_box_row.ui",
                          {{"icon", &Private::icon},
                           {"filename_link_button", &Private::filename_link_button},
                           {"filename_entry", &Private::filename_entry},
                           {"timestamp_label", &Private::timestamp_label},
                           {"size_label", &Private::size_label}});
}

void instance_init(VyxFilestorageListBoxRow* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

GType vyx_filestorage_list_box_row_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return Def::register_type({"VyxFilestorageListBoxRow", GTK_TYPE_LIST_BOX_ROW, class_init, instance_init});
  });
}

}  // namespace viewer::session
