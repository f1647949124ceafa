/*
 * Drives the connection settings dialog through its real widgets and compares the GSettings keys
 * behind it with expected records. A test usually writes a start state with store(), opens a
 * dialog on the fixture's window, changes widgets found by template id, and answers by button, key
 * press or close. It then reads the keys back with stored(), after waiting for the dialog's
 * destruction where the answer should close it, or after draining events where it should not. The
 * settings outlive a dialog, so they are reset before each test and rewritten by the table rows
 * that depend on them. The text-to-port conversion is also tested directly, without a dialog.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "client/src/config/settings_schemas.hpp"
#include "client/src/dialogs/cv_connection_settings_dialog.hpp"
#include "client/tests/dialogs/dialog_test_support.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/unique.hpp"
#include "tests/support/gdk_events.hpp"

namespace corvanes::dialogs {
namespace {

namespace settings = config::settings;
using testing::accessible;
using testing::accessible_name;
using testing::DestroyWatch;
using testing::drain;
using testing::relation_targets;
using testing::role_name;
using testing::run_until;

// The five keys the dialog writes, proxy type and transport as their nicks.
struct Stored {
  // A table row that gives `{}` as its start state stores exactly these defaults, so changing one
  // changes what that row tests.
  std::string proxy_type = "system";
  std::string address;
  std::uint16_t port = 0;
  std::string transport = "auto";
  bool proxy_for_tcp = false;

  // Compares all five members, so one EXPECT_EQ on stored() also catches a write to a key that the
  // test did not mean to touch.
  bool operator==(const Stored&) const = default;
  // GoogleTest picks this operator up for its failure messages. The address is quoted so that an
  // empty one or outer spaces can be seen, as in {custom, ' proxy.example.org ', 3128, auto, no
  // proxy for tcp}.
  friend std::ostream& operator<<(std::ostream& out, const Stored& s) {
    return out << "{" << s.proxy_type << ", '" << s.address << "', " << s.port << ", " << s.transport << ", "
               << (s.proxy_for_tcp ? "proxy for tcp" : "no proxy for tcp") << "}";
  }
};

// Stands for the three radio buttons; radio() maps a value to its widget. The stored form is the
// string nick in Stored::proxy_type, so tests that need both spell out the pair.
enum class Mode { None, System, Custom };

// GoogleTest builds a new fixture for each test, so the window and the dialog slot start fresh. At
// most one dialog is open at a time, and gone_ watches the one that dialog_ points to.
class ConnectionSettingsDialogTest : public ::testing::Test {
 public:  // reached from the tables of test steps below
  // The values live in the settings backend and not in proxy_ and streaming_, so without these
  // resets a test would start from what the one before it saved. The keys are split over two
  // schemas, hence two loops.
  void SetUp() override {
    for (const char* key : {settings::kProxyType, settings::kProxyAddress, settings::kProxyPort})
      g_settings_reset(proxy_.get(), key);
    for (const char* key : {settings::kStreamingType, settings::kUseProxyForTcp})
      g_settings_reset(streaming_.get(), key);
  }
  // The dialog goes first, while gone_ can still tell whether it is open. The window needs an
  // explicit destroy because GTK keeps its own reference to a toplevel until then.
  void TearDown() override {
    close_dialog();
    gtk_widget_destroy(window_);
    drain();
  }

  // Writes the keys one by one, not as a single change, so an open dialog can take over some of
  // them before the others. Proxy type and transport must be valid nicks of their keys.
  void store(const Stored& s) {
    g_settings_set_string(proxy_.get(), settings::kProxyType, s.proxy_type.c_str());
    g_settings_set_string(proxy_.get(), settings::kProxyAddress, s.address.c_str());
    // The key holds a 16-bit unsigned value, for which GSettings has no typed setter. The new
    // variant is floating, and g_settings_set_value takes it over, so nothing is freed here.
    g_settings_set_value(proxy_.get(), settings::kProxyPort, g_variant_new_uint16(s.port));
    g_settings_set_string(streaming_.get(), settings::kStreamingType, s.transport.c_str());
    g_settings_set_boolean(streaming_.get(), settings::kUseProxyForTcp, s.proxy_for_tcp);
  }
  // Reads the keys afresh on each call. The getters for strings and variants return something the
  // caller must free, which the Unique holders do after the values are copied into the result.
  Stored stored() const {
    Stored s;
    glib::Unique<gchar> type(g_settings_get_string(proxy_.get(), settings::kProxyType));
    glib::Unique<gchar> address(g_settings_get_string(proxy_.get(), settings::kProxyAddress));
    glib::Unique<GVariant> port(g_settings_get_value(proxy_.get(), settings::kProxyPort));
    glib::Unique<gchar> transport(g_settings_get_string(streaming_.get(), settings::kStreamingType));
    s.proxy_type = type.get();
    s.address = address.get();
    s.port = g_variant_get_uint16(port.get());
    s.transport = transport.get();
    s.proxy_for_tcp = g_settings_get_boolean(streaming_.get(), settings::kUseProxyForTcp);
    return s;
  }

  // Opens a new dialog on the test window (shown, as the window shows it).
  CvConnectionSettingsDialog* open() {
    // Table tests call open() once per row, so a dialog left over from a row that kept it open is
    // destroyed here before the next one is made.
    close_dialog();
    dialog_ = CvConnectionSettingsDialog::open(GTK_WINDOW(window_));
    // The watch must be replaced together with dialog_; otherwise gone_.await() would answer for
    // the previous dialog, which is already destroyed.
    gone_ = DestroyWatch(dialog_.get());
    return dialog_.get();
  }
  // A dialog that closed itself after an answer is already destroyed, but dialog_ still holds a
  // reference, so the pointer alone does not tell. Only gone_ does, and it prevents a second
  // destroy. Before the first open() dialog_ is null and nothing happens.
  void close_dialog() {
    if (dialog_ && !gone_.destroyed()) gtk_widget_destroy(GTK_WIDGET(dialog_.get()));
    dialog_ = nullptr;
  }

  // Needs an open dialog, since the lookup starts from dialog_. The caller picks T to match the
  // widget behind the id.
  template <class T = GtkWidget>
  T* child(const char* id) const {
    return testing::template_child<T>(dialog_.get(), cv_connection_settings_dialog_get_type(), id);
  }
  GtkToggleButton* toggle(const char* id) const { return child<GtkToggleButton>(id); }
  // Custom leaves the switch and reaches the final return, so every path returns a button.
  GtkToggleButton* radio(Mode mode) const {
    switch (mode) {
      case Mode::None:
        return toggle("dont_use_proxy_server_button");
      case Mode::System:
        return toggle("use_device_os_settings_button");
      case Mode::Custom:
        break;
    }
    return toggle("customize_proxy_server_button");
  }
  GtkEntry* address_entry() const { return child<GtkEntry>("ip_address_entry"); }
  GtkEntry* port_entry() const { return child<GtkEntry>("port_entry"); }
  bool active(const char* id) const { return gtk_toggle_button_get_active(toggle(id)); }
  bool active(Mode mode) const { return gtk_toggle_button_get_active(radio(mode)); }
  // Address and port must be switched together. If only one box is sensitive, the EXPECT records a
  // failure and the result is false. gtk_widget_get_sensitive reads the box's own flag, whatever
  // the state of its parents.
  bool editable_address_and_port() const {
    bool address = gtk_widget_get_sensitive(child("ip_entry_box"));
    bool port = gtk_widget_get_sensitive(child("port_entry_box"));
    EXPECT_EQ(address, port);
    return address && port;
  }
  std::string text(GtkEntry* entry) const { return gtk_entry_get_text(entry); }

  // The port field's mark: the entry's "error" style and the message shown below it.
  bool marked() const {
    // The mark counts only when both signs are there. With the style but no message, or the
    // reverse, the EXPECT below fails and the function returns false.
    bool styled = gtk_style_context_has_class(gtk_widget_get_style_context(GTK_WIDGET(port_entry())), "error");
    bool said = gtk_widget_get_visible(child("port_error_label"));
    EXPECT_EQ(styled, said);
    return styled && said;
  }
  std::string message() const { return gtk_label_get_text(child<GtkLabel>("port_error_label")); }
  // GTK returns a new string, or null when no tooltip is set. The placeholder keeps null out of
  // std::string and lets a test compare against "(none)".
  static std::string tooltip(gpointer widget) {
    glib::Unique<gchar> text(gtk_widget_get_tooltip_text(GTK_WIDGET(widget)));
    return text ? text.get() : "(none)";
  }
  // Unlike the tooltip, this string still belongs to the accessible object, so it is read without
  // taking ownership.
  static std::string accessible_description(gpointer widget) {
    const char* description = atk_object_get_description(accessible(widget));
    return description ? description : "(none)";
  }

  // Clicks the header-bar button of `response`.
  void click(gint response) const {
    // A failed ASSERT leaves only click() and not the calling test, so callers still check what
    // the click brought about.
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog_.get()), response);
    ASSERT_TRUE(GTK_IS_BUTTON(button));
    gtk_button_clicked(GTK_BUTTON(button));
  }

  glib::Ref<GSettings> proxy_ = glib::open_settings(settings::kProxySchema);
  glib::Ref<GSettings> streaming_ = glib::open_settings(settings::kStreamingSchema);
  GtkWidget* window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  glib::Ref<CvConnectionSettingsDialog> dialog_;
  DestroyWatch gone_;
};

// --- stored keys to widgets -------------------------------------------------------------------

TEST_F(ConnectionSettingsDialogTest, WidgetsShowTheStoredKeysAndFollowThemButNeverWrite) {
  // Fresh settings: the template's sample texts give way to the stored ones.
  open();
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog_.get())), GTK_WINDOW(window_));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(dialog_.get())));
  EXPECT_TRUE(active(Mode::System));
  EXPECT_FALSE(active(Mode::None));
  EXPECT_FALSE(active(Mode::Custom));
  EXPECT_EQ(text(address_entry()), "");
  // No port is shown as the digit 0 and not as an empty field; TheShownNoPortSavesAsNoPort relies
  // on that.
  EXPECT_EQ(text(port_entry()), "0");
  EXPECT_FALSE(active("use_tcp_protocol_button"));
  EXPECT_FALSE(active("use_proxy_with_tcp_button"));
  EXPECT_FALSE(editable_address_and_port());

  // Changes made elsewhere show up while the dialog is open.
  store({"custom", "10.1.2.3", 3128, "websocket", true});
  // Waits for the mode and the port together, because store() writes them as separate keys and the
  // dialog may show one before the other.
  ASSERT_TRUE(run_until([&] { return active(Mode::Custom) && text(port_entry()) == "3128"; }));
  EXPECT_FALSE(active(Mode::None));
  EXPECT_FALSE(active(Mode::System));
  EXPECT_EQ(text(address_entry()), "10.1.2.3");
  EXPECT_TRUE(active("use_tcp_protocol_button"));
  EXPECT_TRUE(active("use_proxy_with_tcp_button"));
  EXPECT_TRUE(editable_address_and_port());

  // The remaining transport is not "TCP only"; no proxy selects its own button.
  store({"none", "", 0, "other", false});
  ASSERT_TRUE(run_until([&] { return active(Mode::None) && text(port_entry()) == "0"; }));
  EXPECT_FALSE(active(Mode::Custom));
  EXPECT_FALSE(active("use_tcp_protocol_button"));
  EXPECT_FALSE(active("use_proxy_with_tcp_button"));
  EXPECT_FALSE(editable_address_and_port());

  // Choosing in the dialog switches the address and port on and off, and writes nothing.
  const Stored before = stored();
  // From here on the widgets are changed as a user would, away from the stored "none" state in all
  // five values. Any write made before an answer would therefore show in the comparison at the
  // end.
  gtk_button_clicked(GTK_BUTTON(radio(Mode::Custom)));
  EXPECT_TRUE(editable_address_and_port());
  gtk_entry_set_text(address_entry(), "192.0.2.7");
  gtk_entry_set_text(port_entry(), "8888");
  gtk_toggle_button_set_active(toggle("use_tcp_protocol_button"), TRUE);
  gtk_toggle_button_set_active(toggle("use_proxy_with_tcp_button"), TRUE);
  gtk_button_clicked(GTK_BUTTON(radio(Mode::System)));
  EXPECT_FALSE(editable_address_and_port());
  // Lets pending events run first, so that a write made a little later would still be caught.
  drain();
  EXPECT_EQ(stored(), before);
}

// --- saving -----------------------------------------------------------------------------------

struct Input {
  // What the user does in the dialog before pressing Save. For the two texts nullptr and ""
  // differ: the first leaves the entry alone, the second empties it.
  Mode mode;
  const char* address;  // nullptr: as the dialog shows it
  const char* port;     // nullptr: as the dialog shows it
  // The two check boxes have no "as shown" value, so each row states the state they have when Save
  // is pressed.
  bool tcp_only;
  bool proxy_for_tcp;
};

// One row of the save table: the keys before the dialog opens, the changes made in it, and the
// complete set of keys afterwards.
struct SaveCase {
  const char* name;
  Stored before;
  Input input;
  Stored saved;
};

TEST_F(ConnectionSettingsDialogTest, SaveStoresTheChoiceAndCloses) {
  const Stored custom{"custom", "10.0.0.1", 3128, "auto", false};
  const SaveCase cases[] = {
      {"no proxy clears the address and port it was shown",
       custom,
       {Mode::None, "192.168.0.9", "8888", true, true},
       {"none", "", 0, "websocket", true}},
      {"the desktop's settings clear them too",
       {"custom", "10.0.0.1", 3128, "websocket", true},
       {Mode::System, nullptr, nullptr, false, false},
       {"system", "", 0, "auto", false}},
      {"a custom proxy with address and port",
       {},
       {Mode::Custom, "127.0.0.1", "8080", false, true},
       {"custom", "127.0.0.1", 8080, "auto", true}},
      {"an untouched custom proxy is saved as shown",
       {"custom", "proxy.internal", 3128, "websocket", false},
       {Mode::Custom, nullptr, nullptr, true, false},
       {"custom", "proxy.internal", 3128, "websocket", false}},
      {"an emptied port is no port",
       custom,
       {Mode::Custom, nullptr, "", false, false},
       {"custom", "10.0.0.1", 0, "auto", false}},
      {"the highest port",
       custom,
       {Mode::Custom, nullptr, "65535", false, false},
       {"custom", "10.0.0.1", 65535, "auto", false}},
      {"leading zeros",
       custom,
       {Mode::Custom, nullptr, "000443", false, false},
       {"custom", "10.0.0.1", 443, "auto", false}},
      {"the address is kept as typed",
       custom,
       {Mode::Custom, " proxy.example.org ", "3128", false, false},
       {"custom", " proxy.example.org ", 3128, "auto", false}},
      {"an emptied address is kept empty",
       custom,
       {Mode::Custom, "", "3128", false, false},
       {"custom", "", 3128, "auto", false}},
      {"TCP only cleared stores auto over the remaining transport",
       {"none", "", 0, "other", true},
       {Mode::None, nullptr, nullptr, false, true},
       {"none", "", 0, "auto", true}},
  };
  // Drops what earlier tests logged, so that the first row cannot match an old line.
  corvanes::testing::captured_log().take();
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewrites all five keys, which keeps a row independent of what the row before it saved.
    store(c.before);
    open();
    // The mode is chosen before the texts are set. In the rows without a custom proxy the fields
    // are insensitive by then, but gtk_entry_set_text still works on them.
    gtk_button_clicked(GTK_BUTTON(radio(c.input.mode)));
    if (c.input.address) gtk_entry_set_text(address_entry(), c.input.address);
    if (c.input.port) gtk_entry_set_text(port_entry(), c.input.port);
    gtk_toggle_button_set_active(toggle("use_tcp_protocol_button"), c.input.tcp_only);
    gtk_toggle_button_set_active(toggle("use_proxy_with_tcp_button"), c.input.proxy_for_tcp);

    click(GTK_RESPONSE_APPLY);
    // The dialog has to be gone before the keys are compared. A failure here ends the whole test,
    // not just this row.
    ASSERT_TRUE(gone_.await()) << "the dialog stayed open";
    EXPECT_EQ(stored(), c.saved);
    // take_lines() also empties the log, so each row must produce its own line.
    EXPECT_THAT(corvanes::testing::captured_log().take_lines(), ::testing::Contains("INFO Saving connection settings"));
  }
}

TEST_F(ConnectionSettingsDialogTest, LeavingWithoutSaveWritesNothing) {
  struct Leave {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; the fixture comes in
    // as the argument.
    void (*leave)(ConnectionSettingsDialogTest&);
    bool closes;
  };
  const Leave ways[] = {
      {"_Cancel", [](ConnectionSettingsDialogTest& t) { t.click(GTK_RESPONSE_CANCEL); }, true},
      {"the title bar's close button",
       [](ConnectionSettingsDialogTest& t) { gtk_window_close(GTK_WINDOW(t.dialog_.get())); }, true},
      {"a response of no meaning here",
       [](ConnectionSettingsDialogTest& t) { gtk_dialog_response(GTK_DIALOG(t.dialog_.get()), GTK_RESPONSE_OK); },
       false},
  };
  // Each value that the loop changes differs from this one: the mode goes to no proxy and both
  // check boxes go off. A write on the way out would be seen in the comparison.
  const Stored before{"custom", "10.0.0.1", 3128, "websocket", true};
  for (const Leave& way : ways) {
    SCOPED_TRACE(way.name);
    store(before);
    open();
    gtk_button_clicked(GTK_BUTTON(radio(Mode::None)));
    gtk_toggle_button_set_active(toggle("use_tcp_protocol_button"), FALSE);
    gtk_toggle_button_set_active(toggle("use_proxy_with_tcp_button"), FALSE);

    way.leave(*this);
    if (way.closes) {
      ASSERT_TRUE(gone_.await()) << "the dialog stayed open";
    } else {
      // Staying open gives no event to wait for, so pending events are run before checking that
      // nothing happened.
      drain();
      EXPECT_FALSE(gone_.destroyed());
      EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(dialog_.get())));
    }
    EXPECT_EQ(stored(), before);
  }
}

// A custom proxy's port must be 1 to 65535, or empty or 0 (no port): anything else keeps the dialog
// open, writes nothing and marks the port field, which the next edit of the field unmarks. The
// port entry takes digits only, so a typed sign or letter never reaches the check.
TEST_F(ConnectionSettingsDialogTest, SaveRefusesAPortOutsideOneTo65535) {
  const Stored before{"custom", "10.0.0.1", 3128, "auto", false};
  const struct {
    const char* typed;
    // Differs from the typed text where the entry's filter drops characters: "-1" becomes "1" and
    // saves port 1, while "+70000" becomes "70000" and is refused for its range.
    const char* shown;                   // what the entry holds after the typing
    // Zero and no value mean different things here: 0 is accepted and stored as no port,
    // std::nullopt means that Save is refused.
    std::optional<std::uint16_t> saved;  // none: refused
  } rows[] = {
      {"", "", 0},
      {"0", "0", 0},
      {"00000", "00000", 0},
      {"1", "1", 1},
      {"0001", "0001", 1},
      {"8080", "8080", 8080},
      {"65535", "65535", 65535},
      {"065535", "065535", 65535},
      {"65536", "65536", std::nullopt},
      {"99999", "99999", std::nullopt},
      {"184467440737095516160000", "184467440737095516160000", std::nullopt},
      {"abc", "", 0},
      {" 80", "80", 80},
      {"-1", "1", 1},
      {"+70000", "70000", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("'") + row.typed + "'");
    store(before);
    open();
    gtk_button_clicked(GTK_BUTTON(radio(Mode::Custom)));
    gtk_entry_set_text(port_entry(), row.typed);
    // Checks the filter's result before Save is pressed, so that a fault in the filter is not
    // taken for one in the range check.
    ASSERT_EQ(text(port_entry()), row.shown);
    // Emptied just before the click, because the refusal below is matched against the complete
    // list of lines.
    corvanes::testing::captured_log().take();

    click(GTK_RESPONSE_APPLY);
    if (row.saved) {
      ASSERT_TRUE(gone_.await()) << "the dialog stayed open";
      EXPECT_EQ(stored(), (Stored{"custom", "10.0.0.1", *row.saved, "auto", false}));
      continue;
    }
    // A refusal destroys nothing, so there is no watch to wait on; running the pending events
    // gives a wrong close the chance to show.
    drain();
    ASSERT_FALSE(gone_.destroyed()) << "the dialog closed";
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(dialog_.get())));
    EXPECT_EQ(stored(), before);
    EXPECT_TRUE(marked());
    // The refused Save also moves the focus to the field that has to be corrected.
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(dialog_.get())), GTK_WIDGET(port_entry()));
    // ElementsAre allows no other line, so this also proves that the "Saving connection settings"
    // line was not logged.
    EXPECT_THAT(
        corvanes::testing::captured_log().take_lines(),
        ::testing::ElementsAre("WARN Not saving connection settings: the proxy port is not a number from 1 to 65535"));
  }
}

TEST_F(ConnectionSettingsDialogTest, TheMarkedPortSaysTheRangeUntilTheFieldIsEdited) {
  store({"custom", "10.0.0.1", 3128, "auto", false});
  open();
  gtk_entry_set_text(port_entry(), "99999");
  click(GTK_RESPONSE_APPLY);
  ASSERT_TRUE(marked());
  EXPECT_EQ(message(), "Enter a port from 1 to 65535, or leave it empty.");
  // The same sentence is given three ways: as the label below the field, as the tooltip and as the
  // accessible description.
  EXPECT_EQ(tooltip(port_entry()), message());
  EXPECT_EQ(accessible_description(port_entry()), message());

  // Choosing another mode unmarks the field, whose port is then not used: Save stores no port.
  gtk_button_clicked(GTK_BUTTON(radio(Mode::System)));
  EXPECT_FALSE(marked());
  gtk_button_clicked(GTK_BUTTON(radio(Mode::Custom)));
  // Switching modes left the text 99999 in the entry, so the same port is refused and marked again
  // once a custom proxy is chosen.
  click(GTK_RESPONSE_APPLY);
  ASSERT_TRUE(marked());

  // Editing the port unmarks it; a port in the range then saves and closes.
  gtk_editable_delete_text(GTK_EDITABLE(port_entry()), 0, -1);
  // Emptying the field already counts as an edit; the mark goes before a valid port is typed.
  EXPECT_FALSE(marked());
  EXPECT_EQ(tooltip(port_entry()), "(none)");
  gtk_entry_set_text(port_entry(), "9999");
  click(GTK_RESPONSE_APPLY);
  ASSERT_TRUE(gone_.await()) << "the dialog stayed open";
  EXPECT_EQ(stored(), (Stored{"custom", "10.0.0.1", 9999, "auto", false}));
}

// The entry shows a stored "no port" as "0": a user who saved without a proxy, comes back and
// chooses a custom one saves it as it is shown.
TEST_F(ConnectionSettingsDialogTest, TheShownNoPortSavesAsNoPort) {
  store({"none", "", 0, "auto", false});
  open();
  // A precondition of the test: the "0" must come from the stored value, since the test never
  // types a port.
  ASSERT_EQ(text(port_entry()), "0");
  gtk_button_clicked(GTK_BUTTON(radio(Mode::Custom)));
  gtk_entry_set_text(address_entry(), "10.0.0.2");
  click(GTK_RESPONSE_APPLY);
  ASSERT_TRUE(gone_.await()) << "the dialog stayed open";
  // The shown "0" is outside 1 to 65535 and still accepted, as no port.
  EXPECT_EQ(stored(), (Stored{"custom", "10.0.0.2", 0, "auto", false}));
}

TEST_F(ConnectionSettingsDialogTest, APortNotUsedIsNotChecked) {
  for (Mode mode : {Mode::None, Mode::System}) {
    store({"custom", "10.0.0.1", 3128, "websocket", true});
    open();
    // 99999 would be refused for a custom proxy. It is typed while that mode is still chosen and
    // the field can be edited; the mode changes afterwards.
    gtk_entry_set_text(port_entry(), "99999");
    gtk_button_clicked(GTK_BUTTON(radio(mode)));
    click(GTK_RESPONSE_APPLY);
    ASSERT_TRUE(gone_.await()) << "the dialog stayed open";
    // The unused address and port are cleared, while the transport and the proxy-for-TCP switch
    // keep their stored values.
    EXPECT_EQ(stored(), (Stored{mode == Mode::None ? "none" : "system", "", 0, "websocket", true}));
  }
}

// Enter in the address or the port field is "_Save", the dialog's default: with the same port
// check. The field takes the focus and the keys as a user types them.
TEST_F(ConnectionSettingsDialogTest, EnterInTheAddressOrPortFieldSaves) {
  const Stored before{"custom", "10.0.0.1", 3128, "auto", false};
  const struct {
    const char* name;
    const char* field;                   // the entry that has the focus when Enter is pressed
    const char* typed;                   // typed at the end of the port field's text, emptied first
    std::optional<std::uint16_t> saved;  // none: refused, the dialog stays
    std::uint16_t corrected;             // once refused: the port without its last two digits
  } rows[] = {
      {"in the address field", "ip_address_entry", "8080", 8080, 0},
      {"in the port field", "port_entry", "8080", 8080, 0},
      {"the highest port", "port_entry", "65535", 65535, 0},
      {"an emptied port is no port", "port_entry", "", 0, 0},
      {"a port above the range stays in the dialog", "port_entry", "65536", std::nullopt, 655},
      {"a port above the range, from the address field", "ip_address_entry", "70000", std::nullopt, 700},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    store(before);
    open();
    gtk_button_clicked(GTK_BUTTON(radio(Mode::Custom)));
    GtkWidget* port = GTK_WIDGET(port_entry());
    gtk_widget_grab_focus(port);
    gtk_editable_delete_text(GTK_EDITABLE(port), 0, -1);
    // Sends one key event per character to the dialog's window, which passes it on to the focused
    // port entry. An empty text sends none and leaves the field empty.
    for (const char* digit = row.typed; *digit; ++digit)
      ASSERT_TRUE(corvanes::testing::press_key(GTK_WIDGET(dialog_.get()), gdk_unicode_to_keyval(*digit)));
    ASSERT_EQ(text(port_entry()), row.typed);
    // The focus moves only after the port is typed, so that Enter comes from the row's own field.
    gtk_widget_grab_focus(child(row.field));
    corvanes::testing::captured_log().take();

    ASSERT_TRUE(corvanes::testing::press_key(GTK_WIDGET(dialog_.get()), GDK_KEY_Return));
    if (row.saved) {
      ASSERT_TRUE(gone_.await()) << "the dialog stayed open";
      EXPECT_EQ(stored(), (Stored{"custom", "10.0.0.1", *row.saved, "auto", false}));
      EXPECT_THAT(corvanes::testing::captured_log().take_lines(),
                  ::testing::Contains("INFO Saving connection settings"));
      continue;
    }
    // The default button answers a little after the key, as a click does.
    ASSERT_TRUE(run_until([&] { return marked(); })) << "the port was not marked";
    // Waiting for the mark alone does not rule out that the dialog closed as well, so this is
    // checked before its widgets are used further.
    ASSERT_FALSE(gone_.destroyed()) << "the dialog closed";
    EXPECT_EQ(stored(), before);
    // The port has the focus even when Enter was pressed in the address field. The key presses
    // below depend on it, as they go to whichever widget is focused.
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(dialog_.get())), port);
    EXPECT_THAT(
        corvanes::testing::captured_log().take_lines(),
        ::testing::ElementsAre("WARN Not saving connection settings: the proxy port is not a number from 1 to 65535"));
    // Corrected, the port saves with the next Enter.
    ASSERT_TRUE(corvanes::testing::press_key(GTK_WIDGET(dialog_.get()), GDK_KEY_End));
    // End has dropped any selection and put the cursor behind the last digit, so each BackSpace
    // removes one digit: 65536 becomes 655 and 70000 becomes 700.
    ASSERT_TRUE(corvanes::testing::press_key(GTK_WIDGET(dialog_.get()), GDK_KEY_BackSpace));
    ASSERT_TRUE(corvanes::testing::press_key(GTK_WIDGET(dialog_.get()), GDK_KEY_BackSpace));
    ASSERT_TRUE(corvanes::testing::press_key(GTK_WIDGET(dialog_.get()), GDK_KEY_Return));
    ASSERT_TRUE(gone_.await()) << "the dialog stayed open";
    EXPECT_EQ(stored(), (Stored{"custom", "10.0.0.1", row.corrected, "auto", false}));
  }
}

// Tests the conversion without the entry's filter, so signs, spaces, letters and "0x50" reach it
// and must give no value. The result is 0 for an empty text or only zeros, the port for 1 to
// 65535, and std::nullopt for the rest, including digit strings too long for an integer type.
TEST(ProxyPortFromTextTest, EmptyIsNoPortAndOnlyDigitsFrom1To65535AreAPort) {
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"", 0},
      {"1", 1},
      {"00001", 1},
      {"8080", 8080},
      {"65535", 65535},
      {"0", 0},
      {"000", 0},
      {"65536", std::nullopt},
      {"99999", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"+80", std::nullopt},
      {"-1", std::nullopt},
      {" 80", std::nullopt},
      {"80 ", std::nullopt},
      {"0x50", std::nullopt},
      {"abc", std::nullopt},
  };
  // These are EXPECTs, so one wrong case does not hide the others. The quotes in the message make
  // empty texts and outer spaces visible.
  for (const auto& [text, port] : cases) EXPECT_EQ(proxy_port_from_text(text), port) << "'" << text << "'";
}

// --- the port entry's digit filter ------------------------------------------------------------

TEST_F(ConnectionSettingsDialogTest, PortEntryTakesOnlyTheDigitsOfAnInsertion) {
  // One call of gtk_editable_insert_text. The position counts characters and is both input and
  // output, while the length counts bytes.
  struct Insertion {
    const char* name;
    const char* before;
    gint position;
    const char* text;
    gint length;  // bytes, -1 for all
    const char* after;
    gint position_after;
  };
  // For example, inserting "x4y" into "80" at position 1 keeps only the 4, which gives "840" with
  // the cursor at 2, behind one inserted character and not three. In the last row, 3 bytes of
  // "12ab34" are "12a", which leaves "12".
  const Insertion cases[] = {
      {"digits go in as they are", "", 0, "2024", -1, "2024", 4},
      {"mixed text leaves its digits in order", "", 0, "8a0b8c0", -1, "8080", 4},
      {"at the same place, moving the cursor past them", "80", 1, "x4y", -1, "840", 2},
      {"a text without digits inserts nothing", "123", 3, "abc", -1, "123", 3},
      {"signs and spaces are dropped", "9", 0, "+-1 000", -1, "10009", 4},
      {"digits of other scripts are not ASCII digits", "", 0, "\u0661\u0662\u0663", -1, "", 0},
      {"only the given length counts", "", 0, "12ab34", 3, "12", 2},
  };
  open();
  GtkEditable* port = GTK_EDITABLE(port_entry());
  for (const Insertion& c : cases) {
    SCOPED_TRACE(c.name);
    // This text passes through the same filter, which is why the starting texts hold only digits.
    gtk_entry_set_text(port_entry(), c.before);
    // A copy, because the call moves the position in place and the table is constant.
    gint position = c.position;
    gtk_editable_insert_text(port, c.text, c.length, &position);
    EXPECT_EQ(text(port_entry()), c.after);
    EXPECT_EQ(position, c.position_after);
  }
}

TEST_F(ConnectionSettingsDialogTest, PastingIntoThePortEntryKeepsOnlyDigits) {
  store({"custom", "10.0.0.1", 0, "auto", false});
  open();
  GtkEntry* port = port_entry();
  // The stored port 0 is shown as "0", which would otherwise remain among the pasted digits.
  gtk_entry_set_text(port, "");
  GtkClipboard* clipboard = gtk_widget_get_clipboard(GTK_WIDGET(port), GDK_SELECTION_CLIPBOARD);
  // The signal is the one GTK's paste shortcut emits. The clipboard text may arrive later through
  // the main loop, so the test waits for the entry to change.
  auto paste = [&](const char* text) {
    gtk_clipboard_set_text(clipboard, text, -1);
    g_signal_emit_by_name(port, "paste-clipboard");
  };

  paste("a1b2");
  ASSERT_TRUE(run_until([&] { return text(port) == "12"; })) << text(port);
  // Pastes are handled in order, so the digit-less one is done once the next one shows.
  paste("port: none");
  paste("3");
  ASSERT_TRUE(run_until([&] { return text(port) != "12"; }));
  // The 3 lands behind the earlier digits because the cursor stayed at the end. Anything left over
  // from "port: none" would show up here.
  EXPECT_EQ(text(port), "123");
}

// --- accessibility ----------------------------------------------------------------------------

TEST_F(ConnectionSettingsDialogTest, SectionsAndFieldsAreNamedAndLabelled) {
  open();
  // A group of buttons as assistive technology sees it: the grid is the group, the heading gives
  // it its name, and all its buttons share one role.
  struct Section {
    const char* grid;
    const char* heading;
    const char* name;
    std::vector<const char*> buttons;
    const char* button_role;
  };
  const Section sections[] = {
      {"proxy_settings_grid",
       "proxy_settings_label",
       "Proxy Settings",
       {"dont_use_proxy_server_button", "use_device_os_settings_button", "customize_proxy_server_button"},
       "radio button"},
      {"yrp_settings_grid",
       "yrp_settings_label",
       "YRP Streaming Settings",
       {"use_tcp_protocol_button", "use_proxy_with_tcp_button"},
       "check box"},
  };
  for (const Section& s : sections) {
    SCOPED_TRACE(s.name);
    GtkWidget* grid = child(s.grid);
    GtkWidget* heading = child(s.heading);
    EXPECT_EQ(accessible_name(grid), s.name);
    EXPECT_EQ(role_name(grid), "grouping");
    // The relation is checked from both ends, since ATK keeps a separate relation set on each
    // object and one can be set without the other.
    EXPECT_THAT(relation_targets(grid, ATK_RELATION_LABELLED_BY), ::testing::ElementsAre(accessible(heading)));
    EXPECT_THAT(relation_targets(heading, ATK_RELATION_LABEL_FOR), ::testing::ElementsAre(accessible(grid)));
    // The buttons inside keep what makes them buttons to assistive technology.
    for (const char* id : s.buttons) {
      GtkWidget* button = child(id);
      EXPECT_EQ(role_name(button), s.button_role) << id;
      EXPECT_EQ(accessible_name(button), gtk_button_get_label(GTK_BUTTON(button))) << id;
      // A button that was also marked as a label for something else would fail here.
      EXPECT_THAT(relation_targets(button, ATK_RELATION_LABEL_FOR), ::testing::IsEmpty()) << id;
    }
  }

  // An entry with the label that names it; the accessible name must match the label, not the
  // entry's content.
  struct Field {
    const char* entry;
    const char* label;
    const char* name;
  };
  for (const Field& f :
       {Field{"ip_address_entry", "proxy_address_label", "IP Address"}, Field{"port_entry", "port_label", "Port"}}) {
    SCOPED_TRACE(f.name);
    GtkWidget* entry = child(f.entry);
    GtkWidget* label = child(f.label);
    EXPECT_EQ(accessible_name(entry), f.name);
    EXPECT_EQ(role_name(label), "label");
    EXPECT_THAT(relation_targets(label, ATK_RELATION_LABEL_FOR), ::testing::ElementsAre(accessible(entry)));
    EXPECT_THAT(relation_targets(entry, ATK_RELATION_LABELLED_BY), ::testing::ElementsAre(accessible(label)));
  }
}

}  // namespace
}  // namespace corvanes::dialogs
