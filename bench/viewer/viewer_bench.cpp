// bench viewer_start, bench viewer_rss: the streaming viewer's start-up and its memory once its
// first window shows, against another remote-desktop viewer of the desktop (remote-viewer,
// showing its "Connection details" window); bench viewer_connect: the viewer's road from start to
// a streaming session, against the least a program on the same SDK does for it. All on a private
// Xvfb display and session bus that this program starts (and stops) itself.
//
//  viewer_start (milliseconds, lower is better; goal: ratio at most 0.8): from starting the
//    process until its first top-level window is mapped on the display. ours: vyxclient without
//    a target; base: remote-viewer without arguments. Each run gets a fresh HOME.
//  viewer_rss (MiB, lower is better; goal: ratio at most 1.0): the program's resident memory at
//    that moment.
//  viewer_connect (milliseconds, lower is better; goal: ratio at most 1.3): from starting the
//    process with a complete target (host, port, session and token) on a scenario of the SDK
//    stand-in that answers at once, until its "Streaming" success status line. ours: vyxclient
//    with a connection URI; base: minimal_connect_client (this folder), a GTK program linked
//    with the stand-in and the binding that opens a window, connects one client through
//    vyx::ClientBuilder and writes that one status line once connected.
//
// Runs alternate ours and base; each figure is the median of its runs. Prints exactly:
//   bench viewer_start ours=<ms> base=<ms> unit=ms ratio=<ours/base>
//   bench viewer_rss ours=<MiB> base=<MiB> unit=MiB ratio=<ours/base>
//   bench viewer_connect ours=<ms> base=<ms> unit=ms ratio=<ours/base>
// Options: --runs=N (default 9); --only=viewer_connect (or viewer_start, which gives both start
// figures) runs one of the two measurements; others are ignored. BENCH_VIEWER_VERBOSE=1 prints every run on
// standard error; BENCH_VIEWER_KEEP=1 keeps the runs' homes (their logs) in /tmp.

#include <X11/Xlib.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <glib/gstdio.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "bench_viewer: %s\n", why.c_str());
  std::exit(1);
}

bool verbose() { return g_getenv("BENCH_VIEWER_VERBOSE") != nullptr; }

std::string read_line(GInputStream* stream) {
  GDataInputStream* data = g_data_input_stream_new(stream);
  gchar* line = g_data_input_stream_read_line_utf8(data, nullptr, nullptr, nullptr);
  std::string result = line ? line : "";
  g_free(line);
  g_object_unref(data);
  return result;
}

struct Session {
  std::string folder;
  GSubprocess* xvfb = nullptr;
  GSubprocess* bus = nullptr;

  ~Session() {
    for (GSubprocess* process : {bus, xvfb}) {
      if (!process) continue;
      g_subprocess_send_signal(process, SIGTERM);
      g_subprocess_wait(process, nullptr, nullptr);
      g_object_unref(process);
    }
    if (!folder.empty()) {
      // Best effort: the runs' homes are small.
      if (g_getenv("BENCH_VIEWER_KEEP")) return;
      const std::string command = "rm -rf '" + folder + "'";
      if (std::system(command.c_str()) != 0) {
      }
    }
  }
};

void start_session(Session& s) {
  GError* error = nullptr;
  gchar* folder = g_dir_make_tmp("vyx-viewer-bench-XXXXXX", &error);
  if (!folder) fail(error->message);
  s.folder = folder;
  g_free(folder);
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
  g_setenv("VYX_STANDIN_DEMO", "0", TRUE);

  int fds[2];
  if (pipe(fds) != 0) fail("no pipe");
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  g_subprocess_launcher_take_fd(launcher, fds[1], 3);
  const char* xvfb[] = {"Xvfb",         "-displayfd", "3",   "-screen",  "0",
                        "1920x1080x24", "-nolisten",  "tcp", "-noreset", nullptr};
  s.xvfb = g_subprocess_launcher_spawnv(launcher, xvfb, &error);
  g_object_unref(launcher);  // closes our copy of the write end
  if (!s.xvfb) fail(std::string("Xvfb: ") + error->message);
  GInputStream* display_stream = g_unix_input_stream_new(fds[0], TRUE);
  const std::string display = read_line(display_stream);
  g_object_unref(display_stream);
  if (display.empty()) fail("Xvfb did not start");
  g_setenv("DISPLAY", (":" + display).c_str(), TRUE);

  const char* dbus[] = {"dbus-daemon", "--session", "--nofork", "--print-address", nullptr};
  s.bus = g_subprocess_newv(
      dbus, static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), &error);
  if (!s.bus) fail(std::string("dbus-daemon: ") + error->message);
  const std::string address = read_line(g_subprocess_get_stdout_pipe(s.bus));
  if (address.empty()) fail("dbus-daemon did not start");
  g_setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
}

double rss_mib(GSubprocess* process) {
  const char* pid = g_subprocess_get_identifier(process);
  if (!pid) return 0;
  std::ifstream status(std::string("/proc/") + pid + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

struct Run {
  double start_ms = 0;
  double rss_mib = 0;
};

// A launcher whose programs get `home` as a fresh HOME with their XDG folders below it, standard
// error silenced and standard output as `stdout_flag` says.
GSubprocessLauncher* launcher_in_fresh_home(const std::string& home, GSubprocessFlags stdout_flag) {
  for (const char* sub : {"", "/data", "/config", "/cache", "/runtime"})
    g_mkdir_with_parents((home + sub).c_str(), 0700);
  GSubprocessLauncher* launcher =
      g_subprocess_launcher_new(static_cast<GSubprocessFlags>(stdout_flag | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  g_subprocess_launcher_setenv(launcher, "HOME", home.c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", (home + "/data").c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "XDG_CONFIG_HOME", (home + "/config").c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "XDG_CACHE_HOME", (home + "/cache").c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "XDG_RUNTIME_DIR", (home + "/runtime").c_str(), TRUE);
  return launcher;
}

// Starts `argv` with a fresh HOME and waits (at most 60 s) for its first top-level window to be
// mapped; then reads its resident memory and stops it.
Run measure(Session& s, const std::vector<std::string>& argv, int index) {
  Display* x = XOpenDisplay(nullptr);
  if (!x) fail("cannot open the display");
  const Window root = DefaultRootWindow(x);
  XSelectInput(x, root, SubstructureNotifyMask);
  XSync(x, False);

  const std::string home = s.folder + "/run-" + std::to_string(index);
  GSubprocessLauncher* launcher = launcher_in_fresh_home(home, G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  const auto started = Clock::now();
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
  g_object_unref(launcher);
  if (!process) fail(argv[0] + ": " + error->message);

  std::optional<Clock::time_point> mapped;
  const auto deadline = started + std::chrono::seconds(60);
  while (!mapped && Clock::now() < deadline) {
    while (!mapped && XPending(x)) {
      XEvent event;
      XNextEvent(x, &event);
      if (event.type == MapNotify && event.xmap.event == root && !event.xmap.override_redirect) mapped = Clock::now();
    }
    if (mapped) break;
    pollfd fd{ConnectionNumber(x), POLLIN, 0};
    poll(&fd, 1, 20);
  }
  Run run;
  if (!mapped) fail(argv[0] + " showed no window within 60 s");
  run.start_ms = std::chrono::duration<double, std::milli>(*mapped - started).count();
  run.rss_mib = rss_mib(process);
  if (verbose()) std::fprintf(stderr, "  %s pid %s\n", argv[0].c_str(), g_subprocess_get_identifier(process));
  g_subprocess_send_signal(process, SIGTERM);
  g_subprocess_wait(process, nullptr, nullptr);
  g_object_unref(process);
  XCloseDisplay(x);
  return run;
}

// The demo session of the scenario that answers at once: any host, one session, its token.
constexpr const char kConnectHost[] = "desk.bench.test";
constexpr const char kConnectPort[] = "4172";
constexpr const char kConnectSession[] = "desk-1";
constexpr const char kConnectToken[] = "bench-token";
constexpr const char kStreamingLine[] = R"(streaming-process-msg:{"version":"1.0","message_type":"Streaming")";

// Starts `argv` with a fresh HOME and the scenario, and waits (at most 60 s) for its "Streaming"
// status line on standard output; the milliseconds from the start to that line.
double measure_connect(Session& s, const std::vector<std::string>& argv, const std::string& scenario, int index) {
  const std::string home = s.folder + "/connect-" + std::to_string(index);
  GSubprocessLauncher* launcher = launcher_in_fresh_home(home, G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  g_subprocess_launcher_setenv(launcher, "VYX_STANDIN_SCENARIO", scenario.c_str(), TRUE);
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  const auto started = Clock::now();
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
  g_object_unref(launcher);
  if (!process) fail(argv[0] + ": " + error->message);

  const int out = g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(g_subprocess_get_stdout_pipe(process)));
  std::optional<Clock::time_point> streaming;
  std::string pending;
  const auto deadline = started + std::chrono::seconds(60);
  bool ended = false;
  while (!streaming && !ended && Clock::now() < deadline) {
    pollfd fd{out, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(out, buffer, sizeof buffer);
    if (got <= 0) {
      ended = got == 0 || errno != EINTR;
      continue;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; !streaming && (end = pending.find('\n')) != std::string::npos;) {
      if (pending.compare(0, std::strlen(kStreamingLine), kStreamingLine) == 0) streaming = Clock::now();
      pending.erase(0, end + 1);
    }
  }
  if (!streaming) fail(argv[0] + " wrote no Streaming line within 60 s");
  if (verbose()) std::fprintf(stderr, "  %s pid %s\n", argv[0].c_str(), g_subprocess_get_identifier(process));
  g_subprocess_send_signal(process, SIGTERM);
  g_subprocess_wait(process, nullptr, nullptr);
  g_object_unref(process);
  return std::chrono::duration<double, std::milli>(*streaming - started).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 9;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(1, std::atoi(argv[i] + 7));
    if (std::strncmp(argv[i], "--only=", 7) == 0) only = argv[i] + 7;
  }
  const bool start_figures = only.empty() || only == "viewer_start" || only == "viewer_rss";
  const bool connect_figure = only.empty() || only == "viewer_connect";
  std::string base;
  if (start_figures) {
    gchar* base_program = g_find_program_in_path("remote-viewer");
    if (!base_program) fail("remote-viewer is not installed (bench/run installs virt-viewer)");
    base = base_program;
    g_free(base_program);
  }
  g_setenv("GSETTINGS_SCHEMA_DIR", VYX_VIEWER_SCHEMA_DIR, TRUE);

  Session session;
  start_session(session);
  if (start_figures) {
    std::vector<double> ours_start, base_start, ours_rss, base_rss;
    for (int i = 0; i < runs; ++i) {
      // Each run its own first window: the viewer holds its application id only while it runs.
      Run ours = measure(session, {VYXCLIENT_PATH}, 2 * i);
      Run theirs = measure(session, {base}, 2 * i + 1);
      if (verbose())
        std::fprintf(stderr, "run %d: ours %.1f ms %.1f MiB, base %.1f ms %.1f MiB\n", i, ours.start_ms, ours.rss_mib,
                     theirs.start_ms, theirs.rss_mib);
      ours_start.push_back(ours.start_ms);
      base_start.push_back(theirs.start_ms);
      ours_rss.push_back(ours.rss_mib);
      base_rss.push_back(theirs.rss_mib);
    }
    const double os = median(ours_start), bs = median(base_start), om = median(ours_rss), bm = median(base_rss);
    std::printf(
        "%s\n",
        fmt::format("bench viewer_start ours={:.1f} base={:.1f} unit=ms ratio={:.3f}", os, bs, os / bs).c_str());
    std::printf("%s\n",
                fmt::format("bench viewer_rss ours={:.1f} base={:.1f} unit=MiB ratio={:.3f}", om, bm, om / bm).c_str());
  }
  if (connect_figure) {
    const std::string scenario = session.folder + "/connect-scenario.json";
    if (!g_file_set_contents(
            scenario.c_str(),
            fmt::format(R"({{"sessions": [{{"id": "{}", "auth-token": "{}"}}]}})", kConnectSession, kConnectToken)
                .c_str(),
            -1, nullptr))
      fail("cannot write the scenario");
    const std::string uri =
        fmt::format("https://{}:{}?authtoken={}#{}", kConnectHost, kConnectPort, kConnectToken, kConnectSession);
    std::vector<double> ours_connect, base_connect;
    for (int i = 0; i < runs; ++i) {
      const double ours = measure_connect(session, {VYXCLIENT_PATH, uri}, scenario, 2 * i);
      const double theirs = measure_connect(
          session, {MINIMAL_CONNECT_CLIENT_PATH, kConnectHost, kConnectPort, kConnectSession, kConnectToken}, scenario,
          2 * i + 1);
      if (verbose()) std::fprintf(stderr, "connect run %d: ours %.1f ms, base %.1f ms\n", i, ours, theirs);
      ours_connect.push_back(ours);
      base_connect.push_back(theirs);
    }
    const double oc = median(ours_connect), bc = median(base_connect);
    std::printf(
        "%s\n",
        fmt::format("bench viewer_connect ours={:.1f} base={:.1f} unit=ms ratio={:.3f}", oc, bc, oc / bc).c_str());
  }
  return 0;
}
