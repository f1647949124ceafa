// The connection-settings dialog: what it shows of the stored proxy and transport settings, the
// widgets that follow each other, what "_Apply" writes (and what no other answer writes), the
// proxy password kept out of the settings, and the dialog as the connection form opens it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"
#include "tests/support/accessibility.hpp"
#include "viewer/src/config/proxy_password_store.hpp"
#include "viewer/src/config/settings_schemas.hpp"
#include "viewer/src/connection/vyx_connection_form.hpp"
#include "viewer/src/dialogs/vyx_connection_settings_dialog.hpp"
#include "viewer/tests/support/accessible_buttons.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"

namespace viewer::dialogs {
namespace {

namespace glib = corvanes::glib;
using corvanes::testing::run_until;
using ::testing::Contains;
using ::testing::Not;
using viewer::testing::LogRecord;

// Tests look for a record equal to this one in the captured log. Finding it shows that an answer
// reached the saving code, and CancelOrCloseAfterEditsChangesNothing relies on its absence, so a
// change to the logged text must be made here too or that negative check passes for the wrong
// reason.
const LogRecord kSaving{"VYX:viewer", G_LOG_LEVEL_INFO, "viewer::connection_settings_dialog",
                        "Saving connection settings"};
const LogRecord kInvalidTransport{"VYX:viewer", G_LOG_LEVEL_WARNING, "viewer::connection_settings_dialog",
                                  "Invalid transport"};

// Fixture for the dialog tests. A test puts values into the settings through proxy_ and
// connection_, calls open() so that a new dialog loads them, drives the widgets by their template
// ids, answers with respond(), and reads the keys back through the same two settings objects.
// Values stored after open() are not expected to show in the dialog that is already open.
class ConnectionSettingsDialogTest : public viewer::testing::SessionDialogTest {
 public:
  void SetUp() override {
    SessionDialogTest::SetUp();
    // A skip in the base class returns only from the base's SetUp, so it has to be checked again
    // here. TearDown still runs after a skip, which is why it copes with an empty dialog_.
    if (IsSkipped()) return;
    // The password store is one instance shared by the whole process. Clearing it before and after
    // each test keeps a password from one test out of the entries of the next.
    config::ProxyPasswordStore::instance().forget();
    proxy_ = glib::open_settings(config::kProxySchema);
    connection_ = glib::open_settings(config::kStateConnectionSchema);
  }
  void TearDown() override {
    // GTK holds its own reference to a toplevel window, so letting go of dialog_ would not remove
    // the window. It has to be destroyed explicitly, and before the base class takes its
    // environment down.
    if (dialog_) gtk_widget_destroy(GTK_WIDGET(dialog_.get()));
    dialog_ = nullptr;
    config::ProxyPasswordStore::instance().forget();
    SessionDialogTest::TearDown();
  }

  // Replaces any earlier dialog, so a loop can call this once per case and get widgets freshly
  // loaded from the settings. The returned pointer is borrowed from dialog_ and must not be kept
  // past the next open().
  VyxConnectionSettingsDialog* open() {
    if (dialog_) gtk_widget_destroy(GTK_WIDGET(dialog_.get()));
    dialog_ = VyxConnectionSettingsDialog::create();
    return dialog_.get();
  }
  GtkWidget* child(const char* name) const {
    // The lookup needs the type whose template declares the child, and it answers null for an
    // unknown id. The check below is an EXPECT because ASSERT cannot be used in a function that
    // returns a value; a misspelt id is therefore reported by name and the test carries on with a
    // null widget.
    auto* widget =
        gtk_widget_get_template_child(GTK_WIDGET(dialog_.get()), vyx_connection_settings_dialog_get_type(), name);
    EXPECT_NE(widget, nullptr) << name;
    return GTK_WIDGET(widget);
  }
  GtkComboBox* combo(const char* name) const { return GTK_COMBO_BOX(child(name)); }
  GtkEntry* entry(const char* name) const { return GTK_ENTRY(child(name)); }
  GtkSpinButton* spin(const char* name) const { return GTK_SPIN_BUTTON(child(name)); }
  GtkToggleButton* check(const char* name) const { return GTK_TOGGLE_BUTTON(child(name)); }
  // Reads the widget's own flag and ignores its ancestors, so it works on a dialog that was never
  // shown. It also means that a visible child of a hidden grid still answers true.
  bool visible(const char* name) const { return gtk_widget_get_visible(child(name)); }
  // This too is the widget's own flag: greying out a parent container instead of the entry itself
  // would not be noticed here.
  bool sensitive(const char* name) const { return gtk_widget_get_sensitive(child(name)); }
  std::string text(const char* name) const { return gtk_entry_get_text(entry(name)); }
  std::string label(const char* name) const { return gtk_label_get_text(GTK_LABEL(child(name))); }
  int port(const char* name) const { return gtk_spin_button_get_value_as_int(spin(name)); }

  std::string string_key(GSettings* settings, const char* key) const { return glib::string_setting(settings, key); }
  // Only valid for a key of the 16-bit unsigned type. The tests over the test-only schemas, where
  // the ports have other types, read them with g_settings_get_int and g_settings_get_uint instead.
  unsigned u16_key(GSettings* settings, const char* key) const {
    glib::Unique<GVariant> value(g_settings_get_value(settings, key));
    return g_variant_get_uint16(value.get());
  }
  void set_u16(GSettings* settings, const char* key, unsigned value) {
    // The new variant is floating and the settings call takes it over, so nothing is released
    // here. The cast keeps the low 16 bits, so 65536 would be stored as 0. A failed ASSERT leaves
    // only this helper; the calling test goes on.
    ASSERT_TRUE(g_settings_set_value(settings, key, g_variant_new_uint16(static_cast<guint16>(value))));
  }
  // The type is the enumeration's number, which these tests also use as the row of the proxy
  // combo: 0 direct, 1 system, 2 SOCKS, 3 HTTP, 4 HTTPS. The password is deliberately not a
  // parameter, as it does not belong in the settings.
  void store_proxy(int type, const char* host, unsigned port, bool require, const char* user) {
    g_settings_set_enum(proxy_.get(), "type", type);
    g_settings_set_string(proxy_.get(), "hostname", host);
    set_u16(proxy_.get(), "port", port);
    g_settings_set_boolean(proxy_.get(), "require-password", require);
    g_settings_set_string(proxy_.get(), "username", user);
  }
  // Emits the dialog's response signal directly, without a button. Handlers run before this
  // returns, so a test can read the keys on the next line without running the main loop.
  void respond(int response) { gtk_dialog_response(GTK_DIALOG(dialog_.get()), response); }

  glib::Ref<GSettings> proxy_;
  glib::Ref<GSettings> connection_;
  glib::Ref<VyxConnectionSettingsDialog> dialog_;
};

TEST_F(ConnectionSettingsDialogTest, ShowsTheStoredValuesAndItsFixedTexts) {
  // The values must be stored before open(), and each differs from a blank or zero field, so a
  // widget that was not loaded would show up below.
  store_proxy(3, "proxy.test", 8080, true, "u");
  ASSERT_TRUE(g_settings_set_enum(connection_.get(), "transport", 2));
  set_u16(connection_.get(), "web-port", 4443);
  set_u16(connection_.get(), "quic-port", 4444);
  open();
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog_.get())), "Connection Settings");
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog_.get())));
  EXPECT_TRUE(gtk_window_get_destroy_with_parent(GTK_WINDOW(dialog_.get())));
  gint use_header_bar = 0;
  g_object_get(dialog_.get(), "use-header-bar", &use_header_bar, nullptr);
  EXPECT_EQ(use_header_bar, 1);

  EXPECT_EQ(gtk_combo_box_get_active(combo("proxy_combo_box_text")), 3);
  EXPECT_EQ(text("proxy_host_entry"), "proxy.test");
  EXPECT_EQ(port("proxy_port_spin_button"), 8080);
  EXPECT_TRUE(gtk_toggle_button_get_active(check("proxy_require_password_check_button")));
  EXPECT_EQ(text("proxy_username_entry"), "u");
  // store_proxy sets no password and SetUp emptied the store, so the entry has to be blank even
  // though a password is required. The visibility check after it means that typed characters are
  // masked.
  EXPECT_EQ(text("proxy_password_entry"), "");
  EXPECT_FALSE(gtk_entry_get_visibility(entry("proxy_password_entry")));
  EXPECT_EQ(gtk_combo_box_get_active(combo("transport_combo_box_text")), 2);
  EXPECT_EQ(port("tcp_port_spin_button"), 4443);
  EXPECT_EQ(port("udp_port_spin_button"), 4444);

  const char* proxies[] = {"Connect directly (no proxy)", "Use system proxy", "Get through SOCKSv5 proxy",
                           "Get through web proxy (HTTP)", "Get through web proxy (HTTPS)"};
  // The order of the rows is part of the contract: Apply is expected to store the row index as the
  // enumeration value, so inserting or moving a row would change the meaning of settings already
  // stored.
  for (int i = 0; i < 5; ++i) {
    gtk_combo_box_set_active(combo("proxy_combo_box_text"), i);
    glib::Unique<gchar> item(gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo("proxy_combo_box_text"))));
    EXPECT_STREQ(item.get(), proxies[i]);
  }
  const char* transports[] = {"Automatic", "WebSockets / TCP", "QUIC (with Datagram Extension) / UDP"};
  for (int i = 0; i < 3; ++i) {
    gtk_combo_box_set_active(combo("transport_combo_box_text"), i);
    glib::Unique<gchar> item(gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo("transport_combo_box_text"))));
    EXPECT_STREQ(item.get(), transports[i]);
    EXPECT_EQ(label("transport_description_label"), transport_description(i));
  }
  // The loop ended on row 2, so the label now holds the QUIC text. The loop compared the label
  // with transport_description() only; this literal pins the wording itself.
  EXPECT_EQ(label("transport_description_label"),
            "This protocol uses UDP messages to provide a better user experience in presence of network latency and "
            "packet loss.\nThe connection will be successful if QUIC/UDP is enabled on the remote machine and "
            "network traffic is allowed for the specified UDP and TCP ports.");
  // The two values just outside the rows: -1 is what GTK reports when nothing is selected, and 3
  // is one past the last transport.
  EXPECT_EQ(transport_description(-1), nullptr);
  EXPECT_EQ(transport_description(3), nullptr);
}

TEST_F(ConnectionSettingsDialogTest, VisibilityAndSensitivityFollowTheChoices) {
  open();
  struct Case {
    int proxy;
    bool data_visible;
  };
  // Only the explicit proxies, rows 2 to 4, need a host and port. Row -1 stands for no selection
  // and must hide the grid as the direct and system rows do.
  for (const Case& c : {Case{-1, false}, Case{0, false}, Case{1, false}, Case{2, true}, Case{3, true}, Case{4, true}}) {
    gtk_combo_box_set_active(combo("proxy_combo_box_text"), c.proxy);
    EXPECT_EQ(visible("data_grid"), c.data_visible) << c.proxy;
  }
  struct Transport {
    int index;
    bool udp_visible;
  };
  // Starting at Automatic and going through WebSockets to QUIC makes the UDP widgets go from
  // visible to hidden and back, so both directions of the change are covered.
  for (const Transport& c : {Transport{0, true}, Transport{1, false}, Transport{2, true}}) {
    gtk_combo_box_set_active(combo("transport_combo_box_text"), c.index);
    EXPECT_EQ(visible("udp_port_label"), c.udp_visible) << c.index;
    EXPECT_EQ(visible("udp_port_spin_button"), c.udp_visible) << c.index;
  }

  // Unticking greys the user and password out without clearing them.
  gtk_toggle_button_set_active(check("proxy_require_password_check_button"), TRUE);
  gtk_entry_set_text(entry("proxy_username_entry"), "someone");
  gtk_entry_set_text(entry("proxy_password_entry"), "typed");
  EXPECT_TRUE(sensitive("proxy_username_entry"));
  EXPECT_TRUE(sensitive("proxy_password_entry"));
  gtk_toggle_button_set_active(check("proxy_require_password_check_button"), FALSE);
  EXPECT_FALSE(sensitive("proxy_username_entry"));
  EXPECT_FALSE(sensitive("proxy_password_entry"));
  EXPECT_EQ(text("proxy_username_entry"), "someone");
  EXPECT_EQ(text("proxy_password_entry"), "typed");
}

// A screen reader names every field by the words beside it (its label, or its placeholder where it
// has none) and hears each choice with the label tied to it and its chosen item; no two controls
// of a page alike.
TEST_F(ConnectionSettingsDialogTest, EveryFieldAndChoiceIsNamedByTheWordsBesideIt) {
  open();
  // Row 2 brings up the proxy's data grid, the tick enables the user and password, and Automatic
  // keeps the UDP port visible. With other choices some of the fields listed below would be hidden
  // or greyed out.
  gtk_combo_box_set_active(combo("proxy_combo_box_text"), 2);
  gtk_toggle_button_set_active(check("proxy_require_password_check_button"), TRUE);
  gtk_combo_box_set_active(combo("transport_combo_box_text"), 0);
  gtk_widget_show(GTK_WIDGET(dialog_.get()));
  // For a combo the expected name is the chosen item and the words beside it come from the tied
  // label. The two transport ports have the same text in both columns, while the proxy fields have
  // no tied label at all.
  const struct {
    const char* id;
    const char* name;
    const char* label;  // the label tied to it, "" for none
  } fields[] = {
      {"proxy_combo_box_text", "Get through SOCKSv5 proxy", "Configure the network proxy"},
      {"proxy_host_entry", "Hostname / IP Address", ""},
      {"proxy_port_spin_button", "Proxy port", ""},
      {"proxy_username_entry", "Username", ""},
      {"proxy_password_entry", "Password", ""},
      {"transport_combo_box_text", "Automatic", "Configure the network transport protocol"},
      {"tcp_port_spin_button", "TCP Port:", "TCP Port:"},
      {"udp_port_spin_button", "UDP Port:", "UDP Port:"},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.id);
    EXPECT_EQ(corvanes::testing::accessible_name(child(f.id)), f.name);
    EXPECT_EQ(corvanes::testing::labelled_by(child(f.id)), f.label);
  }
  GtkNotebook* pages = GTK_NOTEBOOK(gtk_widget_get_ancestor(child("proxy_combo_box_text"), GTK_TYPE_NOTEBOOK));
  ASSERT_NE(pages, nullptr);
  for (int page = 0; page < gtk_notebook_get_n_pages(pages); ++page) {
    SCOPED_TRACE(page);
    gtk_notebook_set_current_page(pages, page);
    // Lets the work queued by the page switch finish, so that the controls are checked with the
    // new page in place.
    corvanes::testing::drain();
    viewer::testing::expect_controls_named_apart(GTK_WIDGET(dialog_.get()));
  }
}

// Opening the dialog on each stored transport shows that transport's description at once and
// warns of nothing (the description follows the combo only once the combo shows the stored row).
TEST_F(ConnectionSettingsDialogTest, OpeningShowsTheStoredTransportWithoutAWarning) {
  struct Case {
    const char* stored;
    int index;
    bool udp_visible;
  };
  for (const Case& c : {Case{"auto", 0, true}, Case{"websocket", 1, false}, Case{"quic", 2, true}}) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(g_settings_set_string(connection_.get(), "transport", c.stored));
    // Drops what storing the value and the previous round have logged, so that only records made
    // while opening are judged.
    log().take();
    open();
    std::vector<LogRecord> warnings;
    // GLib's more severe levels have smaller numbers (error 4, critical 8, warning 16, message 32,
    // info 64), so this comparison keeps warnings and everything worse and lets messages and info
    // pass.
    for (const LogRecord& record : log().take())
      if (record.level <= G_LOG_LEVEL_WARNING) warnings.push_back(record);
    EXPECT_EQ(warnings, std::vector<LogRecord>{});
    EXPECT_EQ(gtk_combo_box_get_active(combo("transport_combo_box_text")), c.index);
    EXPECT_EQ(label("transport_description_label"), transport_description(c.index));
    EXPECT_EQ(visible("udp_port_label"), c.udp_visible);
    EXPECT_EQ(visible("udp_port_spin_button"), c.udp_visible);
  }
}

TEST_F(ConnectionSettingsDialogTest, NoTransportSelectedWarnsAndKeepsTheDescription) {
  open();
  // Selects a real row first, so that there is a known description to keep, and the log is emptied
  // afterwards so that the warning can only come from clearing the selection.
  gtk_combo_box_set_active(combo("transport_combo_box_text"), 1);
  const std::string before = label("transport_description_label");
  log().take();
  gtk_combo_box_set_active(combo("transport_combo_box_text"), -1);
  EXPECT_EQ(label("transport_description_label"), before);
  EXPECT_THAT(log().take("VYX:viewer"), Contains(kInvalidTransport));

  // Apply then skips the transport page.
  set_u16(connection_.get(), "web-port", 1234);
  // 999 differs from the stored 1234, so a transport page written despite the missing selection
  // would be seen in the key.
  gtk_spin_button_set_value(spin("tcp_port_spin_button"), 999);
  respond(GTK_RESPONSE_APPLY);
  EXPECT_EQ(u16_key(connection_.get(), "web-port"), 1234u);
}

// What "_Apply" stores for each proxy choice. A typed password waits for the keyring, which this
// binary does not control: the explicit rows type none here (connection_settings_keyring_test.cpp
// has the keyring's side); the direct and system rows show that theirs is never kept.
TEST_F(ConnectionSettingsDialogTest, ApplyWritesTheProxyKeysAndNeverAPassword) {
  // The fields up to password are what is put into the widgets; the _key fields are what the
  // settings must hold after Apply.
  struct Case {
    int index;
    const char* host;
    int port;
    bool require;
    const char* user;
    const char* password;
    // expected
    const char* host_key;
    unsigned port_key;
    bool require_key;
    const char* user_key;
  };
  // The direct and system rows type a full set of values and still expect blank keys: h.test, 81
  // and x must all be discarded. The last row uses 65535, the largest port a 16-bit key can hold.
  const Case cases[] = {
      {0, "h.test", 81, true, "x", "y", "", 0, false, ""},
      {1, "h.test", 81, true, "x", "y", "", 0, false, ""},
      {2, "socks.test", 1080, false, "s", "", "socks.test", 1080, false, "s"},
      {3, "proxy.test", 8080, true, "u", "", "proxy.test", 8080, true, "u"},
      {4, "tls.test", 65535, true, "", "", "tls.test", 65535, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    // Every round starts from the same stored host, port and user, none of which occurs among the
    // expected values, so a key that Apply leaves alone fails the comparison.
    store_proxy(0, "stored.test", 1, false, "old");
    open();
    gtk_combo_box_set_active(combo("proxy_combo_box_text"), c.index);
    gtk_entry_set_text(entry("proxy_host_entry"), c.host);
    gtk_spin_button_set_value(spin("proxy_port_spin_button"), c.port);
    gtk_toggle_button_set_active(check("proxy_require_password_check_button"), c.require);
    gtk_entry_set_text(entry("proxy_username_entry"), c.user);
    gtk_entry_set_text(entry("proxy_password_entry"), c.password);
    // Shown here so that the visibility check after Apply can tell whether answering hid the
    // dialog.
    gtk_widget_show(GTK_WIDGET(dialog_.get()));
    log().take();
    respond(GTK_RESPONSE_APPLY);
    EXPECT_THAT(log().take("VYX:viewer"), Contains(kSaving));
    EXPECT_EQ(g_settings_get_enum(proxy_.get(), "type"), c.index);
    EXPECT_EQ(string_key(proxy_.get(), "hostname"), c.host_key);
    EXPECT_EQ(u16_key(proxy_.get(), "port"), c.port_key);
    EXPECT_EQ(g_settings_get_boolean(proxy_.get(), "require-password") != FALSE, c.require_key);
    EXPECT_EQ(string_key(proxy_.get(), "username"), c.user_key);
    // No settings backend holds the password: the key stays empty.
    EXPECT_EQ(string_key(proxy_.get(), "password"), "");
    // The dialog stays for its opener to close; nothing went to the keyring.
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(dialog_.get())));
    EXPECT_EQ(config::ProxyPasswordStore::instance().pending(), 0u);
  }
}

TEST_F(ConnectionSettingsDialogTest, ApplyWritesTheTransportAndKeepsTheQuicPortOfWebSockets) {
  struct Case {
    int index;
    unsigned web_port;
    unsigned quic_port;
  };
  // Row 1 types 2222 as the QUIC port but expects the 1111 stored beforehand, while rows 0 and 2
  // expect the port they typed. Row 2 also covers both ends of the 16-bit range, 0 and 65535.
  for (const Case& c : {Case{0, 8443, 4433}, Case{1, 9443, 1111}, Case{2, 0, 65535}}) {
    SCOPED_TRACE(c.index);
    // Needed in every round: the Automatic round overwrites the key with 4433, and the WebSockets
    // round after it must find 1111 again.
    set_u16(connection_.get(), "quic-port", 1111);
    open();
    gtk_combo_box_set_active(combo("transport_combo_box_text"), c.index);
    gtk_spin_button_set_value(spin("tcp_port_spin_button"), c.web_port);
    // An edited QUIC port is not written with WebSockets.
    gtk_spin_button_set_value(spin("udp_port_spin_button"), c.index == 1 ? 2222 : c.quic_port);
    respond(GTK_RESPONSE_APPLY);
    EXPECT_EQ(g_settings_get_enum(connection_.get(), "transport"), c.index);
    EXPECT_EQ(u16_key(connection_.get(), "web-port"), c.web_port);
    EXPECT_EQ(u16_key(connection_.get(), "quic-port"), c.quic_port);
  }
}

// Enter in any field answers "_Apply", the default button, with what the field holds as typed
// (a port typed into its spin button and not yet taken counts).
TEST_F(ConnectionSettingsDialogTest, EnterInAFieldApplies) {
  // One field in which Enter is pressed, with the check of what must have been stored. The check
  // receives the fixture as an argument because the lambdas in the table capture nothing.
  struct Row {
    const char* field;
    int page;           // of the notebook: 0 proxy, 1 protocol
    const char* typed;  // nullptr: nothing typed
    std::function<void(ConnectionSettingsDialogTest&)> check;
  };
  const std::vector<Row> rows = {
      {"proxy_host_entry", 0, "enter.test",
       [](auto& t) { EXPECT_EQ(t.string_key(t.proxy_.get(), "hostname"), "enter.test"); }},
      {"proxy_port_spin_button", 0, "3128", [](auto& t) { EXPECT_EQ(t.u16_key(t.proxy_.get(), "port"), 3128u); }},
      {"proxy_username_entry", 0, "enter-user",
       [](auto& t) { EXPECT_EQ(t.string_key(t.proxy_.get(), "username"), "enter-user"); }},
      // A typed password goes to the keyring first; untouched, it is applied at once.
      {"proxy_password_entry", 0, nullptr,
       [](auto& t) { EXPECT_TRUE(g_settings_get_boolean(t.proxy_.get(), "require-password")); }},
      {"tcp_port_spin_button", 1, "9443",
       [](auto& t) { EXPECT_EQ(t.u16_key(t.connection_.get(), "web-port"), 9443u); }},
      {"udp_port_spin_button", 1, "5544",
       [](auto& t) { EXPECT_EQ(t.u16_key(t.connection_.get(), "quic-port"), 5544u); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.field);
    store_proxy(0, "", 0, false, "");
    set_u16(connection_.get(), "web-port", 8443);
    set_u16(connection_.get(), "quic-port", 4433);
    open();
    present_over_window(GTK_WINDOW(dialog_.get()));
    std::vector<int> responses;
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK needs. The
    // handler writes to a local vector through the user data, so it must be disconnected before
    // the round ends.
    g_signal_connect(dialog_.get(), "response", G_CALLBACK(+[](GtkDialog*, int response, gpointer out) {
                       static_cast<std::vector<int>*>(out)->push_back(response);
                     }),
                     &responses);
    // Without an explicit proxy the data grid is hidden, and without the tick the user and
    // password are insensitive; in both cases the field could not take the focus.
    gtk_combo_box_set_active(combo("proxy_combo_box_text"), 3);
    gtk_toggle_button_set_active(check("proxy_require_password_check_button"), TRUE);
    gtk_notebook_set_current_page(GTK_NOTEBOOK(find_child(GTK_WIDGET(dialog_.get()), GTK_TYPE_NOTEBOOK)), row.page);
    // Widgets on a notebook page that is not showing are not mapped, so the focus can only be
    // given once the page switch has taken effect.
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(child(row.field)); }));
    gtk_widget_grab_focus(child(row.field));
    ASSERT_EQ(gtk_window_get_focus(GTK_WINDOW(dialog_.get())), child(row.field));
    if (row.typed) gtk_entry_set_text(entry(row.field), row.typed);
    log().take();
    ASSERT_TRUE(viewer::testing::press_key(GTK_WIDGET(dialog_.get()), GDK_KEY_Return));
    // (The default button, activated, answers once it has shown itself pressed.)
    run_until([&] { return !responses.empty(); });
    // Waiting stopped at the first response. Draining gives a second one the chance to arrive, so
    // the exact comparison below also proves that Enter answers only once.
    corvanes::testing::drain();
    EXPECT_EQ(responses, std::vector<int>{GTK_RESPONSE_APPLY});
    EXPECT_THAT(log().take("VYX:viewer"), Contains(kSaving));
    EXPECT_EQ(g_settings_get_enum(proxy_.get(), "type"), 3);
    row.check(*this);
    // The dialog lives on until the next open(), but the vector goes out of scope here; a handler
    // left connected would keep a dangling pointer.
    g_signal_handlers_disconnect_by_data(dialog_.get(), &responses);
  }
}

TEST_F(ConnectionSettingsDialogTest, SystemProxyThenAnExplicitOneShowsBlankEntries) {
  store_proxy(3, "proxy.test", 8080, true, "u");
  open();
  gtk_combo_box_set_active(combo("proxy_combo_box_text"), 1);
  // Applying the system proxy blanks the explicit keys, so proxy.test, 8080, the tick and u are
  // gone from the settings before the second dialog loads them.
  respond(GTK_RESPONSE_APPLY);
  open();
  EXPECT_EQ(gtk_combo_box_get_active(combo("proxy_combo_box_text")), 1);
  gtk_combo_box_set_active(combo("proxy_combo_box_text"), 2);
  EXPECT_TRUE(visible("data_grid"));
  EXPECT_EQ(text("proxy_host_entry"), "");
  EXPECT_EQ(port("proxy_port_spin_button"), 0);
  EXPECT_FALSE(gtk_toggle_button_get_active(check("proxy_require_password_check_button")));
  EXPECT_EQ(text("proxy_username_entry"), "");
  EXPECT_EQ(text("proxy_password_entry"), "");
}

TEST_F(ConnectionSettingsDialogTest, CancelOrCloseAfterEditsChangesNothing) {
  store_proxy(2, "socks.test", 1080, true, "s");
  set_u16(connection_.get(), "web-port", 8443);
  set_u16(connection_.get(), "quic-port", 4433);
  // A way to leave the dialog other than Apply. Plain function pointers suffice because the
  // lambdas capture nothing and get the fixture as an argument.
  struct Way {
    const char* name;
    void (*leave)(ConnectionSettingsDialogTest&);
  };
  const Way ways[] = {
      {"_Cancel", [](ConnectionSettingsDialogTest& t) { t.respond(GTK_RESPONSE_CANCEL); }},
      {"close", [](ConnectionSettingsDialogTest& t) { gtk_window_close(GTK_WINDOW(t.dialog_.get())); }},
      {"another response", [](ConnectionSettingsDialogTest& t) { t.respond(GTK_RESPONSE_OK); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    open();
    // gtk_window_close does nothing on a window that is not realized, so the "close" round depends
    // on the dialog being shown.
    gtk_widget_show(GTK_WIDGET(dialog_.get()));
    gtk_combo_box_set_active(combo("proxy_combo_box_text"), 4);
    gtk_entry_set_text(entry("proxy_host_entry"), "edited.test");
    gtk_spin_button_set_value(spin("proxy_port_spin_button"), 99);
    gtk_entry_set_text(entry("proxy_password_entry"), "typed");
    gtk_combo_box_set_active(combo("transport_combo_box_text"), 1);
    gtk_spin_button_set_value(spin("tcp_port_spin_button"), 1);
    glib::WeakRef<GtkWidget> alive(GTK_WIDGET(dialog_.get()));
    log().take();
    way.leave(*this);
    // gtk_window_close sends its delete event from the main loop, not at once, so the results may
    // only be checked after the queue has run.
    corvanes::testing::drain();
    EXPECT_THAT(log().take("VYX:viewer"), Not(Contains(kSaving)));
    EXPECT_EQ(g_settings_get_enum(proxy_.get(), "type"), 2);
    EXPECT_EQ(string_key(proxy_.get(), "hostname"), "socks.test");
    EXPECT_EQ(u16_key(proxy_.get(), "port"), 1080u);
    EXPECT_EQ(string_key(proxy_.get(), "password"), "");
    EXPECT_EQ(g_settings_get_enum(connection_.get(), "transport"), 0);
    EXPECT_EQ(u16_key(connection_.get(), "web-port"), 8443u);
    // The identity is put together from the edits (row 4, edited.test, 99) and the user s loaded
    // from the settings. Looking it up shows that the typed password was not remembered for the
    // proxy that was on screen.
    EXPECT_FALSE(config::ProxyPasswordStore::instance().password_for(
        config::ProxyIdentity{vyx::ProxyType::from_raw(4), "edited.test", 99, "s"}));
    if (!alive.lock()) dialog_ = nullptr;  // closing destroyed it
  }
}

// The form's settings button: the dialog modal and transient for the form's window, and "_Apply"
// written before the form's task destroys it.
TEST_F(ConnectionSettingsDialogTest, TheFormOpensItAndItsApplyIsWrittenBeforeItGoes) {
  auto* window = adopt_toplevel(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  auto form = glib::new_object<connection::VyxConnectionForm>(connection::vyx_connection_form_get_type());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(form.get()));
  gtk_widget_show(window);
  auto* button = gtk_widget_get_template_child(GTK_WIDGET(form.get()), connection::vyx_connection_form_get_type(),
                                               "connection_settings_button");
  ASSERT_NE(button, nullptr);
  gtk_button_clicked(GTK_BUTTON(button));
  // The form creates the dialog itself, so the test has to search GTK's toplevels for one of the
  // right type. Only the list is freed, as its windows are not referenced by it.
  auto find_dialog = []() -> GtkWidget* {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = toplevels; l; l = l->next)
      if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, vyx_connection_settings_dialog_get_type())) found = GTK_WIDGET(l->data);
    g_list_free(toplevels);
    return found;
  };
  ASSERT_TRUE(run_until([&] { return find_dialog() != nullptr; }));
  GtkWidget* dialog = find_dialog();
  // The test does not own this dialog. A strong reference here could hide the moment the form lets
  // go of it, which is what the wait at the end looks for.
  glib::WeakRef<GtkWidget> alive(dialog);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window));
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_TRUE(gtk_widget_get_visible(dialog));

  // Whatever the form sees when the dialog goes, the keys are written by then.
  int written_type_at_destroy = -1;
  // Reads the stored type at the moment of destruction, since reading it afterwards could not tell
  // a write made before from one made later. The handler opens its own settings because a
  // captureless function cannot reach the fixture's. The initial -1 remains if the signal never
  // fires.
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer out) {
                     auto settings = glib::open_settings(config::kProxySchema);
                     *static_cast<int*>(out) = g_settings_get_enum(settings.get(), "type");
                   }),
                   &written_type_at_destroy);
  auto* combo_box = GTK_COMBO_BOX(
      gtk_widget_get_template_child(dialog, vyx_connection_settings_dialog_get_type(), "proxy_combo_box_text"));
  gtk_combo_box_set_active(combo_box, 1);
  // Uses the real button and not respond(), so the click, the dialog's saving and the form's
  // waiting task are exercised together.
  auto* apply = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_APPLY);
  ASSERT_NE(apply, nullptr);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(apply)), "_Apply");
  EXPECT_STREQ(
      gtk_button_get_label(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL))),
      "_Cancel");
  // The form's task is waiting for the answer by now.
  corvanes::testing::drain();
  gtk_button_clicked(GTK_BUTTON(apply));
  ASSERT_TRUE(run_until([&] { return !alive.lock(); }));
  EXPECT_EQ(written_type_at_destroy, 1);
}

// Over the test-only schema set, whose enumerations hold one value more than the viewer knows.
class ConnectionSettingsTestSchemas : public ConnectionSettingsDialogTest {
 protected:
  void SetUp() override {
    ConnectionSettingsDialogTest::SetUp();
    if (IsSkipped()) return;
    glib::Unique<GSettingsSchema> schema;
    g_object_get(proxy_.get(), "settings-schema", schema.out(), nullptr);
    // Asks whether the proxy type accepts "ftp", a value only the test set has, and so tells which
    // schemas are loaded without depending on a path.
    glib::Unique<GSettingsSchemaKey> key(g_settings_schema_get_key(schema.get(), "type"));
    glib::Unique<GVariant> ftp(g_variant_ref_sink(g_variant_new_string("ftp")));
    if (!g_settings_schema_key_range_check(key.get(), ftp.get())) {
      // With this variable set, a run that is meant to use the test set fails here; otherwise a
      // wrong setup would only show as skipped tests.
      if (g_getenv("VYX_EXPECT_TEST_SCHEMAS")) FAIL() << "the test-only schema set is not in use";
      GTEST_SKIP() << "needs the test-only schema set (GSETTINGS_SCHEMA_DIR)";
    }
  }
};

TEST_F(ConnectionSettingsTestSchemas, AnUnknownProxySelectsNothingAndAnUnknownTransportShowsTheDefault) {
  g_settings_set_string(proxy_.get(), "hostname", "proxy.test");
  ASSERT_TRUE(g_settings_set_string(proxy_.get(), "type", "ftp"));
  ASSERT_TRUE(g_settings_set_string(connection_.get(), "transport", "tcp"));
  open();
  // The parser's answer for an unknown type is -1: no selection.
  EXPECT_EQ(gtk_combo_box_get_active(combo("proxy_combo_box_text")), -1);
  EXPECT_FALSE(visible("data_grid"));
  // The transport mapping refuses "tcp"; GSettings then maps the schema default "auto".
  EXPECT_EQ(gtk_combo_box_get_active(combo("transport_combo_box_text")), 0);

  // With no proxy selected, Apply must leave the proxy keys as they are, so "ftp" and its host
  // survive. The transport combo does have a selection, row 0, so "tcp" is replaced by "auto".
  respond(GTK_RESPONSE_APPLY);
  EXPECT_EQ(string_key(proxy_.get(), "type"), "ftp");
  EXPECT_EQ(string_key(proxy_.get(), "hostname"), "proxy.test");
  EXPECT_EQ(string_key(connection_.get(), "transport"), "auto");
}

// The test set keeps the ports in other types: those writes are refused, the others still land.
TEST_F(ConnectionSettingsTestSchemas, ARefusedWriteIsDroppedAndTheRestStillWritten) {
  open();
  gtk_combo_box_set_active(combo("proxy_combo_box_text"), 3);
  gtk_entry_set_text(entry("proxy_host_entry"), "proxy.test");
  gtk_spin_button_set_value(spin("proxy_port_spin_button"), 8080);
  gtk_entry_set_text(entry("proxy_username_entry"), "u");
  gtk_combo_box_set_active(combo("transport_combo_box_text"), 2);
  gtk_spin_button_set_value(spin("tcp_port_spin_button"), 8443);
  respond(GTK_RESPONSE_APPLY);
  EXPECT_EQ(g_settings_get_enum(proxy_.get(), "type"), 3);
  EXPECT_EQ(string_key(proxy_.get(), "hostname"), "proxy.test");
  // The 8080 typed above does not arrive and the key keeps 3128. The user name checked next shows
  // that the refused port did not stop the remaining proxy keys.
  EXPECT_EQ(g_settings_get_int(proxy_.get(), "port"), 3128);  // "i" here: the 16-bit value is refused
  EXPECT_EQ(string_key(proxy_.get(), "username"), "u");
  EXPECT_EQ(string_key(connection_.get(), "transport"), "quic");
  // Same pattern on the transport page: "quic" is stored, while the typed 8443 is refused and both
  // ports keep 443. Each getter must match the type the test set gives its key.
  EXPECT_EQ(g_settings_get_int(connection_.get(), "web-port"), 443);
  EXPECT_EQ(g_settings_get_uint(connection_.get(), "quic-port"), 443u);
}

}  // namespace
}  // namespace viewer::dialogs
