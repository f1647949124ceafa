#pragma once

// How the viewer's list rows break a text that is longer than a line (a notification's heading
// and text, a collaborator's text): between words, and inside a word longer than a line, with
// the wrap mode PANGO_WRAP_WORD_CHAR in the row's template and this on the label.

#include <gtk/gtk.h>

namespace viewer::widgets {

// A word that breaks inside itself breaks without a hyphen: a file or user name shows with the
// characters it has and no others. The label keeps the attributes its template gave it.
void break_without_hyphens(GtkLabel* label);

}  // namespace viewer::widgets
