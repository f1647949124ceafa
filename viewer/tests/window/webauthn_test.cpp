// The streaming window's security-key prompts against the stand-in's security-key channel: which
// dialog each request opens and closes, what each answer sends and to which channel, the new-PIN
// checks, the end of a request, the binding of the six signals, and names from the remote
// session shown as they are. The PIN is compared only through the stand-in's flows.

#include <gdk/gdkkeysyms.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"
#include "common/secret/secret_text.hpp"
#include "tests/support/secret_releases.hpp"
#include "tests/support/standin.hpp"
#include "viewer/src/app/vyx_application.hpp"
#include "viewer/src/dialogs/vyx_webauthn_credential_dialog.hpp"
#include "viewer/src/dialogs/vyx_webauthn_credential_list_box_row.hpp"
#include "viewer/src/window/vyx_window.hpp"
#include "viewer/tests/support/application_fixture.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"
#include "vyx-standin/control.h"

namespace viewer::window {
namespace {

namespace glib = corvanes::glib;
using corvanes::testing::drain;
using corvanes::testing::RecordedCall;
using corvanes::testing::run_until;
using ::testing::ElementsAre;
using viewer::testing::content_of;
using viewer::testing::rendered;

// The touch tests compare these texts whole with the rendered label, so the middle line holding a
// single space is part of what they check.
constexpr const char kInsertAndTouch[] =
    "Insert your security key and touch it.\n \nA record of your visit may be kept on your key.";
constexpr const char kTouchToComplete[] =
    "Touch your security key to complete request.\n \nA record of your visit may be kept on your key.";
// The three refusals of the new-PIN check. The tests expect them both as the result of
// new_pin_problem and, between braces, as the text of the dialog's error label.
constexpr const char kMismatch[] = "The PINs you entered do not match";
constexpr const char kTwice[] = "Please enter the PIN twice to setup a new PIN";
// The limits are applied to UTF-8 bytes: 21 euro signs make 63 bytes and pass, 22 make 66 and are
// refused.
constexpr const char kLength[] = "PIN must be between 6 and 63 characters in length";

// The shown labels of a message dialog, rendered.
std::vector<std::string> labels_of(GtkWidget* dialog) {
  std::vector<std::string> out;
  for (GtkWidget* child : content_of(GTK_MESSAGE_DIALOG(dialog))) {
    // Hidden labels are left out, so the new-PIN dialog lists three labels when it opens although
    // its error label is already in the grid.
    if (GTK_IS_LABEL(child) && gtk_widget_get_visible(child)) out.push_back(rendered(GTK_LABEL(child)));
  }
  return out;
}

// The entries come in the order of the content: in the new-PIN dialog index 0 is the PIN and index
// 1 its repetition. The tests also tell the two PIN dialogs apart by the count, two entries
// against one.
std::vector<GtkEntry*> entries_of(GtkWidget* dialog) {
  std::vector<GtkEntry*> out;
  for (GtkWidget* child : content_of(GTK_MESSAGE_DIALOG(dialog))) {
    if (GTK_IS_ENTRY(child)) out.push_back(GTK_ENTRY(child));
  }
  return out;
}

// The last label of the grid: the new-PIN dialog's error label.
GtkLabel* error_label_of(GtkWidget* dialog) {
  auto content = content_of(GTK_MESSAGE_DIALOG(dialog));
  // The empty case is tested first because back() on an empty vector is undefined. The label is
  // returned whether it is visible or not, so a test can check that it starts hidden.
  return content.empty() || !GTK_IS_LABEL(content.back()) ? nullptr : GTK_LABEL(content.back());
}

// The calls on the security-key channel in the order they were recorded, each with its arguments,
// such as "vyx_webauthn_set_selected_credential(index=1)". Tests compare the whole list, so an
// extra call fails them as surely as a lost one.
std::vector<std::string> webauthn_calls() {
  std::vector<std::string> out;
  // A null operation counts the calls of every kind, so the loop has to pick out the security-key
  // ones itself.
  for (guint i = 0, n = vyx_standin_count_calls(nullptr); i < n; ++i) {
    RecordedCall call(vyx_standin_get_call(nullptr, i));
    const std::string operation = vyx_standin_call_get_operation(call.get());
    // rfind with position 0 can only match at the start, which makes this a prefix test.
    if (operation.rfind("vyx_webauthn_", 0) == 0) out.push_back(call.str());
  }
  return out;
}

// The widget's own pointer serves as a mark that is not null. It can be read after the destruction
// because the fixture still holds a reference to the widget.
void mark_destroyed(GtkWidget* widget, gpointer) { g_object_set_data(G_OBJECT(widget), "test-destroyed", widget); }

// Escape as the keyboard sends it.
void press_escape(GtkWidget* dialog) { ASSERT_TRUE(viewer::testing::press_key(dialog, GDK_KEY_Escape)); }

// Draws `dialog` as it stands, before the loop runs again, and keeps it as a PNG for review.
void keep_drawing(GtkWidget* dialog, const std::string& name) {
  // Settles a pending resize at once, so that content just put into the dialog has its place
  // before the drawing, without a turn of the main loop that could close the dialog.
  gtk_container_check_resize(GTK_CONTAINER(dialog));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gtk_widget_get_allocated_width(dialog),
                                                        gtk_widget_get_allocated_height(dialog));
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(dialog, cr);
  // The drawing context goes first, so that everything is drawn on the surface before it is
  // written out.
  cairo_destroy(cr);
  g_mkdir_with_parents(VYX_TEST_ARTEFACT_DIR, 0755);
  // A failed write is recorded without leaving the function, so the surface is still released
  // below.
  EXPECT_EQ(cairo_surface_write_to_png(surface, (std::string(VYX_TEST_ARTEFACT_DIR) + "/" + name + ".png").c_str()),
            CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(surface);
}

class WebauthnPromptTest : public viewer::testing::SessionDialogTest {
 protected:
  void SetUp() override {
    VIEWER_REQUIRE_SESSION_DIALOGS();
    SessionDialogTest::SetUp();
    app = viewer::testing::new_registered_application("com.ostrel.corvanesclient.webauthn_prompt_test");
    ASSERT_TRUE(app);
  }

  void TearDown() override {
    // TearDown runs even when SetUp ended early, and then there may be no application to end.
    if (app) viewer::testing::end_application(app);
    SessionDialogTest::TearDown();
  }

  // A shown window bound to `client` (none: without a client).
  VyxWindow* new_window(const std::optional<vyx::Client>& client) {
    VyxWindow* window = app->create_window();
    // The client is bound before the window is shown; a window without a client leaves out this
    // step alone.
    if (client) window->connection_viewer()->set_client(client);
    gtk_widget_show(GTK_WIDGET(window));
    return window;
  }

  // The visible dialogs transient for `window` of `type`, oldest first; each is watched for its
  // destruction and held until the test ends.
  std::vector<GtkWidget*> shown(VyxWindow* window, GType type = GTK_TYPE_MESSAGE_DIALOG) {
    std::vector<GtkWidget*> out;
    // The list belongs to the caller but holds no references to the windows. Nothing in the loop
    // below runs the main loop, so the windows stay valid while it walks them.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
      auto* dialog = GTK_WIDGET(item->data);
      // The type test also accepts derived types. The credential dialog is not a message dialog,
      // so a test that wants it passes its type.
      if (!G_TYPE_CHECK_INSTANCE_TYPE(dialog, type) || !gtk_widget_get_visible(dialog)) continue;
      if (gtk_window_get_transient_for(GTK_WINDOW(dialog)) != GTK_WINDOW(window)) continue;
      // Only the first sighting of a dialog takes a reference and connects the handler; later
      // calls find it in `held` and would otherwise pile up both.
      if (std::none_of(held.begin(), held.end(), [&](const auto& ref) { return ref.get() == dialog; })) {
        held.push_back(glib::Ref<GtkWidget>::retain(dialog));
        g_signal_connect(dialog, "destroy", G_CALLBACK(mark_destroyed), nullptr);
      }
      out.push_back(dialog);
    }
    g_list_free(toplevels);
    return out;
  }
  // The one visible prompt of `window`; NULL (and a failure) when there is not exactly one.
  GtkWidget* only_prompt(VyxWindow* window) {
    auto prompts = shown(window);
    // EXPECT, since an ASSERT cannot be used in a function that returns a value. Callers therefore
    // check the result for null before they use it.
    EXPECT_EQ(prompts.size(), 1u);
    return prompts.size() == 1 ? prompts[0] : nullptr;
  }
  // Valid only for a dialog that shown() has returned before: only those carry the handler that
  // sets the mark, and only those are kept in memory to be asked.
  static bool destroyed(GtkWidget* dialog) { return g_object_get_data(G_OBJECT(dialog), "test-destroyed"); }
  // Runs the loop until `dialog` has been destroyed; whether it was.
  static bool closes(GtkWidget* dialog) {
    // Destruction may come from a later turn of the main loop, so it is waited for rather than
    // read at once.
    return run_until([&] { return destroyed(dialog); });
  }

  static void set_entries(GtkWidget* dialog, const std::string& first, const std::string& second) {
    auto entries = entries_of(dialog);
    // Both entries are indexed below, so a dialog with another number of them fails here first.
    ASSERT_EQ(entries.size(), 2u);
    gtk_entry_set_text(entries[0], first.c_str());
    gtk_entry_set_text(entries[1], second.c_str());
  }

  // The action-area button of `dialog` for `response`.
  static GtkWidget* button_for(GtkWidget* dialog, int response) {
    // Null when the dialog has no widget for the response, so the caller checks it before the
    // click.
    return gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
  }

  glib::Ref<app::VyxApplication> app;
  // These references keep destroyed dialogs readable for destroyed(). Being declared after `app`,
  // they are released before it when the fixture goes.
  std::vector<glib::Ref<GtkWidget>> held;
};

// ---- Touch -------------------------------------------------------------------------------------

TEST_F(WebauthnPromptTest, EachTouchKindShowsItsTextAndKindTwoOnlyCloses) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  auto webauthn = client.webauthn();
  ASSERT_TRUE(webauthn);
  struct Case {
    guint kind;
    const char* instruction;
  };
  // Carries each prompt into the next round, where the following request must have closed it.
  // After the loop it is the prompt that kind 2 has to close.
  GtkWidget* previous = nullptr;
  // Kinds 7 and 3 have no text of their own: the prompt still opens, with an empty instruction
  // under the title.
  for (const Case& c : {Case{0, kInsertAndTouch}, Case{1, kTouchToComplete}, Case{7, ""}, Case{3, ""}}) {
    SCOPED_TRACE(c.kind);
    vyx_standin_emit(webauthn->raw(), "touch-request", c.kind, "rp.test");
    // A second request closes the first prompt: one prompt, with the newer text.
    if (previous) {
      EXPECT_TRUE(closes(previous));
    }
    GtkWidget* prompt = only_prompt(window);
    ASSERT_TRUE(prompt);
    EXPECT_THAT(labels_of(prompt), ElementsAre("[Use your security key with rp.test.]", c.instruction));
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(prompt)));
    previous = prompt;
  }
  // Kind 2 closes the open prompt and puts none in its place. Neither this nor the replacements
  // above count as an answer, so no call may have been recorded.
  vyx_standin_emit(webauthn->raw(), "touch-request", 2u, "rp.test");
  EXPECT_TRUE(closes(previous));
  EXPECT_TRUE(shown(window).empty());
  EXPECT_TRUE(webauthn_calls().empty());
}

TEST_F(WebauthnPromptTest, TouchCancelSendsOneCancelShowsTheSpinnerThenCloses) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  vyx_standin_emit(client.webauthn()->raw(), "touch-request", 1u, "rp.test");
  GtkWidget* prompt = only_prompt(window);
  ASSERT_TRUE(prompt);
  // The prompt has to be on screen before the click, as its button is measured and drawn
  // afterwards.
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(prompt) != FALSE; }));
  GtkWidget* cancel = button_for(prompt, GTK_RESPONSE_NO);
  ASSERT_TRUE(cancel);
  // A click on the real button rather than a bare dialog response, because the button itself must
  // change: it goes insensitive and its content becomes a spinner with a note.
  gtk_button_clicked(GTK_BUTTON(cancel));

  // Read before the main loop runs again, so the cancel must have been sent by the click itself.
  EXPECT_THAT(webauthn_calls(), ElementsAre("vyx_webauthn_cancel_operation()"));
  EXPECT_FALSE(gtk_widget_get_sensitive(cancel));
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(cancel));
  ASSERT_TRUE(GTK_IS_BOX(box));
  EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(box)), 10);
  EXPECT_EQ(gtk_widget_get_halign(box), GTK_ALIGN_CENTER);
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  // Two children must exist before the first and second list items are followed. Freeing the list
  // afterwards leaves the widgets alone, as the box owns them.
  ASSERT_EQ(g_list_length(children), 2u);
  auto* spinner = GTK_WIDGET(children->data);
  auto* note = GTK_WIDGET(children->next->data);
  g_list_free(children);
  ASSERT_TRUE(GTK_IS_SPINNER(spinner));
  gboolean active = FALSE;
  g_object_get(spinner, "active", &active, nullptr);
  EXPECT_TRUE(active);
  EXPECT_TRUE(gtk_widget_get_visible(spinner));
  ASSERT_TRUE(GTK_IS_LABEL(note));
  EXPECT_EQ(rendered(GTK_LABEL(note)), "[Cancelling request can take few seconds.]");
  EXPECT_TRUE(gtk_widget_get_visible(note));
  EXPECT_EQ(gtk_widget_get_halign(note), GTK_ALIGN_START);
  // Drawn while the spinner is up: the wait below runs the loop, which closes the prompt.
  keep_drawing(prompt, "webauthn_touch_prompt_cancelling");

  // The close reports DeleteEvent, which sends nothing more.
  EXPECT_TRUE(closes(prompt));
  EXPECT_THAT(webauthn_calls(), ElementsAre("vyx_webauthn_cancel_operation()"));
}

// ---- New PIN -----------------------------------------------------------------------------------

std::string repeated(const char* piece, int times) {
  // `times` counts pieces, not bytes or characters of a fixed size: a euro sign takes three bytes
  // in UTF-8, so 21 of them give 63 bytes.
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// One row of the new-PIN table: what goes into the two entries and which refusal is expected.
struct NewPinCase {
  std::string first;
  std::string second;
  const char* problem;  // NULL: accepted
};

// One table for three tests: the bare check, the dialog that refuses, and the flows that complete.
// The rows also fix the order of the checks: an empty entry beside "123456" is a mismatch, not a
// length error, and two empty entries ask for the PIN twice although 0 bytes is also below 6.
std::vector<NewPinCase> new_pin_cases() {
  return {
      {"123456", "123456", nullptr},
      {"12345", "12345", kLength},
      {repeated("7", 63), repeated("7", 63), nullptr},
      {repeated("7", 64), repeated("7", 64), kLength},
      {repeated("€", 21), repeated("€", 21), nullptr},  // 63 bytes
      {repeated("€", 22), repeated("€", 22), kLength},  // 66 bytes
      {"€€", "€€", nullptr},                            // 6 bytes, 2 characters
      {"€12", "€12", kLength},                          // 5 bytes
      {"123456", "123457", kMismatch},
      {"", "123456", kMismatch},
      {"123456", "", kMismatch},
      {"1234567", "123456", kMismatch},
      {"", "", kTwice},
  };
}

TEST(WebauthnNewPin, TheChecksInTheirOrderCountBytes) {
  for (const auto& c : new_pin_cases()) {
    SCOPED_TRACE(c.first + " / " + c.second);
    const char* problem = new_pin_problem(c.first, c.second);
    // EXPECT_STREQ takes null pointers, and null equals only null, so the accepted rows are
    // checked by the same line.
    EXPECT_STREQ(problem, c.problem);
  }
}

TEST_F(WebauthnPromptTest, ARefusedNewPinShowsTheRedErrorAndKeepsTheEntriesAValidOneCompletes) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  auto webauthn = client.webauthn();
  // The flow expects "123456", so its outcome tells whether that PIN arrived without the test ever
  // reading the value that was sent.
  vyx_standin_webauthn_begin(webauthn->raw(), VYX_STANDIN_WEBAUTHN_PIN_SETUP, "rp.test", nullptr, "123456", 0);
  GtkWidget* prompt = only_prompt(window);
  ASSERT_TRUE(prompt);
  EXPECT_THAT(labels_of(prompt), ElementsAre("[PIN required]", "Set up a new PIN for your security key", "[PIN]"));
  GtkLabel* error = error_label_of(prompt);
  ASSERT_TRUE(error);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(error)));
  for (const auto& c : new_pin_cases()) {
    // An accepted row would close the dialog, and this loop needs the same one for every refusal.
    if (!c.problem) continue;
    SCOPED_TRACE(c.first + " / " + c.second);
    set_entries(prompt, c.first, c.second);
    gtk_dialog_response(GTK_DIALOG(prompt), GTK_RESPONSE_YES);
    // Lets the loop handle whatever the response left pending, so that a dialog about to close
    // would be found destroyed on the next line.
    drain();
    ASSERT_FALSE(destroyed(prompt));
    EXPECT_TRUE(gtk_widget_get_visible(prompt));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(error)));
    EXPECT_EQ(rendered(error), std::string("{") + c.problem + "}");
    auto entries = entries_of(prompt);
    // A refusal leaves what was typed in both entries, so the user can correct it instead of
    // starting over.
    EXPECT_EQ(gtk_entry_get_text(entries[0]), c.first);
    EXPECT_EQ(gtk_entry_get_text(entries[1]), c.second);
    EXPECT_TRUE(webauthn_calls().empty());
  }
  // The same dialog, after all the refusals, must still accept a valid PIN. The single call
  // counted below shows that none of the refused ones was sent.
  set_entries(prompt, "123456", "123456");
  gtk_dialog_response(GTK_DIALOG(prompt), GTK_RESPONSE_YES);
  EXPECT_TRUE(closes(prompt));
  EXPECT_EQ(vyx_standin_count_calls("vyx_webauthn_set_device_pin"), 1u);
  EXPECT_EQ(vyx_standin_webauthn_get_outcome(webauthn->raw(), nullptr), VYX_STANDIN_WEBAUTHN_COMPLETED);
  // Looks through everything logged during the test, the refused attempts included, for the PIN
  // that was accepted.
  for (const std::string& record : log().everything()) EXPECT_EQ(record.find("123456"), std::string::npos) << record;
}

// The window copies both entries into secret texts, which are wiped as they go, refused or sent.
TEST_F(WebauthnPromptTest, TheNewPinCopiesAreSecretTextsWipedOnEveryRoad) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  vyx_standin_webauthn_begin(client.webauthn()->raw(), VYX_STANDIN_WEBAUTHN_PIN_SETUP, "rp.test", nullptr, "123456", 0);
  GtkWidget* prompt = only_prompt(window);
  ASSERT_TRUE(prompt);
  {
    corvanes::testing::SecretReleases releases;
    // The first value differs from "123456" and is refused, which leaves the dialog open for the
    // second, which matches and is sent. Both roads thus run through one dialog.
    for (const char* second : {"654321", "123456"}) {
      SCOPED_TRACE(second);
      releases.clear();
      set_entries(prompt, "123456", second);
      gtk_dialog_response(GTK_DIALOG(prompt), GTK_RESPONSE_YES);
      // One copy for each entry, hence at least two; the accepted road can add the binding's own
      // copy. The check comes before the loop runs, so the copies must be gone when the response
      // returns.
      EXPECT_GE(releases.wiped_copies_of(0), 2u);
    }
  }
  EXPECT_TRUE(closes(prompt));
  EXPECT_EQ(vyx_standin_webauthn_get_outcome(client.webauthn()->raw(), nullptr), VYX_STANDIN_WEBAUTHN_COMPLETED);
}

// The PIN prompt's answer leaves the viewer in one secret text, wiped when it goes; the binding
// wipes its own copy for the SDK call. No other copy is released, whether the PIN is right or
// wrong, and a cancelled prompt copies nothing.
TEST_F(WebauthnPromptTest, ThePinCopiesAreSecretTextsWipedOnEveryRoad) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  auto webauthn = client.webauthn();
  vyx_standin_webauthn_begin(webauthn->raw(), VYX_STANDIN_WEBAUTHN_PIN, "rp.test", nullptr, "2468", 3);
  // Held in an optional so that the watch can be ended before the last prompt is closed, not only
  // at the end of the test.
  auto releases = std::make_optional<corvanes::testing::SecretReleases>();
  const struct {
    const char* typed;
    int response;
    std::size_t buffers;  // released: the viewer's copy and the binding's
  } roads[] = {{"1111", GTK_RESPONSE_YES, 2}, {"2468", GTK_RESPONSE_YES, 2}};
  // The wrong PIN comes first: the flow then asks again, and the second round finds that new
  // prompt. After the right one the flow is complete.
  for (const auto& road : roads) {
    SCOPED_TRACE(road.typed);
    GtkWidget* prompt = only_prompt(window);
    ASSERT_TRUE(prompt);
    gtk_entry_set_text(entries_of(prompt).at(0), road.typed);
    // Cleared after the typing, so that only copies made by the answer itself are counted.
    releases->clear();
    gtk_dialog_response(GTK_DIALOG(prompt), road.response);
    // An exact count, where the new-PIN test asks for a minimum: a third released copy would mean
    // that the PIN passed through one more buffer.
    EXPECT_EQ(releases->wiped_copies_of(0), road.buffers);
    EXPECT_TRUE(closes(prompt));
  }
  EXPECT_EQ(vyx_standin_count_calls("vyx_webauthn_set_device_pin"), 2u);
  EXPECT_EQ(vyx_standin_webauthn_get_outcome(webauthn->raw(), nullptr), VYX_STANDIN_WEBAUTHN_COMPLETED);

  // The earlier flow is complete, so the cancelled prompt needs one of its own. The PIN is typed
  // all the same, to show that cancelling does not even copy it.
  vyx_standin_webauthn_begin(webauthn->raw(), VYX_STANDIN_WEBAUTHN_PIN, "rp.test", nullptr, "2468", 3);
  GtkWidget* cancelled = only_prompt(window);
  ASSERT_TRUE(cancelled);
  gtk_entry_set_text(entries_of(cancelled).at(0), "2468");
  releases->clear();
  gtk_dialog_response(GTK_DIALOG(cancelled), GTK_RESPONSE_NO);
  EXPECT_EQ(releases->wiped_copies_of(0), 0u);
  // Ends the watch before the loop runs, so that whatever the closing dialog releases is not
  // counted.
  releases.reset();
  EXPECT_TRUE(closes(cancelled));
}

TEST_F(WebauthnPromptTest, EachAcceptedNewPinOfTheTableCompletesItsFlow) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  auto webauthn = client.webauthn();
  for (const auto& c : new_pin_cases()) {
    if (c.problem) continue;
    SCOPED_TRACE(c.first);
    // Each row gets its own flow that expects exactly that PIN. The rows with euro signs thereby
    // also show that the bytes reach the channel unchanged.
    vyx_standin_webauthn_begin(webauthn->raw(), VYX_STANDIN_WEBAUTHN_PIN_SETUP, "rp.test", nullptr, c.first.c_str(), 0);
    GtkWidget* prompt = only_prompt(window);
    ASSERT_TRUE(prompt);
    set_entries(prompt, c.first, c.second);
    gtk_dialog_response(GTK_DIALOG(prompt), GTK_RESPONSE_YES);
    EXPECT_TRUE(closes(prompt));
    EXPECT_EQ(vyx_standin_webauthn_get_outcome(webauthn->raw(), nullptr), VYX_STANDIN_WEBAUTHN_COMPLETED);
  }
}

// ---- PIN ---------------------------------------------------------------------------------------

TEST_F(WebauthnPromptTest, AWrongPinAsksAgainWithTheAttemptsLeftAndTheRightOneCompletes) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  auto webauthn = client.webauthn();
  // The flow starts with 3 attempts. One wrong PIN leaves 3 - 1 = 2, the number that the second
  // prompt must show.
  vyx_standin_webauthn_begin(webauthn->raw(), VYX_STANDIN_WEBAUTHN_PIN, "rp.test", nullptr, "2468", 3);
  GtkWidget* first = only_prompt(window);
  ASSERT_TRUE(first);
  EXPECT_THAT(labels_of(first), ElementsAre("[PIN required]", "Please enter your security key PIN.", "[PIN]"));
  gtk_entry_set_text(entries_of(first).at(0), "1111");
  gtk_dialog_response(GTK_DIALOG(first), GTK_RESPONSE_YES);
  EXPECT_TRUE(closes(first));
  // The retry is a new dialog and not the old one shown again, so it has to be looked up afresh.
  GtkWidget* second = only_prompt(window);
  ASSERT_TRUE(second);
  EXPECT_THAT(labels_of(second), ElementsAre("[PIN required]", "Please enter your security key PIN.", "[PIN]",
                                             "{Incorrect PIN. You have 2 attempts remaining}"));
  gtk_entry_set_text(entries_of(second).at(0), "2468");
  gtk_dialog_response(GTK_DIALOG(second), GTK_RESPONSE_YES);
  EXPECT_TRUE(closes(second));
  EXPECT_EQ(vyx_standin_webauthn_get_outcome(webauthn->raw(), nullptr), VYX_STANDIN_WEBAUTHN_COMPLETED);
  EXPECT_TRUE(shown(window).empty());

  // A second flow, answered with No this time. One recorded cancel in the whole test shows that
  // the wrong and the right PIN above sent none.
  vyx_standin_webauthn_begin(webauthn->raw(), VYX_STANDIN_WEBAUTHN_PIN, "rp.test", nullptr, "2468", 3);
  GtkWidget* third = only_prompt(window);
  ASSERT_TRUE(third);
  gtk_dialog_response(GTK_DIALOG(third), GTK_RESPONSE_NO);
  EXPECT_TRUE(closes(third));
  EXPECT_EQ(vyx_standin_webauthn_get_outcome(webauthn->raw(), nullptr), VYX_STANDIN_WEBAUTHN_CANCELLED);
  EXPECT_EQ(vyx_standin_count_calls("vyx_webauthn_cancel_operation"), 1u);
  for (const std::string& record : log().everything()) EXPECT_EQ(record.find("2468"), std::string::npos) << record;
}

TEST_F(WebauthnPromptTest, APinRequestClosesAnOpenNewPinDialogAndOpensThePinDialog) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  auto webauthn = client.webauthn();
  // The bare signals are emitted here without a flow, as only the opening and closing of the
  // dialogs matters.
  vyx_standin_emit(webauthn->raw(), "pin-setup");
  GtkWidget* setup = only_prompt(window);
  ASSERT_TRUE(setup);
  EXPECT_EQ(entries_of(setup).size(), 2u);
  vyx_standin_emit(webauthn->raw(), "pin-request", FALSE, G_GUINT64_CONSTANT(5));
  EXPECT_TRUE(closes(setup));
  GtkWidget* pin = only_prompt(window);
  ASSERT_TRUE(pin);
  EXPECT_EQ(entries_of(pin).size(), 1u);
  // Closing the new-PIN dialog to make way for the other must not reach the channel as a cancel.
  EXPECT_TRUE(webauthn_calls().empty());
}

// Escape (a close without a button) sends nothing, on every message dialog.
TEST_F(WebauthnPromptTest, EscapeOnEachMessageDialogSendsNothing) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  auto webauthn = client.webauthn();
  struct Case {
    const char* name;
    // A plain function pointer is enough: the lambdas below capture nothing and convert to it.
    void (*open)(VyxWebauthn*);
  };
  const Case cases[] = {
      {"touch", [](VyxWebauthn* w) { vyx_standin_emit(w, "touch-request", 0u, "rp.test"); }},
      {"pin", [](VyxWebauthn* w) { vyx_standin_emit(w, "pin-request", TRUE, G_GUINT64_CONSTANT(2)); }},
      {"new pin", [](VyxWebauthn* w) { vyx_standin_emit(w, "pin-setup"); }},
      {"setup", [](VyxWebauthn* w) { vyx_standin_emit(w, "confirm-registration", "alice", "rp.test"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.open(webauthn->raw());
    GtkWidget* prompt = only_prompt(window);
    ASSERT_TRUE(prompt);
    // The key press is sent only once the prompt is on screen.
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(prompt) != FALSE; }));
    press_escape(prompt);
    EXPECT_TRUE(closes(prompt));
    EXPECT_TRUE(webauthn_calls().empty());
  }
}

// ---- Registration and credentials --------------------------------------------------------------

TEST_F(WebauthnPromptTest, ASecondRegistrationLeavesTwoDialogsTheEndClosesOnlyTheNewerAndTheOlderStillAnswers) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  auto webauthn = client.webauthn();
  vyx_standin_emit(webauthn->raw(), "confirm-registration", "alice", "one.test");
  vyx_standin_emit(webauthn->raw(), "confirm-registration", "bob", "two.test");
  drain();
  auto both = shown(window);
  ASSERT_EQ(both.size(), 2u);
  // The older dialog is known by the name in its second label, so the test does not lean on the
  // order of the list.
  GtkWidget* older = labels_of(both[0]).at(1).find("alice") != std::string::npos ? both[0] : both[1];
  GtkWidget* newer = older == both[0] ? both[1] : both[0];
  // The end of a request reaches only the newest registration dialog. The older one stays open and
  // its Yes must still be sent.
  vyx_standin_emit(webauthn->raw(), "complete-request");
  EXPECT_TRUE(closes(newer));
  EXPECT_FALSE(destroyed(older));
  EXPECT_TRUE(gtk_widget_get_visible(older));
  gtk_dialog_response(GTK_DIALOG(older), GTK_RESPONSE_YES);
  EXPECT_TRUE(closes(older));
  EXPECT_THAT(webauthn_calls(), ElementsAre("vyx_webauthn_confirm_registration()"));
  // No cancels the registration.
  vyx_standin_emit(webauthn->raw(), "confirm-registration", "carol", "three.test");
  GtkWidget* third = only_prompt(window);
  ASSERT_TRUE(third);
  gtk_dialog_response(GTK_DIALOG(third), GTK_RESPONSE_NO);
  EXPECT_TRUE(closes(third));
  // The list has grown over the whole test: one confirmation from the older dialog and one cancel
  // from the third. The dialog closed by the end of the request added nothing.
  EXPECT_THAT(webauthn_calls(), ElementsAre("vyx_webauthn_confirm_registration()", "vyx_webauthn_cancel_operation()"));
}

TEST_F(WebauthnPromptTest, ACredentialSelectionShowsTheNamesAndAChosenRowSendsItsIndex) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  auto webauthn = client.webauthn();
  // A list of names ends with a null pointer, here and in the selections emitted directly.
  const char* const offered[] = {"work", "home", nullptr};
  vyx_standin_webauthn_begin(webauthn->raw(), VYX_STANDIN_WEBAUTHN_SELECTION, "rp.test", offered, nullptr, 0);
  auto choosers = shown(window, dialogs::vyx_webauthn_credential_dialog_get_type());
  ASSERT_EQ(choosers.size(), 1u);
  auto* chooser = reinterpret_cast<dialogs::VyxWebauthnCredentialDialog*>(choosers[0]);
  std::vector<std::string> names;
  // The list box returns null for an index past its last row, which ends the loop.
  for (int i = 0; GtkListBoxRow* row = gtk_list_box_get_row_at_index(chooser->credentials_list_box(), i); ++i)
    names.push_back(gtk_label_get_text(reinterpret_cast<dialogs::VyxWebauthnCredentialListBoxRow*>(row)->label()));
  EXPECT_THAT(names, ElementsAre("work", "home"));
  EXPECT_STREQ(gtk_label_get_text(chooser->secondary_title()), "Which passkey do you want to use for rp.test?");
  // Activates the second row as a user's choice would. Its index 1 must come back both in the
  // recorded call and in the outcome of the flow.
  gtk_widget_activate(GTK_WIDGET(gtk_list_box_get_row_at_index(chooser->credentials_list_box(), 1)));
  EXPECT_TRUE(closes(choosers[0]));
  EXPECT_THAT(webauthn_calls(), ElementsAre("vyx_webauthn_set_selected_credential(index=1)"));
  // Starts at -1, which is no row, so a value that was never filled in cannot pass for a choice.
  gint selected = -1;
  EXPECT_EQ(vyx_standin_webauthn_get_outcome(webauthn->raw(), &selected), VYX_STANDIN_WEBAUTHN_COMPLETED);
  EXPECT_EQ(selected, 1);
}

// ---- End of the request ------------------------------------------------------------------------

TEST_F(WebauthnPromptTest, TheEndOfARequestOnlyLogsWithoutPromptsAndClosesAllFourSendingNothing) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  auto webauthn = client.webauthn();
  // Drops what making the window has logged, so that the single record expected below can only
  // come from the end of the request.
  log().take();
  vyx_standin_emit(webauthn->raw(), "complete-request");
  drain();
  auto records = log().take("VYX:viewer");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "Complete webauthn request");
  EXPECT_EQ(records[0].module_path, "viewer::window");
  EXPECT_EQ(records[0].level, G_LOG_LEVEL_INFO);

  // Four requests that can be open together. A pin-request is left out because it would close the
  // new-PIN dialog.
  vyx_standin_emit(webauthn->raw(), "touch-request", 1u, "rp.test");
  vyx_standin_emit(webauthn->raw(), "pin-setup");
  vyx_standin_emit(webauthn->raw(), "confirm-registration", "alice", "rp.test");
  const char* const names[] = {"work", nullptr};
  vyx_standin_emit(webauthn->raw(), "credential-selection", names, "rp.test");
  drain();
  auto prompts = shown(window);
  auto choosers = shown(window, dialogs::vyx_webauthn_credential_dialog_get_type());
  // Touch, new PIN and registration are message dialogs; the credential chooser has its own type
  // and is counted apart.
  ASSERT_EQ(prompts.size(), 3u);
  ASSERT_EQ(choosers.size(), 1u);
  prompts.push_back(choosers[0]);
  vyx_standin_emit(webauthn->raw(), "complete-request");
  for (GtkWidget* prompt : prompts) EXPECT_TRUE(closes(prompt));
  EXPECT_TRUE(webauthn_calls().empty());
}

// ---- The current channel -----------------------------------------------------------------------

TEST_F(WebauthnPromptTest, AnAnswerGoesToTheCurrentClientsChannelOrIsDroppedAndTheDialogCloses) {
  auto first = new_client(3);
  auto second = new_client(3);
  VyxWindow* window = new_window(first);
  // Asked by the first client, answered while the window shows the second.
  vyx_standin_emit(first.webauthn()->raw(), "pin-request", FALSE, G_GUINT64_CONSTANT(3));
  GtkWidget* prompt = only_prompt(window);
  ASSERT_TRUE(prompt);
  window->connection_viewer()->set_client(second);
  gtk_dialog_response(GTK_DIALOG(prompt), GTK_RESPONSE_NO);
  EXPECT_TRUE(closes(prompt));
  RecordedCall cancel = corvanes::testing::last_call("vyx_webauthn_cancel_operation");
  ASSERT_TRUE(cancel);
  // The recorded call must name the second client's channel: an answer looks up the channel when
  // it is given, not when the question was asked.
  EXPECT_EQ(vyx_standin_call_get_object(cancel.get()), second.webauthn()->raw());
  // From here on the list must stay empty, so the cancel just checked is taken out.
  vyx_standin_clear_calls();

  struct Case {
    const char* name;
    int response;
  };
  // Two answers, two ways to lose the channel and three dialogs give twelve rounds, each with a
  // prompt of its own.
  for (const Case& c : {Case{"yes", GTK_RESPONSE_YES}, Case{"no", GTK_RESPONSE_NO}}) {
    for (const bool without_client : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (without_client ? ", no client" : ", no channel"));
      // The unary plus turns each lambda into a function pointer. Without it the three would have
      // different types and could not share one list.
      for (auto open : {+[](VyxWebauthn* w) { vyx_standin_emit(w, "pin-request", FALSE, G_GUINT64_CONSTANT(3)); },
                        +[](VyxWebauthn* w) { vyx_standin_emit(w, "pin-setup"); },
                        +[](VyxWebauthn* w) { vyx_standin_emit(w, "confirm-registration", "a", "rp.test"); }}) {
        open(second.webauthn()->raw());
        GtkWidget* asked = only_prompt(window);
        ASSERT_TRUE(asked);
        // The same valid PIN goes into every entry, so a Yes on the new-PIN dialog passes its
        // checks and gets as far as sending. A refused PIN would keep the dialog open and the
        // round would fail.
        for (GtkEntry* entry : entries_of(asked)) gtk_entry_set_text(entry, "123456");
        if (without_client) {
          window->connection_viewer()->set_client(std::nullopt);
        } else {
          // The client stays bound here, but its channel is gone when the answer comes. The other
          // branch takes the whole client away.
          vyx_standin_client_set_webauthn_available(second.raw(), FALSE);
        }
        gtk_dialog_response(GTK_DIALOG(asked), c.response);
        EXPECT_TRUE(closes(asked));
        EXPECT_TRUE(webauthn_calls().empty());
        // Bound again with the channel (a rebind of the same client connects afresh).
        vyx_standin_client_set_webauthn_available(second.raw(), TRUE);
        window->connection_viewer()->set_client(second);
      }
    }
  }
}

// ---- Binding -----------------------------------------------------------------------------------

TEST_F(WebauthnPromptTest, TheSixSignalsAreConnectedOncePerBindingAndOnlyWithAChannel) {
  const char* const signals[] = {"touch-request",        "pin-request",          "pin-setup",
                                 "confirm-registration", "credential-selection", "complete-request"};
  auto client = new_client(3);
  // The channel is kept as a raw pointer, because the last part still needs it when the client no
  // longer offers it.
  VyxWebauthn* channel = client.webauthn()->raw();
  auto other = new_client(3);
  VyxWindow* window = new_window(client);
  for (const char* signal : signals) EXPECT_EQ(handler_count(channel, signal), 1u) << signal;
  // Binding another client must take the handlers off the old channel; otherwise its requests
  // would still open prompts in this window.
  window->connection_viewer()->set_client(other);
  for (const char* signal : signals) EXPECT_EQ(handler_count(channel, signal), 0u) << signal;
  window->connection_viewer()->set_client(client);
  // One again, not two: coming back to a client must not add to handlers left from the first
  // binding.
  for (const char* signal : signals) EXPECT_EQ(handler_count(channel, signal), 1u) << signal;

  // A client without a channel gets nothing connected, and its requests open nothing.
  window->connection_viewer()->set_client(std::nullopt);
  vyx_standin_client_set_webauthn_available(client.raw(), FALSE);
  window->connection_viewer()->set_client(client);
  for (const char* signal : signals) EXPECT_EQ(handler_count(channel, signal), 0u) << signal;
  // Emitted on the real channel object, which still exists. Nothing opens because nothing is
  // connected to it.
  vyx_standin_emit(channel, "touch-request", 1u, "rp.test");
  drain();
  EXPECT_TRUE(shown(window).empty());
}

TEST_F(WebauthnPromptTest, ASelectionWhileTheWindowHasNoClientLeavesNoToplevel) {
  VyxWindow* window = new_window(std::nullopt);
  const char* const names[] = {"work", nullptr};
  // Called directly, since without a client no signal is connected that could bring the request
  // here.
  window->on_webauthn_credential_selection(names, "rp.test");
  drain();
  // Walks all toplevels itself because shown() skips hidden windows, and a dialog that was made
  // but never shown is just what this looks for.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    EXPECT_FALSE(G_TYPE_CHECK_INSTANCE_TYPE(item->data, dialogs::vyx_webauthn_credential_dialog_get_type()))
        << "a credential dialog never shown stays";
  }
  g_list_free(toplevels);
  EXPECT_TRUE(webauthn_calls().empty());
}

// ---- Names from the remote session -------------------------------------------------------------

TEST_F(WebauthnPromptTest, NamesFromTheSessionShowAsTheyAre) {
  auto client = new_client(3);
  VyxWindow* window = new_window(client);
  auto webauthn = client.webauthn();
  // The name holds a tag and an ampersand, both special in Pango markup. It must come out letter
  // for letter instead of being read as markup.
  vyx_standin_emit(webauthn->raw(), "touch-request", 1u, "a<b>&c");
  GtkWidget* touch = only_prompt(window);
  ASSERT_TRUE(touch);
  EXPECT_EQ(labels_of(touch).at(0), "[Use your security key with a<b>&c.]");
  vyx_standin_emit(webauthn->raw(), "touch-request", 2u, "");
  EXPECT_TRUE(closes(touch));

  vyx_standin_emit(webauthn->raw(), "confirm-registration", "x&y", "a<b>&c");
  GtkWidget* setup = only_prompt(window);
  ASSERT_TRUE(setup);
  EXPECT_THAT(labels_of(setup),
              ElementsAre("[Security key setup]",
                          "Set up your security key to sign in to [a<b>&c] as [x&y]\n\nThis will let [a<b>&c] see "
                          "the make and model of your security key"));
  // Closes the dialog the way its window frame would, without an answer, so the check at the end
  // of the test can expect no calls at all.
  gtk_dialog_response(GTK_DIALOG(setup), GTK_RESPONSE_DELETE_EVENT);
  EXPECT_TRUE(closes(setup));

  const char* const names[] = {"a<b>&c", nullptr};
  vyx_standin_emit(webauthn->raw(), "credential-selection", names, "a<b>&c");
  auto choosers = shown(window, dialogs::vyx_webauthn_credential_dialog_get_type());
  ASSERT_EQ(choosers.size(), 1u);
  auto* chooser = reinterpret_cast<dialogs::VyxWebauthnCredentialDialog*>(choosers[0]);
  GtkListBoxRow* row = gtk_list_box_get_row_at_index(chooser->credentials_list_box(), 0);
  ASSERT_TRUE(row);
  // The row and the title of the chooser are read as plain text, so an escaped form such as
  // "&amp;" would show up here as a difference.
  EXPECT_STREQ(gtk_label_get_text(reinterpret_cast<dialogs::VyxWebauthnCredentialListBoxRow*>(row)->label()), "a<b>&c");
  EXPECT_STREQ(gtk_label_get_text(chooser->secondary_title()), "Which passkey do you want to use for a<b>&c?");
  EXPECT_TRUE(webauthn_calls().empty());
}

}  // namespace
}  // namespace viewer::window
