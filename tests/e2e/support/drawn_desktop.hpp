#pragma once

// What the whole-program tests see of a viewer's window on their X display: the window's place
// (xdotool), the screen as a picture kept as a test artefact, and whether the SDK stand-in's drawn
// desktop fills the window (the stand-in paints each remote head in a colour of its own).

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <optional>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"

namespace corvanes::testing {

struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The visible top-level windows of the program with this X class name (xdotool search), in
// xdotool's order; empty when there are none or xdotool fails.
std::vector<std::string> visible_windows(const std::string& class_name);
// A window's place on the screen (xdotool getwindowgeometry); none when it has gone.
std::optional<ScreenArea> window_area(const std::string& window);

// The folder where a test binary keeps its artefacts: $CORVANES_E2E_ARTEFACTS/<binary>, else
// e2e-artefacts/<binary> under the working folder (CTest's is the build folder); made on first
// use, and its path printed once on standard output.
std::string artefact_folder(const std::string& binary);

// The whole X screen (DISPLAY) as a picture, saved as PNG at `png_path` when that is not empty;
// null when GTK cannot open the display.
glib::Ref<GdkPixbuf> screen_picture(const std::string& png_path);

// The part (0 to 1) of `area`'s pixels in `picture` that show the stand-in's colour of remote
// head `head` (0 red, 1 green, 2 blue, ...).
double head_colour_share(GdkPixbuf* picture, const ScreenArea& area, unsigned head);

// The part (0 to 1) of `area`'s pixels in `picture` within 8 of each channel of the colour
// `red`, `green`, `blue`: a blend of two pictures (a page fading in over another) is not.
double colour_share(GdkPixbuf* picture, const ScreenArea& area, guint8 red, guint8 green, guint8 blue);

}  // namespace corvanes::testing
