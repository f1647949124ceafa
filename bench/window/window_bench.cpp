// bench bridge_round_trip, bench client_start: the main window's page bridge and start-up,
// each against the least a WebKitGTK program does for the same, in one run on a private Xvfb
// display and session bus that this program starts (and stops) itself.
//
//  bridge_round_trip (microseconds per round trip, lower is better): the page posts a request
//    envelope, the client reads it, finds the page-action handler, which answers through
//    send_to_web_page, and the page's onMessage posts the next request; many round trips per
//    run. ours: a real MirelWindow with a handler installed for the request's action; base: a
//    bare web view whose script-message handler runs onMessage with the posted text straight
//    back. Both show the same page under the same https host through the same local proxy, each
//    in its own web process, and both run their round trips at the same time, so that they see
//    the same conditions of this shared machine at every moment.
//
//  client_start (milliseconds, lower is better): from starting the process until the first
//    page's load event has been reported to the local service. ours: corvanesclient with a
//    saved registration whose web-client address is that page; base: a minimal WebKitGTK
//    window (minimal_webkit_window) loading the same address through the same proxy.
//
//  client_rss (MiB, lower is better; goal: ratio at most 1.1): the resident memory of the client
//    idle on the demo service's web client page, its own process and the web processes it
//    started together. ours: corvanesclient-demo (the client with the demo trust switch) with a
//    saved registration of the demo service; base: minimal_webkit_window on the same page, the
//    same https host through the same kind of local proxy. Each side has a service of its own,
//    so that each knows when its page is up; both run at the same time.
//
//  client_idle_wakeups (wake-ups per second, lower is better; goal: ratio at most 1.0): the
//    context switches of all threads of the same two idle programs over ten seconds (every
//    wake-up of a sleeping thread is one), their web processes not counted.
//
// client_start runs alternate ours and base. Each figure is the median of its runs. Prints
// exactly:
//   bench bridge_round_trip ours=<us> base=<us> unit=us ratio=<ours/base>
//   bench client_start ours=<ms> base=<ms> unit=ms ratio=<ours/base>
//   bench client_rss ours=<MiB> base=<MiB> unit=MiB ratio=<ours/base>
//   bench client_idle_wakeups ours=<per s> base=<per s> unit=wakeups/s ratio=<ours/base>
// (the last two only in builds with corvanesclient-demo, -DCORVANES_DEMO_TRUST=ON).
// Options: --bridge-runs=N (default 41), --round-trips=N per bridge run (default 200),
// --start-runs=N (default 9), --idle-runs=N (default 3), --idle-seconds=N (default 10); others
// are ignored.
// BENCH_WINDOW_VERBOSE=1 prints every run on standard error.

#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/src/actions/action_handler.hpp"
#include "client/src/app/resources.hpp"
#include "client/src/config/settings_schemas.hpp"
#include "client/src/window/mirel_window.hpp"
#include "client/src/window/mirel_window_bridge.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/unique.hpp"
#include "demo/loopback_service.hpp"
#include "demo/run_time_certificate.hpp"
#include "protocol/rtc_channel_message.hpp"
#ifdef CORVANESCLIENT_DEMO_PATH
#include "demo/demo_hosts.hpp"
#include "demo/demo_pages.hpp"
#endif

namespace {

using namespace corvanes;
using Clock = std::chrono::steady_clock;

constexpr const char* kBenchHost = "bench.client.corvanes.example";
constexpr const char* kStartAddress = "http://start.client.corvanes.example/start";

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "bench_window: %s\n", message.c_str());
  std::exit(1);
}

// Iterates the main context until `done()` holds; false when `timeout` passes first.
template <class Done>
bool run_until(Done done, guint timeout_seconds = 60) {
  bool timed_out = false;
  guint timer = g_timeout_add_seconds(
      timeout_seconds,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
  if (!timed_out) g_source_remove(timer);
  return done();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// --- the private display, bus and folders ----------------------------------------------------------

struct Private {
  std::string folder;
  glib::Ref<GSubprocess> xvfb;
  glib::Ref<GSubprocess> bus;

  ~Private() {
    for (auto* process : {bus.get(), xvfb.get()})
      if (process) {
        g_subprocess_send_signal(process, SIGTERM);
        g_subprocess_wait(process, nullptr, nullptr);
      }
    if (!folder.empty()) {
      const char* argv[] = {"rm", "-rf", folder.c_str(), nullptr};
      auto rm = glib::adopt_ref(g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, nullptr));
      if (rm) g_subprocess_wait(rm.get(), nullptr, nullptr);
    }
  }
};

std::string read_line(GInputStream* stream) {
  auto data = glib::adopt_ref(g_data_input_stream_new(stream));
  glib::Unique<gchar> line(g_data_input_stream_read_line_utf8(data.get(), nullptr, nullptr, nullptr));
  return line ? line.get() : "";
}

void start_private_session(Private& p) {
  glib::Unique<GError> error;
  glib::Unique<gchar> folder(g_dir_make_tmp("corvanes-bench-XXXXXX", error.out()));
  if (!folder) fail(error->message);
  p.folder = folder.get();
  for (const char* sub : {"/home", "/data", "/config", "/cache", "/runtime"})
    g_mkdir_with_parents((p.folder + sub).c_str(), 0700);
  g_setenv("HOME", (p.folder + "/home").c_str(), TRUE);
  g_setenv("XDG_DATA_HOME", (p.folder + "/data").c_str(), TRUE);
  g_setenv("XDG_CONFIG_HOME", (p.folder + "/config").c_str(), TRUE);
  g_setenv("XDG_CACHE_HOME", (p.folder + "/cache").c_str(), TRUE);
  g_setenv("XDG_RUNTIME_DIR", (p.folder + "/runtime").c_str(), TRUE);
  g_setenv("GSETTINGS_SCHEMA_DIR", CORVANES_CLIENT_SCHEMA_DIR, TRUE);
  g_setenv("NO_AT_BRIDGE", "1", TRUE);

  // Xvfb reports its display number on a pipe.
  int fds[2];
  if (pipe(fds) != 0) fail("no pipe");
  auto launcher = glib::adopt_ref(g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
  g_subprocess_launcher_take_fd(launcher.get(), fds[1], 3);
  const char* xvfb[] = {"Xvfb",         "-displayfd", "3",   "-screen",  "0",
                        "1280x1024x24", "-nolisten",  "tcp", "-noreset", nullptr};
  p.xvfb = glib::adopt_ref(g_subprocess_launcher_spawnv(launcher.get(), xvfb, error.out()));
  if (!p.xvfb) fail(std::string("Xvfb: ") + error->message);
  launcher = nullptr;  // closes our copy of the write end
  auto display_stream = glib::adopt_ref(g_unix_input_stream_new(fds[0], TRUE));
  std::string display = read_line(display_stream.get());
  if (display.empty()) fail("Xvfb did not start");
  g_setenv("DISPLAY", (":" + display).c_str(), TRUE);

  const char* dbus[] = {"dbus-daemon", "--session", "--nofork", "--print-address", nullptr};
  p.bus = glib::adopt_ref(g_subprocess_newv(
      dbus, static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
      error.out()));
  if (!p.bus) fail(std::string("dbus-daemon: ") + error->message);
  std::string address = read_line(g_subprocess_get_stdout_pipe(p.bus.get()));
  if (address.empty()) fail("dbus-daemon did not start");
  g_setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
}

// --- bridge_round_trip -----------------------------------------------------------------------------

std::string bench_page() {
  // A request of the page's usual size, with characters the reply has to carry intact.
  return R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Bench page</title></head><body>
<script>
"use strict";
const text = "It's C:\\path\\file - " + "x".repeat(160);
const request = JSON.stringify({Version: "1.0", Action: "GET_PLATFORM_DETAILS", ActionType: "REQUEST", Payload: text});
const done = JSON.stringify({Version: "1.0", Action: "DISCONNECT", ActionType: "REQUEST", Payload: "done"});
let remaining = 0;
const post = function (t) { window.webkit.messageHandlers.MirelBrowserCall.postMessage(t); };
window.BrowserMirelCall = {
  onMessage: function (reply) {
    if (--remaining > 0) post(request);
    else post(done);
  }
};
window.runRoundTrips = function (n) { remaining = n; post(request); };
</script>
</body></html>
)html";
}

// When each side's last round trip ended.
std::optional<Clock::time_point> g_ours_done;
std::optional<Clock::time_point> g_base_done;

class EchoHandler final : public actions::ActionHandler {
 public:
  void handle(const protocol::RTCChannelMessage& message, actions::PageWindow& window) override {
    const std::string* text = message.payload.get_if<std::string>();
    auto reply = protocol::make_response(
        message.action, protocol::Payload{protocol::ActionFailure{"Echo", "0", text ? *text : std::string()}});
    window.send_to_web_page(serialize_rtc_channel_message(reply).as_str());
  }
};

class DoneHandler final : public actions::ActionHandler {
 public:
  void handle(const protocol::RTCChannelMessage&, actions::PageWindow&) override { g_ours_done = Clock::now(); }
};

// The baseline's script-message handler: the posted text straight back to onMessage.
void echo_straight_back(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
  glib::Unique<gchar> text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
  if (!text) return;
  if (std::strstr(text.get(), "\"DISCONNECT\"")) {
    g_base_done = Clock::now();
    return;
  }
  std::string script = "window.BrowserMirelCall.onMessage('";
  for (const char* c = text.get(); *c; ++c) {
    if (*c == '\\' || *c == '\'') script.push_back('\\');
    script.push_back(*c);
  }
  script += "');";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Starts both sides' round trips together and returns their times per round trip (ours, base),
// in microseconds. Which side starts first alternates with `ours_first`.
std::pair<double, double> time_round_trips(WebKitWebView* ours, WebKitWebView* base, int round_trips, bool ours_first) {
  g_ours_done.reset();
  g_base_done.reset();
  std::string start = "window.runRoundTrips(" + std::to_string(round_trips) + ");";
  auto t0 = Clock::now();
  for (WebKitWebView* view : ours_first ? std::array{ours, base} : std::array{base, ours})
    webkit_web_view_evaluate_javascript(view, start.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!run_until([] { return g_ours_done && g_base_done; })) fail("the round trips did not finish");
  auto per_trip = [&](Clock::time_point end) {
    return std::chrono::duration<double, std::micro>(end - t0).count() / round_trips;
  };
  return {per_trip(*g_ours_done), per_trip(*g_base_done)};
}

bool page_loaded(WebKitWebView* view) {
  const char* title = webkit_web_view_get_title(view);
  return !webkit_web_view_is_loading(view) && title && std::strcmp(title, "Bench page") == 0;
}

void bridge_round_trip(demo::LoopbackService& service, int runs, int round_trips) {
  auto proxy = glib::open_settings(config::settings::kProxySchema);
  g_settings_set_string(proxy.get(), config::settings::kProxyAddress, "127.0.0.1");
  g_settings_set_value(proxy.get(), config::settings::kProxyPort, g_variant_new_uint16(service.port()));
  g_settings_set_enum(proxy.get(), config::settings::kProxyType, 2);
  auto registration = glib::open_settings(config::settings::kRegistrationDetailsSchema);
  std::string address = std::string("https://") + kBenchHost + "/bench";
  g_settings_set_string(registration.get(), config::settings::kWebClientUrl, address.c_str());
  g_settings_set_string(registration.get(), config::settings::kRegistrationCode, "BENCH");

  actions::set_action_handler_factory("GET_PLATFORM_DETAILS", [] { return std::make_unique<EchoHandler>(); });
  actions::set_action_handler_factory("DISCONNECT", [] { return std::make_unique<DoneHandler>(); });
  auto ours = glib::new_object<window::MirelWindow>(window::mirel_window_get_type());
  WebKitWebView* ours_view = ours->web_view();

  // The baseline: the same web context (proxy, trust), one handler.
  auto manager = glib::adopt_ref(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler(manager.get(), "MirelBrowserCall");
  GtkWidget* base_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(base_window), 1024, 768);
  auto* base_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(),
                                                 "user-content-manager", manager.get(), nullptr));
  g_signal_connect(manager.get(), "script-message-received::MirelBrowserCall", G_CALLBACK(echo_straight_back),
                   base_view);
  gtk_container_add(GTK_CONTAINER(base_window), GTK_WIDGET(base_view));
  gtk_widget_show_all(base_window);
  webkit_web_view_load_uri(base_view, (address + "?registrationCode=BENCH").c_str());

  if (!run_until([&] { return page_loaded(ours_view) && page_loaded(base_view); }))
    fail("the bench pages did not load");
  // Warm both up.
  time_round_trips(ours_view, base_view, round_trips, true);

  std::vector<double> ours_us, base_us;
  for (int run = 0; run < runs; ++run) {
    auto [o, b] = time_round_trips(ours_view, base_view, round_trips, run % 2 == 0);
    ours_us.push_back(o);
    base_us.push_back(b);
  }
  gtk_widget_destroy(GTK_WIDGET(ours.get()));
  gtk_widget_destroy(base_window);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  if (g_getenv("BENCH_WINDOW_VERBOSE"))
    for (int run = 0; run < runs; ++run)
      std::fprintf(stderr, "round trip run %d: ours %.1f base %.1f\n", run, ours_us[run], base_us[run]);
  double o = median(ours_us), b = median(base_us);
  std::printf("bench bridge_round_trip ours=%.1f base=%.1f unit=us ratio=%.3f\n", o, b, o / b);
  std::fflush(stdout);
}

// --- client_start ----------------------------------------------------------------------------------

std::string start_page() {
  return R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Start page</title></head><body>
<script>window.addEventListener("load", function () { fetch("/loaded", {method: "POST"}); });</script>
</body></html>
)html";
}

// The settings of the started programs: a keyfile in the private config folder.
void write_start_settings(const Private& p, guint16 port) {
  std::string folder = p.folder + "/config/glib-2.0/settings";
  g_mkdir_with_parents(folder.c_str(), 0700);
  std::string content =
      "[com/ostrel/corvanesclient/registrationdetails]\n"
      "webclient-url='" +
      std::string(kStartAddress) +
      "'\n"
      "registration-code='START'\n\n"
      "[com/ostrel/corvanesclient/proxy]\n"
      "type='custom'\nproxy-address='127.0.0.1'\nproxy-port=" +
      std::to_string(port) + "\n";
  g_file_set_contents((folder + "/keyfile").c_str(), content.c_str(), -1, nullptr);
}

double time_start(demo::LoopbackService& service, const std::vector<std::string>& argv) {
  service.clear_records();
  auto launcher = glib::adopt_ref(g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
  g_subprocess_launcher_setenv(launcher.get(), "GSETTINGS_BACKEND", "keyfile", TRUE);
  std::vector<const char*> words;
  for (const auto& word : argv) words.push_back(word.c_str());
  words.push_back(nullptr);
  glib::Unique<GError> error;
  auto t0 = Clock::now();
  auto process = glib::adopt_ref(g_subprocess_launcher_spawnv(launcher.get(), words.data(), error.out()));
  if (!process) fail(error->message);
  bool loaded = run_until([&] {
    for (const auto& r : service.requests())
      if (r.path == "/loaded") return true;
    return false;
  });
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  g_subprocess_send_signal(process.get(), SIGTERM);
  g_subprocess_wait(process.get(), nullptr, nullptr);
  if (!loaded) fail(argv.front() + " did not load its first page");
  return ms;
}

void client_start(const Private& p, demo::LoopbackService& service, int runs) {
  write_start_settings(p, service.port());
  std::vector<std::string> ours = {CORVANESCLIENT_PATH};
  std::vector<std::string> base = {MINIMAL_WEBKIT_WINDOW_PATH, std::string(kStartAddress) + "?registrationCode=START",
                                   service.address()};
  // Warm the file cache for both.
  time_start(service, ours);
  time_start(service, base);
  std::vector<double> ours_ms, base_ms;
  for (int run = 0; run < runs; ++run) {
    ours_ms.push_back(time_start(service, ours));
    base_ms.push_back(time_start(service, base));
  }
  if (g_getenv("BENCH_WINDOW_VERBOSE"))
    for (int run = 0; run < runs; ++run)
      std::fprintf(stderr, "start run %d: ours %.1f base %.1f\n", run, ours_ms[run], base_ms[run]);
  double o = median(ours_ms), b = median(base_ms);
  std::printf("bench client_start ours=%.1f base=%.1f unit=ms ratio=%.3f\n", o, b, o / b);
  std::fflush(stdout);
}

// --- client_rss, client_idle_wakeups ---------------------------------------------------------------

#ifdef CORVANESCLIENT_DEMO_PATH

std::string read_text(const std::string& path) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return {};
  std::string text(contents, length);
  g_free(contents);
  return text;
}

// The number after "<key>:" in a /proc status text; 0 without it.
long long status_value(const std::string& status, const std::string& key) {
  auto at = status.find("\n" + key + ":");
  if (at == std::string::npos) return 0;
  return std::atoll(status.c_str() + at + key.size() + 2);
}

std::vector<std::string> task_ids(const std::string& pid) {
  std::vector<std::string> ids;
  std::string folder = "/proc/" + pid + "/task";
  if (GDir* dir = g_dir_open(folder.c_str(), 0, nullptr)) {
    while (const char* name = g_dir_read_name(dir)) ids.emplace_back(name);
    g_dir_close(dir);
  }
  return ids;
}

// The process and all its descendants.
std::vector<std::string> process_tree(const std::string& pid) {
  std::vector<std::string> tree = {pid};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (const std::string& task : task_ids(tree[i])) {
      std::string children = read_text("/proc/" + tree[i] + "/task/" + task + "/children");
      for (char* word = std::strtok(children.data(), " \n"); word; word = std::strtok(nullptr, " \n"))
        tree.emplace_back(word);
    }
  return tree;
}

double tree_rss_mib(const std::string& pid) {
  long long kib = 0;
  for (const std::string& member : process_tree(pid))
    kib += status_value("\n" + read_text("/proc/" + member + "/status"), "VmRSS");
  return static_cast<double>(kib) / 1024.0;
}

long long context_switches(const std::string& pid) {
  long long total = 0;
  for (const std::string& task : task_ids(pid)) {
    std::string status = "\n" + read_text("/proc/" + pid + "/task/" + task + "/status");
    total += status_value(status, "voluntary_ctxt_switches") + status_value(status, "nonvoluntary_ctxt_switches");
  }
  return total;
}

void run_for(guint milliseconds) {
  bool over = false;
  guint timer = g_timeout_add(
      milliseconds,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &over);
  while (!over) g_main_context_iteration(nullptr, TRUE);
  (void)timer;
}

bool saw_step(const demo::LoopbackService& service, const std::string& name) {
  for (const auto& r : service.requests())
    if (r.path == "/step?name=" + name) return true;
  return false;
}

glib::Ref<GSubprocess> spawn_quiet(const std::vector<std::string>& argv,
                                   const std::vector<std::pair<const char*, std::string>>& env) {
  auto launcher = glib::adopt_ref(g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
  for (const auto& [name, value] : env) g_subprocess_launcher_setenv(launcher.get(), name, value.c_str(), TRUE);
  std::vector<const char*> words;
  for (const auto& word : argv) words.push_back(word.c_str());
  words.push_back(nullptr);
  glib::Unique<GError> error;
  auto process = glib::adopt_ref(g_subprocess_launcher_spawnv(launcher.get(), words.data(), error.out()));
  if (!process) fail(argv.front() + ": " + error->message);
  return process;
}

void stop(GSubprocess* process) {
  g_subprocess_send_signal(process, SIGTERM);
  g_subprocess_wait(process, nullptr, nullptr);
}

double ratio(double ours, double base) {
  if (base > 0) return ours / base;
  return ours > 0 ? HUGE_VAL : 1.0;
}

void client_idle(const Private& p, int runs, int idle_seconds) {
  std::string folder = p.folder + "/demo-certificate";
  g_mkdir_with_parents(folder.c_str(), 0700);
  std::vector<std::string> names(demo::kDemoCertificateNames.begin(), demo::kDemoCertificateNames.end());
  auto certificate = demo::RunTimeCertificate::generate(folder, names);
  if (!certificate) fail(certificate.error().message);
  auto ours_started = demo::LoopbackService::start(certificate->certificate.get());
  auto base_started = demo::LoopbackService::start(certificate->certificate.get());
  if (!ours_started || !base_started) fail("no demo service");
  demo::LoopbackService& ours_service = *ours_started.value();
  demo::LoopbackService& base_service = *base_started.value();
  demo::DemoPageOptions options;
  options.start_on_click = true;
  demo::serve_demo_pages(ours_service, options);
  demo::serve_demo_pages(base_service, options);

  std::string settings_folder = p.folder + "/config/glib-2.0/settings";
  g_mkdir_with_parents(settings_folder.c_str(), 0700);
  std::string settings = fmt::format(
      "[com/ostrel/corvanesclient/registrationdetails]\nwebclient-url='https://{}/'\nregistration-code='BENCH'\n\n"
      "[com/ostrel/corvanesclient/service]\nservice-domain='{}'\n\n"
      "[com/ostrel/corvanesclient/proxy]\ntype='custom'\nproxy-address='127.0.0.1'\nproxy-port={}\n",
      demo::kWebClientHost, demo::kDemoServiceDomain, ours_service.port());
  g_file_set_contents((settings_folder + "/keyfile").c_str(), settings.c_str(), -1, nullptr);

  std::vector<std::string> ours_argv = {CORVANESCLIENT_DEMO_PATH};
  std::vector<std::pair<const char*, std::string>> ours_env = {
      {"GSETTINGS_BACKEND", "keyfile"}, {demo::kDemoCertificateVariable, certificate->certificate_file}};
  std::vector<std::string> base_argv = {MINIMAL_WEBKIT_WINDOW_PATH, demo::demo_web_client_address("BENCH"),
                                        base_service.address(), certificate->certificate_file};

  std::vector<double> ours_mib, base_mib, ours_wakeups, base_wakeups;
  for (int run = 0; run < runs; ++run) {
    ours_service.clear_records();
    base_service.clear_records();
    auto ours = spawn_quiet(ours_argv, ours_env);
    auto base = spawn_quiet(base_argv, {});
    bool up = run_until([&] { return saw_step(ours_service, "platform-details") && saw_step(base_service, "loaded"); });
    if (!up) {
      stop(ours.get());
      stop(base.get());
      fail("the demo page did not come up in both programs");
    }
    // Let both settle before the figures.
    run_for(2000);
    std::string ours_pid = g_subprocess_get_identifier(ours.get());
    std::string base_pid = g_subprocess_get_identifier(base.get());
    ours_mib.push_back(tree_rss_mib(ours_pid));
    base_mib.push_back(tree_rss_mib(base_pid));
    long long ours_before = context_switches(ours_pid), base_before = context_switches(base_pid);
    run_for(static_cast<guint>(idle_seconds) * 1000);
    ours_wakeups.push_back(static_cast<double>(context_switches(ours_pid) - ours_before) / idle_seconds);
    base_wakeups.push_back(static_cast<double>(context_switches(base_pid) - base_before) / idle_seconds);
    stop(ours.get());
    stop(base.get());
  }
  if (g_getenv("BENCH_WINDOW_VERBOSE"))
    for (int run = 0; run < runs; ++run)
      std::fprintf(stderr, "idle run %d: ours %.1f MiB %.1f/s base %.1f MiB %.1f/s\n", run, ours_mib[run],
                   ours_wakeups[run], base_mib[run], base_wakeups[run]);
  double o = median(ours_mib), b = median(base_mib);
  std::printf("bench client_rss ours=%.1f base=%.1f unit=MiB ratio=%.3f\n", o, b, ratio(o, b));
  o = median(ours_wakeups);
  b = median(base_wakeups);
  std::printf("bench client_idle_wakeups ours=%.1f base=%.1f unit=wakeups/s ratio=%.3f\n", o, b, ratio(o, b));
  std::fflush(stdout);
}

#endif

int option(int argc, char** argv, const char* name, int fallback) {
  std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
      return std::max(1, std::atoi(argv[i] + prefix.size()));
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  int bridge_runs = option(argc, argv, "bridge-runs", 41);
  int round_trips = option(argc, argv, "round-trips", 200);
  int start_runs = option(argc, argv, "start-runs", 9);
  int idle_runs = option(argc, argv, "idle-runs", 3);
  int idle_seconds = option(argc, argv, "idle-seconds", 10);

  Private session;
  start_private_session(session);
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
  if (!gtk_init_check(nullptr, nullptr)) fail("no display");
  if (!app::register_resource_bundle()) fail("no resource bundle");

  auto certificate = demo::RunTimeCertificate::generate(session.folder, {"*.client.corvanes.example"});
  if (!certificate) fail(certificate.error().message);
  auto started = demo::LoopbackService::start(certificate->certificate.get());
  if (!started) fail(started.error().message);
  demo::LoopbackService& service = *started.value();
  service.set_page("/bench", bench_page());
  service.set_page("/start", start_page());
  // Trusted in this process only, for the bridge's https page.
  webkit_web_context_allow_tls_certificate_for_host(webkit_web_context_get_default(), certificate->certificate.get(),
                                                    kBenchHost);

  bridge_round_trip(service, bridge_runs, round_trips);
  client_start(session, service, start_runs);
#ifdef CORVANESCLIENT_DEMO_PATH
  client_idle(session, idle_runs, idle_seconds);
#else
  (void)idle_runs;
  (void)idle_seconds;
  std::fprintf(stderr,
               "bench_window: client_rss and client_idle_wakeups need corvanesclient-demo "
               "(-DCORVANES_DEMO_TRUST=ON)\n");
#endif
  return 0;
}
