/*
 * Takes a session target to a connected client and shows the stage reached on a stack of pages.
 * The target comes from the configuration or from the pre-session screens into connect_to_target,
 * which may first probe for QUIC and then runs a task that probes the endpoints and tries them in
 * order, with a new client for each. set_client swaps the attached client together with its signal
 * handlers and the tracking of the main window. The tasks hold the widget across their waits and
 * share its private data, so after a wait they check that it is not disposed and that their client
 * is still attached. A configuration has to be set before a connection can start.
 */
#include "viewer/src/connection/vyx_connection_viewer.hpp"

#include <charconv>
#include <string>
#include <utility>

#include "common/glib/connect.hpp"
#include "common/glib/properties.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/rt/future.hpp"
#include "common/glib/rt/task.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/value.hpp"
#include "common/glib/weak_ref.hpp"
#include "common/glib/widget_template.hpp"
#include "viewer/src/base/class_setup.hpp"
#include "viewer/src/base/task_error.hpp"
#include "viewer/src/base/translated_text.hpp"
#include "viewer/src/config/display_quality.hpp"
#include "viewer/src/config/grab_keyboard_mode.hpp"
#include "viewer/src/config/settings_schemas.hpp"
#include "viewer/src/connection/endpoint_list.hpp"
#include "viewer/src/connection/vyx_connection_form.hpp"
#include "viewer/src/connection/vyx_connection_viewer_private.hpp"
#include "viewer/src/connection/vyx_pre_session_viewer.hpp"
#include "viewer/src/logging/log.hpp"
#include "vyx/client.hpp"
#include "vyx/probe_endpoint.hpp"

namespace viewer::connection {
namespace {

namespace glib = corvanes::glib;
namespace rt = corvanes::rt;
using corvanes::Error;
using glib::Param;
using namespace detail;

// Handed unchanged to the two probes. The single QUIC probe gets a fifth of the endpoint probe's
// limit, and running out costs little there, because WebSocket is tried next.
constexpr std::uint32_t kQuicProbeTimeout = 1000;
constexpr std::uint32_t kEndpointProbeTimeout = 5000;

// Zero until class_init registers the signals. The emitters take an instance, and no instance
// exists before the class is initialised, so they find the ids filled in.
guint display_config_changed_signal = 0;
guint multi_monitor_lost_signal = 0;
guint reconnection_failed_signal = 0;

void notify(VyxConnectionViewer* self, guint prop) { glib::Properties<VyxConnectionViewer>::notify(self, prop); }

bool setting(GSettings* settings, const char* key) { return g_settings_get_boolean(settings, key) != FALSE; }

// ---- Client attachment -------------------------------------------------------------------------

glib::ConnectionSet connect_client(VyxConnectionViewer* self, const vyx::Client& client) {
  // The settings object is a temporary that lives to the end of this statement, long enough for
  // the read; the handler below captures just the resulting bool.
  const bool smartcard_wanted =
      setting(glib::open_settings(config::kStateConnectionSchema).get(), "enable-smartcard-redirection");
  glib::ConnectionSet bindings(glib::ConnectionSet::Hold::strong);
  vyx::Smartcard smartcard = client.smartcard();
  vyx::Display display = client.display();
  bindings.connect(smartcard.object(), "notify::status", self, [smartcard_wanted](GObject* sender, GParamSpec*) {
    // The value read at attachment decides, whatever the setting says now.
    vyx::Smartcard card(glib::Ref<VyxSmartcard>::retain(reinterpret_cast<VyxSmartcard*>(sender)));
    // Runs on every status change of the smart card, so a card that becomes available later in the
    // session is attached then. apply_device_settings makes the first attach call, before this
    // handler exists.
    if (card.status() != vyx::FeatureStatus::Available || !smartcard_wanted) return;
    logging::info(kImpLog, "Automatically attaching smartcard");
    card.attach();
  });
  bindings.connect(client.object(), "notify::status", self, [self](GParamSpec*) {
    // The attached client is looked up here instead of being captured. set_client empties p.client
    // while the old handlers are still connected, so a change arriving in that span finds no
    // client and is dropped.
    Private& p = Def::priv(self);
    if (p.client) on_client_status_changed(self, *p.client);
  });
  bindings.connect(display.object(), "notify::adaptive-resolution", self,
                   [self](GParamSpec*) { on_adaptive_resolution_changed(self); });
  bindings.connect(display.object(), "notify::layout", self, [self](GParamSpec*) { apply_display_config(self); });
  bindings.connect(display.object(), "layout-received", self,
                   [self](VyxDisplayLayout* layout) { on_layout_received(self, layout); });
  // The idle warning needs only the client that raised it.
  bindings.connect(client.object(), "idle-warning-notification", client.object(),
                   [](GObject* sender, GDateTime* deadline) {
                     VyxConnectionViewer::on_idle_warning(
                         vyx::Client(glib::Ref<VyxClient>::retain(reinterpret_cast<VyxClient*>(sender))), deadline);
                   });
  // Readiness of the display switches the window tracking both ways: ready starts following the
  // main window, not ready stops it. set_client also stops it, so a new client starts out
  // untracked.
  bindings.connect(display.object(), "notify::ready", self, [self](GParamSpec*) {
    Private& p = Def::priv(self);
    if (p.client) register_display_stream_tracker(self, p.client->display().ready());
  });
  return bindings;
}

// GObject may run dispose more than once. A second pass does no harm: the cancellable is already
// cancelled, and set_client with neither an old nor a new client sends no notification.
void connection_viewer_dispose(GObject* object) noexcept {
  auto* self = reinterpret_cast<VyxConnectionViewer*>(object);
  Private& p = Def::priv(self);
  logging::debug(kImpLog, "Disposing connection viewer");
  // Set before set_client runs, because set_client and register_display_stream_tracker read it to
  // refuse new handlers while the widget is going away.
  p.disposed = true;
  // Pending waits of the road end now; their tasks see the widget gone and touch nothing.
  if (p.cancellable) g_cancellable_cancel(p.cancellable.get());
  self->set_client(std::nullopt);
  Def::parent_class()->dispose(object);
}

void on_session_target_available(VyxConnectionViewer* self, VyxSessionTarget* target) {
  Private& p = Def::priv(self);
  if (!target) return;
  // Has to come before connect_to_target, which reads the host, the ports and the transport choice
  // from the configuration; the other way round the attempt would use values from before the
  // sign-in.
  if (p.config) reinterpret_cast<VyxPreSessionViewer*>(p.pre_session_viewer)->store_into_config(*p.config);
  self->connect_to_target(vyx::SessionTarget::retain(target));
}

void connection_viewer_constructed(GObject* object) noexcept {
  Def::parent_class()->constructed(object);
  auto* self = reinterpret_cast<VyxConnectionViewer*>(object);
  Private& p = Def::priv(self);
  // One cancellable serves the widget's whole life. It is created here, ahead of the handlers
  // below, so a connection started from one of them has it to wait on.
  p.cancellable = glib::Ref<GCancellable>::adopt(g_cancellable_new());
  // A new size or scale asks for a layout that fits the widget.
  auto layout_request = [self] {
    // The client is looked up at each call, so the same two handlers serve whichever client is
    // attached at the time and do nothing while there is none.
    Private& p = Def::priv(self);
    if (p.client) request_window_layout(self, p.client->display(), p.requests_layout);
  };
  glib::connect(p.stack, "size-allocate", self, [layout_request](GtkAllocation*) { layout_request(); });
  // Each new view of the remote desktop is named, and has the keyboard when its page shows.
  glib::connect_after(p.primary_frame, "add", self, [self](GtkWidget*) { detail::focus_remote_display(self, false); });
  glib::connect(p.stack, "notify::scale-factor", self, [layout_request](GParamSpec*) { layout_request(); });
  glib::connect(p.pre_session_viewer, "session-target-available", self,
                [self](VyxSessionTarget* target) { on_session_target_available(self, target); });
  glib::connect(p.pre_session_viewer, "tls-certificate-errors", self,
                [self](const char* host, guint port, GTlsCertificate* certificate, guint flags) {
                  on_certificate_error(self, host, port, certificate, static_cast<GTlsCertificateFlags>(flags));
                });
}

void class_init(VyxConnectionViewerClass* klass) {
  base::class_setup::require_gtk();
  // The template names this widget type, and GtkBuilder finds types by name, so it must be
  // registered before the template is parsed.
  g_type_ensure(vyx_pre_session_viewer_get_type());
  G_OBJECT_CLASS(klass)->dispose = connection_viewer_dispose;
  G_OBJECT_CLASS(klass)->constructed = connection_viewer_constructed;
  // With explicit notify, GObject sends no notification of its own when a property is set; the
  // functions behind the setters decide. The construct flag on "requests-layout" makes its setter
  // run once while the object is built, with true unless the creator passes another value.
  base::class_setup::install_properties<VyxConnectionViewer>(
      klass,
      {
          {glib::object_param("client", vyx::Client::static_type(), Param::read_write | Param::explicit_notify),
           [](VyxConnectionViewer* self, GValue* v) {
             const Private& p = Def::priv(self);
             g_value_set_object(v, p.client ? p.client->object() : nullptr);
           },
           [](VyxConnectionViewer* self, const GValue* v) {
             auto* value = static_cast<VyxClient*>(g_value_get_object(v));
             // g_value_get_object lends its pointer without a reference, so the wrapper takes one
             // of its own. A null value is the way to detach the client through the property.
             if (value)
               self->set_client(vyx::Client(glib::Ref<VyxClient>::retain(value)));
             else
               self->set_client(std::nullopt);
           }},
          {glib::bool_param("requests-layout", true, Param::read_write | Param::construct | Param::explicit_notify),
           [](VyxConnectionViewer* self, GValue* v) { g_value_set_boolean(v, Def::priv(self).requests_layout); },
           [](VyxConnectionViewer* self, const GValue* v) {
             write_requests_layout(self, g_value_get_boolean(v) != FALSE);
           }},
          {glib::bool_param("high-pixel-density", false, Param::read_write | Param::explicit_notify),
           [](VyxConnectionViewer* self, GValue* v) { g_value_set_boolean(v, Def::priv(self).high_pixel_density); },
           [](VyxConnectionViewer* self, const GValue* v) {
             write_high_pixel_density(self, g_value_get_boolean(v) != FALSE);
           }},
      });
  // Asking for the type inside class_init is fine: GObject initialises a class on its first use,
  // after the type has been registered.
  display_config_changed_signal =
      base::class_setup::new_signal(vyx_connection_viewer_get_type(), "display-config-changed", {});
  multi_monitor_lost_signal = base::class_setup::new_signal(vyx_connection_viewer_get_type(), "multi-monitor-lost", {});
  reconnection_failed_signal =
      base::class_setup::new_signal(vyx_connection_viewer_get_type(), "reconnection-failed", {});
  glib::set_template<Def>(GTK_WIDGET_CLASS(klass), "/com/ostrel/corvanesclient/ui/connection_viewer.ui",
                          {{"stack", &Private::stack},
                           {"pre_session_viewer", &Private::pre_session_viewer},
                           {"spinner", &Private::spinner},
                           {"spinner_frame", &Private::spinner_frame},
                           {"disconnecting_spinner_frame", &Private::disconnecting_spinner_frame},
                           {"disconnecting_spinner", &Private::disconnecting_spinner},
                           {"reconnecting_spinner_frame", &Private::reconnecting_spinner_frame},
                           {"reconnecting_spinner", &Private::reconnecting_spinner},
                           {"primary_frame", &Private::primary_frame}});
}

// Builds the template's children and fills the bound fields of the private data. This runs before
// constructed, which is why constructed can connect to the stack and the pre-session viewer.
void instance_init(VyxConnectionViewer* self) { gtk_widget_init_template(GTK_WIDGET(self)); }

// ---- The connection road -----------------------------------------------------------------------

// The endpoints to try (never an empty list), or none; `form_error` tells whether none came with a
// form error.
struct EndpointStep {
  std::optional<std::vector<config::VyxEndpoint>> endpoints;
  bool form_error = false;
};

// Works out the endpoints to try in three steps: take the configured ones that fit the selection,
// or legacy ones made from host and ports; probe them; narrow the list to those that answered. The
// probe can shorten the list but not empty it. With three endpoints and one answer, the one mapped
// back is tried; with no answer at all, all three are still tried.
rt::Task<EndpointStep> probe_endpoints(Self self, vyx::TransportSelection selection) {
  Private& p = Def::priv(self.get());
  EndpointStep step;
  if (!p.config) co_return step;
  // A local copy, so the wait below does not depend on the configuration staying the same or
  // staying in place.
  std::vector<config::VyxEndpoint> list = p.config->extended_endpoints();
  if (!list.empty()) {
    // Falls back to the legacy endpoint just when the extended list was empty to begin with. A
    // list that is emptied by these filters ends at the check below with no endpoints and no form
    // error.
    list = endpoints::drop_unusable(endpoints::filter_by_selection(std::move(list), selection));
  } else {
    logging::info(kLog, "List of extended VYX endpoints is empty, use legacy endpoint to connect");
    auto legacy = endpoints::legacy_endpoints(selection, p.config->fields.host, p.config->web_port(),
                                              p.config->quic_port(), p.config->fields.extension_data);
    if (legacy.form_error) {
      // The form is already showing the error when this returns; the flag tells connect_task so,
      // and lets it leave the window open.
      return_to_form(self.get(), legacy.form_error);
      step.form_error = true;
      co_return step;
    }
    list = std::move(legacy.endpoints);
  }
  if (list.empty()) co_return step;

  // One probe for each endpoint, addressed as "hostname:port". Just the exact transport text
  // "QUIC" is probed as QUIC; other texts are probed as WebSocket.
  std::vector<vyx::ProbeEndpoint> probes;
  for (const auto& e : list)
    probes.push_back(vyx::ProbeEndpoint::new_(
        e.hostname + ":" + e.port, e.transport == "QUIC" ? vyx::TransportType::Quic : vyx::TransportType::Websocket));
  auto answer = co_await vyx::probe_endpoints_future(std::move(probes), kEndpointProbeTimeout);
  if (!answer) {
    logging::warn(kLog, "Probing endpoints failure: {}", answer.error().message);
  } else if (!answer.value()) {
    logging::warn(kLog, "Probing endpoints failure: no results");
  } else {
    GListModel* model = answer.value().get();
    std::vector<endpoints::ProbeAnswer> answers;
    // g_list_model_get_item returns a new reference, so it is adopted here and released at the end
    // of each turn. The typed wrapper below retains a second one for itself.
    for (guint i = 0, n = g_list_model_get_n_items(model); i < n; ++i) {
      auto item = glib::Ref<GObject>::adopt(static_cast<GObject*>(g_list_model_get_item(model, i)));
      // The model's items are plain GObjects, so the type is checked before the cast; an item of
      // another type is passed over.
      if (!item || !G_TYPE_CHECK_INSTANCE_TYPE(item.get(), vyx::ProbeEndpoint::static_type())) continue;
      vyx::ProbeEndpoint probed(glib::Ref<VyxProbeEndpoint>::retain(reinterpret_cast<VyxProbeEndpoint*>(item.get())));
      answers.push_back({probed.target_host().value_or(""), probed.transport_type() == vyx::TransportType::Quic});
    }
    // The answers carry a target and a transport and nothing more. Connecting needs the full
    // endpoint, its gateway token included, so the answers are matched back to the entries of the
    // list.
    auto mapped = endpoints::map_back(list, answers);
    if (mapped.empty())
      logging::warn(kLog, "Probing endpoints failure: no available endpoints");
    else
      list = std::move(mapped);
  }
  if (!list.empty()) step.endpoints = std::move(list);
  co_return step;
}

// Accepts text that is a whole decimal number within 32 bits and nothing else. "7" gives 7; an
// empty text, "7a", " 7", "-1" and "4294967296" give none, because from_chars either fails or
// stops before the end.
std::optional<std::uint32_t> read_u32(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The settings one attempt's client is made from, read once when the attempt starts.
struct ClientSettings {
  // The members are initialised in the order they are declared, and the values below read from
  // these settings objects, so the objects must stay above them.
  glib::Ref<GSettings> connection = glib::open_settings(config::kStateConnectionSchema);
  glib::Ref<GSettings> display = glib::open_settings(config::kDisplaySchema);
  glib::Ref<GSettings> keyboard = glib::open_settings(config::kKeyboardSchema);
  glib::Ref<GSettings> mouse = glib::open_settings(config::kMouseSchema);
  glib::Ref<GSettings> audio = glib::open_settings(config::kAudioSchema);
  bool smartcard = setting(connection.get(), "enable-smartcard-redirection");
  bool avsync = setting(connection.get(), "accurate-audio-video-sync");
  bool adaptive = setting(connection.get(), "adaptive-resolution");
  std::string webcam = glib::string_setting(connection.get(), "selected-webcam");
  std::vector<std::string> codecs = glib::string_list_setting(display.get(), "enabled-codecs");
  std::string colorspace = glib::string_setting(display.get(), "lossless-colorspace");
  vyx::DisplayQuality quality = config::display_quality();
};

// The render configuration over the viewer widget.
vyx::RenderConfig render_config(VyxConnectionViewer* self, const config::ConnectionConfig::Fields& f,
                                const ClientSettings& s) {
  // The two contributions share no bits, so adding them equals combining them: pixel-format
  // selection off and VAAPI off give 2 + 12 = 14, both on give 0. A VAAPI choice in the
  // configuration wins over the setting.
  std::uint32_t flags = 0;
  if (!setting(s.display.get(), "enable-pixel-format-selection")) flags += 2;
  if (!f.enable_vaapi.value_or(setting(s.display.get(), "enable-vaapi"))) flags += 12;
  auto render_window = vyx::RenderWindow::adopt(vyx_gtk_render_window_new(GTK_WIDGET(self)));
  return vyx::RenderConfig::new_(render_window.as_view(), f.renderer_type.value_or(vyx::RendererType::Auto), flags,
                                 f.debug_layer.value_or(false) ? 3 : 0);
}

// The client for `endpoint` with what its builder takes.
vyx::Client build_client(const config::ConnectionConfig& cfg, const config::VyxEndpoint& endpoint,
                         const endpoints::ClientPorts& ports, const ClientSettings& s) {
  // Fields of the configuration are optional and win over the stored setting when present. With
  // enable_unreliable_input set to false in the configuration, the result is false even if the
  // setting is on; with the field missing, the setting decides.
  const config::ConnectionConfig::Fields& f = cfg.fields;
  GSettings* conn = s.connection.get();
  vyx::ClientBuilder builder;
  builder.property("name", "VYX Client")
      .property("host", endpoint.hostname)
      .port(ports.port)
      .web_port(ports.web_port)
      .transport_type(ports.transport)
      .proxy(cfg.proxy())
      .enable_unreliable_input(f.enable_unreliable_input.value_or(setting(conn, "enable-unreliable-input")))
      .enable_enhanced_avsync(s.avsync)
      .extensions_load_policy(cfg.extensions_load_policy())
      .log_quic_stats_period_ms(static_cast<std::uint64_t>(f.log_quic_stats_period_ms.value_or(0)))
      .connection_failure_retry_attempts(static_cast<std::uint32_t>(f.connection_failure_retry_attempts.value_or(0)))
      .connection_block_retry_attempts(static_cast<std::uint32_t>(f.connection_block_retry_attempts.value_or(0)));
  // These two are passed just when the configuration has them; otherwise the builder is not told
  // about them and whatever it starts with stands.
  if (f.web_url_path) builder.property("web-url-path", *f.web_url_path);
  if (auto alpn = cfg.kqt_alpn_versions()) builder.property("kqt-alpn-versions", *alpn);
  return builder.build();
}

// The client's devices: audio, display, keyboard, pointer, webcam, printer, time zone, smart card.
void apply_device_settings(const vyx::Client& client, const config::ConnectionConfig& cfg, const ClientSettings& s,
                           const vyx::RenderConfig& render) {
  const config::ConnectionConfig::Fields& f = cfg.fields;
  GSettings* conn = s.connection.get();
  GSettings* display_settings = s.display.get();
  vyx::Audio client_audio = client.audio();
  // The same precedence as in build_client, written out by hand because the configuration's number
  // needs a cast to the unsigned type that the setting already has.
  client_audio.set_buffer_time(f.audio_buffer_time_msec ? static_cast<std::uint32_t>(*f.audio_buffer_time_msec)
                                                        : g_settings_get_uint(s.audio.get(), "buffer-time"));
  client_audio.set_avsync_buffer_time(f.audio_buffer_time_avsync_msec
                                          ? static_cast<std::uint32_t>(*f.audio_buffer_time_avsync_msec)
                                          : g_settings_get_uint(s.audio.get(), "buffer-time-avsync"));
  client_audio.set_frame_length(cfg.audio_frame_length());
  client_audio.set_playback_channels(cfg.audio_playback_channels());
  vyx::Display display = client.display();
  display.set_render_config(&render);
  display.set_quality(s.quality);
  display.set_enable_qu(f.enable_qu.value_or(setting(conn, "enable-qu")));
  display.set_enable_yuv444(f.enable_yuv444_decoding.value_or(setting(display_settings, "enable-yuv444-decoding")));
  display.set_enable_hardware_decoder(
      f.enable_hardware_decoder.value_or(setting(display_settings, "enable-hardware-decoder")));
  display.set_enabled_codecs(s.codecs);
  display.set_lossless_colorspace(s.colorspace);
  display.set_adaptive_resolution(s.adaptive);
  vyx::Keyboard client_keyboard = client.keyboard();
  // Either source is enough: keyboard grabbing in the mode Always turns this on even while the key
  // "grab-all-keys" is off.
  client_keyboard.set_grab_all_keys(config::grab_keyboard_mode(s.keyboard.get()) == config::GrabKeyboardMode::Always ||
                                    setting(s.keyboard.get(), "grab-all-keys"));
  client_keyboard.set_map_control_alt_end_to_sas(setting(s.keyboard.get(), "map-control-alt-end-to-sas"));
  client.pointer().set_control_click_as_right_click(setting(s.mouse.get(), "enable-control-click-as-right-click"));
  vyx::Webcam client_webcam = client.webcam();
  client_webcam.set_target_bitrate(static_cast<std::uint32_t>(f.webcam_target_bitrate.value_or(0)));
  // A stored webcam choice that is empty or not a plain number leaves the device id untouched, so
  // no device is selected from here.
  if (auto device = read_u32(s.webcam)) client_webcam.set_device_id(static_cast<std::int32_t>(*device));
  client.printer().set_enable_printer_redirection(setting(conn, "enable-printer-redirection"));
  client.timezone().set_enable_timezone_redirection(
      f.redirect_timezone.value_or(setting(conn, "enable-timezone-redirection")));
  // First attach call, made while the client is being set up. The status handler from
  // connect_client is connected later and attaches again when the card's status changes to
  // Available.
  if (s.smartcard) client.smartcard().attach();
}

// One attempt's client: built for `endpoint` from the configuration and the settings, attached to
// the widget and asked for its first layout. What the attempt's failure needs is read from the
// configuration here, as the client is made.
struct Attempt {
  // Lets connect_task tell whether the widget still holds this attempt's client, and hands that
  // same client to the failure handling.
  vyx::Client client;
  // Passed on to the failure handling. It is copied from the configuration when the client is
  // made, so a configuration set during the wait does not alter how this attempt ends.
  bool prompt_reconnect = true;
  // Goes into endpoints::moves_on, which decides from it and from the error whether the next
  // endpoint may be tried.
  bool reconnecting = false;
};

// None without a configuration or with an endpoint that has no ports (dropped before probing).
std::optional<Attempt> attach_client(VyxConnectionViewer* self, const config::VyxEndpoint& endpoint) {
  Private& p = Def::priv(self);
  if (!p.config) return std::nullopt;
  const config::ConnectionConfig& cfg = *p.config;
  // Checked before anything changes: without ports the widget keeps its present client, and its
  // pixel density is left as it was.
  auto ports = endpoints::client_ports(endpoint);
  if (!ports) return std::nullopt;

  const ClientSettings settings;
  // Turns the high pixel density on but not off, so a density that was switched on by hand or by
  // the configuration survives an attempt made with the setting off.
  if (!p.high_pixel_density && setting(settings.connection.get(), "enable-high-pixel-density")) {
    p.high_pixel_density = true;
    notify(self, kPropHighPixelDensity);
  }
  // The client gets its render configuration and device settings before set_client, so the
  // handlers connected there do not hear the changes made during set-up.
  const vyx::RenderConfig render = render_config(self, cfg.fields, settings);
  vyx::Client client = build_client(cfg, endpoint, *ports, settings);
  apply_device_settings(client, cfg, settings, render);

  // Replaces the client of the attempt before, whose handlers go with it. The display
  // configuration and the first layout are requested afterwards, when the handlers that receive
  // the answers are in place.
  self->set_client(client);
  client.display().request_configuration(setting(settings.connection.get(), "enable-high-color-accuracy"));
  request_initial_layout(self, client);
  return Attempt{std::move(client), cfg.fields.prompt_reconnect.value_or(true), cfg.fields.reconnecting};
}

// Probes the endpoints of `selection`, then tries them in order, each with a client of its own:
// the first that connects is set up as it connects; a failure moves on to the next endpoint when
// its error allows, and otherwise, or on the last endpoint, ends the road with the failure
// reported. With no endpoints the window closes with a warning; a form error leaves the form shown
// instead when `form_error_keeps_form` (the QUIC probe's road), rather than leaving the spinner
// running until the window is closed. Ends without a word once the widget is disposed or holds
// another client than the attempt's.
rt::Task<> connect_task(Self self, vyx::TransportSelection selection, vyx::SessionTarget target,
                        bool form_error_keeps_form = false) {
  auto step = co_await probe_endpoints(self, selection);
  // No client to compare yet, so this asks just whether the widget was disposed during the probe.
  // It has to come before the window is touched below.
  if (!connection_still_current(self.get(), nullptr, "endpoint")) co_return;
  if (!step.endpoints) {
    // The form already shows what is wrong. Without the flag a form error takes the same way as an
    // empty list, and the window is closed.
    if (form_error_keeps_form && step.form_error) co_return;
    logging::warn(kLog, "Failed to connect. No endpoints available.");
    destroy_client_window(self.get());
    co_return;
  }
  const std::vector<config::VyxEndpoint> list = std::move(*step.endpoints);
  std::optional<Attempt> attempt;
  Error error;
  std::size_t index = 0;
  for (; index < list.size(); ++index) {
    const config::VyxEndpoint& endpoint = list[index];
    attempt = attach_client(self.get(), endpoint);
    // The configuration is gone or the endpoint has no ports; the task ends here without reporting
    // a failure.
    if (!attempt) co_return;
    // Named, not a temporary of the co_await expression.
    OnConnected set_up = [endpoint](VyxConnectionViewer* viewer) {
      // The widget's own set-up comes before the hook, so the hook sees a viewer that has already
      // been through on_connection_established.
      on_connection_established(viewer, endpoint);
      Private& p = Def::priv(viewer);
      if (p.hooks.connection_established) p.hooks.connection_established(viewer, endpoint);
    };
    auto result = co_await connect_endpoint(self, target, endpoint, false, std::move(set_up));
    // Comes before the result is looked at: once another client is attached, neither the success
    // nor the failure of this attempt may touch the widget.
    if (!connection_still_current(self.get(), &attempt->client, "connection")) co_return;
    if (result) co_return;  // set up as it connected
    error = result.error();
    // The last endpoint breaks out whatever its error is, so the index still names the endpoint
    // that failed. Of three endpoints, a failure at index 0 that allows no move leaves 0, and 1 >=
    // 3 is false, so the error itself is logged; a failure at index 2 gives 3 >= 3, and the log
    // says that all of them failed.
    if (index + 1 >= list.size() || !endpoints::moves_on(error.domain, error.code, attempt->reconnecting)) break;
  }
  if (!attempt) co_return;  // no endpoint to try (the probe never gives an empty list)
  if (index + 1 >= list.size())
    logging::warn(kLog, "Connection failed for all specified endpoints. Disconnecting client...");
  else
    logging::warn(kLog, "Disconnecting client due to {}", error.message);
  Private& p = Def::priv(self.get());
  // Reached once per road, with the error and the client of the last attempt; the failures that
  // moved on to a next endpoint were not reported to the user. The hook runs after the widget has
  // dealt with the failure.
  on_connect_failed(self.get(), attempt->client, attempt->prompt_reconnect, error);
  if (p.hooks.connect_failed) p.hooks.connect_failed(self.get(), attempt->client, attempt->prompt_reconnect, error);
}

// The host is taken by value, since the coroutine outlives its caller and a reference into the
// configuration could go stale during the wait.
rt::Task<> probe_task(Self self, std::string host, std::uint16_t quic_port, vyx::SessionTarget target) {
  auto probe = co_await rt::with_cancellable(
      Def::priv(self.get()).cancellable.get(),
      vyx::Client::probe_server_future(host, quic_port, vyx::TransportType::Quic, kQuicProbeTimeout));
  // Must stay ahead of the fallback. Disposing the widget cancels the wait, which arrives as a
  // failed probe, and without this check a widget that is going away would start a WebSocket
  // connection.
  if (!connection_still_current(self.get(), nullptr, "QUIC probe")) co_return;
  vyx::TransportSelection selection = vyx::TransportSelection::Quic;
  if (!probe) {
    logging::info(kLog, "Probe failed: {}. Falling back to WebSocket", base::as_task_error(probe.error()).message);
    selection = vyx::TransportSelection::Websocket;
  }
  // Passing true keeps the window open on a form error. The widget and the target are moved, as
  // this is their last use here.
  co_await connect_task(std::move(self), selection, std::move(target), true);
}

}  // namespace

namespace detail {

// The page changes go through here so that showing the remote desktop also moves the keyboard
// focus. The focus comes after the switch, because focus_remote_display looks at which page is
// visible.
void show_connection_page(VyxConnectionViewer* self, GtkWidget* page) {
  Private& p = Def::priv(self);
  gtk_stack_set_visible_child(p.stack, page);
  // The remote desktop takes the keyboard as soon as it shows: keys typed after connecting go
  // to the session, not nowhere.
  if (page == GTK_WIDGET(p.primary_frame)) focus_remote_display(self, true);
}

// Names the current remote view for assistive technology and then, if its page is showing, may
// give it the keyboard. With `always` it takes the focus from whatever has it; otherwise it does
// so just when nothing has the focus or the focused widget is not drawable.
void focus_remote_display(VyxConnectionViewer* self, bool always) {
  Private& p = Def::priv(self);
  GtkWidget* display = gtk_bin_get_child(GTK_BIN(p.primary_frame));
  // The frame is empty until a view is added. The handler of its "add" signal calls this function
  // again, so the name is not missed when the page was shown first.
  if (!display) return;
  atk_object_set_name(gtk_widget_get_accessible(display), base::translated_text("Remote desktop").c_str());
  if (gtk_stack_get_visible_child(p.stack) != GTK_WIDGET(p.primary_frame)) return;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(self));
  // gtk_widget_get_toplevel gives the topmost ancestor even if that is no window, so the type is
  // checked before it is asked for its focus.
  GtkWidget* focus = GTK_IS_WINDOW(toplevel) ? gtk_window_get_focus(GTK_WINDOW(toplevel)) : nullptr;
  // A new view in place of the one that had the focus takes it; a focus the user put in the
  // header bar stays there.
  if (always || !focus || !gtk_widget_is_drawable(focus)) gtk_widget_grab_focus(display);
}

// Back to the connection form with `message` (untranslated) as its error, spinners stopped.
void return_to_form(VyxConnectionViewer* self, const char* message) {
  Private& p = Def::priv(self);
  auto* pre = reinterpret_cast<VyxPreSessionViewer*>(p.pre_session_viewer);
  // The pre-session screens may still show their sign-in spinner: back to their form page.
  pre->reset();
  pre->show_connection_error(base::translated_text(message));
  gtk_spinner_stop(p.spinner);
  gtk_spinner_stop(p.reconnecting_spinner);
  show_connection_page(self, p.pre_session_viewer);
}

// Whether a step's result still belongs to the widget: not disposed and, for an attempt, its
// client still attached.
bool connection_still_current(VyxConnectionViewer* self, const vyx::Client* client, const char* step) {
  const Private& p = Def::priv(self);
  if (p.disposed) {
    logging::debug(kLog, "Dropping the {} result of a disposed connection viewer", step);
    return false;
  }
  // The wrappers are compared by the object they wrap, so two copies of the same client count as
  // equal. Steps that run before a client exists pass null and skip this test.
  if (client && (!p.client || p.client->raw() != client->raw())) {
    logging::debug(kLog, "Dropping the {} result of a client that is no longer attached", step);
    return false;
  }
  return true;
}

void emit_reconnection_failed(VyxConnectionViewer* self, vyx::DisconnectionReason reason) {
  // Readable through reconnection_failure_reason() while the signal runs, and only then. The
  // widget is held meanwhile: its window goes on the signal, and may take the last reference.
  const Self keep = Self::retain(self);
  Def::priv(self).reconnection_failure_reason = reason;
  g_signal_emit(self, reconnection_failed_signal, 0);
  Def::priv(self).reconnection_failure_reason.reset();
}
// The signal ids are private to this source; these functions let the other parts of the widget
// emit through them.
void emit_display_config_changed(VyxConnectionViewer* self) { g_signal_emit(self, display_config_changed_signal, 0); }
void emit_multi_monitor_lost(VyxConnectionViewer* self) { g_signal_emit(self, multi_monitor_lost_signal, 0); }
void notify_property(VyxConnectionViewer* self, guint property) { notify(self, property); }

namespace {

// Withdrawn or iconified: nobody sees the stream.
bool iconic(GdkWindowState state) { return (state & (GDK_WINDOW_STATE_WITHDRAWN | GDK_WINDOW_STATE_ICONIFIED)) != 0; }

// Pauses the stream when the main window goes out of sight and resumes it when it comes back. Just
// the change matters: from normal to iconified pauses, from iconified to maximised resumes, from
// normal to maximised does nothing.
void on_main_window_state(VyxConnectionViewer* self, GdkWindowState state) {
  Private& p = Def::priv(self);
  // The stored state is left alone here, so after fullscreen the next state is compared with the
  // last one recorded before it.
  if (state & GDK_WINDOW_STATE_FULLSCREEN) {
    logging::info(kImpLog, "Main window status change ignored as window is in fullscreen mode");
    return;
  }
  // With no stored state the window counts as visible: a first state that is normal does nothing,
  // a first state that is iconified pauses.
  const bool acts = p.last_window_state ? iconic(*p.last_window_state) != iconic(state) : iconic(state);
  if (!acts) return;
  if (!p.client) {
    logging::warn(kImpLog, "Failed to update display stream status, client not set");
  } else if (iconic(state)) {
    p.client->display().pause();
  } else {
    p.client->display().resume();
  }
  // Stored just on a change that acted. That is enough, since the comparison above looks at
  // nothing but whether the state is iconic.
  p.last_window_state = state;
}

}  // namespace

// Starts or stops following the window that holds the widget. Both directions can be repeated:
// starting twice keeps the first handler, and stopping when nothing is followed returns at once.
void register_display_stream_tracker(VyxConnectionViewer* self, bool enable) {
  Private& p = Def::priv(self);
  if (!enable) {
    if (!p.window_state_handler) return;
    // A window destroyed while it was followed (the widget taken out of it first) took its
    // handlers along: its id is only forgotten.
    if (!p.tracked_window || !g_signal_handler_is_connected(p.tracked_window.get(), p.window_state_handler))
      p.window_state_handler = 0;
    // Does nothing when the id was set to 0 above; otherwise it disconnects the handler and clears
    // the id, which is what lets a later start connect again.
    g_clear_signal_handler(&p.window_state_handler, p.tracked_window.get());
    p.tracked_window = {};
    p.last_window_state.reset();
    return;
  }
  if (p.window_state_handler || p.disposed) return;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(self));
  // A widget that is not inside a window yet has nothing to follow. No handler is stored, so a
  // later call can try again.
  if (!GTK_IS_WINDOW(toplevel) || !gtk_widget_is_toplevel(toplevel)) {
    logging::debug(kImpLog, "No main window to follow yet");
    return;
  }
  // A window that is not on screen yet counts as withdrawn.
  GdkWindow* window = gtk_widget_get_window(toplevel);
  GdkWindowState state = window ? gdk_window_get_state(window) : GDK_WINDOW_STATE_WITHDRAWN;
  // A fullscreen window starts with no stored state and an untouched stream, in line with
  // on_main_window_state, which ignores fullscreen changes.
  if (state & GDK_WINDOW_STATE_FULLSCREEN) {
    p.last_window_state.reset();
  } else {
    if (iconic(state)) {
      if (p.client) {
        logging::info(kImpLog, "Main window is iconified when registering the tracker, stream will start paused");
        p.client->display().pause();
      } else {
        logging::warn(kImpLog, "Failed to initialize display stream status, client not set");
      }
    }
    // The starting state is recorded along with the pause, so the first event that shows the
    // window again differs from it and resumes the stream.
    p.last_window_state = state;
  }
  // The reference keeps the pointer valid for the stop path even if the window is destroyed first;
  // the stop path drops it.
  p.tracked_window = glib::Ref<GtkWidget>::retain(toplevel);
  p.window_state_handler = glib::connect(toplevel, "window-state-event", self, [self](GdkEvent* event) -> bool {
    if (event && event->type == GDK_WINDOW_STATE)
      on_main_window_state(self, reinterpret_cast<GdkEventWindowState*>(event)->new_window_state);
    // Lets the event go on to the window's other handlers.
    return false;
  });
}

// Makes one connection attempt with the client that is already attached, and shows the matching
// spinner page meanwhile. Failures come back as the result: the caller decides whether to try
// elsewhere and what to show, and no spinner is stopped here.
rt::Task<corvanes::Result<void>> connect_endpoint(Self self, vyx::SessionTarget target, config::VyxEndpoint endpoint,
                                                  bool reconnecting, OnConnected on_connected) {
  Private& p = Def::priv(self.get());
  if (reconnecting) {
    logging::info(kLog, "Reconnecting...");
    gtk_spinner_start(p.reconnecting_spinner);
    show_connection_page(self.get(), GTK_WIDGET(p.reconnecting_spinner_frame));
  } else {
    logging::info(kLog, "Connecting...");
    show_connection_page(self.get(), GTK_WIDGET(p.spinner_frame));
    gtk_spinner_start(p.spinner);
  }
  if (!p.config) co_return Error(G_IO_ERROR, G_IO_ERROR_FAILED, "Missing connection config");
  if (!p.client) co_return Error(G_IO_ERROR, G_IO_ERROR_FAILED, "Missing client");
  vyx::Client client = *p.client;
  logging::info(kLog, "Attempting to establish connection via '{}' to endpoint {}:{}", client.transport().to_string(),
                client.host().value_or(""), client.port());
  // The callback form: the set-up runs inside the SDK's completion, not a main-loop turn later
  // when the task resumes.
  glib::WeakRef<VyxConnectionViewer> weak(self.get());
  auto connected = rt::make_deferred<void>(
      [client, target = std::move(target), endpoint, weak,
       on_connected = std::move(on_connected)](rt::Promise<void> promise) mutable {
        vyx::OptionalText token;
        if (endpoint.gateway_auth_token) token = endpoint.gateway_auth_token->as_str();
        // Fetched before the promise is moved into the callback in the call below. The order in
        // which arguments are evaluated is not fixed, so reading it there could ask a promise that
        // was already emptied.
        GCancellable* cancellable = promise.cancellable();
        client.connect(token, target, cancellable,
                       [client, weak, on_connected = std::move(on_connected),
                        promise = std::move(promise)](vyx::Result<void> result) mutable {
                         // The set-up runs for a success and with this client still attached. A
                         // late success after a detach still completes the promise, and the
                         // waiting task then drops it through its own check.
                         if (result && on_connected) {
                           auto viewer = weak.lock();
                           if (viewer && connection_still_current(viewer.get(), &client, "connection"))
                             on_connected(viewer.get());
                         }
                         // Set after the set-up, so when the task resumes with a success the
                         // widget has already been set up.
                         promise.set(std::move(result));
                       });
      },
      vyx::detail::kSenderClosed);
  // Disposing the widget cancels this wait, so the task does not hang on a server that never
  // answers.
  auto result = co_await rt::with_cancellable(p.cancellable.get(), std::move(connected));
  if (!result) co_return base::as_task_error(result.error());
  co_return corvanes::Result<void>();
}

}  // namespace detail

corvanes::glib::Ref<VyxConnectionViewer> VyxConnectionViewer::create() {
  return corvanes::glib::new_object<VyxConnectionViewer>(vyx_connection_viewer_get_type());
}

std::optional<vyx::Client> VyxConnectionViewer::client() const { return Def::priv(this).client; }

void VyxConnectionViewer::set_client(const std::optional<vyx::Client>& client) {
  // Detaches the old client fully, then attaches the new one, and notifies last, when client,
  // handlers and tracking agree. The caller must not pass a reference to the stored p.client
  // itself, because the exchange below empties it before it is copied.
  Private& p = Def::priv(this);
  p.gateway_token_provider.reset();
  // The reconnection token provider stays, without a client, until the next set-up replaces it.
  if (p.reconnection_token_provider) p.reconnection_token_provider->set_client(std::nullopt, std::nullopt);
  // The stored client is emptied before the clean-up, so code reached from there sees no attached
  // client instead of one half taken down.
  std::optional<vyx::Client> old = std::exchange(p.client, std::nullopt);
  if (old) {
    if (auto mapped = old->display().mapper().map({}); !mapped)
      logging::warn(kImpLog, "Mapping failed: {}", mapped.error().message);
    // Out of multi-monitor mode before the window hears, as on every other way out (see
    // fall_back_to_one_window).
    if (p.multi_monitor) {
      // The private state must leave multi-monitor mode before the signal, whose handlers may look
      // at the viewer.
      destroy_secondary_windows(this);
      g_signal_emit(this, multi_monitor_lost_signal, 0);
    }
  }
  p.client = client;
  // The new handlers are connected before the old ones go, so the same client attached again
  // keeps exactly one of each.
  glib::ConnectionSet bindings(glib::ConnectionSet::Hold::strong);
  // A disposed widget gets no new handlers, even if a client is passed.
  if (client && !p.disposed) bindings = connect_client(this, *client);
  p.bindings.release();
  // Window tracking belonged to the client before. It starts again when the new client's display
  // reports a change of readiness.
  register_display_stream_tracker(this, false);
  p.bindings = std::move(bindings);
  // Silent when there was no client and there is none now, as in a repeated dispose. Attaching the
  // same client again does notify.
  if (client || old) notify(this, kPropClient);
}

bool VyxConnectionViewer::requests_layout() const { return Def::priv(this).requests_layout; }
void VyxConnectionViewer::set_requests_layout(bool requests) {
  // Goes through the property so that C++ callers and GObject users share one path,
  // write_requests_layout, with its notification.
  g_object_set(this, "requests-layout", requests ? TRUE : FALSE, nullptr);
}
bool VyxConnectionViewer::high_pixel_density() const { return Def::priv(this).high_pixel_density; }
void VyxConnectionViewer::set_high_pixel_density(bool enabled) {
  g_object_set(this, "high-pixel-density", enabled ? TRUE : FALSE, nullptr);
}

void VyxConnectionViewer::set_config(std::unique_ptr<config::ConnectionConfig> config) {
  Private& p = Def::priv(this);
  // A null configuration is ignored and the present one stays, so this cannot be used to clear it.
  if (!config) return;
  bool choice = config->fields.enable_high_pixel_density.value_or(
      setting(config->state_connection_settings(), "enable-high-pixel-density"));
  // Turns the density on but not off: a configuration that asks for false leaves a density that is
  // already on.
  if (choice && !p.high_pixel_density) {
    p.high_pixel_density = true;
    notify(this, kPropHighPixelDensity);
  }
  // The screens get the new configuration before the assignment below destroys the old one. Moving
  // the unique_ptr does not move the object, so the pointer given here stays valid for as long as
  // the viewer keeps this configuration.
  reinterpret_cast<VyxPreSessionViewer*>(p.pre_session_viewer)->set_connection_data(config.get());
  p.config = std::move(config);
}

config::ConnectionConfig* VyxConnectionViewer::config() const { return Def::priv(this).config.get(); }
bool VyxConnectionViewer::automatic_reconnection() const { return Def::priv(this).automatic_reconnection; }
std::optional<vyx::DisconnectionReason> VyxConnectionViewer::reconnection_failure_reason() const {
  return Def::priv(this).reconnection_failure_reason;
}
bool VyxConnectionViewer::multi_monitor() const { return Def::priv(this).multi_monitor; }
VyxPreSessionViewer* VyxConnectionViewer::pre_session_viewer() const {
  return reinterpret_cast<VyxPreSessionViewer*>(Def::priv(this).pre_session_viewer);
}
const char* VyxConnectionViewer::visible_page() const {
  return gtk_stack_get_visible_child_name(Def::priv(this).stack);
}
GCancellable* VyxConnectionViewer::cancellable() const { return Def::priv(this).cancellable.get(); }
ConnectionViewerHooks& VyxConnectionViewer::hooks() { return Def::priv(this).hooks; }

// False without a client. The setter likewise does nothing then, and the wanted value is not kept
// for a client attached later.
bool VyxConnectionViewer::uses_relative_mouse_position() const {
  const Private& p = Def::priv(this);
  return p.client && p.client->pointer().uses_relative_position();
}

void VyxConnectionViewer::set_uses_relative_mouse_position(bool relative) {
  const Private& p = Def::priv(this);
  if (p.client) p.client->pointer().set_uses_relative_position(relative);
}

// True when the configuration left the transport open and the attached client uses QUIC; a QUIC
// connection that was asked for outright gives false.
bool VyxConnectionViewer::is_auto_quic_connection() const {
  const Private& p = Def::priv(this);
  if (!p.client || !p.config) return false;
  return p.config->transport_selection() == vyx::TransportSelection::Auto &&
         p.client->transport() == vyx::TransportType::Quic;
}

void VyxConnectionViewer::save_connection_file() {
  Private& p = Def::priv(this);
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(this));
  // A stored chooser means that a save dialog is still open, so a second request is ignored until
  // the first is answered. The dialog also needs a window to belong to.
  if (!GTK_IS_WINDOW(toplevel) || p.save_chooser) return;
  // A native dialog is no widget and no window owns it, so the reference kept here is what holds
  // it alive while it is shown.
  p.save_chooser = glib::Ref<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
      base::translate("Save Connection File"), GTK_WINDOW(toplevel), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
  GtkFileChooserNative* chooser = p.save_chooser.get();
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), "connection.vyx");
  glib::connect(chooser, "response", this, [this](GtkNativeDialog* dialog, int response) {
    // The chosen file is read before the dialog is destroyed, and the member is cleared on every
    // answer, cancel included; otherwise no further save could be started.
    Private& p = Def::priv(this);
    glib::Ref<GFile> file;
    if (response == GTK_RESPONSE_ACCEPT)
      file = glib::Ref<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
    gtk_native_dialog_destroy(dialog);
    // The emission holds the chooser until this handler returns.
    p.save_chooser = {};
    // Covers a cancelled dialog as well as a viewer that holds no configuration at the time of the
    // answer.
    if (!file || !p.config) return;
    if (p.config->save_connection_file(file.get())) return;
    // Only the dialog reports the failure; its detail is neither shown nor logged.
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(this));
    GtkWidget* message =
        gtk_message_dialog_new(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                               GTK_BUTTONS_CLOSE, "%s", base::translate("Failed to save connection file"));
    // Nothing else keeps track of this message, so its own response destroys it.
    g_signal_connect(message, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(message);
  });
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void VyxConnectionViewer::echo_custom_channel_message(const vyx::Client& client, VyxChannelName* channel,
                                                      GBytes* message) {
  // Sends the message back on the channel it came from, by building a new name from the channel's
  // text. A missing channel or text becomes an empty name, and a name that cannot be built is
  // logged and the message dropped.
  const char* text = channel ? vyx_channel_name_get_representation(channel) : nullptr;
  std::string name = text ? text : "";
  auto same = vyx::ChannelName::new_from_string(name);
  if (!same) {
    logging::warn(kLog, "Failed to send custom channel message on channel '{}': {}", name, "invalid channel name");
    return;
  }
  if (auto sent = client.send_custom_channel_message(*same, message); !sent)
    logging::warn(kLog, "Failed to send custom channel message on channel '{}': {}", name, sent.error().message);
}

std::optional<vyx::SessionTarget> VyxConnectionViewer::session_target_from_config() const {
  const Private& p = Def::priv(this);
  if (!p.config) return std::nullopt;
  const auto& f = p.config->fields;
  // Both parts are needed and an empty text counts as missing, so a session id without a token
  // leads start to the pre-session screens.
  if (!f.session_id || f.session_id->empty() || !f.auth_token || f.auth_token->as_str().empty()) return std::nullopt;
  return vyx::SessionTarget::new_(*f.session_id, f.auth_token->as_str());
}

void VyxConnectionViewer::start() {
  // Marks the viewer as started before either road begins, so started() is already true for code
  // that runs during the connection.
  reserve();
  // A configuration that names its session with a token connects straight away; any other goes
  // through the pre-session screens (sign-in, session choice).
  if (auto target = session_target_from_config())
    connect_to_target(std::move(*target));
  else if (auto* pre_session = pre_session_viewer())
    pre_session->connect();
}

// Sets the mark without connecting, for a caller that wants the viewer to count as taken before
// start.
void VyxConnectionViewer::reserve() { Def::priv(this).started = true; }

bool VyxConnectionViewer::started() const { return Def::priv(this).started; }

void VyxConnectionViewer::connect_to_target(vyx::SessionTarget target) {
  Private& p = Def::priv(this);
  // A target may still arrive while the widget goes away; no task is started for it then.
  if (p.disposed) return;
  auto* pre = pre_session_viewer();
  if (!p.config) {
    pre->show_connection_error(base::translated_text("Invalid connection data"));
    return;
  }
  // The spinner shows before the tasks start, so the user sees progress during the probes too;
  // connect_endpoint shows the same page again for each attempt.
  show_connection_page(this, GTK_WIDGET(p.spinner_frame));
  gtk_spinner_start(p.spinner);
  const vyx::TransportSelection selection = p.config->transport_selection();
  if (selection == vyx::TransportSelection::Auto && p.config->fields.enable_quic_probe) {
    // The QUIC probe goes to the configured host directly, so a missing one is reported here.
    // Without the probe, the host matters just for legacy endpoints, where probe_endpoints reports
    // form errors.
    const auto& host = p.config->fields.host;
    if (!host || host->empty()) {
      return_to_form(this, endpoints::kMissingHost);
      return;
    }
    const std::uint16_t quic_port = p.config->quic_port();
    logging::info(kLog, "Probing if server {}:{} is reachable with QUIC...", *host, quic_port);
    // The task owns a reference to the widget, so the widget's memory outlasts the wait even if
    // its window is closed; dispose ends the wait through the cancellable.
    rt::spawn_local(probe_task(Self::retain(this), *host, quic_port, std::move(target)));
    return;
  }
  rt::spawn_local(connect_task(Self::retain(this), selection, std::move(target)));
}

GType vyx_connection_viewer_get_type() {
  // The static id makes registration happen once; later calls return the same type.
  static glib::TypeId id;
  return id.get([] { return Def::register_type({"VyxConnectionViewer", GTK_TYPE_BIN, class_init, instance_init}); });
}

}  // namespace viewer::connection
