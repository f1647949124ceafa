// Uniqueness with the real window: a second viewer started in kiosk presentation with a target
// hands the target to the viewer that holds the application name, which opens it in a normal
// window; the second's presentation never reaches the first. Ends with the secret audit.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/glib/unique.hpp"
#include "protocol/corvane_interface.hpp"
#include "tests/e2e/viewer/e2e_viewer_support.hpp"
#include "tests/support/main_loop.hpp"

namespace corvanes::e2e::viewer {
namespace {

namespace protocol = corvanes::protocol;

constexpr char kAppPath[] = "/com/ostrel/corvanesclient";

// The object paths of the application's windows on the session bus.
std::vector<std::string> window_paths(GDBusConnection* bus) {
  std::vector<std::string> paths;
  const std::string folder = std::string(kAppPath) + "/window";
  glib::Unique<GError> error;
  GVariant* xml =
      g_dbus_connection_call_sync(bus, kAppId, folder.c_str(), "org.freedesktop.DBus.Introspectable", "Introspect",
                                  nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out());
  if (!xml) return paths;
  const gchar* text = nullptr;
  g_variant_get(xml, "(&s)", &text);
  if (GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(text, nullptr)) {
    for (GDBusNodeInfo** node = info->nodes; node && *node; ++node) paths.push_back(folder + "/" + (*node)->path);
    g_dbus_node_info_unref(info);
  }
  g_variant_unref(xml);
  return paths;
}

// Whether the window's action `name` is enabled, as the window exports it; none when it has no
// such action.
std::optional<bool> window_action_enabled(GDBusConnection* bus, const std::string& path, const char* name) {
  GVariant* answer =
      g_dbus_connection_call_sync(bus, kAppId, path.c_str(), "org.gtk.Actions", "Describe", g_variant_new("(s)", name),
                                  G_VARIANT_TYPE("((bgav))"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!answer) return std::nullopt;
  gboolean enabled = FALSE;
  g_variant_get(answer, "((b@g@av))", &enabled, nullptr, nullptr);
  g_variant_unref(answer);
  return enabled != FALSE;
}

class UniquenessRoad : public ViewerRoadTest {};

TEST_F(UniquenessRoad, AKioskSecondViewerHandsItsTargetToTheFirstWhichStaysNormal) {
  RoadOptions first_options;
  first_options.child_marker = false;
  first_options.scenario = nlohmann::json{{"sessions", {{{"id", "desk-1"}}}}};
  auto first = start_viewer("unique-first", std::move(first_options));
  ASSERT_TRUE(first->log_has("Starting up application"));
  ASSERT_TRUE(first->wait_for_windows(1));

  RoadOptions second_options;
  second_options.child_marker = false;
  second_options.control = false;
  second_options.args = {"--presentation-mode", "kiosk", "--transport", "websocket",
                         connection_uri("desk.example.test", 8443, "desk-1", KnownSecrets::auth_token)};
  auto second = start_viewer("unique-second", std::move(second_options));
  EXPECT_EQ(second->harness().wait_for_exit(kRoadWait), 0);
  // The second never started up: it only handed its command line over.
  EXPECT_FALSE(g_file_test((second->log_folder() + "/viewer.log").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_TRUE(second->harness().output_lines().empty()) << second->output_text();

  // The first opens the target and streams it.
  ASSERT_EQ(first->harness().wait_for_streaming(""), "success");
  EXPECT_TRUE(first->log_has("Connecting to session desk-1 on desk.example.test"));
  EXPECT_TRUE(wait_for_drawn_desktop());
  EXPECT_TRUE(first->screenshot("handed-target"));

  // None of its windows is a kiosk's: the connected one offers the preferences, which a kiosk
  // window never enables, and the application still sends the client's window on "my-corvane",
  // which kiosk presentation disables.
  glib::Unique<GError> error;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
  ASSERT_TRUE(bus) << error->message;
  const auto paths = window_paths(bus);
  ASSERT_FALSE(paths.empty());
  std::size_t offering = 0;
  for (const auto& path : paths) offering += window_action_enabled(bus, path, "preferences-dialog") == true;
  EXPECT_EQ(offering, 1u) << paths.size() << " windows";
  g_object_unref(bus);
  EXPECT_EQ(run_to_end({"gapplication", "action", kAppId, "my-corvane"}).status, 0);
  EXPECT_TRUE(first->harness().wait_for(
      [](const StatusLine& line) { return line.type == protocol::CorvaneMessageType::OpenMyCorvane; }));

  first->keep_call_log();
  EXPECT_EQ(run_to_end({"gapplication", "action", kAppId, "quit"}).status, 0);
  EXPECT_EQ(first->harness().wait_for_exit(kRoadWait), 0);
  expect_no_secret({first.get(), second.get()});
}

}  // namespace
}  // namespace corvanes::e2e::viewer
