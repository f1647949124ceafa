#include "viewer/src/widgets/vyx_list_scrolled_window.hpp"

#include <algorithm>

#include "common/glib/type_registration.hpp"

namespace viewer::widgets {
namespace {

namespace glib = corvanes::glib;

using ListScrolledWindowDef = glib::ClassDef<VyxListScrolledWindow, VyxListScrolledWindowClass>;

GtkWidgetClass* scrolled_window_class() { return ListScrolledWindowDef::parent_class<GtkWidgetClass>(); }

// What the scrolled window puts across beside its content: its own box (the CSS margin, border
// and padding of its node) and the room a vertical scroll bar takes. GTK counts the room of a
// classic scroll bar (and its spacing) in the scrolled window's width whenever the bar may show;
// an overlay scroll bar takes none.
struct Across {
  int box = 0;
  int bar = 0;
  int content_least = 0;
};

Across measure_across(GtkWidget* widget, GtkWidget* content) {
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  const GtkStateFlags state = gtk_style_context_get_state(style);
  GtkBorder margin{};
  GtkBorder border{};
  GtkBorder padding{};
  gtk_style_context_get_margin(style, state, &margin);
  gtk_style_context_get_border(style, state, &border);
  gtk_style_context_get_padding(style, state, &padding);
  Across across;
  across.box = margin.left + margin.right + border.left + border.right + padding.left + padding.right;
  int own_least = 0;
  scrolled_window_class()->get_preferred_width(widget, &own_least, nullptr);
  gtk_widget_get_preferred_width(content, &across.content_least, nullptr);
  across.bar = std::max(0, own_least - across.content_least - across.box);
  return across;
}

// The content, when the scrolled window fits its height to it: the content is shown and the
// scrolled window propagates its natural height ("propagate-natural-height").
GtkWidget* fitted_content(GtkWidget* widget) {
  auto* scrolled = GTK_SCROLLED_WINDOW(widget);
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(widget));
  if (!content || !gtk_widget_get_visible(content) || !gtk_scrolled_window_get_propagate_natural_height(scrolled))
    return nullptr;
  return content;
}

// The content's natural height at `width`.
int height_at(GtkWidget* content, int width) {
  int height = 0;
  gtk_widget_get_preferred_height_for_width(content, width, nullptr, &height);
  return height;
}

// Whether the content scrolls at `width` (the width it has without a scroll bar): its height
// there is more than "max-content-height". Without a most it never scrolls by itself.
bool scrolls_at(GtkScrolledWindow* scrolled, GtkWidget* content, int width) {
  const int most = gtk_scrolled_window_get_max_content_height(scrolled);
  return most >= 0 && height_at(content, width) > most;
}

// The width: GTK's, less the room of a scroll bar that takes room where the content, at the width
// it has without one, shows whole and no bar shows. A scroll bar that shows only when the
// content scrolls ("automatic") is the one whose room a list that shows whole need not keep.
void list_scrolled_width(GtkWidget* widget, int* minimum, int* natural) noexcept {
  int least = 0;
  int wanted = 0;
  scrolled_window_class()->get_preferred_width(widget, &least, &wanted);
  auto* scrolled = GTK_SCROLLED_WINDOW(widget);
  GtkPolicyType across_policy = GTK_POLICY_AUTOMATIC;
  GtkPolicyType down_policy = GTK_POLICY_AUTOMATIC;
  gtk_scrolled_window_get_policy(scrolled, &across_policy, &down_policy);
  if (GtkWidget* content = fitted_content(widget);
      content && across_policy == GTK_POLICY_NEVER && down_policy == GTK_POLICY_AUTOMATIC) {
    const Across across = measure_across(widget, content);
    if (across.bar > 0) {
      const auto without_bar = [&](int width) {
        const int content_width = std::max(across.content_least, width - across.box - across.bar);
        return scrolls_at(scrolled, content, content_width) ? width : width - across.bar;
      };
      least = without_bar(least);
      wanted = std::max(least, without_bar(wanted));
    }
  }
  if (minimum) *minimum = least;
  if (natural) *natural = wanted;
}

// The height for a width: the content's height at the width it is given there (the width less
// the scrolled window's box, and less a scroll bar's room when the content scrolls), limited to
// the content heights allowed. GTK's own answers the content's height at its natural width.
void list_scrolled_height_for_width(GtkWidget* widget, int width, int* minimum, int* natural) noexcept {
  int least = 0;
  int wanted = 0;
  scrolled_window_class()->get_preferred_height_for_width(widget, width, &least, &wanted);
  auto* scrolled = GTK_SCROLLED_WINDOW(widget);
  if (GtkWidget* content = fitted_content(widget)) {
    const Across across = measure_across(widget, content);
    int content_width = std::max(across.content_least, width - across.box);
    // A scroll bar that shows narrows the content (GTK shows it once the content, at the whole
    // width, is taller than the scrolled window is given).
    GtkPolicyType across_policy = GTK_POLICY_AUTOMATIC;
    GtkPolicyType down_policy = GTK_POLICY_AUTOMATIC;
    gtk_scrolled_window_get_policy(scrolled, &across_policy, &down_policy);
    if (down_policy == GTK_POLICY_ALWAYS ||
        (down_policy == GTK_POLICY_AUTOMATIC && scrolls_at(scrolled, content, content_width)))
      content_width = std::max(across.content_least, content_width - across.bar);
    int at_any_width = 0;
    gtk_widget_get_preferred_height(content, nullptr, &at_any_width);
    // GTK's natural height holds the content's, limited to the content heights allowed.
    const int lowest = std::max(gtk_scrolled_window_get_min_content_height(scrolled), 0);
    const int most = gtk_scrolled_window_get_max_content_height(scrolled);
    const auto limited = [&](int height) { return std::max(lowest, most >= 0 ? std::min(height, most) : height); };
    wanted = std::max(least, wanted - limited(at_any_width) + limited(height_at(content, content_width)));
  }
  if (minimum) *minimum = least;
  if (natural) *natural = wanted;
}

void list_scrolled_width_for_height(GtkWidget* widget, int, int* minimum, int* natural) noexcept {
  list_scrolled_width(widget, minimum, natural);
}

void list_scrolled_window_class_init(VyxListScrolledWindowClass* klass) {
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->get_preferred_width = list_scrolled_width;
  widget_class->get_preferred_width_for_height = list_scrolled_width_for_height;
  widget_class->get_preferred_height_for_width = list_scrolled_height_for_width;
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
