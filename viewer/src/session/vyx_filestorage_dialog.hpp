#pragma once

// The file-storage browser (class "VyxFilestorageDialog", a GtkDialog with its composite
// template): a breadcrumb of the storage's current folder under a fixed root button, the listing
// of that folder (a spinner while it runs, an empty-folder page, an error page), folder
// creation, and uploads by a file chooser or by dropping files from another application. The
// dialog keeps no copy of the storage's path or listing: it asks the storage to list a folder and
// redraws itself when the storage reports its new path and phase.

#include <gtk/gtk.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/glib/connection_set.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/rt/task.hpp"
#include "vyx/client.hpp"

namespace viewer::session {

// One path button of the breadcrumb as update_navigation leaves it.
struct BreadcrumbButton {
  bool visible = false;
  std::string label;
  std::string tooltip;
  // The folder that a click lists; absent for a hidden button, which is not connected.
  std::optional<std::string> target;

  bool operator==(const BreadcrumbButton&) const = default;
};

// The four path buttons in the order current, parent 1, parent 2, parent 3: button i shows the
// i-th component counted from the end of `path` (components split at "/" and "\", empty ones
// kept). The buttons take room from `content_width` - 20 after the root button's `root_width`,
// each its own width from `widths` (same order); the button that first goes past the room is
// still shown, labelled "…", and no later one. With more components than filled buttons, the
// fourth button's label is "…".
std::array<BreadcrumbButton, 4> breadcrumb_buttons(std::string_view path, int content_width, int root_width,
                                                   const std::array<int, 4>& widths);

// The last component of a storage path, or the translated "Storage" for the root.
std::string folder_display_name(std::string_view path);

struct VyxFilestorageDialog {
  GtkDialog parent_instance;

  // A new dialog with a header bar.
  static corvanes::glib::Ref<VyxFilestorageDialog> create();

  // Binds the dialog to the client's storage (or to none): the breadcrumb and the pages follow
  // its path and phase from now on, and the current folder is listed again. Whatever an earlier
  // binding connected is let go.
  void set_client(const std::optional<vyx::Client>& client);
  std::optional<vyx::Client> client() const;
  // What the dialog has connected for its client now.
  const corvanes::glib::ConnectionSet& client_connections() const;

  // Unbinds the list box and lets go of the client's handlers (the dialog's dispose).
  void unbind_client();

  // Rebuilds the breadcrumb from the storage's path and the widths allocated now; without a
  // client the path buttons are hidden.
  void update_navigation();

  // Asks the storage to list `path` (the root when absent); nothing without a client.
  void open_folder(std::optional<std::string> path);

  // The create-folder popover's "Create" (and Enter): an empty name is not sent.
  void create_folder_from_entry();
  static corvanes::rt::Task<void> create_folder_task(corvanes::glib::Ref<VyxFilestorageDialog> dialog,
                                                     std::string name);

  // Runs the "Upload Files…" chooser and uploads what it gives.
  static corvanes::rt::Task<void> run_upload_chooser(corvanes::glib::Ref<VyxFilestorageDialog> dialog);
  // Uploads the files into the storage's current folder, with a notification of its own.
  static corvanes::rt::Task<void> upload_files(corvanes::glib::Ref<VyxFilestorageDialog> dialog,
                                               std::vector<corvanes::glib::Ref<GFile>> files);

  // Files dropped on the dialog, as "text/uri-list" gives them: the URIs' files are uploaded in
  // their order; a list without any starts nothing.
  void drop_uris(const std::vector<std::string>& uris);
};

struct VyxFilestorageDialogClass {
  GtkDialogClass parent_class;
};

GType vyx_filestorage_dialog_get_type();

}  // namespace viewer::session
