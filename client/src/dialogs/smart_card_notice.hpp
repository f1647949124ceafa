#pragma once

// What the user is told over the main window when a smart-card sign-in fails for a reason the
// card gave: a message dialog with a close button, which Escape and the window manager's close
// dismiss as well. It never waits for an answer: the sign-in has already gone on without the card.

#include <gtk/gtk.h>

namespace corvanes::dialogs {

enum class SmartCardProblem {
  PinRefused,
  // A wrong PIN, and the card allows one more try before it locks.
  PinRefusedFinalTry,
  CardLocked,
  NoCard,
  // The card is there but its reader or module failed to read it.
  CardUnreadable,
  // The card holds no sign-in certificate.
  NoCertificate,
};

struct SmartCardNoticeText {
  const char* headline;
  const char* advice;
};

// The notice's two texts for `problem`, in the user's language.
SmartCardNoticeText smart_card_notice_text(SmartCardProblem problem);
// What the user is told when one try of the PIN is left, in the user's language: the notice's
// advice after a refusal with one try left, which the PIN dialog also shows before the PIN is
// typed when the card says so.
const char* final_try_warning();

// Shows the notice for `problem` at once, transient for `parent` (not modal); it destroys itself
// when it is answered or closed. GTK holds it while it is shown; the pointer is borrowed.
//
// With `page` (the widget of `parent` that shows the page under the notice), the notice is placed
// over the page's lower part, which keeps the page's headline and buttons at its top in sight,
// and once the user answers the notice the keyboard goes back to `page`.
GtkWidget* show_smart_card_notice(GtkWindow* parent, SmartCardProblem problem, GtkWidget* page = nullptr);

}  // namespace corvanes::dialogs
