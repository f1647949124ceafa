#pragma once

// The untrusted-certificate decision and its dialog: whether a server certificate that could not
// be verified is refused, accepted or left to the user, and the message dialog that asks.

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

#include "viewer/src/config/connection_config.hpp"
#include "vyx/enums.hpp"

namespace viewer::connection::certificate_dialog {

enum class Outcome { refused, ask_user, accepted };

// The policy that applies: the configuration's own, AskUser when it sets none, Strict without a
// configuration.
vyx::CertificateValidationPolicy policy_in_force(const config::ConnectionConfig* config);

// Strict refuses; AskUser asks; AcceptUntrusted asks only for acceptance Invalid and accepts
// anything else. A policy outside the enumeration refuses.
Outcome decide(vyx::CertificateValidationPolicy policy, vyx::CertificateAcceptance acceptance);

// The validation flags as "G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_EXPIRED" (GLib's
// names; bits without a name as a number).
std::string flags_text(GTlsCertificateFlags flags);

// A modal message dialog, transient for `parent` (may be NULL) and destroyed with it, saying
// that the connection to host:port is not secure, with the certificate's fingerprint when the
// SDK gives one, and the buttons "_Go Back" (No) and "Trust & Connect" (Yes, the default).
// Returned unshown.
GtkWidget* new_dialog(GtkWindow* parent, std::string_view host, guint port, GTlsCertificate* certificate);

// Answers the dialog's "response" while `receiver` lives: Yes or No destroy the dialog and then
// call `decided` with whether it was Yes. Closing the dialog (Escape, the window's close button)
// goes back, as No does; any other response does nothing.
void on_response(GtkWidget* dialog, gpointer receiver, std::function<void(bool accepted)> decided);

}  // namespace viewer::connection::certificate_dialog
