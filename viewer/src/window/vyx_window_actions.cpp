// The streaming window's actions, their enabling, the toolbar and the keyboard grab.
#include <gtk/gtk.h>

#include <cstdint>
#include <string>
#include <utility>

#include "common/fatal.hpp"
#include "common/glib/actions.hpp"
#include "common/glib/connect.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/rt/task.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"
#include "viewer/src/base/translated_text.hpp"
#include "viewer/src/config/grab_keyboard_mode.hpp"
#include "viewer/src/connection/disconnect_confirmation.hpp"
#include "viewer/src/dialogs/vyx_preferences_dialog.hpp"
#include "viewer/src/dialogs/vyx_streaming_metrics_dialog.hpp"
#include "viewer/src/logging/log.hpp"
#include "viewer/src/session/notification_support.hpp"
#include "viewer/src/session/screenshot.hpp"
#include "viewer/src/session/vyx_filestorage_dialog.hpp"
#include "viewer/src/window/vyx_window.hpp"
#include "viewer/src/window/vyx_window_private.hpp"
#include "vyx/notification.hpp"

namespace viewer::window {

namespace glib = corvanes::glib;
namespace rt = corvanes::rt;

namespace {

using detail::kImpLog;
using detail::kLog;
using detail::priv;
using detail::Private;

// The accessible name of `button`: its tooltip's words, while it has a tooltip.
void name_after_tooltip(GtkWidget* button) {
  // GTK hands out a new copy of the tooltip, so the Unique owner frees it on return. With a
  // missing or empty tooltip the button keeps the accessible name it had.
  glib::Unique<gchar> tooltip(gtk_widget_get_tooltip_text(button));
  if (tooltip && *tooltip) atk_object_set_name(gtk_widget_get_accessible(button), tooltip.get());
}

// One set of hooks serves every window. It is built on first use and returned by mutable
// reference, so set_application_dialogs replaces what the notifications and collaborators actions
// read on their next activation.
ApplicationDialogs& application_dialogs() {
  static ApplicationDialogs dialogs;
  return dialogs;
}

// Playback, microphone or webcam can be switched: neither NotAvailable nor Busy.
bool device_usable(vyx::FeatureStatus status) {
  return status != vyx::FeatureStatus::NotAvailable && status != vyx::FeatureStatus::Busy;
}

// Attaching already counts as open, while Available alone does not. action_enabling uses this to
// decide whether the file storage action can be activated.
bool filestorage_open(vyx::FeatureStatus status) {
  return status == vyx::FeatureStatus::Attaching || status == vyx::FeatureStatus::Attached ||
         status == vyx::FeatureStatus::Active;
}

// Empty both when the window has no viewer and when the viewer has no client. A value therefore
// also proves that connection_viewer() was not null, which the handlers run through with_client
// rely on.
std::optional<vyx::Client> client_of(VyxWindow* self) {
  auto* viewer = self->connection_viewer();
  if (!viewer) return std::nullopt;
  return viewer->client();
}

// An action with no state, or with one that is not boolean, reads as false. The name itself must
// exist, because lookup_simple_action ends in a fatal error for an unknown one.
bool action_state(VyxWindow* self, const char* name) {
  glib::Unique<GVariant> state(g_action_get_state(G_ACTION(self->lookup_simple_action(name))));
  return state && g_variant_is_of_type(state.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(state.get());
}

// ---- Dialogs ---------------------------------------------------------------------------------

void open_streaming_metrics(VyxWindow* self, const vyx::Client& client) {
  // The second callback captures the client by reference, so it is valid only while this call runs
  // and must not be kept for later use.
  priv(self).streaming_metrics_dialog.open(
      GTK_WINDOW(self), [] { return dialogs::VyxStreamingMetricsDialog::create(); },
      [&](dialogs::VyxStreamingMetricsDialog* dialog) { dialog->set_client(client); });
}

void open_filestorage(VyxWindow* self, const vyx::Client& client) {
  priv(self).filestorage_dialog.open(
      GTK_WINDOW(self), [] { return session::VyxFilestorageDialog::create(); },
      [&](session::VyxFilestorageDialog* dialog) { dialog->set_client(client); });
}

void open_preferences(VyxWindow* self, const vyx::Client& client) {
  vyx::Display display = client.display();
  std::optional<vyx::DisplayLayout> layout = display.layout();
  // Without a layout there is nothing to fill the dialog with, so the action ends before a dialog
  // is created or shown.
  if (!layout) return;
  Private& p = priv(self);
  auto* viewer = self->connection_viewer();
  p.preferences_dialog.open(
      GTK_WINDOW(self),
      [viewer] {
        auto dialog = dialogs::VyxPreferencesDialog::create();
        glib::WeakRef<connection::VyxConnectionViewer> weak_viewer(viewer);
        // The handler can outlive the viewer, hence the weak reference and the lock on each
        // change. The dialog is captured as a plain pointer because the handler is connected to
        // that same dialog; a strong reference there would make the dialog keep itself alive.
        glib::connect(dialog, "notify::high-pixel-density", dialog, [weak_viewer, d = dialog.get()](GParamSpec*) {
          if (auto viewer = weak_viewer.lock()) viewer->set_high_pixel_density(d->high_pixel_density());
        });
        // An attach started from the dialog reports its failure through the same function as one
        // started from the toolbar, so both give the user the same words.
        dialog->set_webcam_attach_failed_handler([](const vyx::Error& error, const vyx::NotificationStore& store) {
          detail::notify_webcam_attach_failed(store, error);
        });
        return dialog;
      },
      [&](dialogs::VyxPreferencesDialog* dialog) {
        dialog->set_client(client);
        // The first argument is true in single-window mode, and a missing viewer counts as that,
        // with high pixel density off. on_display_config_changed makes the matching call when the
        // session's display changes while the dialog is open.
        dialog->update_display_layouts(!(viewer && viewer->multi_monitor()), display.adaptive_resolution(),
                                       viewer && viewer->high_pixel_density(), *layout);
      });
}

// ---- Disconnect --------------------------------------------------------------------------------

void disconnect(VyxWindow* self, const vyx::Client& client) {
  // Only a configuration that explicitly sets prompt_reconnect to false leads to the confirmation
  // dialog. A true or unset value, or a missing configuration, disconnects at once.
  if (detail::prompt_reconnect_configured(self)) {
    client.disconnect();
    return;
  }
  GtkWidget* dialog = connection::new_disconnect_confirmation_dialog(GTK_WINDOW(self));
  // Taken before the dialog runs, because gtk_dialog_run spins a nested main loop in which the
  // window, and the dialog with it, can be destroyed. The raw pointer could not be tested
  // afterwards.
  glib::WeakRef<GtkWidget> weak_dialog(dialog);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  // The dialog is destroyed with its window; a window closed meanwhile is left alone.
  if (auto alive = weak_dialog.lock()) gtk_widget_destroy(alive.get());
  // A dialog destroyed while it runs yields GTK_RESPONSE_NONE, so closing the window in the
  // meantime does not count as a yes. The client is still valid here because with_client holds it
  // for the whole call.
  if (response == GTK_RESPONSE_YES) client.disconnect();
}

// ---- Device toggles ------------------------------------------------------------------------------

void change_playback(VyxWindow*, GSimpleAction* action, GVariant* value, const vyx::Client& client) {
  // An action with its own change-state handler does not store the requested value by itself.
  // Without this call the buttons bound to the action would stay as they were.
  g_simple_action_set_state(action, value);
  // The action says whether sound plays and the client takes the opposite, whether it is muted: a
  // state of true becomes set_mute_playback(false).
  client.audio().set_mute_playback(!g_variant_get_boolean(value));
}

void change_microphone(VyxWindow* self, GSimpleAction* action, GVariant* value, const vyx::Client& client) {
  // The buttons' name first: a screen reader reads it when the new state makes them pressed.
  detail::update_microphone_button(self, g_variant_get_boolean(value));
  g_simple_action_set_state(action, value);
  client.audio().set_microphone_enabled(g_variant_get_boolean(value));
}

void change_webcam(VyxWindow*, GSimpleAction* action, GVariant* value, const vyx::Client& client) {
  // The state takes the requested value before the device has answered, since attaching finishes
  // later in a task of its own.
  g_simple_action_set_state(action, value);
  vyx::Webcam webcam = client.webcam();
  const vyx::FeatureStatus status = webcam.status();
  // The device's status, not the requested value, picks the direction: Available attaches,
  // Attached or Active detaches. Any other status, such as Attaching or Busy, starts nothing and
  // is only logged.
  if (status == vyx::FeatureStatus::Available) {
    rt::spawn_local(detail::attach_webcam_async(client));
  } else if (status == vyx::FeatureStatus::Attached || status == vyx::FeatureStatus::Active) {
    webcam.detach();
  } else {
    logging::warn(kLog, "Invalid webcam status ({})", status);
  }
}

// ---- The action table ----------------------------------------------------------------------------

// An action on the session's client: nothing without one.
template <void (*Activate)(VyxWindow*, const vyx::Client&)>
void with_client(VyxWindow* self, GVariant*) {
  // The optional keeps the client alive until the handler returns, even if the handler runs a
  // nested main loop as disconnect does. Passing the handler as a template argument leaves a plain
  // function that fits the constexpr action table.
  if (auto client = client_of(self)) Activate(self, *client);
}

template <void (*Change)(VyxWindow*, GSimpleAction*, GVariant*, const vyx::Client&)>
void change_with_client(VyxWindow* self, GSimpleAction* action, GVariant* value) {
  // With no client the change is dropped whole: the action keeps its old state, because only the
  // Change function stores the new one.
  if (auto client = client_of(self)) Change(self, action, value, *client);
}

void toggle_relative_mouse_position(VyxWindow* self, const vyx::Client&) {
  auto* viewer = self->connection_viewer();
  // The viewer needs no null test here, as with_client calls this only after client_of has found a
  // client through that viewer.
  viewer->set_uses_relative_mouse_position(!viewer->uses_relative_mouse_position());
}

// This only asks the window manager for fullscreen on the current monitor; it neither moves the
// window nor changes the session's layout, unlike fullscreen_on_layout.
void fullscreen_current_monitor(VyxWindow* self, const vyx::Client&) { gtk_window_fullscreen(GTK_WINDOW(self)); }
void fullscreen_selected_monitors(VyxWindow* self, const vyx::Client&) { detail::fullscreen_selected_monitors(self); }
void fullscreen_all_monitors(VyxWindow* self, const vyx::Client&) { detail::fullscreen_all_monitors(self); }

// Needs no client: a window whose session has gone still leaves fullscreen.
void on_leave_fullscreen(VyxWindow* self, GVariant*) { detail::leave_fullscreen(self); }

void control_alt_del(VyxWindow* self, const vyx::Client&) { detail::send_sas(self); }

void save_connection(VyxWindow* self, const vyx::Client&) { self->connection_viewer()->save_connection_file(); }

void save_screenshot(VyxWindow* self, const vyx::Client& client) {
  // The task can outlast this call, so it gets its own strong reference to the window instead of a
  // bare pointer.
  rt::spawn_local(session::screenshot::save_screenshot(client, glib::Ref<GtkWindow>::retain(GTK_WINDOW(self))));
}

void open_notifications(VyxWindow* self, const vyx::Client& client) {
  // The hook is optional; until set_application_dialogs supplies one, activating the action does
  // nothing.
  if (auto& open = application_dialogs().open_notifications)
    open(gtk_window_get_application(GTK_WINDOW(self)), GTK_WINDOW(self), client);
}

void open_collaborators(VyxWindow* self, const vyx::Client& client) {
  if (auto& open = application_dialogs().open_collaborators)
    open(gtk_window_get_application(GTK_WINDOW(self)), GTK_WINDOW(self), client);
}

// Names here must agree with the strings used by lookup_simple_action, action_enabling and
// write_toggle_choice. The entries "connection" and "view" have no handler and exist to be enabled
// or disabled. The three device entries have a boolean state and no activate function, so
// activation reaches them as a request to change that state.
constexpr glib::ActionEntry<VyxWindow*> kActions[] = {
    {"connection"},
    {"view"},
    {"streaming-metrics", with_client<open_streaming_metrics>},
    {"filestorage-dialog", with_client<open_filestorage>},
    {"relative-mouse-position", with_client<toggle_relative_mouse_position>},
    {"fullscreen-current-monitor", with_client<fullscreen_current_monitor>},
    {"fullscreen-selected-monitors", with_client<fullscreen_selected_monitors>},
    {"fullscreen-all-monitors", with_client<fullscreen_all_monitors>},
    {"leave-fullscreen", on_leave_fullscreen},
    {"control-alt-del", with_client<control_alt_del>},
    {"save-connection", with_client<save_connection>},
    {"save-screenshot", with_client<save_screenshot>},
    {"disconnect", with_client<disconnect>},
    {"notifications", with_client<open_notifications>},
    {"collaborators", with_client<open_collaborators>},
    {.name = "playback", .state = "true", .change_state = change_with_client<change_playback>},
    {.name = "microphone", .state = "false", .change_state = change_with_client<change_microphone>},
    {.name = "webcam", .state = "false", .change_state = change_with_client<change_webcam>},
    {"preferences-dialog", with_client<open_preferences>},
};

// Derived from the table at compile time, so the list of names cannot drift from the actions that
// are registered.
constexpr auto kActionNames = glib::action_names(kActions);

// ---- Toolbar ----------------------------------------------------------------------------------------

// Writes the device state a toolbar click selected to `key`, read back when the next session starts.
// A click that only follows the window's own change of the state is no choice and writes nothing.
void write_toggle_choice(VyxWindow* self, const char* action, const char* key) {
  if (priv(self).setting_device_states) return;
  glib::Unique<GVariant> state(g_action_get_state(G_ACTION(self->lookup_simple_action(action))));
  // An action without a state is stored as off.
  const bool on = state && g_variant_get_boolean(state.get());
  g_settings_set_boolean(priv(self).connection_settings.get(), key, on);
}

// ---- Statistics labels -----------------------------------------------------------------------

gboolean latency_to_label(GBinding*, const GValue* from, GValue* to, gpointer) {
  // Microseconds to whole milliseconds, truncated toward zero.
  g_value_set_string(to, base::translated_text("{} ms", g_value_get_int64(from) / 1000).c_str());
  // TRUE tells the binding that the conversion succeeded and the label may be set. A latency of
  // 16700 shows as 16 ms, and 999 as 0 ms.
  return TRUE;
}

// Reads an unsigned int, so the source property must have that type; the latency above is a signed
// 64-bit value instead.
gboolean fps_to_label(GBinding*, const GValue* from, GValue* to, gpointer) {
  g_value_set_string(to, base::translated_text("{} fps", g_value_get_uint(from)).c_str());
  return TRUE;
}

}  // namespace

// constinit guarantees initialization at compile time, so code that runs during static
// initialization elsewhere can already read the span. It points into kActionNames, which lives as
// long as the program.
constinit const std::span<const char* const> kWindowActions{kActionNames};

void set_application_dialogs(ApplicationDialogs dialogs) { application_dialogs() = std::move(dialogs); }

// Depends on its inputs alone and touches no widget; update_actions gathers the inputs and applies
// the result. With connected false every entry is false. Each name must belong to a registered
// action, or applying the table is fatal.
std::array<ActionEnabled, 21> action_enabling(const ActionInputs& in) {
  const bool c = in.connected;
  // Entering and leaving fullscreen exclude each other. For a connected window that is not
  // fullscreen, one monitor enables only "fullscreen-current-monitor"; with two, the selected and
  // all monitors variants are enabled as well.
  const bool windowed = c && !in.fullscreen;
  return {{
      {"connection", c},
      {"view", c},
      {"streaming-metrics", c},
      {"fullscreen-current-monitor", windowed},
      {"fullscreen-selected-monitors", windowed && in.monitors > 1},
      {"fullscreen-all-monitors", windowed && in.monitors > 1},
      {"leave-fullscreen", c && in.fullscreen},
      {"playback", c && device_usable(in.playback)},
      {"microphone", c && device_usable(in.recording)},
      {"relative-mouse-position", c && in.supports_relative_mouse},
      {"control-alt-del", c && in.keyboard == vyx::FeatureStatus::Active && in.sas == vyx::FeatureStatus::Active},
      {"filestorage-dialog", c && filestorage_open(in.filestorage)},
      {"webcam", c && device_usable(in.webcam)},
      {"save-connection", c},
      {"save-screenshot", c && in.screenshot_download == vyx::FeatureStatus::Active},
      {"disconnect", c},
      {"notifications", c},
      {"collaborators", c && in.has_collaborators},
      {"preferences-dialog", c && !in.kiosk},
      {"save-connection", false},
      {"relative-mouse-position", false},
  }};
}

namespace detail {

// Has to run before anything calls lookup_simple_action, directly or through update_actions,
// because a name not yet registered is fatal there.
void add_actions(VyxWindow* self) { glib::add_actions(G_ACTION_MAP(self), self, kActions); }

void connect_toolbar_handlers(VyxWindow* self) {
  Private& p = priv(self);
  glib::connect(p.connection_settings, "changed::enable-metrics-in-toolbar", self,
                [self](const char*) { self->update_titles(); });
  glib::connect(p.keyboard_settings, "changed::grab-keyboard-mode", self, [self](const char*) {
    Private& p = priv(self);
    // The "grab-all-keys" setting is applied at once only when the mode says that the setting
    // decides. The Fullscreen mode is handled by grab_keyboard_for_fullscreen instead.
    if (config::grab_keyboard_mode(p.keyboard_settings.get()) != config::GrabKeyboardMode::BySetting) return;
    if (auto client = client_of(self))
      client->keyboard().set_grab_all_keys(g_settings_get_boolean(p.keyboard_settings.get(), "grab-all-keys"));
  });

  // The microphone buttons' words change with their pressed state, before a screen reader hears
  // of the change: connected before anything asks for the buttons' accessible objects, whose own
  // "toggled" handlers announce the new state.
  for (GtkWidget* button : {p.microphone_button, p.fullscreen_microphone_button}) {
    glib::connect(button, "toggled", self, [self, button] {
      update_microphone_button(self, gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button)));
    });
  }
  // The microphone and webcam buttons say what they show in their tooltips (the device's
  // state): a screen reader hears the same words.
  for (GtkWidget* button :
       {p.microphone_button, p.fullscreen_microphone_button, p.webcam_button, p.fullscreen_webcam_button}) {
    glib::connect(button, "notify::tooltip-text", self, [button](GParamSpec*) { name_after_tooltip(button); });
  }
  // The metrics buttons read out the frame rate and latency that they show.
  const auto describe_metrics = [](GtkWidget* button, GtkWidget* fps, GtkWidget* latency) {
    // Captures the widget pointers by value because the closure outlives this function inside the
    // signal handlers. Labels of "60 fps" and "16 ms" give "60 fps, 16 ms"; when one is empty the
    // other stands alone without a comma.
    const auto update = [button, fps, latency] {
      std::string shown = gtk_label_get_text(GTK_LABEL(fps));
      const std::string delay = gtk_label_get_text(GTK_LABEL(latency));
      if (!shown.empty() && !delay.empty()) shown += ", ";
      shown += delay;
      atk_object_set_description(gtk_widget_get_accessible(button), shown.c_str());
    };
    for (GtkWidget* label : {fps, latency})
      glib::connect(label, "notify::label", button, [update](GParamSpec*) { update(); });
  };
  describe_metrics(p.metrics_button, p.fps_label, p.latency_label);
  describe_metrics(p.fullscreen_metrics_button, p.fullscreen_fps_label, p.fullscreen_latency_label);
  // Gives the microphone buttons their first icon and tooltip. It comes after the tooltip handlers
  // are connected, so that setting the tooltip also sets the buttons' accessible name.
  update_microphone_button(self);
  // "clicked" runs the button's action first (its class handler), so the action's state is
  // already the device state the click selected: the negation of the state before the click.
  for (GtkWidget* button : {p.microphone_button, p.fullscreen_microphone_button}) {
    glib::connect(button, "clicked", self,
                  [self](GtkWidget*) { write_toggle_choice(self, "microphone", "microphone-enabled"); });
  }
  for (GtkWidget* button : {p.webcam_button, p.fullscreen_webcam_button}) {
    // change_webcam stores the requested state before the attach has finished, so the choice is
    // written even if the attach fails later.
    glib::connect(button, "clicked", self,
                  [self](GtkWidget*) { write_toggle_choice(self, "webcam", "webcam-enabled"); });
  }
}

// Acts only in Fullscreen mode with "grab-all-keys" off: entering then grabs all keys and leaving
// releases them. When the setting is on, the grab is left untouched in both directions, so leaving
// fullscreen does not end it.
void grab_keyboard_for_fullscreen(VyxWindow* self, bool fullscreen) {
  Private& p = priv(self);
  auto client = client_of(self);
  if (!client) return;
  if (g_settings_get_boolean(p.keyboard_settings.get(), "grab-all-keys")) return;
  if (config::grab_keyboard_mode(p.keyboard_settings.get()) != config::GrabKeyboardMode::Fullscreen) return;
  client->keyboard().set_grab_all_keys(fullscreen);
}

// Tests the window state recorded in Private rather than asking GDK. While no state has been
// recorded the window counts as not fullscreen.
bool is_fullscreen(const Private& p) noexcept {
  return p.window_state && (*p.window_state & GDK_WINDOW_STATE_FULLSCREEN);
}

void leave_fullscreen(VyxWindow* self) {
  // fullscreen_on_layout sets this flag after moving a mapped window. It is cleared before the
  // request to leave, so that no earlier request to enter stays pending.
  priv(self).fullscreen_after_move = false;
  gtk_window_unfullscreen(GTK_WINDOW(self));
}

// Zero when there is no default display, which fails the "more than one monitor" tests just as a
// single monitor does.
int monitor_count() noexcept {
  GdkDisplay* display = gdk_display_get_default();
  return display ? gdk_display_get_n_monitors(display) : 0;
}

}  // namespace detail

// Recomputes every input on each call, so it must be called again after anything it reads has
// changed, as on_monitors_changed does for the monitor count. Without a client, the fields filled
// from the session keep their ActionInputs defaults.
void VyxWindow::update_actions() {
  Private& p = priv(this);
  ActionInputs in;
  in.monitors = detail::monitor_count();
  in.fullscreen = detail::is_fullscreen(p);
  in.kiosk = p.kiosk;
  if (auto client = client_of(this)) {
    const vyx::ClientStatus status = client->status();
    // A session still being set up counts as connected, so an action such as "disconnect" is
    // available before the connection is complete.
    in.connected = status == vyx::ClientStatus::Connecting || status == vyx::ClientStatus::Connected;
    in.supports_relative_mouse = client->pointer().supports_relative_mouse();
    in.filestorage = client->filestorage().status();
    vyx::Audio audio = client->audio();
    in.playback = audio.playback_status();
    in.recording = audio.recording_status();
    in.webcam = client->webcam().status();
    vyx::Keyboard keyboard = client->keyboard();
    in.keyboard = keyboard.keyboard_status();
    in.sas = keyboard.sas_status();
    in.screenshot_download = client->display().screenshot_download_status();
    in.has_collaborators = client->collaboration().has_collaborators();
  }
  for (const ActionEnabled& entry : action_enabling(in)) {
    g_simple_action_set_enabled(lookup_simple_action(entry.name), entry.enabled);
  }
}

// Callers use the result without a null test. A misspelt or unregistered name therefore stops
// here, with the name in the message, instead of failing later inside GIO.
GSimpleAction* VyxWindow::lookup_simple_action(const char* name) {
  GAction* action = g_action_map_lookup_action(G_ACTION_MAP(this), name);
  if (!action || !G_IS_SIMPLE_ACTION(action)) corvanes::fatal(fmt::format("missing action {}", name));
  return G_SIMPLE_ACTION(action);
}

void VyxWindow::setup_toolbar_handlers(const vyx::Client& client) {
  update_titles();
  Private& p = priv(this);
  gtk_widget_show(p.fullscreen_menu_button);
  detail::install_close_confirmation(this);
  // A later set-up replaces the statistics bindings of an earlier one.
  for (auto& binding : p.stats_bindings) g_binding_unbind(binding.get());
  // Each binding is unbound before its reference is dropped. Dropping the reference alone would
  // not end a binding, and the old session's statistics could go on writing to the labels.
  p.stats_bindings.clear();
  vyx::Stats stats = client.stats();
  for (GtkWidget* label : {p.latency_label, p.fullscreen_latency_label}) {
    // The window keeps its own reference because a GBinding can otherwise vanish with its source,
    // leaving a dangling pointer for the next set-up to unbind. G_BINDING_SYNC_CREATE fills the
    // label immediately rather than at the first change.
    p.stats_bindings.push_back(glib::Ref<GBinding>::retain(g_object_bind_property_full(
        stats.raw(), "latency", label, "label", G_BINDING_SYNC_CREATE, latency_to_label, nullptr, nullptr, nullptr)));
  }
  for (GtkWidget* label : {p.fps_label, p.fullscreen_fps_label}) {
    p.stats_bindings.push_back(glib::Ref<GBinding>::retain(g_object_bind_property_full(
        stats.raw(), "fps", label, "label", G_BINDING_SYNC_CREATE, fps_to_label, nullptr, nullptr, nullptr)));
  }
}

namespace detail {

bool metrics_in_toolbar_enabled(const VyxWindow* self) {
  Private& p = priv(self);
  // The order of the tests matters: viewer and settings are each checked before use, so the
  // function can be called before a session exists and then answers false.
  return p.connection_viewer && p.connection_viewer->client() && p.connection_settings &&
         g_settings_get_boolean(p.connection_settings.get(), "enable-metrics-in-toolbar");
}

void update_microphone_button(VyxWindow* self) { update_microphone_button(self, action_state(self, "microphone")); }

// Takes the state as an argument because change_microphone and the "toggled" handlers call it
// before the action's own state can be relied on. Both buttons are updated together, and the new
// tooltip passes on to their accessible names through the handler in connect_toolbar_handlers.
void update_microphone_button(VyxWindow* self, bool on) {
  Private& p = priv(self);
  const char* icon = on ? "glimra-icon-unmuted-symbolic" : "glimra-icon-muted-symbolic";
  const char* tooltip = on ? base::translate("Microphone enabled") : base::translate("Microphone disabled");
  for (GtkWidget* button : {p.microphone_button, p.fullscreen_microphone_button}) {
    gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON));
    gtk_widget_set_tooltip_text(button, tooltip);
  }
}

void send_sas(VyxWindow* self) {
  // Checks only that there is a client; the keyboard and SAS statuses are tested in
  // action_enabling, which governs the action and not this function.
  if (auto client = client_of(self)) client->keyboard().send_sas();
}

bool prompt_reconnect_configured(const VyxWindow* self) {
  auto* viewer = self->connection_viewer();
  if (!viewer) return true;
  const config::ConnectionConfig* config = viewer->config();
  if (!config) return true;
  // An unset field counts as true, the same answer as for a missing viewer or configuration.
  return config->fields.prompt_reconnect.value_or(true);
}

// Takes the client by value so that the coroutine frame owns it. A reference would dangle once the
// task suspends and change_webcam returns.
rt::Task<void> attach_webcam_async(vyx::Client client) {
  auto attached = co_await client.webcam().attach_future();
  if (attached) {
    logging::debug(kLog, "Webcam attach completed");
    co_return;
  }
  notify_webcam_attach_failed(client.notification_store(), attached.error());
}

// Only the four sharing errors named below reach the user as a notification. Any other error,
// including an unlisted value of the same kind, leaves the text null and is written to the log.
void notify_webcam_attach_failed(const vyx::NotificationStore& store, const vyx::Error& error) {
  const char* text = nullptr;
  if (const auto kind = error.kind<vyx::SharedDeviceError>()) {
    switch (kind->value()) {
      case vyx::SharedDeviceError::Reserved:
        text = base::translate("Camera sharing reserved by another client.");
        break;
      case vyx::SharedDeviceError::NotAvailable:
        text = base::translate("Local camera not available.");
        break;
      case vyx::SharedDeviceError::RemoteInUse:
        text = base::translate("Remote device in use, stop the remote application and retry.");
        break;
      case vyx::SharedDeviceError::TimedOut:
        text = base::translate("Unable to complete request, timeout");
        break;
      default:
        break;
    }
  }
  if (!text) {
    logging::warn(kLog, "Webcam attach failed: {}", error.message);
    return;
  }
  vyx::Notification notification = vyx::Notification::new_();
  notification.set_level(vyx::NotificationLevel::Warning);
  notification.set_persistent(false);
  notification.set_heading_text(base::translate("Webcam attach failed"));
  notification.set_text(text);
  // The action carries this notification's id as its target, so the button dismisses this one and
  // not another that is shown at the same time.
  const std::string action =
      session::detailed_action_name("notification.dismiss", g_variant_new_uint64(notification.id()));
  notification.set_primary_action(std::string_view(base::translate("Dismiss")), std::string_view(action));
  // Added last, when the level, texts and button are all in place.
  store.add_notification(notification);
}

}  // namespace detail

}  // namespace viewer::window
