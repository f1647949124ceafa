#pragma once

// Keyboard and window-manager events as GDK hands them to GTK, for tests that press keys in and
// close their realized toplevels on the test display.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace corvanes::testing {

// A key pressed and released in the realized toplevel `window`, as GDK hands a keyboard event to
// GTK: the keyval with its hardware key code, the modifiers and the seat's keyboard; GTK gives it
// to the window's focus widget. False, with a failure, when the window is not realized or no key
// gives `keyval`.
inline bool press_key(GtkWidget* window, guint keyval, GdkModifierType modifiers = static_cast<GdkModifierType>(0)) {
  GdkWindow* surface = gtk_widget_get_window(window);
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkKeymapKey* keys = nullptr;
  gint n_keys = 0;
  if (!surface || !gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n_keys)) {
    ADD_FAILURE() << "no window or no key for " << gdk_keyval_name(keyval);
    return false;
  }
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(surface));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = modifiers;
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  g_free(keys);
  return true;
}

// The window manager's close of the realized toplevel `window` (its close button): a delete event.
inline void send_close(GtkWidget* window) {
  GdkWindow* surface = gtk_widget_get_window(window);
  if (!surface) {
    ADD_FAILURE() << "the window to close is not realized";
    return;
  }
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(surface));
  event->any.send_event = TRUE;
  gtk_main_do_event(event);
  gdk_event_free(event);
}

}  // namespace corvanes::testing
