// The security-key dialogs: the four message dialogs (what each shows, its buttons, responses
// and default, Enter in its entries, "_Next" following the entry) and the passkey chooser against
// a stand-in client (a chosen row's index and Cancel reaching the security-key channel, Escape,
// the end of the session, a client without that channel). Each dialog is also kept as a picture
// for review (VYX_TEST_ARTEFACT_DIR), never compared.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"
#include "tests/support/standin.hpp"
#include "viewer/src/dialogs/vyx_webauthn_credential_dialog.hpp"
#include "viewer/src/dialogs/vyx_webauthn_credential_list_box_row.hpp"
#include "viewer/src/dialogs/webauthn_dialog.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"

namespace viewer::dialogs {
namespace {

namespace glib = corvanes::glib;
using corvanes::testing::drain;
using corvanes::testing::RecordedCall;
using corvanes::testing::run_until;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using viewer::testing::content_of;
using viewer::testing::rendered;

// Resource folder of the dialog pictures. The expected "image" lines join it to a file name, so a
// picture loaded from elsewhere, or not from a resource, fails the comparison.
constexpr const char kImages[] = "/com/ostrel/corvanesclient/images/";
// Holds "&" and "<", which Pango markup treats as special. A dialog that put the name into markup
// unescaped would lose the text, while the expectations want it shown letter for letter.
constexpr const char kRelyingParty[] = "R&D <x>";
constexpr const char kAccount[] = "a&b <c>";

// What the dialog's grid holds, one line per child: "image <resource>", "label <rendered>"
// (hidden ones marked), "entry <placeholder>".
std::vector<std::string> described(GtkMessageDialog* dialog) {
  // The lines keep the order of content_of, so a swapped or extra child changes the result. The
  // tests that use content_of(dialog)[4] for the PIN entry depend on that same order.
  std::vector<std::string> out;
  for (GtkWidget* child : content_of(dialog)) {
    std::string line;
    if (GTK_IS_IMAGE(child)) {
      // g_object_get hands over a newly allocated string, hence the g_free. It stays null for an
      // image that does not come from a resource, and the line is then "image " with nothing after
      // it.
      gchar* resource = nullptr;
      g_object_get(child, "resource", &resource, nullptr);
      line = std::string("image ") + (resource ? resource : "");
      g_free(resource);
    } else if (GTK_IS_LABEL(child)) {
      line = "label " + rendered(GTK_LABEL(child));
    } else if (GTK_IS_ENTRY(child)) {
      const char* placeholder = gtk_entry_get_placeholder_text(GTK_ENTRY(child));
      line = std::string("entry ") + (placeholder ? placeholder : "");
      // Checked here and not written into the line, so each dialog passed to described has its
      // entries tested for hidden text, PIN purpose and a width of 20 characters. These are
      // EXPECTs: a failure is reported and the listing goes on.
      EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(child)));
      EXPECT_EQ(gtk_entry_get_input_purpose(GTK_ENTRY(child)), GTK_INPUT_PURPOSE_PIN);
      EXPECT_EQ(gtk_entry_get_width_chars(GTK_ENTRY(child)), 20);
    } else {
      // An unexpected kind of child is listed by its type name and not skipped, so it shows up in
      // the comparison.
      line = G_OBJECT_TYPE_NAME(child);
    }
    // Reads the widget's own flag, not whether its parents are shown, so the answer is right even
    // before the dialog is on screen. The suffix order is fixed: a hidden, start-aligned label
    // reads "label not yet (hidden) <".
    if (!gtk_widget_get_visible(child)) line += " (hidden)";
    if (gtk_widget_get_halign(child) == GTK_ALIGN_START) line += " <";
    out.push_back(line);
  }
  return out;
}

// The buttons of the action area, each "label response [default] [suggested] [insensitive]".
std::vector<std::string> buttons_of(GtkDialog* dialog) {
  std::vector<std::string> out;
  // GTK 3 marks the action area as deprecated but it is still the container of the buttons; the
  // guards silence just this call.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* area = gtk_dialog_get_action_area(dialog);
  G_GNUC_END_IGNORE_DEPRECATIONS
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* l = children; l; l = l->next) {
    GtkWidget* button = GTK_WIDGET(l->data);
    std::string line;
    // A button that was given a child widget has no label text of its own and returns null here;
    // the text is then taken from the child label below.
    const char* label = gtk_button_get_label(GTK_BUTTON(button));
    if (label) {
      line = label;
      if (gtk_button_get_use_underline(GTK_BUTTON(button))) line += " (mnemonic)";
    } else if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(button)); child && GTK_IS_LABEL(child)) {
      // gtk_label_get_label keeps the underscore that gtk_label_get_text would drop, so a mnemonic
      // button reads "_Next (mnemonic)" in both branches.
      line = gtk_label_get_label(GTK_LABEL(child));
      if (gtk_label_get_use_underline(GTK_LABEL(child))) line += " (mnemonic)";
    }
    // The number is GTK's response id: -8 is GTK_RESPONSE_YES and -9 is GTK_RESPONSE_NO. "_Next
    // (mnemonic) -8 suggested insensitive" is thus a Yes button that cannot be pressed yet.
    line += " " + std::to_string(gtk_dialog_get_response_for_widget(dialog, button));
    if (gtk_widget_has_default(button)) line += " default";
    if (gtk_style_context_has_class(gtk_widget_get_style_context(button), "suggested-action")) line += " suggested";
    if (!gtk_widget_get_sensitive(button)) line += " insensitive";
    out.push_back(line);
  }
  // The list belongs to the caller but the buttons in it still belong to the container, so only
  // the list is freed.
  g_list_free(children);
  return out;
}

// Draws the window and keeps it as a PNG in the artefact folder.
void keep_picture(GtkWidget* window, const std::string& name) {
  // The ASSERTs below leave this helper only, not the test that called it. The caller carries on
  // after a failed picture, with the failure already recorded.
  gtk_widget_show(window);
  // A widget that has not been laid out yet reports a width of 1, so being mapped is not enough:
  // the wait goes on until a real size has been allocated.
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(window) && gtk_widget_get_allocated_width(window) > 1; }));
  bool drawn = false;
  // Connected after the default handler, so the flag is set once the window's own drawing has run.
  // Returning FALSE lets the drawing go on as usual.
  const gulong id =
      g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) -> gboolean {
                               *static_cast<bool*>(flag) = true;
                               return FALSE;
                             }),
                             &drawn);
  // The first drawing may already have happened during the wait above, before the handler was
  // there; this asks for another one that the flag can see.
  gtk_widget_queue_draw(window);
  ASSERT_TRUE(run_until([&] { return drawn; }));
  g_signal_handler_disconnect(window, id);
  // Waits until the display server has handled the drawing requests, so that the pixels read back
  // below are the finished ones.
  gdk_display_sync(gtk_widget_get_display(window));
  drain();
  GdkWindow* surface = gtk_widget_get_window(window);
  // gdk_pixbuf_get_from_window returns a new reference, or null when it cannot read the window;
  // the Ref takes that reference over without adding one.
  auto shot = glib::Ref<GdkPixbuf>::adopt(
      gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface), gdk_window_get_height(surface)));
  ASSERT_TRUE(shot);
  g_mkdir_with_parents(VYX_TEST_ARTEFACT_DIR, 0755);
  glib::Unique<GError> error;
  EXPECT_TRUE(gdk_pixbuf_save(shot.get(), (std::string(VYX_TEST_ARTEFACT_DIR) + "/" + name + ".png").c_str(), "png",
                              error.out(), nullptr))
      << (error ? error->message : "");
}

// Gives each test a shown parent window and one list of responses. Dialogs go through keep, which
// records what they answer, so a test can trigger a button or an entry and then look at
// responses_.
class WebauthnDialogsTest : public viewer::testing::SessionDialogTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first because adopt_toplevel, used on the next line, comes from
    // it.
    SessionDialogTest::SetUp();
    window_ = adopt_toplevel(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_widget_show(window_);
  }
  GtkWindow* window() const { return GTK_WINDOW(window_); }

  // Keeps the dialog until the end of the test; records its responses.
  GtkMessageDialog* keep(glib::Ref<GtkMessageDialog> dialog) {
    // The Ref parameter ends with this call, yet the raw pointer returned below stays usable: GTK
    // holds its own reference to a toplevel window until it is destroyed.
    adopt_toplevel(GTK_WIDGET(dialog.get()));
    g_signal_connect(dialog.get(), "response", G_CALLBACK(+[](GtkDialog*, int id, gpointer self) {
                       static_cast<WebauthnDialogsTest*>(self)->responses_.push_back(id);
                     }),
                     this);
    return dialog.get();
  }

  GtkWidget* window_ = nullptr;
  // Response ids in order of arrival, shared by the dialogs a test keeps. A test with several
  // dialogs must clear it between them or count the earlier answers too.
  std::vector<int> responses_;
};

// ---- The four message dialogs

struct MessageCase {
  // One row of the layout table. The build function takes the arguments of the dialog that needs
  // the most, and the others leave theirs unnamed, so one loop can build all four. The content and
  // button lines are in the form made by described and buttons_of.
  const char* name;
  std::function<glib::Ref<GtkMessageDialog>(GtkWindow*, GtkEntryBuffer*, GtkEntryBuffer*, GtkLabel*)> build;
  std::vector<std::string> content;
  std::vector<std::string> buttons;
};

TEST_F(WebauthnDialogsTest, EachMessageDialogShowsItsLayoutButtonsAndDefault) {
  const std::string images = kImages;
  const std::vector<MessageCase> cases = {
      {"use_security_key_dialog",
       [](GtkWindow* parent, GtkEntryBuffer*, GtkEntryBuffer*, GtkLabel*) {
         // The last argument is an empty click handler; the Cancel button must still be there
         // without one. The markup characters in the message are expected back unchanged.
         return dialogs::webauthn_dialog::use_security_key_dialog(parent, "Touch <your> key & wait", kRelyingParty, {});
       },
       {"image " + images + "createpasskey.svg", "label [Use your security key with R&D <x>.] <",
        "label Touch <your> key & wait <"},
       {"Cancel -9"}},
      {"security_key_setup_dialog",
       [](GtkWindow* parent, GtkEntryBuffer*, GtkEntryBuffer*, GtkLabel*) {
         return dialogs::webauthn_dialog::security_key_setup_dialog(parent, kRelyingParty, kAccount);
       },
       {"image " + images + "usbsecuritypin.svg", "label [Security key setup] <",
        "label Set up your security key to sign in to [R&D <x>] as [a&b <c>]\n\nThis will let [R&D <x>] see the "
        "make and model of your security key <"},
       {"_Cancel (mnemonic) -9 default", "_Next (mnemonic) -8 suggested"}},
      {"new_pin_dialog",
       [](GtkWindow* parent, GtkEntryBuffer* first, GtkEntryBuffer* second, GtkLabel* error) {
         return dialogs::webauthn_dialog::new_pin_dialog(parent, first, second, error, "Create a <PIN>",
                                                         "Choose & confirm");
       },
       {"image " + images + "usbsecuritypin.svg", "label [Create a <PIN>] <", "label Choose & confirm <",
        "label [PIN] <", "entry New PIN <", "entry Confirm new PIN <", "label not yet (hidden) <"},
       {"_Cancel (mnemonic) -9 default", "_Next (mnemonic) -8 suggested insensitive"}},
      {"pin_dialog",
       [](GtkWindow* parent, GtkEntryBuffer* first, GtkEntryBuffer*, GtkLabel*) {
         // With the retry flag set, the count of 2 turns up in the last line, "You have 2 attempts
         // remaining". The same call with the flag off is tested below and ends at the entry.
         return dialogs::webauthn_dialog::pin_dialog(parent, first, "Enter <PIN>", "For R&D", true, 2);
       },
       {"image " + images + "usbsecuritypin.svg", "label [Enter <PIN>] <", "label For R&D <", "label [PIN] <",
        "entry PIN <", "label {Incorrect PIN. You have 2 attempts remaining} <"},
       {"_Cancel (mnemonic) -9 default", "_Next (mnemonic) -8 suggested insensitive"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh, empty buffers for each case, which is why both PIN dialogs are expected to start with
    // "_Next" insensitive. A length of -1 means the text is measured up to its terminating zero.
    auto first = glib::adopt_ref(gtk_entry_buffer_new(nullptr, -1));
    auto second = glib::adopt_ref(gtk_entry_buffer_new(nullptr, -1));
    // Held here: not every dialog packs the error label.
    auto error = glib::sink_ref(gtk_label_new("not yet"));
    GtkMessageDialog* dialog = keep(c.build(window(), first.get(), second.get(), GTK_LABEL(error.get())));
    EXPECT_EQ(described(dialog), c.content);
    EXPECT_EQ(buttons_of(GTK_DIALOG(dialog)), c.buttons);
    gint width = 0, height = 0;
    // This is the requested minimum size, not the allocated one, so it can be checked before the
    // window is shown.
    gtk_widget_get_size_request(GTK_WIDGET(dialog), &width, &height);
    EXPECT_EQ(width, 400);
    EXPECT_EQ(height, 300);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    EXPECT_FALSE(gtk_window_get_deletable(GTK_WINDOW(dialog)));
    EXPECT_TRUE(gtk_window_get_destroy_with_parent(GTK_WINDOW(dialog)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window());
    // Starts at a value other than the expected one, so the check cannot pass if the property is
    // never written.
    GtkMessageType type = GTK_MESSAGE_INFO;
    g_object_get(dialog, "message-type", &type, nullptr);
    EXPECT_EQ(type, GTK_MESSAGE_OTHER);
    // Comes after the other checks because it shows the window; what they read does not depend on
    // it being on screen.
    keep_picture(GTK_WIDGET(dialog), c.name);
    // Nothing of the caller's buffers is copied: the entries edit them.
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }
}

TEST_F(WebauthnDialogsTest, WithoutTheRetryFlagThePinDialogHasNoRedLine) {
  auto pin = glib::adopt_ref(gtk_entry_buffer_new(nullptr, -1));
  GtkMessageDialog* dialog = keep(dialogs::webauthn_dialog::pin_dialog(window(), pin.get(), "T", "x", false, 2));
  const auto content = described(dialog);
  // Five children: image, title, message, "PIN" label and entry. The retry line would be a sixth,
  // so the 2 passed as the number of attempts must leave no trace here. ASSERT stops the test
  // before back() could be called on an empty list.
  ASSERT_EQ(content.size(), 5u);
  EXPECT_EQ(content.back(), "entry PIN <");
}

// One click has two effects to check: the caller's handler gets the button and its label, and the
// dialog answers No. The handler does not replace the response.
TEST_F(WebauthnDialogsTest, TheUseSecurityKeyCancelReachesTheHandlerAndAnswersNo) {
  std::vector<std::string> clicked;
  GtkButton* seen_button = nullptr;
  GtkMessageDialog* dialog = keep(dialogs::webauthn_dialog::use_security_key_dialog(
      window(), "Touch it", "example.org", [&](GtkButton* button, GtkLabel* label) {
        seen_button = button;
        clicked.push_back(gtk_label_get_text(label));
      }));
  GtkWidget* cancel = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
  ASSERT_NE(cancel, nullptr);
  // This dialog differs from the other three, whose Cancel is the default button.
  EXPECT_EQ(gtk_window_get_default_widget(GTK_WINDOW(dialog)), nullptr) << "no default response";
  // Emits "clicked" directly and returns after the handlers have run, so the results can be
  // checked without running the main loop.
  gtk_button_clicked(GTK_BUTTON(cancel));
  EXPECT_THAT(clicked, ElementsAre("Cancel"));
  EXPECT_EQ(seen_button, GTK_BUTTON(cancel));
  EXPECT_THAT(responses_, ElementsAre(GTK_RESPONSE_NO));
}

TEST_F(WebauthnDialogsTest, NextFollowsTheFirstEntryAndEnterAnswersAsEachDialogSays) {
  {
    SCOPED_TRACE("PIN dialog");
    auto pin = glib::adopt_ref(gtk_entry_buffer_new(nullptr, -1));
    GtkMessageDialog* dialog = keep(dialogs::webauthn_dialog::pin_dialog(window(), pin.get(), "T", "x", false, 0));
    GtkWidget* next = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
    // Children 0 to 3 are the image, the title, the message and the "PIN" label. The type check
    // below catches a changed layout before the entry is used.
    GtkWidget* entry = content_of(dialog)[4];
    ASSERT_TRUE(GTK_IS_ENTRY(entry));
    EXPECT_FALSE(gtk_widget_get_sensitive(next));
    // Activating an entry emits the same signal as Enter, without needing keyboard focus or a
    // mapped window.
    gtk_widget_activate(entry);
    EXPECT_TRUE(responses_.empty()) << "Enter on an empty entry does nothing";
    // The text is set on the caller's buffer and not on the entry. "_Next" reacting to it shows
    // that the dialog watches that very buffer.
    gtk_entry_buffer_set_text(pin.get(), "1", -1);
    EXPECT_TRUE(gtk_widget_get_sensitive(next));
    gtk_widget_activate(entry);
    EXPECT_THAT(responses_, ElementsAre(GTK_RESPONSE_YES));
    // Emptying the buffer must switch "_Next" off again, so the link works in both directions and
    // not only on the first character.
    gtk_entry_buffer_set_text(pin.get(), "", -1);
    EXPECT_FALSE(gtk_widget_get_sensitive(next));
    // The new-PIN block appends to the same list and expects exactly two answers.
    responses_.clear();
  }
  {
    SCOPED_TRACE("new-PIN dialog");
    auto first = glib::adopt_ref(gtk_entry_buffer_new(nullptr, -1));
    auto second = glib::adopt_ref(gtk_entry_buffer_new(nullptr, -1));
    // Needs no reference of its own, unlike the label in the table test: the new-PIN dialog packs
    // it, and the container takes over the floating reference.
    GtkWidget* error = gtk_label_new("");
    GtkMessageDialog* dialog =
        keep(dialogs::webauthn_dialog::new_pin_dialog(window(), first.get(), second.get(), GTK_LABEL(error), "T", "x"));
    GtkWidget* next = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
    const auto content = content_of(dialog);
    GtkWidget* first_entry = content[4];
    GtkWidget* second_entry = content[5];
    // Only the second buffer is filled, and "_Next" stays off. Then "3" in the first switches it
    // on although "12" and "3" differ: the dialog does not compare the two entries.
    gtk_entry_buffer_set_text(second.get(), "12", -1);
    EXPECT_FALSE(gtk_widget_get_sensitive(next)) << "the confirmation takes no part";
    gtk_entry_buffer_set_text(first.get(), "3", -1);
    EXPECT_TRUE(gtk_widget_get_sensitive(next));
    gtk_entry_buffer_set_text(first.get(), "", -1);
    gtk_entry_buffer_set_text(second.get(), "", -1);
    EXPECT_FALSE(gtk_widget_get_sensitive(next));
    // Enter answers Yes whatever the entries hold; the caller checks them.
    gtk_widget_activate(first_entry);
    // Both entries are empty and "_Next" is insensitive at this point, yet each activation gives a
    // Yes. The PIN dialog above behaves differently and ignores Enter while its entry is empty.
    gtk_widget_activate(second_entry);
    EXPECT_THAT(responses_, ElementsAre(GTK_RESPONSE_YES, GTK_RESPONSE_YES));
  }
}

// ---- The passkey chooser

class CredentialDialogTest : public WebauthnDialogsTest {
 protected:
  // A chooser for `names`, bound (at set_credentials time) to `client`, presented.
  VyxWebauthnCredentialDialog* chooser(const std::optional<vyx::Client>& client,
                                       const std::vector<std::string>& names) {
    // Does not go through keep, so a chooser's answers never reach responses_. Its tests look at
    // the recorded client calls and at whether the dialog still exists.
    auto dialog = VyxWebauthnCredentialDialog::create();
    adopt_toplevel(GTK_WIDGET(dialog.get()));
    dialog->set_client(client);
    dialog->set_credentials(names, "R&D <x>");
    gtk_window_set_transient_for(GTK_WINDOW(dialog.get()), window());
    gtk_window_present(GTK_WINDOW(dialog.get()));
    return dialog.get();
  }

  static std::vector<std::string> webauthn_calls() {
    std::vector<std::string> out;
    for (guint i = 0, n = vyx_standin_count_calls(nullptr); i < n; ++i) {
      RecordedCall call(vyx_standin_get_call(nullptr, i));
      const std::string operation = vyx_standin_call_get_operation(call.get());
      // rfind with position 0 can match only at the start, which makes this a prefix test.
      if (operation.rfind("vyx_webauthn_", 0) == 0) out.push_back(call.str());
    }
    return out;
  }

  static std::vector<std::string> row_texts(VyxWebauthnCredentialDialog* dialog) {
    std::vector<std::string> out;
    // GTK returns null for an index past the last row, which ends the loop; an empty list gives an
    // empty result.
    for (int i = 0; GtkListBoxRow* row = gtk_list_box_get_row_at_index(dialog->credentials_list_box(), i); ++i) {
      // The cast is unchecked, so it holds only while the list contains nothing but credential
      // rows.
      auto* credential = reinterpret_cast<VyxWebauthnCredentialListBoxRow*>(row);
      out.push_back(gtk_label_get_text(credential->label()));
      // The separator is the row's header, drawn above it. The first row has none, so three names
      // read "alice", "--- <b>x</b>", "--- carol & co".
      const bool separator = gtk_list_box_row_get_header(row) && GTK_IS_SEPARATOR(gtk_list_box_row_get_header(row));
      if (separator) out.back() = "--- " + out.back();
    }
    return out;
  }
};

// Credential names and the relying party come from the server: bytes that are not UTF-8 show
// as U+FFFD, in the rows' markup and in the plain title.
TEST_F(CredentialDialogTest, NamesThatAreNotUtf8ShowRepaired) {
  auto dialog = VyxWebauthnCredentialDialog::create();
  adopt_toplevel(GTK_WIDGET(dialog.get()));
  // 0xE9 opens a three-byte sequence that never follows, and 0xFF cannot occur in UTF-8 at all.
  // Each becomes one U+FFFD, the bytes EF BF BD. No client is set, as only the texts matter here.
  dialog->set_credentials({"jos\xe9", "<\xff>"}, "caf\xe9.example");
  EXPECT_THAT(row_texts(dialog.get()), ElementsAre("jos\xef\xbf\xbd", "--- <\xef\xbf\xbd>"));
  // Row 1 needs both treatments at once: the bad byte replaced and the angle brackets escaped for
  // markup. Its rendered form shows that neither undoes the other.
  GtkListBoxRow* row = gtk_list_box_get_row_at_index(dialog->credentials_list_box(), 1);
  EXPECT_EQ(viewer::testing::rendered(reinterpret_cast<VyxWebauthnCredentialListBoxRow*>(row)->label()),
            "<\xef\xbf\xbd>");
  EXPECT_STREQ(gtk_label_get_text(dialog->secondary_title()),
               "Which passkey do you want to use for caf\xef\xbf\xbd.example?");
}

TEST_F(CredentialDialogTest, TheSecondOfThreeRowsSendsIndexOneAndClosesTheDialog) {
  auto client = new_client();
  auto webauthn = client.webauthn();
  ASSERT_TRUE(webauthn);
  // A null-terminated array for the C interface; the chooser gets the same names in the same
  // order, so row 1 stands for "<b>x</b>" on both sides.
  const char* const offered[] = {"alice", "<b>x</b>", "carol & co", nullptr};
  vyx_standin_webauthn_begin(webauthn->raw(), VYX_STANDIN_WEBAUTHN_SELECTION, "R&D <x>", offered, nullptr, 0);
  VyxWebauthnCredentialDialog* dialog = chooser(client, {"alice", "<b>x</b>", "carol & co"});
  EXPECT_THAT(row_texts(dialog), ElementsAre("alice", "--- <b>x</b>", "--- carol & co"));
  EXPECT_STREQ(gtk_label_get_text(dialog->secondary_title()), "Which passkey do you want to use for R&D <x>?");
  EXPECT_TRUE(gtk_list_box_get_activate_on_single_click(dialog->credentials_list_box()));
  // Taken before a row is activated, since that destroys the dialog.
  keep_picture(GTK_WIDGET(dialog), "webauthn_credential_dialog");
  // Sees whether the dialog still exists without keeping it alive. After the activation only this
  // may be used, not the raw pointer.
  glib::WeakRef<GtkWidget> alive(GTK_WIDGET(dialog));
  gtk_widget_activate(GTK_WIDGET(gtk_list_box_get_row_at_index(dialog->credentials_list_box(), 1)));
  EXPECT_THAT(webauthn_calls(), ElementsAre("vyx_webauthn_set_selected_credential(index=1)"));
  // Starts at -1, which is no row, so an outcome that never fills it in cannot pass for a choice.
  gint selected = -1;
  EXPECT_EQ(vyx_standin_webauthn_get_outcome(webauthn->raw(), &selected), VYX_STANDIN_WEBAUTHN_COMPLETED);
  EXPECT_EQ(selected, 1);
  EXPECT_FALSE(alive.lock());
}

TEST_F(CredentialDialogTest, CancelSendsOneCancelAndEscapeNoneBothClose) {
  {
    SCOPED_TRACE("Cancel");
    auto client = new_client();
    VyxWebauthnCredentialDialog* dialog = chooser(client, {"alice"});
    glib::WeakRef<GtkWidget> alive(GTK_WIDGET(dialog));
    // The chooser's Cancel answers Apply, while Cancel in the message dialogs answers No.
    EXPECT_EQ(gtk_dialog_get_response_for_widget(GTK_DIALOG(dialog), GTK_WIDGET(dialog->cancel_button())),
              GTK_RESPONSE_APPLY);
    gtk_button_clicked(dialog->cancel_button());
    EXPECT_THAT(webauthn_calls(), ElementsAre("vyx_webauthn_cancel_operation()"));
    EXPECT_FALSE(alive.lock());
  }
  // The record outlives the first client; without this the Escape block would find the Cancel
  // block's call in its list.
  vyx_standin_clear_calls();
  {
    SCOPED_TRACE("Escape");
    auto client = new_client();
    VyxWebauthnCredentialDialog* dialog = chooser(client, {"alice"});
    glib::WeakRef<GtkWidget> alive(GTK_WIDGET(dialog));
    // GTK ignores a request to close a window that is not realized yet, so the signal has to wait
    // until the dialog is on screen.
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(dialog)) != FALSE; }));
    g_signal_emit_by_name(dialog, "close");  // what Escape is bound to
    // GTK closes the window from an idle callback, not inside the signal, so the main loop must
    // run before the checks.
    drain();
    EXPECT_TRUE(webauthn_calls().empty());
    EXPECT_FALSE(alive.lock());
  }
}

TEST_F(CredentialDialogTest, TheEndOfTheSessionClosesIt) {
  auto client = new_client();
  VyxWebauthnCredentialDialog* dialog = chooser(client, {"alice", "bob"});
  glib::WeakRef<GtkWidget> alive(GTK_WIDGET(dialog));
  // Status 2 must leave the chooser open and status 5 must close it. The closing sends no cancel
  // call, unlike a press of the Cancel button.
  set_status(client, 2);
  EXPECT_TRUE(alive.lock());
  set_status(client, 5);
  EXPECT_FALSE(alive.lock());
  EXPECT_TRUE(webauthn_calls().empty());
}

TEST_F(CredentialDialogTest, WithoutAClientRowsDoNothingAndAnEmptyListOnlyCancels) {
  {
    SCOPED_TRACE("no client");
    VyxWebauthnCredentialDialog* dialog = chooser(std::nullopt, {"alice"});
    glib::WeakRef<GtkWidget> alive(GTK_WIDGET(dialog));
    // With no client a row neither sends anything nor closes the dialog, so the same dialog can go
    // on to test Cancel.
    gtk_widget_activate(GTK_WIDGET(gtk_list_box_get_row_at_index(dialog->credentials_list_box(), 0)));
    EXPECT_TRUE(alive.lock());
    gtk_button_clicked(dialog->cancel_button());
    EXPECT_FALSE(alive.lock()) << "Cancel still closes it";
  }
  {
    SCOPED_TRACE("empty list");
    VyxWebauthnCredentialDialog* dialog = chooser(new_client(), {});
    EXPECT_EQ(gtk_list_box_get_row_at_index(dialog->credentials_list_box(), 0), nullptr);
    glib::WeakRef<GtkWidget> alive(GTK_WIDGET(dialog));
    gtk_button_clicked(dialog->cancel_button());
    EXPECT_FALSE(alive.lock());
  }
  // Covers both blocks: the one cancel call comes from the empty list, which had a client. The
  // Cancel without a client added nothing.
  EXPECT_THAT(webauthn_calls(), ElementsAre("vyx_webauthn_cancel_operation()"));
}

TEST_F(CredentialDialogTest, WithoutTheSecurityKeyChannelNothingIsSentAndTheDialogStillCloses) {
  for (const bool choose : {true, false}) {
    SCOPED_TRACE(choose ? "row" : "Cancel");
    auto client = new_client();
    VyxWebauthnCredentialDialog* dialog = chooser(client, {"alice", "bob"});
    // Switched off after the list has been filled, so what counts is whether the channel is there
    // at the moment of the click. A row then still closes the dialog, whereas with no client at
    // all it stays open.
    vyx_standin_client_set_webauthn_available(client.raw(), FALSE);
    glib::WeakRef<GtkWidget> alive(GTK_WIDGET(dialog));
    if (choose)
      gtk_widget_activate(GTK_WIDGET(gtk_list_box_get_row_at_index(dialog->credentials_list_box(), 1)));
    else
      gtk_button_clicked(dialog->cancel_button());
    EXPECT_FALSE(alive.lock());
    EXPECT_TRUE(webauthn_calls().empty());
  }
}

}  // namespace
}  // namespace viewer::dialogs
