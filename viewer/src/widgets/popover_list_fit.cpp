#include "viewer/src/widgets/popover_list_fit.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

#include "common/glib/connect.hpp"
#include "common/glib/weak_ref.hpp"

namespace viewer::widgets {
namespace {

namespace glib = corvanes::glib;

struct ListFit {
  glib::WeakRef<GtkMenuButton> button;
  glib::WeakRef<GtkScrolledWindow> list;
  int most = 0;
  // The popover's height with a list of no height: what it shows around the list. Measured at
  // each opening.
  std::optional<int> around;
  // The window whose layout refits the list, and whether a refit waits for the main loop.
  glib::WeakRef<GtkWidget> window;
  bool refit_pending = false;
};

// The height that the window of `button` has for the popover: from the button's edge to the
// window's content edge on the side where the popover opens. None while the button is in no
// window or has no place in it.
std::optional<int> room_for_popover(GtkWidget* button, GtkPopover* popover) {
  GtkWidget* window = gtk_widget_get_toplevel(button);
  if (!gtk_widget_is_toplevel(window) || !GTK_IS_WINDOW(window)) return std::nullopt;
  int button_x = 0;
  int button_y = 0;
  if (!gtk_widget_translate_coordinates(button, window, 0, 0, &button_x, &button_y)) return std::nullopt;
  // The window's own content ends where its child does (a client-side decorated window draws
  // its frame and shadow beyond).
  int bottom = gtk_widget_get_allocated_height(window);
  if (GtkWidget* content = gtk_bin_get_child(GTK_BIN(window)); content && gtk_widget_get_visible(content)) {
    GtkAllocation area;
    gtk_widget_get_allocation(content, &area);
    bottom = area.y + area.height;
  }
  switch (gtk_popover_get_position(popover)) {
    case GTK_POS_BOTTOM:
      return bottom - (button_y + gtk_widget_get_allocated_height(button));
    case GTK_POS_TOP:
      return button_y;
    default:
      return bottom;
  }
}

// What `widget`'s own box (CSS margin, border and padding) takes of its height.
int vertical_box(GtkWidget* widget) {
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  const GtkStateFlags state = gtk_style_context_get_state(style);
  GtkBorder margin{};
  GtkBorder border{};
  GtkBorder padding{};
  gtk_style_context_get_margin(style, state, &margin);
  gtk_style_context_get_border(style, state, &border);
  gtk_style_context_get_padding(style, state, &padding);
  return margin.top + margin.bottom + border.top + border.bottom + padding.top + padding.bottom;
}

// The popover's natural height at its natural width.
int natural_height(GtkWidget* popover) {
  int width = 0;
  gtk_widget_get_preferred_width(popover, nullptr, &width);
  int height = 0;
  gtk_widget_get_preferred_height_for_width(popover, width, nullptr, &height);
  return height;
}

// Sets the list's most to what the room allows; with `measure`, measures first what the popover
// shows around the list. A most that does not change leaves the layout alone.
void refit(ListFit& fit, bool measure) {
  auto button = fit.button.lock();
  auto list = fit.list.lock();
  if (!button || !list) return;
  GtkPopover* popover = gtk_menu_button_get_popover(button.get());
  if (!popover) return;
  const std::optional<int> room = room_for_popover(GTK_WIDGET(button.get()), popover);
  if (!room) {
    gtk_scrolled_window_set_max_content_height(list.get(), fit.most);
    return;
  }
  if (measure || !fit.around) {
    // With no content height allowed the popover holds the list's scrolled window at that
    // window's own least height (its scroll bar's length may make it more than its frame).
    gtk_scrolled_window_set_max_content_height(list.get(), 0);
    int list_width = 0;
    gtk_widget_get_preferred_width(GTK_WIDGET(list.get()), nullptr, &list_width);
    int list_height = 0;
    gtk_widget_get_preferred_height_for_width(GTK_WIDGET(list.get()), list_width, nullptr, &list_height);
    fit.around = natural_height(GTK_WIDGET(popover)) - list_height + vertical_box(GTK_WIDGET(list.get()));
  }
  const int most = fit.most >= 0 ? fit.most : std::numeric_limits<int>::max();
  gtk_scrolled_window_set_max_content_height(list.get(), std::clamp(*room - *fit.around, 0, most));
}

// Refits the list whenever `window` is laid out while the popover shows (the window was
// resized, the button moved); connected once per window.
void follow_window(const std::shared_ptr<ListFit>& fit) {
  auto button = fit->button.lock();
  auto list = fit->list.lock();
  if (!button || !list) return;
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(button.get()));
  if (!gtk_widget_is_toplevel(window)) return;
  if (auto followed = fit->window.lock(); followed && followed.get() == window) return;
  fit->window = glib::WeakRef<GtkWidget>(window);
  glib::connect(window, "size-allocate", list.get(), [fit, window](GtkAllocation*) {
    auto button = fit->button.lock();
    if (!button || gtk_widget_get_toplevel(GTK_WIDGET(button.get())) != window) return;
    GtkPopover* popover = gtk_menu_button_get_popover(button.get());
    if (!popover || !gtk_widget_get_mapped(GTK_WIDGET(popover)) || fit->refit_pending) return;
    // After this layout: a change of the list's most queued while its window is being laid out
    // would be lost.
    fit->refit_pending = true;
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        +[](gpointer data) -> gboolean {
          ListFit& pending = **static_cast<std::shared_ptr<ListFit>*>(data);
          pending.refit_pending = false;
          refit(pending, false);
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<ListFit>(fit), +[](gpointer data) { delete static_cast<std::shared_ptr<ListFit>*>(data); });
  });
}

}  // namespace

void keep_popover_list_in_window(GtkMenuButton* button, GtkScrolledWindow* list) {
  GtkPopover* popover = gtk_menu_button_get_popover(button);
  if (!popover || !list) return;
  auto fit = std::make_shared<ListFit>();
  fit->button = glib::WeakRef<GtkMenuButton>(button);
  fit->list = glib::WeakRef<GtkScrolledWindow>(list);
  fit->most = gtk_scrolled_window_get_max_content_height(list);
  glib::connect(popover, "map", list, [fit] {
    refit(*fit, true);
    follow_window(fit);
  });
}

}  // namespace viewer::widgets
