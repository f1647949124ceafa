/*
 * Builds the surroundings of a whole-program test: a loopback service with the demo pages, private
 * home and work folders, a keyfile of settings and the environment that points a client process at
 * all of them. start() has to come first, because the later switches to a smart card or a real
 * viewer edit the settings file it wrote, and client_env() reads the members they set. Those
 * switches therefore belong before ClientProcess::start(), which takes the environment once.
 * Results come back as requests to the service or as files in the two folders, and waits run the
 * main loop until a condition holds.
 */
#include "tests/e2e/demo_road.hpp"

#include <gio/gunixinputstream.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "common/glib/unique.hpp"
#include "demo/demo_hosts.hpp"
#include "tests/support/main_loop.hpp"

namespace corvanes::e2e::road {

using corvanes::testing::run_until;

namespace {

// Starts with a slash because it is appended directly to the home folder's path.
constexpr const char* kLogFolder = "/.local/share/Ostrel Web Services/Ostrel Corvanes/logs";

// The stream closes on return, so a process started afterwards reads the whole new text and
// nothing of the old one.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The memory stream borrows `bytes` without copying them, so they must outlive the loop. On
// damaged input the test is marked as failed, but what was decompressed up to then is still
// returned.
std::string gunzip(const std::string& bytes) {
  auto compressed = glib::adopt_ref(g_memory_input_stream_new_from_data(bytes.data(), bytes.size(), nullptr));
  auto decompressor = glib::adopt_ref(g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP));
  auto stream = glib::adopt_ref(g_converter_input_stream_new(compressed.get(), G_CONVERTER(decompressor.get())));
  std::string out;
  char buffer[16384];
  for (;;) {
    glib::Unique<GError> error;
    gssize n = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, error.out());
    if (n < 0) {
      ADD_FAILURE() << "a rotated log does not decompress: " << error->message;
      break;
    }
    // Zero is the end of the stream; a read shorter than the buffer is not, so the loop goes on
    // after one.
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

// A stream that failed to open yields an iterator equal to the end iterator, which is how a
// missing file becomes an empty string.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// `out` is left untouched when the program cannot be started, but is filled when it ran and
// failed: a program that prints "x" and exits with 1 gives false with "x" in `out`.
bool run_program(const std::vector<std::string>& args, std::string* out) {
  // These pointers borrow from `args`, and the spawn call needs the closing null.
  std::vector<const char*> argv;
  for (const auto& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  glib::Unique<gchar> output;
  gint status = 0;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                    output.out(), nullptr, &status, nullptr))
    return false;
  if (out) *out = output ? output.get() : "";
  return g_spawn_check_wait_status(status, nullptr);
}

// A failed ASSERT returns from this function only, not from the test that called it, so the caller
// has to check before it goes on. The service is started before the settings are written because
// its port goes into them.
void DemoRoad::start(const demo::DemoPageOptions& options, const std::vector<std::string>& certificate_names) {
  std::vector<std::string> names(demo::kDemoCertificateNames.begin(), demo::kDemoCertificateNames.end());
  if (!certificate_names.empty()) names = certificate_names;
  auto made = demo::RunTimeCertificate::generate(work_.path(), names);
  ASSERT_TRUE(made.ok()) << made.error().message;
  certificate_ = std::move(made.value());
  auto started = demo::LoopbackService::start(certificate_.certificate.get());
  ASSERT_TRUE(started.ok()) << started.error().message;
  service_ = std::move(started.value());
  demo::serve_demo_pages(*service_, options);

  // Made before the settings file, which lies in the first of these folders. Mode 0700 matters for
  // the runtime folder, which is meant to be private to its user.
  for (const char* sub : {"/.config/glib-2.0/settings", "/.local/share", "/.cache", "/run"})
    ASSERT_EQ(g_mkdir_with_parents((home_.path() + sub).c_str(), 0700), 0);
  std::ostringstream settings;
  settings << "[com/ostrel/corvanesclient/service]\nservice-domain='" << demo::kDemoServiceDomain << "'\n\n"
           << "[com/ostrel/corvanesclient/proxy]\ntype='custom'\nproxy-address='127.0.0.1'\nproxy-port="
           << service_->port() << "\n\n"
           << "[com/ostrel/corvanesclient/programs]\nvyxclient='" << FAKE_STREAMING_CHILD << "'\n";
  write_settings(settings.str());
  set_viewer_script("");
}

void DemoRoad::write_settings(const std::string& text) const { write_file(settings_path(), text); }

// A missing module only returns false with the reason, so a test can skip itself; a token script
// that fails also marks the test as failed. Call it after start(), which would overwrite the
// setting added here.
bool DemoRoad::use_smart_card(const std::string& pin, std::string& why) {
  static constexpr const char* kModule = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so";
  if (!g_file_test(kModule, G_FILE_TEST_EXISTS)) {
    why = std::string("no SoftHSM2 module at ") + kModule;
    return false;
  }
  std::string folder = work_ / "card";
  const char* argv[] = {"sh", MAKE_TOKEN_SCRIPT, folder.c_str(), "Demo Card", pin.c_str(), nullptr};
  glib::Unique<GError> error;
  auto process = glib::adopt_ref(
      g_subprocess_newv(argv, static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE), error.out()));
  if (!process || !g_subprocess_wait_check(process.get(), nullptr, error.out())) {
    ADD_FAILURE() << "the token was not made: " << (error ? error->message : "");
    why = "no token";
    return false;
  }
  // Set only once the token exists, since client_env() passes the variable on whenever this path
  // is not empty.
  softhsm_conf_ = folder + "/softhsm2.conf";
  // The programs group is the settings file's last.
  write_settings(settings_file_text() + "pkcs11-module='" + kModule + "'\n");
  return true;
}

// Later calls keep the browser already installed, and with it the addresses it has recorded.
void DemoRoad::install_browser() {
  if (browser_) return;
  auto installed = FakeBrowser::install(FAKE_URL_OPENER, work_.path(), home_ / ".local/share", home_ / ".config");
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  browser_ = std::move(installed.value());
}

corvanes::testing::EnvChanges DemoRoad::client_env() const {
  corvanes::testing::EnvChanges env = {
      {"HOME", home_.path()},
      {"XDG_DATA_HOME", home_ / ".local/share"},
      {"XDG_CONFIG_HOME", home_ / ".config"},
      {"XDG_CACHE_HOME", home_ / ".cache"},
      {"XDG_RUNTIME_DIR", home_ / "run"},
      {"GSETTINGS_SCHEMA_DIR", CORVANES_CLIENT_SCHEMA_DIR},
      {"GSETTINGS_BACKEND", "keyfile"},
      {"NO_AT_BRIDGE", "1"},
      {"WEBKIT_A11Y_BUS_ADDRESS", ""},
      // The web view asks the session bus for the accessibility bus when it starts its web
      // process, even with no accessibility bus for that process, and the session bus then starts
      // one for nothing; an address of its own (where no bus is) answers that question first.
      {"AT_SPI_BUS_ADDRESS", "unix:path=" + home_ / "run/no-accessibility-bus"},
      {"G_MESSAGES_DEBUG", std::nullopt},
      {demo::kDemoCertificateVariable, certificate_.certificate_file},
      {"FAKE_CHILD_SCRIPT", work_ / "viewer.script"},
      {"FAKE_CHILD_RECORD", work_ / "viewer.record"},
      {"FAKE_CHILD_EXIT", "0"},
  };
  // A GLib critical in the client or its viewer is a fault: it ends the program, and the test fails.
  const char* debug = g_getenv("G_DEBUG");
  // An empty G_DEBUG counts as unset, so that the value does not begin with a comma. With
  // "gc-friendly" inherited, the client gets "gc-friendly,fatal-criticals".
  env.emplace_back("G_DEBUG", debug && *debug ? std::string(debug) + ",fatal-criticals" : "fatal-criticals");
  // A control socket path exists only after use_real_viewer(), so it doubles as the sign that the
  // real viewer is in use. GSETTINGS_SCHEMA_DIR is already in the list above, so this relies on
  // the entries being applied in order.
  if (!control_socket_.empty()) {
    // The viewer's settings schemas with the client's; the stand-in's built-in demo, which the
    // test registration turns off for the unit tests.
    env.emplace_back("GSETTINGS_SCHEMA_DIR", std::string(CORVANES_CLIENT_SCHEMA_DIR) + ":" + viewer_schema_dir_);
    env.emplace_back("VYX_STANDIN_DEMO", std::nullopt);
    env.emplace_back("VYX_STANDIN_SCENARIO", std::nullopt);
    env.emplace_back("VYX_STANDIN_CONTROL", control_socket_);
  }
  if (!softhsm_conf_.empty()) {
    env.emplace_back("SOFTHSM2_CONF", softhsm_conf_);
  }
  return env;
}

std::vector<std::string> DemoRoad::client_argv(const std::vector<std::string>& arguments,
                                               const std::string& program) const {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

// Swaps the value in place, which keeps the programs group last for use_smart_card() and keeps a
// module line already added. It needs the exact entry that start() wrote, so it fails the test if
// the settings no longer name the fake viewer.
void DemoRoad::use_real_viewer(const std::string& program, const std::string& schema_dir) {
  std::string settings = settings_file_text();
  const std::string fake = std::string("vyxclient='") + FAKE_STREAMING_CHILD + "'";
  auto at = settings.find(fake);
  ASSERT_NE(at, std::string::npos) << settings;
  settings.replace(at, fake.size(), "vyxclient='" + program + "'");
  write_settings(settings);
  viewer_schema_dir_ = schema_dir;
  // In the private runtime folder, which only the user may enter.
  control_socket_ = home_ / "run/vyx-standin/socket";
}

// Replaces the script but leaves gate files from earlier calls, so a gate once opened stays open
// for the next script too.
void DemoRoad::set_viewer_script(const std::string& script) { write_file(work_ / "viewer.script", script); }

// Only the file's existence counts. The fake viewer polls for this name, so n = 2 makes
// "viewer.script.gate2" and releases the part after the second "@@gate@@"; a gate opened early is
// passed without waiting.
void DemoRoad::open_viewer_gate(int n) const { write_file(work_ / ("viewer.script.gate" + std::to_string(n)), ""); }

std::vector<std::string> DemoRoad::viewer_record() const {
  std::vector<std::string> lines;
  std::istringstream in(file_text(work_ / "viewer.record"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> DemoRoad::steps() const {
  std::vector<std::string> names;
  static constexpr std::string_view kPrefix = "/step?name=";
  // Requests for other paths are skipped, and the name is the rest of the path as it was sent,
  // with nothing decoded: "/step?name=launch" gives "launch".
  for (const auto& request : service_->requests())
    if (request.path.starts_with(kPrefix)) names.push_back(request.path.substr(kPrefix.size()));
  return names;
}

// Searches the whole list at each check, so a step taken before the call counts as well. It cannot
// be used to wait for a second occurrence of the same name.
bool DemoRoad::wait_for_step(const std::string& name, std::chrono::milliseconds limit) const {
  return run_until(
      [&] {
        for (const auto& seen : steps())
          if (seen == name) return true;
        return false;
      },
      limit);
}

std::string DemoRoad::received_message(const std::string& action, const std::string& action_type) const {
  // This is a plain text search, not JSON parsing: the two members must stand next to each other,
  // in this order and without spaces.
  std::string tag = "\"Action\":\"" + action + "\",\"ActionType\":\"" + action_type + "\"";
  for (const auto& text : received())
    if (text.find(tag) != std::string::npos) return text;
  return {};
}

std::string DemoRoad::settings_file_text() const { return file_text(settings_path()); }

// The files come in the order the folder is read, which is not sorted. Without the folder the list
// is empty, and a ".gz" file keeps its full name beside its decompressed text.
std::vector<std::pair<std::string, std::string>> DemoRoad::log_files() const {
  std::vector<std::pair<std::string, std::string>> files;
  std::string folder = home_.path() + kLogFolder;
  glib::Unique<GDir> dir(g_dir_open(folder.c_str(), 0, nullptr));
  if (!dir) return files;
  while (const char* name = g_dir_read_name(dir.get())) {
    // The viewer's own folder (YRP) is not the client's.
    if (!g_file_test((folder + "/" + name).c_str(), G_FILE_TEST_IS_REGULAR)) continue;
    std::string text = file_text(folder + "/" + name);
    if (std::string_view(name).ends_with(".gz")) text = gunzip(text);
    files.emplace_back(name, std::move(text));
  }
  return files;
}

// Returns null, with the test marked as failed, when the program cannot be started. A program that
// starts and then fails shows only through wait_for_exit().
std::unique_ptr<ClientProcess> ClientProcess::start(const DemoRoad& road, const std::vector<std::string>& arguments,
                                                    const std::string& stdout_path, const std::string& stderr_path,
                                                    const std::string& program) {
  auto launcher = corvanes::testing::subprocess_launcher(G_SUBPROCESS_FLAGS_NONE, road.client_env());
  g_subprocess_launcher_set_stdout_file_path(launcher.get(), stdout_path.c_str());
  g_subprocess_launcher_set_stderr_file_path(launcher.get(), stderr_path.c_str());
  std::vector<std::string> argv = road.client_argv(arguments, program);
  std::vector<const char*> words;
  for (const auto& word : argv) words.push_back(word.c_str());
  words.push_back(nullptr);
  glib::Unique<GError> error;
  auto process = glib::adopt_ref(g_subprocess_launcher_spawnv(launcher.get(), words.data(), error.out()));
  if (!process) {
    ADD_FAILURE() << error->message;
    return nullptr;
  }
  std::unique_ptr<ClientProcess> client(new ClientProcess());
  client->process_ = process;
  // The callback gets a bare pointer to the client, so it must have run before that object is
  // gone; the destructor sees to this. `exited_` changes only here, when the main loop runs.
  g_subprocess_wait_async(
      process.get(), client->cancellable_.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Cancelled only by the destructor, which runs this before it ends.
        if (!g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr)) return;
        static_cast<ClientProcess*>(data)->exited_ = true;
      },
      client.get());
  return client;
}

ClientProcess::~ClientProcess() {
  // A client still running is killed and reaped here, so it does not outlive the test that started
  // it.
  if (!exited_) {
    g_subprocess_force_exit(process_.get());
    g_subprocess_wait(process_.get(), nullptr, nullptr);
  }
  // Ends a wait that is still pending, and the drain then lets its callback run while the members
  // it uses still exist.
  g_cancellable_cancel(cancellable_.get());
  corvanes::testing::drain();
}

// A time-out and a death by signal both give no value, and running() tells them apart: it is still
// true after a time-out. A fatal GLib critical ends the client by a signal, so it gives no value,
// whereas a plain exit with 2 gives 2.
std::optional<int> ClientProcess::wait_for_exit(std::chrono::milliseconds limit) {
  if (!run_until([&] { return exited_; }, limit)) return std::nullopt;
  if (!g_subprocess_get_if_exited(process_.get())) return std::nullopt;
  return g_subprocess_get_exit_status(process_.get());
}

void PrivateDisplay::SetUp() {
  glib::Unique<gchar> xvfb(g_find_program_in_path("Xvfb"));
  if (!xvfb) return;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto launcher = glib::adopt_ref(g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
  // The child sees the pipe's write end as descriptor 3, the number given to -displayfd below. The
  // launcher owns this end from here on.
  g_subprocess_launcher_take_fd(launcher.get(), fds[1], 3);
  const char* argv[] = {xvfb.get(),     "-displayfd", "3",   "-screen",  "0",
                        "1280x1024x24", "-nolisten",  "tcp", "-noreset", nullptr};
  glib::Unique<GError> error;
  server_ = glib::adopt_ref(g_subprocess_launcher_spawnv(launcher.get(), argv, error.out()));
  launcher = nullptr;  // closes this process's copy of the write end
  // Wrapped before the check on the server, so that the read end is closed on a failed start too.
  auto pipe_end = glib::adopt_ref(g_unix_input_stream_new(fds[0], TRUE));
  auto display = glib::adopt_ref(g_data_input_stream_new(pipe_end.get()));
  ASSERT_TRUE(server_) << error->message;
  // Xvfb writes its display number once it accepts connections (or ends the pipe on failure).
  glib::Unique<gchar> number(g_data_input_stream_read_line_utf8(display.get(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(number && *number.get()) << "Xvfb did not start";
  // Processes started later inherit this display: a line "99" becomes ":99".
  g_setenv("DISPLAY", (std::string(":") + number.get()).c_str(), TRUE);
}

void PrivateDisplay::TearDown() {
  if (!server_) return;
  // SIGTERM rather than a forced kill lets the X server remove its lock file and socket. The wait
  // then reaps it.
  g_subprocess_send_signal(server_.get(), SIGTERM);
  g_subprocess_wait(server_.get(), nullptr, nullptr);
}

// A reply means that the call was answered, not that the client has ended; wait_for_exit() tells
// that. The call blocks for at most 5000 milliseconds.
void quit_client(const std::string& bus_name) {
  glib::Unique<GError> error;
  auto bus = glib::adopt_ref(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  ASSERT_TRUE(bus) << error->message;
  glib::Unique<GVariant> reply(g_dbus_connection_call_sync(
      bus.get(), bus_name.c_str(), "/com/ostrel/corvanesclient", "org.gtk.Actions", "Activate",
      g_variant_new("(s@av@a{sv})", "quit", g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0),
                    g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
  ASSERT_TRUE(reply) << error->message;
}

}  // namespace corvanes::e2e::road
