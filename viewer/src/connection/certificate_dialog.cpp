/*
 * Decides what becomes of a server certificate that could not be verified, and builds the dialog
 * that puts the question to the user. policy_in_force picks the policy, and decide turns it, with
 * the acceptance value, into an outcome. When that outcome is ask_user, new_dialog builds the
 * question and on_response delivers the answer as one bool. No state is kept between calls: the
 * dialog widget and the callback carry it all.
 */
#include "viewer/src/connection/certificate_dialog.hpp"

#include <string>
#include <utility>

#include "common/glib/connect.hpp"
#include "common/glib/unique.hpp"
#include "viewer/src/base/translated_text.hpp"
#include "viewer/src/logging/log.hpp"
#include "vyx/client.hpp"

namespace viewer::connection::certificate_dialog {
namespace {

constexpr auto kCertificateDialogLog = logging::Target::viewer("viewer::certificate_dialog");

}  // namespace

// The two fallbacks differ: without a configuration the answer is the strictest policy, while a
// configuration that leaves the field unset leads to a question.
vyx::CertificateValidationPolicy policy_in_force(const config::ConnectionConfig* config) {
  if (!config) return vyx::CertificateValidationPolicy::Strict;
  return config->fields.certificate_validation_policy.value_or(vyx::CertificateValidationPolicy::AskUser);
}

// Acceptance matters only under AcceptUntrusted: there Invalid gives ask_user and any other value
// gives accepted. AskUser asks whatever the acceptance is.
Outcome decide(vyx::CertificateValidationPolicy policy, vyx::CertificateAcceptance acceptance) {
  switch (policy.value()) {
    case vyx::CertificateValidationPolicy::AskUser:
      return Outcome::ask_user;
    case vyx::CertificateValidationPolicy::AcceptUntrusted:
      return acceptance == vyx::CertificateAcceptance::Invalid ? Outcome::ask_user : Outcome::accepted;
    default:
      // Strict, and a policy this build does not know: nothing untrusted gets through.
      return Outcome::refused;
  }
}

std::string flags_text(GTlsCertificateFlags flags) {
  // g_flags_to_string returns newly allocated text, so the Unique holds it until the copy is made.
  // If there is no text, the flags are written as a plain decimal number, for example 9 for the
  // bits 1 and 8.
  corvanes::glib::Unique<gchar> text(g_flags_to_string(G_TYPE_TLS_CERTIFICATE_FLAGS, flags));
  return text ? std::string(text.get()) : std::to_string(static_cast<unsigned>(flags));
}

GtkWidget* new_dialog(GtkWindow* parent, std::string_view host, guint port, GTlsCertificate* certificate) {
  // The message format is null because the text is set afterwards as markup, so nothing in it is
  // read as a printf directive.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, nullptr);
  // Host and port come from the server's address: escaped, so they show as they are.
  const std::string primary = base::translated_markup(
      "\n<big><big><b>Your connection to </b>{}:{}<b> is not secure</b></big></big>", std::string(host), port);
  gtk_message_dialog_set_markup(GTK_MESSAGE_DIALOG(dialog), primary.c_str());

  auto fingerprint = vyx::certificate_fingerprint(certificate);
  if (fingerprint) {
    const std::string secondary = base::translated_text(
        "\nThe server cannot prove its identity since its security certificate cannot be verified by the "
        "client.\n\nBefore proceeding, trust the server certificate by verifying its SHA-1 fingerprint matches the "
        "following value:");
    // "secondary-text" is shown as plain text unless "secondary-use-markup" is set, so this string
    // is not escaped. The property keeps its own copy, and the local string may go.
    g_object_set(dialog, "secondary-text", secondary.c_str(), nullptr);
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_style_context_add_class(gtk_widget_get_style_context(label), "fingerprint");
    // gtk_label_set_markup parses its input, so the fingerprint is escaped before it goes between
    // the tt tags.
    corvanes::glib::Unique<gchar> escaped(g_markup_escape_text(fingerprint.value().c_str(), -1));
    const std::string markup = std::string("<tt>") + escaped.get() + "</tt>";
    gtk_label_set_markup(GTK_LABEL(label), markup.c_str());
    // Selectable text lets the user copy the fingerprint and compare it elsewhere.
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), label, TRUE, TRUE, 0);
    // Showing the dialog does not show a child added to its content area, so without this call the
    // fingerprint would stay hidden.
    gtk_widget_show(label);
  } else {
    logging::warn(kCertificateDialogLog, "Unable to obtain the certificate fingerprint: {}",
                  fingerprint.error().message);
    const std::string secondary = base::translated_text(
        "\nThe server cannot prove its identity since its security certificate cannot be verified by the "
        "client.\n\n Unable to obtain the certificate fingerprint.");
    g_object_set(dialog, "secondary-text", secondary.c_str(), nullptr);
  }

  gtk_dialog_add_button(GTK_DIALOG(dialog), base::translate("_Go Back"), GTK_RESPONSE_NO);
  // A button label is plain text in which only "_" is special, so the "&" needs no escaping here.
  gtk_dialog_add_button(GTK_DIALOG(dialog), base::translate("Trust & Connect"), GTK_RESPONSE_YES);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
  return dialog;
}

void on_response(GtkWidget* dialog, gpointer receiver, std::function<void(bool accepted)> decided) {
  corvanes::glib::connect(dialog, "response", receiver,
                          [decided = std::move(decided)](GtkDialog* sender, int response) {
                            // A closed dialog answers "_Go Back": the user did not trust the server.
                            if (response == GTK_RESPONSE_DELETE_EVENT) response = GTK_RESPONSE_NO;
                            // The dialog stays open for other responses. Closing the window has
                            // already become GTK_RESPONSE_NO above, so it passes this test and
                            // ends as decided(false).
                            if (response != GTK_RESPONSE_YES && response != GTK_RESPONSE_NO) return;
                            // Destroying the dialog may release this handler: the decision is
                            // called through a copy.
                            auto decide = decided;
                            // The dialog goes before the decision is reported, so the callback
                            // must not expect it to exist. From here on only the local copy is
                            // used, not the captured function.
                            gtk_widget_destroy(GTK_WIDGET(sender));
                            decide(response == GTK_RESPONSE_YES);
                          });
}

}  // namespace viewer::connection::certificate_dialog
