#include "viewer/src/widgets/vyx_list_scrolled_window.hpp"

#include <algorithm>

#include "common/glib/type_registration.hpp"

namespace viewer::widgets {
namespace {

namespace glib = corvanes::glib;

using ListScrolledWindowDef = glib::ClassDef<VyxListScrolledWindow, VyxListScrolledWindowClass>;

void list_scrolled_height_for_width(GtkWidget* widget, int width, int* minimum, int* natural) noexcept {
  GtkWidgetClass* parent = ListScrolledWindowDef::parent_class<GtkWidgetClass>();
  int least = 0;
  int wanted = 0;
  parent->get_preferred_height_for_width(widget, width, &least, &wanted);
  auto* scrolled = GTK_SCROLLED_WINDOW(widget);
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(widget));
  if (content && gtk_widget_get_visible(content) && gtk_scrolled_window_get_propagate_natural_height(scrolled)) {
    // The content's width: the width given less the room around the content (frame, a scroll
    // bar that takes room), which is what the least widths of the two tell apart.
    int own_least_width = 0;
    int content_least_width = 0;
    parent->get_preferred_width(widget, &own_least_width, nullptr);
    gtk_widget_get_preferred_width(content, &content_least_width, nullptr);
    const int content_width = std::max(content_least_width, width - (own_least_width - content_least_width));
    int at_any_width = 0;
    int at_width = 0;
    gtk_widget_get_preferred_height(content, nullptr, &at_any_width);
    gtk_widget_get_preferred_height_for_width(content, content_width, nullptr, &at_width);
    // The parent's natural height holds the content's, limited to the content heights allowed.
    const int lowest = std::max(gtk_scrolled_window_get_min_content_height(scrolled), 0);
    const int most = gtk_scrolled_window_get_max_content_height(scrolled);
    const auto limited = [&](int height) { return std::max(lowest, most >= 0 ? std::min(height, most) : height); };
    wanted = std::max(least, wanted - limited(at_any_width) + limited(at_width));
  }
  if (minimum) *minimum = least;
  if (natural) *natural = wanted;
}

void list_scrolled_window_class_init(VyxListScrolledWindowClass* klass) {
  GTK_WIDGET_CLASS(klass)->get_preferred_height_for_width = list_scrolled_height_for_width;
}

}  // namespace

GType vyx_list_scrolled_window_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return ListScrolledWindowDef::register_type(
        {"VyxListScrolledWindow", GTK_TYPE_SCROLLED_WINDOW, list_scrolled_window_class_init});
  });
}

}  // namespace viewer::widgets
