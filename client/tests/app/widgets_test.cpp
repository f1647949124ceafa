/*
 * Builds the client's main window and its dialogs directly as GObjects, with no application around
 * them, and checks their properties, templates and signals. Widgets are made with their
 * construction properties and held by a Toplevel guard, which destroys them when the test ends.
 * Much of the checking is about identity: a record handed to a widget must stay the same object on
 * both sides, while a widget given none makes its own. The signal test connects two dialogs to one
 * list, so that the order and the sender of the emissions can be read from it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "client/src/config/cli_args.hpp"
#include "client/src/config/connection_config.hpp"
#include "client/src/dialogs/cv_about_dialog.hpp"
#include "client/src/dialogs/cv_connection_settings_dialog.hpp"
#include "client/src/dialogs/cv_display_certificates_pin_dialog.hpp"
#include "client/src/dialogs/cv_display_user_certificates_dialog.hpp"
#include "client/src/smartcard/smartcard_pkcs_uri.hpp"
#include "client/src/window/mirel_window.hpp"
#include "client/tests/support/gui_environment.hpp"
#include "common/glib/connect.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::window {
namespace {

using app::testing::drain;

// Registered during static initialisation, before main starts the tests, because a widget cannot
// be made until GTK is set up.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new app::testing::GuiEnvironment);

// Destroys a toplevel at the end of a test, whatever happens.
template <class T>
struct Toplevel {
  glib::Ref<T> widget;
  ~Toplevel() {
    // GTK keeps its own reference to a toplevel, so dropping ours would leave the window alive; it
    // has to be destroyed explicitly. Our reference is released after this body, which keeps the
    // pointer valid throughout.
    if (widget) gtk_widget_destroy(GTK_WIDGET(widget.get()));
    drain();
  }
  T* operator->() const { return widget.get(); }
  T* get() const { return widget.get(); }
};

// The pairs alternate property names and values, and each value must have the C type its property
// collects. The braces build the returned guard in place; a temporary copy would destroy the
// widget as it went away.
template <class T, class... Pairs>
Toplevel<T> make(GType type, Pairs... pairs) {
  return {glib::new_object<T>(type, pairs...)};
}

// g_object_get hands out a new copy, which Unique frees. A null string becomes "(null)", so an
// unset property can be told from an empty one.
std::string string_property(gpointer object, const char* name) {
  glib::Unique<gchar> value;
  g_object_get(object, name, value.out(), nullptr);
  return value ? value.get() : "(null)";
}

// --- the main window ------------------------------------------------------------------------

TEST(MirelWindowTest, RecordsLeftUnsetAreTheWindowsOwnAndOthersAreShared) {
  auto own = make<MirelWindow>(mirel_window_get_type());
  auto other_own = make<MirelWindow>(mirel_window_get_type());
  ASSERT_TRUE(own->connection_config());
  ASSERT_TRUE(own->cli_args());
  // Both windows were made with the same defaults, so a difference here is about which record they
  // hold, not what is in it.
  EXPECT_NE(own->connection_config(), other_own->connection_config());
  EXPECT_NE(own->cli_args(), other_own->cli_args());
  EXPECT_EQ(own->web_client_stage(), config::WebClientStage::Prod);

  auto config = config::ConnectionConfig::create();
  auto args = glib::Shared<config::CliArgs>::make();
  // The stage is cast to gint because a variable argument list carries no type information, and
  // the property reads a plain integer from it.
  auto shared = make<MirelWindow>(mirel_window_get_type(), "connection-config", config.get(), "cli-args", args.get(),
                                  "web-client-stage", static_cast<gint>(config::WebClientStage::Gamma));
  EXPECT_EQ(shared->connection_config(), config);
  EXPECT_EQ(shared->cli_args(), args);
  // Changed through the test's own handle after the window was built; the window could not see
  // this if it had copied the record.
  args->client_options = "--changed";
  EXPECT_EQ(shared->cli_args()->client_options, "--changed");
  EXPECT_EQ(shared->web_client_stage(), config::WebClientStage::Gamma);

  // The getters hand out the same records.
  GValue value = G_VALUE_INIT;
  // Reading a boxed property runs the type's copy function. For this type that yields the same
  // pointer, and g_value_unset gives the extra hold back.
  g_value_init(&value, config::cli_args_get_type());
  g_object_get_property(G_OBJECT(shared.get()), "cli-args", &value);
  EXPECT_EQ(g_value_get_boxed(&value), args.get());
  g_value_unset(&value);
}

TEST(MirelWindowTest, TextsAreCopiedInAndOutAndRefusedAfterConstruction) {
  auto window = make<MirelWindow>(mirel_window_get_type(), "reg-code", "REG", "username", "alice", "mfa-code", "123",
                                  "regionalized-webclient-url", "https://example.invalid/");
  EXPECT_EQ(string_property(window.get(), "reg-code"), "REG");
  EXPECT_EQ(string_property(window.get(), "username"), "alice");
  EXPECT_EQ(string_property(window.get(), "mfa-code"), "123");
  EXPECT_EQ(string_property(window.get(), "regionalized-webclient-url"), "https://example.invalid/");

  // GObject refuses, with a warning, to write a construct-only property later.
  std::vector<std::string> warnings;
  // The handler covers just this log domain and level, and the list travels through the data
  // pointer. It is removed again before the list goes out of scope.
  guint handler = g_log_set_handler(
      "GLib-GObject", G_LOG_LEVEL_WARNING,
      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
        static_cast<std::vector<std::string>*>(data)->push_back(message);
      },
      &warnings);
  // Two properties are named but one warning is expected: g_object_set stops at the first property
  // it refuses and does not reach the second.
  g_object_set(window.get(), "reg-code", "OTHER", "is-smartcard-authentication", TRUE, nullptr);
  g_log_remove_handler("GLib-GObject", handler);
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_EQ(string_property(window.get(), "reg-code"), "REG");
}

TEST(MirelWindowTest, TemplateGivesTheHeaderBarMenuButtonAndTheWindowPresentsItself) {
  glib::Ref<GMenu> menu = glib::adopt_ref(g_menu_new());
  g_menu_append(menu.get(), "About", "win.about-dialog");
  auto window = make<MirelWindow>(mirel_window_get_type(), "main-menu", menu.get());

  GtkMenuButton* button = window->main_menu_button();
  ASSERT_TRUE(GTK_IS_MENU_BUTTON(button));
  EXPECT_STREQ(gtk_buildable_get_name(GTK_BUILDABLE(button)), "main_menu_button");
  // Comparing pointers shows that the button uses the very menu passed at construction, not one
  // built from it.
  EXPECT_EQ(gtk_menu_button_get_menu_model(button), G_MENU_MODEL(menu.get()));
  GtkWidget* titlebar = gtk_window_get_titlebar(GTK_WINDOW(window.get()));
  ASSERT_TRUE(GTK_IS_HEADER_BAR(titlebar));
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(button)), titlebar);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window.get())), "Ostrel Corvanes");
  EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(window.get())));
  gint width = 0, height = 0;
  gtk_window_get_default_size(GTK_WINDOW(window.get()), &width, &height);
  EXPECT_EQ(width, 1024);
  EXPECT_EQ(height, 768);
  // The test has not shown the window itself, so being visible here means that construction did
  // it.
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window.get())));
}

// --- the dialogs ------------------------------------------------------------------------------

std::vector<std::string> unbound_ids(gpointer dialog, const std::vector<const char*>& ids, GType owner) {
  // The missing names are collected rather than counted, so that a failing test prints which ids
  // are wrong.
  std::vector<std::string> missing;
  for (const char* id : ids) {
    // Finds children the class has bound, not everything in the template. owner has to be the type
    // that declared the template, as bindings are kept per type.
    GObject* child = gtk_widget_get_template_child(GTK_WIDGET(dialog), owner, id);
    if (!child) missing.push_back(id);
  }
  return missing;
}

TEST(DialogsTest, TemplatesBindTheirChildrenAndUseAHeaderBar) {
  auto about = dialogs::CvAboutDialog::create();
  // The guard holds a second reference and is destroyed before the first, so the dialog is
  // destroyed while about still keeps its memory alive.
  Toplevel<dialogs::CvAboutDialog> about_guard{about};
  EXPECT_THAT(unbound_ids(about.get(), {"logo", "version", "copyright"}, dialogs::cv_about_dialog_get_type()),
              ::testing::IsEmpty());
  EXPECT_TRUE(GTK_IS_IMAGE(
      gtk_widget_get_template_child(GTK_WIDGET(about.get()), dialogs::cv_about_dialog_get_type(), "logo")));
  // GtkDialog returns a header bar just when it was built to use one, so a non-null result tests
  // that construction setting.
  EXPECT_TRUE(gtk_dialog_get_header_bar(GTK_DIALOG(about.get())));

  auto settings = dialogs::CvConnectionSettingsDialog::create();
  Toplevel<dialogs::CvConnectionSettingsDialog> settings_guard{settings};
  EXPECT_THAT(
      unbound_ids(settings.get(),
                  {"dont_use_proxy_server_button", "use_device_os_settings_button", "customize_proxy_server_button",
                   "use_tcp_protocol_button", "use_proxy_with_tcp_button", "ip_address_entry", "port_entry",
                   "ip_entry_box", "port_entry_box", "proxy_settings_grid", "yrp_settings_grid", "proxy_settings_label",
                   "yrp_settings_label", "proxy_address_label", "port_label"},
                  dialogs::cv_connection_settings_dialog_get_type()),
      ::testing::IsEmpty());
  EXPECT_TRUE(gtk_dialog_get_header_bar(GTK_DIALOG(settings.get())));
}

TEST(DialogsTest, CertificateDialogsShareTheUriRecordAndEmitPinEntered) {
  auto uri = smartcard::SmartcardPkcsUri::create();
  auto chooser = dialogs::CvDisplayUserCertificatesDialog::create(uri);
  Toplevel<dialogs::CvDisplayUserCertificatesDialog> chooser_guard{chooser};
  auto pin = make<dialogs::CvDisplayCertificatesPinDialog>(dialogs::cv_display_certificates_pin_dialog_get_type(),
                                                           "smartcard-pkcs-uri", uri.get());
  EXPECT_EQ(chooser->smartcard_pkcs_uri(), uri);
  EXPECT_EQ(pin->smartcard_pkcs_uri(), uri);
  EXPECT_TRUE(GTK_IS_COMBO_BOX(chooser->certificate_dropdown_list()));
  EXPECT_TRUE(GTK_IS_ENTRY(pin->certificate_pin_entry()));

  // Written through one dialog and read through the other, which works because both hold the one
  // record.
  pin->smartcard_pkcs_uri()->set_private_key_uri("pkcs11:id=%01?pin-value=0000");
  EXPECT_EQ(chooser->smartcard_pkcs_uri()->private_key_uri().value().as_str(), "pkcs11:id=%01?pin-value=0000");

  // Without a record handed over, each dialog keeps the one it made.
  auto lone = make<dialogs::CvDisplayCertificatesPinDialog>(dialogs::cv_display_certificates_pin_dialog_get_type());
  ASSERT_TRUE(lone->smartcard_pkcs_uri());
  EXPECT_NE(lone->smartcard_pkcs_uri(), uri);

  std::vector<std::string> received;
  glib::connect(pin.get(), "pin-entered", chooser.get(), [&received](const char* text) { received.push_back(text); });
  // The prefix tells the senders apart in the shared list. Signal emission is synchronous, so both
  // entries are there as soon as the two calls below return.
  glib::connect(chooser.get(), "pin-entered", pin.get(),
                [&received](const char* text) { received.push_back(std::string("chooser ") + text); });
  pin->emit_pin_entered("pkcs11:id=%01?pin-value=0000");
  chooser->emit_pin_entered("again");
  EXPECT_THAT(received, ::testing::ElementsAre("pkcs11:id=%01?pin-value=0000", "chooser again"));
}

}  // namespace
}  // namespace corvanes::window
