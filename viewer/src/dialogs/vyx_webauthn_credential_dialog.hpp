#pragma once

// The dialog that lets the user pick a passkey (class "VyxWebauthnCredentialDialog", a GtkDialog
// with its composite template): one row per credential name; a chosen row sends its index to the
// client's security-key channel, Cancel (response "apply") cancels the request. Every way out
// destroys the dialog, as does the end of its client's session.
//
//   auto dialog = VyxWebauthnCredentialDialog::create();
//   dialog->set_client(client);
//   dialog->set_credentials(names, relying_party);
//   gtk_window_set_transient_for(GTK_WINDOW(dialog.get()), window);
//   gtk_window_present(GTK_WINDOW(dialog.get()));

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/glib/ref.hpp"
#include "vyx/client.hpp"

namespace viewer::dialogs {

struct VyxWebauthnCredentialDialog {
  GtkDialog parent_instance;

  static corvanes::glib::Ref<VyxWebauthnCredentialDialog> create();

  // Binds the dialog to the client it answers to, or with none lets go of it.
  void set_client(const std::optional<vyx::Client>& client);
  // Appends a row per name, in order, and names the relying party. The rows answer to the client
  // bound now; without one they do nothing.
  void set_credentials(const std::vector<std::string>& names, std::string_view relying_party);

  std::optional<vyx::Client> client() const;
  GtkListBox* credentials_list_box() const;
  GtkButton* cancel_button() const;
  GtkLabel* secondary_title() const;
};

struct VyxWebauthnCredentialDialogClass {
  GtkDialogClass parent_class;
};

GType vyx_webauthn_credential_dialog_get_type();

}  // namespace viewer::dialogs
