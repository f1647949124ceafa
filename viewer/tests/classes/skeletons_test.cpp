// The window and dialogs as the application and the connection screens use them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <vyx/vyx.h>

#include <optional>
#include <string>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "protocol/presentation_mode.hpp"
#include "tests/support/fatal_criticals.hpp"
#include "tests/support/main_loop.hpp"
#include "viewer/src/app/vyx_application.hpp"
#include "viewer/src/connection/vyx_connection_viewer.hpp"
#include "viewer/src/dialogs/vyx_about_dialog.hpp"
#include "viewer/src/dialogs/vyx_connection_settings_dialog.hpp"
#include "viewer/src/session/vyx_collaborator_dialog.hpp"
#include "viewer/src/session/vyx_notification_dialog.hpp"
#include "viewer/src/window/vyx_window.hpp"
#include "viewer/tests/classes/gui_setup.hpp"
#include "vyx/client.hpp"
#include "vyx/proxy.hpp"

namespace viewer {
namespace {

namespace glib = corvanes::glib;
using corvanes::testing::run_until;

// Gives each test its own registered application and takes its windows down again, so that nothing
// on screen or queued in the main context carries over to the next test.
class Skeletons : public ::testing::Test {
 protected:
  void SetUp() override {
    // When this macro ends SetUp early, app_ is still null, and gtest calls TearDown all the same.
    VIEWER_REQUIRE_GUI();
    app_ =
        glib::new_object<GtkApplication>(app::vyx_application_get_type(), "application-id",
                                         "com.ostrel.corvanesclient.skeletons_test", "flags", G_APPLICATION_NON_UNIQUE);
    glib::Unique<GError> error;
    ASSERT_TRUE(g_application_register(G_APPLICATION(app_.get()), nullptr, error.out())) << error->message;
    // Drops what registration logged, so a test that reads the log sees just the records it caused
    // itself.
    testing::take_log();
  }
  void TearDown() override {
    // Destroying a window takes it off the application's list and frees its node, so the head is
    // fetched again on each pass instead of walking a stale list. A null app_ ends the loop at
    // once.
    while (GList* windows = app_ ? gtk_application_get_windows(app_.get()) : nullptr)
      gtk_widget_destroy(GTK_WIDGET(windows->data));
    // The application goes before the drain, so that work queued by its teardown also runs now and
    // not inside the next test.
    app_.reset();
    testing::drain_main_context();
  }

  glib::Ref<GtkApplication> app_;
};

// Connects a handler that sets the flag when the widget is destroyed. The return value is the flag
// at connection time, so callers ignore it and read their own bool later. The handler keeps the
// raw pointer, so the flag has to live until the signal has fired.
bool was_destroyed(GtkWidget* widget, bool* flag) {
  g_signal_connect(widget, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer destroyed) { *static_cast<bool*>(destroyed) = true; }), flag);
  return *flag;
}

TEST_F(Skeletons, AWindowMadeWithItsThreeConstructPropertiesHoldsAConnectionViewerTheApplicationCanRead) {
  // g_menu_new() already returns an owned reference, which is adopted here rather than increased.
  glib::Ref<GMenuModel> menu = glib::adopt_ref(G_MENU_MODEL(g_menu_new()));
  auto made = window::VyxWindow::create(app_.get(), corvanes::protocol::PresentationMode::Kiosk, menu.get());

  EXPECT_EQ(made->presentation_mode(), corvanes::protocol::PresentationMode::Kiosk);
  EXPECT_EQ(made->main_menu(), menu.get());
  // Starts at a value that is no expected mode, so a read that fills in nothing cannot pass as
  // Kiosk, which is 1.
  gint mode = -1;
  GMenuModel* read_menu = nullptr;
  GtkApplication* read_app = nullptr;
  g_object_get(made.get(), "presentation-mode", &mode, "main-menu", &read_menu, "application", &read_app, nullptr);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(read_menu, menu.get());
  EXPECT_EQ(read_app, app_.get());
  // g_object_get() hands out new references for object properties, so both have to be released.
  g_clear_object(&read_menu);
  g_clear_object(&read_app);

  // The application finds the window among its own and reads its viewer.
  GList* windows = gtk_application_get_windows(app_.get());
  // An empty GList is a null pointer, so this must stop the test before windows->data is read.
  ASSERT_EQ(g_list_length(windows), 1u);
  auto* window = reinterpret_cast<window::VyxWindow*>(windows->data);
  // The cast above checks nothing; this confirms the type at run time before a member is called
  // through the pointer.
  ASSERT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(window, window::vyx_window_get_type()));
  connection::VyxConnectionViewer* viewer = window->connection_viewer();
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(viewer, connection::vyx_connection_viewer_get_type()));
  EXPECT_EQ(gtk_widget_get_toplevel(GTK_WIDGET(viewer)), GTK_WIDGET(window));
  EXPECT_FALSE(viewer->client());
}

// Passes the application alone and bypasses create(), which takes all three values, so the mode
// and the menu come from the property defaults.
TEST_F(Skeletons, TheWindowsDefaultsAreNormalPresentationWithoutMenu) {
  auto made = glib::new_object<window::VyxWindow>(window::vyx_window_get_type(), "application", app_.get());
  EXPECT_EQ(made->presentation_mode(), corvanes::protocol::PresentationMode::Normal);
  EXPECT_EQ(made->main_menu(), nullptr);
  EXPECT_NE(made->connection_viewer(), nullptr);
}

TEST_F(Skeletons, AFailedReconnectionClosesTheWindow) {
  auto made = window::VyxWindow::create(app_.get(), corvanes::protocol::PresentationMode::Normal, nullptr);
  bool destroyed = false;
  was_destroyed(GTK_WIDGET(made.get()), &destroyed);
  // Signal emission is synchronous: the window's reaction has finished when this returns, so the
  // flag can be checked without running the main loop.
  g_signal_emit_by_name(made->connection_viewer(), "reconnection-failed");
  EXPECT_TRUE(destroyed);
  bool logged = false;
  // The message, domain and level must match in one record; other records may surround it.
  for (const auto& record : testing::take_log())
    if (record.message == "Reconnection failed. Destroying the window..." && record.domain == "VYX:viewer" &&
        record.level == G_LOG_LEVEL_INFO)
      logged = true;
  EXPECT_TRUE(logged);
}

TEST_F(Skeletons, ALostMultiMonitorLayoutAsksForANewOne) {
  auto made = window::VyxWindow::create(app_.get(), corvanes::protocol::PresentationMode::Normal, nullptr);
  auto* viewer = made->connection_viewer();
  // Turned off first, so that finding it on afterwards can only be the effect of the signal.
  viewer->set_requests_layout(false);
  g_signal_emit_by_name(viewer, "multi-monitor-lost");
  EXPECT_TRUE(viewer->requests_layout());
}

TEST_F(Skeletons, TheDialogsTheApplicationKeepsHaveHeaderBars) {
  auto about = dialogs::VyxAboutDialog::create();
  auto notifications = session::VyxNotificationDialog::create();
  auto collaborators = session::VyxCollaboratorDialog::create();
  auto settings = dialogs::VyxConnectionSettingsDialog::create();
  for (GObject* dialog : {G_OBJECT(about.get()), G_OBJECT(notifications.get()), G_OBJECT(collaborators.get()),
                          G_OBJECT(settings.get())}) {
    SCOPED_TRACE(G_OBJECT_TYPE_NAME(dialog));
    gint use_header_bar = 0;
    g_object_get(dialog, "use-header-bar", &use_header_bar, nullptr);
    // GtkDialog's property defaults to -1, meaning undecided, so 1 shows that the dialog was built
    // with a header bar.
    EXPECT_EQ(use_header_bar, 1);
    EXPECT_TRUE(GTK_IS_HEADER_BAR(gtk_dialog_get_header_bar(GTK_DIALOG(dialog))));
    // GTK holds its own reference to a toplevel, so letting go of ours would not be enough to
    // close it.
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }
}

// Returns the full text of the dialog's connection page. The view is looked up by its template id
// together with the class that owns the template, so renaming the id in either place breaks this
// helper.
std::string connection_page(dialogs::VyxAboutDialog* about) {
  auto* view = GTK_TEXT_VIEW(gtk_widget_get_template_child(GTK_WIDGET(about), dialogs::vyx_about_dialog_get_type(),
                                                           "connection_info_text_view"));
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  glib::Unique<gchar> text(gtk_text_buffer_get_text(buffer, &start, &end, FALSE));
  return text.get();
}

TEST_F(Skeletons, TheAboutDialogDescribesTheConnectionOfItsClient) {
  auto about = dialogs::VyxAboutDialog::create();
  about->set_connection_info(std::nullopt);
  EXPECT_FALSE(about->client());
  EXPECT_EQ(connection_page(about.get()), "No connection established");

  auto proxy = vyx::Proxy::new_(vyx::ProxyType::Socksv5, "proxy.example", 1080, "someone", "hunter2");
  auto client = vyx::Client::builder().property("host", "desktop.example").port(8443).proxy(proxy).build();
  about->set_connection_info(client);
  ASSERT_TRUE(about->client());
  // Equal raw pointers show that the dialog refers to the same client object and not to a copy.
  EXPECT_EQ(about->client()->raw(), client.raw());
  const std::string page = connection_page(about.get());
  // Searching backwards from position 0 can match at the start alone, which makes this a prefix
  // test.
  EXPECT_EQ(page.rfind("SERVER\n", 0), 0u) << page;
  ASSERT_TRUE(proxy.uri());
  EXPECT_THAT(page, ::testing::EndsWith("\nCONNECTION\nHost: desktop.example\nPort: 8443\nProxy: SOCKSv5 (" +
                                        *proxy.uri() + ")\n"));
  // The expected ending above is built from uri() itself, so it would match even if the URI
  // carried the password. This check is the one that would notice.
  EXPECT_THAT(page, ::testing::Not(::testing::HasSubstr("hunter2")));

  // A client without port or proxy shows neither.
  auto bare = vyx::Client::builder().property("host", "bare.example").build();
  about->set_connection_info(bare);
  // The ending also proves that the page is rebuilt: the port and proxy lines of the previous
  // client are gone.
  EXPECT_THAT(connection_page(about.get()), ::testing::EndsWith("\nCONNECTION\nHost: bare.example\n"));

  about->set_connection_info(std::nullopt);
  EXPECT_FALSE(about->client());
  EXPECT_EQ(connection_page(about.get()), "No connection established");
  gtk_widget_destroy(GTK_WIDGET(about.get()));
}

TEST_F(Skeletons, TheConnectionSettingsDialogRespondsWhenClosed) {
  auto dialog = dialogs::VyxConnectionSettingsDialog::create();
  // 0 stands for "no response yet"; GTK's predefined response ids are negative.
  gint response = 0;
  g_signal_connect(dialog.get(), "response",
                   G_CALLBACK(+[](GtkDialog*, gint id, gpointer out) { *static_cast<gint*>(out) = id; }), &response);
  // Its buttons answer.
  gtk_dialog_response(GTK_DIALOG(dialog.get()), GTK_RESPONSE_APPLY);
  EXPECT_EQ(response, GTK_RESPONSE_APPLY);

  // Closing it answers too, and then it is gone.
  response = 0;
  bool destroyed = false;
  was_destroyed(GTK_WIDGET(dialog.get()), &destroyed);
  // gtk_window_close() does nothing on a window that is not realized, so the dialog has to be
  // shown first.
  gtk_widget_show(GTK_WIDGET(dialog.get()));
  gtk_window_close(GTK_WINDOW(dialog.get()));
  // The close request is delivered from an idle callback, not during the call, so the main loop
  // has to run until the answer arrives.
  ASSERT_TRUE(run_until([&] { return response != 0; }));
  EXPECT_EQ(response, GTK_RESPONSE_DELETE_EVENT);
  // GtkDialog answers the delete event with a response, and the default handling then destroys it
  // in the same dispatch, so no further waiting is needed.
  EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace viewer
