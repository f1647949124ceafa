// The window's actions behind the header bar's menu, their enabling, the dialogs they open,
// "Return to Sign In Page", and what closing the window means.

#include "client/src/dialogs/cv_about_dialog.hpp"
#include "client/src/dialogs/cv_connection_settings_dialog.hpp"
#include "client/src/smartcard/smart_card_authentication.hpp"
#include "client/tests/support/window_test_support.hpp"
#include "common/glib/connect.hpp"
#include "common/glib/weak_ref.hpp"

namespace corvanes::window::testing {
namespace {
namespace window_actions_test {

// The tests drive real GTK windows by clicking the model buttons in the header bar's popover, then
// check the resulting action state, dialogs, log lines, saved settings and recorded requests. The
// helpers turn a visible label into a widget and a click, so a test passes through the same menu
// model and action names as a user. The window tests share one local service and one settings
// store, which the fixture resets before each test. Page loads and window closes finish later in
// the main loop, so a check on them has to follow a wait or a drain.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment);

constexpr const char* kProdAddress = "https://prod.client.corvanes.example/";

// The builder owns the object it returns, so the menu takes its own reference before the builder
// is released at the end of this function.
glib::Ref<GMenuModel> application_menu() {
  auto builder = glib::adopt_ref(gtk_builder_new_from_resource("/com/ostrel/corvanesclient/gtk/menus.ui"));
  return glib::retain_ref(G_MENU_MODEL(gtk_builder_get_object(builder.get(), "main-menu")));
}

// The model button of the header bar's menu whose label is `label`.
GtkWidget* menu_item(MirelWindow* window, const char* label) {
  // Without a popover there is nothing to search. Callers get the same null for this as for a
  // label that matches no button.
  GtkPopover* popover = gtk_menu_button_get_popover(window->main_menu_button());
  if (!popover) return nullptr;
  struct Search {
    const char* label;
    GtkWidget* found = nullptr;
  } search{label};
  // The search is depth first and stops at the first match. It is a std::function so that it can
  // call itself, and its address travels through the callback's data pointer because a C callback
  // cannot capture. A hidden button is found too, so visibility has to be checked separately.
  std::function<void(GtkWidget*)> visit = [&](GtkWidget* widget) {
    if (search.found) return;
    if (GTK_IS_MODEL_BUTTON(widget)) {
      glib::Unique<gchar> text;
      // g_object_get hands back a fresh copy of the string, which the Unique frees on each visit.
      g_object_get(widget, "text", text.out(), nullptr);
      if (text.view() == search.label) search.found = widget;
    }
    if (GTK_IS_CONTAINER(widget))
      gtk_container_forall(
          GTK_CONTAINER(widget),
          [](GtkWidget* child, gpointer data) { (*static_cast<std::function<void(GtkWidget*)>*>(data))(child); },
          &visit);
  };
  visit(GTK_WIDGET(popover));
  return search.found;
}

// Chooses a menu item as the user does.
void choose(MirelWindow* window, const char* label) {
  GtkWidget* item = menu_item(window, label);
  // A fatal assertion in a helper returns only from the helper. The calling test records the
  // failure and carries on with its next line.
  ASSERT_NE(item, nullptr) << label;
  gtk_button_clicked(GTK_BUTTON(item));
}

// The toplevel dialogs of `type` that are transient for `window`.
std::vector<GtkWindow*> dialogs_of(GType type, MirelWindow* window) {
  // GTK gives the caller the list but not the windows in it, so only the list is freed and the
  // returned pointers are borrowed. The transient check leaves out dialogs that belong to another
  // window.
  std::vector<GtkWindow*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* toplevel = GTK_WINDOW(l->data);
    if (G_TYPE_CHECK_INSTANCE_TYPE(toplevel, type) && gtk_window_get_transient_for(toplevel) == GTK_WINDOW(window))
      out.push_back(toplevel);
  }
  g_list_free(all);
  return out;
}

bool action_enabled(MirelWindow* window, const char* name) {
  return g_action_group_get_action_enabled(G_ACTION_GROUP(window), name);
}

class WindowActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_all_settings();
    use_proxy_port(service().port());
    service().clear_records();
  }
  void TearDown() override {
    for (GType type : {dialogs::cv_about_dialog_get_type(), dialogs::cv_connection_settings_dialog_get_type()}) {
      // The list is a copy, so destroying dialogs inside the loop does not disturb the walk,
      // although GTK's own list of toplevels changes.
      GList* all = gtk_window_list_toplevels();
      for (GList* l = all; l; l = l->next)
        if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type)) gtk_widget_destroy(GTK_WIDGET(l->data));
      g_list_free(all);
    }
    drain();
  }
};

TEST_F(WindowActionsTest, TheMenuOpensTheDialogsOneConnectionSettingsDialogAtATime) {
  auto menu = application_menu();
  auto window = make_window("main-menu", menu.get());
  EXPECT_EQ(gtk_menu_button_get_menu_model(window->main_menu_button()), menu.get());
  for (const char* name : {kConnectionSettingsDialogAction, kResetButtonAction, kAboutDialogAction})
    EXPECT_TRUE(action_enabled(window.get(), name)) << name;
  LogLines log;

  choose(window.get(), "Connection Settings");
  GtkWidget* settings_dialog = window->connection_settings_dialog();
  ASSERT_NE(settings_dialog, nullptr);
  EXPECT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(settings_dialog, dialogs::cv_connection_settings_dialog_get_type()));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(settings_dialog)), GTK_WINDOW(window.get()));
  EXPECT_TRUE(gtk_widget_get_visible(settings_dialog));
  EXPECT_TRUE(log.contains("INFO Inside the dialog"));
  EXPECT_TRUE(log.contains("INFO Presenting the dialog"));

  // A second choice must reuse the open dialog. The pointer check alone would miss an extra dialog
  // the window does not track, so the toplevels are counted as well.
  choose(window.get(), "Connection Settings");
  EXPECT_EQ(window->connection_settings_dialog(), settings_dialog);
  EXPECT_EQ(dialogs_of(dialogs::cv_connection_settings_dialog_get_type(), window.get()).size(), 1u);

  // The weak reference does not keep the dialog alive, so an empty lock() after the destroy shows
  // that no one else holds it. From then on settings_dialog dangles and must not be used; the next
  // choice has to build a new dialog.
  glib::WeakRef<GtkWidget> first(settings_dialog);
  gtk_widget_destroy(settings_dialog);
  drain();
  EXPECT_EQ(window->connection_settings_dialog(), nullptr);
  EXPECT_FALSE(first.lock());
  choose(window.get(), "Connection Settings");
  ASSERT_NE(window->connection_settings_dialog(), nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(window->connection_settings_dialog()));

  // Every "About" makes a dialog of its own.
  choose(window.get(), "About");
  choose(window.get(), "About");
  auto about = dialogs_of(dialogs::cv_about_dialog_get_type(), window.get());
  ASSERT_EQ(about.size(), 2u);
  for (GtkWindow* dialog : about) EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(dialog)));
}

TEST_F(WindowActionsTest, DisabledActionsHideTheirMenuItemsAndUnknownNamesOnlyWarn) {
  auto menu = application_menu();
  auto window = make_window("main-menu", menu.get());
  // A missing item counts as not shown. The check reads the item's own visible flag, so the
  // popover does not have to be open.
  auto shown = [&](const char* label) {
    GtkWidget* item = menu_item(window.get(), label);
    return item && gtk_widget_get_visible(item);
  };
  EXPECT_TRUE(shown("Return to Sign In Page"));

  window->set_action_enabled(kResetButtonAction, false);
  EXPECT_FALSE(action_enabled(window.get(), kResetButtonAction));
  EXPECT_FALSE(shown("Return to Sign In Page"));
  EXPECT_TRUE(shown("About"));
  window->set_action_enabled(kResetButtonAction, true);
  EXPECT_TRUE(shown("Return to Sign In Page"));

  LogLines log;
  // An unknown name must only log, with the requested state spelled out in the message, and the
  // loop below checks that the real actions keep their state.
  window->set_action_enabled("no-such-action", false);
  EXPECT_TRUE(log.contains("WARN Unable to find no-such-action to set to false."));
  window->set_action_enabled("no-such-action", true);
  EXPECT_TRUE(log.contains("WARN Unable to find no-such-action to set to true."));
  for (const char* name : {kConnectionSettingsDialogAction, kResetButtonAction, kAboutDialogAction})
    EXPECT_TRUE(action_enabled(window.get(), name)) << name;
}

TEST_F(WindowActionsTest, ANormalLauncherKeepsConnectionSettingsAndTheWindowPresented) {
  // The launcher's stream is empty, so a read from it meets the end at once and delivers no
  // message.
  auto channel = launcher::MirelLauncherChannel::create_for_stream(glib::adopt_ref(g_memory_input_stream_new()));
  auto window = make_window("launcher-channel", channel.get());
  EXPECT_TRUE(action_enabled(window.get(), kConnectionSettingsDialogAction));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window.get())));
  // GLib writes a whole gboolean, which is an int, so a C++ bool here would be too small. The
  // expected value comes from loading the module in the test itself, which lets the test hold with
  // or without a usable module.
  gboolean initialised = TRUE;
  g_object_get(window.get(), "is-smartcard-manager-initialized", &initialised, nullptr);
  // Set when the settings' PKCS#11 module loads here.
  EXPECT_EQ(bool(initialised), smartcard::load_pkcs11_module().ok());
}

TEST_F(WindowActionsTest, ReturnToSignInPageLoadsTheSavedWebClientWithTheLaunchCode) {
  auto menu = application_menu();
  auto window = make_window("main-menu", menu.get(), "reg-code", "LAUNCH7");
  ASSERT_TRUE(wait_for_page(window.view(), "Bridge test page"));
  // Moving to another host first means that a later request to the prod host comes from the menu
  // item.
  window->load_http_url("https://eu-west-1.client.corvanes.example/elsewhere");
  ASSERT_TRUE(
      run_until([&] { return window->current_uri() == "https://eu-west-1.client.corvanes.example/elsewhere"; }));
  // Monitoring is started here so that the menu item has something to stop.
  window->monitor_quen_noch_page_load("https://prod.client.corvanes.example/error?reason=", false);
  // Clearing after the first page has loaded makes front() below the request that the return sent,
  // not one from the window's start.
  service().clear_records();
  LogLines log;

  choose(window.get(), "Return to Sign In Page");
  EXPECT_FALSE(window->is_page_load_monitoring());
  EXPECT_TRUE(log.contains("INFO Stopping login page load monitoring"));
  ASSERT_TRUE(run_until([&] { return !requests_for(kProdHost).empty(); }));
  EXPECT_EQ(requests_for(kProdHost).front().path, "/?registrationCode=LAUNCH7");
  EXPECT_EQ(saved(config::settings::kWebClientUrl), kProdAddress);
}

// The name becomes the last part of the test's name, so it must be unique and hold only letters,
// digits or underscores. The optional codes use null for none, while the saved values use an empty
// string because they are compared with the settings afterwards.
struct ReturnCase {
  const char* name;
  const char* saved_url;  // saved registration, "" for none
  const char* saved_code;
  const char* launch_code;  // the window's "reg-code", or none
  const char* typed;        // a code registered on the registration page first, or none
  const char* title;        // the page "Return to Sign In Page" shows
  const char* uri;          // its address ("about:blank" for a built-in page)
};

class ReturnToSignInPageTest : public WindowActionsTest, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(ReturnToSignInPageTest, ShowsTheSavedWebClientElseTheRegistrationPage) {
  const ReturnCase& c = GetParam();
  save_registration(c.saved_url, c.saved_code);
  auto menu = application_menu();
  LogLines log;
  auto window = make_window("main-menu", menu.get(), "reg-code", c.launch_code);
  if (c.typed) {
    ASSERT_TRUE(wait_for_page(window.view(), "Registration Page"));
    register_code(window.view(), c.typed);
    // For TYPED1 the address must end in "TYPED1", the load must be over and the title must match,
    // so the next load does not interrupt this one.
    ASSERT_TRUE(run_until([&] {
      return window->current_uri().ends_with(c.typed) && !webkit_web_view_is_loading(window.view()) &&
             title_of(window.view()) == "Bridge test page";
    }));
  }
  const std::string elsewhere = "https://eu-west-1.client.corvanes.example/elsewhere";
  // Leaving the current page first keeps the final check from being met by a page that was already
  // showing, such as the registration page on a first start.
  window->load_http_url(elsewhere);
  ASSERT_TRUE(
      run_until([&] { return window->current_uri() == elsewhere && !webkit_web_view_is_loading(window.view()); }));

  choose(window.get(), "Return to Sign In Page");
  // The conditions must hold together, since the address can change before the load is over and
  // "about:blank" alone does not tell which built-in page is showing.
  ASSERT_TRUE(run_until([&] {
    return !webkit_web_view_is_loading(window.view()) && window->current_uri() == c.uri &&
           title_of(window.view()) == c.title;
  })) << window->current_uri()
      << " " << title_of(window.view());
  EXPECT_FALSE(log.contains("Unable to Reach the webclient"));
  // Returning saves nothing.
  EXPECT_EQ(saved(config::settings::kWebClientUrl), c.saved_url);
  EXPECT_EQ(saved(config::settings::kRegistrationCode), c.saved_code);
}

// In SavedRegistration the code SAVED5 is stored but there is no launch code, so the expected
// address ends at "/" with no registrationCode query.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReturnToSignInPageTest,
    ::testing::Values(ReturnCase{"FirstStart", "", "", nullptr, nullptr, "Registration Page", "about:blank"},
                      // The page registered the code but never reported it, so it was not saved.
                      ReturnCase{"FirstRegistrationNotCompleted", "", "", nullptr, "TYPED1", "Registration Page",
                                 "about:blank"},
                      // A launch code of an unsupported region is not saved either.
                      ReturnCase{"LaunchCodeOfAnUnsupportedRegion", "", "", "xxDCAx+CODE", nullptr, "Registration Page",
                                 "about:blank"},
                      // The saved web client's address, with the launch code only when there is one.
                      ReturnCase{"SavedRegistration", "https://eu-west-1.client.corvanes.example/", "SAVED5", nullptr,
                                 nullptr, "Bridge test page", "https://eu-west-1.client.corvanes.example/"}),
    [](const auto& info) { return info.param.name; });

TEST_F(WindowActionsTest, ClosingDestroysTheWindowUnlessADesktopIsStreamed) {
  struct Closed {
    bool destroyed = false;
  };
  // The handler writes through a pointer to the flag, so the flag must outlive the window. Each
  // Closed is declared before its window and is therefore destroyed after it. The unary plus turns
  // the lambda into the plain function pointer that G_CALLBACK needs.
  auto watch = [](MirelWindow* window, Closed& closed) {
    g_signal_connect(window, "destroy",
                     G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<Closed*>(data)->destroyed = true; }),
                     &closed);
  };

  Closed plain;
  auto first = make_window();
  watch(first.get(), plain);
  // GTK delivers the close request from the main loop, not during this call, so the drain has to
  // come before the check.
  gtk_window_close(GTK_WINDOW(first.get()));
  drain();
  EXPECT_TRUE(plain.destroyed);

  Closed streaming;
  auto second = make_window();
  watch(second.get(), streaming);
  // With its input piped and left open, cat waits for data and stays alive for as long as the test
  // needs a running child.
  const char* argv[] = {"cat", nullptr};
  glib::Unique<GError> error;
  auto child = glib::adopt_ref(g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDIN_PIPE, error.out()));
  ASSERT_TRUE(child) << error->message;
  second->set_streaming_child(child.get());
  gtk_window_close(GTK_WINDOW(second.get()));
  drain();
  EXPECT_FALSE(streaming.destroyed);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(second.get())));

  // Once the child is gone a close ends the window.
  g_subprocess_force_exit(child.get());
  second->set_streaming_child(nullptr);
  // This is the same window and flag as in the refused close, so the changed outcome comes from
  // clearing the child.
  gtk_window_close(GTK_WINDOW(second.get()));
  drain();
  EXPECT_TRUE(streaming.destroyed);
}

}  // namespace window_actions_test
}  // namespace
}  // namespace corvanes::window::testing
