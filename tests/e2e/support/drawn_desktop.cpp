/*
 * Turns what the X display shows into values a test can check: window ids and rectangles parsed
 * from xdotool's text, a pixel copy of the root window, and the share of a rectangle painted in
 * one colour. A window id leads to its ScreenArea, and that area together with a picture goes to
 * the colour functions, which works because both count from the root window's top-left corner.
 * Apart from the list of announced artefact folders nothing is kept between calls, so an area and
 * a picture agree only while the window stays where it is.
 */
#include "tests/e2e/support/drawn_desktop.hpp"

#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/support/subprocess.hpp"

namespace corvanes::testing {
namespace {

// Runs xdotool; its standard output, or none when it failed.
std::optional<std::string> xdotool(const std::vector<std::string>& args) {
  // The array borrows the characters of `args` and must end in a null pointer, so `args` has to
  // stay unchanged until the spawn.
  std::vector<const char*> argv{"xdotool"};
  for (const auto& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  auto launcher = subprocess_launcher(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), {});
  auto process = glib::adopt_ref(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), nullptr));
  if (!process) return std::nullopt;
  gchar* out = nullptr;
  // xdotool answers at once; its own end bounds the wait.
  const bool done = g_subprocess_communicate_utf8(process.get(), nullptr, nullptr, &out, nullptr, nullptr);
  std::string text = out ? out : "";
  g_free(out);
  // The order matters: the exit status may be asked for only after a normal exit, and that only
  // once the process has ended, which a successful communicate ensures.
  if (!done || !g_subprocess_get_if_exited(process.get()) || g_subprocess_get_exit_status(process.get()) != 0)
    return std::nullopt;
  return text;
}

// The stand-in's head colours, in its order (red, green, blue, yellow, magenta, cyan).
constexpr guint8 kHeadColours[][3] = {{0xE0, 0x30, 0x30}, {0x30, 0xC0, 0x40}, {0x30, 0x50, 0xE0},
                                      {0xE0, 0xC0, 0x20}, {0xC0, 0x30, 0xC0}, {0x20, 0xC0, 0xC0}};

}  // namespace

std::vector<std::string> visible_windows(const std::string& class_name) {
  std::vector<std::string> windows;
  auto out = xdotool({"search", "--onlyvisible", "--classname", class_name});
  if (!out) return windows;
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) windows.push_back(line);
  return windows;
}

std::optional<ScreenArea> window_area(const std::string& window) {
  auto out = xdotool({"getwindowgeometry", "--shell", window});
  if (!out) return std::nullopt;
  ScreenArea area;
  int found = 0;
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);) {
    // A line such as "X=-5" splits at index 1 into the name "X" and the value -5; names other than
    // the four below are passed over.
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = line.substr(0, equals);
    const int value = std::atoi(line.c_str() + equals + 1);
    if (name == "X") area.x = value, ++found;
    if (name == "Y") area.y = value, ++found;
    if (name == "WIDTH") area.width = value, ++found;
    if (name == "HEIGHT") area.height = value, ++found;
  }
  // A partial answer counts as no answer, so a caller never gets an area with some fields left at
  // 0.
  if (found != 4) return std::nullopt;
  return area;
}

std::string artefact_folder(const std::string& binary) {
  const char* given = g_getenv("CORVANES_E2E_ARTEFACTS");
  gchar* here = g_get_current_dir();
  // A variable set to the empty string counts as unset; otherwise the folder would begin at the
  // root.
  const std::string base = given && *given ? given : std::string(here) + "/e2e-artefacts";
  g_free(here);
  const std::string folder = base + "/" + binary;
  // Lives as long as the process, so each folder is made and announced once however many tests ask
  // for it.
  static std::vector<std::string> announced;
  if (std::find(announced.begin(), announced.end(), folder) == announced.end()) {
    g_mkdir_with_parents(folder.c_str(), 0700);
    std::printf("Screenshots of %s are kept in %s\n", binary.c_str(), folder.c_str());
    std::fflush(stdout);
    announced.push_back(folder);
  }
  return folder;
}

glib::Ref<GdkPixbuf> screen_picture(const std::string& png_path) {
  if (!gtk_init_check(nullptr, nullptr)) return {};
  GdkWindow* root = gdk_get_default_root_window();
  // What the display shows now, not what this process last heard of it.
  gdk_display_sync(gdk_window_get_display(root));
  auto picture =
      glib::adopt_ref(gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root)));
  if (picture && !png_path.empty()) gdk_pixbuf_save(picture.get(), png_path.c_str(), "png", nullptr, nullptr);
  return picture;
}

double colour_share(GdkPixbuf* picture, const ScreenArea& area, guint8 red, guint8 green, guint8 blue) {
  if (!picture) return 0;
  const int width = gdk_pixbuf_get_width(picture), height = gdk_pixbuf_get_height(picture);
  // The area is cut to the picture so that no pixel outside it is read: x = -10 with width 100 on
  // a wide screen scans columns 0 to 89.
  const int left = std::clamp(area.x, 0, width), right = std::clamp(area.x + area.width, 0, width);
  const int top = std::clamp(area.y, 0, height), bottom = std::clamp(area.y + area.height, 0, height);
  if (right <= left || bottom <= top || area.width <= 0 || area.height <= 0) return 0;
  const int channels = gdk_pixbuf_get_n_channels(picture), stride = gdk_pixbuf_get_rowstride(picture);
  const guint8* pixels = gdk_pixbuf_read_pixels(picture);
  const guint8 colour[3] = {red, green, blue};
  long matching = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      // Rows may be padded, so a row starts at y * stride and not at y * width * channels. A
      // fourth channel is stepped over and not compared.
      const guint8* p = pixels + y * stride + x * channels;
      bool same = true;
      for (int c = 0; c < 3; ++c) same = same && std::abs(int(p[c]) - int(colour[c])) <= 8;
      matching += same;
    }
  }
  // Divides by the whole area, not the cut one, so parts off the screen count as not matching:
  // with 10 of 100 columns outside, the result is at most 0.9. The doubles keep the product from
  // overflowing an int.
  return double(matching) / (double(area.width) * area.height);
}

double head_colour_share(GdkPixbuf* picture, const ScreenArea& area, unsigned head) {
  // Heads past the sixth start again from the first colour: head 7 gives index 1, the same green
  // as head 1.
  const auto& colour = kHeadColours[head % G_N_ELEMENTS(kHeadColours)];
  return colour_share(picture, area, colour[0], colour[1], colour[2]);
}

}  // namespace corvanes::testing
