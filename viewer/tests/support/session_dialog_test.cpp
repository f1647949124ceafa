/*
 * Brings the process into a state where the viewer's dialogs can be tested, and drives them
 * through real GTK widgets. The process-wide setup runs once and its result is kept; after it, a
 * test starts from reset settings and an emptied log, and its teardown destroys the toplevels
 * handed over. Most helpers change a widget and then run the main loop until the effect can be
 * read, because GTK lays out and draws later. The list check combines several of them per window
 * height: resize, open, measure, draw, close.
 */
#include "viewer/tests/support/session_dialog_test.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <optional>
#include <string>

#include "common/glib/ref.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/unique.hpp"
#include "tests/support/private_environment.hpp"
#include "viewer/src/app/object_types.hpp"
#include "viewer/src/app/resources.hpp"
#include "viewer/tests/support/popover_reading.hpp"

namespace viewer::testing {
namespace {

namespace glib = corvanes::glib;

constexpr const char* kViewerSchemaPrefix = "com.ostrel.corvanesclient.vyx.";

// The function that registers the viewer's resources and types sits in a static, so a test binary
// can put another in its place before the setup calls it.
ViewerRegistration& registration() {
  static ViewerRegistration instance = [] {
    // The types are registered only once the resource bundle is in; a bundle that fails ends up as
    // a "not ready" result of the setup.
    if (!viewer::app::register_resource_bundle()) return false;
    viewer::app::register_template_types();
    return true;
  };
  return instance;
}

struct Setup {
  bool ready = false;
  std::string why;
};

// The order matters: the environment has to be in place before anything opens the display or the
// settings, since GTK and GSettings read these variables when they first start. Each failure
// returns its reason, which session_dialogs_ready hands on.
Setup set_up_process() {
  // No session bus either: nothing the dialogs do may depend on one. Under run_with_keyring.sh
  // (VYX_TEST_KEYRING) the keyring's private bus and the keyfile backend it chose stay.
  // The binary's own environment may name the test-only schema set instead.
  const bool keyring = g_getenv("VYX_TEST_KEYRING") != nullptr;
  corvanes::testing::use_private_environment(VYX_VIEWER_SCHEMA_DIR, keyring ? corvanes::testing::SessionBus::Inherited
                                                                            : corvanes::testing::SessionBus::Absent);
  if (keyring) g_setenv("GSETTINGS_BACKEND", "keyfile", TRUE);
  g_setenv("GTK_THEME", "Adwaita", TRUE);
  g_setenv("LC_ALL", "C.UTF-8", TRUE);

  // Installed ahead of the registrations and the display, so that what they log is captured too.
  viewer_log();
  if (!registration()()) return {false, "the viewer's registrations failed"};
  if (std::string why = corvanes::testing::display_unavailable(); !why.empty()) return {false, why};
  // The LC_ALL variable counts only when something calls setlocale with an empty name; this call
  // names the locale outright.
  std::setlocale(LC_ALL, "C.UTF-8");
  // A fixed theme and font keep measured sizes from following the desktop's settings, and without
  // animations a popover or dialog has no transition to wait for. The default settings object
  // exists only with a display, hence after the check above.
  g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita", "gtk-font-name", "DejaVu Sans 10",
               "gtk-enable-animations", FALSE, nullptr);
  // The viewer's own icons in the default icon theme, as its application adds them.
  gtk_icon_theme_add_resource_path(gtk_icon_theme_get_default(), "/com/ostrel/corvanesclient/icons");
  return {true, {}};
}

// Every key of the viewer's schemas back at its default, in the in-memory store.
void reset_viewer_settings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return;
  gchar** ids = nullptr;
  // Asks for schemas with a fixed path only; the null leaves out the relocatable ones. The TRUE
  // includes parent sources.
  g_settings_schema_source_list_schemas(source, TRUE, &ids, nullptr);
  for (gchar** id = ids; id && *id; ++id) {
    if (!g_str_has_prefix(*id, kViewerSchemaPrefix)) continue;
    glib::Unique<GSettingsSchema> schema(g_settings_schema_source_lookup(source, *id, TRUE));
    // GSettings aborts the process when a schema without a path is opened by its id alone, so such
    // a schema is passed over.
    if (!schema || !g_settings_schema_get_path(schema.get())) continue;
    auto settings = glib::open_settings(*id);
    gchar** keys = g_settings_schema_list_keys(schema.get());
    for (gchar** key = keys; key && *key; ++key) g_settings_reset(settings.get(), *key);
    g_strfreev(keys);
  }
  g_strfreev(ids);
}

}  // namespace

// Has to be called before the first session_dialogs_ready: the setup calls the registration once,
// and a later replacement is never run.
void set_viewer_registration(ViewerRegistration replacement) { registration() = std::move(replacement); }

bool session_dialogs_ready(std::string* why) {
  // The static keeps the first result for the whole process, so a failed setup is not tried again
  // by the next test.
  static const Setup setup = set_up_process();
  if (why) *why = setup.why;
  return setup.ready;
}

void SessionDialogTest::SetUp() {
  VIEWER_REQUIRE_SESSION_DIALOGS();
  StandinTest::SetUp();
  reset_viewer_settings();
  corvanes::testing::drain();
  // Comes last, so that the records of the setup steps above do not count against the test.
  log().take();
}

void SessionDialogTest::TearDown() {
  for (auto& weak : toplevels_) {
    // A toplevel the test has already destroyed and released no longer locks. The strong reference
    // keeps the others alive while gtk_widget_destroy runs.
    if (auto toplevel = weak.lock()) gtk_widget_destroy(toplevel.get());
  }
  toplevels_.clear();
  // Drained while warnings are still fatal, if the test made them so: a warning from the deferred
  // part of the destruction stops the test as well.
  corvanes::testing::drain();
  if (warnings_fatal_) g_log_set_always_fatal(fatal_before_);
  warnings_fatal_ = false;
  // GoogleTest calls TearDown even when SetUp stopped early; without a ready process the base
  // class was never set up.
  if (session_dialogs_ready()) StandinTest::TearDown();
}

// A second call in the same test changes nothing. Without the check it would store the fatal mask
// itself as the earlier one, and TearDown would then leave warnings fatal for the tests that
// follow.
void SessionDialogTest::make_warnings_fatal() {
  if (!warnings_fatal_)
    fatal_before_ = g_log_set_always_fatal(
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
  warnings_fatal_ = true;
}

vyx::Client SessionDialogTest::new_client(int status) {
  auto client = vyx::Client::builder().build();
  set_status(client, status);
  return client;
}

void SessionDialogTest::set_status(const vyx::Client& client, int status) {
  vyx_standin_set(client.raw(), "status", status, nullptr);
}

// Counts the handlers connected to a signal that are not blocked. GLib can only find one matching
// handler at a time, so each one found is blocked until the search comes back empty, and all are
// released at the end. With two handlers the search succeeds twice and gives 0 the third time.
// Handlers that were blocked before the call are not counted and stay blocked.
guint SessionDialogTest::handler_count(gpointer object, const char* detailed_signal) {
  guint id = 0;
  GQuark detail = 0;
  // An unknown signal gives a number no real count is likely to reach, so that a misspelt name
  // does not pass for "no handlers".
  if (!g_signal_parse_name(detailed_signal, G_OBJECT_TYPE(object), &id, &detail, TRUE)) return 999;
  // Blocking each one found keeps the next search from finding it again.
  auto mask = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED |
                                            (detail ? G_SIGNAL_MATCH_DETAIL : 0));
  std::vector<gulong> found;
  while (gulong handler = g_signal_handler_find(object, mask, id, detail, nullptr, nullptr, nullptr)) {
    g_signal_handler_block(object, handler);
    found.push_back(handler);
  }
  for (gulong handler : found) g_signal_handler_unblock(object, handler);
  return static_cast<guint>(found.size());
}

// Notes a toplevel for TearDown to destroy. Only a weak reference is kept, so a test may destroy
// the window itself and can check that it is really gone.
GtkWidget* SessionDialogTest::adopt_toplevel(GtkWidget* toplevel) {
  toplevels_.emplace_back(toplevel);
  return toplevel;
}

void SessionDialogTest::show_in_window(GtkWidget* widget) {
  GtkWidget* window = adopt_toplevel(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_container_add(GTK_CONTAINER(window), widget);
  gtk_widget_show_all(window);
}

void SessionDialogTest::present_over_window(GtkWindow* dialog) {
  GtkWidget* window = adopt_toplevel(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // The parent is shown first, so the dialog is presented over a window that is already there.
  gtk_widget_show(window);
  adopt_toplevel(GTK_WIDGET(dialog));
  gtk_window_set_transient_for(dialog, GTK_WINDOW(window));
  gtk_window_present(dialog);
}

void SessionDialogTest::open_popover(GtkMenuButton* button) {
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), TRUE);
  GtkWidget* popover = GTK_WIDGET(gtk_menu_button_get_popover(button));
  // An ASSERT leaves only this function; the caller's test goes on unless it checks for the
  // failure.
  ASSERT_TRUE(corvanes::testing::run_until([&] { return gtk_widget_get_visible(popover) != FALSE; }));
}

bool SessionDialogTest::popover_open(GtkMenuButton* button) {
  return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button)) != FALSE;
}

// Puts the button at its natural size in the top left corner of a 1024 by 768 window, which leaves
// the height below it to a popover that opens downwards.
void SessionDialogTest::show_at_top_of_window(GtkWidget* button) {
  GtkWidget* window = adopt_toplevel(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_halign(button, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(window);
}

void SessionDialogTest::resize_window_of(GtkWidget* widget, int height) {
  GtkWidget* window = gtk_widget_get_toplevel(widget);
  gtk_window_resize(GTK_WINDOW(window), 1024, height);
  // The resize is only a request that takes effect in the main loop, so the window's own
  // allocation is watched until it has the new height.
  EXPECT_TRUE(corvanes::testing::run_until([&] { return gtk_widget_get_allocated_height(window) == height; }))
      << "the window is " << gtk_widget_get_allocated_height(window) << " high, not " << height;
}

// Measures an open popover's list. It waits for the popover to be mapped, then for a new frame,
// then for a complete layout, and reads the sizes only after that. Without a scrolled window
// around the list it returns the defaults along with a failure.
SessionDialogTest::ListFit SessionDialogTest::list_fit(GtkMenuButton* button, GtkListBox* list) {
  using corvanes::testing::drain;
  using corvanes::testing::run_until;
  ListFit fit;
  GtkWidget* popover = GTK_WIDGET(gtk_menu_button_get_popover(button));
  GtkWidget* scrolled = gtk_widget_get_ancestor(GTK_WIDGET(list), GTK_TYPE_SCROLLED_WINDOW);
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(button));
  EXPECT_NE(scrolled, nullptr);
  if (!scrolled) return fit;
  // The rows' height: the bottom of the last row (the list itself fills its scrolled window).
  // Laid out means every shown row has its place: a popover shown again keeps its earlier layout
  // until the frame clock's next layout, and rows added while it was hidden have none before it
  // (on a loaded machine a drain of the main loop alone may come before that layout).
  const auto laid_out = [&] {
    if (!gtk_widget_get_mapped(popover)) return false;
    int bottom = 0;
    bool placed = true;
    GList* rows = gtk_container_get_children(GTK_CONTAINER(list));
    for (GList* l = rows; l; l = l->next) {
      GtkWidget* row = GTK_WIDGET(l->data);
      if (!gtk_widget_get_visible(row)) continue;
      int row_x = 0;
      int row_y = 0;
      // GTK gives a widget that has never been laid out a height of 1, so that does not count as a
      // place.
      if (gtk_widget_get_allocated_height(row) <= 1 ||
          !gtk_widget_translate_coordinates(row, GTK_WIDGET(list), 0, 0, &row_x, &row_y)) {
        placed = false;
        break;
      }
      // Rows at 0 and 40 with heights 40 and 44 give a bottom of 84, whatever order they come in.
      bottom = std::max(bottom, row_y + gtk_widget_get_allocated_height(row));
    }
    g_list_free(rows);
    // Written at each call that gets this far, even when the answer is "not yet"; the last call
    // below leaves the final value.
    fit.list_height = bottom;
    // The list may still have the size of an earlier opening, smaller than its rows; that is not a
    // finished layout.
    return placed && bottom > 0 && gtk_widget_get_allocated_height(GTK_WIDGET(list)) >= bottom;
  };
  EXPECT_TRUE(run_until([&] { return gtk_widget_get_mapped(popover); })) << "the popover never showed";
  // A frame of the window drawn after the popover showed: its layout is the popover's own, not
  // the one an earlier opening left (in a window of another size, say).
  wait_for_frame(window);
  EXPECT_TRUE(run_until(laid_out)) << "the popover was never laid out";
  drain();
  // Asked once more after the drain, because work still pending may have moved the rows. The call
  // also refreshes the list's height.
  EXPECT_TRUE(laid_out()) << "the popover's layout changed again";
  fit.shown_height = gtk_widget_get_allocated_height(scrolled);
  GtkAdjustment* range = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
  // There is something to scroll when the whole range exceeds one page: 600 px of rows in a 400 px
  // view scroll, 400 px in 400 px do not.
  fit.scrolls = gtk_adjustment_get_upper(range) > gtk_adjustment_get_page_size(range);
  int x = 0;
  int y = 0;
  if (gtk_widget_translate_coordinates(popover, window, 0, 0, &x, &y))
    fit.popover_bottom = y + gtk_widget_get_allocated_height(popover);
  fit.window_height = gtk_widget_get_allocated_height(window);
  return fit;
}

// Opens the popover at several window heights and compares the height its list shows with that of
// the first, tallest window, which it returns. The list must hold more rows than fit even there,
// since it is expected to scroll at each height. `scroll_to_last_row` is called with the popover
// still open and should leave it so.
int SessionDialogTest::expect_list_fits_window_heights(
    GtkMenuButton* button, GtkListBox* list, const std::string& folder, const std::string& name,
    const std::function<void(GtkWidget* window)>& scroll_to_last_row) {
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(button));
  GtkWidget* popover = GTK_WIDGET(gtk_menu_button_get_popover(button));
  std::optional<int> tallest;
  // From the default height, where the list has its most, down to a window that leaves the list
  // little room; each one opened afresh.
  for (const int height : {768, 700, 620, 480, 360}) {
    SCOPED_TRACE("window height " + std::to_string(height));
    resize_window_of(GTK_WIDGET(button), height);
    open_popover(button);
    const ListFit fit = list_fit(button, list);
    // Drawn before the scrolling below, so the picture shows the list as it opened.
    keep_drawing(window, popover, folder, name + "_" + std::to_string(height));
    EXPECT_TRUE(fit.scrolls);
    EXPECT_LE(fit.popover_bottom, fit.window_height) << "the popover leaves the window";
    expect_inside_window(popover, window);
    // The first round, at 768, sets the measure for the later ones.
    if (!tallest) {
      tallest = fit.shown_height;
    } else {
      EXPECT_LE(fit.shown_height, *tallest) << "never taller than its most";
    }
    if (height == 768) {
      EXPECT_EQ(fit.shown_height, *tallest) << "room for the most";
    } else if (fit.shown_height < *tallest) {
      // Less than the most only where the popover reaches the window's bottom edge: the list
      // takes all the room there is.
      EXPECT_GE(fit.popover_bottom, fit.window_height - 8) << "room left unused below the popover";
    }
    // At 480 and 360 the window itself must limit the list; a list as tall as at 768 would mean
    // the test has too few rows or the popover sticks out.
    if (height <= 480) {
      EXPECT_LT(fit.shown_height, *tallest) << "the most does not fit";
    }
    scroll_to_last_row(window);
    gtk_popover_popdown(GTK_POPOVER(popover));
    // The next round opens the popover by switching the button on, which does nothing while the
    // button is still on, so the closing has to be complete.
    EXPECT_TRUE(corvanes::testing::run_until([&] { return !popover_open(button); }));
  }
  // The loop always runs, so the value is set by now.
  return *tallest;
}

// Gives a visible toplevel of the type, or null. With several, the last in GTK's list wins. The
// pointer is borrowed and takes no reference.
GtkWidget* SessionDialogTest::open_toplevel(GType type) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      found = GTK_WIDGET(l->data);
  g_list_free(all);
  return found;
}

// Unlike open_toplevel, this lists hidden toplevels too. The pointers carry no reference, so they
// hold only as long as the windows live.
std::vector<GtkWindow*> toplevels_of_type(GType type) {
  std::vector<GtkWindow*> found;
  GList* list = gtk_window_list_toplevels();
  for (GList* item = list; item; item = item->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, type)) found.push_back(GTK_WINDOW(item->data));
  g_list_free(list);
  return found;
}

// Searches depth first, the parent itself included, and gives the first widget of the type or
// null.
GtkWidget* SessionDialogTest::find_child(GtkWidget* parent, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(parent, type)) return parent;
  if (!GTK_IS_CONTAINER(parent)) return nullptr;
  struct Search {
    GType type;
    GtkWidget* found = nullptr;
  } search{type};
  // gtk_container_forall also visits internal children, which gtk_container_foreach leaves out;
  // composite widgets such as the file chooser keep their parts there.
  gtk_container_forall(
      GTK_CONTAINER(parent),
      +[](GtkWidget* child, gpointer data) {
        auto* s = static_cast<Search*>(data);
        // The walk cannot be stopped early, so once something is found the remaining children are
        // just passed over.
        if (!s->found) s->found = find_child(child, s->type);
      },
      &search);
  return search.found;
}

namespace {

// While it lives, answers the question a file chooser asks before replacing a file (a message
// dialog over the chooser, run in a nested main loop) with its "Replace" or "Cancel" button, and
// keeps its text.
class ReplaceQuestion {
 public:
  ReplaceQuestion(GtkWidget* chooser, bool replace)
      : chooser_(chooser), replace_(replace), signal_(g_signal_lookup("map", GTK_TYPE_WIDGET)) {
    // The hook sees each widget of the process that is mapped, since the question's dialog is made
    // inside GTK and there is no pointer to connect to beforehand.
    hook_ = g_signal_add_emission_hook(signal_, 0, &ReplaceQuestion::on_map, this, nullptr);
  }
  ~ReplaceQuestion() {
    // Both the hook and a pending answer hold a pointer to this object, so neither may outlive it.
    g_signal_remove_emission_hook(signal_, hook_);
    if (answer_) g_source_remove(answer_);
  }
  ReplaceQuestion(const ReplaceQuestion&) = delete;
  ReplaceQuestion& operator=(const ReplaceQuestion&) = delete;

  bool answered() const { return answered_; }
  const std::string& text() const { return text_; }

 private:
  static gboolean on_map(GSignalInvocationHint*, guint, const GValue* params, gpointer data) {
    auto* self = static_cast<ReplaceQuestion*>(data);
    // The first parameter of an emission is the object that emits.
    GObject* object = G_OBJECT(g_value_get_object(&params[0]));
    // Returning TRUE keeps the hook in place. Other widgets, message dialogs over other windows
    // and anything mapped while an answer is pending are passed over.
    if (self->answer_ || !GTK_IS_MESSAGE_DIALOG(object) ||
        gtk_window_get_transient_for(GTK_WINDOW(object)) != GTK_WINDOW(self->chooser_))
      return TRUE;
    self->text_ = text_of(object, "text");
    self->dialog_.reset(GTK_WIDGET(object));
    // Answered once the dialog runs its own loop.
    self->answer_ = g_idle_add(&ReplaceQuestion::answer, self);
    return TRUE;
  }

  static gboolean answer(gpointer data) {
    auto* self = static_cast<ReplaceQuestion*>(data);
    // Returning G_SOURCE_REMOVE ends the source, so its id is cleared for the destructor not to
    // remove it a second time.
    self->answer_ = 0;
    // Set even when no button is found below, so that whoever waits for the answer does not wait
    // in vain.
    self->answered_ = true;
    // The dialog may have gone between its mapping and this call; then there is no button and the
    // expectation fails.
    corvanes::glib::Ref<GtkWidget> dialog = self->dialog_.lock();
    GtkWidget* button = dialog
                            ? gtk_dialog_get_widget_for_response(
                                  GTK_DIALOG(dialog.get()), self->replace_ ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL)
                            : nullptr;
    EXPECT_NE(button, nullptr) << "the question has no button to answer it";
    if (!button) return G_SOURCE_REMOVE;
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), self->replace_ ? "_Replace" : "_Cancel");
    gtk_button_clicked(GTK_BUTTON(button));
    return G_SOURCE_REMOVE;
  }

  GtkWidget* chooser_;
  bool replace_;
  guint signal_;
  gulong hook_ = 0;
  guint answer_ = 0;
  corvanes::glib::WeakRef<GtkWidget> dialog_;
  std::string text_;
  bool answered_ = false;
};

}  // namespace

// Plays the user at an open file chooser: waits for it, notes its properties in `shown` when that
// is given, carries out the reply and waits until the chooser has closed. `shown` is filled in
// steps, the folder and the question's text later than the rest, so an ASSERT that fails midway
// leaves it partly filled.
void SessionDialogTest::answer_file_chooser(const ChooserReply& reply, ShownChooser* shown) {
  using corvanes::testing::drain;
  using corvanes::testing::run_until;
  GtkWidget* chooser = nullptr;
  ASSERT_TRUE(run_until([&] { return (chooser = open_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; }))
      << "no file chooser shows";
  // Held weakly, because the last check wants to see the widget finalised and a strong reference
  // here would prevent that.
  corvanes::glib::WeakRef<GtkWidget> widget(find_child(chooser, GTK_TYPE_FILE_CHOOSER_WIDGET));
  ASSERT_TRUE(widget.lock());
  if (shown) {
    const char* title = gtk_window_get_title(GTK_WINDOW(chooser));
    shown->title = title ? title : "";
    shown->transient_for = gtk_window_get_transient_for(GTK_WINDOW(chooser));
    shown->modal = gtk_window_get_modal(GTK_WINDOW(chooser)) != FALSE;
    shown->select_multiple = gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(chooser)) != FALSE;
    shown->action = gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser));
    // A current name exists only when the chooser saves; GTK does not allow asking for it in the
    // open mode.
    if (shown->action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      corvanes::glib::Unique<gchar> name(gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser)));
      shown->current_name = name ? name.get() : "";
    }
    GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(chooser));
    for (GSList* l = filters; l; l = l->next) {
      const char* name = gtk_file_filter_get_name(GTK_FILE_FILTER(l->data));
      shown->filters.emplace_back(name ? name : "");
    }
    g_slist_free(filters);
    shown->confirms_overwrite = gtk_file_chooser_get_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser)) != FALSE;
  }
  GtkWidget* files = find_child(chooser, GTK_TYPE_TREE_VIEW);
  ASSERT_NE(files, nullptr);
  // The folder loads in the main loop; a model on the file list is taken as the sign that it is
  // there.
  EXPECT_TRUE(run_until([&] { return gtk_tree_view_get_model(GTK_TREE_VIEW(files)) != nullptr; }));
  drain();
  if (shown) {
    corvanes::glib::Unique<gchar> folder(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser)));
    shown->current_folder = folder ? folder.get() : "";
  }
  const auto show_folder = [&](const std::string& folder) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str());
    // Lets the change of folder begin; otherwise the model of the folder shown before could end
    // the wait at once.
    drain();
    EXPECT_TRUE(run_until([&] { return gtk_tree_view_get_model(GTK_TREE_VIEW(files)) != nullptr; }));
    drain();
  };
  switch (reply.kind) {
    case ChooserReply::Kind::cancel:
      gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
      break;
    case ChooserReply::Kind::save: {
      show_folder(reply.folder);
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), reply.name.c_str());
      // The name entry follows the folder a moment later; answered before, the chooser looks
      // for an existing file in the folder it showed first.
      const std::string chosen = reply.folder + "/" + reply.name;
      EXPECT_TRUE(run_until([&] {
        corvanes::glib::Unique<gchar> now(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser)));
        return now && chosen == now.get();
      })) << "the chooser never named "
          << chosen;
      // Must exist before the response: the chooser asks its question in a nested loop inside
      // gtk_dialog_response, which does not return until someone answers.
      ReplaceQuestion question(chooser, reply.replace);
      gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
      // Accepted, the chooser closes (or goes: see below); kept, it stays open once the question is
      // answered.
      corvanes::glib::WeakRef<GtkWidget> dialog(chooser);
      // Three things end the wait: the question was answered, the chooser was destroyed, or it was
      // hidden. The weak reference lets the last two be told apart without touching a freed
      // widget.
      EXPECT_TRUE(run_until([&] {
        auto open = dialog.lock();
        return question.answered() || !open || !gtk_widget_get_visible(open.get());
      }));
      if (shown) shown->replace_question = question.text();
      // After "Cancel" to the question the chooser is still open, and the waits at the end would
      // fail, so the chooser itself is cancelled too.
      if (question.answered() && !reply.replace) {
        drain();
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
      }
      break;
    }
    case ChooserReply::Kind::open: {
      ASSERT_FALSE(reply.files.empty());
      // The folder of the first file is shown for all of them. The rows are gathered from one list
      // and selected together, so the files of a reply have to lie in the same folder.
      corvanes::glib::Unique<gchar> folder(g_path_get_dirname(reply.files.front().c_str()));
      show_folder(folder.get());
      // GTK selects one file at a time (moving the cursor to it, which drops the others): each
      // file's row is found that way, then all the rows are selected together. A selection made
      // while the folder still loads may be lost, so each is made again until it holds.
      const auto selected = [&] {
        std::vector<std::string> out;
        GSList* chosen = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
        for (GSList* l = chosen; l; l = l->next) out.emplace_back(static_cast<const char*>(l->data));
        g_slist_free_full(chosen, g_free);
        return out;
      };
      GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(files));
      std::vector<GtkTreePath*> rows;
      for (const auto& file : reply.files) {
        EXPECT_TRUE(run_until([&] {
          gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), file.c_str());
          const auto now = selected();
          // Exactly this one file must be selected; the paths are compared as text, so they have
          // to be written as GTK gives them back.
          return now.size() == 1 && now.front() == file;
        })) << "the chooser did not select "
            << file;
        GList* paths = gtk_tree_selection_get_selected_rows(selection, nullptr);
        // The path is copied because the list it comes from is freed on the next line; the copies
        // are freed once selected.
        if (paths) rows.push_back(gtk_tree_path_copy(static_cast<GtkTreePath*>(paths->data)));
        g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
      }
      for (GtkTreePath* row : rows) {
        gtk_tree_selection_select_path(selection, row);
        gtk_tree_path_free(row);
      }
      EXPECT_EQ(selected().size(), reply.files.size()) << "the chooser did not select every file";
      gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
      break;
    }
  }
  // open_toplevel sees visible windows only, so a chooser that is merely hidden passes here; the
  // next check also wants its widget finalised.
  EXPECT_TRUE(run_until([&] { return open_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG) == nullptr; }));
  EXPECT_TRUE(run_until([&] { return !widget.lock(); })) << "the chooser's widget was never finalised";
  drain();
}

// Writes a label's text with its looks as brackets: bold as [..], pure red as {..}, both as
// {[..]}. "<b>Anna</b> left" gives "[Anna] left". A label without markup comes back as it stands,
// and markup that does not parse gives a text with the error.
std::string rendered(GtkLabel* label) {
  const char* markup = gtk_label_get_label(label);
  if (!gtk_label_get_use_markup(label)) return markup;
  PangoAttrList* attributes = nullptr;
  char* text = nullptr;
  glib::Unique<GError> error;
  if (!pango_parse_markup(markup, -1, 0, &attributes, &text, nullptr, error.out()))
    return std::string("<unparsable: ") + error->message + ">";
  const std::string plain = text;
  g_free(text);
  std::string out;
  PangoAttrIterator* it = pango_attr_list_get_iterator(attributes);
  // A range ends wherever some attribute changes, also one not shown here: "<b>a<i>b</i></b>"
  // gives "[a][b]".
  do {
    gint start = 0, end = 0;
    pango_attr_iterator_range(it, &start, &end);
    // The last range ends at the largest int, so it is cut to the text's length in bytes.
    end = std::min<gint>(end, static_cast<gint>(plain.size()));
    // In a do-while loop, continue goes to the condition, so the iterator still moves on.
    if (start >= end) continue;
    auto* weight = reinterpret_cast<PangoAttrInt*>(pango_attr_iterator_get(it, PANGO_ATTR_WEIGHT));
    auto* colour = reinterpret_cast<PangoAttrColor*>(pango_attr_iterator_get(it, PANGO_ATTR_FOREGROUND));
    const bool bold = weight && weight->value >= PANGO_WEIGHT_BOLD;
    // Only full red with no green or blue counts; another shade is written as plain text.
    const bool red = colour && colour->color.red == 0xffff && colour->color.green == 0 && colour->color.blue == 0;
    std::string piece = plain.substr(start, end - start);
    if (bold) piece = "[" + piece + "]";
    if (red) piece = "{" + piece + "}";
    out += piece;
  } while (pango_attr_iterator_next(it));
  pango_attr_iterator_destroy(it);
  pango_attr_list_unref(attributes);
  return out;
}

std::vector<GtkWidget*> content_of(GtkMessageDialog* dialog) {
  GtkWidget* area = gtk_message_dialog_get_message_area(dialog);
  std::vector<GtkWidget*> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* l = children; l; l = l->next) {
    // Widgets that lie directly in the message area, such as the dialog's own labels, are left
    // out; only the children of its grids count.
    if (!GTK_IS_GRID(l->data)) continue;
    GList* inner = gtk_container_get_children(GTK_CONTAINER(l->data));
    // A grid lists its children last added first.
    for (GList* m = g_list_last(inner); m; m = m->prev) out.push_back(GTK_WIDGET(m->data));
    g_list_free(inner);
  }
  g_list_free(children);
  return out;
}

// Reads a string property. g_object_get hands out a copy, which the holder frees, and an unset
// property gives "".
std::string text_of(gpointer object, const char* property) {
  corvanes::glib::Unique<gchar> value;
  g_object_get(object, property, value.out(), nullptr);
  return value ? value.get() : "";
}

}  // namespace viewer::testing
