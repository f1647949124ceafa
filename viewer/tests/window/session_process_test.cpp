// The whole viewer program on a session the SDK stand-in plays: what the client program reads on
// the viewer's standard output from the first connection to a lost connection, and a new
// security-key PIN typed at the keyboard. The binary runs on a private session bus
// (dbus-run-session with private-bus.conf) and on an X display of its own (Xvfb with openbox): on
// the display the other tests share, their windows could cover the prompt whose pixels it reads.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "protocol/corvane_interface.hpp"
#include "tests/e2e/support/drawn_desktop.hpp"
#include "tests/e2e/support/private_display.hpp"
#include "tests/e2e/support/viewer_harness.hpp"
#include "tests/support/files.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/picture_wait.hpp"
#include "tests/support/temp_folder.hpp"

// Last: Xlib's macros (Bool, None, Status) would change names in the headers above.
#include <gdk/gdkx.h>

namespace {

namespace protocol = corvanes::protocol;
using corvanes::testing::file_text;
using corvanes::testing::PrivateDisplay;
using corvanes::testing::run_until;
using corvanes::testing::StatusLine;
using corvanes::testing::TempFolder;
using corvanes::testing::ViewerHarness;

// The session is lost (reason 4, a transport error) when the test says so over the control
// socket, once it has read what it needs while the session runs.
constexpr const char* kScenario = R"({"sessions": [{"id": "s", "auth-token": "t"}]})";

std::string metric(const char* name, const std::string& value) {
  return std::string(R"({"operation":"SSIG","metric_name":")") + name + R"(","metric_value":")" + value +
         R"(","dimensions":{"Operation":"Ssig"}})";
}

// Makes the binary's own display $DISPLAY, for the viewer, xdotool and the screenshots alike;
// false with the reason when it could not be started.
bool on_own_display(std::string* why) {
  const std::string& name = PrivateDisplay::get().name();
  if (name.empty()) {
    *why = PrivateDisplay::get().why();
    return false;
  }
  if (g_strcmp0(g_getenv("DISPLAY"), name.c_str()) != 0) g_setenv("DISPLAY", name.c_str(), TRUE);
  return true;
}

// The viewer's environment: its schemas in memory, no accessibility bridge or notification
// backend, not a child of the client, the binary's display; any GLib critical stops the program,
// and so fails the case.
corvanes::testing::EnvChanges viewer_env() {
  return {{"GSETTINGS_SCHEMA_DIR", VYX_VIEWER_SCHEMA_DIR},
          {"GSETTINGS_BACKEND", "memory"},
          {"NO_AT_BRIDGE", "1"},
          {"G_DEBUG", "fatal-criticals"},
          {"GNOTIFICATION_BACKEND", std::nullopt},
          {"CORVANES_VIEWER_CHILD", std::nullopt},
          {"DISPLAY", g_getenv("DISPLAY")}};
}

TEST(ViewerSessionProcess, ALostSessionReportsTheStartThenTheReasonAndNothingElse) {
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the private session bus";
  for (const char* program : {"Xvfb", "openbox"})
    if (!corvanes::glib::Unique<gchar>(g_find_program_in_path(program))) GTEST_SKIP() << "needs " << program;
  std::string why;
  ASSERT_TRUE(on_own_display(&why)) << why;
  ViewerHarness::Options options;
  options.argv = {VYX_VIEWER_PROGRAM, "--disable-prompt-reconnect", "https://s.example:4172#s"};
  options.scenario = kScenario;
  options.control = true;
  options.env = viewer_env();
  ViewerHarness viewer(options);
  std::string error;
  ASSERT_TRUE(viewer.start(&error)) << error;

  ASSERT_TRUE(viewer.wait_for_streaming("success"));
  // The stand-in's time to the first frame, read while the session still runs.
  const std::string answer = viewer.command(R"({"op":"get","object":"stats","property":"time-to-first-frame"})");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(answer, match, std::regex(R"re("value":(-?[0-9]+))re"))) << answer;
  const std::string op_time = match[1];
  ASSERT_EQ(viewer.command(R"({"op":"lose-connection","reason":4})"), R"({"ok":true})");

  const auto reason = viewer.wait_for_disconnected();
  ASSERT_TRUE(reason);
  EXPECT_EQ(*reason, "TransportError");
  EXPECT_EQ(viewer.wait_for_exit(), std::optional<int>(0));

  const std::vector<std::pair<protocol::CorvaneMessageType, std::string>> expected = {
      {protocol::CorvaneMessageType::Streaming, R"({"status":"success"})"},
      {protocol::CorvaneMessageType::Metric, metric("Fault", "0")},
      {protocol::CorvaneMessageType::Metric, metric("Error", "0")},
      {protocol::CorvaneMessageType::Metric, metric("OpTime", op_time)},
      {protocol::CorvaneMessageType::CorvaneDisconnected, "TransportError"},
  };
  const auto& lines = viewer.status_lines();
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].type, expected[i].first) << i;
    EXPECT_EQ(lines[i].envelope.version, "1.0") << i;
    EXPECT_EQ(lines[i].envelope.payload, expected[i].second) << i;
  }
  EXPECT_TRUE(viewer.other_lines().empty());
}

// ---- Security-key prompts ----------------------------------------------------------------------

constexpr const char* kNewPinScenario =
    R"({"sessions": [{"id": "s", "auth-token": "t"}],
        "timeline": [{"at-ms": 300, "op": "webauthn-request", "kind": "pin-setup", "relying-party": "rp.test",
                      "pin": "123456"}]})";

// xdotool's standard output on the binary's display; empty when it fails. A window may go while
// xdotool walks the window tree (a prompt closing): Xlib then ends xdotool with an X error
// ("BadWindow"), which is not an answer, so the call is made again.
std::string xdotool_output(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"xdotool"};
  for (const auto& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  for (int attempt = 0; attempt < 20; ++attempt) {
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = -1;
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                      &err, &status, nullptr)) {
      return {};
    }
    std::string text = out ? out : "";
    const bool x_error = err && std::strstr(err, "X Error of failed request");
    g_free(out);
    g_free(err);
    if (x_error) continue;
    return g_spawn_check_wait_status(status, nullptr) ? text : std::string();
  }
  return {};
}

// The viewer's visible windows with an empty title: its prompts (the streaming window has one).
std::vector<std::string> prompt_windows() {
  std::vector<std::string> out;
  std::istringstream ids(xdotool_output({"search", "--onlyvisible", "--classname", "vyxclient"}));
  for (std::string id; std::getline(ids, id);) {
    if (!id.empty() && xdotool_output({"getwindowname", id}) == "\n") out.push_back(id);
  }
  return out;
}

// The window `id` as drawn: its own pixels, not a rectangle of the screen (xdotool places a
// window that openbox framed lower than it is, by the height of its title bar). Null when the
// window has gone.
corvanes::glib::Ref<GdkPixbuf> window_picture(const std::string& id) {
  if (!gtk_init_check(nullptr, nullptr)) return {};
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  auto window = corvanes::glib::Ref<GdkWindow>::adopt(
      gdk_x11_window_foreign_new_for_display(display, std::strtoul(id.c_str(), nullptr, 10)));
  corvanes::glib::Ref<GdkPixbuf> picture;
  if (window) {
    picture = corvanes::glib::Ref<GdkPixbuf>::adopt(gdk_pixbuf_get_from_window(
        window.get(), 0, 0, gdk_window_get_width(window.get()), gdk_window_get_height(window.get())));
  }
  // The window may have gone: an X error then, and no picture.
  gdk_x11_display_error_trap_pop_ignored(display);
  return picture;
}

// Pixels of plain red in a picture of the new-PIN dialog: its error text.
int red_pixels(GdkPixbuf* picture) {
  const int width = gdk_pixbuf_get_width(picture);
  const int height = gdk_pixbuf_get_height(picture);
  const int channels = gdk_pixbuf_get_n_channels(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture);
  const guchar* pixels = gdk_pixbuf_read_pixels(picture);
  int red = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      if (p[0] > 180 && p[1] < 90 && p[2] < 90) ++red;
    }
  }
  return red;
}

// Every regular file below `folder`, but `except`, that holds `text`.
std::vector<std::string> files_holding(const std::string& folder, const std::string& text, const std::string& except) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path() == except) continue;
    if (file_text(entry.path()).find(text) != std::string::npos) out.push_back(entry.path());
  }
  return out;
}

TEST(ViewerSessionProcess, ANewSecurityKeyPinTypedTwiceIsCheckedSentOnceAndNeverWritten) {
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the private session bus";
  for (const char* program : {"Xvfb", "openbox"})
    if (!corvanes::glib::Unique<gchar>(g_find_program_in_path(program))) GTEST_SKIP() << "needs " << program;
  std::string why;
  ASSERT_TRUE(on_own_display(&why)) << why;
  if (!corvanes::glib::Unique<gchar>(g_find_program_in_path("xdotool"))) GTEST_SKIP() << "needs xdotool";
  TempFolder terminal;
  const std::string err = terminal / "stderr";
  ViewerHarness::Options options;
  // The program itself, its standard error into a file.
  options.argv = {"/bin/sh",
                  "-c",
                  "exec \"$0\" \"$@\" 2>\"$VIEWER_STDERR\"",
                  VYX_VIEWER_PROGRAM,
                  "--disable-prompt-reconnect",
                  "https://s.example:4172#s"};
  options.scenario = kNewPinScenario;
  options.control = true;
  options.env = viewer_env();
  options.env.emplace_back("VIEWER_STDERR", err);
  ViewerHarness viewer(options);
  std::string error;
  ASSERT_TRUE(viewer.start(&error)) << error;
  ASSERT_TRUE(viewer.wait_for_streaming("success"));
  auto outcome = [&] { return viewer.command(R"({"op":"webauthn-outcome"})"); };
  auto calls = [&](const char* operation) {
    const std::string answer =
        viewer.command(std::string(R"({"op":"calls","operation":")") + operation + R"(","from":0})");
    std::smatch match;
    return std::regex_search(answer, match, std::regex(R"re("count":([0-9]+))re")) ? std::stoi(match[1]) : -1;
  };

  // The new-PIN prompt of the scenario's request, with the keyboard in its first entry.
  std::vector<std::string> prompts;
  ASSERT_TRUE(run_until([&] { return (prompts = prompt_windows()).size() == 1; }));
  const std::string prompt = prompts[0];
  ASSERT_EQ(viewer.xdotool({"windowfocus", "--sync", prompt}), 0);
  const std::string shots = corvanes::testing::artefact_folder("viewer_session_process_test");
  auto prompt_picture = [&] { return window_picture(prompt); };
  // Drawn without an error: once the new window's picture stands still, not before its first frame.
  EXPECT_TRUE(corvanes::testing::check_still_picture(
      prompt_picture, [](GdkPixbuf* picture) { return red_pixels(picture) == 0; }, shots + "/new-pin-prompt.png"))
      << "the new-PIN prompt shows red before anything was typed";

  // Five digits twice: the length error in red, nothing sent.
  ASSERT_EQ(viewer.xdotool({"type", "--delay", "20", "12345"}), 0);
  ASSERT_EQ(viewer.xdotool({"key", "Tab"}), 0);
  ASSERT_EQ(viewer.xdotool({"type", "--delay", "20", "12345"}), 0);
  ASSERT_EQ(viewer.xdotool({"key", "Return"}), 0);
  EXPECT_TRUE(corvanes::testing::wait_for_picture(
      prompt_picture, [](GdkPixbuf* picture) { return red_pixels(picture) > 20; }, shots + "/new-pin-length-error.png"))
      << "the red length error";
  EXPECT_EQ(prompt_windows(), std::vector<std::string>{prompt});
  EXPECT_EQ(calls("vyx_webauthn_set_device_pin"), 0);

  // Six digits twice, each entry emptied first: sent once, and the request is complete.
  ASSERT_EQ(viewer.xdotool({"key", "shift+Tab", "ctrl+a", "BackSpace"}), 0);
  ASSERT_EQ(viewer.xdotool({"type", "--delay", "20", "123456"}), 0);
  ASSERT_EQ(viewer.xdotool({"key", "Tab", "ctrl+a", "BackSpace"}), 0);
  ASSERT_EQ(viewer.xdotool({"type", "--delay", "20", "123456"}), 0);
  ASSERT_EQ(viewer.xdotool({"key", "Return"}), 0);
  EXPECT_TRUE(run_until([&] { return outcome().find(R"("outcome":"completed")") != std::string::npos; })) << outcome();
  EXPECT_TRUE(run_until([&] { return prompt_windows().empty(); }));
  EXPECT_EQ(calls("vyx_webauthn_set_device_pin"), 1);

  // Three prompts at once; the end of the request closes them all and sends nothing.
  for (const char* command :
       {R"({"op":"emit","object":"webauthn","signal":"touch-request","args":[1,"rp.test"]})",
        R"({"op":"emit","object":"webauthn","signal":"pin-request","args":[false,3]})",
        R"({"op":"emit","object":"webauthn","signal":"confirm-registration","args":["a","rp.test"]})"}) {
    int status = -1;
    EXPECT_EQ(viewer.command(command, &status), R"({"ok":true})");
  }
  EXPECT_TRUE(run_until([&] { return prompt_windows().size() == 3; }));
  EXPECT_EQ(viewer.command(R"({"op":"emit","object":"webauthn","signal":"complete-request","args":[]})"),
            R"({"ok":true})");
  EXPECT_TRUE(run_until([&] { return prompt_windows().empty(); }));
  EXPECT_EQ(calls("vyx_webauthn_set_device_pin"), 1);
  for (const char* operation :
       {"vyx_webauthn_cancel_operation", "vyx_webauthn_confirm_registration", "vyx_webauthn_set_selected_credential"})
    EXPECT_EQ(calls(operation), 0) << operation;

  EXPECT_EQ(viewer.command(R"({"op":"lose-connection","reason":4})"), R"({"ok":true})");
  EXPECT_EQ(viewer.wait_for_exit(), std::optional<int>(0));

  // The PIN is in no log file, nor on standard output or error; the scenario alone holds it.
  EXPECT_EQ(files_holding(viewer.folder().path(), "123456", viewer.folder() / "scenario.json"),
            std::vector<std::string>{});
  EXPECT_EQ(file_text(err).find("123456"), std::string::npos) << file_text(err);
  for (const auto& line : viewer.status_lines()) EXPECT_EQ(line.envelope.payload.find("123456"), std::string::npos);
  for (const auto& line : viewer.other_lines()) EXPECT_EQ(line.find("123456"), std::string::npos) << line;
}

}  // namespace
