// The three forms: the texts their signals carry, the disconnection texts, errors shown
// literally, the remembered texts and the connection-settings dialog.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/weak_ref.hpp"
#include "tests/support/accessibility.hpp"
#include "viewer/src/connection/vyx_connection_form.hpp"
#include "viewer/src/connection/vyx_history_entry.hpp"
#include "viewer/src/connection/vyx_login_form.hpp"
#include "viewer/src/connection/vyx_session_selector.hpp"
#include "viewer/src/dialogs/vyx_connection_settings_dialog.hpp"
#include "viewer/tests/support/accessible_buttons.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"
#include "vyx/authenticator.hpp"
#include "vyx/session_target.hpp"

namespace viewer::connection {
namespace {
namespace forms_test {

namespace glib = corvanes::glib;
using corvanes::testing::drain;
using corvanes::testing::run_until;
using testing::LogRecord;

// Builds each form as a widget, drives it through its template children or its C++ methods, and
// reads back what the signal, label, history or settings key then holds. A form used without a
// window works for signals, labels and histories; the tests of the settings dialog's parent and of
// spoken names place it in a toplevel. Log checks compare the complete list of viewer records, so
// a test that acts repeatedly has to take the old records first. The session tests add an
// authenticator whose session list they choose, and follow ids from there into the combo box and
// out through the "response" signal.
class FormsTest : public viewer::testing::SessionDialogTest {
 protected:
  // T and `type` have to agree: `type` decides what is created, T only how the caller may use it.
  // A base class will do for T, which lets a loop over several form types hold each one as a plain
  // GtkWidget.
  template <class T>
  glib::Ref<T> make(GType type) {
    return glib::new_object<T>(type);
  }
  // `type` has to be the class whose template binds `id`; an id that this class has not bound
  // yields no widget. The pointer is borrowed from the form, so it must not be unreferenced or
  // used after the form is gone.
  static GtkWidget* child(gpointer form, GType type, const char* id) {
    return GTK_WIDGET(gtk_widget_get_template_child(GTK_WIDGET(form), type, id));
  }
};

// What the user reads: markup is already parsed here, so a source of "a&lt;b" comes back as "a<b".
std::string label_text(GtkWidget* label) { return gtk_label_get_text(GTK_LABEL(label)); }

// The label's source string, with tags and entities still in it. On a label in plain mode it
// equals label_text(), so comparing both with the same text shows that no tag is left.
std::string label_markup(GtkWidget* label) { return gtk_label_get_label(GTK_LABEL(label)); }

// --- connection form ------------------------------------------------------------------------

// Collects every destination the connection form's "connect" signal carries into `out`.
void record_connect(gpointer form, std::vector<std::string>* out) {
  // The + turns the captureless lambda into a plain function pointer that G_CALLBACK can cast, so
  // the vector has to travel as the data pointer and must be valid whenever the signal can fire.
  // push_back copies the text into a std::string, so nothing depends on the signal's argument once
  // the callback returns.
  g_signal_connect(form, "connect", G_CALLBACK(+[](GtkWidget*, const char* text, gpointer data) {
                     static_cast<std::vector<std::string>*>(data)->push_back(text);
                   }),
                   out);
}

// Both ways to connect write into the same vector, so each row expects its text twice. A path that
// stays silent or trims differently shows up as a missing or different element. The row of blanks
// expects two empty strings: the signal is emitted even when trimming leaves nothing.
TEST_F(FormsTest, EnterAndConnectEmitTheSameTrimmedDestination) {
  auto form = make<VyxConnectionForm>(vyx_connection_form_get_type());
  std::vector<std::string> emitted;
  record_connect(form.get(), &emitted);
  GtkWidget* entry = child(form.get(), vyx_connection_form_get_type(), "destination_entry");
  GtkWidget* button = child(form.get(), vyx_connection_form_get_type(), "connect_button");
  // White space inside the text stays, as in "host name", and the row that begins and ends with a
  // two-byte letter shows that trimming does not cut into a multi-byte character. When adding
  // rows, mind that a hex escape swallows every hex digit after it: text directly behind "\xa0"
  // must not start with a digit or a letter from a to f.
  const struct {
    const char* typed;
    const char* expected;
  } rows[] = {
      {"  host.example  ", "host.example"},
      {"\thost.example:4000\t\n", "host.example:4000"},
      {"\xc2\xa0host.example\xc2\xa0", "host.example"},      // no-break spaces
      {"\xe2\x80\x83 host name \xe3\x80\x80", "host name"},  // em space, ideographic space
      {"host.example", "host.example"},
      {"   ", ""},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.typed);
    gtk_entry_set_text(GTK_ENTRY(entry), row.typed);
    // Cleared after the text is set, so only what the two actions below emit is compared.
    emitted.clear();
    // "activate" is the signal GtkEntry emits for Enter. Emitting it directly needs neither a
    // shown window nor keyboard focus.
    g_signal_emit_by_name(entry, "activate");
    gtk_button_clicked(GTK_BUTTON(button));
    EXPECT_EQ(emitted, (std::vector<std::string>{row.expected, row.expected}));
  }
}

// Every Unicode white space character goes at both ends, the ones GLib's own test misses (line
// tabulation, next line) included; characters outside that set stay.
TEST_F(FormsTest, TheDestinationIsTrimmedOfUnicodeWhiteSpaceAtBothEnds) {
  auto form = make<VyxConnectionForm>(vyx_connection_form_get_type());
  std::vector<std::string> emitted;
  record_connect(form.get(), &emitted);
  GtkWidget* entry = child(form.get(), vyx_connection_form_get_type(), "destination_entry");
  // The first five rows try one character each at both ends. The sixth puts all five at each end
  // in mirrored order, so the trim has to go on across mixed one-, two- and three-byte characters
  // and still keep the space in "h o". The last row consists of white space alone and has to come
  // out empty, not unchanged.
  const struct {
    const char* typed;
    const char* expected;
  } rows[] = {
      {"\vhost.example\v", "host.example"},                      // U+000B line tabulation
      {"\xc2\x85host.example\xc2\x85", "host.example"},          // U+0085 next line
      {"\xc2\xa0host.example\xc2\xa0", "host.example"},          // U+00A0 no-break space
      {"\xe3\x80\x80host.example\xe3\x80\x80", "host.example"},  // U+3000 ideographic space
      {"\thost.example\t", "host.example"},                      // tab
      {"\v\xc2\x85\xc2\xa0\xe3\x80\x80\th o\t\xe3\x80\x80\xc2\xa0\xc2\x85\v", "h o"},
      {"\xe2\x80\x8bhost\xe2\x80\x8b", "\xe2\x80\x8bhost\xe2\x80\x8b"},  // U+200B is no white space
      {"\xe1\xa0\x8ehost\xe1\xa0\x8e", "\xe1\xa0\x8ehost\xe1\xa0\x8e"},  // nor is U+180E
      {"\v\xc2\x85", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.typed);
    gtk_entry_set_text(GTK_ENTRY(entry), row.typed);
    emitted.clear();
    g_signal_emit_by_name(entry, "activate");
    EXPECT_EQ(emitted, (std::vector<std::string>{row.expected}));
  }
  // remember_destination() takes no argument: it works from the entry's current text, and what it
  // stores has to be trimmed by the same wide set of characters as the emitted text.
  gtk_entry_set_text(GTK_ENTRY(entry), "\v\xc2\x85remembered.example\xc2\x85\v");
  form->remember_destination();
  EXPECT_EQ(form->destination_entry()->history(), (std::vector<std::string>{"remembered.example"}));
}

TEST_F(FormsTest, DisconnectionReasonsShowTheirTexts) {
  auto form = make<VyxConnectionForm>(vyx_connection_form_get_type());
  GtkWidget* label = child(form.get(), vyx_connection_form_get_type(), "connection_explanation");
  // Codes 1 to 12 are reasons a closed connection can have and log nothing. Code 0 shows the same
  // general text as 1 but logs a warning, since it says that there was no disconnection. 13 and -1
  // lie just past the two ends of the known range; both are reported as Unknown.
  const struct {
    int raw;
    const char* text;
    const char* warning;  // nullptr: none
  } rows[] = {
      {0, "Connection has been closed", "Unexpected disconnection reason DisconnectionReason::NotDisconnected"},
      {1, "Connection has been closed", nullptr},
      {2, "Generic server error", nullptr},
      {3, "Internal server error", nullptr},
      {4, "Connection has been closed: network error", nullptr},
      {5, "Protocol error", nullptr},
      {6, "Authorization was denied", nullptr},
      {7, "Authorization was revoked", nullptr},
      {8, "Access was rejected by the owner", nullptr},
      {9, "The connection has been marked as idle", nullptr},
      {10, "Connection evicted", nullptr},
      {11, "Connection was disconnected by the session owner", nullptr},
      {12, "Connection was disconnected by the user from another client", nullptr},
      {13, "Connection has been closed", "Unexpected disconnection reason DisconnectionReason::Unknown"},
      {-1, "Connection has been closed", "Unexpected disconnection reason DisconnectionReason::Unknown"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.raw);
    // Drops whatever creating the form or the previous row has logged, because the comparison at
    // the end of the loop covers all viewer records.
    log().take();
    // Puts the label into markup mode first, with a coloured span around escaped text. The reason
    // then has to replace both the text and the mode.
    form->set_error("<b>earlier</b>");
    form->set_disconnection_reason(vyx::DisconnectionReason::from_raw(row.raw));
    EXPECT_EQ(label_text(label), row.text);
    // Plain text: no markup left over from the error before.
    EXPECT_EQ(label_markup(label), row.text);
    // A row without a warning leaves this list empty, so silence is checked as strictly as the
    // warning's level, domain and wording.
    std::vector<LogRecord> expected;
    if (row.warning) expected.push_back({"VYX:viewer", G_LOG_LEVEL_WARNING, "viewer::connection_form", row.warning});
    EXPECT_EQ(log().take("VYX:viewer"), expected);
  }
}

// Messages go in raw and have to read back unchanged from a label that is in markup mode. That
// works only if they are escaped on the way in: "a<b & c" is not valid markup, and "<x>" would be
// taken for a tag. The empty message comes last and has to remove the text before it.
TEST_F(FormsTest, ErrorsShowMarkupCharactersLiterallyOnBothForms) {
  auto connection = make<VyxConnectionForm>(vyx_connection_form_get_type());
  auto login = make<VyxLoginForm>(vyx_login_form_get_type());
  GtkWidget* labels[] = {child(connection.get(), vyx_connection_form_get_type(), "connection_explanation"),
                         child(login.get(), vyx_login_form_get_type(), "login_explanation")};
  for (const char* message : {"a<b & c", "Session '<x>' is not available", "plain", ""}) {
    SCOPED_TRACE(message);
    connection->set_error(message);
    login->set_error(message);
    for (GtkWidget* label : labels) {
      EXPECT_EQ(label_text(label), message);
      EXPECT_TRUE(gtk_label_get_use_markup(GTK_LABEL(label)));
    }
  }
  // The loop ended on the empty message, so one text is set again to check the exact source: the
  // colour is part of what both forms share, "<" becomes "&lt;" and "&" becomes "&amp;".
  connection->set_error("a<b & c");
  login->set_error("a<b & c");
  for (GtkWidget* label : labels) EXPECT_EQ(label_markup(label), "<span color=\"#E02C00\">a&lt;b &amp; c</span>");
}

TEST_F(FormsTest, TheConnectionExplanationStartsWithTheTemplateText) {
  auto form = make<VyxConnectionForm>(vyx_connection_form_get_type());
  EXPECT_EQ(label_text(child(form.get(), vyx_connection_form_get_type(), "connection_explanation")),
            "Please, specify the server to connect.\nYou may optionally add port");
  auto selector = make<VyxSessionSelector>(vyx_session_selector_get_type());
  // The grid lays its children out last first: the explanation is the last label found.
  GtkWidget* grid = gtk_bin_get_child(GTK_BIN(selector.get()));
  // The list's nodes belong to the caller, the widgets in it do not. Freeing the list therefore
  // leaves `explanation` valid for as long as the selector lives.
  GList* children = gtk_container_get_children(GTK_CONTAINER(grid));
  GtkWidget* explanation = nullptr;
  // There is no break: each label overwrites the one before, which leaves the last.
  for (GList* l = children; l; l = l->next)
    if (GTK_IS_LABEL(l->data)) explanation = GTK_WIDGET(l->data);
  g_list_free(children);
  ASSERT_NE(explanation, nullptr);
  EXPECT_EQ(label_text(explanation), "Please, specify the session to connect");
}

TEST_F(FormsTest, TheDestinationIsRememberedTrimmedAndTheUserNameAsTyped) {
  auto connection = make<VyxConnectionForm>(vyx_connection_form_get_type());
  auto login = make<VyxLoginForm>(vyx_login_form_get_type());
  gtk_entry_set_text(GTK_ENTRY(connection->destination_entry()), " host.example ");
  connection->remember_destination();
  // As typed these are four bytes, which would pass the three-byte minimum of the history. The
  // text is refused only because its length is taken after the trim, and the expected list below
  // has no second row.
  gtk_entry_set_text(GTK_ENTRY(connection->destination_entry()), " ab ");  // two bytes once trimmed
  connection->remember_destination();
  // The user name goes in with a trailing space and has to keep it, both in the entry and in its
  // history.
  login->set_username("alice ");
  login->remember_username();
  EXPECT_EQ(connection->destination_entry()->history(), (std::vector<std::string>{"host.example"}));
  EXPECT_EQ(login->username_entry()->history(), (std::vector<std::string>{"alice "}));
}

// The settings keys are what the entries share. The test follows the data in each direction: from
// a key into a new entry, from a changed key into a living entry, from a remembered text into its
// key, and from there into a second form.
TEST_F(FormsTest, TheHistoriesFollowTheirSettingsKeys) {
  auto settings = glib::open_settings("com.ostrel.corvanesclient.vyx.state.history-entry");
  // g_settings_set_strv takes no count, so the array ends with nullptr. It is written before the
  // forms exist, so the connection form has to pick it up as it is built, and the empty text in
  // the middle is left out.
  const char* hosts[] = {"one.example", "", "two.example", nullptr};
  g_settings_set_strv(settings.get(), "connect-history", hosts);
  auto connection = make<VyxConnectionForm>(vyx_connection_form_get_type());
  auto login = make<VyxLoginForm>(vyx_login_form_get_type());
  EXPECT_EQ(connection->destination_entry()->history(), (std::vector<std::string>{"one.example", "two.example"}));
  EXPECT_TRUE(login->username_entry()->history().empty());
  // Later changes of a key reach the entry.
  const char* users[] = {"carol", nullptr};
  // No main loop turn lies between this write and the check: the entry has to hold the new list by
  // the time the call returns.
  g_settings_set_strv(settings.get(), "username-history", users);
  EXPECT_EQ(login->username_entry()->history(), (std::vector<std::string>{"carol"}));
  // What the forms remember is written to the keys, for the next start.
  gtk_entry_set_text(GTK_ENTRY(connection->destination_entry()), "three.example");
  connection->remember_destination();
  login->set_username("dave");
  login->remember_username();
  drain();
  // A remembered text goes to the front and the older ones keep their order behind it. The entry
  // and the key have to agree on that order.
  EXPECT_EQ(connection->destination_entry()->history(),
            (std::vector<std::string>{"three.example", "one.example", "two.example"}));
  // Reads the key itself and not an entry, so a list that changed only inside the widget would not
  // pass. The array is the caller's; its texts are copied into the vector before it is freed.
  auto stored = [&](const char* key) {
    gchar** texts = g_settings_get_strv(settings.get(), key);
    std::vector<std::string> list(texts, texts + g_strv_length(texts));
    g_strfreev(texts);
    return list;
  };
  EXPECT_EQ(stored("connect-history"), (std::vector<std::string>{"three.example", "one.example", "two.example"}));
  EXPECT_EQ(stored("username-history"), (std::vector<std::string>{"dave", "carol"}));
  // A text too short to remember writes nothing.
  const char* kept[] = {"kept.example", nullptr};
  // Gives the key a known value that differs from the earlier list, so either the old rows or "ab"
  // turning up in it would be seen.
  g_settings_set_strv(settings.get(), "connect-history", kept);
  gtk_entry_set_text(GTK_ENTRY(connection->destination_entry()), "ab");
  connection->remember_destination();
  EXPECT_EQ(stored("connect-history"), (std::vector<std::string>{"kept.example"}));
  // A second form follows what the first one stored.
  auto other = make<VyxConnectionForm>(vyx_connection_form_get_type());
  // `other` was built while the key held only "kept.example". It can learn of "four.example" only
  // by following the key, not by reading it at creation.
  gtk_entry_set_text(GTK_ENTRY(connection->destination_entry()), "four.example");
  connection->remember_destination();
  EXPECT_EQ(other->destination_entry()->history(), (std::vector<std::string>{"four.example", "kept.example"}));
}

// The whole cycle runs twice on one form, once answered with apply and once with cancel. The
// second round also shows that the button opens a new dialog after the first one is gone.
TEST_F(FormsTest, TheSettingsDialogIsModalTransientAndClosedAtItsFirstResponse) {
  auto* window = adopt_toplevel(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  auto form = make<VyxConnectionForm>(vyx_connection_form_get_type());
  // The dialog takes its parent from the window the form sits in, so the form has to be added
  // before the button is clicked.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(form.get()));
  gtk_widget_show(window);
  // The click returns no handle to the dialog, so it is looked up by type among GTK's toplevels;
  // null means that none is open. Only the list is freed, and the pointer returned is borrowed.
  auto find_dialog = []() -> GtkWidget* {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = toplevels; l; l = l->next)
      if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, dialogs::vyx_connection_settings_dialog_get_type()))
        found = GTK_WIDGET(l->data);
    g_list_free(toplevels);
    return found;
  };
  for (GtkResponseType response : {GTK_RESPONSE_APPLY, GTK_RESPONSE_CANCEL}) {
    SCOPED_TRACE(response);
    gtk_button_clicked(GTK_BUTTON(child(form.get(), vyx_connection_form_get_type(), "connection_settings_button")));
    // Opening may take turns of the main loop. This is an ASSERT because the lines below use the
    // pointer.
    ASSERT_TRUE(run_until([&] { return find_dialog() != nullptr; }));
    GtkWidget* dialog = find_dialog();
    // The reference must be weak: the round ends by waiting for the dialog to disappear, and a
    // strong one held here would keep it alive.
    glib::WeakRef<GtkWidget> alive(dialog);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window));
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    EXPECT_TRUE(gtk_widget_get_visible(dialog));
    EXPECT_NE(gtk_dialog_get_header_bar(GTK_DIALOG(dialog)), nullptr);
    struct Answer {
      glib::WeakRef<GtkWidget> dialog;
      GtkResponseType response;
    };
    // The response is sent from an idle callback, so it reaches the dialog while the main loop
    // runs in the wait below. The callback outlives this statement, hence the Answer on the heap;
    // the destroy notify deletes it when the source goes, whether or not the dialog was still
    // there.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer data) -> gboolean {
          auto* answer = static_cast<Answer*>(data);
          // lock() holds a strong reference for the length of the call, so the dialog cannot be
          // freed in the middle of its own response.
          if (auto d = answer->dialog.lock()) gtk_dialog_response(GTK_DIALOG(d.get()), answer->response);
          return G_SOURCE_REMOVE;
        },
        new Answer{alive, response}, +[](gpointer data) { delete static_cast<Answer*>(data); });
    // Hiding the dialog would not be enough: after one response nothing may hold a reference to
    // it.
    EXPECT_TRUE(run_until([&] { return !alive.lock(); }));
  }
}

TEST_F(FormsTest, TheSettingsDialogOfAFormOutsideAWindowHasNoParent) {
  auto form = make<VyxConnectionForm>(vyx_connection_form_get_type());
  // Called directly and not through the button, so that the test holds the task and can ask
  // whether it finished. The dialog has to exist as soon as the task is made, before start().
  auto task = form->open_connection_settings_task();
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* dialog = nullptr;
  for (GList* l = toplevels; l; l = l->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, dialogs::vyx_connection_settings_dialog_get_type()))
      dialog = GTK_WIDGET(l->data);
  g_list_free(toplevels);
  ASSERT_NE(dialog, nullptr);
  glib::WeakRef<GtkWidget> alive(dialog);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), nullptr);
  task.start();
  // GtkDialog emits this response when its window is closed without a button. It is sent only
  // after start(), and it has to end the task just as apply and cancel close the dialog.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
  EXPECT_TRUE(run_until([&] { return !alive.lock(); }));
  EXPECT_TRUE(task.done());
}

// --- login form -----------------------------------------------------------------------------

TEST_F(FormsTest, LoginAnswersAcceptFromEveryEntryAndCancelFromCancel) {
  auto form = make<VyxLoginForm>(vyx_login_form_get_type());
  std::vector<int> responses;
  // The answers are collected in the order of the four actions below, so each place in the vector
  // belongs to one control. Enter in the user name entry accepts right away, just as it does in
  // the password entry.
  g_signal_connect(form.get(), "response", G_CALLBACK(+[](GtkWidget*, int response, gpointer out) {
                     static_cast<std::vector<int>*>(out)->push_back(response);
                   }),
                   &responses);
  const GType type = vyx_login_form_get_type();
  g_signal_emit_by_name(child(form.get(), type, "login_username_entry"), "activate");
  g_signal_emit_by_name(child(form.get(), type, "login_password_entry"), "activate");
  gtk_button_clicked(GTK_BUTTON(child(form.get(), type, "login_button")));
  gtk_button_clicked(GTK_BUTTON(child(form.get(), type, "cancel_login_button")));
  EXPECT_EQ(responses,
            (std::vector<int>{GTK_RESPONSE_ACCEPT, GTK_RESPONSE_ACCEPT, GTK_RESPONSE_ACCEPT, GTK_RESPONSE_CANCEL}));
}

TEST_F(FormsTest, LoginCredentialsDestinationAndPassword) {
  auto form = make<VyxLoginForm>(vyx_login_form_get_type());
  // Neither the spaces around the name nor the markup characters in the password may be changed:
  // credentials() has to return both exactly as they stand in the entries.
  form->set_username(" bob ");
  gtk_entry_set_text(form->password_entry(), "s3cret <&>");
  auto credentials = form->credentials();
  EXPECT_EQ(credentials.username, " bob ");
  EXPECT_EQ(credentials.password.as_str(), "s3cret <&>");
  EXPECT_FALSE(gtk_entry_get_visibility(form->password_entry()));
  EXPECT_EQ(gtk_entry_get_input_purpose(form->password_entry()), GTK_INPUT_PURPOSE_PASSWORD);
  form->clear_password();
  EXPECT_STREQ(gtk_entry_get_text(form->password_entry()), "");
  // set_error() puts this same label into markup mode. The destination is shown in plain mode
  // instead, so "<1>" appears literally without being escaped.
  form->set_destination("host<1>.example:8443");
  GtkWidget* label = child(form.get(), vyx_login_form_get_type(), "login_explanation");
  EXPECT_EQ(label_text(label), "Enter credentials to access host<1>.example:8443");
  EXPECT_FALSE(gtk_label_get_use_markup(GTK_LABEL(label)));
}

// --- session selector -----------------------------------------------------------------------

// A screen reader names the fields of the connection and login forms by their placeholders' words;
// no two controls of a form alike.
TEST_F(FormsTest, EveryFieldOfTheFormsIsNamedAndNoTwoControlsAlike) {
  struct Named {
    GType type;
    const char* id;
    const char* name;
  };
  // One flat table for both forms; the loop below skips the rows of the other type. A new field
  // needs its row here to have its exact name checked.
  const std::vector<Named> named = {
      {vyx_connection_form_get_type(), "destination_entry", "Hostname or IP Address"},
      {vyx_login_form_get_type(), "login_username_entry", "Username"},
      {vyx_login_form_get_type(), "login_password_entry", "Password"},
  };
  for (GType type : {vyx_connection_form_get_type(), vyx_login_form_get_type()}) {
    SCOPED_TRACE(g_type_name(type));
    auto* window = adopt_toplevel(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // The type is known only at run time here, so the form is held as a plain GtkWidget.
    auto form = make<GtkWidget>(type);
    gtk_container_add(GTK_CONTAINER(window), form.get());
    gtk_widget_show(window);
    for (const Named& n : named) {
      if (n.type != type) continue;
      EXPECT_EQ(corvanes::testing::accessible_name(child(form.get(), type, n.id)), n.name) << n.id;
    }
    viewer::testing::expect_controls_named_apart(window);
  }
}

// Adds an authenticator to the form fixture whose sessions the test picks, since the selector
// reads its rows from one.
class SessionSelectorTest : public FormsTest {
 protected:
  // By default the reported count follows the ids: two ids are announced as 2 sessions. Passing a
  // count makes the two disagree, as 3 does with two ids.
  vyx::Authenticator authenticator_with(std::vector<const char*> ids, int count = -1) {
    auto authenticator = vyx::Authenticator::builder().property("host", "host.example").build();
    std::vector<vyx::SessionTarget> targets;
    std::vector<VyxSessionTarget*> raw;
    for (const char* id : ids) {
      targets.push_back(vyx::SessionTarget::new_(id, "token"));
      raw.push_back(targets.back().raw());
    }
    // `targets` owns the sessions and `raw` only points at them. Both vectors end with this
    // function, so the authenticator has to keep what it needs by itself.
    vyx_standin_authenticator_set_session_targets(authenticator.raw(), raw.data(), static_cast<guint>(raw.size()));
    vyx_standin_authenticator_set_session_count(authenticator.raw(), count);
    return authenticator;
  }
};

// The session choice is heard with the words above it, tied to it, and the chosen session; no two
// controls of the selector alike.
TEST_F(SessionSelectorTest, TheChoiceIsTiedToTheWordsAboveItAndNoTwoControlsAlike) {
  auto* window = adopt_toplevel(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  auto selector = make<VyxSessionSelector>(vyx_session_selector_get_type());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(selector.get()));
  // Filling the selector also makes the first session active, which is why the choice is heard as
  // "s1" although nothing was picked.
  selector->populate(authenticator_with({"s1", "s2"}));
  gtk_widget_show(window);
  GtkWidget* choice = GTK_WIDGET(selector->combo_box());
  EXPECT_EQ(corvanes::testing::labelled_by(choice), "Please, specify the session to connect");
  EXPECT_EQ(corvanes::testing::accessible_name(choice), "s1");
  viewer::testing::expect_controls_named_apart(window);
}

TEST_F(SessionSelectorTest, AnswersTheChosenIdOrNone) {
  auto selector = make<VyxSessionSelector>(vyx_session_selector_get_type());
  // The signal carries a null id when no session is chosen. An optional keeps that apart from an
  // empty id, and a std::string must not be built from null.
  std::vector<std::optional<std::string>> responses;
  g_signal_connect(selector.get(), "response", G_CALLBACK(+[](GtkWidget*, const char* id, gpointer out) {
                     static_cast<std::vector<std::optional<std::string>>*>(out)->push_back(
                         id ? std::optional<std::string>(id) : std::nullopt);
                   }),
                   &responses);
  const GType type = vyx_session_selector_get_type();
  GtkButton* connect = GTK_BUTTON(child(selector.get(), type, "connect_button"));
  GtkButton* cancel = GTK_BUTTON(child(selector.get(), type, "cancel_button"));

  selector->populate(authenticator_with({"s1", "s2"}));
  EXPECT_EQ(log().take("VYX:viewer"),
            (std::vector<LogRecord>{{"VYX:viewer", G_LOG_LEVEL_INFO, "viewer::session_selector",
                                     "Populating session selector with 2 sessions"}}));
  // Nothing has been picked yet, so this answers with the first row, "s1".
  gtk_button_clicked(connect);
  gtk_combo_box_set_active(GTK_COMBO_BOX(selector->combo_box()), 1);
  gtk_button_clicked(connect);
  // Cancel answers null even though "s2" is still the active row.
  gtk_button_clicked(cancel);
  // Filled again: the old entries go.
  selector->populate(authenticator_with({}));
  // With no rows there is no active one, so even Connect answers null. The four clicks thus give
  // s1, s2, none, none.
  gtk_button_clicked(connect);
  EXPECT_EQ(responses, (std::vector<std::optional<std::string>>{"s1", "s2", std::nullopt, std::nullopt}));
  EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_combo_box_get_model(GTK_COMBO_BOX(selector->combo_box())), nullptr), 0);
}

// Session ids come from the server: the combo box shows them as UTF-8, and the answer names the
// id as the server gave it, so the authenticator still finds it.
TEST_F(SessionSelectorTest, IdsThatAreNotUtf8ShowRepairedAndAnswerAsGiven) {
  auto selector = make<VyxSessionSelector>(vyx_session_selector_get_type());
  std::vector<std::string> responses;
  // A null id is recorded as "(none)", so a lost selection shows as a readable mismatch.
  g_signal_connect(selector.get(), "response", G_CALLBACK(+[](GtkWidget*, const char* id, gpointer out) {
                     static_cast<std::vector<std::string>*>(out)->push_back(id ? id : "(none)");
                   }),
                   &responses);
  // In the second id, 0xE9 would begin a three-byte UTF-8 sequence but the text ends there; 0xFF
  // in the fourth can never occur in UTF-8. Each of these bytes is shown as U+FFFD, the bytes EF
  // BF BD. "R&D <2>" is valid and has to appear as it is, with no markup read into it.
  const char* ids[] = {"s1", "caf\xe9", "R&D <2>", "\xff"};
  selector->populate(authenticator_with({ids[0], ids[1], ids[2], ids[3]}));
  const char* shown[] = {"s1", "caf\xef\xbf\xbd", "R&D <2>", "\xef\xbf\xbd"};
  GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(selector->combo_box()));
  ASSERT_EQ(gtk_tree_model_iter_n_children(model, nullptr), 4);
  GtkButton* connect = GTK_BUTTON(child(selector.get(), vyx_session_selector_get_type(), "connect_button"));
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    GtkTreeIter iter;
    ASSERT_TRUE(gtk_tree_model_iter_nth_child(model, &iter, nullptr, i));
    gchar* text = nullptr;
    // Column 0 holds the shown text. GTK hands out a copy, which g_free releases; the -1 ends the
    // list of columns.
    gtk_tree_model_get(model, &iter, 0, &text, -1);
    EXPECT_STREQ(text, shown[i]);
    g_free(text);
    gtk_combo_box_set_active(GTK_COMBO_BOX(selector->combo_box()), i);
    gtk_button_clicked(connect);
  }
  // If the answer were taken from the shown text, rows 1 and 3 would come back with the
  // replacement character and no longer match an id the authenticator knows.
  EXPECT_EQ(responses, (std::vector<std::string>{ids[0], ids[1], ids[2], ids[3]}));
}

// With two targets and a count of 3, indexes 0 and 1 are found and index 2 is not. The warning
// counts from zero, hence "2 of 3" for the last one. The gap costs only its own row: two rows
// remain and the first is still active.
TEST_F(SessionSelectorTest, ACountAboveTheTargetsSkipsTheMissingOnesWithAWarning) {
  auto selector = make<VyxSessionSelector>(vyx_session_selector_get_type());
  selector->populate(authenticator_with({"s1", "s2"}, 3));
  GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(selector->combo_box()));
  EXPECT_EQ(gtk_tree_model_iter_n_children(model, nullptr), 2);
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(selector->combo_box())), 0);
  EXPECT_EQ(
      log().take("VYX:viewer"),
      (std::vector<LogRecord>{
          {"VYX:viewer", G_LOG_LEVEL_INFO, "viewer::session_selector", "Populating session selector with 3 sessions"},
          {"VYX:viewer", G_LOG_LEVEL_WARNING, "viewer::session_selector", "Session target 2 of 3 is missing"}}));
}

}  // namespace forms_test
}  // namespace
}  // namespace viewer::connection
