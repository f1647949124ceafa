/*
 * Builds the question shown before disconnecting and hands the dialog back without running it. The
 * answer is the dialog's response code, which the caller has to read.
 */
#include "viewer/src/connection/disconnect_confirmation.hpp"

#include <string>

#include "common/glib/unique.hpp"
#include "viewer/src/base/translated_text.hpp"

namespace viewer::connection {

GtkWidget* new_disconnect_confirmation_dialog(GtkWindow* parent) {
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, nullptr);
  // The question is the catalogue's text; escaping keeps a translation's "&" or "<" literal.
  corvanes::glib::Unique<gchar> question{
      g_markup_escape_text(base::translate("Are you sure you want to disconnect?"), -1)};
  // The tags are added after translation and escaping, so they stay markup while the translated
  // text between them stays literal.
  const std::string markup = std::string("\n<big><b>") + question.get() + "</b></big>";
  gtk_message_dialog_set_markup(GTK_MESSAGE_DIALOG(dialog), markup.c_str());

  gtk_dialog_add_button(GTK_DIALOG(dialog), base::translate("_Cancel"), GTK_RESPONSE_CANCEL);
  // gtk_dialog_add_button returns the new button, which the dialog owns. The pointer is needed
  // only to add the style class that themes use for destructive actions.
  GtkWidget* disconnect = gtk_dialog_add_button(GTK_DIALOG(dialog), base::translate("_Disconnect"), GTK_RESPONSE_YES);
  gtk_style_context_add_class(gtk_widget_get_style_context(disconnect), "destructive-action");
  // Enter, and Escape or closing the window, never answer Yes.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  // Closing the window gives GTK_RESPONSE_DELETE_EVENT, not CANCEL, so a caller should test for
  // YES and treat the rest as a refusal.
  return dialog;
}

}  // namespace viewer::connection
