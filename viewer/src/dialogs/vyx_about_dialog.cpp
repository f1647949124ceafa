/*
 * Builds the about dialog's pages and keeps its extensions list current while it is shown. The
 * client, licence and agreement texts are filled once at construction, the connection page at each
 * set_connection_info. Showing the dialog binds a new list store to the list box and starts a
 * timer, whose ticks rebuild the store from the kept client; hiding or disposing of the dialog
 * stops it. The store, the client and the timer's id live in the private data that these steps
 * share.
 */
#include "viewer/src/dialogs/vyx_about_dialog.hpp"

#include <fmt/format.h>

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/base/os_release.hpp"
#include "viewer/src/base/translated_text.hpp"
#include "viewer/src/config/viewer_version.hpp"
#include "viewer/src/dialogs/vyx_extensions_list_box_row.hpp"
#include "viewer/src/logging/log.hpp"
#include "viewer/src/widgets/dialog_handlers.hpp"
#include "viewer/src/widgets/list_box_separator.hpp"
#include "vyx/extension_info.hpp"
#include "vyx/global.hpp"
#include "vyx/proxy.hpp"
#include "vyx/software_info.hpp"

namespace viewer::dialogs {
namespace {

namespace glib = corvanes::glib;

constexpr auto kAboutDialogLog = logging::Target::viewer("viewer::about_dialog");

constexpr guint kRefreshPeriodMs = 1000;
// The data a list item of the extensions list carries: one extension-info record.
constexpr const char* kInfoKey = "extension-info";
// Has to match the name of a child of the stack in the template, since the "response" handler
// selects the page by it.
constexpr const char* kFirstPage = "vyx-client";

// The widget pointers are bound to the template's children, which exist once instance_init has
// run, so the constructed handler can use them. `extensions` stays empty until the dialog is first
// shown, and a source id of 0 means that no refresh timer runs.
struct AboutDialogPrivate {
  GtkStack* stack = nullptr;
  GtkTextView* main_info_text_view = nullptr;
  GtkTextView* connection_info_text_view = nullptr;
  GtkTextView* third_party_info_text_view = nullptr;
  GtkListBox* extensions_info_list_box = nullptr;
  GtkLabel* eula_label = nullptr;
  GtkLabel* copyright_label = nullptr;
  std::optional<vyx::Client> client;
  glib::Ref<GListStore> extensions;
  guint update_extensions_info_source_id = 0;
};

using AboutDialogDef = glib::ClassDef<VyxAboutDialog, VyxAboutDialogClass, AboutDialogPrivate>;

std::string markup_escaped(std::string_view text) {
  // The length is passed because a string_view need not end in a null byte.
  glib::Unique<gchar> out(g_markup_escape_text(text.data(), static_cast<gssize>(text.size())));
  return out.get();
}

void add_line(std::string& page, const char* label, const std::optional<std::string>& value) {
  // A missing value drops the whole line, label included, so the page shows no empty entries.
  if (value) page.append(base::translate(label)).append(*value).append("\n");
}

// The connection page for `client`: what it knows of the server and of the connection.
std::string connection_page(const vyx::Client& client) {
  std::string page = std::string(base::translate("SERVER")) + "\n";
  if (auto server = client.server_info()) {
    add_line(page, "OS: ", server->os());
    add_line(page, "Version: ", server->version());
    add_line(page, "Hostname: ", server->hostname());
    add_line(page, "Architecture: ", server->arch());
  }
  page.append("\n").append(base::translate("CONNECTION")).append("\n");
  add_line(page, "Session ID: ", client.session_id());
  add_line(page, "Host: ", client.host());
  // Port 0 counts as unknown and gets no line.
  if (auto port = client.port(); port != 0) add_line(page, "Port: ", std::to_string(port));
  if (auto proxy = client.proxy()) {
    // The page takes the URI only in its display form, never straight from the proxy. A proxy
    // without a URI gives empty parentheses in the cases below that print it.
    const std::string uri = proxy_uri_for_display(proxy->uri().value_or(""));
    switch (proxy->proxy_type().value()) {
      case vyx::ProxyType::System:
        page.append(base::translate("Proxy: system")).append("\n");
        break;
      case vyx::ProxyType::Socksv5:
        page.append(base::translated_text("Proxy: SOCKSv5 ({})", uri)).append("\n");
        break;
      case vyx::ProxyType::Http:
        page.append(base::translated_text("Proxy: HTTP ({})", uri)).append("\n");
        break;
      case vyx::ProxyType::Https:
        page.append(base::translated_text("Proxy: HTTPS ({})", uri)).append("\n");
        break;
      // Other proxy types add no line at all.
      default:
        break;
    }
  }
  return page;
}

void set_text(GtkTextView* view, const std::string& text) {
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(view), text.c_str(), static_cast<int>(text.size()));
}

void fill_client_page(AboutDialogPrivate& p) {
  std::string page = fmt::format("VYX Client {}\n\n", config::kViewerVersion);
  const base::OsInfo os = base::read_os_info();
  logging::info(kAboutDialogLog, "Client OS info: {}", os.description());
  page.append(base::translate("OS: ")).append(os.name).append("\n");
  if (os.edition) page.append(base::translate("Edition: ")).append(*os.edition).append("\n");
  if (os.codename) page.append(base::translate("Codename: ")).append(*os.codename).append("\n");
  page.append(base::translate("Version: ")).append(os.version).append("\n");
  page.append(base::translate("Architecture: ")).append(os.bitness).append("\n");
  set_text(p.main_info_text_view, page);
}

// A file of the SDK's data folder ("vyxclient/..."); none without a data folder.
std::optional<std::string> data_file(std::initializer_list<const char*> parts) {
  auto folder = vyx::dirs_get_data_dir();
  if (!folder) return std::nullopt;
  std::string path = *folder;
  for (const char* part : parts) {
    // Each joined path is copied into `path` before `joined` frees it at the end of the round.
    glib::Unique<gchar> joined(g_build_filename(path.c_str(), part, nullptr));
    path = joined.get();
  }
  return path;
}

// The page is set only when the data folder is known, the file can be read and its bytes are valid
// UTF-8, which a GtkTextBuffer requires. Any other outcome falls through to the one warning at the
// end and leaves the page as the template made it.
void load_licences(AboutDialogPrivate& p) {
  const auto path = data_file({"vyxclient", "third-party-licenses.txt"});
  if (path) {
    gchar* contents = nullptr;
    gsize length = 0;
    if (g_file_get_contents(path->c_str(), &contents, &length, nullptr)) {
      // Takes ownership before the validation, so the buffer is freed on the early return as well
      // as when the check fails.
      glib::Unique<gchar> owned(contents);
      if (g_utf8_validate(contents, static_cast<gssize>(length), nullptr)) {
        set_text(p.third_party_info_text_view, std::string(contents, length));
        return;
      }
    }
  }
  logging::warn(kAboutDialogLog, "Failed to load third party licenses file from {}",
                path.value_or("(no SDK data folder)"));
}

void set_agreement_link(AboutDialogPrivate& p) {
  const char* text = base::translate("End User License Agreement");
  const auto path = data_file({"vyxclient", "license", "EULA.txt"});
  // Null without a data folder, and also when the path cannot be made a URI, for instance because
  // it is not absolute. The label then shows the plain text without a link.
  glib::Unique<gchar> uri(path ? g_filename_to_uri(path->c_str(), nullptr, nullptr) : nullptr);
  if (!uri) {
    gtk_label_set_text(p.eula_label, text);
    return;
  }
  // Both parts are escaped because they become Pango markup: a folder name with "&" would
  // otherwise make the markup invalid.
  const std::string markup = "<a href=\"" + markup_escaped(uri.get()) + "\">" + markup_escaped(text) + "</a>";
  gtk_label_set_markup(p.eula_label, markup.c_str());
}

// Returns a borrowed pointer that lasts as long as the item keeps its record; null for an item
// that carries none.
const VyxExtensionInfo* info_of(gconstpointer item) {
  return static_cast<const VyxExtensionInfo*>(g_object_get_data(G_OBJECT(item), kInfoKey));
}

// By name, byte by byte; an item without a record compares as equal.
gint compare_items(gconstpointer a, gconstpointer b, gpointer) {
  const auto* first = info_of(a);
  const auto* second = info_of(b);
  if (!first || !second) return 0;
  const std::string x = vyx::ExtensionInfo::retain(const_cast<VyxExtensionInfo*>(first)).name();
  const std::string y = vyx::ExtensionInfo::retain(const_cast<VyxExtensionInfo*>(second)).name();
  // The comparison takes no account of case or locale, so "Zeta" comes before "alpha".
  const int order = x.compare(y);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// The list box calls this for each item added to the bound store. The item needs its record by
// then, as `info` is not checked here. The local `row` drops its own reference on return, so the
// extra one taken there is what the list box receives.
GtkWidget* create_row(gpointer item, gpointer) {
  const auto* info = info_of(item);
  auto row = VyxExtensionsListBoxRow::create(vyx::ExtensionInfo::retain(const_cast<VyxExtensionInfo*>(info)));
  gtk_widget_show(GTK_WIDGET(row.get()));
  // The list box takes its own reference.
  return GTK_WIDGET(g_object_ref(row.get()));
}

void stop_refresh(AboutDialogPrivate& p) {
  // The id is cleared as it is read, so a second call, such as dispose after hide, does nothing
  // instead of asking GLib to remove a source that is already gone.
  if (const guint id = std::exchange(p.update_extensions_info_source_id, 0)) g_source_remove(id);
}

// Locking the weak reference keeps the dialog alive for the length of the tick; once the dialog is
// gone the source ends itself. A failed update does not stop the timer, so a client set while the
// dialog is shown appears at the next tick.
gboolean on_refresh(gpointer data) {
  auto dialog = static_cast<glib::WeakRef<VyxAboutDialog>*>(data)->lock();
  if (!dialog) return G_SOURCE_REMOVE;
  std::string error;
  if (!dialog->update_extensions_info(&error))
    logging::debug(kAboutDialogLog, "Could not update extensions info: {}", error);
  return G_SOURCE_CONTINUE;
}

void about_dialog_constructed(GObject* object) noexcept {
  AboutDialogDef::parent_class()->constructed(object);
  auto* self = reinterpret_cast<VyxAboutDialog*>(object);
  auto* widget = GTK_WIDGET(object);
  AboutDialogPrivate& p = AboutDialogDef::priv(object);
  // The pages' switcher is the title of the header bar, which shows the close button.
  if (GtkWidget* header = gtk_dialog_get_header_bar(GTK_DIALOG(object))) {
    GtkWidget* switcher = gtk_stack_switcher_new();
    gtk_widget_set_name(switcher, "stack_switcher");
    gtk_stack_switcher_set_stack(GTK_STACK_SWITCHER(switcher), p.stack);
    gtk_widget_show(switcher);
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(header), switcher);
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
  }
  glib::connect(widget, "show", widget, [self] { self->bind_extensions_info(); });
  // No refresh runs while the dialog is hidden; the next "show" binds a new list and starts a new
  // timer.
  glib::connect(widget, "hide", widget, [self] { stop_refresh(AboutDialogDef::priv(self)); });
  gtk_label_set_text(p.copyright_label,
                     base::translate("\u00a9 Ostrel Web Services, Inc. or its affiliates. All rights reserved."));
  fill_client_page(p);
  // Gives the connection page its "No connection established" text until a client is set.
  self->set_connection_info(std::nullopt);
  load_licences(p);
  set_agreement_link(p);
  widgets::install_hide_on_delete(widget);
  glib::connect(widget, "response", widget, [self](int) {
    // The page is switched back before hiding, so the next showing starts there. Hiding then emits
    // "hide", whose handler above stops the refresh.
    gtk_stack_set_visible_child_name(AboutDialogDef::priv(self).stack, kFirstPage);
    gtk_widget_hide(GTK_WIDGET(self));
  });
}

void about_dialog_dispose(GObject* object) noexcept {
  // GObject may run dispose more than once, which stop_refresh allows for. It also covers a dialog
  // destroyed while its timer still runs.
  stop_refresh(AboutDialogDef::priv(object));
  AboutDialogDef::parent_class()->dispose(object);
}

void class_init(VyxAboutDialogClass* klass) {
  base::class_setup::require_gtk();
  G_OBJECT_CLASS(klass)->constructed = about_dialog_constructed;
  G_OBJECT_CLASS(klass)->dispose = about_dialog_dispose;
  base::class_setup::no_properties(klass);
  // Each name has to be the id of an object in the template, and the member's type has to fit that
  // object's widget class.
  glib::set_template<AboutDialogDef>(GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/about_dialog.ui",
                                     {{"stack", &AboutDialogPrivate::stack},
                                      {"main_info_text_view", &AboutDialogPrivate::main_info_text_view},
                                      {"connection_info_text_view", &AboutDialogPrivate::connection_info_text_view},
                                      {"third_party_info_text_view", &AboutDialogPrivate::third_party_info_text_view},
                                      {"extensions_info_list_box", &AboutDialogPrivate::extensions_info_list_box},
                                      {"eula_label", &AboutDialogPrivate::eula_label},
                                      {"copyright_label", &AboutDialogPrivate::copyright_label}});
}

// Runs before the constructed handler, which already needs the template's children.
void instance_init(VyxAboutDialog* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

std::string proxy_uri_for_display(std::string_view uri) {
  // The user information ends at the last "@" before any query or fragment: a proxy URI has no
  // path that could hold one, while a password may hold "@", "/" or ":" unescaped.
  const std::size_t scheme = uri.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::size_t end = std::min(uri.find_first_of("?#", start), uri.size());
  // Counted from `start`, not from the beginning of the URI, hence the sum when the host part is
  // appended.
  const std::size_t at = uri.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(uri);
  const std::string_view user_info = uri.substr(start, at);
  // The first colon divides the two, since the password may hold further ones. Without a colon
  // there is no password part and the URI is returned unchanged.
  const std::size_t colon = user_info.find(':');
  if (colon == std::string_view::npos) return std::string(uri);
  std::string shown(uri.substr(0, start));
  const std::string_view user = user_info.substr(0, colon);
  // Without a user name nothing of the user information is left.
  if (!user.empty()) shown.append(user).append("@");
  shown.append(uri.substr(start + at + 1));
  return shown;
}

corvanes::glib::Ref<VyxAboutDialog> VyxAboutDialog::create() {
  // GtkDialog accepts "use-header-bar" only at construction. Without it gtk_dialog_get_header_bar
  // gives null and the constructed handler adds no page switcher.
  return corvanes::glib::new_object<VyxAboutDialog>(vyx_about_dialog_get_type(), "use-header-bar", 1);
}

// The connection page is a snapshot taken here, which the timer does not renew. The extensions
// list is not touched either: it takes up the new client at its next update.
void VyxAboutDialog::set_connection_info(const std::optional<vyx::Client>& client) {
  AboutDialogPrivate& p = AboutDialogDef::priv(this);
  p.client = client;
  set_text(p.connection_info_text_view,
           client ? connection_page(*client) : base::translate("No connection established"));
}

std::optional<vyx::Client> VyxAboutDialog::client() const { return AboutDialogDef::priv(this).client; }

// May be called again while a timer runs: the new store replaces the old one in the list box, and
// the earlier timer is removed, so one timer remains.
void VyxAboutDialog::bind_extensions_info() {
  AboutDialogPrivate& p = AboutDialogDef::priv(this);
  p.extensions = glib::Ref<GListStore>::adopt(g_list_store_new(G_TYPE_OBJECT));
  gtk_list_box_bind_model(p.extensions_info_list_box, G_LIST_MODEL(p.extensions.get()), create_row, nullptr, nullptr);
  widgets::set_separator_headers(p.extensions_info_list_box);
  std::string error;
  // Fills the list at once rather than after the first period. A failure is only logged, as having
  // no client yet is an ordinary state.
  if (!update_extensions_info(&error)) logging::debug(kAboutDialogLog, "Could not update extensions info: {}", error);
  // The source owns the heap-allocated weak reference and deletes it through the destroy
  // notification, whether it is removed by id or ends by itself. Being weak, it does not let the
  // timer keep the dialog alive.
  const guint previous = std::exchange(
      p.update_extensions_info_source_id,
      g_timeout_add_full(G_PRIORITY_DEFAULT, kRefreshPeriodMs, on_refresh, new glib::WeakRef<VyxAboutDialog>(this),
                         [](gpointer data) { delete static_cast<glib::WeakRef<VyxAboutDialog>*>(data); }));
  if (previous) g_source_remove(previous);
}

bool VyxAboutDialog::update_extensions_info(std::string* error) {
  AboutDialogPrivate& p = AboutDialogDef::priv(this);
  auto fail = [&](const char* reason) {
    if (error) *error = reason;
    return false;
  };
  // The store does not exist before the first bind_extensions_info.
  if (!p.extensions) return fail("Invalid extensions info list store");
  // Cleared before the client is checked, so a list without a client does not go on showing the
  // extensions of an earlier one. Every successful update therefore rebuilds all rows.
  g_list_store_remove_all(p.extensions.get());
  if (!p.client) return fail("Invalid client");
  for (const vyx::ExtensionInfo& info : p.client->extensions_info()) {
    // A GListStore holds only GObjects, so each record travels as data on a plain one.
    auto item = glib::Ref<GObject>::adopt(static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr)));
    // The item holds its own reference to the record, released when the item is finalized. The
    // record has to be attached before the insertion, because compare_items and create_row read it
    // from the item.
    g_object_set_data_full(item.get(), kInfoKey, vyx_extension_info_ref(info.raw()),
                           reinterpret_cast<GDestroyNotify>(vyx_extension_info_unref));
    g_list_store_insert_sorted(p.extensions.get(), item.get(), compare_items, nullptr);
  }
  return true;
}

bool VyxAboutDialog::refreshing() const { return AboutDialogDef::priv(this).update_extensions_info_source_id != 0; }

GType vyx_about_dialog_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return AboutDialogDef::register_type({"VyxAboutDialog", GTK_TYPE_DIALOG, class_init, instance_init});
  });
}

}  // namespace viewer::dialogs
