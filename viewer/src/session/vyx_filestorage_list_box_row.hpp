#pragma once

// One entry of the file-storage browser (class "VyxFilestorageListBoxRow", a GtkListBoxRow with
// its composite template), made with its item, storage, notification store and download folder
// name. The row shows the entry's icon, name, last change and size, and offers its operations in
// the action group "filestorage": "open-folder", "download", "rename" and "delete" (a folder, or
// an entry of an unknown kind, has no "download" and no "delete"). Clicking the name opens a
// folder or downloads a file; renaming happens in place, in an entry that replaces the name.

#include <gtk/gtk.h>

#include <string>

#include "common/glib/ref.hpp"
#include "common/glib/rt/task.hpp"
#include "vyx/filestorage.hpp"
#include "vyx/filestorage_item.hpp"
#include "vyx/notification_store.hpp"

namespace viewer::session {

struct VyxFilestorageListBoxRow {
  GtkListBoxRow parent_instance;

  // A new row for `item` of `storage`; downloads put their notification into `store`, and their
  // running text names `download_folder_name`.
  static corvanes::glib::Ref<VyxFilestorageListBoxRow> create(const vyx::FilestorageItem& item,
                                                              const vyx::Filestorage& storage,
                                                              const vyx::NotificationStore& store,
                                                              const std::string& download_folder_name);

  // The list's columns that a row shares with the list's header, so that the header's labels
  // and every row's stand one above the other: the last change, the size and the menu button.
  struct Columns {
    corvanes::glib::Ref<GtkSizeGroup> timestamp;
    corvanes::glib::Ref<GtkSizeGroup> size;
    corvanes::glib::Ref<GtkSizeGroup> actions;
  };
  // Puts the row's last change, size and menu button into those columns.
  void join_columns(const Columns& columns);

  // Downloads the item with a notification of its own: its progress and a "Stop" while it runs,
  // then the result ("Dismiss"), or no notification once stopped. Where the file lands, without
  // replacing a file or leaving a partial one, is the storage's: the end text names the file it
  // wrote (a taken name gets a number) and the folder that holds it.
  static corvanes::rt::Task<void> download_file(vyx::FilestorageItem item, vyx::Filestorage storage,
                                                vyx::NotificationStore store, std::string download_folder_name);
};

struct VyxFilestorageListBoxRowClass {
  GtkListBoxRowClass parent_class;
};

GType vyx_filestorage_list_box_row_get_type();

// The texts a row shows: the last change in the translated form "%m/%d/%Y, %l:%M %p" with single
// blanks ("12/15/2026, 6:19 AM"; empty without a date or when it cannot be formatted), and a size
// as GLib formats it.
std::string filestorage_timestamp_text(GDateTime* timestamp);
std::string filestorage_size_text(guint64 bytes);

}  // namespace viewer::session
