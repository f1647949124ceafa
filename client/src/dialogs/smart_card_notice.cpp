#include "client/src/dialogs/smart_card_notice.hpp"

#include <algorithm>

#include "client/src/dialogs/dialog_texts.hpp"
#include "common/glib/connect.hpp"
#include "common/glib/weak_ref.hpp"

namespace corvanes::dialogs {
namespace {

// The room left between the notice and the page's bottom edge.
constexpr int kPageMargin = 24;

// Places the notice, before it is shown, over the lower part of `page` and in the middle of its
// width; a page not on screen yet leaves the notice where GTK puts it (over its parent's middle).
void place_over_lower_part(GtkWindow* notice, GtkWidget* page) {
  GtkWidget* top = gtk_widget_get_toplevel(page);
  GdkWindow* surface = gtk_widget_get_window(top);
  int x = 0;
  int y = 0;
  if (!surface || !gtk_widget_get_mapped(page) || !gtk_widget_translate_coordinates(page, top, 0, 0, &x, &y)) return;
  int origin_x = 0;
  int origin_y = 0;
  gdk_window_get_origin(surface, &origin_x, &origin_y);
  GtkRequisition size;
  gtk_widget_get_preferred_size(GTK_WIDGET(notice), nullptr, &size);
  const int width = gtk_widget_get_allocated_width(page);
  const int height = gtk_widget_get_allocated_height(page);
  x += origin_x + (width - size.width) / 2;
  y += origin_y + std::max(0, height - size.height - kPageMargin);
  gtk_window_set_position(notice, GTK_WIN_POS_NONE);
  gtk_window_move(notice, x, y);
}

}  // namespace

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

GtkWidget* show_smart_card_notice(GtkWindow* parent, SmartCardProblem problem, GtkWidget* page) {
  SmartCardNoticeText text = smart_card_notice_text(problem);
  GtkWidget* notice = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_CLOSE, "%s", text.headline);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(notice), "%s", text.advice);
  gtk_window_set_title(GTK_WINDOW(notice), tr("Smart Card"));
  // Every answer ends it: "_Close", Escape and the window manager's close (GTK's delete response).
  // The keyboard then goes back to the page, in its window brought to the front. A notice that
  // goes without an answer (a newer one, a new sign-in) leaves the keyboard where it is.
  glib::connect(notice, "response", notice, [shown_over = glib::WeakRef<GtkWidget>(page)](GtkWidget* self, gint) {
    // Taken before the notice goes, and with it this handler.
    glib::Ref<GtkWidget> page = shown_over.lock();
    gtk_widget_destroy(self);
    if (!page) return;
    if (GtkWidget* top = gtk_widget_get_toplevel(page.get()); GTK_IS_WINDOW(top)) gtk_window_present(GTK_WINDOW(top));
    gtk_widget_grab_focus(page.get());
  });
  if (page) place_over_lower_part(GTK_WINDOW(notice), page);
  gtk_widget_show(notice);
  return notice;
}

}  // namespace corvanes::dialogs
