#include "tests/e2e/support/private_display.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <string_view>

#include "common/glib/unique.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/subprocess.hpp"

namespace corvanes::testing {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(20);

// Whether openbox has announced itself on the root window of `display`.
bool window_manager_present(const std::string& display) {
  const char* argv[] = {"xprop", "-display", display.c_str(), "-root", "_NET_SUPPORTING_WM_CHECK", nullptr};
  glib::Unique<gchar> out;
  gint status = 0;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                    out.out(), nullptr, &status, nullptr))
    return false;
  return out && std::string_view(out.get()).find("window id") != std::string_view::npos;
}

// In the child, before it runs the server: SIGTERM when the thread that started it ends, which
// is the test's main thread, so the server goes with the test process however that ends.
void ends_with_parent(gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }

}  // namespace

PrivateDisplay& PrivateDisplay::get() {
  static PrivateDisplay display;
  return display;
}

PrivateDisplay::PrivateDisplay() {
  const char* given = g_getenv("CORVANES_E2E_GIVEN_DISPLAY");
  if (given && std::string_view(given) == "1") {
    const char* display = g_getenv("DISPLAY");
    if (display && *display)
      name_ = display;
    else
      why_ = "CORVANES_E2E_GIVEN_DISPLAY=1 without a DISPLAY";
    return;
  }
  start();
}

void PrivateDisplay::start() {
  int fds[2];
  if (pipe(fds) != 0) {
    why_ = "no pipe";
    return;
  }
  // Neither server holds the test's own output: CTest reads that until its end, so a test process
  // that died without stopping them would otherwise be reported only at its time limit. They also
  // end with the test process (ends_with_parent).
  auto launcher = subprocess_launcher(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), {});
  g_subprocess_launcher_set_child_setup(launcher.get(), ends_with_parent, nullptr, nullptr);
  g_subprocess_launcher_take_fd(launcher.get(), fds[1], 3);
  const char* xvfb[] = {"Xvfb",         "-displayfd", "3",   "-screen",  "0",
                        "1920x1080x24", "-nolisten",  "tcp", "-noreset", nullptr};
  xvfb_ = g_subprocess_launcher_spawnv(launcher.get(), xvfb, nullptr);
  // The launcher keeps the writing end until it goes; the reader must see the end of the pipe
  // when Xvfb fails.
  launcher.reset();
  if (!xvfb_) {
    close(fds[0]);
    why_ = "Xvfb did not start";
    return;
  }
  std::string number;
  char c;
  // Xvfb writes the number once it listens; bounded by the test's own time-out.
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    why_ = "Xvfb gave no display number";
    return;
  }
  const std::string display = ":" + number;
  auto wm_launcher = subprocess_launcher(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
      {{"DISPLAY", display}});
  g_subprocess_launcher_set_child_setup(wm_launcher.get(), ends_with_parent, nullptr, nullptr);
  const char* openbox[] = {"openbox", "--sm-disable", nullptr};
  openbox_ = g_subprocess_launcher_spawnv(wm_launcher.get(), openbox, nullptr);
  if (!openbox_) {
    why_ = "openbox did not start";
    return;
  }
  // The window manager is up once it announces itself on the root window.
  if (!run_until([&] { return window_manager_present(display); }, kStartLimit)) {
    why_ = "openbox did not take the display";
    return;
  }
  name_ = display;
}

PrivateDisplay::~PrivateDisplay() {
  for (GSubprocess* process : {openbox_, xvfb_}) {
    if (!process) continue;
    g_subprocess_send_signal(process, SIGTERM);
    g_subprocess_wait(process, nullptr, nullptr);
    g_object_unref(process);
  }
}

}  // namespace corvanes::testing
