#pragma once

// Lists of focusable rows used by keyboard, as GNOME's lists are: the arrows go from row to row
// (the list box's own keys), Tab goes from a row to its controls and, after its last control,
// out of the list; Tab into the list lands on the row last left (the first at first). When the
// row that holds the keyboard focus goes (a collaborator disconnected, a notification dismissed,
// a file renamed or deleted and listed again), the focus goes to the row that took its place, or
// the new last row, or the list, or the given fallback, instead of being dropped.

#include <gtk/gtk.h>

#include <functional>

namespace viewer::widgets {

struct ListKeyboardOptions {
  // Tab leaves the list after a row's last control (true), instead of going on through every
  // row's controls (GTK's own Tab order in a list box).
  bool tab_leaves_the_list = true;
  // The list is emptied and filled again by its owner (a new listing): a lost focus waits for
  // `rows_listed_again` rather than going to the fallback while the list is empty.
  bool refilled_by_owner = false;
  // Where the focus goes when the list has no row left to take it (a widget that shows, or none).
  std::function<GtkWidget*()> fallback = nullptr;
};

// Sets the keyboard rules above on `list`, for the list's life.
void keep_keyboard_in_list(GtkListBox* list, ListKeyboardOptions options);

// For a list set with `refilled_by_owner`: its rows were made again (or it will show none); a
// focus lost with the old rows goes to the row at the old one's place, else the fallback.
void rows_listed_again(GtkListBox* list);

}  // namespace viewer::widgets
