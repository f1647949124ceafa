// Display views, render windows and the capture protector.
#include <vyx/vyx.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "internal.hpp"
#include "records.hpp"
#include "scheduler.hpp"
#include "vyx-standin/control.h"

using namespace vyx::standin;

// ---- The drawing widget ---------------------------------------------------------------------

// A drawing area that paints its CSS background and, over it, the remote heads mapped to it,
// each in its colour with its index, fitted into the widget; its CSS name is "VyxDisplayCairo".
typedef struct {
  // Has to stay the first member: GObject treats a pointer to this struct and one to its parent as
  // the same address.
  GtkDrawingArea parent_instance;
  GWeakRef display;             // the display whose heads it shows
  // A pointer because GObject allocates the instance as zeroed memory and runs no C++
  // constructors; init creates the vector and finalize deletes it.
  std::vector<guint32> *heads;  // their indexes; G_MAXUINT32 for every head
} VyxDisplayCairo;
typedef struct {
  GtkDrawingAreaClass parent_class;
} VyxDisplayCairoClass;

static GType vyx_display_cairo_get_type(void);
G_DEFINE_TYPE(VyxDisplayCairo, vyx_display_cairo, GTK_TYPE_DRAWING_AREA)

static void draw_heads(VyxDisplayCairo *self, cairo_t *cr, int width, int height) {
  // Yields a strong reference or null, so the display cannot vanish while its layout and text are
  // fetched. It is released right after, and the layout has a reference of its own to drop.
  auto *display = static_cast<VyxDisplay *>(g_weak_ref_get(&self->display));
  if (!display) return;
  VyxDisplayLayout *layout = vyx_display_get_layout(display);
  const std::string overlay = display_overlay_text(display);
  g_object_unref(display);
  if (!layout) return;
  // The heads shown, and the rectangle that holds them.
  std::vector<std::pair<guint, VyxRect>> shown;
  const guint n = vyx_display_layout_get_n_heads(layout);
  // Goes by the view's list, so heads are painted in that order and later ones cover earlier ones
  // where they overlap. An index beyond the layout matches nothing.
  for (guint32 index : *self->heads) {
    for (guint i = 0; i < n; ++i) {
      if (index != G_MAXUINT32 && index != i) continue;
      VyxRect rect;
      vyx_display_head_get_rect(vyx_display_layout_get_head(layout, i), &rect);
      // Leaving out empty heads also guarantees that the bounds below have a width and height
      // above zero, which the division for the scale relies on.
      if (rect.width > 0 && rect.height > 0) shown.emplace_back(i, rect);
    }
  }
  vyx_display_layout_unref(layout);
  if (shown.empty()) return;
  // The bounds start inverted so that the first head replaces them, and use 64 bits so that
  // position plus size cannot overflow. Heads at x 0 and 1920 with widths 1920 and 1280 give left
  // 0 and right 3200.
  gint64 left = G_MAXINT64, top = G_MAXINT64, right = G_MININT64, bottom = G_MININT64;
  for (const auto &[i, rect] : shown) {
    left = std::min<gint64>(left, rect.x);
    top = std::min<gint64>(top, rect.y);
    right = std::max<gint64>(right, gint64{rect.x} + rect.width);
    bottom = std::max<gint64>(bottom, gint64{rect.y} + rect.height);
  }
  // The smaller ratio fits both directions without distortion: 3200x1080 in a widget of 1600x900
  // gives min(0.5, 0.83) = 0.5. The picture starts at the top left and leaves the rest as
  // background.
  const double scale = std::min(width / double(right - left), height / double(bottom - top));
  for (const auto &[i, rect] : shown) {
    double r, g, b;
    display_head_colour(i, &r, &g, &b);
    // Taking off the bounds' corner moves the leftmost and topmost edges to 0, so a head placed at
    // x -1920 is still visible.
    const double x = (rect.x - left) * scale, y = (rect.y - top) * scale;
    cairo_set_source_rgb(cr, r, g, b);
    cairo_rectangle(cr, x, y, rect.width * scale, rect.height * scale);
    cairo_fill(cr);
    char label[16];
    g_snprintf(label, sizeof label, "%u", i);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_font_size(cr, 24);
    cairo_move_to(cr, x + 8, y + 32);
    cairo_show_text(cr, label);
    cairo_set_font_size(cr, 14);
    cairo_move_to(cr, x + 8, y + 52);
    cairo_show_text(cr, overlay.c_str());
  }
}

// The drawing widgets alive, for redrawing those of a display when a frame comes.
static std::vector<VyxDisplayCairo *> &live_cairo_widgets() {
  // Bare pointers without references: init adds each widget and finalize removes it. There is no
  // lock, so the list belongs to the GTK thread.
  static std::vector<VyxDisplayCairo *> widgets;
  return widgets;
}

void vyx::standin::display_views_queue_draw(VyxDisplay *display) {
  for (VyxDisplayCairo *widget : live_cairo_widgets()) {
    // The strong reference keeps the address valid for the comparison and must be dropped on both
    // outcomes. A widget whose display is gone is passed over.
    auto *shown = static_cast<VyxDisplay *>(g_weak_ref_get(&widget->display));
    if (!shown) continue;
    if (shown == display) gtk_widget_queue_draw(GTK_WIDGET(widget));
    g_object_unref(shown);
  }
}

// The last key or pointer event, shown over the heads. A pointer event goes on to the widget's
// parents; a key is the remote desktop's alone (vyx_display_cairo_key_press).
static void note_input(GtkWidget *widget, const std::string &event) {
  auto *display = static_cast<VyxDisplay *>(
      g_weak_ref_get(&reinterpret_cast<VyxDisplayCairo *>(widget)->display));
  if (!display) return;
  display_note_input(display, event);
  g_object_unref(display);
}

// Every key pressed in the remote desktop goes to the session and ends there: Tab and Shift+Tab
// move through the remote desktop's own fields, not the keyboard focus of the window around it.
// The window's accelerators and mnemonics (F10 to its menu among them) come before the focused
// widget and still work.
static gboolean vyx_display_cairo_key_press(GtkWidget *widget, GdkEventKey *event) {
  // GDK has no name for some key values and returns null, which must not reach the string.
  const char *name = gdk_keyval_name(event->keyval);
  note_input(widget, std::string("key ") + (name ? name : "?"));
  return TRUE;
}

static gboolean vyx_display_cairo_button_press(GtkWidget *widget, GdkEventButton *event) {
  // Key events go to the focused widget, and a drawing area does not take the focus on a click by
  // itself. This relies on init having made the widget focusable.
  gtk_widget_grab_focus(widget);
  note_input(widget, "button " + std::to_string(event->button) + " at " +
                         std::to_string(int(event->x)) + "," + std::to_string(int(event->y)));
  return FALSE;
}

static gboolean vyx_display_cairo_motion(GtkWidget *widget, GdkEventMotion *event) {
  note_input(widget,
             "pointer at " + std::to_string(int(event->x)) + "," + std::to_string(int(event->y)));
  return FALSE;
}

static gboolean vyx_display_cairo_draw(GtkWidget *widget, cairo_t *cr) {
  GtkStyleContext *style = gtk_widget_get_style_context(widget);
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  gtk_render_background(style, cr, 0, 0, width, height);
  draw_heads(reinterpret_cast<VyxDisplayCairo *>(widget), cr, width, height);
  return FALSE;
}

static void vyx_display_cairo_finalize(GObject *object) {
  auto *self = reinterpret_cast<VyxDisplayCairo *>(object);
  auto &live = live_cairo_widgets();
  // Must happen before the instance is freed, or the next display_views_queue_draw would read a
  // dead widget.
  live.erase(std::remove(live.begin(), live.end(), self), live.end());
  g_weak_ref_clear(&self->display);
  delete self->heads;
  // The parent's finalize comes last, since it goes on to free the instance itself.
  G_OBJECT_CLASS(vyx_display_cairo_parent_class)->finalize(object);
}

static void vyx_display_cairo_init(VyxDisplayCairo *self) {
  g_weak_ref_init(&self->display, nullptr);
  self->heads = new std::vector<guint32>();
  live_cairo_widgets().push_back(self);
  // A drawing area does not receive these events unless it asks for them; without the mask the
  // pointer and button handlers would stay silent.
  gtk_widget_add_events(GTK_WIDGET(self),
                        GDK_KEY_PRESS_MASK | GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK);
  gtk_widget_set_hexpand(GTK_WIDGET(self), TRUE);
  gtk_widget_set_vexpand(GTK_WIDGET(self), TRUE);
  gtk_widget_set_can_focus(GTK_WIDGET(self), TRUE);
}

static void vyx_display_cairo_class_init(VyxDisplayCairoClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = vyx_display_cairo_finalize;
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->draw = vyx_display_cairo_draw;
  widget_class->key_press_event = vyx_display_cairo_key_press;
  widget_class->button_press_event = vyx_display_cairo_button_press;
  widget_class->motion_notify_event = vyx_display_cairo_motion;
  gtk_widget_class_set_css_name(widget_class, "VyxDisplayCairo");
}

// ---- Views ----------------------------------------------------------------------------------

struct _VyxDisplayView {
  LiveCount live;
  RefCount refs;
  // Tells the two uses of this struct apart: a view owns a widget and leaves target empty, while a
  // render window has only the target and widget stays null.
  bool render_window = false;
  GtkWidget *widget = nullptr;  // the view's own widget (strong)
  GWeakRef target;              // a render window's widget (weak)

  explicit _VyxDisplayView(bool is_render_window)
      : live(is_render_window ? "VyxRenderWindow" : "VyxDisplayView"),
        render_window(is_render_window) {
    // Initialised for plain views too, because the destructor clears it in both cases.
    g_weak_ref_init(&target, nullptr);
  }
  ~_VyxDisplayView() {
    if (widget) {
      // Removing the widget drops the container's reference, and the view's own goes afterwards,
      // so the widget stays valid throughout. If the container has already let go of it, the
      // parent is null and only the view's reference remains to drop.
      GtkWidget *parent = gtk_widget_get_parent(widget);
      if (parent && GTK_IS_CONTAINER(parent)) gtk_container_remove(GTK_CONTAINER(parent), widget);
      g_object_unref(widget);
    }
    g_weak_ref_clear(&target);
  }
};

namespace vyx::standin {

VyxDisplayView *display_view_ref(VyxDisplayView *view) {
  view->refs.ref();
  return view;
}

void display_view_show(VyxDisplayView *view, gpointer display, const std::vector<guint32> &heads) {
  // A render window draws on the caller's widget: nothing of the stand-in's to paint.
  if (!view || view->render_window || !view->widget) return;
  auto *self = reinterpret_cast<VyxDisplayCairo *>(view->widget);
  // An empty list also detaches the display, so drawing leaves just the background and note_input
  // finds nothing to report to.
  g_weak_ref_set(&self->display, heads.empty() ? nullptr : display);
  *self->heads = heads;
  gtk_widget_queue_draw(view->widget);
}

GtkWidget *display_view_widget(VyxDisplayView *view) {
  if (!view) return nullptr;
  if (!view->render_window) return view->widget;
  auto *widget = static_cast<GtkWidget *>(g_weak_ref_get(&view->target));
  if (widget) g_object_unref(widget);  // borrowed: the caller's widget keeps it alive
  return widget;
}

std::string describe_view(VyxDisplayView *view) {
  if (!view) return "none";
  char text[64];
  // The address tells views of the same kind apart for as long as they live.
  g_snprintf(text, sizeof text, "%s@%p", view->render_window ? "render-window" : "view",
             static_cast<void *>(view));
  return text;
}

}  // namespace vyx::standin

static void view_unref(VyxDisplayView *view) {
  if (view && view->refs.unref()) delete view;
}

G_DEFINE_BOXED_TYPE(VyxDisplayView, vyx_display_view, display_view_ref, view_unref)

VyxDisplayView *vyx_gtk_display_view_new(GtkWidget *parent) {
  g_return_val_if_fail(GTK_IS_CONTAINER(parent), nullptr);
  auto *view = new _VyxDisplayView(false);
  // A new widget starts with a floating reference. Sinking it makes that reference the view's own,
  // and the container adds another, so the widget survives being removed from its parent.
  view->widget = GTK_WIDGET(g_object_ref_sink(g_object_new(vyx_display_cairo_get_type(), nullptr)));
  // A GtkBin holds one child and refuses a second, so the present child is taken out first. Other
  // containers keep their children and gain the view beside them.
  if (GTK_IS_BIN(parent)) {
    GtkWidget *old = gtk_bin_get_child(GTK_BIN(parent));
    if (old) gtk_container_remove(GTK_CONTAINER(parent), old);
  }
  gtk_container_add(GTK_CONTAINER(parent), view->widget);
  gtk_widget_show(view->widget);
  Args args;
  args.object("parent", parent);
  record("vyx_gtk_display_view_new", view, args);
  return view;
}

void vyx_display_view_unref(VyxDisplayView *view) { view_unref(view); }

VyxRenderWindow *vyx_gtk_render_window_new(GtkWidget *widget) {
  g_return_val_if_fail(GTK_IS_WIDGET(widget), nullptr);
  auto *window = new _VyxDisplayView(true);
  // Weak, so the render window does not prolong the life of the caller's widget;
  // display_view_widget returns null once it is gone.
  g_weak_ref_set(&window->target, widget);
  Args args;
  args.object("widget", widget);
  record("vyx_gtk_render_window_new", window, args);
  return window;
}

void vyx_render_window_unref(VyxRenderWindow *window) { view_unref(window); }

// ---- Capture protector ----------------------------------------------------------------------

namespace {

GQuark protect_quark() { return g_quark_from_static_string("vyx-capture-protections"); }

}  // namespace

void vyx_gtk_capture_protector_attach(GtkWidget *window) {
  g_return_if_fail(GTK_IS_WIDGET(window));
  Args args;
  args.object("window", window);
  record("vyx_gtk_capture_protector_attach", window, args);
  // The count is stored in the pointer itself, not in allocated memory. A window never attached
  // has null there, which reads as 0. Attaching twice gives 2 and takes two detaches to undo.
  auto count = GPOINTER_TO_UINT(g_object_get_qdata(G_OBJECT(window), protect_quark()));
  g_object_set_qdata(G_OBJECT(window), protect_quark(), GUINT_TO_POINTER(count + 1));
}

void vyx_gtk_capture_protector_detach(GtkWidget *window) {
  g_return_if_fail(GTK_IS_WIDGET(window));
  Args args;
  args.object("window", window);
  record("vyx_gtk_capture_protector_detach", window, args);
  auto count = GPOINTER_TO_UINT(g_object_get_qdata(G_OBJECT(window), protect_quark()));
  // A detach without a matching attach is ignored. Subtracting from 0 would wrap the unsigned
  // count to its maximum, and the window would then count as protected.
  if (count > 0) g_object_set_qdata(G_OBJECT(window), protect_quark(), GUINT_TO_POINTER(count - 1));
}

gboolean vyx_standin_is_capture_protected(GtkWidget *window) {
  g_return_val_if_fail(GTK_IS_WIDGET(window), FALSE);
  return GPOINTER_TO_UINT(g_object_get_qdata(G_OBJECT(window), protect_quark())) > 0;
}

// The result is borrowed for both kinds of view, so the caller must not unref it and takes a
// reference to keep it longer.
GtkWidget *vyx_standin_display_view_get_widget(VyxDisplayView *view) {
  return display_view_widget(view);
}
