// The preferences dialog on stand-in clients: construction that writes and calls nothing, the
// binding (quality mode, visibility of the camera section, audio/video sync and colour accuracy),
// the display page's refresh and the resolution choice, the toggles with and without a client,
// the camera list and the camera switch, the response and the disposal.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"
#include "tests/support/accessibility.hpp"
#include "viewer/src/config/settings_schemas.hpp"
#include "viewer/src/dialogs/vyx_preferences_dialog.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"
#include "vyx-standin/control.h"
#include "vyx/webcam.hpp"

namespace viewer::dialogs {
namespace {

namespace glib = corvanes::glib;
using corvanes::testing::drain;
using corvanes::testing::last_call;
using corvanes::testing::run_until;
using ::testing::Contains;
using ::testing::HasSubstr;
using viewer::testing::LogRecord;

constexpr const char* kLogTarget = "viewer::preferences_dialog";

// How often `operation` was recorded since the last vyx_standin_clear_calls(). Tests pass nullptr
// to ask that no operation at all was called.
unsigned calls(const char* operation) { return vyx_standin_count_calls(operation); }

// Builds a layout from name and rectangle pairs, with one dpi for all heads. `list.empty()` is
// evaluated before the push, so it is true for the first head and false for the rest: the order of
// `heads` matters. No pairs give a layout without heads.
vyx::DisplayLayout layout_of(const std::vector<std::pair<const char*, vyx::Rect>>& heads, std::uint32_t dpi = 96) {
  std::vector<vyx::DisplayHead> list;
  for (const auto& [name, rect] : heads) list.push_back(vyx::DisplayHead::new_(name, rect, list.empty(), dpi));
  return vyx::DisplayLayout::new_(list);
}

// The texts of the labels inside `widget`, in order, a dimmed one marked "(dim)".
void collect_labels(GtkWidget* widget, std::vector<std::string>& out) {
  // A label ends the descent: its text is one entry, with the dim marker taken from the
  // "dim-label" style class rather than from the text.
  if (GTK_IS_LABEL(widget)) {
    const bool dim = gtk_style_context_has_class(gtk_widget_get_style_context(widget), "dim-label");
    out.push_back(std::string(gtk_label_get_text(GTK_LABEL(widget))) + (dim ? " (dim)" : ""));
    return;
  }
  // Other leaf widgets, such as images, add nothing.
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  // Depth first in child order, so a caption placed above its explanation comes out before it. The
  // list is a copy that the caller frees; the widgets in it stay owned by their container.
  for (GList* l = children; l; l = l->next) collect_labels(GTK_WIDGET(l->data), out);
  g_list_free(children);
}

// Fixture with one dialog at a time and the connection settings it works on. `changed_` grows with
// each "changed" signal of those settings, from the test's own writes as well as the dialog's,
// which is why tests clear it right before the step they check.
class PreferencesDialogTest : public viewer::testing::SessionDialogTest {
 public:
  void SetUp() override {
    SessionDialogTest::SetUp();
    // A skip in the base class returns from the base SetUp() only, so this one has to stop by
    // itself before it touches the settings.
    if (IsSkipped()) return;
    settings_ = glib::open_settings(config::kStateConnectionSchema);
    glib::connect(settings_.get(), "changed", settings_.get(), [this](const char* key) { changed_.emplace_back(key); });
  }
  void TearDown() override {
    // GTK keeps its own reference to a toplevel window, so dropping `dialog_` would not make it go
    // away: it is destroyed first, then released, and both happen before the base class tears down
    // the session.
    if (dialog_) gtk_widget_destroy(GTK_WIDGET(dialog_.get()));
    dialog_ = nullptr;
    SessionDialogTest::TearDown();
  }

  // Replaces `dialog_` without destroying the dialog it held. A test that opens several in turn
  // destroys the old one itself; otherwise that one would live on and react to the same settings.
  VyxPreferencesDialog* open() {
    dialog_ = VyxPreferencesDialog::create();
    return dialog_.get();
  }
  // Finds a widget by its id in the dialog's template. An unknown id records a failure with the
  // name and returns nullptr; the test goes on, since a function that returns a value cannot use
  // ASSERT.
  GtkWidget* child(const char* name) const {
    auto* widget = gtk_widget_get_template_child(GTK_WIDGET(dialog_.get()), vyx_preferences_dialog_get_type(), name);
    EXPECT_NE(widget, nullptr) << name;
    return GTK_WIDGET(widget);
  }
  GtkToggleButton* toggle(const char* name) const { return GTK_TOGGLE_BUTTON(child(name)); }
  bool visible(const char* name) const { return gtk_widget_get_visible(child(name)); }
  bool is_active(const char* name) const { return gtk_toggle_button_get_active(toggle(name)); }
  // Emits "clicked" directly, so the dialog need not be shown: a check button flips and a radio
  // button turns on. Clicking a radio that is already on changes nothing.
  void click(const char* name) const { gtk_button_clicked(GTK_BUTTON(child(name))); }
  std::string label(const char* name) const {
    // A button without a label text gives nullptr, which a std::string must not be built from.
    const char* text = gtk_button_get_label(GTK_BUTTON(child(name)));
    return text ? text : "";
  }

  // The resolution box's radios below the separator, in order.
  std::vector<GtkWidget*> fixed_radios() const {
    // Relies on the order of the box's children: everything after the separator counts as a fixed
    // resolution, and the separator itself is left out. Moving the separator in the template
    // changes what this returns.
    std::vector<GtkWidget*> radios;
    GList* children = gtk_container_get_children(GTK_CONTAINER(child("resolution_box")));
    bool below = false;
    for (GList* l = children; l; l = l->next) {
      if (l->data == child("resolution_separator"))
        below = true;
      else if (below)
        radios.push_back(GTK_WIDGET(l->data));
    }
    g_list_free(children);
    return radios;
  }
  GtkWidget* fixed_radio(const char* text) const {
    // Matches the exact label text, for example "1280x720" with a plain x. Without a match the
    // test is marked as failed and the caller gets nullptr.
    for (GtkWidget* radio : fixed_radios())
      if (g_strcmp0(gtk_button_get_label(GTK_BUTTON(radio)), text) == 0) return radio;
    ADD_FAILURE() << "no radio " << text;
    return nullptr;
  }

  // The webcam's camera list, status and current device as the SDK would set them.
  static void set_devices(const vyx::Client& client, std::vector<gint32> ids, std::vector<const char*> names) {
    // The count comes from `ids`, so `names` must be at least as long. A name may be nullptr,
    // which stands for a camera that has none.
    vyx_standin_webcam_set_devices(client.webcam().raw(), ids.data(), names.data(), static_cast<guint>(ids.size()));
  }
  static void set_webcam_status(const vyx::Client& client, int status) {
    vyx_standin_set(client.webcam().raw(), "status", status, nullptr);
  }
  // The rows of the camera list as "id:text", for example "3:Front". Column 0 of the combo box's
  // model holds the text and column 1 the id.
  std::vector<std::string> camera_entries() const {
    std::vector<std::string> rows;
    GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(child("webcam_combo_box")));
    GtkTreeIter iter;
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
      gchar* text = nullptr;
      gchar* id = nullptr;
      // Reading a string column hands out a copy, so both are freed after the row is built; either
      // may be nullptr and then counts as empty.
      gtk_tree_model_get(model, &iter, 0, &text, 1, &id, -1);
      rows.push_back(std::string(id ? id : "") + ":" + (text ? text : ""));
      g_free(text);
      g_free(id);
    }
    return rows;
  }
  std::string selected_webcam() const { return glib::string_setting(settings_.get(), "selected-webcam"); }
  std::pair<guint32, guint32> resolution() const {
    std::pair<guint32, guint32> size;
    // The "(uu)" format writes two 32-bit values, so the pair has to stay guint32.
    g_settings_get(settings_.get(), "resolution", "(uu)", &size.first, &size.second);
    return size;
  }

  glib::Ref<GSettings> settings_;
  // Changed keys in order of arrival, with repeats.
  std::vector<std::string> changed_;
  glib::Ref<VyxPreferencesDialog> dialog_;
};

TEST_F(PreferencesDialogTest, BuildingWritesNoSettingCallsNothingAndShowsTheGeneralPageOnly) {
  // Both keys are switched on before the dialog exists, so the active buttons below show that
  // construction reads the keys.
  g_settings_set_boolean(settings_.get(), "enable-metrics-in-toolbar", TRUE);
  g_settings_set_boolean(settings_.get(), "enable-high-pixel-density", TRUE);
  // Lets pending work from the two writes finish before the records are emptied; otherwise the
  // preparation could be taken for the dialog's doing.
  drain();
  changed_.clear();
  vyx_standin_clear_calls();
  open();
  drain();
  EXPECT_THAT(changed_, ::testing::IsEmpty());
  EXPECT_EQ(calls(nullptr), 0u);
  // The bound controls show the keys.
  EXPECT_TRUE(is_active("streaming_metrics_checkbox"));
  EXPECT_TRUE(is_active("high_pixel_density_button"));
  // The button shows the stored key, while high_pixel_density() is a state of its own that
  // building the dialog leaves off. update_display_layouts() or a click on the button sets it.
  EXPECT_FALSE(dialog_->high_pixel_density());

  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog_.get())), "Preferences");
  EXPECT_FALSE(gtk_notebook_get_show_tabs(GTK_NOTEBOOK(child("notebook"))));
  // What depends on a session stays hidden until a client is bound. The camera grid is shown all
  // the same, with its message label hidden.
  for (const char* hidden : {"timezone_redirection_checkbox", "redirect_smartcard_checkbox", "display_grid",
                             "streaming_mode_box", "resolution_box", "current_resolution_radio_button", "webcam_label"})
    EXPECT_FALSE(visible(hidden)) << hidden;
  for (const char* shown : {"streaming_metrics_checkbox", "preserve_audio_video_status_checkbox", "webcam_grid"})
    EXPECT_TRUE(visible(shown)) << shown;

  struct TwoLines {
    const char* id;
    std::vector<std::string> texts;
  };
  // Each of these buttons holds two labels, the caption and a dimmed explanation, so
  // gtk_button_get_label() would not do and the texts are collected from the children.
  const TwoLines two_lines[] = {
      {"quality_radio_button_smooth", {"Best responsiveness", "Provides most fluid experience (dim)"}},
      {"quality_radio_button_sharp", {"Best image quality", "Provides best image quality (dim)"}},
      {"high_color_accuracy_button",
       {"High color accuracy (YUV 4:4:4)", "Streaming performance could be affected (dim)"}},
  };
  for (const auto& row : two_lines) {
    std::vector<std::string> texts;
    collect_labels(child(row.id), texts);
    EXPECT_EQ(texts, row.texts) << row.id;
  }

  // The sizes and their order are fixed here; later tests pick radios by these exact texts.
  std::vector<std::string> labels;
  for (GtkWidget* radio : fixed_radios()) labels.emplace_back(gtk_button_get_label(GTK_BUTTON(radio)));
  EXPECT_EQ(labels, (std::vector<std::string>{"1920x1080", "1280x720", "1024x768", "800x600"}));
}

// Needs neither dialog nor client, since both functions depend on their arguments alone.
TEST(PreferencesTables, CameraSelectableStatuses) {
  // Only 0, 1 and 6 forbid a choice. Numbers outside the known range, such as 42, count as
  // selectable, so a new status does not lock the camera list.
  const std::pair<int, bool> table[] = {{0, false}, {1, false}, {2, true}, {3, true}, {4, true},
                                        {5, true},  {6, false}, {7, true}, {42, true}};
  for (const auto& [raw, selectable] : table)
    EXPECT_EQ(feature_status_selectable(vyx::FeatureStatus::from_raw(raw)), selectable) << raw;
  // Status 0 has two meanings, told apart by the second argument: without any device there is no
  // camera, with one the server has the feature off.
  EXPECT_STREQ(webcam_status_message(vyx::FeatureStatus::from_raw(0), false), "There are no cameras plugged in");
  EXPECT_STREQ(webcam_status_message(vyx::FeatureStatus::from_raw(0), true),
               "Webcam redirection feature disabled on the server");
  EXPECT_STREQ(webcam_status_message(vyx::FeatureStatus::from_raw(1), true),
               "You cannot share any camera: another user is already sharing a camera within the session");
  EXPECT_STREQ(webcam_status_message(vyx::FeatureStatus::from_raw(6), true),
               "The selected camera cannot be changed while the streaming is active");
  // nullptr means there is nothing to say. That holds for the selectable statuses and also for the
  // unknown 9.
  for (int raw : {2, 3, 4, 5, 9}) EXPECT_EQ(webcam_status_message(vyx::FeatureStatus::from_raw(raw), true), nullptr);
}

TEST_F(PreferencesDialogTest, BindingSetsTheStreamingModeFromTheDisplaysQuality) {
  auto quality = glib::open_settings(config::kQualitySchema);
  // The two ranges share no number with each other or with the 3 and 4 given to the display below,
  // so a recorded range tells where it came from.
  g_settings_set(quality.get(), "sharp-range", "(uu)", 7u, 9u);
  g_settings_set(quality.get(), "smooth-range", "(uu)", 1u, 2u);
  struct Case {
    const char* name;
    std::optional<int> mode;
    bool sharp;
  };
  // Only mode 0 selects the smooth button. A display without a quality record and the unknown mode
  // 5 both fall to the sharp one.
  const Case cases[] = {
      {"no record", std::nullopt, true}, {"mode 1", 1, true}, {"mode 5", 5, true}, {"mode 0", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round ends with the smooth choice stored, which would otherwise be the starting point
    // of the next one.
    g_settings_reset(settings_.get(), "quality");
    auto client = new_client();
    if (c.mode)
      client.display().set_quality(vyx::DisplayQuality::new_(vyx::DisplayQualityMode::from_raw(*c.mode), 3, 4));
    open();
    drain();
    // Emptied after the dialog is built and before the client is bound, so what follows counts the
    // binding alone.
    changed_.clear();
    vyx_standin_clear_calls();
    dialog_->set_client(client);
    EXPECT_EQ(is_active("quality_radio_button_sharp"), c.sharp);
    EXPECT_EQ(is_active("quality_radio_button_smooth"), !c.sharp);
    // Binding in sharp mode stores the choice and sends it once, even when the display already had
    // mode 1: its range 3..4 is replaced by 7..9 from the settings.
    if (c.sharp) {
      EXPECT_EQ(g_settings_get_enum(settings_.get(), "quality"), 1);
      EXPECT_EQ(calls("vyx_display_set_quality"), 1u);
      EXPECT_EQ(last_call("vyx_display_set_quality").arg("quality"), "mode 1 range 7..9");
    } else {
      // With mode 0 the binding only shows the state: no key is written, and the display keeps its
      // 3..4 until the user clicks.
      EXPECT_THAT(changed_, ::testing::Not(Contains("quality")));
      EXPECT_EQ(calls("vyx_display_set_quality"), 0u);
    }
    // The user's choices: each mode with its range.
    click("quality_radio_button_sharp");
    EXPECT_EQ(g_settings_get_enum(settings_.get(), "quality"), 1);
    // Compares the last call instead of a count: in the sharp rounds the radio is already on, so
    // the click adds no call and the last one is still the binding's.
    EXPECT_EQ(last_call("vyx_display_set_quality").arg("quality"), "mode 1 range 7..9");
    click("quality_radio_button_smooth");
    EXPECT_EQ(g_settings_get_enum(settings_.get(), "quality"), 0);
    EXPECT_EQ(last_call("vyx_display_set_quality").arg("quality"), "mode 0 range 1..2");
    gtk_widget_destroy(GTK_WIDGET(dialog_.get()));
    dialog_ = nullptr;
  }
}

TEST_F(PreferencesDialogTest, VisibilityFollowsTheWebcamTheAudioSyncAndTheDisplay) {
  auto client = new_client();
  open();
  dialog_->set_client(client);
  // The caption is reached by its place in the grid, column 0 and row 0, so moving it in the
  // template breaks this lookup.
  GtkWidget* caption = gtk_grid_get_child_at(GTK_GRID(child("webcam_grid")), 0, 0);
  ASSERT_TRUE(GTK_IS_LABEL(caption));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(caption)), "Select Camera:");
  // A screen reader hears the camera list with the caption tied to it.
  EXPECT_EQ(corvanes::testing::labelled_by(child("webcam_combo_box")), "Select Camera:");
  for (int status = 0; status <= 6; ++status) {
    SCOPED_TRACE(status);
    set_webcam_status(client, status);
    // Spelled out here instead of asking feature_status_selectable(), so that a wrong rule there
    // cannot confirm itself.
    const bool selectable = status != 0 && status != 1 && status != 6;
    EXPECT_EQ(visible("webcam_combo_box"), selectable);
    EXPECT_EQ(gtk_widget_get_visible(caption), selectable);
    EXPECT_EQ(visible("webcam_label"), !selectable);
    // The grid holds both the list and the message, one of which is shown at each status, so it is
    // never hidden itself.
    EXPECT_TRUE(visible("webcam_grid"));
    vyx_standin_set(client.audio().raw(), "avsync-status", status, nullptr);
    // Audio sync has a simpler rule than the camera: everything from 2 up shows the button. Status
    // 6 therefore shows it while the camera list is hidden.
    EXPECT_EQ(visible("avsync_button"), status >= 2);
  }
  // Changed while the dialog is bound: the button has to follow the property in both directions
  // without another set_client().
  vyx_standin_set(client.display().raw(), "supports-reconfigure", TRUE, nullptr);
  EXPECT_TRUE(visible("high_color_accuracy_button"));
  vyx_standin_set(client.display().raw(), "supports-reconfigure", FALSE, nullptr);
  EXPECT_FALSE(visible("high_color_accuracy_button"));
}

TEST_F(PreferencesDialogTest, TheCameraMessageFollowsTheStatusAlsoAtBinding) {
  struct Case {
    int status;
    bool devices;
    const char* message;
  };
  const Case cases[] = {
      {0, false, "There are no cameras plugged in"},
      {0, true, "Webcam redirection feature disabled on the server"},
      {1, true, "You cannot share any camera: another user is already sharing a camera within the session"},
      {6, true, "The selected camera cannot be changed while the streaming is active"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto client = new_client();
    // List and status are set before the binding, so the first message must come from reading the
    // client's state, not from a change signal.
    if (c.devices) set_devices(client, {1}, {"Cam"});
    set_webcam_status(client, c.status);
    open();
    vyx_standin_clear_calls();
    dialog_->set_client(client);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(child("webcam_label"))), c.message);
    EXPECT_TRUE(visible("webcam_label"));
    // Binding only shows the message: the camera is neither detached nor attached.
    EXPECT_EQ(calls("vyx_webcam_detach"), 0u);
    EXPECT_EQ(calls("vyx_webcam_attach_async"), 0u);
    // And a later status change tells its own.
    set_webcam_status(client, 2);
    // The step through 2 makes this a real change also in the round that was bound at status 1.
    // The expected text is that of row 2, whatever the round began with.
    set_webcam_status(client, 1);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(child("webcam_label"))), cases[2].message);
    gtk_widget_destroy(GTK_WIDGET(dialog_.get()));
    dialog_ = nullptr;
  }
}

// Walks one bound dialog through a series of layouts. As the checks show, the first flag of
// update_display_layouts() decides whether the fixed sizes are offered, the second selects the
// adaptive radio and the third sets the high-pixel-density state. Each call starts from the
// widgets the last one left, so the order of the steps matters.
TEST_F(PreferencesDialogTest, TheDisplayPageFollowsTheSessionsLayout) {
  auto client = new_client();
  open();
  dialog_->set_client(client);
  bool notified = false;
  // One flag for the whole test, never reset: no layout update may emit the notification,
  // whichever way the state moves.
  glib::connect(dialog_.get(), "notify::high-pixel-density", settings_.get(),
                [&notified](GParamSpec*) { notified = true; });

  // One head: its size and "Current"; no fixed radio matches.
  dialog_->update_display_layouts(true, false, true, layout_of({{"primary", vyx::Rect::new_(0, 0, 2560, 1440)}}));
  EXPECT_EQ(label("current_resolution_radio_button"), "2560×1440 - Current");
  EXPECT_TRUE(visible("current_resolution_radio_button"));
  EXPECT_TRUE(is_active("current_resolution_radio_button"));
  EXPECT_TRUE(visible("resolution_separator"));
  for (GtkWidget* radio : fixed_radios()) EXPECT_TRUE(gtk_widget_get_visible(radio));
  // The high-pixel-density flag is stored without a notification.
  EXPECT_TRUE(dialog_->high_pixel_density());
  EXPECT_TRUE(is_active("high_pixel_density_button"));
  EXPECT_FALSE(notified);

  // Two heads: the bounding size, an empty line and one line per head.
  dialog_->update_display_layouts(
      true, false, false,
      layout_of({{"left", vyx::Rect::new_(0, 0, 1920, 1080)}, {"right", vyx::Rect::new_(1920, 0, 1280, 1024)}}));
  // The first line is the box around both heads: the widths add up to 1920 + 1280 = 3200 and the
  // taller head gives 1080. The offset after "@" is the head's position, and heads are numbered
  // from 1 in layout order.
  EXPECT_EQ(label("current_resolution_radio_button"),
            "3200×1080 - Current\n\n1920×1080 @0,0 - Display 1\n1280×1024 @1920,0 - Display 2");
  EXPECT_FALSE(dialog_->high_pixel_density());
  EXPECT_FALSE(notified);

  // A layout matching the fixed 1280x720 one (other name, other dpi) selects it.
  dialog_->update_display_layouts(true, false, false, layout_of({{"HDMI-1", vyx::Rect::new_(0, 0, 1280, 720)}}, 144));
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(fixed_radio("1280x720"))));
  // The fixed radio already stands for the current size, so a separate "Current" entry would show
  // it twice.
  EXPECT_FALSE(visible("current_resolution_radio_button"));

  // Adaptive: "Adapt Automatically".
  dialog_->update_display_layouts(true, true, false, layout_of({{"primary", vyx::Rect::new_(0, 0, 1280, 720)}}));
  EXPECT_TRUE(is_active("adapt_auto_radio_button"));

  // No heads: a warning, the current radio as it was.
  log().take();
  const std::string before = label("current_resolution_radio_button");
  dialog_->update_display_layouts(true, false, false, vyx::DisplayLayout::new_({}));
  EXPECT_EQ(label("current_resolution_radio_button"), before);
  EXPECT_THAT(log().take("VYX:viewer"),
              Contains(LogRecord{"VYX:viewer", G_LOG_LEVEL_WARNING, kLogTarget, "No heads on display layout"}));

  // Across several monitors: no fixed radios, and the resolution radios ignore toggles.
  dialog_->update_display_layouts(
      false, false, false,
      layout_of({{"left", vyx::Rect::new_(0, 0, 1920, 1080)}, {"right", vyx::Rect::new_(1920, 0, 1920, 1080)}}));
  EXPECT_FALSE(visible("resolution_separator"));
  for (GtkWidget* radio : fixed_radios()) EXPECT_FALSE(gtk_widget_get_visible(radio));
  // The size shown as current stays selected, since none of the hidden radios may hold the
  // selection.
  EXPECT_TRUE(is_active("current_resolution_radio_button"));
  changed_.clear();
  vyx_standin_clear_calls();
  // These clicks still move the radio buttons, but they must reach neither the settings nor the
  // session: no key changes and no call is recorded.
  click("adapt_auto_radio_button");
  gtk_button_clicked(GTK_BUTTON(fixed_radio("800x600")));
  EXPECT_THAT(changed_, ::testing::IsEmpty());
  EXPECT_EQ(calls(nullptr), 0u);
  EXPECT_FALSE(notified);
}

TEST_F(PreferencesDialogTest, AFixedResolutionLeavesAdaptiveModeAndAdaptAutomaticallyReturnsToIt) {
  auto client = new_client();
  open();
  dialog_->set_client(client);
  // 2560x1440 matches none of the fixed sizes, so the "Current" radio is visible and its later
  // hiding can be seen.
  dialog_->update_display_layouts(true, true, false, layout_of({{"primary", vyx::Rect::new_(0, 0, 2560, 1440)}}));
  ASSERT_TRUE(is_active("adapt_auto_radio_button"));
  ASSERT_TRUE(visible("current_resolution_radio_button"));
  // The key is on before the click, so finding it off afterwards is the dialog's work. The records
  // are cleared after this write.
  g_settings_set_boolean(settings_.get(), "adaptive-resolution", TRUE);
  vyx_standin_clear_calls();
  log().take();

  GtkWidget* radio = fixed_radio("1920x1080");
  gtk_button_clicked(GTK_BUTTON(radio));
  EXPECT_FALSE(g_settings_get_boolean(settings_.get(), "adaptive-resolution"));
  EXPECT_EQ(resolution(), (std::pair<guint32, guint32>{1920, 1080}));
  EXPECT_EQ(calls("vyx_display_set_adaptive_resolution"), 1u);
  EXPECT_EQ(last_call("vyx_display_set_adaptive_resolution").arg("enable"), "false");
  // One click does two things in the session: it switches adaptive mode off and asks for a layout.
  // ASSERT stops here because the next line dereferences the recorded argument.
  ASSERT_EQ(calls("vyx_display_request_layout"), 1u);
  // The request is for a single head of the chosen size at the origin.
  EXPECT_THAT(*last_call("vyx_display_request_layout").arg("layout"), HasSubstr("1920x1080+0+0"));
  EXPECT_FALSE(visible("current_resolution_radio_button"));
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(radio)));
  EXPECT_THAT(log().take("VYX:viewer"),
              Contains(LogRecord{"VYX:viewer", G_LOG_LEVEL_INFO, kLogTarget, "Selected resolution: 1920x1080"}));

  // Another fixed size: no adaptive switch, only the request.
  gtk_button_clicked(GTK_BUTTON(fixed_radio("800x600")));
  EXPECT_EQ(resolution(), (std::pair<guint32, guint32>{800, 600}));
  // Still one call: adaptive mode was already left with the first size, so the second choice adds
  // only its layout request, which brings that count to 2.
  EXPECT_EQ(calls("vyx_display_set_adaptive_resolution"), 1u);
  EXPECT_EQ(calls("vyx_display_request_layout"), 2u);

  click("adapt_auto_radio_button");
  EXPECT_TRUE(g_settings_get_boolean(settings_.get(), "adaptive-resolution"));
  EXPECT_EQ(calls("vyx_display_set_adaptive_resolution"), 2u);
  EXPECT_EQ(last_call("vyx_display_set_adaptive_resolution").arg("enable"), "true");
  // Going back to adaptive sends no layout of its own, so the count stays at 2, and the stored
  // size remains the last fixed one, 800x600.
  EXPECT_EQ(calls("vyx_display_request_layout"), 2u);
  EXPECT_EQ(resolution(), (std::pair<guint32, guint32>{800, 600}));
}

TEST_F(PreferencesDialogTest, TogglesReachTheSessionWhileBoundAndOnlyTheSettingsAfterTheResponse) {
  // All toggles start off, so the first click on each turns it on and the expected values below
  // follow from counting clicks.
  for (const char* key : {"enable-timezone-redirection", "enable-smartcard-redirection", "accurate-audio-video-sync",
                          "enable-high-color-accuracy", "enable-high-pixel-density", "enable-metrics-in-toolbar"})
    g_settings_set_boolean(settings_.get(), key, FALSE);
  auto client = new_client();
  open();
  dialog_->set_client(client);
  int notifications = 0;
  glib::connect(dialog_.get(), "notify::high-pixel-density", settings_.get(),
                [&notifications](GParamSpec*) { ++notifications; });
  vyx_standin_clear_calls();

  click("timezone_redirection_checkbox");
  EXPECT_TRUE(g_settings_get_boolean(settings_.get(), "enable-timezone-redirection"));
  EXPECT_EQ(last_call("vyx_timezone_set_enable_timezone_redirection").arg("enable"), "true");
  // Two clicks, on and off again: one attach and one detach, with the key back at FALSE. The click
  // after the response then leaves it TRUE.
  click("redirect_smartcard_checkbox");
  EXPECT_EQ(calls("vyx_smartcard_attach"), 1u);
  click("redirect_smartcard_checkbox");
  EXPECT_EQ(calls("vyx_smartcard_detach"), 1u);
  click("avsync_button");
  EXPECT_TRUE(g_settings_get_boolean(settings_.get(), "accurate-audio-video-sync"));
  EXPECT_EQ(last_call("vyx_client_set_enable_enhanced_avsync").arg("enable"), "true");
  // Colour accuracy only while the display can be reconfigured.
  click("high_color_accuracy_button");
  EXPECT_TRUE(g_settings_get_boolean(settings_.get(), "enable-high-color-accuracy"));
  // The key is stored even though the display cannot take the change, so the wish is kept while
  // the session hears nothing.
  EXPECT_EQ(calls("vyx_display_request_configuration"), 0u);
  vyx_standin_set(client.display().raw(), "supports-reconfigure", TRUE, nullptr);
  // The second click on this button turns it off again, hence "false" in the request. It is the
  // first one sent, because the display now supports it.
  click("high_color_accuracy_button");
  EXPECT_EQ(last_call("vyx_display_request_configuration").arg("high_color_accuracy"), "false");
  // High pixel density: the key and one notification per change.
  click("high_pixel_density_button");
  EXPECT_TRUE(g_settings_get_boolean(settings_.get(), "enable-high-pixel-density"));
  EXPECT_TRUE(dialog_->high_pixel_density());
  EXPECT_EQ(notifications, 1);
  click("high_pixel_density_button");
  EXPECT_FALSE(dialog_->high_pixel_density());
  EXPECT_EQ(notifications, 2);

  // The response lets go of the client and hides the dialog; the handlers stay.
  gtk_widget_show(GTK_WIDGET(dialog_.get()));
  // Remembered before the response to show that letting go of the client does not take its
  // handlers down; set_client(std::nullopt) does that.
  const auto connected = dialog_->client_connections().handler_count();
  gtk_dialog_response(GTK_DIALOG(dialog_.get()), GTK_RESPONSE_CLOSE);
  EXPECT_FALSE(dialog_->client());
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(dialog_.get())));
  EXPECT_EQ(dialog_->client_connections().handler_count(), connected);
  vyx_standin_clear_calls();
  for (const char* name : {"timezone_redirection_checkbox", "redirect_smartcard_checkbox", "avsync_button",
                           "high_color_accuracy_button", "quality_radio_button_smooth"})
    click(name);
  // The second click on this toggle, so it is off again: the settings still follow the user, while
  // the empty call record shows that the session no longer does.
  EXPECT_FALSE(g_settings_get_boolean(settings_.get(), "enable-timezone-redirection"));
  EXPECT_TRUE(g_settings_get_boolean(settings_.get(), "enable-smartcard-redirection"));
  EXPECT_EQ(g_settings_get_enum(settings_.get(), "quality"), 0);
  EXPECT_EQ(calls(nullptr), 0u);

  // The two-way check bindings act on every open dialog.
  auto other = VyxPreferencesDialog::create();
  auto* other_box = GTK_TOGGLE_BUTTON(gtk_widget_get_template_child(
      GTK_WIDGET(other.get()), vyx_preferences_dialog_get_type(), "streaming_metrics_checkbox"));
  click("streaming_metrics_checkbox");
  EXPECT_TRUE(gtk_toggle_button_get_active(other_box));
  gtk_widget_destroy(GTK_WIDGET(other.get()));
}

TEST_F(PreferencesDialogTest, TheCameraListTable) {
  struct Case {
    const char* name;
    std::vector<gint32> ids;
    std::vector<const char*> names;
    gint32 current;
    std::vector<std::string> entries;
    int selected;
    const char* stored;
    bool device_set;
  };
  // The expected `selected` is a row index, not an id. `device_set` is true where the chosen id
  // differs from the client's current one: 7 is not in {3, 5}, so row 0 is chosen and 3 is sent,
  // whereas 5 is found in row 1 and nothing is sent. With the id 4 twice, the later row wins. A
  // camera without a name is listed as "Unknown Webcam".
  const Case cases[] = {
      {"no matching id: the first", {3, 5}, {"Front", nullptr}, 7, {"3:Front", "5:Unknown Webcam"}, 0, "3", true},
      {"the current one", {3, 5}, {"Front", "Back"}, 5, {"3:Front", "5:Back"}, 1, "5", false},
      {"duplicate ids: the last", {4, 4, 2}, {"one", "two", "three"}, 4, {"4:one", "4:two", "2:three"}, 1, "4", false},
      {"negative id", {-2}, {"Odd"}, 0, {"-2:Odd"}, 0, "-2", true},
      {"none", {}, {}, 0, {}, -1, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The round before ended with "9" stored, which must not carry over.
    g_settings_reset(settings_.get(), "selected-webcam");
    auto client = new_client();
    set_devices(client, c.ids, c.names);
    client.webcam().set_device_id(c.current);
    set_webcam_status(client, 2);
    open();
    // Setting the client's device above is a recorded call too, so the record is emptied before
    // the binding.
    vyx_standin_clear_calls();
    dialog_->set_client(client);
    EXPECT_EQ(camera_entries(), c.entries);
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(child("webcam_combo_box"))), c.selected);
    // An empty list is greyed out, as there is nothing to choose.
    EXPECT_EQ(gtk_widget_get_sensitive(child("webcam_combo_box")), !c.ids.empty());
    EXPECT_EQ(selected_webcam(), c.stored);
    EXPECT_EQ(calls("vyx_webcam_set_device_id"), c.device_set ? 1u : 0u);
    if (c.device_set) {
      EXPECT_EQ(client.webcam().device_id(), std::stoi(c.stored));
    }

    // A new list arrives through "device-list-updated".
    set_devices(client, {9}, {"New"});
    EXPECT_EQ(camera_entries(), (std::vector<std::string>{"9:New"}));
    // None of the earlier ids is 9, so the first entry is taken again and stored, also in the
    // round that began without cameras.
    EXPECT_EQ(selected_webcam(), "9");
    gtk_widget_destroy(GTK_WIDGET(dialog_.get()));
    dialog_ = nullptr;
  }

  // An id that is not a number is stored but not applied.
  auto client = new_client();
  set_devices(client, {1}, {"Cam"});
  client.webcam().set_device_id(1);
  open();
  dialog_->set_client(client);
  vyx_standin_clear_calls();
  // The dialog makes its ids from numbers, so such a row has to be put into the box by hand.
  gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(child("webcam_combo_box")), "front", "Front");
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(child("webcam_combo_box")), "front");
  EXPECT_EQ(selected_webcam(), "front");
  // Stored as text, but neither the device nor the attachment is touched.
  EXPECT_EQ(calls(nullptr), 0u);
}

TEST_F(PreferencesDialogTest, SwitchingTheCamera) {
  struct Case {
    const char* name;
    int status;
    unsigned detach_at_pick;
  };
  // What happens at the pick depends on the status: an attached camera (4) is detached at once, an
  // active one (6) has to wait, and an available one (2) has nothing to detach. The new id is
  // stored and given to the client in all three.
  for (const Case& c : {Case{"attached", 4, 1}, Case{"active", 6, 0}, Case{"available", 2, 0}}) {
    SCOPED_TRACE(c.name);
    auto client = new_client();
    set_devices(client, {1, 2}, {"One", "Two"});
    client.webcam().set_device_id(1);
    set_webcam_status(client, c.status);
    open();
    dialog_->set_client(client);
    vyx_standin_clear_calls();
    gtk_combo_box_set_active_id(GTK_COMBO_BOX(child("webcam_combo_box")), "2");
    EXPECT_EQ(selected_webcam(), "2");
    EXPECT_EQ(last_call("vyx_webcam_set_device_id").arg("device_id"), "2");
    EXPECT_EQ(calls("vyx_webcam_detach"), c.detach_at_pick);
    if (c.status == 6) {
      // Only marked: the detach comes once the stream stops (Attached), the attach once Available.
      EXPECT_EQ(calls("vyx_webcam_attach_async"), 0u);
      set_webcam_status(client, 4);
      EXPECT_EQ(calls("vyx_webcam_detach"), 1u);
    }
    if (c.status == 2) {
      // No camera was attached before, so choosing another must not attach one. Pending work is
      // run first, so a late attach would be seen.
      drain();
      EXPECT_EQ(calls("vyx_webcam_attach_async"), 0u);
    } else {
      // The attach follows the detach asynchronously, so it is waited for, not expected right
      // after the pick.
      ASSERT_TRUE(run_until([] { return vyx_standin_count_calls("vyx_webcam_attach_async") == 1; }));
      EXPECT_EQ(last_call("vyx_webcam_attach_async").arg("device_id"), "2");
      ASSERT_TRUE(run_until([&] { return client.webcam().status().raw() == 4; }));
      // The attach brings the status back to 4, the same value that set off the detach in the
      // active case. Still one call means that the finished switch does not start again.
      EXPECT_EQ(calls("vyx_webcam_attach_async"), 1u);
    }
    gtk_widget_destroy(GTK_WIDGET(dialog_.get()));
    dialog_ = nullptr;
  }
}

TEST_F(PreferencesDialogTest, AFailedReattachIsLoggedAndHandedOn) {
  auto client = new_client();
  set_devices(client, {1, 2}, {"One", "Two"});
  client.webcam().set_device_id(1);
  set_webcam_status(client, 4);
  open();
  std::optional<std::string> reported;
  // Kept as a bare address, for the comparison with the client's own notification store: the
  // handler must be given that very object.
  const void* store = nullptr;
  dialog_->set_webcam_attach_failed_handler([&](const vyx::Error& error, const vyx::NotificationStore& notices) {
    reported = error.message;
    store = notices.raw();
  });
  dialog_->set_client(client);
  log().take();
  // Queued before the pick, because the pick sets off the detach and the attach that is to fail.
  // Without the queued error the attach would succeed and the handler would not be called.
  ASSERT_TRUE(vyx_standin_queue_error("vyx_webcam_attach_async", G_IO_ERROR, G_IO_ERROR_BUSY, "camera in use"));
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(child("webcam_combo_box")), "2");
  ASSERT_TRUE(run_until([&] { return reported.has_value(); }));
  EXPECT_EQ(*reported, "camera in use");
  EXPECT_EQ(store, client.notification_store().raw());
  EXPECT_THAT(log().take("VYX:viewer"),
              Contains(LogRecord{"VYX:viewer", G_LOG_LEVEL_WARNING, kLogTarget, "Webcam switch failed"}));
  // The camera stays detached with the new device.
  EXPECT_EQ(client.webcam().status().raw(), 2);
  // The new id reaches the client before the attach is tried and is not taken back when that
  // fails.
  EXPECT_EQ(client.webcam().device_id(), 2);
}

TEST_F(PreferencesDialogTest, DisposalLogsAndLeavesNothingOnTheClient) {
  auto client = new_client();
  open();
  dialog_->set_client(client);
  // Exact numbers: whoever adds or removes a handler or a binding on the client has to change
  // them, and has to make sure that it is released with the others.
  EXPECT_EQ(dialog_->client_connections().handler_count(), 2u);
  EXPECT_EQ(dialog_->client_connections().binding_count(), 5u);
  const guint notify = g_signal_lookup("notify", G_TYPE_OBJECT);
  const guint updated = g_signal_lookup("device-list-updated", vyx::Webcam::static_type());
  // A handle of its own to the webcam, so its signals can still be asked about after the dialog is
  // gone.
  auto webcam = client.webcam();
  // Shows that the handler is there while bound; the same question answered with FALSE later would
  // prove little without it. The detail narrows "notify" to the "status" property, and the last
  // argument leaves blocked handlers out.
  EXPECT_TRUE(g_signal_has_handler_pending(webcam.object(), notify, g_quark_from_string("status"), FALSE));

  // Rebinding to none releases everything.
  dialog_->set_client(std::nullopt);
  EXPECT_EQ(dialog_->client_connections().handler_count(), 0u);
  EXPECT_FALSE(g_signal_has_handler_pending(webcam.object(), notify, g_quark_from_string("status"), FALSE));

  // Bound again, so that the disposal has connections to release.
  dialog_->set_client(client);
  log().take();
  gtk_widget_destroy(GTK_WIDGET(dialog_.get()));
  dialog_ = nullptr;
  // The message comes under a log target of its own, ending in "::imp", not under kLogTarget.
  EXPECT_THAT(log().take("VYX:viewer"),
              Contains(LogRecord{"VYX:viewer", G_LOG_LEVEL_DEBUG, "viewer::preferences_dialog::imp",
                                 "Disposing preference dialog"}));
  EXPECT_FALSE(g_signal_has_handler_pending(webcam.object(), notify, g_quark_from_string("status"), FALSE));
  EXPECT_FALSE(g_signal_has_handler_pending(webcam.object(), updated, 0, FALSE));
  set_webcam_status(client, 6);  // nothing left to act on it
}

}  // namespace
}  // namespace viewer::dialogs
