/*
 * Implements the form where the user types a destination, starts a connection and reads why the
 * last one failed or ended. Activating the entry or clicking the connect button emits the
 * "connect" signal with the trimmed text; the form itself opens no connection. The explanation
 * label is shared by set_error and set_disconnection_reason, so the later call replaces the
 * earlier message. History flows from the settings key into the entry through a one-way binding,
 * and goes back only through remember_destination and store_history.
 */
#include "viewer/src/connection/vyx_connection_form.hpp"

#include <fmt/format.h>

#include "common/glib/connect.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/rt/future.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/base/server_text.hpp"
#include "viewer/src/base/translated_text.hpp"
#include "viewer/src/config/conversions.hpp"
#include "viewer/src/config/settings_schemas.hpp"
#include "viewer/src/connection/vyx_history_entry.hpp"
#include "viewer/src/dialogs/vyx_connection_settings_dialog.hpp"
#include "viewer/src/logging/log.hpp"

namespace viewer::connection {
namespace {

namespace glib = corvanes::glib;
namespace rt = corvanes::rt;

constexpr auto kConnectionFormLog = logging::Target::viewer("viewer::connection_form");

// The widget pointers are filled when instance_init runs the template, and they belong to the
// form's widget tree. Only settings is a reference held here.
struct ConnectionFormPrivate {
  GtkLabel* connection_explanation = nullptr;
  GtkEntry* destination_entry = nullptr;
  GtkButton* connect_button = nullptr;
  GtkButton* connection_settings_button = nullptr;
  // The history schema: its key "connect-history" fills the entry's history for the form's life
  // and keeps what proved useful for the next start.
  glib::Ref<GSettings> settings;
};

using ConnectionFormDef = glib::ClassDef<VyxConnectionForm, VyxConnectionFormClass, ConnectionFormPrivate>;

// Set once in class_init, before any instance exists to emit it.
guint connect_signal = 0;

// The text is sent even when it is empty after trimming, so handlers have to deal with an empty
// destination.
void emit_connect(VyxConnectionForm* self) {
  const std::string text(
      config::trim_unicode_white_space(gtk_entry_get_text(ConnectionFormDef::priv(self).destination_entry)));
  g_signal_emit(self, connect_signal, 0, text.c_str());
}

void connection_form_constructed(GObject* object) noexcept {
  // The parent's constructed runs first, as GObject expects of an override. By this point
  // instance_init has bound the template children, so they can be used below.
  ConnectionFormDef::parent_class()->constructed(object);
  auto* self = reinterpret_cast<VyxConnectionForm*>(object);
  ConnectionFormPrivate& p = ConnectionFormDef::priv(self);
  p.settings = glib::open_settings(config::kStateHistoryEntrySchema);
  // GET copies the key into the entry's "history" property now and whenever the key changes, but
  // does not write the property back. Saving is left to store_history.
  g_settings_bind(p.settings.get(), "connect-history", p.destination_entry, "history", G_SETTINGS_BIND_GET);
  glib::connect(p.destination_entry, "activate", self, [self] { emit_connect(self); });
  // The button and the entry's "activate" share one emitter, so both send the same trimmed text.
  glib::connect(p.connect_button, "clicked", self, [self] { emit_connect(self); });
  glib::connect(p.connection_settings_button, "clicked", self,
                [self] { rt::spawn_local(self->open_connection_settings_task()); });
}

void class_init(VyxConnectionFormClass* klass) {
  base::class_setup::require_gtk();
  // GtkBuilder finds a type by name only once it is registered, so the history entry's type is
  // made known before the template is used.
  g_type_ensure(vyx_history_entry_get_type());
  G_OBJECT_CLASS(klass)->constructed = connection_form_constructed;
  base::class_setup::no_properties(klass);
  connect_signal = base::class_setup::new_signal(vyx_connection_form_get_type(), "connect", {G_TYPE_STRING});
  // Each name must match a child's id in the template, and each child lands in the private field
  // paired with it.
  glib::set_template<ConnectionFormDef>(
      GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/connection_form.ui",
      {{"connection_explanation", &ConnectionFormPrivate::connection_explanation},
       {"destination_entry", &ConnectionFormPrivate::destination_entry},
       {"connect_button", &ConnectionFormPrivate::connect_button},
       {"connection_settings_button", &ConnectionFormPrivate::connection_settings_button}});
}

// Creates the template's children and fills the private pointers; the other methods use those
// pointers without a null check.
void instance_init(VyxConnectionForm* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

// The dialog's task; it keeps the dialog until its first "response", then closes it.
rt::Task<void> run_settings_dialog(glib::Ref<GtkWidget> dialog) {
  auto responded = co_await rt::next_signal(dialog, "response");
  static_cast<void>(responded);  // any response, or the dialog went away: close it either way
  // The task's own reference keeps the widget valid up to this call, even if the form that opened
  // the dialog has gone.
  gtk_widget_destroy(dialog.get());
}

}  // namespace

// The message is set as markup for its colour, so it has to pass through error_markup, which
// escapes it.
void VyxConnectionForm::set_error(std::string_view message) {
  gtk_label_set_markup(ConnectionFormDef::priv(this).connection_explanation, error_markup(message).c_str());
}

void VyxConnectionForm::set_disconnection_reason(vyx::DisconnectionReason reason) {
  using R = vyx::DisconnectionReason;
  // Holds the untranslated text, which is the key for the lookup at the end. Every case sets it,
  // including the default, so it is not null there.
  const char* text = nullptr;
  switch (reason.value()) {
    case R::Normal:
      text = "Connection has been closed";
      break;
    case R::GenericError:
      text = "Generic server error";
      break;
    case R::InternalServerError:
      text = "Internal server error";
      break;
    case R::TransportError:
      text = "Connection has been closed: network error";
      break;
    case R::ProtocolError:
      text = "Protocol error";
      break;
    case R::AuthorizationDenied:
      text = "Authorization was denied";
      break;
    case R::AuthorizationRevoked:
      text = "Authorization was revoked";
      break;
    case R::AccessRejected:
      text = "Access was rejected by the owner";
      break;
    case R::IdleTimeoutExpired:
      text = "The connection has been marked as idle";
      break;
    case R::Evicted:
      text = "Connection evicted";
      break;
    case R::DisconnectByOwner:
      text = "Connection was disconnected by the session owner";
      break;
    case R::DisconnectByUser:
      text = "Connection was disconnected by the user from another client";
      break;
    default:
      // A reason without a case of its own is logged with its value, while the user sees the same
      // text as for a normal close.
      logging::warn(kConnectionFormLog, "Unexpected disconnection reason {}", reason.to_string());
      text = "Connection has been closed";
      break;
  }
  // gtk_label_set_text also turns off markup, so the colour of an earlier set_error does not stay.
  gtk_label_set_text(ConnectionFormDef::priv(this).connection_explanation, base::translate(text));
}

void VyxConnectionForm::remember_destination() {
  ConnectionFormPrivate& p = ConnectionFormDef::priv(this);
  // The field is typed GtkEntry for the GTK calls, but the template child must be a
  // VyxHistoryEntry for this cast to hold.
  auto* entry = reinterpret_cast<VyxHistoryEntry*>(p.destination_entry);
  // The text is trimmed just as in emit_connect, so the remembered text has the same form as the
  // one sent. The key is written only when add_to_history returns true.
  if (entry->add_to_history(config::trim_unicode_white_space(gtk_entry_get_text(p.destination_entry))))
    store_history(p.settings.get(), "connect-history", *entry);
}

void VyxConnectionForm::set_destination(std::string_view destination) {
  // GTK needs a NUL-terminated string, which a string_view does not promise, hence the copy.
  const std::string text(destination);
  gtk_entry_set_text(ConnectionFormDef::priv(this).destination_entry, text.c_str());
}

// This is a plain function, not a coroutine: it awaits nothing and returns the task of
// run_settings_dialog. Everything that uses the form therefore runs during the call itself.
rt::Task<void> VyxConnectionForm::open_connection_settings_task() {
  auto dialog = dialogs::VyxConnectionSettingsDialog::create();
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(this));
  // gtk_widget_get_toplevel returns the topmost ancestor even when that is no window, so the
  // result is checked. Without a real window the dialog is shown with no parent.
  GtkWindow* parent = GTK_IS_WINDOW(toplevel) && gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  gtk_window_set_transient_for(GTK_WINDOW(dialog.get()), parent);
  gtk_window_set_modal(GTK_WINDOW(dialog.get()), TRUE);
  gtk_widget_show(GTK_WIDGET(dialog.get()));
  // The form may go before the dialog answers: the rest does not touch it.
  return run_settings_dialog(glib::Ref<GtkWidget>::retain(GTK_WIDGET(dialog.get())));
}

VyxHistoryEntry* VyxConnectionForm::destination_entry() const {
  return reinterpret_cast<VyxHistoryEntry*>(ConnectionFormDef::priv(this).destination_entry);
}

GType vyx_connection_form_get_type() {
  // The static id lives as long as the program, so the type is registered on the first call and
  // later calls return the same one.
  static glib::TypeId id;
  return id.get([] {
    return ConnectionFormDef::register_type({"VyxConnectionForm", GTK_TYPE_BIN, class_init, instance_init});
  });
}

void store_history(GSettings* settings, const char* key, const VyxHistoryEntry& entry) {
  // The pointers collected below point into these strings, so rows must stay alive and unchanged
  // until the key is written.
  const std::vector<std::string> rows = entry.history();
  std::vector<const char*> texts;
  for (const std::string& row : rows) texts.push_back(row.c_str());
  // g_settings_set_strv finds the end of the array by its null pointer. With an empty history the
  // array holds only this null, and an empty list is stored.
  texts.push_back(nullptr);
  if (!g_settings_set_strv(settings, key, texts.data()))
    logging::warn(kConnectionFormLog, "The history key {} is not writable", key);
}

// Only the message is escaped, so the span stays markup: "a<b" is shown as typed instead of
// breaking the label's parsing.
std::string error_markup(std::string_view message) {
  // Messages may carry the server's texts (a session id, an error message).
  return fmt::format("<span color=\"#E02C00\">{}</span>", base::markup_escaped(message));
}

}  // namespace viewer::connection
