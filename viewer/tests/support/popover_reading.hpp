#pragma once

// What the tests of the viewer's popover lists (notifications, collaborators) check of how a text
// reads: where a widget lies in its window, whether a label shows its whole text at the width it
// is given without a character its text does not have, the warnings of a captured log, and the
// popover drawn as its window shows it (kept as a PNG for review, never compared).

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "tests/support/accessibility.hpp"
#include "viewer/tests/support/glib_log_capture.hpp"

namespace viewer::testing {

// `widget`'s place in `ancestor`'s coordinates (a failure when they share no window).
GdkRectangle area_in(GtkWidget* widget, GtkWidget* ancestor);

using corvanes::testing::inside;
using corvanes::testing::rectangle_text;

// The lines of `label` that show more than their part of its text: each line without a space
// (a word broken inside itself) is as wide as its part laid out alone, unless the line adds a
// character such as a hyphen at its break. For labels whose markup sets no ranges.
std::vector<std::string> widened_lines(GtkLabel* label);

// Checks, in a frame drawn after it opened, that the open `popover` lies wholly inside its
// `window` and beside its button, not over it.
void expect_inside_window(GtkWidget* popover, GtkWidget* window);

// Checks that `label`, shown in `window`, is as tall as it needs at its width, lies inside the
// `shown` part of its list (in the window's coordinates) and breaks no word with a hyphen.
void expect_reads_whole(GtkLabel* label, GtkWidget* window, const GdkRectangle& shown);

// A word of 229 characters without a break, as a long file or user name gives.
std::string long_word();

// The warnings and criticals among `records`.
std::vector<LogRecord> warnings_of(const std::vector<LogRecord>& records);

// Whether this run's scroll bars take room beside the content (GTK's classic ones): the
// environment (GTK_OVERLAY_SCROLLING=0) or the desktop's settings turn the overlay ones off.
bool classic_scroll_bars();

// Scrolls the list of the open `popover` (the scrolled window around `list`) to its end and checks
// that `last_control`, a control of the list's last row, then shows whole in the shown part of
// the list and inside `window`.
void expect_scrolls_to_last_row(GtkWidget* window, GtkListBox* list, GtkWidget* last_control);

// Waits until the frame clock of `window` has drawn one more frame: what was queued for layout
// before (a popover shown again, a theme changed) has its place.
void wait_for_frame(GtkWidget* window);

// Draws `window` and, where it lies, its open `popover` into `folder`/`name`.png, or with classic
// scroll bars into its subfolder "classic-scroll-bars" (made as needed).
void keep_drawing(GtkWidget* window, GtkWidget* popover, const std::string& folder, const std::string& name);

}  // namespace viewer::testing
