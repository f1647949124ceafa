#pragma once

// The message dialogs of a security-key request: touch the key, agree to a registration, choose
// a new PIN, enter the PIN. Each builder returns the dialog built but not shown, modal over
// `parent` and destroyed with it; the caller connects "response" (Yes -8, No -9) and shows it.
// Texts the builders add go through the viewer's catalogue; the relying party and the account
// name, which come from the remote session, are escaped where they go into markup.
//
//   auto dialog = webauthn_dialog::pin_dialog(window, buffer, title, text, retry, attempts);
//   glib::connect(dialog.get(), "response", window, on_pin_response);
//   gtk_widget_show(GTK_WIDGET(dialog.get()));

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>

#include "common/glib/ref.hpp"

namespace viewer::dialogs::webauthn_dialog {

// The use-security-key dialog's "Cancel" button: called with the button and its label when it is
// clicked, as long as both exist.
using CancelClicked = std::function<void(GtkButton* button, GtkLabel* label)>;

// The empty base: a message dialog without icon, text or buttons, 400 x 300, not deletable.
corvanes::glib::Ref<GtkMessageDialog> new_message_dialog(GtkWindow* parent);

// "Use your security key with {relying party}." in bold above `instruction`, and a single
// "Cancel" button (response No, no default response) whose clicks also reach `on_cancel`.
corvanes::glib::Ref<GtkMessageDialog> use_security_key_dialog(GtkWindow* parent, const std::string& instruction,
                                                              const std::string& relying_party,
                                                              CancelClicked on_cancel);

// "Security key setup": the registration for `account_name` at `relying_party`; "_Cancel" (No,
// the default) and "_Next" (Yes).
corvanes::glib::Ref<GtkMessageDialog> security_key_setup_dialog(GtkWindow* parent, const std::string& relying_party,
                                                                const std::string& account_name);

// A new PIN in `new_pin`, repeated in `confirmation`; `error_label` is added hidden for the
// caller's checks. Enter in either entry answers Yes; "_Next" is sensitive while the first entry
// holds text. The buffers stay the caller's; nothing here reads their text.
corvanes::glib::Ref<GtkMessageDialog> new_pin_dialog(GtkWindow* parent, GtkEntryBuffer* new_pin,
                                                     GtkEntryBuffer* confirmation, GtkLabel* error_label,
                                                     const std::string& title, const std::string& text);

// The PIN in `pin`. Enter answers Yes once the entry holds text; with `retry` a red line tells the
// attempts remaining.
corvanes::glib::Ref<GtkMessageDialog> pin_dialog(GtkWindow* parent, GtkEntryBuffer* pin, const std::string& title,
                                                 const std::string& text, bool retry, std::uint64_t attempts_remaining);

}  // namespace viewer::dialogs::webauthn_dialog
