#pragma once

// The keyboard settings' "grab-keyboard-mode" (the schemas' GrabKeyboardMode): who decides whether
// all keys go to the session.

#include <gio/gio.h>

namespace viewer::config {

// The numbers are the schemas' values of the nicks "by-setting", "fullscreen" and "always".
enum class GrabKeyboardMode : gint {
  // The "grab-all-keys" setting decides.
  BySetting = 0,
  // All keys go to the session while a streaming window is fullscreen.
  Fullscreen = 1,
  // All keys always go to the session.
  Always = 2,
};

// The mode stored in `keyboard` (a settings object of the keyboard schema).
inline GrabKeyboardMode grab_keyboard_mode(GSettings* keyboard) {
  return static_cast<GrabKeyboardMode>(g_settings_get_enum(keyboard, "grab-keyboard-mode"));
}

}  // namespace viewer::config
