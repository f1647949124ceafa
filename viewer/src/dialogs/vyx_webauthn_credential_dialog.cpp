/*
 * Lets the user pick one of several passkeys by name and reports the choice to the session's
 * webauthn channel as a row index. The client has to be bound with set_client before
 * set_credentials fills the list, because the row handler is made for the client bound at that
 * moment. Activating a row sends its index, the Cancel response cancels the operation, and both
 * then destroy the dialog. A handler on the client's status, connected in set_client, can also
 * close it. Destruction runs dispose, which unbinds the client.
 */
#include "viewer/src/dialogs/vyx_webauthn_credential_dialog.hpp"

#include "common/glib/connect.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/weak_ref.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/base/server_text.hpp"
#include "viewer/src/base/translated_text.hpp"
#include "viewer/src/dialogs/vyx_webauthn_credential_list_box_row.hpp"
#include "viewer/src/logging/log.hpp"
#include "viewer/src/widgets/dialog_client_bindings.hpp"
#include "viewer/src/widgets/dialog_handlers.hpp"
#include "viewer/src/widgets/list_box_separator.hpp"

namespace viewer::dialogs {
namespace {

namespace glib = corvanes::glib;
using glib::Param;

constexpr auto kCredentialDialogLog = logging::Target::viewer("viewer::webauthn_credential_dialog::imp");

struct CredentialDialogPrivate {
  GtkListBox* webauthn_credentials_list_box = nullptr;
  GtkButton* cancel_button = nullptr;
  GtkLabel* secondary_title = nullptr;
  // The bound client and its one handler ("notify::status").
  widgets::DialogClientBindings bindings;
  // The rows' "row-activated" handler, made for the client bound at set_credentials.
  gulong selection_handler = 0;
};

using CredentialDialogDef =
    glib::ClassDef<VyxWebauthnCredentialDialog, VyxWebauthnCredentialDialogClass, CredentialDialogPrivate>;

// The chosen row's index goes to `client`'s security-key channel; the dialog closes either way.
void on_credential_selected(const glib::WeakRef<VyxWebauthnCredentialDialog>& weak, const vyx::Client& client,
                            GtkListBoxRow* row) {
  // The handler sits on the dialog's own list box, so a strong reference held there would form a
  // cycle and keep the dialog alive. The weak one is locked only for the length of this call.
  auto dialog = weak.lock();
  if (!dialog) return;
  // The index is the only thing that identifies the credential. With the names "a", "b" and "c"
  // added to an empty list, activating "b" sends 1. Sorting the list box would break this match.
  const gint index = gtk_list_box_row_get_index(row);
  logging::debug(kCredentialDialogLog, "Selected credential {}", index);
  if (auto webauthn = client.webauthn())
    webauthn->set_selected_credential(index);
  else
    logging::warn(kCredentialDialogLog, "No webauthn channel: selected credential {} not sent", index);
  // Destroying directly emits no response, so a selection is not followed by cancel_operation.
  gtk_widget_destroy(GTK_WIDGET(dialog.get()));
}

void credential_dialog_constructed(GObject* object) noexcept {
  CredentialDialogDef::parent_class()->constructed(object);
  CredentialDialogPrivate& p = CredentialDialogDef::priv(reinterpret_cast<VyxWebauthnCredentialDialog*>(object));
  widgets::set_separator_headers(p.webauthn_credentials_list_box);
  // One click on a row is the whole choice; there is no separate confirm step.
  gtk_list_box_set_activate_on_single_click(p.webauthn_credentials_list_box, TRUE);
}

void credential_dialog_dispose(GObject* object) noexcept {
  auto* self = reinterpret_cast<VyxWebauthnCredentialDialog*>(object);
  logging::debug(kCredentialDialogLog, "Disposing webauthn credential dialog");
  // The status handler acts on this widget, so it is released before the parent class disposes of
  // it.
  self->set_client(std::nullopt);
  CredentialDialogDef::parent_class()->dispose(object);
}

// Cancel ("apply") cancels the request; every response, Escape's and a close's included, ends the
// dialog.
void response(GtkDialog* dialog, gint response_id) {
  auto* self = reinterpret_cast<VyxWebauthnCredentialDialog*>(dialog);
  // Escape and closing the window arrive as GTK_RESPONSE_DELETE_EVENT, so they skip this branch
  // and only destroy the dialog.
  if (response_id == GTK_RESPONSE_APPLY) {
    if (auto client = self->client()) {
      logging::debug(kCredentialDialogLog, "Cancel webauthn credential selection");
      if (auto webauthn = client->webauthn())
        webauthn->cancel_operation();
      else
        logging::warn(kCredentialDialogLog, "No webauthn channel: credential selection not cancelled");
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void class_init(VyxWebauthnCredentialDialogClass* klass) {
  base::class_setup::require_gtk();
  G_OBJECT_CLASS(klass)->constructed = credential_dialog_constructed;
  G_OBJECT_CLASS(klass)->dispose = credential_dialog_dispose;
  // As the class handler of a run-last signal, this runs after handlers attached with a plain
  // g_signal_connect, which therefore still see the dialog before it is destroyed.
  GTK_DIALOG_CLASS(klass)->response = response;
  base::class_setup::no_properties(klass);
  glib::set_template<CredentialDialogDef>(
      GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/webauthn_credential_dialog.ui",
      {{"webauthn_credentials_list_box", &CredentialDialogPrivate::webauthn_credentials_list_box},
       {"cancel_button", &CredentialDialogPrivate::cancel_button},
       {"secondary_title", &CredentialDialogPrivate::secondary_title}});
}

// Builds the children and fills the private widget pointers, which constructed and set_credentials
// use without a null check.
void instance_init(VyxWebauthnCredentialDialog* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

corvanes::glib::Ref<VyxWebauthnCredentialDialog> VyxWebauthnCredentialDialog::create() {
  return corvanes::glib::new_object<VyxWebauthnCredentialDialog>(vyx_webauthn_credential_dialog_get_type());
}

void VyxWebauthnCredentialDialog::set_client(const std::optional<vyx::Client>& client) {
  CredentialDialogPrivate& p = CredentialDialogDef::priv(this);
  p.bindings.bind(client, [&](const vyx::Client& c, widgets::DialogClientBindings::Lists& lists) {
    // The handler id is recorded together with the object it is connected to, since disconnecting
    // needs both. The row handler is not part of these lists and is left as it is when the client
    // changes.
    lists.add_handler(c.raw(), widgets::connect_close_on_client_status(GTK_WIDGET(this), c));
  });
}

void VyxWebauthnCredentialDialog::set_credentials(const std::vector<std::string>& names,
                                                  std::string_view relying_party) {
  CredentialDialogPrivate& p = CredentialDialogDef::priv(this);
  // GTK labels need valid UTF-8, so the relying party's name goes through valid_text first. The
  // title is later set as plain text, so markup characters in the name show literally.
  const std::string title =
      base::translated_text("Which passkey do you want to use for {}?", base::valid_text(relying_party));
  gtk_label_set_text(p.secondary_title, title.c_str());
  for (const std::string& name : names) {
    auto row = VyxWebauthnCredentialListBoxRow::create(name);
    // Position -1 appends, which keeps the rows in the order of names, as the index sent on
    // activation requires. The list box holds its own reference, so the row outlives the local
    // one.
    gtk_list_box_insert(p.webauthn_credentials_list_box, GTK_WIDGET(row.get()), -1);
    gtk_widget_show(GTK_WIDGET(row.get()));
  }
  // Drops the handler of an earlier call, so that one activation does not send two selections.
  // With an id of 0 it does nothing, and it resets the id to 0.
  g_clear_signal_handler(&p.selection_handler, p.webauthn_credentials_list_box);
  const auto& client = p.bindings.client();
  // Without a client the rows are shown, but activating one has no effect.
  if (!client) return;
  // The client is copied into the handler, so the choice goes to the client that was bound when
  // the list was filled, even if set_client is called again later.
  p.selection_handler = glib::connect(p.webauthn_credentials_list_box, "row-activated", this,
                                      [weak = glib::WeakRef<VyxWebauthnCredentialDialog>(this), client = *client](
                                          GtkListBoxRow* row) { on_credential_selected(weak, client, row); });
}

std::optional<vyx::Client> VyxWebauthnCredentialDialog::client() const {
  return CredentialDialogDef::priv(this).bindings.client();
}
GtkListBox* VyxWebauthnCredentialDialog::credentials_list_box() const {
  return CredentialDialogDef::priv(this).webauthn_credentials_list_box;
}
GtkButton* VyxWebauthnCredentialDialog::cancel_button() const { return CredentialDialogDef::priv(this).cancel_button; }
GtkLabel* VyxWebauthnCredentialDialog::secondary_title() const {
  return CredentialDialogDef::priv(this).secondary_title;
}

GType vyx_webauthn_credential_dialog_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return CredentialDialogDef::register_type(
        {"VyxWebauthnCredentialDialog", GTK_TYPE_DIALOG, class_init, instance_init});
  });
}

}  // namespace viewer::dialogs
