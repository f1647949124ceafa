#pragma once

// The scrolled window of the viewer's popover lists (class "VyxListScrolledWindow", a
// GtkScrolledWindow): with "propagate-natural-height" and a "max-content-height", it is as tall as
// its content at the width it is given, up to that most, then it scrolls. GTK's own scrolled
// window answers a height for a width with its height for any width, for which a list lays its
// rows out at their natural width (every label on one line), so a popover, which takes its
// natural height, would cut a text that wraps at the list's real width and scroll it.
//
// Its width leaves room for a vertical scroll bar that takes room (GTK's classic scroll bars,
// not the overlay ones) only when the content scrolls: a list that shows whole keeps its own
// width, with no blank strip where a scroll bar would be.
//
//   <object class="VyxListScrolledWindow">
//     <property name="hscrollbar-policy">never</property>
//     <property name="propagate-natural-height">True</property>
//     <property name="max-content-height">520</property>
//     <child><object class="GtkListBox" id="list_box">...</object></child>
//   </object>

#include <gtk/gtk.h>

namespace viewer::widgets {

struct VyxListScrolledWindow {
  GtkScrolledWindow parent_instance;
};

struct VyxListScrolledWindowClass {
  GtkScrolledWindowClass parent_class;
};

GType vyx_list_scrolled_window_get_type();

}  // namespace viewer::widgets
