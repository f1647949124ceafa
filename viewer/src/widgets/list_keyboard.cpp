#include "viewer/src/widgets/list_keyboard.hpp"

#include <utility>

#include "common/glib/connect.hpp"
#include "common/glib/weak_ref.hpp"

namespace viewer::widgets {
namespace {

namespace glib = corvanes::glib;

constexpr const char kStateKey[] = "vyx-list-keyboard";

struct ListKeyboard {
  ListKeyboardOptions options;
  // The row that last held the focus, compared only (never followed: it may be gone), and its
  // place in the list.
  GtkWidget* focused_row = nullptr;
  int focused_index = -1;
  // The row with the focus went and nothing has the focus since: the place to give it back.
  bool focus_lost = false;
  int lost_index = -1;
};

ListKeyboard* state_of(GtkListBox* list) {
  return static_cast<ListKeyboard*>(g_object_get_data(G_OBJECT(list), kStateKey));
}

GtkWidget* window_focus(GtkWidget* widget) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  return GTK_IS_WINDOW(toplevel) ? gtk_window_get_focus(GTK_WINDOW(toplevel)) : nullptr;
}

// Whether the keyboard focus of `list`'s window is inside `widget` (or is it).
bool holds_focus(GtkWidget* widget) {
  GtkWidget* focus = window_focus(widget);
  return focus && (focus == widget || gtk_widget_is_ancestor(focus, widget));
}

GtkListBoxRow* focusable_row_at(GtkListBox* list, int index) {
  GtkListBoxRow* row = gtk_list_box_get_row_at_index(list, index);
  return row && gtk_widget_is_visible(GTK_WIDGET(row)) && gtk_widget_get_sensitive(GTK_WIDGET(row)) &&
                 gtk_widget_get_can_focus(GTK_WIDGET(row))
             ? row
             : nullptr;
}

// The row at `index`, else the nearest one before it; none in an empty list.
GtkListBoxRow* row_near(GtkListBox* list, int index) {
  int last = -1;
  while (gtk_list_box_get_row_at_index(list, last + 1)) ++last;
  for (int i = index > last ? last : index; i >= 0; --i)
    if (GtkListBoxRow* row = focusable_row_at(list, i)) return row;
  for (int i = index + 1; i <= last; ++i)
    if (GtkListBoxRow* row = focusable_row_at(list, i)) return row;
  return nullptr;
}

// Gives a lost focus back; `final`: the list will not be filled later, so an empty one hands it
// to the fallback.
void give_focus_back(GtkListBox* list, bool final) {
  ListKeyboard* state = state_of(list);
  if (!state || !state->focus_lost) return;
  GtkWidget* focus = window_focus(GTK_WIDGET(list));
  if (focus && gtk_widget_is_drawable(focus)) {
    // The user (or the program) has put the focus somewhere meanwhile.
    state->focus_lost = false;
    return;
  }
  if (gtk_widget_is_drawable(GTK_WIDGET(list))) {
    if (GtkListBoxRow* row = row_near(list, state->lost_index)) {
      state->focus_lost = false;
      gtk_widget_grab_focus(GTK_WIDGET(row));
      return;
    }
  }
  if (!final) return;
  state->focus_lost = false;
  if (gtk_widget_is_drawable(GTK_WIDGET(list)) && gtk_widget_get_can_focus(GTK_WIDGET(list))) {
    gtk_widget_grab_focus(GTK_WIDGET(list));
    return;
  }
  GtkWidget* fallback = state->options.fallback ? state->options.fallback() : nullptr;
  if (fallback && gtk_widget_is_drawable(fallback)) gtk_widget_grab_focus(fallback);
}

// Tab and Shift+Tab in the list: inside the focused row first; out of the list after it.
// Returns whether the focus moved; sets `*decided` when the list's own handling must not run.
bool tab(GtkListBox* list, GtkDirectionType direction, bool* decided) {
  ListKeyboard* state = state_of(list);
  GtkWidget* row = gtk_container_get_focus_child(GTK_CONTAINER(list));
  if (row && holds_focus(row)) {
    *decided = true;
    return gtk_widget_child_focus(row, direction);
  }
  // Coming into the list: the row last left, else the first.
  GtkListBoxRow* target = row_near(list, state && state->focused_index >= 0 ? state->focused_index : 0);
  if (!target) return false;
  *decided = true;
  gtk_widget_grab_focus(GTK_WIDGET(target));
  return true;
}

}  // namespace

void keep_keyboard_in_list(GtkListBox* list, ListKeyboardOptions options) {
  auto* state = new ListKeyboard{std::move(options)};
  g_object_set_data_full(G_OBJECT(list), kStateKey, state,
                         [](gpointer data) { delete static_cast<ListKeyboard*>(data); });

  // The row that holds the focus, and its place.
  glib::connect(list, "set-focus-child", list, [list](GtkWidget* child) {
    ListKeyboard* s = state_of(list);
    if (!s || !child || !GTK_IS_LIST_BOX_ROW(child)) return;
    s->focused_row = child;
    s->focused_index = gtk_list_box_row_get_index(GTK_LIST_BOX_ROW(child));
    s->focus_lost = false;
  });
  // A row goes: when it held the focus and took it along, the focus comes back to the list.
  glib::connect(list, "remove", list, [list](GtkWidget* removed) {
    ListKeyboard* s = state_of(list);
    if (!s) return;
    // (The place is the one the row had when it took the focus: a list emptied before a new
    // listing loses the rows above it first.)
    if (removed != s->focused_row) return;
    s->focused_row = nullptr;
    GtkWidget* focus = window_focus(GTK_WIDGET(list));
    if (focus && gtk_widget_is_drawable(focus)) return;
    if (!s->focus_lost) s->lost_index = s->focused_index;
    s->focus_lost = true;
    // After the list box's own change (a bound model removes and adds rows in one go). A list
    // its owner fills again waits for that when no row is left.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          glib::WeakRef<GtkListBox>* weak = static_cast<glib::WeakRef<GtkListBox>*>(data);
          if (auto alive = weak->lock()) {
            ListKeyboard* current = state_of(alive.get());
            give_focus_back(alive.get(), current && !current->options.refilled_by_owner);
          }
          return G_SOURCE_REMOVE;
        },
        new glib::WeakRef<GtkListBox>(list),
        [](gpointer data) { delete static_cast<glib::WeakRef<GtkListBox>*>(data); });
  });
  if (state->options.tab_leaves_the_list) {
    g_signal_connect(list, "focus",
                     G_CALLBACK(+[](GtkWidget* widget, GtkDirectionType direction, gpointer) -> gboolean {
                       if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) return FALSE;
                       bool decided = false;
                       const bool moved = tab(GTK_LIST_BOX(widget), direction, &decided);
                       // Not moved inside: the focus leaves the list (the list box's own handler
                       // would take it to the next row).
                       if (decided) g_signal_stop_emission_by_name(widget, "focus");
                       return moved;
                     }),
                     nullptr);
  }
}

void rows_listed_again(GtkListBox* list) { give_focus_back(list, true); }

}  // namespace viewer::widgets
