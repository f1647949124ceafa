#pragma once

// The popover lists of the session's menu buttons (notifications, collaborators) in a window of
// any height: a list is as tall as its rows up to its scrolled window's "max-content-height" (the
// most, from its template) and never taller than keeps the popover inside the window, on the
// side of the button where the popover opens. In a short window the list scrolls to its last row
// instead of running past the window's edge.
//
//   widgets::keep_popover_list_in_window(GTK_MENU_BUTTON(self), list_scrolled_window);

#include <gtk/gtk.h>

namespace viewer::widgets {

// From now on, each time the popover of `button` opens and each time its window is laid out
// while it is open, sets the "max-content-height" of `list` (a scrolled window inside that
// popover) to the room that the popover's window leaves for the list, at most the value that
// `list` has now. The room is the window's height beside the button, less what the popover
// shows around the list (its frame, heading, margins and arrow). Nothing is held: the handlers
// end with the button or the list.
void keep_popover_list_in_window(GtkMenuButton* button, GtkScrolledWindow* list);

}  // namespace viewer::widgets
