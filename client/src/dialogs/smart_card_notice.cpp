#include "client/src/dialogs/smart_card_notice.hpp"

#include "client/src/dialogs/dialog_texts.hpp"
#include "common/glib/connect.hpp"

namespace corvanes::dialogs {

SmartCardNoticeText smart_card_notice_text(SmartCardProblem problem) {
  switch (problem) {
    case SmartCardProblem::PinRefused:
      return {tr("The smart card refused the PIN."), tr("Check the PIN and sign in again.")};
    case SmartCardProblem::PinRefusedFinalTry:
      return {tr("The smart card refused the PIN."), final_try_warning()};
    case SmartCardProblem::CardLocked:
      return {tr("The smart card is locked."), tr("It takes no more PINs. Ask your administrator to unlock it.")};
    case SmartCardProblem::CardUnreadable:
      return {tr("The smart card could not be read."), tr("Check that it is inserted correctly and sign in again.")};
    case SmartCardProblem::NoCertificate:
      return {tr("The smart card holds no certificate."),
              tr("Use a smart card that holds your sign-in certificate, or ask your administrator.")};
    case SmartCardProblem::NoCard:
      break;
  }
  return {tr("No smart card was found."), tr("Insert your smart card and sign in again.")};
}

const char* final_try_warning() { return tr("One try is left: another wrong PIN locks the card."); }

GtkWidget* show_smart_card_notice(GtkWindow* parent, SmartCardProblem problem) {
  SmartCardNoticeText text = smart_card_notice_text(problem);
  GtkWidget* notice = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_CLOSE, "%s", text.headline);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(notice), "%s", text.advice);
  gtk_window_set_title(GTK_WINDOW(notice), tr("Smart Card"));
  // Every answer ends it: "_Close", Escape and the window manager's close (GTK's delete response).
  glib::connect(notice, "response", notice, [](GtkWidget* self, gint) { gtk_widget_destroy(self); });
  gtk_widget_show(notice);
  return notice;
}

}  // namespace corvanes::dialogs
