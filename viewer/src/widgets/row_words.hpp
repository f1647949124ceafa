#pragma once

// What a screen reader hears of a list row that shows texts and offers buttons (a notification,
// a collaborator): the row is named by its words, and each of its buttons by its own label and
// the row's words ("Disconnect: Alice"), so that Tab from row to row tells which row a button
// acts on. Kept up to date as the labels change.

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace viewer::widgets {

// The texts of `labels` that show, as one text: a text that does not end a sentence is ended
// with ". " before the next.
std::string row_words(const std::vector<GtkLabel*>& labels);

// Names `row` and `buttons` by the words of `labels` (above), now and at every change of a
// label's or a button's text.
void name_row_by_its_words(GtkWidget* row, std::vector<GtkLabel*> labels, std::vector<GtkButton*> buttons);

}  // namespace viewer::widgets
