#include "viewer/src/session/vyx_filestorage_list_box_row.hpp"

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "common/fatal.hpp"
#include "common/glib/connect.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/rt/future.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/value.hpp"
#include "common/glib/weak_ref.hpp"
#include "common/glib/widget_template.hpp"
#include "common/result.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/base/server_text.hpp"
#include "viewer/src/base/translated_text.hpp"
#include "viewer/src/logging/log.hpp"
#include "viewer/src/session/notification_support.hpp"
#include "viewer/src/session/transfer_progress.hpp"
#include "vyx/enums.hpp"
#include "vyx/notification.hpp"

namespace viewer::session {
namespace {

namespace glib = corvanes::glib;
namespace rt = corvanes::rt;
using corvanes::Error;
using corvanes::Result;
using glib::Param;

constexpr auto kFilestorageRowLog = logging::Target::viewer("viewer::filestorage_list_box_row::imp");
constexpr auto kDownloadLog = logging::Target::viewer("viewer::filestorage_list_box_row");

constexpr const char kStopDownloadAction[] = "notification.filestorage-stop-download";
// The end text's folder when the downloaded file's folder cannot be named.
constexpr const char kUnknownDownloadFolder[] = "Unknown";

struct FilestorageRowPrivate {
  GtkImage* icon = nullptr;
  GtkLinkButton* filename_link_button = nullptr;
  GtkEntry* filename_entry = nullptr;
  GtkLabel* timestamp_label = nullptr;
  GtkLabel* size_label = nullptr;
  GtkMenuButton* actions_menu_button = nullptr;
  glib::Ref<GObject> item;
  glib::Ref<GObject> filestorage;
  glib::Ref<GObject> notification_store;
  std::optional<std::string> download_folder_name;
  glib::Ref<GSimpleActionGroup> actions;
  // The link's tooltip while the whole name shows: what a click does ("Download" or "Open").
  const char* link_tooltip = nullptr;
};

using FilestorageRowDef =
    glib::ClassDef<VyxFilestorageListBoxRow, VyxFilestorageListBoxRowClass, FilestorageRowPrivate>;

enum : guint { kPropItem = 1, kPropFilestorage, kPropNotificationStore, kPropDownloadFolderName };

vyx::FilestorageItem item_of(const FilestorageRowPrivate& p) {
  return vyx::FilestorageItem(
      glib::Ref<VyxFilestorageItem>::retain(reinterpret_cast<VyxFilestorageItem*>(p.item.get())));
}
vyx::Filestorage storage_of(const FilestorageRowPrivate& p) {
  return vyx::Filestorage(glib::Ref<VyxFilestorage>::retain(reinterpret_cast<VyxFilestorage*>(p.filestorage.get())));
}
vyx::NotificationStore store_of(const FilestorageRowPrivate& p) {
  return vyx::NotificationStore(
      glib::Ref<VyxNotificationStore>::retain(reinterpret_cast<VyxNotificationStore*>(p.notification_store.get())));
}

rt::Task<void> rename_task(vyx::FilestorageItem item, vyx::Filestorage storage, std::string name) {
  auto moving = storage.move_future(item, name);
  auto moved = co_await moving;
  if (!moved) logging::warn(kFilestorageRowLog, "Rename failed: {}", moved.error().message);
  // The listing shows the storage's name of the entry, whatever the link said meanwhile.
  storage.list_refresh();
}

rt::Task<void> delete_task(vyx::FilestorageItem item, vyx::Filestorage storage) {
  auto deleting = storage.delete_future(item);
  auto deleted = co_await deleting;
  if (!deleted) logging::warn(kFilestorageRowLog, "Delete failed: {}", deleted.error().message);
}

void leave_rename_mode(FilestorageRowPrivate& p) {
  gtk_widget_show(GTK_WIDGET(p.filename_link_button));
  gtk_widget_hide(GTK_WIDGET(p.filename_entry));
}

// The row keeps the keyboard focus when the entry it was typed into goes.
void focus_row_of(GtkWidget* entry) {
  if (!gtk_widget_has_focus(entry)) return;
  if (GtkWidget* row = gtk_widget_get_ancestor(entry, GTK_TYPE_LIST_BOX_ROW)) gtk_widget_grab_focus(row);
}

void accept_rename(FilestorageRowPrivate& p) {
  focus_row_of(GTK_WIDGET(p.filename_entry));
  const char* text = gtk_entry_get_text(p.filename_entry);
  std::string name = text ? text : "";
  if (name.empty()) {
    // An empty name is never sent: the entry goes and the link keeps the entry's name.
    logging::debug(kFilestorageRowLog, "Rename edit cancelled");
    leave_rename_mode(p);
    return;
  }
  logging::debug(kFilestorageRowLog, "Rename edit accepted: {}", name);
  gtk_button_set_label(GTK_BUTTON(p.filename_link_button), name.c_str());
  leave_rename_mode(p);
  rt::spawn_local(rename_task(item_of(p), storage_of(p), std::move(name)));
}

gboolean timestamp_transform(GBinding*, const GValue* from, GValue* to, gpointer) {
  auto* timestamp = G_VALUE_HOLDS(from, G_TYPE_DATE_TIME) ? static_cast<GDateTime*>(g_value_get_boxed(from)) : nullptr;
  g_value_set_string(to, filestorage_timestamp_text(timestamp).c_str());
  return TRUE;
}

// The entry's name, from the server, as the link shows it: valid UTF-8.
gboolean name_transform(GBinding*, const GValue* from, GValue* to, gpointer) {
  const char* name = G_VALUE_HOLDS_STRING(from) ? g_value_get_string(from) : nullptr;
  g_value_set_string(to, name ? base::valid_text(name).c_str() : nullptr);
  return TRUE;
}

// The link's label: a name wider than the room it has is cut in its middle, so that its start
// and its extension stay seen. The button makes a new label for each new name.
void ellipsize_name(FilestorageRowPrivate& p) {
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(p.filename_link_button));
  if (GTK_IS_LABEL(label)) gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
}

// Once the link has its room: a name cut short shows whole in the link's tooltip; a name that
// shows whole leaves the tooltip saying what a click does.
void show_cut_name(FilestorageRowPrivate& p) {
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(p.filename_link_button));
  const bool cut = GTK_IS_LABEL(label) && pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(label)));
  const char* name = gtk_button_get_label(GTK_BUTTON(p.filename_link_button));
  const char* tooltip = cut && name ? name : p.link_tooltip;
  GtkWidget* link = GTK_WIDGET(p.filename_link_button);
  glib::Unique<gchar> now(gtk_widget_get_tooltip_text(link));
  if (g_strcmp0(now.get(), tooltip) != 0) gtk_widget_set_tooltip_text(link, tooltip);
}

// What a screen reader hears of the row and of its controls, from the entry's name as the link
// shows it: the row reads its kind, name, date and size; the actions button and the rename field
// say whose they are.
void name_for_screen_readers(VyxFilestorageListBoxRow* self) {
  FilestorageRowPrivate& p = FilestorageRowDef::priv(self);
  const char* shown = gtk_button_get_label(GTK_BUTTON(p.filename_link_button));
  const std::string name = shown ? shown : "";
  const bool file = item_of(p).item_type() == vyx::FilestorageItemType::File;
  std::string row = file ? base::translated_text("File {}", name) : base::translated_text("Folder {}", name);
  const char* timestamp = gtk_label_get_text(p.timestamp_label);
  if (timestamp && *timestamp) row += std::string(", ") + timestamp;
  const char* size = gtk_label_get_text(p.size_label);
  if (file && size && *size) row += std::string(", ") + size;
  atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(self)), row.c_str());
  atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(p.actions_menu_button)),
                      base::translated_text("Actions for {}", name).c_str());
  atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(p.filename_entry)),
                      base::translated_text("New name for {}", name).c_str());
}

gboolean size_transform(GBinding*, const GValue* from, GValue* to, gpointer) {
  const guint64 size = G_VALUE_HOLDS_UINT64(from) ? g_value_get_uint64(from) : 0;
  g_value_set_string(to, filestorage_size_text(size).c_str());
  return TRUE;
}

// The name that the end of a download gives the file: the entry's `shown_name`, unless the
// storage wrote the local file under another name than the entry's `item_name` (a name taken in
// the download folder gets a number): then the local file's, as GLib displays file names. A file
// without a folder (a root) has no name of its own, and keeps the entry's.
std::string downloaded_file_name(GFile* file, const std::optional<std::string>& item_name,
                                 const std::string& shown_name) {
  glib::Ref<GFile> parent = glib::adopt_ref(g_file_get_parent(file));
  glib::Unique<gchar> base(g_file_get_basename(file));
  if (!parent || !base || (item_name && *item_name == base.get())) return shown_name;
  glib::Unique<gchar> display(g_filename_display_name(base.get()));
  return display ? display.get() : shown_name;
}

GSimpleAction* add_action(GSimpleActionGroup* group, const char* name, gpointer row, std::function<void()> run) {
  glib::Ref<GSimpleAction> action = glib::adopt_ref(g_simple_action_new(name, nullptr));
  glib::connect(action.get(), "activate", row, [run = std::move(run)](GVariant*) { run(); });
  g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(action.get()));
  return action.get();
}

// What a click on the link does: a folder opens, anything else downloads.
void open_or_download(FilestorageRowPrivate& p) {
  const vyx::FilestorageItem it = item_of(p);
  logging::debug(kFilestorageRowLog, "Link '{}' activated", it.path().value_or(""));
  const char* action = it.item_type() == vyx::FilestorageItemType::Folder ? "open-folder" : "download";
  g_action_group_activate_action(G_ACTION_GROUP(p.actions.get()), action, nullptr);
}

void filestorage_row_constructed(GObject* object) noexcept {
  FilestorageRowDef::parent_class()->constructed(object);
  auto* self = reinterpret_cast<VyxFilestorageListBoxRow*>(object);
  FilestorageRowPrivate& p = FilestorageRowDef::priv(self);
  if (!p.item || !p.filestorage || !p.notification_store || !p.download_folder_name)
    corvanes::fatal("A file-storage row needs its item, storage, notification store and download folder name");

  const vyx::FilestorageItem item = item_of(p);
  p.actions = glib::adopt_ref(g_simple_action_group_new());
  GSimpleActionGroup* group = p.actions.get();
  add_action(group, "open-folder", self, [self] {
    FilestorageRowPrivate& q = FilestorageRowDef::priv(self);
    const std::string path = item_of(q).path().value_or("");
    logging::debug(kFilestorageRowLog, "Open folder '{}'", path);
    storage_of(q).list_folder(std::string_view(path));
  });
  GSimpleAction* download = add_action(group, "download", self, [self] {
    FilestorageRowPrivate& q = FilestorageRowDef::priv(self);
    rt::spawn_local(VyxFilestorageListBoxRow::download_file(item_of(q), storage_of(q), store_of(q),
                                                            q.download_folder_name.value_or(kUnknownDownloadFolder)));
  });
  add_action(group, "rename", self, [self] {
    FilestorageRowPrivate& q = FilestorageRowDef::priv(self);
    const std::string name = base::valid_text(item_of(q).display_name().value_or(""));
    gtk_entry_set_text(q.filename_entry, name.c_str());
    gtk_widget_show(GTK_WIDGET(q.filename_entry));
    gtk_widget_hide(GTK_WIDGET(q.filename_link_button));
  });
  GSimpleAction* remove = add_action(group, "delete", self, [self] {
    FilestorageRowPrivate& q = FilestorageRowDef::priv(self);
    rt::spawn_local(delete_task(item_of(q), storage_of(q)));
  });
  gtk_widget_insert_action_group(GTK_WIDGET(self), "filestorage", G_ACTION_GROUP(group));

  glib::connect(p.filename_entry, "activate", self, [self] { accept_rename(FilestorageRowDef::priv(self)); });
  glib::connect(p.filename_entry, "focus-out-event", self, [self](GdkEvent*) {
    logging::debug(kFilestorageRowLog, "Rename edit focus out");
    leave_rename_mode(FilestorageRowDef::priv(self));
    return false;
  });
  glib::connect(p.filename_entry, "icon-press", self, [self](GtkEntryIconPosition, GdkEvent*) {
    logging::debug(kFilestorageRowLog, "Rename edit cancelled");
    FilestorageRowPrivate& q = FilestorageRowDef::priv(self);
    focus_row_of(GTK_WIDGET(q.filename_entry));
    leave_rename_mode(q);
  });
  // Enter on the row itself does what a click on its link does.
  glib::connect(self, "activate", self, [self] {
    FilestorageRowPrivate& q = FilestorageRowDef::priv(self);
    if (gtk_widget_get_visible(GTK_WIDGET(q.filename_link_button))) open_or_download(q);
  });

  g_object_bind_property_full(p.item.get(), "display-name", p.filename_link_button, "label", G_BINDING_SYNC_CREATE,
                              name_transform, nullptr, nullptr, nullptr);
  g_object_bind_property_full(p.item.get(), "timestamp", p.timestamp_label, "label", G_BINDING_SYNC_CREATE,
                              timestamp_transform, nullptr, nullptr, nullptr);

  ellipsize_name(p);
  glib::connect(p.filename_link_button, "notify::label", self,
                [self](GParamSpec*) { ellipsize_name(FilestorageRowDef::priv(self)); });
  glib::connect_after(p.filename_link_button, "size-allocate", self,
                      [self](GdkRectangle*) { show_cut_name(FilestorageRowDef::priv(self)); });

  glib::connect(p.filename_link_button, "activate-link", self, [self] {
    open_or_download(FilestorageRowDef::priv(self));
    return true;
  });

  if (item.item_type() == vyx::FilestorageItemType::File) {
    gtk_image_set_from_icon_name(p.icon, "glimra-icon-document-symbolic", GTK_ICON_SIZE_LARGE_TOOLBAR);
    p.link_tooltip = base::translate("Download");
    g_object_bind_property_full(p.item.get(), "size", p.size_label, "label", G_BINDING_SYNC_CREATE, size_transform,
                                nullptr, nullptr, nullptr);
  } else {
    // A folder, and an entry of a kind this viewer does not know, which looks like one.
    gtk_image_set_from_icon_name(p.icon, "glimra-icon-folder-symbolic", GTK_ICON_SIZE_LARGE_TOOLBAR);
    p.link_tooltip = base::translate("Open");
    g_simple_action_set_enabled(download, FALSE);
    g_simple_action_set_enabled(remove, FALSE);
  }
  gtk_widget_set_tooltip_text(GTK_WIDGET(p.filename_link_button), p.link_tooltip);

  name_for_screen_readers(self);
  for (gpointer shown : {gpointer(p.filename_link_button), gpointer(p.timestamp_label), gpointer(p.size_label)})
    glib::connect(shown, "notify::label", self, [self](GParamSpec*) { name_for_screen_readers(self); });
}

void class_init(VyxFilestorageListBoxRowClass* klass) {
  base::class_setup::require_gtk();
  G_OBJECT_CLASS(klass)->constructed = filestorage_row_constructed;
  base::class_setup::install_properties<VyxFilestorageListBoxRow>(
      klass,
      {
          {glib::object_param("item", vyx::FilestorageItem::static_type(), Param::read_write | Param::construct_only),
           [](VyxFilestorageListBoxRow* self, GValue* v) { glib::set_value(v, FilestorageRowDef::priv(self).item); },
           [](VyxFilestorageListBoxRow* self, const GValue* v) {
             FilestorageRowDef::priv(self).item = glib::value_object<GObject>(v);
           }},
          {glib::object_param("filestorage", vyx::Filestorage::static_type(),
                              Param::read_write | Param::construct_only),
           [](VyxFilestorageListBoxRow* self, GValue* v) {
             glib::set_value(v, FilestorageRowDef::priv(self).filestorage);
           },
           [](VyxFilestorageListBoxRow* self, const GValue* v) {
             FilestorageRowDef::priv(self).filestorage = glib::value_object<GObject>(v);
           }},
          {glib::object_param("notification-store", vyx::NotificationStore::static_type(),
                              Param::read_write | Param::construct_only),
           [](VyxFilestorageListBoxRow* self, GValue* v) {
             glib::set_value(v, FilestorageRowDef::priv(self).notification_store);
           },
           [](VyxFilestorageListBoxRow* self, const GValue* v) {
             FilestorageRowDef::priv(self).notification_store = glib::value_object<GObject>(v);
           }},
          {glib::string_param("download-folder-name", nullptr, Param::read_write | Param::construct_only),
           [](VyxFilestorageListBoxRow* self, GValue* v) {
             glib::set_value(v, FilestorageRowDef::priv(self).download_folder_name);
           },
           [](VyxFilestorageListBoxRow* self, const GValue* v) {
             FilestorageRowDef::priv(self).download_folder_name = glib::value_string(v);
           }},
      });
  glib::set_template<FilestorageRowDef>(GTK_WIDGET_CLASS(klass),
                                        "/com/ostrel/corvanesclient/ui/filestorage_list_box_row.ui",
                                        {{"icon", &FilestorageRowPrivate::icon},
                                         {"filename_link_button", &FilestorageRowPrivate::filename_link_button},
                                         {"filename_entry", &FilestorageRowPrivate::filename_entry},
                                         {"timestamp_label", &FilestorageRowPrivate::timestamp_label},
                                         {"size_label", &FilestorageRowPrivate::size_label},
                                         {"actions_menu_button", &FilestorageRowPrivate::actions_menu_button}});
}

void instance_init(VyxFilestorageListBoxRow* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

std::string filestorage_timestamp_text(GDateTime* timestamp) {
  if (!timestamp) return {};
  // TRANSLATORS: the last change of a file-storage entry, a date and time as g_date_time_format
  // writes them (month/day/year, hour on the 12-hour clock, minutes, AM or PM).
  // xgettext:no-c-format
  const char* format = base::translate("%m/%d/%Y, %l:%M %p");
  // GLib pads a one-digit hour of %l with a figure space (and a format may pad other fields with
  // blanks), which would leave two blanks in a row or one at either end: a run of blanks becomes
  // one space, and none is left at either end.
  glib::Unique<gchar> text(g_date_time_format(timestamp, format));
  if (!text) return {};
  std::string out;
  std::string blanks;  // the run of blanks since the last other character
  for (const char* c = text.get(); *c; c = g_utf8_next_char(c)) {
    const gunichar u = g_utf8_get_char(c);
    const char* next = g_utf8_next_char(c);
    if (g_unichar_isspace(u) || g_unichar_type(u) == G_UNICODE_SPACE_SEPARATOR) {
      blanks.append(c, next);
      continue;
    }
    // A single blank stays as the locale wrote it (a no-break space, say).
    if (!out.empty() && !blanks.empty()) out += g_utf8_strlen(blanks.c_str(), -1) == 1 ? blanks : " ";
    blanks.clear();
    out.append(c, next);
  }
  return out;
}

std::string filestorage_size_text(guint64 bytes) {
  glib::Unique<gchar> text(g_format_size(bytes));
  return text.get();
}

corvanes::glib::Ref<VyxFilestorageListBoxRow> VyxFilestorageListBoxRow::create(
    const vyx::FilestorageItem& item, const vyx::Filestorage& storage, const vyx::NotificationStore& store,
    const std::string& download_folder_name) {
  return corvanes::glib::new_object<VyxFilestorageListBoxRow>(
      vyx_filestorage_list_box_row_get_type(), "item", item.object(), "filestorage", storage.object(),
      "notification-store", store.object(), "download-folder-name", download_folder_name.c_str());
}

void VyxFilestorageListBoxRow::join_columns(const Columns& columns) {
  FilestorageRowPrivate& p = FilestorageRowDef::priv(this);
  if (columns.timestamp) gtk_size_group_add_widget(columns.timestamp.get(), GTK_WIDGET(p.timestamp_label));
  if (columns.size) gtk_size_group_add_widget(columns.size.get(), GTK_WIDGET(p.size_label));
  if (columns.actions) gtk_size_group_add_widget(columns.actions.get(), GTK_WIDGET(p.actions_menu_button));
}

rt::Task<void> VyxFilestorageListBoxRow::download_file(vyx::FilestorageItem item, vyx::Filestorage storage,
                                                       vyx::NotificationStore store, std::string download_folder_name) {
  // The name from the server goes into the notification's markup and the log as valid UTF-8; the
  // path goes back to the SDK as it came.
  const std::string name = base::valid_text(item.display_name().value_or(""));
  const std::string path = item.path().value_or("");
  const vyx::Notification notification = vyx::Notification::new_();
  notification.set_level(vyx::NotificationLevel::Info);
  notification.set_persistent(true);
  notification.set_heading_text(base::translate("Download in progress"));
  notification.set_text(base::translated_markup("{} is downloading to {} folder", name, download_folder_name));
  if (g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) {
    notification.set_primary_action(
        std::string_view(base::translate("Stop")),
        detailed_action_name(kStopDownloadAction, name_and_id_target(path, notification.id())));
  } else {
    // An action target carries only UTF-8 texts: such a download runs without a "Stop".
    logging::warn(kDownloadLog, "Download of file {} cannot be stopped: its path is not valid UTF-8", name);
  }
  store.add_notification(notification);

  std::function<void(double)> show_progress = [notification](double progress) { notification.set_progress(progress); };
  rt::Task<Result<vyx::Filestorage::File>> following =
      follow_transfer(storage.download_future(item), std::move(show_progress));
  Result<vyx::Filestorage::File> downloaded = co_await following;

  if (!downloaded) {
    const Error& error = downloaded.error();
    if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      logging::info(kDownloadLog, "Download of file {} terminated: cancelled", name);
      store.remove_notification(notification);
      co_return;
    }
    notification.set_level(vyx::NotificationLevel::Warning);
    if (error.matches(G_IO_ERROR, G_IO_ERROR_BUSY)) {
      logging::warn(kDownloadLog, "Download of file {} is already in progress: {}", name, error.message);
      notification_set_dismissable(notification, base::translate("Download in progress."),
                                   base::translated_markup("Download of {} is in progress.", name));
      co_return;
    }
    logging::warn(kDownloadLog, "Download of file {} failed: {}", name, error.message);
    if (error.matches(G_IO_ERROR, G_IO_ERROR_EXISTS)) {
      notification_set_dismissable(notification, base::translate("Download error."),
                                   base::translated_markup("File {} download failed: file exists.", name));
    } else {
      notification_set_dismissable(notification, base::translate("Download error."),
                                   base::translated_markup("Download of {} failed.", name));
    }
    co_return;
  }

  logging::info(kDownloadLog, "{} successfully downloaded", name);
  const std::string written = downloaded_file_name(downloaded->get(), item.display_name(), name);
  rt::Task<std::string> naming = parent_folder_name(*downloaded, kUnknownDownloadFolder);
  const std::string folder = co_await naming;
  notification.set_progress(1.0);
  notification_set_dismissable(notification, base::translate("File downloaded."),
                               base::translated_markup("File {} downloaded to {}.", written, folder));
}

GType vyx_filestorage_list_box_row_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return FilestorageRowDef::register_type(
        {"VyxFilestorageListBoxRow", GTK_TYPE_LIST_BOX_ROW, class_init, instance_init});
  });
}

}  // namespace viewer::session
