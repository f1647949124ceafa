#include "rig/dummy_monitors.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/glib/unique.hpp"

// Last: Xlib's macros (Bool, None, Status) would change names in the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace corvanes::rig {
namespace {

// The dummy driver's outputs.
constexpr int kOutputs = 16;

// Iterates the calling thread's default main context (the one it pushed, else the global one)
// until `done()` holds, and answers true; false when `limit` passes first. A short periodic
// wake-up keeps every iteration brief.
template <class Done>
bool iterate_until(Done&& done, std::chrono::milliseconds limit) {
  GMainContext* context = g_main_context_get_thread_default();
  if (!context) context = g_main_context_default();
  GSource* tick = g_timeout_source_new(10);
  g_source_set_callback(
      tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, context);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(context, TRUE);
    held = done();
  }
  g_source_destroy(tick);
  g_source_unref(tick);
  return held;
}

// Runs xrandr with `args` on this process's display; empty on success, else its error output.
std::string xrandr(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = "xrandr";
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  glib::Unique<gchar> out;
  glib::Unique<gchar> err;
  gint status = 0;
  glib::Unique<GError> error;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, out.out(), err.out(), &status,
                    error.out()))
    return std::string("xrandr did not run: ") + error->message;
  if (!g_spawn_check_wait_status(status, nullptr)) {
    std::string command = "xrandr";
    for (const std::string& arg : args) command += " " + arg;
    return command + ": " + (err ? err.get() : "failed");
  }
  return {};
}

std::string mode_name(const DummyMonitor& m) {
  return std::to_string(m.width) + "x" + std::to_string(m.height) + "_test";
}

using Geometry = std::tuple<int, int, int, int>;

std::multiset<Geometry> gdk_geometries() {
  std::multiset<Geometry> out;
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0, n = display ? gdk_display_get_n_monitors(display) : 0; i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle r{};
    gdk_monitor_get_geometry(monitor, &r);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    out.insert({r.x * scale, r.y * scale, r.width * scale, r.height * scale});
  }
  return out;
}

// Whether the server's window manager (openbox, started by dummy-xorg) still runs.
bool window_manager_runs() {
  const char* dir = std::getenv("CORVANES_DUMMY_XORG_DIR");
  if (!dir) return true;
  std::ifstream pid_file(std::string(dir) + "/openbox.pid");
  std::string pid;
  if (!(pid_file >> pid)) return false;
  std::ifstream command_line("/proc/" + pid + "/cmdline");
  std::string text((std::istreambuf_iterator<char>(command_line)), std::istreambuf_iterator<char>());
  return text.find("openbox") != std::string::npos;
}

// Waits (up to `limit`) until the window manager has handled every event before this call: it
// answers a frame-extents request of a new window only after them, and so after a resized screen.
// False when it gave no answer (it may have ended). It asks on an X connection of its own and runs
// no main loop, so this process's windows hear of nothing meanwhile.
bool window_manager_caught_up(std::chrono::milliseconds limit) {
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) return true;
  ::Display* x = XOpenDisplay(DisplayString(GDK_DISPLAY_XDISPLAY(display)));
  if (!x) return false;
  const Window root = DefaultRootWindow(x);
  const Window probe = XCreateSimpleWindow(x, root, 0, 0, 1, 1, 0, 0, 0);
  const Atom extents = XInternAtom(x, "_NET_FRAME_EXTENTS", False);
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = probe;
  request.xclient.message_type = XInternAtom(x, "_NET_REQUEST_FRAME_EXTENTS", False);
  request.xclient.format = 32;
  XSendEvent(x, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
  XFlush(x);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool answered = false;
  while (window_manager_runs() && std::chrono::steady_clock::now() < deadline) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(x, probe, extents, 0, 4, False, AnyPropertyType, &type, &format, &count, &after, &data);
    if (data) XFree(data);
    answered = type != 0;
    if (answered) break;
    g_usleep(10 * 1000);
  }
  XDestroyWindow(x, probe);
  XCloseDisplay(x);
  return answered;
}

// Starts the server's window manager again if it has ended (`dummy-xorg wm`): openbox can crash
// while the screen is resized. Empty on success (or off the dummy server's `exec`), else why not.
std::string keep_window_manager() {
  const char* script = std::getenv("CORVANES_DUMMY_XORG_SCRIPT");
  const char* dir = std::getenv("CORVANES_DUMMY_XORG_DIR");
  if (!script || !dir) return {};
  if (window_manager_runs()) return {};
  const char* argv[] = {script, "wm", dir, nullptr};
  gint status = 0;
  glib::Unique<GError> error;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr,
                    &status, error.out()))
    return std::string("dummy-xorg wm did not run: ") + error->message;
  if (!g_spawn_check_wait_status(status, nullptr)) return "the window manager could not be started again";
  return {};
}

}  // namespace

bool on_dummy_xorg(std::string* reason) {
  if (!std::getenv("CORVANES_DUMMY_XORG")) {
    if (reason) *reason = "not on the dummy multi-monitor X server (run through rig/dummy-xorg exec)";
    return false;
  }
  return true;
}

std::string arrange_monitors(const std::vector<DummyMonitor>& monitors, std::chrono::milliseconds limit) {
  if (monitors.empty() || monitors.size() > kOutputs) return "between 1 and 16 monitors";
  if (std::string failure = keep_window_manager(); !failure.empty()) return failure;
  // Every size is a mode of its own, given to the output that shows it; a mode or an output mode
  // that exists from an earlier arrangement is refused, which is fine.
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const DummyMonitor& m = monitors[i];
    const std::string w = std::to_string(m.width), h = std::to_string(m.height);
    xrandr({"--newmode", mode_name(m), "60", w, w, w, w, h, h, h, h});
    xrandr({"--addmode", "DUMMY" + std::to_string(i), mode_name(m)});
  }
  std::vector<std::string> args;
  for (int i = 0; i < kOutputs; ++i) {
    args.push_back("--output");
    args.push_back("DUMMY" + std::to_string(i));
    if (static_cast<std::size_t>(i) < monitors.size()) {
      const DummyMonitor& m = monitors[static_cast<std::size_t>(i)];
      args.insert(args.end(), {"--mode", mode_name(m), "--pos", std::to_string(m.x) + "x" + std::to_string(m.y)});
    } else {
      args.push_back("--off");
    }
  }
  if (std::string failure = xrandr(args); !failure.empty()) return failure;
  // The dummy driver reports an output connected once it shows a mode, but the server learns that
  // only when it probes the outputs again; GDK skips outputs it believes disconnected.
  if (std::string failure = xrandr({"--query"}); !failure.empty()) return failure;
  // openbox can crash while it handles a resized screen. It is started again before this process's
  // windows hear of the new monitors: what they ask of a window manager that has ended (to leave
  // fullscreen, say) is lost, and the one started after it finds them as they were.
  window_manager_caught_up(limit);
  if (std::string failure = keep_window_manager(); !failure.empty()) return failure;

  int min_x = monitors[0].x, min_y = monitors[0].y;
  for (const DummyMonitor& m : monitors) {
    min_x = std::min(min_x, m.x);
    min_y = std::min(min_y, m.y);
  }
  std::multiset<Geometry> expected;
  for (const DummyMonitor& m : monitors) expected.insert({m.x - min_x, m.y - min_y, m.width, m.height});
  if (!iterate_until([&] { return gdk_geometries() == expected; }, limit)) {
    std::string seen;
    for (const auto& [x, y, width, height] : gdk_geometries())
      seen += " " + std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
              std::to_string(y);
    return "GDK did not report the arranged monitors; it reports (in device pixels):" + seen;
  }
  // The windows have answered the new monitors: the window manager is given the time to handle
  // what they asked, and started again if it ended meanwhile.
  window_manager_caught_up(limit);
  return keep_window_manager();
}

std::string monitor_model(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return {};
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_display_get_default(), window);
  const char* model = monitor ? gdk_monitor_get_model(monitor) : nullptr;
  return model ? model : "";
}

}  // namespace corvanes::rig
