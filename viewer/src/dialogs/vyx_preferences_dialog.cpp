/*
 * Connects the preference widgets to the stored settings and to a bound client.
 * preferences_dialog_constructed() ties the check buttons to their keys and then wires handlers
 * that pass changes on to the client. set_client() moves the dialog to another client and brings
 * the quality radios, camera list and visibility bindings in line with it.
 * update_display_layouts() feeds in the current layout under the updating flag, which keeps the
 * resolution handlers from treating that as a user's choice. A camera change while one is in use
 * runs as detach, wait, attach, driven by status notifications and the webcam_switch_pending flag.
 */
#include "viewer/src/dialogs/vyx_preferences_dialog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/glib/connect.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/rt/task.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/weak_ref.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/base/translated_text.hpp"
#include "viewer/src/config/display_quality.hpp"
#include "viewer/src/config/settings_schemas.hpp"
#include "viewer/src/logging/log.hpp"
#include "viewer/src/widgets/dialog_client_bindings.hpp"
#include "viewer/src/widgets/dialog_handlers.hpp"
#include "vyx/devices.hpp"
#include "vyx/webcam.hpp"

namespace viewer::dialogs {
namespace {

namespace glib = corvanes::glib;
namespace rt = corvanes::rt;
using glib::Param;

constexpr auto kPreferencesDialogLog = logging::Target::viewer("viewer::preferences_dialog");
constexpr auto kImpLog = logging::Target::viewer("viewer::preferences_dialog::imp");

// The object-data key under which a resolution radio carries the display layout it stands for.
constexpr const char* kLayoutKey = "display-layout";
// Same head count, each head of the same size at the same place.
constexpr std::uint32_t kLayoutMatchFlags = 3;

struct FixedResolution {
  std::int32_t width;
  std::int32_t height;
};
// The fixed choices, in the order their radios are added to the box. Each becomes a layout with
// one primary head at 0,0.
constexpr FixedResolution kFixedResolutions[] = {{1920, 1080}, {1280, 720}, {1024, 768}, {800, 600}};

// The widget pointers come from the template and are not owned here. A new one also needs an entry
// in the table in class_init(), or it stays null.
struct PreferencesDialogPrivate {
  GtkNotebook* notebook = nullptr;
  GtkGrid* general_grid = nullptr;
  GtkCheckButton* streaming_metrics_checkbox = nullptr;
  GtkCheckButton* timezone_redirection_checkbox = nullptr;
  GtkCheckButton* redirect_smartcard_checkbox = nullptr;
  GtkCheckButton* preserve_audio_video_status_checkbox = nullptr;
  GtkGrid* webcam_grid = nullptr;
  GtkComboBoxText* webcam_combo_box = nullptr;
  GtkLabel* webcam_label = nullptr;
  GtkGrid* display_grid = nullptr;
  GtkBox* streaming_mode_box = nullptr;
  GtkRadioButton* quality_radio_button_smooth = nullptr;
  GtkRadioButton* quality_radio_button_sharp = nullptr;
  GtkCheckButton* high_color_accuracy_button = nullptr;
  GtkCheckButton* avsync_button = nullptr;
  GtkCheckButton* high_pixel_density_button = nullptr;
  GtkBox* resolution_box = nullptr;
  GtkRadioButton* adapt_auto_radio_button = nullptr;
  GtkRadioButton* current_resolution_radio_button = nullptr;
  GtkSeparator* resolution_separator = nullptr;
  GtkGrid* keyboard_grid = nullptr;
  GtkRadioButton* option_as_alt_radio_button = nullptr;
  GtkRadioButton* option_as_local_radio_button = nullptr;
  GtkRadioButton* command_as_control_radio_button = nullptr;
  GtkRadioButton* command_as_meta_radio_button = nullptr;
  GtkGrid* mouse_grid = nullptr;
  GtkCheckButton* control_click_checkbox = nullptr;

  // Filled once by add_resolution_buttons(). The radios belong to resolution_box; these are plain
  // pointers for walking over them.
  std::vector<GtkRadioButton*> fixed_resolution_radios;
  // The bound client and what is connected for it.
  widgets::DialogClientBindings bindings;
  // The choice last acted on, null before the first. It has to be kept apart from the radios,
  // because when a toggle handler runs they already show the new state and the previous choice
  // could not be told from them.
  GtkRadioButton* selected_resolution = nullptr;
  glib::Ref<GSettings> settings;
  // True while code, not the user, sets widgets. The resolution, pixel density and color accuracy
  // handlers return early on it; the others do not look at it.
  bool updating = false;
  bool fixed_resolutions_allowed = false;
  // The value the "high-pixel-density" property reports. on_high_pixel_density_toggled() compares
  // against it to notify on real changes only.
  bool high_pixel_density = false;
  // Set when a newly picked camera must wait for the old one to be released, and cleared when the
  // Available status starts the attach.
  bool webcam_switch_pending = false;
  VyxPreferencesDialog::WebcamAttachFailed webcam_attach_failed;
};

using PreferencesDialogDef = glib::ClassDef<VyxPreferencesDialog, VyxPreferencesDialogClass, PreferencesDialogPrivate>;

enum : guint { kPropHighPixelDensity = 1 };

// Takes an untyped pointer so that check and radio buttons both fit; the cast macro needs a
// GtkToggleButton.
bool active(gpointer button) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button)) != FALSE; }

// The radio holds its own reference to the layout. Attaching another one releases the previous, so
// this can be repeated on the same radio at each layout update.
void attach_layout(GtkRadioButton* radio, const vyx::DisplayLayout& layout) {
  g_object_set_data_full(G_OBJECT(radio), kLayoutKey, vyx_display_layout_ref(layout.raw()),
                         reinterpret_cast<GDestroyNotify>(vyx_display_layout_unref));
}

std::optional<vyx::DisplayLayout> attached_layout(GtkRadioButton* radio) {
  auto* raw = static_cast<VyxDisplayLayout*>(g_object_get_data(G_OBJECT(radio), kLayoutKey));
  if (!raw) return std::nullopt;
  // The extra reference goes to the returned object, which therefore stays valid even if the radio
  // is given another layout meanwhile.
  return vyx::DisplayLayout::adopt(vyx_display_layout_ref(raw));
}

// The default screen's resolution in dots per inch; an unset one (negative) gives 0.
std::uint32_t screen_dpi() {
  GdkScreen* screen = gdk_screen_get_default();
  const double dpi = screen ? gdk_screen_get_resolution(screen) : -1.0;
  // Clamping comes before the cast, since converting a negative double to an unsigned type is
  // undefined: -1 becomes 0, and 96 stays 96.
  return static_cast<std::uint32_t>(std::clamp(dpi, 0.0, 4294967295.0));
}

// Shows the camera list and its caption. Returning TRUE tells GBinding that the target value was
// set.
gboolean selectable_transform(GBinding*, const GValue* from, GValue* to, gpointer) {
  g_value_set_boolean(to, feature_status_selectable(vyx::FeatureStatus::from_raw(g_value_get_enum(from))));
  return TRUE;
}

// The exact opposite of the transform above, so the message label and the camera list are never
// both made visible by the same status.
gboolean unselectable_transform(GBinding*, const GValue* from, GValue* to, gpointer) {
  g_value_set_boolean(to, !feature_status_selectable(vyx::FeatureStatus::from_raw(g_value_get_enum(from))));
  return TRUE;
}

// Compares by the enum's order, not by named statuses as the two above do: Available and whatever
// is numbered above it show the button.
gboolean avsync_available_transform(GBinding*, const GValue* from, GValue* to, gpointer) {
  g_value_set_boolean(to, g_value_get_enum(from) >= vyx::FeatureStatus::Available);
  return TRUE;
}

// One-way, from source to widget. SYNC_CREATE applies the current value at once, so the widget is
// right before the first change of the property.
GBinding* bind_visible(gpointer source, const char* property, gpointer widget, GBindingTransformFunc transform) {
  return g_object_bind_property_full(source, property, widget, "visible", G_BINDING_SYNC_CREATE, transform, nullptr,
                                     nullptr, nullptr);
}

// The caption above the camera list ("Select Camera:"): the webcam grid's first row.
GtkWidget* webcam_caption(PreferencesDialogPrivate& p) { return gtk_grid_get_child_at(p.webcam_grid, 0, 0); }

// The message of a status in which no camera can be picked; other statuses leave the label.
void show_webcam_message(PreferencesDialogPrivate& p, const vyx::Webcam& webcam) {
  if (const char* text = webcam_status_message(webcam.status(), webcam.n_devices() > 0))
    gtk_label_set_text(p.webcam_label, text);
}

// The parameters are taken by value, so the coroutine frame owns them while it is suspended. It
// does not touch the dialog, which may therefore go away before the attach ends.
rt::Task<void> switch_webcam_task(vyx::Webcam webcam, vyx::NotificationStore store,
                                  VyxPreferencesDialog::WebcamAttachFailed report) {
  auto attached = co_await webcam.attach_future();
  if (attached) {
    logging::debug(kPreferencesDialogLog, "Webcam switch completed");
    co_return;
  }
  logging::warn(kPreferencesDialogLog, "Webcam switch failed");
  // The handler was copied when the switch started; one set later has no effect on this attempt.
  // An empty handler leaves only the log entry.
  if (report) report(attached.error(), store);
}

// Carries on a camera switch that on_webcam_selected() began. If the old camera was streaming, the
// path is Active, Attached (detach here), Available (attach here); if it was merely attached, only
// the last step is left for this function.
void on_webcam_status_changed(VyxPreferencesDialog* self, const vyx::Client& client) {
  PreferencesDialogPrivate& p = PreferencesDialogDef::priv(self);
  vyx::Webcam webcam = client.webcam();
  const vyx::FeatureStatus status = webcam.status();
  switch (status.value()) {
    case vyx::FeatureStatus::NotAvailable:
    case vyx::FeatureStatus::Busy:
    case vyx::FeatureStatus::Active:
      show_webcam_message(p, webcam);
      break;
    case vyx::FeatureStatus::Available:
      if (p.webcam_switch_pending) {
        // The flag is cleared before the attach starts, so that if it fails and the status is
        // Available again, no second attach follows by itself.
        p.webcam_switch_pending = false;
        rt::spawn_local(switch_webcam_task(webcam, client.notification_store(), p.webcam_attach_failed));
      }
      break;
    case vyx::FeatureStatus::Attached:
      // The flag stays: the Available status that follows re-attaches.
      if (p.webcam_switch_pending) webcam.detach();
      break;
    default:
      break;
  }
}

// Runs for a user's pick and also when update_webcam_list() selects a row. The id is stored first,
// so the choice is kept even when there is no client to apply it to.
void on_webcam_selected(VyxPreferencesDialog* self) {
  PreferencesDialogPrivate& p = PreferencesDialogDef::priv(self);
  const char* id_text = gtk_combo_box_get_active_id(GTK_COMBO_BOX(p.webcam_combo_box));
  // No row is selected, as after the list is emptied; the stored camera must survive that.
  if (!id_text) return;
  // A refused write changes nothing here.
  g_settings_set_string(p.settings.get(), "selected-webcam", id_text);
  gint64 id = 0;
  // The whole text has to be a decimal number that fits 32 bits, which makes the cast below
  // lossless.
  if (!g_ascii_string_to_signed(id_text, 10, G_MININT32, G_MAXINT32, &id, nullptr)) return;
  if (!p.bindings.client()) return;
  vyx::Webcam webcam = p.bindings.client()->webcam();
  // Ends the round trip: when the list is rebuilt and the current camera is selected again,
  // nothing is detached.
  if (webcam.device_id() == id) return;
  // The new id is set before the old camera is released, so the attach that follows Available
  // finds it in place.
  webcam.set_device_id(static_cast<std::int32_t>(id));
  switch (webcam.status().value()) {
    case vyx::FeatureStatus::Attached:
      // Raised before detach(), so a status change that arrives during the call already sees it.
      p.webcam_switch_pending = true;
      webcam.detach();
      break;
    // While streaming, nothing is detached. on_webcam_status_changed() does that once the status
    // falls back to Attached.
    case vyx::FeatureStatus::Active:
      p.webcam_switch_pending = true;
      break;
    // No camera is held in the remaining cases, so there is nothing to switch and the new id is
    // enough.
    default:
      break;
  }
}

// Applies a picked resolution. From automatic to 1280x720, for example, it turns adaptive mode off
// on the display and in the settings, stores (1280, 720) and requests that radio's layout. From
// one fixed size to another, the adaptive part is skipped.
void on_resolution_toggled(VyxPreferencesDialog* self, GtkRadioButton* radio) {
  PreferencesDialogPrivate& p = PreferencesDialogDef::priv(self);
  // A change of choice toggles two radios of the group, the one going off and the one coming on;
  // only the latter may act. The updating test keeps update_display_layouts() from sending back
  // the layout it was just given.
  if (p.updating || !active(radio) || !p.fixed_resolutions_allowed || !p.bindings.client() || !p.settings) return;
  const vyx::Display display = p.bindings.client()->display();
  const bool was_adaptive = p.selected_resolution == p.adapt_auto_radio_button;
  const bool adaptive = radio == p.adapt_auto_radio_button;
  if (was_adaptive != adaptive) {
    display.set_adaptive_resolution(adaptive);
    g_settings_set_boolean(p.settings.get(), "adaptive-resolution", adaptive);
  }
  p.selected_resolution = radio;
  // Automatic mode has no layout to store or request; the last fixed resolution stays in the
  // settings.
  if (adaptive) return;
  const auto layout = attached_layout(radio);
  // Only the first head gives the stored size, while the request below sends the whole layout.
  const auto head = layout ? layout->head(0) : std::nullopt;
  if (!head) {
    logging::warn(kPreferencesDialogLog, "Selected button without an associated display layout");
    return;
  }
  const vyx::Rect rect = head->rect();
  logging::info(kPreferencesDialogLog, "Selected resolution: {}x{}", rect.width, rect.height);
  // The format takes two unsigned 32-bit arguments through varargs, hence the casts. The settings
  // call takes over the floating variant.
  g_settings_set_value(p.settings.get(), "resolution",
                       g_variant_new("(uu)", static_cast<guint32>(rect.width), static_cast<guint32>(rect.height)));
  display.request_layout(*layout);
  // Leaving automatic mode for a fixed size makes the entry for the current resolution redundant,
  // so it is hidden, as update_display_layouts() does when a fixed size matches. Picking that
  // entry itself must not hide it.
  if (was_adaptive && radio != p.current_resolution_radio_button) {
    p.updating = true;
    gtk_widget_hide(GTK_WIDGET(p.current_resolution_radio_button));
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(radio), TRUE);
    p.updating = false;
  }
}

// Connected to the smooth radio alone, which toggles when it goes on and when it goes off: on
// stores 0, off stores 1. The setting is written even without a client.
void on_quality_toggled(VyxPreferencesDialog* self) {
  PreferencesDialogPrivate& p = PreferencesDialogDef::priv(self);
  g_settings_set_enum(p.settings.get(), "quality", active(p.quality_radio_button_smooth) ? 0 : 1);
  if (const auto& client = p.bindings.client()) client->display().set_quality(config::display_quality());
}

void on_high_pixel_density_toggled(VyxPreferencesDialog* self) {
  PreferencesDialogPrivate& p = PreferencesDialogDef::priv(self);
  // A value pushed in by update_display_layouts() is already in the field and is not announced as
  // a change.
  if (p.updating) return;
  const bool value = active(p.high_pixel_density_button);
  g_settings_set_boolean(p.settings.get(), "enable-high-pixel-density", value);
  const bool changed = p.high_pixel_density != value;
  p.high_pixel_density = value;
  // The property is declared with explicit notify, so listeners hear of a change only through this
  // call.
  if (changed) glib::Properties<VyxPreferencesDialog>::notify(self, kPropHighPixelDensity);
}

// Needs adapt_auto_radio_button from the template, because the new radios join its group. That
// makes them exclusive with the automatic choice and with one another.
void add_resolution_buttons(VyxPreferencesDialog* self) {
  PreferencesDialogPrivate& p = PreferencesDialogDef::priv(self);
  for (const FixedResolution& size : kFixedResolutions) {
    const auto head =
        vyx::DisplayHead::new_("primary", vyx::Rect::new_(0, 0, size.width, size.height), true, screen_dpi());
    const auto layout = vyx::DisplayLayout::new_({head});
    const std::string label = fmt::format("{}x{}", size.width, size.height);
    // Created from a group member, the new radio starts inactive, so adding the buttons leaves the
    // current choice alone.
    GtkWidget* radio = gtk_radio_button_new_with_label_from_widget(p.adapt_auto_radio_button, label.c_str());
    attach_layout(GTK_RADIO_BUTTON(radio), layout);
    glib::connect(radio, "toggled", self, [self, radio] { on_resolution_toggled(self, GTK_RADIO_BUTTON(radio)); });
    gtk_widget_show(radio);
    gtk_container_add(GTK_CONTAINER(p.resolution_box), radio);
    p.fixed_resolution_radios.push_back(GTK_RADIO_BUTTON(radio));
  }
}

// Runs on whatever response the dialog emits; the response id is not looked at. The dialog is
// hidden, not destroyed, and can be shown again.
void on_close(VyxPreferencesDialog* self) {
  // The handlers and bindings stay until the next binding.
  PreferencesDialogDef::priv(self).bindings.release_client();
  gtk_widget_hide(GTK_WIDGET(self));
}

// Runs once the template is in place. The order matters: settings, then their bindings, then the
// handlers, then the radios that are added by code.
void preferences_dialog_constructed(GObject* object) noexcept {
  PreferencesDialogDef::parent_class()->constructed(object);
  auto* self = reinterpret_cast<VyxPreferencesDialog*>(object);
  PreferencesDialogPrivate& p = PreferencesDialogDef::priv(self);

  // The settings bindings come first, so that building the dialog runs none of the handlers.
  p.settings = glib::open_settings(config::kStateConnectionSchema);
  // The default bind mode works both ways: a click writes the key, and a change of the key made
  // elsewhere moves the button and so runs its handler. It also makes a button insensitive while
  // its key is not writable.
  const std::pair<const char*, GtkCheckButton*> bound[] = {
      {"enable-metrics-in-toolbar", p.streaming_metrics_checkbox},
      {"enable-timezone-redirection", p.timezone_redirection_checkbox},
      {"enable-high-color-accuracy", p.high_color_accuracy_button},
      {"enable-high-pixel-density", p.high_pixel_density_button},
      {"accurate-audio-video-sync", p.avsync_button},
      {"enable-smartcard-redirection", p.redirect_smartcard_checkbox},
      {"preserve-audio-video-status", p.preserve_audio_video_status_checkbox},
  };
  for (const auto& [key, button] : bound)
    g_settings_bind(p.settings.get(), key, button, "active", G_SETTINGS_BIND_DEFAULT);

  widgets::install_hide_on_delete(GTK_WIDGET(self));
  glib::connect(self, "response", self, [self](int) { on_close(self); });

  // The binding above already stores the value. This handler and the smartcard, color accuracy and
  // sync ones below only pass it on to the client, and without a client they do nothing.
  glib::connect(p.timezone_redirection_checkbox, "toggled", self, [self] {
    PreferencesDialogPrivate& q = PreferencesDialogDef::priv(self);
    if (const auto& client = q.bindings.client())
      client->timezone().set_enable_timezone_redirection(active(q.timezone_redirection_checkbox));
  });
  glib::connect(p.redirect_smartcard_checkbox, "toggled", self, [self] {
    PreferencesDialogPrivate& q = PreferencesDialogDef::priv(self);
    if (!q.bindings.client()) return;
    const vyx::Smartcard smartcard = q.bindings.client()->smartcard();
    if (active(q.redirect_smartcard_checkbox)) {
      smartcard.attach();
    } else {
      smartcard.detach();
    }
  });
  glib::connect(p.quality_radio_button_smooth, "toggled", self, [self] { on_quality_toggled(self); });
  glib::connect(p.high_color_accuracy_button, "toggled", self, [self] {
    PreferencesDialogPrivate& q = PreferencesDialogDef::priv(self);
    if (q.updating || !q.bindings.client()) return;
    const vyx::Display display = q.bindings.client()->display();
    // A display that cannot be reconfigured gets no request; set_client() hides the button in that
    // case.
    if (display.supports_reconfigure()) display.request_configuration(active(q.high_color_accuracy_button));
  });
  glib::connect(p.avsync_button, "toggled", self, [self] {
    PreferencesDialogPrivate& q = PreferencesDialogDef::priv(self);
    if (const auto& client = q.bindings.client()) client->set_enable_enhanced_avsync(active(q.avsync_button));
  });
  glib::connect(p.high_pixel_density_button, "toggled", self, [self] { on_high_pixel_density_toggled(self); });
  for (GtkRadioButton* radio : {p.adapt_auto_radio_button, p.current_resolution_radio_button})
    glib::connect(radio, "toggled", self, [self, radio] { on_resolution_toggled(self, radio); });

  add_resolution_buttons(self);

  // Listens to the id and not to the row number, since the id is what the handler reads and
  // stores.
  glib::connect(p.webcam_combo_box, "notify::active-id", self, [self](GParamSpec*) { on_webcam_selected(self); });

  // Only the general page shows; the rest stays bound and wired.
  gtk_notebook_set_show_tabs(p.notebook, FALSE);
  for (GtkWidget* hidden : {GTK_WIDGET(p.timezone_redirection_checkbox), GTK_WIDGET(p.redirect_smartcard_checkbox),
                            GTK_WIDGET(p.display_grid), GTK_WIDGET(p.streaming_mode_box), GTK_WIDGET(p.resolution_box)})
    gtk_widget_hide(hidden);
}

// GObject may run dispose more than once, so this has to stand repetition. It drops the client
// before the parent class takes the widgets apart.
void preferences_dialog_dispose(GObject* object) noexcept {
  auto* self = reinterpret_cast<VyxPreferencesDialog*>(object);
  logging::debug(kImpLog, "Disposing preference dialog");
  // The second argument keeps set_client() from rebuilding the camera list in a dialog that is
  // going away.
  self->set_client(std::nullopt, true);
  PreferencesDialogDef::parent_class()->dispose(object);
}

void class_init(VyxPreferencesDialogClass* klass) {
  base::class_setup::require_gtk();
  G_OBJECT_CLASS(klass)->constructed = preferences_dialog_constructed;
  G_OBJECT_CLASS(klass)->dispose = preferences_dialog_dispose;
  // Readable only: code outside learns of the user's choice here, and passes a value in through
  // update_display_layouts().
  base::class_setup::install_properties<VyxPreferencesDialog>(
      klass, {
                 {glib::bool_param("high-pixel-density", false, Param::readable | Param::explicit_notify),
                  [](VyxPreferencesDialog* self, GValue* v) {
                    g_value_set_boolean(v, PreferencesDialogDef::priv(self).high_pixel_density);
                  }},
             });
  // Each name must match a widget id in the template, and each member's type must fit that widget.
  glib::set_template<PreferencesDialogDef>(
      GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/preferences_dialog.ui",
      {{"notebook", &PreferencesDialogPrivate::notebook},
       {"general_grid", &PreferencesDialogPrivate::general_grid},
       {"streaming_metrics_checkbox", &PreferencesDialogPrivate::streaming_metrics_checkbox},
       {"timezone_redirection_checkbox", &PreferencesDialogPrivate::timezone_redirection_checkbox},
       {"redirect_smartcard_checkbox", &PreferencesDialogPrivate::redirect_smartcard_checkbox},
       {"preserve_audio_video_status_checkbox", &PreferencesDialogPrivate::preserve_audio_video_status_checkbox},
       {"webcam_grid", &PreferencesDialogPrivate::webcam_grid},
       {"webcam_combo_box", &PreferencesDialogPrivate::webcam_combo_box},
       {"webcam_label", &PreferencesDialogPrivate::webcam_label},
       {"display_grid", &PreferencesDialogPrivate::display_grid},
       {"streaming_mode_box", &PreferencesDialogPrivate::streaming_mode_box},
       {"quality_radio_button_smooth", &PreferencesDialogPrivate::quality_radio_button_smooth},
       {"quality_radio_button_sharp", &PreferencesDialogPrivate::quality_radio_button_sharp},
       {"high_color_accuracy_button", &PreferencesDialogPrivate::high_color_accuracy_button},
       {"avsync_button", &PreferencesDialogPrivate::avsync_button},
       {"high_pixel_density_button", &PreferencesDialogPrivate::high_pixel_density_button},
       {"resolution_box", &PreferencesDialogPrivate::resolution_box},
       {"adapt_auto_radio_button", &PreferencesDialogPrivate::adapt_auto_radio_button},
       {"current_resolution_radio_button", &PreferencesDialogPrivate::current_resolution_radio_button},
       {"resolution_separator", &PreferencesDialogPrivate::resolution_separator},
       {"keyboard_grid", &PreferencesDialogPrivate::keyboard_grid},
       {"option_as_alt_radio_button", &PreferencesDialogPrivate::option_as_alt_radio_button},
       {"option_as_local_radio_button", &PreferencesDialogPrivate::option_as_local_radio_button},
       {"command_as_control_radio_button", &PreferencesDialogPrivate::command_as_control_radio_button},
       {"command_as_meta_radio_button", &PreferencesDialogPrivate::command_as_meta_radio_button},
       {"mouse_grid", &PreferencesDialogPrivate::mouse_grid},
       {"control_click_checkbox", &PreferencesDialogPrivate::control_click_checkbox}});
}

// Has to come first in an instance's life: preferences_dialog_constructed() uses the template's
// widgets without checking them for null.
void instance_init(VyxPreferencesDialog* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

}  // namespace

// The three statuses ruled out are exactly those for which webcam_status_message() has a text.
// Keep the two in step, or the label would show without a fitting message.
bool feature_status_selectable(vyx::FeatureStatus status) noexcept {
  return status != vyx::FeatureStatus::NotAvailable && status != vyx::FeatureStatus::Busy &&
         status != vyx::FeatureStatus::Active;
}

const char* webcam_status_message(vyx::FeatureStatus status, bool has_devices) {
  switch (status.value()) {
    case vyx::FeatureStatus::NotAvailable:
      // The same status has two causes: with a camera plugged in the server side is named, without
      // one the missing camera is.
      return has_devices ? base::translate("Webcam redirection feature disabled on the server")
                         : base::translate("There are no cameras plugged in");
    case vyx::FeatureStatus::Busy:
      return base::translate(
          "You cannot share any camera: another user is already sharing a camera within the session");
    case vyx::FeatureStatus::Active:
      return base::translate("The selected camera cannot be changed while the streaming is active");
    default:
      // Null means there is nothing to say, and show_webcam_message() then keeps the old text,
      // which the visibility binding hides.
      return nullptr;
  }
}

// "use-header-bar" is a construct-only property of GtkDialog, so it has to be given here and
// cannot be set afterwards.
corvanes::glib::Ref<VyxPreferencesDialog> VyxPreferencesDialog::create() {
  return corvanes::glib::new_object<VyxPreferencesDialog>(vyx_preferences_dialog_get_type(), "use-header-bar", 1);
}

// Passing no client unbinds the current one. The lambda captures by reference, so it is valid only
// while this call runs.
void VyxPreferencesDialog::set_client(const std::optional<vyx::Client>& client, bool disposing) {
  PreferencesDialogPrivate& p = PreferencesDialogDef::priv(this);
  p.bindings.bind(client, [&](const vyx::Client& c, widgets::DialogClientBindings::Lists& fresh) {
    // update_webcam_list() takes the client from the bindings and not from c, so the bindings must
    // hold the new one by this point.
    if (!disposing) update_webcam_list();
    const vyx::Display display = c.display();
    // A display without a known quality ends up on the sharp radio, like one in another mode than
    // smooth.
    const auto quality = display.quality();
    // Switching the smooth radio runs its toggle handler as a click would.
    if (quality && quality->mode() == vyx::DisplayQualityMode::Smooth) {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p.quality_radio_button_smooth), TRUE);
    } else {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p.quality_radio_button_sharp), TRUE);
    }

    const vyx::Webcam webcam = c.webcam();
    fresh.add_binding(g_object_bind_property(display.object(), "supports-reconfigure", p.high_color_accuracy_button,
                                             "visible", G_BINDING_SYNC_CREATE));
    fresh.add_binding(bind_visible(webcam.object(), "status", p.webcam_combo_box, selectable_transform));
    // The caption is found by its grid position, so it may be null if the template has nothing in
    // that cell.
    if (GtkWidget* caption = webcam_caption(p))
      fresh.add_binding(bind_visible(webcam.object(), "status", caption, selectable_transform));
    fresh.add_binding(bind_visible(webcam.object(), "status", p.webcam_label, unselectable_transform));
    fresh.add_binding(bind_visible(c.audio().object(), "avsync-status", p.avsync_button, avsync_available_transform));
    // The status signal fires on changes only, so the message for the status the client already
    // has is set here.
    show_webcam_message(p, webcam);

    fresh.connect(webcam.object(), "device-list-updated", this, [self = this] { self->update_webcam_list(); });
    // The handler holds the client weakly: a strong reference would keep the client alive for as
    // long as the connection exists. It is locked for the length of one call.
    glib::WeakRef<GObject> weak_client(G_OBJECT(c.raw()));
    fresh.connect(webcam.object(), "notify::status", this, [self = this, weak_client](GParamSpec*) {
      auto held = weak_client.lock();
      if (!held) return;
      on_webcam_status_changed(self,
                               vyx::Client(glib::Ref<VyxClient>::retain(reinterpret_cast<VyxClient*>(held.get()))));
    });
  });
  // Without a client the camera list is emptied.
  if (!client && !disposing) update_webcam_list();
}

// Shows the state given by the caller without acting on it. The updating flag spans the whole
// function, and selected_resolution is set here by hand because the toggle handler, which would do
// it, returns early.
void VyxPreferencesDialog::update_display_layouts(bool fixed_resolutions_allowed, bool adaptive,
                                                  bool high_pixel_density, const vyx::DisplayLayout& layout) {
  PreferencesDialogPrivate& p = PreferencesDialogDef::priv(this);
  p.updating = true;
  p.fixed_resolutions_allowed = fixed_resolutions_allowed;
  p.high_pixel_density = high_pixel_density;
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p.high_pixel_density_button), high_pixel_density);

  const std::uint32_t n_heads = layout.n_heads();
  // With no heads, the current entry keeps its earlier label and layout, but the choice of radio
  // below still takes place.
  if (n_heads == 0) {
    logging::warn(kPreferencesDialogLog, "No heads on display layout");
  } else {
    // Two 1920×1080 heads side by side give "3840×1080 - Current", an empty line, then "1920×1080
    // @0,0 - Display 1" and "1920×1080 @1920,0 - Display 2".
    const vyx::Rect bounds = layout.bounding_rect();
    std::string label = fmt::format("{}×{} - {}", bounds.width, bounds.height, base::translate("Current"));
    if (n_heads > 1) {
      std::vector<std::string> lines;
      for (std::uint32_t i = 0; i < n_heads; ++i) {
        const auto head = layout.head(i);
        // A skipped head leaves its number out: the label counts positions in the layout, not
        // lines.
        if (!head) continue;
        const vyx::Rect r = head->rect();
        lines.push_back(
            fmt::format("{}×{} @{},{} - {} {}", r.width, r.height, r.x, r.y, base::translate("Display"), i + 1));
      }
      label = fmt::format("{}\n\n{}", label, fmt::join(lines, "\n"));
    }
    // An earlier match with a fixed size may have hidden this entry, so it is shown again before
    // the matching below decides anew.
    gtk_widget_show(GTK_WIDGET(p.current_resolution_radio_button));
    gtk_button_set_label(GTK_BUTTON(p.current_resolution_radio_button), label.c_str());
    attach_layout(p.current_resolution_radio_button, layout);
  }

  gtk_widget_set_visible(GTK_WIDGET(p.resolution_separator), fixed_resolutions_allowed);
  for (GtkRadioButton* radio : p.fixed_resolution_radios)
    gtk_widget_set_visible(GTK_WIDGET(radio), fixed_resolutions_allowed);

  // Adaptive mode wins, then a fixed size that matches the layout, then the current entry. With
  // 1280x720 on one head at 0,0 and fixed sizes allowed, that radio is chosen; 1300x720 matches
  // none and stays on the current entry.
  GtkRadioButton* chosen = p.current_resolution_radio_button;
  if (adaptive) {
    chosen = p.adapt_auto_radio_button;
  } else if (fixed_resolutions_allowed) {
    for (GtkRadioButton* radio : p.fixed_resolution_radios) {
      const auto attached = attached_layout(radio);
      if (!attached) {
        logging::warn(kPreferencesDialogLog, "There is a button without an associated display layout");
        continue;
      }
      if (attached->matches(layout, kLayoutMatchFlags)) {
        chosen = radio;
        // The fixed radio already names this resolution, so a second entry for it would be a
        // duplicate.
        gtk_widget_hide(GTK_WIDGET(p.current_resolution_radio_button));
        break;
      }
    }
  }
  p.selected_resolution = chosen;
  // This toggles radios and so runs on_resolution_toggled(); the flag may be lowered only
  // afterwards.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(chosen), TRUE);
  p.updating = false;
}

bool VyxPreferencesDialog::high_pixel_density() const {
  // g_object_get() writes a gboolean, which is wider than a C++ bool, so the value needs a
  // variable of that type.
  gboolean value = FALSE;
  g_object_get(const_cast<VyxPreferencesDialog*>(this), "high-pixel-density", &value, nullptr);
  return value != FALSE;
}

// Rebuilds the list from the client's devices and selects the camera in use. With ids 4 and 7 and
// 7 in use, row 1 is selected and the handler leaves the camera alone. If 9 is in use, row 0 is
// selected and the handler switches to 4.
void VyxPreferencesDialog::update_webcam_list() {
  PreferencesDialogPrivate& p = PreferencesDialogDef::priv(this);
  gtk_combo_box_text_remove_all(p.webcam_combo_box);
  // Without a client the list stays empty, with no row selected.
  if (!p.bindings.client()) return;
  const vyx::Webcam webcam = p.bindings.client()->webcam();
  const std::uint32_t n = webcam.n_devices();
  const std::int32_t current = webcam.device_id();
  // The first row is the fallback; -1 selects nothing when there are no devices.
  int chosen = n > 0 ? 0 : -1;
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto device = webcam.device(i);
    // A device that cannot be read still gets a row, so that row numbers stay equal to device
    // indexes. Its id is a filler 0, which is why the match below also asks for the device.
    const std::int32_t id = device ? device->id() : 0;
    const auto name = device ? device->name() : std::nullopt;
    const std::string id_text = std::to_string(id);
    gtk_combo_box_text_append(p.webcam_combo_box, id_text.c_str(),
                              name ? name->c_str() : base::translate("Unknown Webcam"));
    if (device && id == current) chosen = static_cast<int>(i);
  }
  // Selecting runs the selection handler.
  gtk_combo_box_set_active(GTK_COMBO_BOX(p.webcam_combo_box), chosen);
  gtk_widget_set_sensitive(GTK_WIDGET(p.webcam_combo_box), n > 0);
}

std::optional<vyx::Client> VyxPreferencesDialog::client() const {
  return PreferencesDialogDef::priv(this).bindings.client();
}

// Refers to the dialog's own set, so the reference must not outlive the dialog.
const corvanes::glib::ConnectionSet& VyxPreferencesDialog::client_connections() const {
  return PreferencesDialogDef::priv(this).bindings.current();
}

// Replaces the earlier handler; an empty one turns reporting off. It takes effect from the next
// switch that starts.
void VyxPreferencesDialog::set_webcam_attach_failed_handler(WebcamAttachFailed handler) {
  PreferencesDialogDef::priv(this).webcam_attach_failed = std::move(handler);
}

// The static id lets the type be registered on the first call and reused afterwards; GObject does
// not accept the same type name twice.
GType vyx_preferences_dialog_get_type() {
  static glib::TypeId id;
  return id.get([] {
    return PreferencesDialogDef::register_type({"VyxPreferencesDialog", GTK_TYPE_DIALOG, class_init, instance_init});
  });
}

}  // namespace viewer::dialogs
