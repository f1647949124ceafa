// bench fullscreen_all_monitors: the streaming window going fullscreen across two monitors,
// against plain GTK doing the same with two plain windows, in one process on the dummy
// multi-monitor X server (Xorg with the dummy driver and openbox), which this program starts and
// stops itself through rig/dummy-xorg, as the tests' fixture does.
//
//  fullscreen_all_monitors (milliseconds, lower is better; goal: ratio at most 1.3): two
//    monitors of 1920x1080 side by side. ours: a streaming window (VyxWindow of a VyxApplication)
//    whose connection viewer holds a connected client of the SDK stand-in, windowed on the first
//    monitor; from activating "win.fullscreen-all-monitors" until the window and the secondary
//    window the viewer opens for the second monitor both report fullscreen (their GDK window
//    state). The stand-in answers the layout request at once. base: a plain GtkWindow of the same
//    size, windowed at the same place; from moving it to the first monitor and asking for
//    fullscreen, and creating a second plain window moved to the second monitor, shown and asked
//    for fullscreen (the viewer creates its secondary window anew each time too), until both
//    report fullscreen. Between runs each side leaves fullscreen and its second window goes.
//
// Runs alternate ours and base, after one unmeasured run of each; each figure is the median of
// its runs. Prints exactly:
//   bench fullscreen_all_monitors ours=<ms> base=<ms> unit=ms ratio=<ours/base>
// or, where the dummy X server cannot run (no Xorg, dummy driver, openbox or xrandr installed, or
// a server that refuses to start for an ordinary user):
//   bench fullscreen_all_monitors skipped: <reason>
// Options: --fullscreen-runs=N (default 31: single runs vary a lot on a shared machine); others
// are ignored. BENCH_FULLSCREEN_VERBOSE=1 prints every run on standard error, with the moments
// ours reached each step.

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "rig/dummy_monitors.hpp"
#include "viewer/src/app/application_id.hpp"
#include "viewer/src/app/object_types.hpp"
#include "viewer/src/app/resources.hpp"
#include "viewer/src/app/vyx_application.hpp"
#include "viewer/src/connection/vyx_connection_viewer.hpp"
#include "viewer/src/monitors/vyx_secondary_window.hpp"
#include "viewer/src/window/vyx_window.hpp"
#include "vyx-standin/control.h"
#include "vyx/client.hpp"
#include "vyx/display.hpp"

namespace {

namespace glib = corvanes::glib;
using Clock = std::chrono::steady_clock;
using corvanes::rig::DummyMonitor;

constexpr const char kName[] = "fullscreen_all_monitors";
const std::vector<DummyMonitor> kMonitors = {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
// How long arranging the monitors waits for the window manager and for GDK, each time.
constexpr std::chrono::seconds kArrangeLimit(30);

bool verbose() { return g_getenv("BENCH_FULLSCREEN_VERBOSE") != nullptr; }

// The private folder and the rig in it, stopped and removed at exit (also after fail()).
struct Rig {
  std::string folder;
  bool started = false;

  std::string rig_folder() const { return folder + "/rig"; }

  // Runs the rig script with `command` ("start", "stop"); its output goes to standard error.
  bool script(const char* command) const {
    const std::string dir = rig_folder();
    const std::string program = DUMMY_XORG_SCRIPT;
    const char* argv[] = {program.c_str(), command, dir.c_str(), nullptr};
    glib::Unique<gchar> out;
    glib::Unique<gchar> err;
    gint status = 0;
    glib::Unique<GError> error;
    const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                  out.out(), err.out(), &status, error.out());
    if (!ran) {
      std::fprintf(stderr, "bench_fullscreen: %s: %s\n", program.c_str(), error->message);
      return false;
    }
    if (verbose() || !g_spawn_check_wait_status(status, nullptr))
      std::fprintf(stderr, "%s%s", out ? out.get() : "", err ? err.get() : "");
    return g_spawn_check_wait_status(status, nullptr);
  }

  void clean_up() {
    if (started) script("stop");
    started = false;
    if (folder.empty()) return;
    const char* argv[] = {"rm", "-rf", folder.c_str(), nullptr};
    g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr);
    folder.clear();
  }
};

Rig& rig() {
  static Rig instance;
  return instance;
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "bench_fullscreen: %s\n", why.c_str());
  std::exit(1);
}

std::string read_text(const std::string& path) {
  glib::Unique<gchar> contents;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), contents.out(), &length, nullptr)) return {};
  return std::string(contents.get(), length);
}

// Starts the rig and points DISPLAY at it; the reason when the rig cannot run here.
std::optional<std::string> start_rig() {
  Rig& r = rig();
  glib::Unique<GError> error;
  glib::Unique<gchar> folder(g_dir_make_tmp("vyx-fullscreen-bench-XXXXXX", error.out()));
  if (!folder) fail(error->message);
  r.folder = folder.get();
  std::atexit([] { rig().clean_up(); });
  r.started = true;
  if (!r.script("start")) fail("the multi-monitor X server did not start");
  if (std::string reason = read_text(r.rig_folder() + "/unavailable"); !reason.empty()) {
    r.started = false;
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    return reason;
  }
  std::string display = read_text(r.rig_folder() + "/display");
  display = display.substr(0, display.find('\n'));
  if (display.empty()) fail("the multi-monitor X server named no display");
  g_setenv("DISPLAY", (":" + display).c_str(), TRUE);
  return std::nullopt;
}

// The process's environment: private folders, in-memory settings, no session bus, the viewer's
// schemas, one scale for every monitor.
void private_environment() {
  const std::string& folder = rig().folder;
  for (const char* sub : {"/home", "/data", "/config", "/cache", "/runtime"})
    g_mkdir_with_parents((folder + sub).c_str(), 0700);
  g_setenv("HOME", (folder + "/home").c_str(), TRUE);
  g_setenv("XDG_DATA_HOME", (folder + "/data").c_str(), TRUE);
  g_setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), TRUE);
  g_setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), TRUE);
  g_setenv("XDG_RUNTIME_DIR", (folder + "/runtime").c_str(), TRUE);
  g_setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + folder + "/no-bus").c_str(), TRUE);
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
  g_setenv("GSETTINGS_SCHEMA_DIR", VYX_VIEWER_SCHEMA_DIR, TRUE);
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  g_setenv("VYX_STANDIN_DEMO", "0", TRUE);
  g_setenv("GDK_BACKEND", "x11", TRUE);
  g_unsetenv("GDK_SCALE");
  g_unsetenv("GDK_DPI_SCALE");
}

// Iterates the main loop until `done()` holds; fails with `what` after 30 seconds.
template <class Done>
void run_until(Done done, const char* what) {
  bool timed_out = false;
  const guint timer = g_timeout_add_seconds(
      30,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
  if (timed_out) fail(std::string("timed out: ") + what);
  g_source_remove(timer);
}

void drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

bool fullscreen(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  return window && (gdk_window_get_state(window) & GDK_WINDOW_STATE_FULLSCREEN);
}

// The index of the monitor that holds most of `widget`, -1 when it has no window.
int monitor_index(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return -1;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, window);
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
    if (gdk_display_get_monitor(display, i) == monitor) return i;
  return -1;
}

// The viewer's shown secondary windows.
std::vector<GtkWidget*> secondary_windows() {
  std::vector<GtkWidget*> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, viewer::monitors::vyx_secondary_window_get_type()) &&
        gtk_widget_get_visible(GTK_WIDGET(l->data)))
      found.push_back(GTK_WIDGET(l->data));
  }
  g_list_free(toplevels);
  return found;
}

// A windowed top-level at (100, 100) on the first monitor that has the focus.
void windowed_and_active(GtkWidget* window, const char* what) {
  gtk_window_move(GTK_WINDOW(window), 100, 100);
  gtk_window_present(GTK_WINDOW(window));
  run_until(
      [&] {
        return gtk_widget_get_mapped(window) && !fullscreen(window) && monitor_index(window) == 0 &&
               gtk_window_is_active(GTK_WINDOW(window));
      },
      what);
  drain();
  // Both sides start from a display server that has nothing left to do.
  gdk_display_sync(gdk_display_get_default());
  drain();
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class Ours {
 public:
  Ours() {
    app_ = glib::new_object<viewer::app::VyxApplication>(viewer::app::vyx_application_get_type(), "application-id",
                                                         "com.ostrel.corvanesclient.bench_fullscreen", "flags",
                                                         G_APPLICATION_NON_UNIQUE | viewer::app::kApplicationFlags,
                                                         "resource-base-path", "/com/ostrel/corvanesclient");
    glib::Unique<GError> error;
    if (!g_application_register(G_APPLICATION(app_.get()), nullptr, error.out()))
      fail(std::string("the application did not register: ") + (error ? error->message : ""));
    client_ = vyx::Client::builder().build();
    vyx_standin_set(client_->raw(), "status", 3, nullptr);
    // The session shows one head of its own until the layout request.
    vyx_standin_set(
        client_->display().raw(), "layout",
        vyx::DisplayLayout::new_({vyx::DisplayHead::new_("primary", vyx::Rect{0, 0, 640, 480}, true, 96)}).raw(),
        nullptr);
    window_ = app_->create_window();
    window_->connection_viewer()->set_high_pixel_density(false);
    window_->connection_viewer()->set_client(client_);
    window_->update_actions();
    window_->update_fullscreen_buttons();
  }

  ~Ours() {
    gtk_widget_destroy(GTK_WIDGET(window_));
    drain();
    app_.reset();
  }

  GtkWidget* window() const { return GTK_WIDGET(window_); }

  void prepare() { windowed_and_active(window(), "the streaming window did not show windowed on the first monitor"); }

  double run() {
    const auto start = Clock::now();
    g_action_group_activate_action(G_ACTION_GROUP(window_), "fullscreen-all-monitors", nullptr);
    // When each step was first seen (for BENCH_FULLSCREEN_VERBOSE).
    double main_ms = 0, created_ms = 0, second_ms = 0;
    run_until(
        [&] {
          const auto others = secondary_windows();
          if (!main_ms && fullscreen(window())) main_ms = ms_since(start);
          if (!created_ms && !others.empty()) created_ms = ms_since(start);
          if (!second_ms && others.size() == 1 && fullscreen(others[0])) second_ms = ms_since(start);
          return main_ms && second_ms;
        },
        "the streaming window did not go fullscreen across both monitors");
    const double ms = ms_since(start);
    if (verbose())
      std::fprintf(stderr,
                   "  ours: main window fullscreen at %.1f ms, secondary window shown at %.1f ms, "
                   "fullscreen at %.1f ms\n",
                   main_ms, created_ms, second_ms);
    const auto others = secondary_windows();
    if (monitor_index(window()) != 0 || monitor_index(others[0]) != 1)
      fail(fmt::format("ours is fullscreen on monitors {} and {}, not 0 and 1", monitor_index(window()),
                       monitor_index(others[0])));
    g_action_group_activate_action(G_ACTION_GROUP(window_), "leave-fullscreen", nullptr);
    run_until([&] { return !fullscreen(window()) && secondary_windows().empty(); },
              "the streaming window did not leave fullscreen");
    return ms;
  }

 private:
  glib::Ref<viewer::app::VyxApplication> app_;
  std::optional<vyx::Client> client_;
  viewer::window::VyxWindow* window_ = nullptr;
};

class Base {
 public:
  Base(int width, int height) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
  }
  ~Base() {
    gtk_widget_destroy(window_);
    drain();
  }

  void prepare() { windowed_and_active(window_, "the plain window did not show windowed on the first monitor"); }

  double run() {
    const auto start = Clock::now();
    gtk_window_move(GTK_WINDOW(window_), kMonitors[0].x, kMonitors[0].y);
    gtk_window_fullscreen(GTK_WINDOW(window_));
    GtkWidget* second = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(second), kMonitors[1].width, kMonitors[1].height);
    gtk_window_move(GTK_WINDOW(second), kMonitors[1].x, kMonitors[1].y);
    gtk_widget_show(second);
    gtk_window_fullscreen(GTK_WINDOW(second));
    run_until([&] { return fullscreen(window_) && fullscreen(second); },
              "the plain windows did not go fullscreen across both monitors");
    const double ms = ms_since(start);
    if (monitor_index(window_) != 0 || monitor_index(second) != 1)
      fail(fmt::format("base is fullscreen on monitors {} and {}, not 0 and 1", monitor_index(window_),
                       monitor_index(second)));
    gtk_window_unfullscreen(GTK_WINDOW(window_));
    gtk_widget_destroy(second);
    run_until([&] { return !fullscreen(window_); }, "the plain window did not leave fullscreen");
    return ms;
  }

 private:
  GtkWidget* window_ = nullptr;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 31;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--fullscreen-runs=", 18) == 0) runs = std::max(1, std::atoi(argv[i] + 18));
  }
  if (std::optional<std::string> reason = start_rig()) {
    std::fprintf(stderr, "bench_fullscreen: the multi-monitor X server is not available: %s\n", reason->c_str());
    std::printf("bench %s skipped: the multi-monitor X server is not available: %s\n", kName,
                reason->substr(0, reason->find('\n')).c_str());
    return 0;
  }
  private_environment();
  if (!viewer::app::register_resource_bundle()) fail("no resource bundle");
  viewer::app::register_template_types();
  if (!gtk_init_check(nullptr, nullptr)) fail("GTK could not start on the multi-monitor X server");
  if (std::string failure = corvanes::rig::arrange_monitors(kMonitors, kArrangeLimit); !failure.empty()) fail(failure);

  {
    Ours ours;
    ours.prepare();
    Base base(gtk_widget_get_allocated_width(ours.window()), gtk_widget_get_allocated_height(ours.window()));
    // One unmeasured run of each: the first creations load what later ones find ready.
    base.prepare();
    base.run();
    ours.prepare();
    ours.run();

    std::vector<double> ours_ms, base_ms;
    for (int i = 0; i < runs; ++i) {
      // Which side goes first alternates.
      for (int side = 0; side < 2; ++side) {
        if ((side == 0) == (i % 2 == 0)) {
          ours.prepare();
          ours_ms.push_back(ours.run());
        } else {
          base.prepare();
          base_ms.push_back(base.run());
        }
      }
      if (verbose()) std::fprintf(stderr, "run %d: ours %.1f ms, base %.1f ms\n", i, ours_ms.back(), base_ms.back());
    }
    const double o = median(ours_ms), b = median(base_ms);
    std::printf("%s\n",
                fmt::format("bench {} ours={:.1f} base={:.1f} unit=ms ratio={:.3f}", kName, o, b, o / b).c_str());
    std::fflush(stdout);
  }
  return 0;
}
