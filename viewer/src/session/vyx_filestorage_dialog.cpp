/*
 * Lets the user browse a session's file storage, create folders and upload files. set_client
 * follows the storage's path and phase and then asks for a listing: a change of path rebuilds the
 * path bar, and a change of phase picks the spinner, the rows, the empty-folder page or the
 * failure text. Opening a folder therefore only sends a request, and its result comes back through
 * those two signals. Uploads start from the file chooser or from a drop, run as coroutines that
 * hold the dialog, and report through one notification in the client's store.
 */
#include "viewer/src/session/vyx_filestorage_dialog.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "common/glib/connect.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/rt/future.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"
#include "common/glib/widget_template.hpp"
#include "common/result.hpp"
#include "common/text/outside_text.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/base/server_text.hpp"
#include "viewer/src/base/translated_text.hpp"
#include "viewer/src/logging/log.hpp"
#include "viewer/src/session/notification_support.hpp"
#include "viewer/src/session/transfer_progress.hpp"
#include "viewer/src/session/vyx_filestorage_list_box_row.hpp"
#include "viewer/src/widgets/dialog_client_bindings.hpp"
#include "viewer/src/widgets/dialog_handlers.hpp"
#include "viewer/src/widgets/list_keyboard.hpp"
#include "vyx/enums.hpp"
#include "vyx/filestorage.hpp"
#include "vyx/notification.hpp"
#include "vyx/notification_store.hpp"

namespace viewer::session {
namespace {

namespace glib = corvanes::glib;
namespace rt = corvanes::rt;
using corvanes::Error;
using corvanes::Result;

constexpr auto kFilestorageDialogLog = logging::Target::viewer("viewer::filestorage_dialog");

// Sent with a "(ut)" target that upload_files builds; whatever handles this action must expect the
// same type.
constexpr const char kStopUploadAction[] = "notification.filestorage-stop-upload";
constexpr const char kEllipsis[] = "\u2026";
// The rows' download folder name when the client has no download folder.
constexpr const char kUnknownFolder[] = "Unknown";

// The widget pointers are borrowed from the template and are null until instance_init has run.
struct FilestorageDialogPrivate {
  GtkButton* folder_root_button = nullptr;
  // Parent 1 is the folder directly above the current one, parent 2 the one above that, and parent
  // 3 the farthest.
  GtkButton* folder_parent3_button = nullptr;
  GtkButton* folder_parent2_button = nullptr;
  GtkButton* folder_parent1_button = nullptr;
  GtkButton* folder_current_button = nullptr;
  GtkButton* upload_button = nullptr;
  GtkMenuButton* create_folder_menu_button = nullptr;
  GtkWidget* create_folder_menu = nullptr;
  GtkEntry* create_folder_entry = nullptr;
  GtkButton* create_folder_button = nullptr;
  // Shows one of four children at a time: the spinner, the scrolled rows, `empty_folder_box` or
  // `files_empty_folder_label`. show_phase makes the choice.
  GtkStack* files_stack = nullptr;
  GtkScrolledWindow* files_scrolled_window = nullptr;
  GtkListBox* files_list_box = nullptr;
  // Carries the message of a failed listing; a folder without entries shows `empty_folder_box`
  // instead.
  GtkLabel* files_empty_folder_label = nullptr;
  GtkBox* empty_folder_box = nullptr;
  GtkButton* upload_button_empty_folder = nullptr;
  GtkSpinner* files_listing_spinner = nullptr;
  GtkOverlay* dropbox_overlay = nullptr;
  // The drop zone: shown while files are dragged over the dialog, hidden on leave, on a drop and
  // on closing.
  GtkFrame* drop_box = nullptr;
  // The list's columns, shared by the header's labels and every row's (their widths).
  GtkSizeGroup* timestamp_column = nullptr;
  GtkSizeGroup* size_column = nullptr;
  GtkSizeGroup* actions_column = nullptr;
  widgets::DialogClientBindings client;
  // The "clicked" handlers of the path buttons (current, parent 1, parent 2, parent 3).
  std::array<gulong, 4> folder_button_handler_ids{};
  // Set by the first dispose: the list box is unbound once, while the template's children live.
  bool unbound = false;
};

using FilestorageDialogDef = glib::ClassDef<VyxFilestorageDialog, VyxFilestorageDialogClass, FilestorageDialogPrivate>;

// Nearest folder first. The plan of breadcrumb_buttons and `folder_button_handler_ids` use the
// same indexes, so a change of order here has to be made there too.
std::array<GtkButton*, 4> path_buttons(const FilestorageDialogPrivate& p) {
  return {p.folder_current_button, p.folder_parent1_button, p.folder_parent2_button, p.folder_parent3_button};
}

// A path button's label: a folder name wider than the room the bar has is cut in its middle (the
// button's tooltip holds the whole path), and never makes the dialog wider. The button makes a
// new label for each new text.
void ellipsize_path_label(GtkButton* button) {
  // The child is a label only when the button shows plain text, so its type is tested.
  // update_navigation calls this after it sets the text, since a label made later would not be
  // ellipsized.
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(button));
  if (GTK_IS_LABEL(label)) gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
}

// The row factory's values: the storage, the store and the download folder's name, and the
// columns that every row shares with the list's header.
struct RowFactory {
  // Held by value, because the list box makes rows whenever the model reports new items, long
  // after show_phase has returned.
  vyx::Filestorage storage;
  vyx::NotificationStore store;
  std::string download_folder_name;
  VyxFilestorageListBoxRow::Columns columns;
};

GtkWidget* create_storage_row(gpointer object, gpointer data) {
  const auto* factory = static_cast<const RowFactory*>(data);
  // The list box matches rows to items by position, so a foreign object still gets a row, only a
  // blank one.
  if (!G_TYPE_CHECK_INSTANCE_TYPE(object, vyx::FilestorageItem::static_type())) {
    logging::warn(kFilestorageDialogLog, "The storage's listing holds an object that is not a storage entry");
    return gtk_list_box_row_new();
  }
  vyx::FilestorageItem item(glib::Ref<VyxFilestorageItem>::retain(static_cast<VyxFilestorageItem*>(object)));
  auto row = VyxFilestorageListBoxRow::create(item, factory->storage, factory->store, factory->download_folder_name);
  row->join_columns(factory->columns);
  // The reference passes to the list box; without release() the local Ref would drop it on return.
  return GTK_WIDGET(row.release());
}

void unbind_list_box(FilestorageDialogPrivate& p) {
  // Binding no model removes the rows and makes GTK call the destroy function given at binding,
  // which frees the RowFactory.
  gtk_list_box_bind_model(p.files_list_box, nullptr, nullptr, nullptr, nullptr);
}

void show_phase(FilestorageDialogPrivate& p, const vyx::Filestorage& storage, const vyx::NotificationStore& store,
                const std::string& download_folder_name) {
  const vyx::FilestoragePhase phase = storage.phase();
  switch (phase.value()) {
    case vyx::FilestoragePhase::Listing:
      gtk_stack_set_visible_child(p.files_stack, GTK_WIDGET(p.files_listing_spinner));
      gtk_spinner_start(p.files_listing_spinner);
      // The former folder's rows go as soon as a listing starts, so none of them can be used while
      // the spinner shows.
      unbind_list_box(p);
      return;
    case vyx::FilestoragePhase::Idle:
      gtk_spinner_stop(p.files_listing_spinner);
      if (storage.n_items() > 0) {
        gtk_stack_set_visible_child(p.files_stack, GTK_WIDGET(p.files_scrolled_window));
        glib::Ref<GListModel> model = storage.model();
        // The factory made here has no owner but the binding: GTK calls the last function to
        // delete it when the list is bound anew or unbound.
        gtk_list_box_bind_model(p.files_list_box, model.get(), create_storage_row,
                                new RowFactory{storage,
                                               store,
                                               download_folder_name,
                                               {glib::Ref<GtkSizeGroup>::retain(p.timestamp_column),
                                                glib::Ref<GtkSizeGroup>::retain(p.size_column),
                                                glib::Ref<GtkSizeGroup>::retain(p.actions_column)}},
                                [](gpointer data) { delete static_cast<RowFactory*>(data); });
      } else {
        gtk_stack_set_visible_child(p.files_stack, GTK_WIDGET(p.empty_folder_box));
      }
      // The list was set up with `refilled_by_owner`, and this call is the owner's word that a
      // refill has ended. It is given for an empty and a failed listing too, after the page to
      // show is chosen.
      widgets::rows_listed_again(p.files_list_box);
      return;
    case vyx::FilestoragePhase::Failed:
      gtk_spinner_stop(p.files_listing_spinner);
      // A missing path is read as "", for which folder_display_name gives the translated
      // "Storage", so the message always names something.
      gtk_label_set_text(
          p.files_empty_folder_label,
          base::translated_text("Failed to list files in {}.", folder_display_name(storage.path().value_or("")))
              .c_str());
      gtk_stack_set_visible_child(p.files_stack, GTK_WIDGET(p.files_empty_folder_label));
      widgets::rows_listed_again(p.files_list_box);
      return;
    // Any other phase leaves the page as it is and is only logged.
    default:
      logging::warn(kFilestorageDialogLog, "Unexpected filestorage status");
  }
}

void filestorage_dialog_constructed(GObject* object) noexcept {
  FilestorageDialogDef::parent_class()->constructed(object);
  auto* self = reinterpret_cast<VyxFilestorageDialog*>(object);
  auto* widget = GTK_WIDGET(object);
  FilestorageDialogPrivate& p = FilestorageDialogDef::priv(self);

  // Files dragged from another application: the dialog follows the motion (to show the drop
  // zone) and the list area takes the drop, highlighted. The dialog takes a drop outside the
  // list (its header bar, the folder bar) too: its motion told the dragging program that it
  // copies, and a drop it did not finish would leave that program waiting for the drag's end.
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), GTK_TARGET_OTHER_APP, 0};
  gtk_drag_dest_set(widget, static_cast<GtkDestDefaults>(GTK_DEST_DEFAULT_MOTION | GTK_DEST_DEFAULT_DROP), &target, 1,
                    GDK_ACTION_COPY);
  gtk_drag_unhighlight(widget);
  gtk_drag_dest_set(GTK_WIDGET(p.dropbox_overlay), GTK_DEST_DEFAULT_ALL, &target, 1, GDK_ACTION_COPY);

  // The handlers here hold `self` as a plain pointer: they do not keep the dialog alive and count
  // on running only while it exists. Returning true tells GTK that any point of the dialog accepts
  // the drop.
  glib::connect(widget, "drag-motion", self, [self](GdkDragContext*, int, int, guint) {
    gtk_widget_show_all(GTK_WIDGET(FilestorageDialogDef::priv(self).drop_box));
    return true;
  });
  // Leaving the list area hides the zone even if the pointer is still over the dialog; the next
  // motion there shows it again.
  glib::connect(p.dropbox_overlay, "drag-leave", self, [self](GdkDragContext*, guint) {
    gtk_widget_hide(GTK_WIDGET(FilestorageDialogDef::priv(self).drop_box));
  });
  // The dropped files are uploaded; the toolkit finishes the drop after these handlers.
  auto received = [self](GdkDragContext*, int, int, GtkSelectionData* data, guint, guint) {
    gtk_widget_hide(GTK_WIDGET(FilestorageDialogDef::priv(self).drop_box));
    std::vector<std::string> uris;
    // GTK returns a null-terminated array that the caller must free, or null when the data holds
    // no URIs. The loop then adds nothing and drop_uris starts no upload.
    glib::Unique<gchar*> list(data ? gtk_selection_data_get_uris(data) : nullptr);
    for (gchar** uri = list.get(); uri && *uri; ++uri) uris.emplace_back(*uri);
    self->drop_uris(uris);
  };
  glib::connect(p.dropbox_overlay, "drag-data-received", self, received);
  glib::connect(widget, "drag-data-received", self, received);
  // The drop zone is hidden along with the dialog, so that it is not still there when the dialog
  // is shown again.
  glib::connect(widget, "delete-event", self, [self](GdkEvent*) {
    gtk_widget_hide(GTK_WIDGET(FilestorageDialogDef::priv(self).drop_box));
    return widgets::hide_on_delete_handler(glib::WeakRef<GtkWidget>(GTK_WIDGET(self)));
  });
  widgets::install_hide_on_response(widget);
  // The root is asked for with no path at all, while the path buttons pass theirs as text.
  glib::connect(p.folder_root_button, "clicked", self, [self] { self->open_folder(std::nullopt); });
  glib::connect(p.upload_button_empty_folder, "clicked", self, [self] {
    // The task gets a strong reference, since the chooser stays open long after this click and the
    // dialog must last until the coroutine ends.
    rt::spawn_local(VyxFilestorageDialog::run_upload_chooser(glib::Ref<VyxFilestorageDialog>::retain(self)));
  });
  gtk_widget_show(GTK_WIDGET(p.create_folder_menu_button));
  // Emptying an entry that held text also emits "changed", so the handler below makes "Create"
  // insensitive again for the next opening.
  glib::connect(p.create_folder_menu, "closed", self,
                [self] { gtk_entry_set_text(FilestorageDialogDef::priv(self).create_folder_entry, ""); });
  glib::connect(p.create_folder_entry, "changed", self, [self] {
    FilestorageDialogPrivate& q = FilestorageDialogDef::priv(self);
    const char* text = gtk_entry_get_text(q.create_folder_entry);
    gtk_widget_set_sensitive(GTK_WIDGET(q.create_folder_button), text && *text);
  });
  glib::connect(p.create_folder_entry, "activate", self, [self] { self->create_folder_from_entry(); });
  glib::connect(p.create_folder_button, "clicked", self, [self] { self->create_folder_from_entry(); });
  gtk_widget_show(GTK_WIDGET(p.upload_button));
  glib::connect(p.upload_button, "clicked", self, [self] {
    rt::spawn_local(VyxFilestorageDialog::run_upload_chooser(glib::Ref<VyxFilestorageDialog>::retain(self)));
  });

  // The rows by keyboard; a row that goes with the focus (renamed, deleted, listed again) leaves
  // it to the row in its place, else to the page's upload button or the root of the path bar.
  widgets::keep_keyboard_in_list(
      p.files_list_box,
      {.refilled_by_owner = true, .fallback = [weak = glib::WeakRef<VyxFilestorageDialog>(self)]() -> GtkWidget* {
         auto alive = weak.lock();
         if (!alive) return nullptr;
         FilestorageDialogPrivate& q = FilestorageDialogDef::priv(alive.get());
         GtkWidget* upload = GTK_WIDGET(q.upload_button_empty_folder);
         // Drawable means visible and mapped, so the upload button is picked only while the
         // empty-folder page is on screen. The root button is a sound last resort because
         // update_navigation hides the other path buttons but not this one.
         return gtk_widget_is_drawable(upload) ? upload : GTK_WIDGET(q.folder_root_button);
       }});
}

void filestorage_dialog_dispose(GObject* object) noexcept {
  auto* self = reinterpret_cast<VyxFilestorageDialog*>(object);
  FilestorageDialogPrivate& p = FilestorageDialogDef::priv(self);
  // GObject may dispose an object more than once. Only the first run unbinds, ahead of the
  // parent's dispose, which destroys the list box.
  if (!p.unbound && p.files_list_box) self->unbind_client();
  p.unbound = true;
  FilestorageDialogDef::parent_class()->dispose(object);
}

void class_init(VyxFilestorageDialogClass* klass) {
  base::class_setup::require_gtk();
  G_OBJECT_CLASS(klass)->constructed = filestorage_dialog_constructed;
  G_OBJECT_CLASS(klass)->dispose = filestorage_dialog_dispose;
  base::class_setup::no_properties(klass);
  // Ties each id in the UI resource to the private field that receives the object, so a rename has
  // to be made on both sides.
  glib::set_template<FilestorageDialogDef>(
      GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/filestorage_dialog.ui",
      {{"folder_root_button", &FilestorageDialogPrivate::folder_root_button},
       {"folder_parent3_button", &FilestorageDialogPrivate::folder_parent3_button},
       {"folder_parent2_button", &FilestorageDialogPrivate::folder_parent2_button},
       {"folder_parent1_button", &FilestorageDialogPrivate::folder_parent1_button},
       {"folder_current_button", &FilestorageDialogPrivate::folder_current_button},
       {"upload_button", &FilestorageDialogPrivate::upload_button},
       {"create_folder_menu_button", &FilestorageDialogPrivate::create_folder_menu_button},
       {"create_folder_menu", &FilestorageDialogPrivate::create_folder_menu},
       {"create_folder_entry", &FilestorageDialogPrivate::create_folder_entry},
       {"create_folder_button", &FilestorageDialogPrivate::create_folder_button},
       {"files_stack", &FilestorageDialogPrivate::files_stack},
       {"files_scrolled_window", &FilestorageDialogPrivate::files_scrolled_window},
       {"files_list_box", &FilestorageDialogPrivate::files_list_box},
       {"files_empty_folder_label", &FilestorageDialogPrivate::files_empty_folder_label},
       {"empty_folder_box", &FilestorageDialogPrivate::empty_folder_box},
       {"upload_button_empty_folder", &FilestorageDialogPrivate::upload_button_empty_folder},
       {"files_listing_spinner", &FilestorageDialogPrivate::files_listing_spinner},
       {"dropbox_overlay", &FilestorageDialogPrivate::dropbox_overlay},
       {"drop_box", &FilestorageDialogPrivate::drop_box},
       {"timestamp_column", &FilestorageDialogPrivate::timestamp_column},
       {"size_column", &FilestorageDialogPrivate::size_column},
       {"actions_column", &FilestorageDialogPrivate::actions_column}});
}

void instance_init(VyxFilestorageDialog* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

// The chooser's answer, given once; one that goes unanswered (its chooser finalised) counts as
// a cancellation.
struct ChooserAnswer {
  // Empty once an answer has been given, which is how later calls know to do nothing.
  std::optional<rt::Promise<int>> promise;
  void give(int response) {
    if (!promise) return;
    // Moved out and cleared before it is set, so a second call made while the waiting code resumes
    // finds nothing left to answer.
    rt::Promise<int> given = std::move(*promise);
    promise.reset();
    if (given.pending()) given.set(Result<int>(response));
  }
  // After a real answer this has no effect, as `promise` is empty by then.
  ~ChooserAnswer() { give(GTK_RESPONSE_CANCEL); }
};

}  // namespace

// Plans the path buttons from the current folder upwards, from text and widths alone. With
// "a/b/c", a content width of 400, a root of 60 and buttons of 100, 380 is available and the use
// grows to 160, 260 and 360: "c", "b" and "a" all show, and the fourth slot stays unused.
std::array<BreadcrumbButton, 4> breadcrumb_buttons(std::string_view path, int content_width, int root_width,
                                                   const std::array<int, 4>& widths) {
  std::vector<std::string> components;
  if (!path.empty()) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
      // The end of the text closes the last component like a separator does. Both slashes split,
      // and the parts are joined again with '/', so "a\b" leads to the target "a/b".
      if (i == path.size() || path[i] == '/' || path[i] == '\\') {
        components.emplace_back(path.substr(start, i - start));
        start = i + 1;
      }
    }
  }
  const std::size_t n = components.size();
  std::array<BreadcrumbButton, 4> buttons{};
  const int available = content_width - 20;
  int used = root_width;
  std::size_t filled = 0;
  // If not even the root button fits, no folder is planned: a content width of 50 leaves 30, less
  // than a root of 60.
  if (available >= used) {
    for (std::size_t i = 0; i < buttons.size() && used <= available && i < n; ++i) {
      // Slot 0 takes the last component, slot 1 the one before it, and so on; the target joins
      // everything up to that component.
      const std::size_t c = n - 1 - i;
      std::string joined;
      for (std::size_t k = 0; k <= c; ++k) {
        if (k > 0) joined += '/';
        joined += components[k];
      }
      BreadcrumbButton& button = buttons[i];
      button.visible = true;
      button.label = components[c];
      button.tooltip = joined;
      button.target = joined;
      used += widths[i];
      // The first button to pass the limit is still shown, but as an ellipsis, and keeps its
      // target and tooltip; the loop then stops. In the example above with a content width of 250,
      // 230 is available: "c" brings the use to 160, and "b" brings it to 260 and is shortened.
      if (used > available) button.label = kEllipsis;
      ++filled;
    }
  }
  // Tells the user that more folders lie above a full bar. With "a/b/c/d/e" and room enough, the
  // slots hold e, d, c and b; the last is relabelled with an ellipsis but still opens "a/b".
  if (filled >= 1 && filled < n) buttons[3].label = kEllipsis;
  return buttons;
}

std::string folder_display_name(std::string_view path) {
  // Trailing separators are ignored, so "docs/plans" and "docs/plans/" both give "plans".
  glib::Unique<gchar> base(g_path_get_basename(std::string(path).c_str()));
  const std::string name = base ? base.get() : "";
  // The root ("", "/", "."), and a path ending in "..", have no last component.
  if (name.empty() || name == "/" || name == "." || name == "..") return base::translate("Storage");
  return base::valid_text(name);
}

corvanes::glib::Ref<VyxFilestorageDialog> VyxFilestorageDialog::create() {
  // GtkDialog takes "use-header-bar" only at construction, so it cannot be left for later.
  return corvanes::glib::new_object<VyxFilestorageDialog>(vyx_filestorage_dialog_get_type(), "use-header-bar", 1);
}

void VyxFilestorageDialog::set_client(const std::optional<vyx::Client>& client) {
  FilestorageDialogPrivate& p = FilestorageDialogDef::priv(this);
  p.client.bind(client, [&](const vyx::Client& c, widgets::DialogClientBindings::Lists& lists) {
    const vyx::Filestorage storage = c.filestorage();
    const vyx::NotificationStore store = c.notification_store();
    std::string folder_name = kUnknownFolder;
    if (auto folder = c.download_folder()) {
      // The rows show just the last component, in a form fit for display, since a file name need
      // not be UTF-8: "/srv/in/Downloads" becomes "Downloads".
      glib::Unique<gchar> display(g_filename_display_basename(folder->c_str()));
      if (display) folder_name = display.get();
    }
    // Draws the path as it stands now; the handler below covers later changes only.
    update_navigation();
    lists.connect(storage.object(), "notify::path", this, [self = this](GParamSpec*) { self->update_navigation(); });
    // The storage comes in as the sender and the store is held weakly, so this handler keeps
    // neither of them alive. `folder_name` is a copy and stays as it was at binding.
    lists.connect(
        storage.object(), "notify::phase", this,
        [self = this, weak_store = glib::WeakRef<GObject>(store.object()), folder_name](GObject* sender, GParamSpec*) {
          glib::Ref<GObject> kept_store = weak_store.lock();
          if (!kept_store) return;
          const vyx::Filestorage source(glib::Ref<VyxFilestorage>::retain(reinterpret_cast<VyxFilestorage*>(sender)));
          const vyx::NotificationStore into(
              glib::Ref<VyxNotificationStore>::retain(reinterpret_cast<VyxNotificationStore*>(kept_store.get())));
          show_phase(FilestorageDialogDef::priv(self), source, into, folder_name);
        });
    // Asked for last: the phases that the refresh goes through have to find their handler already
    // connected.
    storage.list_refresh();
  });
  // The callback above needs a client, so without one the path buttons are hidden from here.
  if (!client) update_navigation();
}

std::optional<vyx::Client> VyxFilestorageDialog::client() const {
  return FilestorageDialogDef::priv(this).client.client();
}

const corvanes::glib::ConnectionSet& VyxFilestorageDialog::client_connections() const {
  return FilestorageDialogDef::priv(this).client.current();
}

void VyxFilestorageDialog::unbind_client() {
  FilestorageDialogPrivate& p = FilestorageDialogDef::priv(this);
  // The list goes first because its factory holds the storage and the store, which would otherwise
  // outlast the binding.
  unbind_list_box(p);
  p.client.unbind();
}

void VyxFilestorageDialog::update_navigation() {
  FilestorageDialogPrivate& p = FilestorageDialogDef::priv(this);
  const std::array<GtkButton*, 4> buttons = path_buttons(p);
  // Done before either way out of the method, as each old handler carries a target of the former
  // path. g_clear_signal_handler skips an id of 0 and resets the others to 0, so repeated runs do
  // no harm.
  for (std::size_t i = 0; i < buttons.size(); ++i) g_clear_signal_handler(&p.folder_button_handler_ids[i], buttons[i]);
  const auto& client = p.client.client();
  if (!client) {
    for (GtkButton* button : buttons) gtk_widget_hide(GTK_WIDGET(button));
    return;
  }
  const std::string path = base::valid_text(client->filestorage().path().value_or(""));
  std::array<int, 4> widths{};
  // These are the widths of the last layout, with the labels the buttons had then, so the plan is
  // an estimate. Names that turn out longer are cut by the ellipsis set below.
  for (std::size_t i = 0; i < buttons.size(); ++i) widths[i] = gtk_widget_get_allocated_width(GTK_WIDGET(buttons[i]));
  const auto plan =
      breadcrumb_buttons(path, gtk_widget_get_allocated_width(gtk_dialog_get_content_area(GTK_DIALOG(this))),
                         gtk_widget_get_allocated_width(GTK_WIDGET(p.folder_root_button)), widths);
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    GtkWidget* button = GTK_WIDGET(buttons[i]);
    const BreadcrumbButton& shown = plan[i];
    if (!shown.visible) {
      gtk_widget_hide(button);
      continue;
    }
    gtk_button_set_label(buttons[i], shown.label.c_str());
    ellipsize_path_label(buttons[i]);
    gtk_widget_set_tooltip_text(button, shown.tooltip.c_str());
    gtk_widget_show(button);
    // The target is captured by value for each button. The id is kept so that the next run can
    // remove this handler; otherwise one click would open the folders of earlier paths as well.
    p.folder_button_handler_ids[i] = glib::connect(
        button, "clicked", this, [self = this, target = shown.target.value_or("")] { self->open_folder(target); });
  }
}

void VyxFilestorageDialog::open_folder(std::optional<std::string> path) {
  const auto& client = FilestorageDialogDef::priv(this).client.client();
  if (!client) return;
  client->filestorage().list_folder(path ? vyx::OptionalText(*path) : std::nullopt);
}

void VyxFilestorageDialog::create_folder_from_entry() {
  const char* text = gtk_entry_get_text(FilestorageDialogDef::priv(this).create_folder_entry);
  // Copied, because the entry owns `text` and closing the menu empties the entry while the task
  // still needs the name.
  std::string name = text ? text : "";
  // Enter reaches here with an empty entry too, whose "Create" is insensitive: nothing is sent.
  if (name.empty()) return;
  rt::spawn_local(create_folder_task(glib::Ref<VyxFilestorageDialog>::retain(this), std::move(name)));
}

// The parameters are taken by value so that the coroutine owns them while suspended; references
// would dangle once create_folder_from_entry has returned.
rt::Task<void> VyxFilestorageDialog::create_folder_task(glib::Ref<VyxFilestorageDialog> dialog, std::string name) {
  // A copy, since the dialog may be bound to another client during the wait, and the refresh
  // belongs to the storage where the folder was made.
  const auto client = FilestorageDialogDef::priv(dialog.get()).client.client();
  if (!client) co_return;
  const vyx::Filestorage storage = client->filestorage();
  auto creating = storage.create_folder_future(name);
  auto created = co_await creating;
  // On failure the menu stays open with its text, so the name can be corrected and tried again.
  if (!created) {
    logging::warn(kFilestorageDialogLog, "Failed to create directory for folder '{}': {}", name,
                  created.error().message);
    co_return;
  }
  // Closing the menu emits "closed", whose handler empties the entry.
  gtk_popover_popdown(GTK_POPOVER(FilestorageDialogDef::priv(dialog.get()).create_folder_menu));
  storage.list_refresh();
}

rt::Task<void> VyxFilestorageDialog::run_upload_chooser(glib::Ref<VyxFilestorageDialog> dialog) {
  // GTK keeps no reference of its own to a native dialog, unlike a toplevel window, so `chooser`
  // has to live until the answer is in.
  glib::Ref<GtkFileChooserNative> chooser = glib::adopt_ref(gtk_file_chooser_native_new(
      base::translate("Upload Files\u2026"), GTK_WINDOW(dialog.get()), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser.get()), TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser.get()), TRUE);
  // It opens on the user's home folder. Opened on no folder, GTK's own chooser starts on its
  // recent files, where its location bar is hidden: a path typed there slides the bar in and
  // gives the keyboard to its field before the field is on the screen, so the keys typed meanwhile
  // (Enter too) reach a widget that cannot take them.
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser.get()), g_get_home_dir());
  // Turns the "response" signal into something to await: the promise goes into the state shared
  // with the handler, and the coroutine waits on `answered`.
  auto [answered, promise] = rt::make_promise<int>("The upload chooser went without an answer");
  auto answer = std::make_shared<ChooserAnswer>();
  answer->promise.emplace(std::move(promise));
  glib::connect(chooser.get(), "response", chooser.get(), [answer](int response) { answer->give(response); });
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser.get()));
  auto response = co_await answered;

  std::vector<glib::Ref<GFile>> files;
  // An error in place of a response is treated like a cancellation: `files` stays empty and
  // nothing is uploaded.
  if (response && *response == GTK_RESPONSE_ACCEPT) {
    GSList* chosen = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(chooser.get()));
    // The caller owns both the list and the references in it, so each file is adopted and then
    // only the list's cells are freed.
    for (GSList* l = chosen; l; l = l->next) files.push_back(glib::adopt_ref(static_cast<GFile*>(l->data)));
    g_slist_free(chosen);
  }
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser.get()));
  chooser = {};  // not kept while the upload runs
  if (files.empty()) co_return;
  rt::Task<void> uploading = upload_files(dialog, std::move(files));
  co_await uploading;
}

rt::Task<void> VyxFilestorageDialog::upload_files(glib::Ref<VyxFilestorageDialog> dialog,
                                                  std::vector<glib::Ref<GFile>> files) {
  // Copied, so the upload and its notification stay with the client they began with even if the
  // dialog is rebound meanwhile.
  const auto client = FilestorageDialogDef::priv(dialog.get()).client.client();
  if (!client) co_return;
  const vyx::Filestorage storage = client->filestorage();
  const vyx::NotificationStore store = client->notification_store();
  // Two forms of one path: `started_in` is exact, for the request and the comparison at the end,
  // while `destination` is for messages, as validated text may differ from the original.
  const std::string started_in = storage.path().value_or("");
  const std::string destination = base::valid_text(started_in);
  const std::size_t n = files.size();

  const vyx::Notification notification = vyx::Notification::new_();
  notification.set_level(vyx::NotificationLevel::Info);
  notification.set_persistent(true);
  notification.set_heading_text(base::translate("Upload in progress"));
  notification.set_text(base::translated_markup("Uploading {} files to {} folder", n, destination));

  // The upload is started before the notification gets its button, because the target of "Stop"
  // needs the upload's id.
  vyx::Filestorage::Upload upload = storage.upload_future(files, started_in);
  // g_variant_new reads its arguments by the format, so the upload's id must be an unsigned 32-bit
  // value and the notification's id an unsigned 64-bit one.
  notification.set_primary_action(
      std::string_view(base::translate("Stop")),
      detailed_action_name(kStopUploadAction, g_variant_new("(ut)", upload.id, notification.id())));
  // Added only now, so the notification already has its heading, text and "Stop" when it enters
  // the store.
  store.add_notification(notification);

  // Captures by value, so the reports do not depend on this function's locals.
  std::function<void(const vyx::Progress&)> show = [notification, n, destination](const vyx::Progress& report) {
    // A negative count becomes 0 before the cast; -1 would turn into the largest 64-bit value and
    // read as 18.4 EB.
    glib::Unique<gchar> done(g_format_size(static_cast<guint64>(report.done < 0 ? 0 : report.done)));
    glib::Unique<gchar> total(g_format_size(static_cast<guint64>(report.total < 0 ? 0 : report.total)));
    notification.set_text(base::translated_markup("Uploading {} files to {} folder \nBytes uploaded: {} / {}  ", n,
                                                  destination, done.get(), total.get()));
    notification.set_progress(transfer_progress(report.done, report.total));
  };
  // The result and the progress reports are moved out of `upload`, so it must not be used for
  // either after this.
  rt::Task<Result<void>> following = follow_transfer_reports<void>(
      vyx::TransferFuture<void>{std::move(upload.result), std::move(upload.progress)}, std::move(show));
  Result<void> uploaded = co_await following;

  if (!uploaded) {
    const Error& error = uploaded.error();
    // A cancellation is not shown as a failure: the notification is just taken away.
    if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      logging::info(kFilestorageDialogLog, "Upload of {} files in {} terminated: cancelled", n, destination);
      store.remove_notification(notification);
      co_return;
    }
    // Holds for each error still possible here; the branches below differ only in their log line
    // and texts. They reuse the notification that showed the progress, so the user is not left
    // with two.
    notification.set_level(vyx::NotificationLevel::Warning);
    if (error.matches(G_IO_ERROR, G_IO_ERROR_BUSY)) {
      logging::warn(kFilestorageDialogLog, "Upload of {} files is already in progress: {}", n, error.message);
      notification_set_dismissable(notification, base::translate("Upload in progress."),
                                   base::translated_markup("Upload of {} files in {} is in progress.", n, destination));
    } else if (error.matches(G_IO_ERROR, G_IO_ERROR_EXISTS)) {
      logging::warn(kFilestorageDialogLog, "Upload of {} files in {} failed: {}", n, destination, error.message);
      notification_set_dismissable(
          notification, base::translate("Upload error."),
          base::translated_markup("Upload of {} files in {} failed: the file or folder already exists.", n,
                                  destination));
    } else {
      logging::warn(kFilestorageDialogLog, "Upload of {} files failed: {}", n, error.message);
      notification_set_dismissable(notification, base::translate("Upload error."),
                                   base::translated_markup("Upload of {} files in {} failed.", n, destination));
    }
    co_return;
  }

  logging::info(kFilestorageDialogLog, "{} files successfully uploaded to {}", n,
                corvanes::text::quoted_outside_text(destination));
  // Set by hand, since the last report need not have reached the total, and a transfer may end
  // without any.
  notification.set_progress(1.0);
  // An upload to the root has a text of its own, as an empty destination would leave the sentence
  // without a folder name.
  notification_set_dismissable(notification, base::translate("Files uploaded."),
                               destination.empty()
                                   ? base::translated_markup("{} files successfully uploaded to storage root.", n)
                                   : base::translated_markup("{} files successfully uploaded to {}.", n, destination));
  // Only while the user still looks at the folder the files went to.
  if (storage.path().value_or("") == started_in) storage.list_refresh();
}

void VyxFilestorageDialog::drop_uris(const std::vector<std::string>& uris) {
  std::vector<glib::Ref<GFile>> files;
  // g_file_new_for_uri does not fail, even on a malformed URI; such a file shows up later as an
  // error of the upload.
  for (const auto& uri : uris) files.push_back(glib::adopt_ref(g_file_new_for_uri(uri.c_str())));
  // A drop without URIs ends here, before a notification about 0 files could appear.
  if (files.empty()) return;
  rt::spawn_local(upload_files(glib::Ref<VyxFilestorageDialog>::retain(this), std::move(files)));
}

GType vyx_filestorage_dialog_get_type() {
  // Kept across calls, because registering the same GType name a second time would fail.
  static glib::TypeId id;
  return id.get([] {
    return FilestorageDialogDef::register_type({"VyxFilestorageDialog", GTK_TYPE_DIALOG, class_init, instance_init});
  });
}

}  // namespace viewer::session
