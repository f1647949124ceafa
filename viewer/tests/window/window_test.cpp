// The streaming window under the test display: its template, the enabling of its actions, their
// handlers, the toolbar, the keyboard grab, the saved window state and drag-motion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"
#include "viewer/src/app/vyx_application.hpp"
#include "viewer/src/config/settings_schemas.hpp"
#include "viewer/src/dialogs/vyx_preferences_dialog.hpp"
#include "viewer/src/dialogs/vyx_streaming_metrics_dialog.hpp"
#include "viewer/src/session/vyx_filestorage_dialog.hpp"
#include "viewer/src/window/vyx_window.hpp"
#include "viewer/tests/support/accessible_buttons.hpp"
#include "viewer/tests/support/application_fixture.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"
#include "viewer/tests/support/vyx_window_children.hpp"
#include "vyx-standin/control.h"

namespace viewer::window {
namespace {

namespace glib = corvanes::glib;
using corvanes::testing::drain;
using corvanes::testing::last_call;
using corvanes::testing::run_until;
using ::testing::HasSubstr;
using viewer::testing::text_of;
using viewer::testing::toplevels_of_type;

// Gives each test a registered application and three settings objects, and drives a real window
// from the outside. A test sets raw properties on a client with vyx_standin_set, makes a window
// with new_window, calls update_actions so that the window reads those properties, and then
// activates actions, clicks template children or sends synthetic events. Results are read back
// from action states, child widgets, stored settings, recorded library calls and the captured log.
// The update comes before the activation because a new window starts with its actions disabled.
class WindowTest : public viewer::testing::SessionDialogTest {
 protected:
  void SetUp() override {
    VIEWER_REQUIRE_SESSION_DIALOGS();
    SessionDialogTest::SetUp();
    app = viewer::testing::new_registered_application("com.ostrel.corvanesclient.window_test");
    // A fatal assertion in SetUp makes GoogleTest skip the test body, so the bodies can use app
    // without checking it.
    ASSERT_TRUE(app);
    connection_settings = glib::open_settings(config::kStateConnectionSchema);
    keyboard_settings = glib::open_settings(config::kKeyboardSchema);
    window_settings = glib::open_settings(config::kStateWindowSchema);
  }

  // GoogleTest runs TearDown even when SetUp stopped early, so app can still be empty here. The
  // application ends before the base class takes down what it set up first.
  void TearDown() override {
    viewer::testing::end_application(app);
    SessionDialogTest::TearDown();
  }

  // The returned pointer is borrowed: GTK holds its own reference to a toplevel until it is
  // destroyed, so callers never unref it and use gtk_widget_destroy to end it early. A client is
  // given only after construction, through the connection viewer, so the window meets it as a
  // change and not as a starting value.
  VyxWindow* new_window(std::optional<vyx::Client> client = std::nullopt) {
    VyxWindow* window = app->create_window();
    if (client) window->connection_viewer()->set_client(client);
    return window;
  }

  // The lookup needs the type whose class bound the template, hence vyx_window_get_type() and not
  // the type of the instance. The child is borrowed from the window, and its name must match the
  // id in the template exactly.
  static GtkWidget* child(VyxWindow* window, const char* name) {
    return GTK_WIDGET(gtk_widget_get_template_child(GTK_WIDGET(window), vyx_window_get_type(), name));
  }

  static bool enabled(VyxWindow* window, const char* action) {
    return g_action_group_get_action_enabled(G_ACTION_GROUP(window), action);
  }

  // The state comes back as a new reference, which Unique releases. This only suits actions with a
  // boolean state, here playback, microphone and webcam; a stateless action has no state to read.
  static bool state_of(VyxWindow* window, const char* action) {
    glib::Unique<GVariant> state(g_action_group_get_action_state(G_ACTION_GROUP(window), action));
    return g_variant_get_boolean(state.get());
  }

  // The null parameter fits actions that take none. The handler runs inside this call, so a test
  // can check its direct effects on the next line.
  static void activate(VyxWindow* window, const char* action) {
    g_action_group_activate_action(G_ACTION_GROUP(window), action, nullptr);
  }

  // A synthetic window-state event with `state` new and `changed` changed.
  static void send_window_state(VyxWindow* window, GdkWindowState state, GdkWindowState changed) {
    GdkEvent* event = gdk_event_new(GDK_WINDOW_STATE);
    // gdk_event_free drops the event's reference to its window, so the event must be given one of
    // its own; without g_object_ref the widget's GdkWindow would lose a reference with each event
    // sent. The window must be realized, or it has no GdkWindow to refer to.
    event->window_state.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    event->window_state.new_window_state = state;
    // The new state is the whole set of flags, while the mask tells which of them differ from
    // before. Leaving fullscreen is therefore state 0 with FULLSCREEN in the mask, and entering it
    // has FULLSCREEN in both.
    event->window_state.changed_mask = changed;
    // This delivers the event straight to the widget's handlers without passing through the
    // display, so the window has reacted by the time the call returns.
    gtk_widget_event(GTK_WIDGET(window), event);
    gdk_event_free(event);
  }

  static std::set<std::string> enabled_actions(VyxWindow* window) {
    std::set<std::string> names;
    for (const char* name : kWindowActions)
      if (enabled(window, name)) names.insert(name);
    return names;
  }

  glib::Ref<app::VyxApplication> app;
  glib::Ref<GSettings> connection_settings;
  glib::Ref<GSettings> keyboard_settings;
  glib::Ref<GSettings> window_settings;
};

// ---- A new window ------------------------------------------------------------------------------

TEST_F(WindowTest, ANewWindowHasItsChildrenOnlyTheMenuButtonAndItsDisabledActions) {
  VyxWindow* window = new_window();
  for (const char* name : testing::kVyxWindowChildren)
    EXPECT_NE(gtk_widget_get_template_child(GTK_WIDGET(window), vyx_window_get_type(), name), nullptr) << name;
  // This counts the list, not the template: a child added to the template must also be added to
  // kVyxWindowChildren, and this number raised.
  EXPECT_EQ(std::size(testing::kVyxWindowChildren), 28u);

  const char* shown_in_title_bar[] = {"volume_button",        "microphone_button",   "webcam_button",
                                      "filestorage_button",   "fullscreen_button",   "fullscreen_menu_button",
                                      "notifications_button", "collaborator_button", "metrics_button"};
  // The window has no client yet, so the controls that belong to a session stay hidden, and only
  // the main menu button is left in the title bar.
  for (const char* name : shown_in_title_bar) EXPECT_FALSE(gtk_widget_get_visible(child(window, name))) << name;
  EXPECT_TRUE(gtk_widget_get_visible(child(window, "main_menu_button")));
  EXPECT_FALSE(gtk_widget_get_visible(child(window, "fullscreen_event_box")));

  glib::Unique<gchar*> names(g_action_group_list_actions(G_ACTION_GROUP(window)));
  // The count works together with the loop below: the loop finds a listed action that the window
  // lacks, and the count finds an action that the window has beyond the list.
  EXPECT_EQ(g_strv_length(names.get()), 19u);
  for (const char* name : kWindowActions) {
    EXPECT_TRUE(g_action_group_has_action(G_ACTION_GROUP(window), name)) << name;
    EXPECT_FALSE(enabled(window, name)) << name;
  }
  // State and enabling are independent: playback is already on while the action itself is still
  // disabled.
  EXPECT_TRUE(state_of(window, "playback"));
  EXPECT_FALSE(state_of(window, "microphone"));
  EXPECT_FALSE(state_of(window, "webcam"));

  // The window's own title is the template's; GTK shows the header bar's in its place.
  GBytes* ui =
      g_resources_lookup_data("/com/ostrel/corvanesclient/ui/window.ui", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  ASSERT_NE(ui, nullptr);
  // The resource is read as raw text, and a GBytes has no terminating null, so the string is built
  // from pointer and size.
  EXPECT_THAT(std::string(static_cast<const char*>(g_bytes_get_data(ui, nullptr)), g_bytes_get_size(ui)),
              HasSubstr("<property name=\"title\" translatable=\"yes\">Ostrel CorVane</property>"));
  g_bytes_unref(ui);
  EXPECT_STREQ(gtk_header_bar_get_title(GTK_HEADER_BAR(child(window, "header_bar"))), "Ostrel Corvanes");
  EXPECT_STREQ(gtk_header_bar_get_title(GTK_HEADER_BAR(child(window, "fullscreen_header_bar"))), "Ostrel Corvanes");
  // The pointers are compared, so both menu buttons must share the window's one menu model; an
  // equal copy would not do.
  EXPECT_EQ(gtk_menu_button_get_menu_model(GTK_MENU_BUTTON(child(window, "main_menu_button"))), window->main_menu());
  EXPECT_EQ(gtk_menu_button_get_menu_model(GTK_MENU_BUTTON(child(window, "fullscreen_main_menu_button"))),
            window->main_menu());
  EXPECT_FALSE(window->is_kiosk());
}

TEST_F(WindowTest, EveryWindowActionNamedInTheResourcesIsOneOfTheNineteen) {
  const std::set<std::string> actions(kWindowActions.begin(), kWindowActions.end());
  for (const char* path : {"/com/ostrel/corvanesclient/ui/window.ui", "/com/ostrel/corvanesclient/gtk/menus.ui"}) {
    glib::Unique<GError> error;
    GBytes* bytes = g_resources_lookup_data(path, G_RESOURCE_LOOKUP_FLAGS_NONE, error.out());
    ASSERT_NE(bytes, nullptr) << path;
    std::string text(static_cast<const char*>(g_bytes_get_data(bytes, nullptr)), g_bytes_get_size(bytes));
    g_bytes_unref(bytes);
    int found = 0;
    // This is a plain text search, not an XML parse, so "win." anywhere in the resource counts as
    // an action reference, even inside a label. Restarting at at + 1 lets the search find later
    // references.
    for (std::size_t at = text.find("win."); at != std::string::npos; at = text.find("win.", at + 1)) {
      // The name starts four characters on, after "win.", and runs over letters, digits and
      // hyphens. For "win.leave-fullscreen" followed by a quote or a tag, end stops there and the
      // name looked up is "leave-fullscreen".
      std::size_t end = at + 4;
      while (end < text.size() && (g_ascii_isalnum(text[end]) || text[end] == '-')) ++end;
      EXPECT_TRUE(actions.count(text.substr(at + 4, end - at - 4))) << text.substr(at, end - at) << " in " << path;
      ++found;
    }
    // Without this, a resource that names no action at all would pass, since the loop would never
    // run an expectation.
    EXPECT_GT(found, 0) << path;
  }
}

// ---- The enabling table ------------------------------------------------------------------------

std::set<std::string> enabled_of(const ActionInputs& in) {
  // The table is a sequence of settings to apply in order, and it may name an action twice.
  // Writing each entry into the map keeps the last one, which is the value an action ends up with.
  // For "save-connection", set at index 13 and again at index 19, the entry at 19 decides.
  std::map<std::string, bool> last;
  for (const auto& entry : action_enabling(in)) last[entry.name] = entry.enabled;
  std::set<std::string> names;
  for (const auto& [name, on] : last)
    if (on) names.insert(name);
  return names;
}

// The table has 21 entries for 19 different actions: "save-connection" and
// "relative-mouse-position" come back at the end, at indexes 19 and 20. Those repeats must stay
// last, since a later entry overrides an earlier one.
TEST(ActionEnabling, SetsEveryActionOnceInOrderThenDisablesTheTwoNeverShown) {
  const auto entries = action_enabling(ActionInputs{});
  const std::vector<std::string> order = {"connection",
                                          "view",
                                          "streaming-metrics",
                                          "fullscreen-current-monitor",
                                          "fullscreen-selected-monitors",
                                          "fullscreen-all-monitors",
                                          "leave-fullscreen",
                                          "playback",
                                          "microphone",
                                          "relative-mouse-position",
                                          "control-alt-del",
                                          "filestorage-dialog",
                                          "webcam",
                                          "save-connection",
                                          "save-screenshot",
                                          "disconnect",
                                          "notifications",
                                          "collaborators",
                                          "preferences-dialog",
                                          "save-connection",
                                          "relative-mouse-position"};
  // The lengths must agree before the loop, which indexes both lists with the same i.
  ASSERT_EQ(entries.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(entries[i].name, order[i]) << i;
  EXPECT_FALSE(entries[19].enabled);
  EXPECT_FALSE(entries[20].enabled);
}

TEST(ActionEnabling, FollowsConnectionMonitorsFullscreenAndKiosk) {
  // These five depend on the connection alone. The features in ActionInputs keep their defaults in
  // this test, so what a row adds comes only from monitors, fullscreen and kiosk.
  const std::set<std::string> always = {"connection", "view", "streaming-metrics", "disconnect", "notifications"};
  struct Case {
    bool connected;
    int monitors;
    bool fullscreen;
    bool kiosk;
    std::set<std::string> extra;
  };
  // More than one monitor adds the selected-monitors and all-monitors actions, fullscreen replaces
  // the three entering actions with leave-fullscreen, and kiosk removes the preferences. The
  // fourth row, one monitor in fullscreen without kiosk, thus expects the five common names plus
  // two, seven in all.
  const Case cases[] = {
      {true, 1, false, false, {"fullscreen-current-monitor", "preferences-dialog"}},
      {true,
       2,
       false,
       false,
       {"fullscreen-current-monitor", "fullscreen-selected-monitors", "fullscreen-all-monitors", "preferences-dialog"}},
      {true, 3, false, true, {"fullscreen-current-monitor", "fullscreen-selected-monitors", "fullscreen-all-monitors"}},
      {true, 1, true, false, {"leave-fullscreen", "preferences-dialog"}},
      {true, 2, true, true, {"leave-fullscreen"}},
  };
  for (const Case& c : cases) {
    ActionInputs in;
    in.connected = c.connected;
    in.monitors = c.monitors;
    in.fullscreen = c.fullscreen;
    in.kiosk = c.kiosk;
    std::set<std::string> expected = always;
    expected.insert(c.extra.begin(), c.extra.end());
    EXPECT_EQ(enabled_of(in), expected) << c.monitors << " monitors, fullscreen " << c.fullscreen << ", kiosk "
                                        << c.kiosk;
  }
  // Not connected: nothing, whatever the rest says.
  ActionInputs off;
  // The connected field is left at its default, and this part relies on that default being false.
  off.monitors = 3;
  off.playback = off.recording = off.webcam = vyx::FeatureStatus::Available;
  off.filestorage = off.keyboard = off.sas = off.screenshot_download = vyx::FeatureStatus::Active;
  off.has_collaborators = off.supports_relative_mouse = true;
  EXPECT_TRUE(enabled_of(off).empty());
}

TEST(ActionEnabling, FeatureStatusBoundaries) {
  struct Case {
    int raw;
    bool device;       // playback, microphone, webcam
    bool filestorage;  // "filestorage-dialog"
    bool active;       // SAS (with the keyboard active), screenshot
  };
  // Three different rules meet here: a device needs status 2 or higher, file storage needs 3, 4 or
  // 6, and the last column needs exactly 6. Status 5 separates them best: the device actions stay
  // enabled while file storage and the last column are off.
  const Case cases[] = {
      {0, false, false, false}, {1, false, false, false}, {2, true, false, false}, {3, true, true, false},
      {4, true, true, false},   {5, true, false, false},  {6, true, true, true},
  };
  for (const Case& c : cases) {
    ActionInputs in;
    in.connected = true;
    const auto status = vyx::FeatureStatus::from_raw(c.raw);
    in.playback = in.recording = in.webcam = status;
    in.filestorage = status;
    // The keyboard is held at Active while the other statuses vary, so that sas alone decides
    // "control-alt-del" in this loop. The case after the loop turns this round.
    in.keyboard = vyx::FeatureStatus::Active;
    in.sas = status;
    in.screenshot_download = status;
    // A set holds a name at most once, so count gives 0 or 1 and can be compared with the bool of
    // the row.
    const auto names = enabled_of(in);
    for (const char* device : {"playback", "microphone", "webcam"})
      EXPECT_EQ(names.count(device), c.device) << device << c.raw;
    EXPECT_EQ(names.count("filestorage-dialog"), c.filestorage) << c.raw;
    EXPECT_EQ(names.count("control-alt-del"), c.active) << c.raw;
    EXPECT_EQ(names.count("save-screenshot"), c.active) << c.raw;
  }
  // Here sas is Active but the keyboard is only Attached, which must keep "control-alt-del"
  // disabled: the action needs both at Active.
  ActionInputs keyboard_off;
  keyboard_off.connected = true;
  keyboard_off.keyboard = vyx::FeatureStatus::Attached;
  keyboard_off.sas = vyx::FeatureStatus::Active;
  EXPECT_FALSE(enabled_of(keyboard_off).count("control-alt-del"));

  ActionInputs others;
  others.connected = true;
  others.has_collaborators = true;
  others.supports_relative_mouse = true;
  const auto names = enabled_of(others);
  EXPECT_TRUE(names.count("collaborators"));
  // The input says that relative mouse is supported, yet the action stays off, because the final
  // entries of the table override what the input gave.
  EXPECT_FALSE(names.count("relative-mouse-position"));
  EXPECT_FALSE(names.count("save-connection"));
}

TEST_F(WindowTest, TheWindowFeedsTheTableFromItsClient) {
  // The number of monitors is that of the display the test runs on, so the expectations are worked
  // out from it and hold with one monitor or several.
  const int monitors = gdk_display_get_n_monitors(gdk_display_get_default());
  for (int status : {1, 2, 3, 4}) {
    auto client = new_client(status);
    VyxWindow* window = new_window(client);
    // The window is asked to read the client's status now, so the expectations do not depend on
    // when a change would reach it by itself.
    window->update_actions();
    // Of the four statuses tried, 2 and 3 count as connected. With status 1 or 4 the client is
    // set, yet its actions must be off.
    const bool connected = status == 2 || status == 3;
    EXPECT_EQ(enabled(window, "disconnect"), connected) << status;
    EXPECT_EQ(enabled(window, "fullscreen-current-monitor"), connected) << status;
    EXPECT_EQ(enabled(window, "fullscreen-all-monitors"), connected && monitors > 1) << status;
    EXPECT_EQ(enabled(window, "preferences-dialog"), connected) << status;
    EXPECT_FALSE(enabled(window, "save-connection"));
    EXPECT_FALSE(enabled(window, "relative-mouse-position"));
    gtk_widget_destroy(GTK_WIDGET(window));
  }

  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  for (int raw : {2, 3, 4, 5, 6}) {
    // The arguments are name and value pairs ended by a null pointer. They are variadic, so each
    // value must be passed with the exact type of its property.
    vyx_standin_set(client.filestorage().raw(), "status", raw, nullptr);
    window->update_actions();
    EXPECT_EQ(enabled(window, "filestorage-dialog"), raw == 3 || raw == 4 || raw == 6) << raw;
  }
  // Status 1 is just below the lowest status that enables a device, and 2, set further down, is
  // that lowest one. The pair checks both sides of the boundary through a real window and not only
  // in the table.
  vyx_standin_set(client.audio().raw(), "playback-status", 1, "recording-status", 1, nullptr);
  vyx_standin_set(client.webcam().raw(), "status", 1, nullptr);
  window->update_actions();
  EXPECT_FALSE(enabled(window, "playback"));
  EXPECT_FALSE(enabled(window, "microphone"));
  EXPECT_FALSE(enabled(window, "webcam"));
  vyx_standin_set(client.audio().raw(), "playback-status", 2, "recording-status", 2, nullptr);
  vyx_standin_set(client.webcam().raw(), "status", 2, nullptr);
  // Unlike the devices, these need status 6, and "control-alt-del" needs it on both the keyboard
  // and sas.
  vyx_standin_set(client.keyboard().raw(), "keyboard-status", 6, "sas-status", 6, nullptr);
  vyx_standin_set(client.display().raw(), "screenshot-download-status", 6, nullptr);
  window->update_actions();
  for (const char* name : {"playback", "microphone", "webcam", "control-alt-del", "save-screenshot"})
    EXPECT_TRUE(enabled(window, name)) << name;
}

TEST_F(WindowTest, AKioskWindowNeverEnablesPreferences) {
  // The window is created directly because new_window leaves the presentation mode to the
  // application, and this test needs Kiosk.
  auto window = VyxWindow::create(GTK_APPLICATION(app.get()), corvanes::protocol::PresentationMode::Kiosk, nullptr);
  // The extra reference is for adopt_toplevel; window keeps its own, so the pointer stays valid
  // for the rest of the test.
  adopt_toplevel(GTK_WIDGET(g_object_ref(window.get())));
  EXPECT_TRUE(window->is_kiosk());
  auto client = new_client(3);
  window->connection_viewer()->set_client(client);
  window->update_actions();
  EXPECT_TRUE(enabled(window.get(), "disconnect"));
  // The same client status enables this action in an ordinary window, so the kiosk mode alone
  // makes the difference.
  EXPECT_FALSE(enabled(window.get(), "preferences-dialog"));
}

// ---- Dialogs -----------------------------------------------------------------------------------

TEST_F(WindowTest, StreamingMetricsIsOneDialogPerWindowUntilDestroyed) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  window->update_actions();
  activate(window, "streaming-metrics");
  // The second activation must find the dialog made by the first, which is why only one is
  // expected below.
  activate(window, "streaming-metrics");
  auto dialogs = toplevels_of_type(dialogs::vyx_streaming_metrics_dialog_get_type());
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(gtk_window_get_transient_for(dialogs[0]), GTK_WINDOW(window));
  // Once the dialog is destroyed the window must have let go of it, otherwise the next activation
  // would present a dead widget in place of a new one.
  gtk_widget_destroy(GTK_WIDGET(dialogs[0]));
  activate(window, "streaming-metrics");
  auto again = toplevels_of_type(dialogs::vyx_streaming_metrics_dialog_get_type());
  ASSERT_EQ(again.size(), 1u);
}

TEST_F(WindowTest, PreferencesOpenOnlyWithALayout) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  window->update_actions();
  // The client is connected but has no display layout yet. The action does nothing then, although
  // it is enabled.
  activate(window, "preferences-dialog");
  EXPECT_TRUE(toplevels_of_type(dialogs::vyx_preferences_dialog_get_type()).empty());

  auto head = vyx::DisplayHead::new_("primary", vyx::Rect::new_(0, 0, 1280, 720), true, 96);
  client.display().request_layout(vyx::DisplayLayout::new_({head}));
  // The layout is not taken as present right after the request: the main loop runs until the
  // client reports one. Activating the action earlier could meet the case above, where no dialog
  // opens.
  ASSERT_TRUE(run_until([&] { return client.display().layout().has_value(); }));
  activate(window, "preferences-dialog");
  activate(window, "preferences-dialog");
  auto dialogs = toplevels_of_type(dialogs::vyx_preferences_dialog_get_type());
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(gtk_window_get_transient_for(dialogs[0]), GTK_WINDOW(window));
  // The cast rests on toplevels_of_type having picked windows by this very type, as a GObject
  // instance begins with its parent's structure.
  auto bound = reinterpret_cast<dialogs::VyxPreferencesDialog*>(dialogs[0])->client();
  ASSERT_TRUE(bound);
  // Comparing the raw pointers shows that the dialog works on the same client object as the
  // window, not on another one in an equal state.
  EXPECT_EQ(bound->raw(), client.raw());
}

TEST_F(WindowTest, PreferencesGetTheLayoutTheAdaptiveFlagAndTheHighPixelDensity) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  // The density, the adaptive flag and the layout are all in place before the action is activated,
  // because the expectations are about what the dialog shows when it opens.
  window->connection_viewer()->set_high_pixel_density(true);
  vyx_standin_set(client.display().raw(), "adaptive-resolution", TRUE, nullptr);
  auto head = vyx::DisplayHead::new_("primary", vyx::Rect::new_(0, 0, 2560, 1440), true, 96);
  client.display().request_layout(vyx::DisplayLayout::new_({head}));
  ASSERT_TRUE(run_until([&] { return client.display().layout().has_value(); }));
  window->update_actions();
  activate(window, "preferences-dialog");
  auto dialogs = toplevels_of_type(dialogs::vyx_preferences_dialog_get_type());
  ASSERT_EQ(dialogs.size(), 1u);
  auto* dialog = reinterpret_cast<dialogs::VyxPreferencesDialog*>(dialogs[0]);
  auto part = [&](const char* name) {
    return GTK_WIDGET(
        gtk_widget_get_template_child(GTK_WIDGET(dialog), dialogs::vyx_preferences_dialog_get_type(), name));
  };
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(dialog)));
  // The label is built from the head's rectangle, whose last two numbers are 2560 and 1440.
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(part("current_resolution_radio_button"))), "2560×1440 - Current");
  // In the single window the fixed resolutions are offered.
  EXPECT_TRUE(gtk_widget_get_visible(part("resolution_separator")));
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(part("adapt_auto_radio_button"))));
  EXPECT_TRUE(dialog->high_pixel_density());
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(part("high_pixel_density_button"))));

  // The user's choice in the dialog reaches the connection viewer.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(part("high_pixel_density_button")), FALSE);
  EXPECT_FALSE(dialog->high_pixel_density());
  EXPECT_FALSE(window->connection_viewer()->high_pixel_density());
}

// ---- Disconnect --------------------------------------------------------------------------------

TEST_F(WindowTest, DisconnectWithoutPromptSettingDisconnectsAtOnce) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  window->update_actions();
  // The connection viewer has been given no config here, and in that case the action disconnects
  // without a question. The next test gives it one with prompt_reconnect false, and then the
  // question is asked.
  activate(window, "disconnect");
  EXPECT_EQ(vyx_standin_count_calls("vyx_client_disconnect"), 1u);
  EXPECT_TRUE(toplevels_of_type(GTK_TYPE_MESSAGE_DIALOG).empty());
}

// Answers the first message dialog transient for `window` with `response`, from an idle.
void answer_confirmation_later(GtkWindow* window, int response) {
  struct Answer {
    GtkWindow* window;
    int response;
  };
  // The answer has to be queued before the action is activated: the activation does not return
  // until the dialog is answered, and it runs the main loop meanwhile, which is when this idle
  // gets its turn. The Answer lives on the heap because the idle outlasts this function, and the
  // idle deletes it once it has responded.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* answer = static_cast<Answer*>(data);
        for (GtkWindow* dialog : toplevels_of_type(GTK_TYPE_MESSAGE_DIALOG)) {
          // The dialog must be visible and belong to the given window, so the idle neither answers
          // a dialog that is not yet shown nor one of another window.
          if (gtk_window_get_transient_for(dialog) == answer->window && gtk_widget_get_visible(GTK_WIDGET(dialog))) {
            gtk_dialog_response(GTK_DIALOG(dialog), answer->response);
            delete answer;
            return G_SOURCE_REMOVE;
          }
        }
        // No dialog to answer yet, so the idle stays installed and looks again on the next turn of
        // the loop.
        return G_SOURCE_CONTINUE;
      },
      new Answer{window, response});
}

TEST_F(WindowTest, DisconnectWithPromptOffAsksFirst) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  auto config = std::make_unique<config::ConnectionConfig>();
  config->fields.prompt_reconnect = false;
  window->connection_viewer()->set_config(std::move(config));
  window->update_actions();

  answer_confirmation_later(GTK_WINDOW(window), GTK_RESPONSE_CANCEL);
  activate(window, "disconnect");
  // Cancel must leave the session connected. The counter is still 0 here, so the 1 below comes
  // from the second answer alone.
  EXPECT_EQ(vyx_standin_count_calls("vyx_client_disconnect"), 0u);

  answer_confirmation_later(GTK_WINDOW(window), GTK_RESPONSE_YES);
  activate(window, "disconnect");
  EXPECT_EQ(vyx_standin_count_calls("vyx_client_disconnect"), 1u);
  // Lets the main loop finish what is queued before the check that no dialog is left behind.
  drain();
  EXPECT_TRUE(toplevels_of_type(GTK_TYPE_MESSAGE_DIALOG).empty());
}

TEST_F(WindowTest, AWindowClosedWhileTheConfirmationWaitsIsLeftAlone) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  auto config = std::make_unique<config::ConnectionConfig>();
  config->fields.prompt_reconnect = false;
  window->connection_viewer()->set_config(std::move(config));
  window->update_actions();
  // A weak reference lets the test see whether the window is gone without keeping it alive itself.
  glib::WeakRef<VyxWindow> weak(window);
  g_idle_add(
      [](gpointer data) -> gboolean {
        for (GtkWindow* dialog : toplevels_of_type(GTK_TYPE_MESSAGE_DIALOG)) {
          if (gtk_widget_get_visible(GTK_WIDGET(dialog))) {
            // The window is destroyed from inside the loop that waits for the answer, so the
            // disconnect handler resumes after its window has been closed. It must notice this and
            // neither disconnect nor leave the dialog open.
            gtk_widget_destroy(GTK_WIDGET(data));
            return G_SOURCE_REMOVE;
          }
        }
        return G_SOURCE_CONTINUE;
      },
      window);
  activate(window, "disconnect");
  drain();
  // An empty lock means that the last reference is gone: the handler must not keep the window
  // alive once it has returned.
  EXPECT_FALSE(weak.lock());
  EXPECT_EQ(vyx_standin_count_calls("vyx_client_disconnect"), 0u);
  EXPECT_TRUE(toplevels_of_type(GTK_TYPE_MESSAGE_DIALOG).empty());
}

TEST_F(WindowTest, FullscreenControlsFollowTheStatusAndTheMonitorCount) {
  const int monitors = gdk_display_get_n_monitors(gdk_display_get_default());
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  window->update_fullscreen_buttons();
  // While connected, exactly one of the two controls shows: the plain button with a single
  // monitor, the menu button with several. Status 5 below is not a connected one and hides both.
  EXPECT_EQ(gtk_widget_get_visible(child(window, "fullscreen_button")), monitors == 1);
  EXPECT_EQ(gtk_widget_get_visible(child(window, "fullscreen_menu_button")), monitors > 1);
  set_status(client, 5);
  window->update_fullscreen_buttons();
  EXPECT_FALSE(gtk_widget_get_visible(child(window, "fullscreen_button")));
  EXPECT_FALSE(gtk_widget_get_visible(child(window, "fullscreen_menu_button")));
}

// ---- Device toggles and the toolbar -------------------------------------------------------------

TEST_F(WindowTest, PlaybackAndMicrophoneToggles) {
  auto client = new_client(3);
  vyx_standin_set(client.audio().raw(), "playback-status", 2, "recording-status", 2, nullptr);
  VyxWindow* window = new_window(client);
  window->update_actions();
  activate(window, "playback");
  EXPECT_FALSE(state_of(window, "playback"));
  // The two flags are opposites: playback has just gone from on to off, so the library is told to
  // mute.
  EXPECT_EQ(last_call("vyx_audio_set_mute_playback").arg("mute"), "true");

  GtkWidget* button = child(window, "microphone_button");
  // GTK returns a fresh copy of the tooltip text, which Unique frees.
  glib::Unique<gchar> initial_tooltip(gtk_widget_get_tooltip_text(button));
  EXPECT_STREQ(initial_tooltip.get(), "Microphone disabled");
  gtk_button_clicked(GTK_BUTTON(button));
  EXPECT_TRUE(state_of(window, "microphone"));
  EXPECT_TRUE(g_settings_get_boolean(connection_settings.get(), "microphone-enabled"));
  EXPECT_EQ(last_call("vyx_audio_set_microphone_enabled").arg("enabled"), "true");
  // The click was on the title bar's button and the tooltip is read from its fullscreen twin. Both
  // follow the one action, so a change made through either must show on the other.
  glib::Unique<gchar> tooltip(gtk_widget_get_tooltip_text(child(window, "fullscreen_microphone_button")));
  EXPECT_STREQ(tooltip.get(), "Microphone enabled");
  // The icon name belongs to the image, so it is not freed.
  const gchar* icon = nullptr;
  gtk_image_get_icon_name(GTK_IMAGE(gtk_button_get_image(GTK_BUTTON(button))), &icon, nullptr);
  EXPECT_STREQ(icon, "glimra-icon-unmuted-symbolic");

  // The click on the twin turns the microphone off again, and the action state, the stored setting
  // and the library call must all follow.
  gtk_button_clicked(GTK_BUTTON(child(window, "fullscreen_microphone_button")));
  EXPECT_FALSE(state_of(window, "microphone"));
  EXPECT_FALSE(g_settings_get_boolean(connection_settings.get(), "microphone-enabled"));
  EXPECT_EQ(last_call("vyx_audio_set_microphone_enabled").arg("enabled"), "false");
}

// An icon as the toolbar draws it: the shape (alpha at least half) of the named icon of the
// default icon theme, which the application gives its own icons, at `size` pixels.
struct IconShape {
  int size = 0;
  std::vector<bool> ink;
  // The pixels lie row by row, so x and y must both be from 0 to size - 1; nothing checks this. At
  // size 32 the pixel x 3, y 2 is entry 67. A shape that failed to load has size 0 and no pixels,
  // so callers check size first.
  bool at(int x, int y) const { return ink[static_cast<std::size_t>(y * size + x)]; }
  int count() const { return static_cast<int>(std::count(ink.begin(), ink.end(), true)); }
};

IconShape icon_shape(const char* name, int size) {
  IconShape shape;
  // The lookup gives a reference that the caller owns, or null when the theme lacks the icon.
  // GTK_ICON_LOOKUP_FORCE_SIZE asks for exactly the wanted size, which the check on width and
  // height below relies on.
  glib::Ref<GtkIconInfo> info =
      glib::adopt_ref(gtk_icon_theme_lookup_icon(gtk_icon_theme_get_default(), name, size, GTK_ICON_LOOKUP_FORCE_SIZE));
  if (!info) {
    // ASSERT macros work only in functions returning void, so the failure is recorded here and an
    // empty shape returned. The caller's check of size then ends the test.
    ADD_FAILURE() << "the icon theme has no " << name;
    return shape;
  }
  const GdkRGBA black{0, 0, 0, 1};
  glib::Unique<GError> error;
  // A symbolic icon is drawn in the colour it is given. Black is an arbitrary choice, as only the
  // alpha channel is read afterwards.
  glib::Ref<GdkPixbuf> pixbuf =
      glib::adopt_ref(gtk_icon_info_load_symbolic(info.get(), &black, nullptr, nullptr, nullptr, nullptr, error.out()));
  // The alpha check also guards the reading below: with alpha a pixel has four bytes, and the
  // offset of the fourth is taken from that.
  if (!pixbuf || !gdk_pixbuf_get_has_alpha(pixbuf.get()) || gdk_pixbuf_get_width(pixbuf.get()) != size ||
      gdk_pixbuf_get_height(pixbuf.get()) != size) {
    ADD_FAILURE() << name << " does not draw at " << size << " pixels: " << (error ? error->message : "");
    return shape;
  }
  shape.size = size;
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  // A row can be longer in memory than its pixels, so rows are stepped by this stride and not by
  // size * 4. The alpha of the pixel x 3, y 2 is at 2 * stride + 15.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) shape.ink.push_back(pixels[y * stride + x * 4 + 3] >= 128);
  return shape;
}

// The icon that a toolbar button shows.
std::string button_icon(GtkWidget* button) {
  const gchar* icon = nullptr;
  gtk_image_get_icon_name(GTK_IMAGE(gtk_button_get_image(GTK_BUTTON(button))), &icon, nullptr);
  // An image without a named icon leaves the pointer null, and a std::string must not be built
  // from that.
  return icon ? icon : "";
}

// ---- Accessible names

// Every button of both header bars has a name a screen reader says: the tooltip's words where it
// has a tooltip (the microphone's and the webcam's follow their state), a name of its own for
// each menu button and the metrics button, the notifications' count; no two buttons shown in
// one bar are alike.
TEST_F(WindowTest, EveryToolbarButtonHasItsOwnAccessibleName) {
  auto client = new_client(3);
  // The statuses from here on bring out every session control at once, so that the names are
  // compared with the bars at their fullest. The two items in the notification store are where the
  // "(2)" in the expected name comes from.
  vyx_standin_set(client.filestorage().raw(), "status", 4, nullptr);
  vyx_standin_set(client.audio().raw(), "playback-status", 2, "recording-status", 2, nullptr);
  vyx_standin_set(client.webcam().raw(), "status", 2, nullptr);
  vyx_standin_set(client.notification_store().raw(), "num-items", 2u, nullptr);
  vyx_standin_set(client.collaboration().raw(), "has-collaborators", TRUE, nullptr);
  g_settings_set_boolean(connection_settings.get(), "enable-metrics-in-toolbar", TRUE);
  VyxWindow* window = new_window(client);
  // Three updates are needed because each covers a different part: the actions, the choice between
  // the two fullscreen controls, and the titles with the metrics buttons.
  window->update_actions();
  window->update_fullscreen_buttons();
  window->update_titles();
  gtk_widget_show(GTK_WIDGET(window));

  // The names the buttons have, by template child; the same in both bars.
  const struct {
    const char* button;
    // Null for the two controls that enter fullscreen, as they have no counterpart in the
    // fullscreen bar.
    const char* fullscreen_twin;
    const char* name;
  } named[] = {
      {"filestorage_button", "fullscreen_filestorage_button", "File storage"},
      {"microphone_button", "fullscreen_microphone_button", "Microphone disabled"},
      {"webcam_button", "fullscreen_webcam_button", "Webcam available"},
      {"fullscreen_button", nullptr, "Full screen"},
      {"fullscreen_menu_button", nullptr, "Full screen"},
      {"main_menu_button", "fullscreen_main_menu_button", "Main menu"},
      {"metrics_button", "fullscreen_metrics_button", "Streaming metrics"},
      {"notifications_button", "fullscreen_notifications_button", "Notifications (2)"},
      {"collaborator_button", "fullscreen_collaborator_button", "Collaborators"},
  };
  for (const auto& n : named) {
    for (const char* id : {n.button, n.fullscreen_twin}) {
      if (!id) continue;
      EXPECT_EQ(viewer::testing::accessible_name(child(window, id)), n.name) << id;
    }
  }

  for (const char* bar : {"header_bar", "fullscreen_header_bar"}) {
    SCOPED_TRACE(bar);
    const auto buttons = viewer::testing::accessible_buttons(child(window, bar));
    std::set<std::string> shown_names;
    for (const auto& b : buttons) {
      // Checked before the hidden buttons are skipped, so a button that is not shown now must have
      // a name as well.
      EXPECT_NE(b.name, "") << G_OBJECT_TYPE_NAME(b.widget) << " " << gtk_widget_get_name(b.widget);
      // Shown in its bar: the bar itself shows only in fullscreen, or only out of it.
      if (!gtk_widget_get_visible(b.widget)) continue;
      // insert reports false when the name is already there, which marks a duplicate. Hidden
      // buttons are left out because fullscreen_button and fullscreen_menu_button are both named
      // "Full screen", and only one of them is shown at a time.
      EXPECT_TRUE(shown_names.insert(b.name).second) << "two buttons named \"" << b.name << "\"";
    }
    if (std::string(bar) == "fullscreen_header_bar") {
      // This button is found by its action and not by a template id. A button without an action
      // gives a null name, hence the check before the comparison.
      const auto leave = std::find_if(buttons.begin(), buttons.end(), [](const auto& b) {
        const char* action = gtk_actionable_get_action_name(GTK_ACTIONABLE(b.widget));
        return action && std::string(action) == "win.leave-fullscreen";
      });
      // Fatal, because the next line reads through the iterator.
      ASSERT_NE(leave, buttons.end());
      EXPECT_EQ(leave->name, "Leave full screen");
    }
    // Every button the toolbar shows is reached through the tree (the title bar adds the window
    // manager's buttons of the desktop's layout).
    const bool fullscreen_bar = std::string(bar) == "fullscreen_header_bar";
    EXPECT_THAT(shown_names, ::testing::IsSupersetOf<std::vector<std::string>>(
                                 {"File storage", "Microphone disabled", "Volume", "Webcam available",
                                  fullscreen_bar ? "Leave full screen" : "Full screen", "Main menu",
                                  "Notifications (2)", "Collaborators", "Streaming metrics"}));
  }

  // The microphone's and the webcam's names follow their state.
  gtk_button_clicked(GTK_BUTTON(child(window, "microphone_button")));
  ASSERT_TRUE(state_of(window, "microphone"));
  EXPECT_EQ(viewer::testing::accessible_name(child(window, "microphone_button")), "Microphone enabled");
  EXPECT_EQ(viewer::testing::accessible_name(child(window, "fullscreen_microphone_button")), "Microphone enabled");
  // No update call follows: the names must change from the property notification alone.
  vyx_standin_set(client.webcam().raw(), "status", 6, nullptr);
  EXPECT_EQ(viewer::testing::accessible_name(child(window, "webcam_button")), "Webcam streaming");
  EXPECT_EQ(viewer::testing::accessible_name(child(window, "fullscreen_webcam_button")), "Webcam streaming");
}

// Whenever the microphone buttons' pressed state changes, as a screen reader hears it, their name
// already says the new state: never "Microphone disabled" while pressed.
TEST_F(WindowTest, TheMicrophoneButtonsNameAgreesWithTheirPressedStateAtEveryChange) {
  auto client = new_client(3);
  vyx_standin_set(client.audio().raw(), "recording-status", 2, nullptr);
  VyxWindow* window = new_window(client);
  window->update_actions();
  gtk_widget_show(GTK_WIDGET(window));
  struct Heard {
    std::string button;
    bool pressed;
    std::string name;
  };
  std::vector<Heard> heard;
  // Each listener is allocated on its own because its address goes to the signal as user data;
  // kept directly in the vector, it would move when the vector grows.
  struct Listener {
    std::vector<Heard>* heard;
    std::string id;
  };
  std::vector<std::unique_ptr<Listener>> listeners;
  for (const char* id : {"microphone_button", "fullscreen_microphone_button"}) {
    AtkObject* accessible = gtk_widget_get_accessible(child(window, id));
    listeners.push_back(std::make_unique<Listener>(Listener{&heard, id}));
    g_signal_connect(accessible, "state-change",
                     G_CALLBACK(+[](AtkObject* object, const char* state, gboolean set, Listener* listener) {
                       // A toggle button's press may be announced as either state, depending on
                       // the toolkit, so both are accepted and other state changes are dropped.
                       if (g_strcmp0(state, "pressed") != 0 && g_strcmp0(state, "checked") != 0) return;
                       const char* name = atk_object_get_name(object);
                       // The name is read inside the handler, at the moment of the announcement.
                       // Reading it after the click would miss a name that is corrected only
                       // later.
                       listener->heard->push_back({listener->id, set != FALSE, name ? name : ""});
                     }),
                     listeners.back().get());
  }
  // The microphone starts off, so three clicks take it on, off and on again, and the change is
  // heard in both directions.
  for (bool on : {true, false, true}) {
    gtk_button_clicked(GTK_BUTTON(child(window, "microphone_button")));
    ASSERT_EQ(state_of(window, "microphone"), on);
  }
  // Without an announcement the loop below would check nothing and the test would pass for no
  // reason.
  ASSERT_FALSE(heard.empty()) << "no pressed state was announced";
  for (const Heard& h : heard)
    EXPECT_EQ(h.name, h.pressed ? "Microphone enabled" : "Microphone disabled")
        << h.button << (h.pressed ? " pressed" : " not pressed");
  // The window outlives the listeners, so the handlers are disconnected before the listeners are
  // freed. They are matched by their data pointer, which is different for each.
  for (const auto& listener : listeners)
    g_signal_handlers_disconnect_matched(gtk_widget_get_accessible(child(window, listener->id.c_str())),
                                         G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, listener.get());
}

TEST_F(WindowTest, TheMicrophoneButtonsShowAMicrophoneThatIsStruckThroughWhileItIsOff) {
  auto client = new_client(3);
  vyx_standin_set(client.audio().raw(), "recording-status", 2, nullptr);
  VyxWindow* window = new_window(client);
  window->update_actions();
  constexpr int kSize = 32;
  GtkWidget* button = child(window, "microphone_button");
  GtkWidget* fullscreen_button = child(window, "fullscreen_microphone_button");

  // Off: the microphone with a stroke from corner to corner, the rest of it as when on.
  const std::string off = button_icon(button);
  EXPECT_EQ(off, "glimra-icon-muted-symbolic");
  EXPECT_EQ(button_icon(fullscreen_button), off);
  gtk_button_clicked(GTK_BUTTON(button));
  ASSERT_TRUE(state_of(window, "microphone"));
  const std::string on = button_icon(button);
  EXPECT_EQ(on, "glimra-icon-unmuted-symbolic");
  EXPECT_EQ(button_icon(fullscreen_button), on);

  const IconShape microphone = icon_shape(on.c_str(), kSize);
  const IconShape struck = icon_shape(off.c_str(), kSize);
  ASSERT_EQ(microphone.size, kSize);
  ASSERT_EQ(struck.size, kSize);
  // On: a microphone stands upright, the same on both sides of its middle (a loudspeaker, its
  // sound waves on one side, does not).
  int unlike = 0;
  // Each pixel of the left half is compared with its mirror image: at size 32, column 0 with
  // column 31 and column 15 with column 16.
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize / 2; ++x) unlike += microphone.at(x, y) != microphone.at(kSize - 1 - x, y);
  // At size 32 this asks for more than 102 of the 1024 pixels, so that an almost empty icon cannot
  // pass the symmetry check.
  EXPECT_GT(microphone.count(), kSize * kSize / 10) << "hardly anything drawn";
  // One twentieth leaves room for the rounding of edges: with 200 pixels drawn, up to 10 pairs may
  // differ.
  EXPECT_LE(unlike, microphone.count() / 20) << "not upright and even: " << unlike << " of " << microphone.count();
  // Nothing of it lies on the stroke's way at the corners.
  for (int i = 2; i < kSize / 6; ++i) {
    // At size 32, i runs from 2 to 4, so the pixels tested are (2, 2) to (4, 4) and, opposite
    // them, (29, 29) to (27, 27).
    EXPECT_FALSE(microphone.at(i, i)) << "drawn at the top left corner, " << i;
    EXPECT_FALSE(microphone.at(kSize - 1 - i, kSize - 1 - i)) << "drawn at the bottom right corner, " << i;
  }
  // Off: the stroke runs unbroken from the top left corner to the bottom right one; beside it
  // is the same microphone, with a gap along the stroke.
  std::string gaps;
  // At size 32 this walks the diagonal from 4 to 27, leaving out the ends, where the stroke may
  // begin or stop. Missing positions are gathered in one string, so a failure shows them all
  // together.
  for (int i = kSize / 8; i < kSize - kSize / 8; ++i)
    if (!struck.at(i, i)) gaps += " " + std::to_string(i);
  EXPECT_EQ(gaps, "") << "the stroke is missing at";
  int kept = 0;
  int added = 0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // Leaves out the stroke and the gap beside it: at size 32, the pixels up to 5 columns from
      // the diagonal. Outside that band the two icons should be the same drawing.
      if (std::abs(x - y) <= kSize / 6) continue;
      added += struck.at(x, y) && !microphone.at(x, y);
      kept += struck.at(x, y) && microphone.at(x, y);
    }
  }
  // At size 32 at most 8 stray pixels are allowed, and below more than half of the plain
  // microphone must be found again in the struck one.
  EXPECT_LE(added, kSize / 4) << "drawn beside the stroke but not part of the microphone";
  EXPECT_GT(kept, microphone.count() / 2) << "the struck-through icon is not the microphone";
}

std::vector<vyx::Notification> notifications_of(const vyx::Client& client) {
  std::vector<vyx::Notification> found;
  auto model = client.notification_store().model();
  for (guint i = 0; i < g_list_model_get_n_items(model.get()); ++i) {
    // g_list_model_get_item hands over a reference, so it is adopted; taking another one would
    // keep each notification alive for good.
    found.emplace_back(
        glib::Ref<VyxNotification>::adopt(static_cast<VyxNotification*>(g_list_model_get_item(model.get(), i))));
  }
  return found;
}

TEST_F(WindowTest, WebcamToggleActsOnTheCurrentStatus) {
  auto client = new_client(3);
  vyx_standin_set(client.webcam().raw(), "status", 2, nullptr);
  VyxWindow* window = new_window(client);
  window->update_actions();
  vyx_standin_set(client.webcam().raw(), "status", 4, nullptr);
  // The actions were last updated at status 2, and the status is 4 by now. The handler must read
  // it afresh and detach; going by the earlier value it would attach.
  activate(window, "webcam");
  EXPECT_EQ(vyx_standin_count_calls("vyx_webcam_detach"), 1u);
  EXPECT_EQ(vyx_standin_count_calls("vyx_webcam_attach_async"), 0u);

  // A click writes the state it selected: the webcam goes on, then off.
  vyx_standin_set(client.webcam().raw(), "status", 4, nullptr);
  // The clicks are checked against the state found here and not against a fixed value, since the
  // activation above has already changed it. The status is put back to 4 before each click so that
  // both take the detaching path.
  const bool shown = state_of(window, "webcam");
  gtk_button_clicked(GTK_BUTTON(child(window, "webcam_button")));
  EXPECT_EQ(g_settings_get_boolean(connection_settings.get(), "webcam-enabled"), !shown);
  vyx_standin_set(client.webcam().raw(), "status", 4, nullptr);
  gtk_button_clicked(GTK_BUTTON(child(window, "fullscreen_webcam_button")));
  EXPECT_EQ(g_settings_get_boolean(connection_settings.get(), "webcam-enabled"), shown);
  // One detach from the activation and one from each of the two clicks.
  EXPECT_EQ(vyx_standin_count_calls("vyx_webcam_detach"), 3u);

  // Detaching keeps the action enabled (the window binds it to Available and later states).
  vyx_standin_set(client.webcam().raw(), "status", 5, nullptr);
  // Empties the captured log, so the message searched for below can only come from the next
  // activation.
  log().take();
  const bool before = state_of(window, "webcam");
  activate(window, "webcam");
  // The toggle still changes its state at status 5; what does not happen is a call to the webcam,
  // so both counters stay as they were.
  EXPECT_NE(state_of(window, "webcam"), before);
  EXPECT_TRUE(log().find("VYX:viewer", "Invalid webcam status (FeatureStatus::Detaching)").has_value());
  EXPECT_EQ(vyx_standin_count_calls("vyx_webcam_detach"), 3u);
  EXPECT_EQ(vyx_standin_count_calls("vyx_webcam_attach_async"), 0u);
}

TEST_F(WindowTest, WebcamAttachErrorsBecomeANoticeOrAWarning) {
  struct Case {
    GQuark domain;
    int code;
    const char* text;  // none: the warning
  };
  // Codes 2 to 5 of the device domain have a text of their own for the user, while 1 and 6 fall
  // through to the log. The last row uses code 3 again in another domain, so a handler that looked
  // at the code alone would wrongly show a notice.
  const Case cases[] = {
      {vyx_shared_device_error_quark(), 2, "Camera sharing reserved by another client."},
      {vyx_shared_device_error_quark(), 3, "Local camera not available."},
      {vyx_shared_device_error_quark(), 4, "Remote device in use, stop the remote application and retry."},
      {vyx_shared_device_error_quark(), 5, "Unable to complete request, timeout"},
      {vyx_shared_device_error_quark(), 6, nullptr},
      {vyx_shared_device_error_quark(), 1, nullptr},
      {G_IO_ERROR, 3, nullptr},
  };
  for (const Case& c : cases) {
    auto client = new_client(3);
    vyx_standin_set(client.webcam().raw(), "status", 2, nullptr);
    VyxWindow* window = new_window(client);
    window->update_actions();
    log().take();
    // The error must be queued before the activation, because the attach call consumes it.
    vyx_standin_queue_error("vyx_webcam_attach_async", c.domain, c.code, "camera refused");
    // The counter runs on across the rows of the table, so each row waits for one more than it
    // found.
    const guint before = vyx_standin_count_calls("vyx_webcam_attach_async");
    activate(window, "webcam");
    // Two conditions are needed: the call has been made, and its answer is no longer outstanding.
    // The drain that follows lets whatever the answer set off run to its end.
    ASSERT_TRUE(run_until([&] {
      return vyx_standin_count_calls("vyx_webcam_attach_async") == before + 1 &&
             vyx_standin_pending("vyx_webcam_attach_async") == 0;
    }));
    drain();
    auto notices = notifications_of(client);
    if (c.text) {
      ASSERT_EQ(notices.size(), 1u) << c.code;
      auto& n = notices[0];
      EXPECT_EQ(text_of(n.raw(), "heading-text"), "Webcam attach failed");
      EXPECT_EQ(text_of(n.raw(), "text"), c.text);
      EXPECT_EQ(text_of(n.raw(), "primary-action-label"), "Dismiss");
      EXPECT_EQ(text_of(n.raw(), "primary-action-name"), "notification.dismiss");
      // g_object_get returns a reference to the variant, which is released further down once its
      // value has been compared.
      GVariant* target = nullptr;
      g_object_get(n.raw(), "primary-action-target", &target, nullptr);
      ASSERT_NE(target, nullptr);
      ASSERT_TRUE(g_variant_is_of_type(target, G_VARIANT_TYPE_UINT64));
      // The dismiss action carries the notification's own id, so the button removes this notice
      // and no other.
      EXPECT_EQ(g_variant_get_uint64(target), n.id());
      g_variant_unref(target);
      // Starts at a value that is not expected, so a property that was not read cannot pass for
      // level 1.
      gint level = -1;
      g_object_get(n.raw(), "level", &level, nullptr);
      EXPECT_EQ(level, 1);
    } else {
      EXPECT_TRUE(notices.empty()) << c.code;
      EXPECT_TRUE(log().find("VYX:viewer", "Webcam attach failed: camera refused").has_value()) << c.code;
    }
    gtk_widget_destroy(GTK_WIDGET(window));
  }
}

TEST_F(WindowTest, StatisticsLabelsAndTheirSingleBinding) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  window->setup_toolbar_handlers(client);
  // The repeated call is deliberate: a second set of bindings would double the handler counts
  // checked at the end.
  window->setup_toolbar_handlers(client);
  EXPECT_TRUE(gtk_widget_get_visible(child(window, "fullscreen_menu_button")));
  struct Case {
    gint64 latency;
    const char* text;
  };
  // Latency is divided by 1000 and cut towards zero, not rounded: 1999999 gives 1999, -1500 gives
  // -1 and 999 gives 0. The field is a gint64 because the value goes through variadic arguments
  // and must have the property's width.
  for (const Case& c : {Case{1999999, "1999 ms"}, Case{-1500, "-1 ms"}, Case{0, "0 ms"}, Case{999, "0 ms"}}) {
    vyx_standin_set(client.stats().raw(), "latency", c.latency, nullptr);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(child(window, "latency_label"))), c.text) << c.latency;
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(child(window, "fullscreen_latency_label"))), c.text) << c.latency;
  }
  vyx_standin_set(client.stats().raw(), "fps", 60u, nullptr);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(child(window, "fps_label"))), "60 fps");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(child(window, "fullscreen_fps_label"))), "60 fps");
  // One binding per label: two on each of the two properties.
  EXPECT_EQ(handler_count(client.stats().raw(), "notify::latency"), 2u);
  EXPECT_EQ(handler_count(client.stats().raw(), "notify::fps"), 2u);
}

TEST_F(WindowTest, MetricsButtonsFollowTheKeyAndTheClient) {
  VyxWindow* idle = new_window();
  g_settings_set_boolean(connection_settings.get(), "enable-metrics-in-toolbar", TRUE);
  // The setting alone does not show the button; the window must also have a client.
  EXPECT_FALSE(gtk_widget_get_visible(child(idle, "metrics_button")));
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  window->update_titles();
  EXPECT_TRUE(gtk_widget_get_visible(child(window, "metrics_button")));
  EXPECT_TRUE(gtk_widget_get_visible(child(window, "fullscreen_metrics_button")));
  // The buttons hide with no update call, so the window must be listening to the key.
  g_settings_set_boolean(connection_settings.get(), "enable-metrics-in-toolbar", FALSE);
  EXPECT_FALSE(gtk_widget_get_visible(child(window, "metrics_button")));
  EXPECT_FALSE(gtk_widget_get_visible(child(window, "fullscreen_metrics_button")));
}

// ---- Window state, size, keyboard grab ---------------------------------------------------------

TEST_F(WindowTest, StateAndSizeReachTheStoreOnlyAtDestruction) {
  VyxWindow* window = new_window();
  // The events below carry the window's GdkWindow, which exists only once the window is realized.
  ASSERT_TRUE(gtk_widget_get_realized(GTK_WIDGET(window)));
  // Before the first window-state-event, no size.
  gtk_window_resize(GTK_WINDOW(window), 700, 500);
  GdkEvent* configure = gdk_event_new(GDK_CONFIGURE);
  // As in send_window_state, the event needs a reference of its own, which gdk_event_free drops
  // once the event has been sent for the last time.
  configure->configure.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
  configure->configure.width = 700;
  configure->configure.height = 500;
  gtk_widget_event(GTK_WIDGET(window), configure);
  send_window_state(window, GDK_WINDOW_STATE_MAXIMIZED, GDK_WINDOW_STATE_MAXIMIZED);
  gtk_widget_event(GTK_WIDGET(window), configure);
  glib::Unique<GVariant> size(g_settings_get_value(window_settings.get(), "size"));
  glib::Unique<GVariant> default_size(g_settings_get_default_value(window_settings.get(), "size"));
  EXPECT_TRUE(g_variant_equal(size.get(), default_size.get()));
  EXPECT_EQ(g_settings_get_int(window_settings.get(), "state"), 0);

  send_window_state(window, GdkWindowState(0), GDK_WINDOW_STATE_MAXIMIZED);
  // From here the window has seen a state event and is in its normal state, so this configure
  // event gives it a size to keep. The store must stay unchanged all the same.
  gtk_widget_event(GTK_WIDGET(window), configure);
  gdk_event_free(configure);
  EXPECT_EQ(g_settings_get_int(window_settings.get(), "state"), 0);
  send_window_state(window, GDK_WINDOW_STATE_STICKY, GDK_WINDOW_STATE_STICKY);
  // Still nothing stored before the window goes.
  EXPECT_EQ(g_settings_get_int(window_settings.get(), "state"), 0);

  // The size must be read before the window is destroyed. It is taken from GTK and not assumed to
  // be 700 by 500, because a resize is only a request.
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  gtk_widget_destroy(GTK_WIDGET(window));
  // The last state sent wins: the earlier maximized state leaves no trace in the store.
  EXPECT_EQ(g_settings_get_int(window_settings.get(), "state"), GDK_WINDOW_STATE_STICKY);
  glib::Unique<GVariant> stored(g_settings_get_value(window_settings.get(), "size"));
  gint stored_width = 0, stored_height = 0;
  g_variant_get(stored.get(), "(ii)", &stored_width, &stored_height);
  EXPECT_EQ(stored_width, width);
  EXPECT_EQ(stored_height, height);
}

TEST_F(WindowTest, NoSizeIsWrittenWhileMaximizedOrFullscreen) {
  for (GdkWindowState state : {GDK_WINDOW_STATE_MAXIMIZED, GDK_WINDOW_STATE_FULLSCREEN,
                               GdkWindowState(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)}) {
    // Resetting the key removes the value of the previous round, so a user value found below was
    // written by this window.
    g_settings_reset(window_settings.get(), "size");
    VyxWindow* window = new_window();
    // Waiting for the map and draining lets the display's own events arrive before the state
    // changes; a late one could otherwise mix with the synthetic events.
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    drain();
    gtk_window_resize(GTK_WINDOW(window), 900, 700);
    send_window_state(window, state, state);
    GdkEvent* configure = gdk_event_new(GDK_CONFIGURE);
    configure->configure.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    configure->configure.width = 900;
    configure->configure.height = 700;
    gtk_widget_event(GTK_WIDGET(window), configure);
    gdk_event_free(configure);
    // An explicit request to save must hold back as well, not only the handling of configure
    // events.
    window->save_size();
    gtk_widget_destroy(GTK_WIDGET(window));
    // A size the window had before, in the normal state, may be stored (the display's own
    // configure event at mapping may come at any time before the state changes); never the size
    // it has while maximized or fullscreen.
    glib::Unique<GVariant> size(g_settings_get_user_value(window_settings.get(), "size"));
    // The user value is null when nothing was written, which is also a correct outcome.
    if (size) {
      gint stored_width = 0, stored_height = 0;
      g_variant_get(size.get(), "(ii)", &stored_width, &stored_height);
      EXPECT_FALSE(stored_width == 900 && stored_height == 700) << state;
    }
    // The state is stored even though the size is not, and with both flags set it holds their
    // combination.
    EXPECT_EQ(g_settings_get_int(window_settings.get(), "state"), static_cast<gint>(state));
  }
}

TEST_F(WindowTest, TheNextWindowRestoresTheSizeAndASecondDisposeAppliesNothing) {
  VyxWindow* window = new_window();
  // This reference keeps the object in memory after gtk_widget_destroy, so that it can be disposed
  // a second time further down.
  glib::Ref<VyxWindow> held = glib::Ref<VyxWindow>::retain(window);
  // The window keeps no size before its first window-state event, so a normal state is sent first;
  // without it save_size would have nothing to record.
  send_window_state(window, GdkWindowState(0), GDK_WINDOW_STATE_MAXIMIZED);
  int shown_width = 0, shown_height = 0;
  gtk_window_get_size(GTK_WINDOW(window), &shown_width, &shown_height);
  window->save_size();
  gtk_widget_destroy(GTK_WIDGET(held.get()));
  glib::Unique<GVariant> stored(g_settings_get_value(window_settings.get(), "size"));
  gint width = 0, height = 0;
  g_variant_get(stored.get(), "(ii)", &width, &height);
  EXPECT_EQ(width, shown_width);
  EXPECT_EQ(height, shown_height);

  // A size written after the first dispose stays pending: the second dispose applies nothing.
  g_settings_set_value(window_settings.get(), "size", g_variant_new("(ii)", 300, 200));
  held->save_size();
  g_object_run_dispose(G_OBJECT(held.get()));
  stored.reset(g_settings_get_value(window_settings.get(), "size"));
  g_variant_get(stored.get(), "(ii)", &width, &height);
  EXPECT_EQ(width, 300);
  EXPECT_EQ(height, 200);
  // Gives up the last reference of the test, so the old window is out of the way before the next
  // one is made.
  held.reset();

  g_settings_set_value(window_settings.get(), "size", g_variant_new("(ii)", 1100, 820));
  VyxWindow* next = new_window();
  int default_width = 0, default_height = 0;
  // The default size is what the window was told to open with. Its actual size may still be
  // changed by the display.
  gtk_window_get_default_size(GTK_WINDOW(next), &default_width, &default_height);
  // The application restores whole resize steps of the window's geometry.
  EXPECT_NEAR(default_width, 1100, 2);
  EXPECT_NEAR(default_height, 820, 2);
}

TEST_F(WindowTest, KeyboardGrabFollowsFullscreenInModeOne) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  g_settings_set_enum(keyboard_settings.get(), "grab-keyboard-mode", 1);
  g_settings_set_boolean(keyboard_settings.get(), "grab-all-keys", FALSE);
  // Changing the settings above may already have called the library, and the counts below must
  // start from zero.
  vyx_standin_clear_calls();
  send_window_state(window, GDK_WINDOW_STATE_FULLSCREEN, GDK_WINDOW_STATE_FULLSCREEN);
  EXPECT_EQ(last_call("vyx_keyboard_set_grab_all_keys").arg("grab"), "true");
  EXPECT_TRUE(gtk_widget_get_visible(child(window, "fullscreen_event_box")));
  // The state event by itself has to refresh the actions, as update_actions is not called here.
  EXPECT_TRUE(enabled(window, "leave-fullscreen"));
  EXPECT_FALSE(enabled(window, "fullscreen-current-monitor"));
  send_window_state(window, GdkWindowState(0), GDK_WINDOW_STATE_FULLSCREEN);
  EXPECT_EQ(last_call("vyx_keyboard_set_grab_all_keys").arg("grab"), "false");
  // Two calls, one for entering and one for leaving. The counts that follow build on this number.
  EXPECT_EQ(vyx_standin_count_calls("vyx_keyboard_set_grab_all_keys"), 2u);
  EXPECT_FALSE(gtk_widget_get_visible(child(window, "fullscreen_event_box")));

  // grab-all-keys set: the key decides, fullscreen changes nothing.
  g_settings_set_boolean(keyboard_settings.get(), "grab-all-keys", TRUE);
  send_window_state(window, GDK_WINDOW_STATE_FULLSCREEN, GDK_WINDOW_STATE_FULLSCREEN);
  EXPECT_EQ(vyx_standin_count_calls("vyx_keyboard_set_grab_all_keys"), 2u);

  // Mode 0 takes effect at once with the key's value; mode 2 does nothing here.
  g_settings_set_enum(keyboard_settings.get(), "grab-keyboard-mode", 0);
  // Changing the mode is enough for the third call; no state event is sent. It passes true because
  // grab-all-keys was set to TRUE above.
  EXPECT_EQ(vyx_standin_count_calls("vyx_keyboard_set_grab_all_keys"), 3u);
  EXPECT_EQ(last_call("vyx_keyboard_set_grab_all_keys").arg("grab"), "true");
  g_settings_set_enum(keyboard_settings.get(), "grab-keyboard-mode", 2);
  g_settings_set_boolean(keyboard_settings.get(), "grab-all-keys", FALSE);
  send_window_state(window, GdkWindowState(0), GDK_WINDOW_STATE_FULLSCREEN);
  // Mode 2 came in, the key changed and fullscreen was left, and none of the three made a call, so
  // the count is still 3.
  EXPECT_EQ(vyx_standin_count_calls("vyx_keyboard_set_grab_all_keys"), 3u);
}

// ---- Drag-motion ---------------------------------------------------------------------------------

TEST_F(WindowTest, DragMotionOpensTheFileStorageOnlyWhenItCanBeUsed) {
  VyxWindow* idle = new_window();
  gboolean handled = FALSE;
  // The signal is emitted directly with no drag context, position 0, 0 and time 0. The arguments
  // are variadic, so the time is an unsigned 0u, and the last one receives the handler's result.
  g_signal_emit_by_name(idle, "drag-motion", nullptr, 0, 0, 0u, &handled);
  // The handler reports the motion as handled even without a client, when it opens nothing.
  EXPECT_TRUE(handled);
  EXPECT_TRUE(toplevels_of_type(session::vyx_filestorage_dialog_get_type()).empty());

  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  // Status 2 is just below the lowest one that enables "filestorage-dialog", and 3, set further
  // down, is that lowest one.
  vyx_standin_set(client.filestorage().raw(), "status", 2, nullptr);
  window->update_actions();
  g_signal_emit_by_name(window, "drag-motion", nullptr, 0, 0, 0u, &handled);
  EXPECT_TRUE(toplevels_of_type(session::vyx_filestorage_dialog_get_type()).empty());

  vyx_standin_set(client.filestorage().raw(), "status", 3, nullptr);
  window->update_actions();
  g_signal_emit_by_name(window, "drag-motion", nullptr, 0, 0, 0u, &handled);
  auto dialogs = toplevels_of_type(session::vyx_filestorage_dialog_get_type());
  ASSERT_EQ(dialogs.size(), 1u);
  gtk_widget_hide(GTK_WIDGET(dialogs[0]));
  // Drag-motion comes again and again while the pointer moves over the window, so a further one
  // must show the hidden dialog again and not create a second.
  g_signal_emit_by_name(window, "drag-motion", nullptr, 0, 0, 0u, &handled);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(dialogs[0])));
  EXPECT_EQ(toplevels_of_type(session::vyx_filestorage_dialog_get_type()).size(), 1u);
}

}  // namespace
}  // namespace viewer::window
