// The pre-session screens over a test catalogue of language "xx" (VYX_TEST_LOCALE_DIR): the
// template texts and the texts the forms make themselves are translated, values go in after
// translation, and messages handed to set_error are shown as they are.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libintl.h>

#include <string>

#include "common/glib/ref.hpp"
#include "viewer/src/base/translated_text.hpp"
#include "viewer/src/connection/vyx_connection_form.hpp"
#include "viewer/src/connection/vyx_login_form.hpp"
#include "viewer/src/connection/vyx_pre_session_viewer.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"

namespace viewer::connection {
namespace {
namespace catalogue_test {

namespace glib = corvanes::glib;

class TranslatedScreens : public viewer::testing::SessionDialogTest {
 protected:
  static void SetUpTestSuite() {
    // Before the first lookup (GTK's start included).
    g_setenv("LANGUAGE", "xx", TRUE);
    ASSERT_NE(bindtextdomain(base::kViewerTextDomain, VYX_TEST_LOCALE_DIR), nullptr);
    ASSERT_NE(bind_textdomain_codeset(base::kViewerTextDomain, "UTF-8"), nullptr);
  }
  void SetUp() override {
    SessionDialogTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_STREQ(base::translate("Connection evicted"), "Connexion évincée") << "the test catalogue is not in use";
  }
  static std::string text_of(gpointer form, GType type, const char* id) {
    GtkWidget* widget = GTK_WIDGET(gtk_widget_get_template_child(GTK_WIDGET(form), type, id));
    if (GTK_IS_BUTTON(widget)) return gtk_button_get_label(GTK_BUTTON(widget));
    return gtk_label_get_text(GTK_LABEL(widget));
  }
};

TEST_F(TranslatedScreens, FormsTranslateTheirOwnTextsAndNotTheMessagesTheyAreGiven) {
  auto connection = glib::new_object<VyxConnectionForm>(vyx_connection_form_get_type());
  auto login = glib::new_object<VyxLoginForm>(vyx_login_form_get_type());
  const GType form_type = vyx_connection_form_get_type();
  EXPECT_EQ(text_of(connection.get(), form_type, "connect_button"), "Connecter");

  connection->set_disconnection_reason(vyx::DisconnectionReason::Evicted);
  EXPECT_EQ(text_of(connection.get(), form_type, "connection_explanation"), "Connexion évincée");
  connection->set_disconnection_reason(vyx::DisconnectionReason::from_raw(0));
  EXPECT_EQ(text_of(connection.get(), form_type, "connection_explanation"), "Connexion fermée");
  // A message is shown as given, even one the catalogue knows.
  connection->set_error("Connection evicted");
  EXPECT_EQ(text_of(connection.get(), form_type, "connection_explanation"), "Connection evicted");

  login->set_destination("h<1>:8443");
  EXPECT_EQ(text_of(login.get(), vyx_login_form_get_type(), "login_explanation"), "Identifiants pour h<1>:8443 ?");
}

TEST_F(TranslatedScreens, ThePreSessionViewersTextsAreTranslatedBeforeTheirValuesGoIn) {
  auto viewer = glib::new_object<VyxPreSessionViewer>(vyx_pre_session_viewer_get_type());
  viewer::config::ConnectionConfig config;
  viewer->set_connection_data(&config);
  auto* form = viewer->connection_form();
  const GType form_type = vyx_connection_form_get_type();
  g_signal_emit_by_name(form, "connect", "ftp://nowhere");
  EXPECT_EQ(text_of(form, form_type, "connection_explanation"), "Adresse illisible");

  vyx_standin_queue_error("vyx_authenticator_connect_async", vyx_connection_error_quark(), 1, "{} refused");
  g_signal_emit_by_name(form, "connect", "host.example");
  EXPECT_TRUE(corvanes::testing::run_until(
      [&] { return text_of(form, form_type, "connection_explanation") == "Connexion impossible : {} refused"; }));
  g_object_run_dispose(G_OBJECT(viewer.get()));
  corvanes::testing::drain();
}

}  // namespace catalogue_test
}  // namespace
}  // namespace viewer::connection
