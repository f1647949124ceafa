// Object classes: the properties and signals used by name, notification on change, the state
// that getters and setters keep, and the control API's events and state.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "tests/support/notify_counter.hpp"
#include "tests/support/standin.hpp"

namespace {

using corvanes::testing::last_call;
using corvanes::testing::NotifyCounter;
using vyx_test::Error;

// Checks the SDK's object classes from a caller's side: what properties and signals they have,
// which values they keep, when they notify and who owns what they hand out. A test makes an
// object, changes it through a public setter or through a vyx_standin_ control call that plays the
// server's part, and reads the result back through getters or g_object_get. NotifyCounter shows
// how often a property was announced, and the call log shows which arguments arrived. Ownership is
// read from live counts by type name, so a test has to release what it made before it expects a
// count of zero.
class ObjectsTest : public corvanes::testing::StandinTest {};

// ---- Properties and signals used by name -----------------------------------------------------

struct PropertyCase {
  // The get-type function itself, not its result; the loop calls it for the row it checks.
  GType (*type)();
  const char *name;
  // Compared for equality, so a property of a derived or merely convertible type fails the row.
  GType value_type;
  // False means that g_object_set cannot change the property; the tests change such properties
  // through vyx_standin_set or other control calls.
  bool writable;
};

// Properties used by name are looked up at run time, so a misspelt or retyped one would get past
// the compiler. The table pins each name to its value type and to whether callers may write it.
TEST_F(ObjectsTest, EveryPropertyUsedByNameExistsWithItsType) {
  const GType feature = VYX_TYPE_FEATURE_STATUS;
  // The client's `status` and the storage's `phase` are listed as plain integers, not as
  // enumerations. That fits the control test below, which stores the raw status 42 and expects it
  // back.
  const PropertyCase cases[] = {
      {vyx_client_get_type, "name", G_TYPE_STRING, true},
      {vyx_client_get_type, "host", G_TYPE_STRING, true},
      {vyx_client_get_type, "port", G_TYPE_UINT, true},
      {vyx_client_get_type, "web-port", G_TYPE_UINT, true},
      {vyx_client_get_type, "transport-type", VYX_TYPE_TRANSPORT_TYPE, true},
      {vyx_client_get_type, "proxy", VYX_TYPE_PROXY, true},
      {vyx_client_get_type, "enable-unreliable-input", G_TYPE_BOOLEAN, true},
      {vyx_client_get_type, "enable-enhanced-avsync", G_TYPE_BOOLEAN, true},
      {vyx_client_get_type, "extensions-load-policy", VYX_TYPE_EXTENSIONS_MANAGER_LOAD_POLICY,
       true},
      {vyx_client_get_type, "log-quic-stats-period-ms", G_TYPE_UINT64, true},
      {vyx_client_get_type, "connection-failure-retry-attempts", G_TYPE_UINT, true},
      {vyx_client_get_type, "connection-block-retry-attempts", G_TYPE_UINT, true},
      {vyx_client_get_type, "web-url-path", G_TYPE_STRING, true},
      {vyx_client_get_type, "kqt-alpn-versions", G_TYPE_STRING, true},
      {vyx_client_get_type, "status", G_TYPE_INT, false},
      {vyx_authenticator_get_type, "host", G_TYPE_STRING, true},
      {vyx_authenticator_get_type, "port", G_TYPE_UINT, true},
      {vyx_authenticator_get_type, "proxy", VYX_TYPE_PROXY, true},
      {vyx_authenticator_get_type, "web-url-path", G_TYPE_STRING, true},
      {vyx_display_get_type, "layout", VYX_TYPE_DISPLAY_LAYOUT, false},
      {vyx_display_get_type, "ready", G_TYPE_BOOLEAN, false},
      {vyx_display_get_type, "adaptive-resolution", G_TYPE_BOOLEAN, true},
      {vyx_display_get_type, "protect-captures", G_TYPE_BOOLEAN, false},
      {vyx_display_get_type, "screenshot-download-status", feature, false},
      {vyx_display_get_type, "supports-reconfigure", G_TYPE_BOOLEAN, false},
      {vyx_audio_get_type, "playback-status", feature, false},
      {vyx_audio_get_type, "recording-status", feature, false},
      {vyx_audio_get_type, "playback-volume", G_TYPE_DOUBLE, true},
      {vyx_audio_get_type, "avsync-status", feature, false},
      {vyx_keyboard_get_type, "keyboard-status", feature, false},
      {vyx_keyboard_get_type, "sas-status", feature, false},
      {vyx_pointer_get_type, "supports-relative-mouse", G_TYPE_BOOLEAN, false},
      {vyx_pointer_get_type, "control-click-as-right-click", G_TYPE_BOOLEAN, true},
      {vyx_webcam_get_type, "status", feature, false},
      {vyx_smartcard_get_type, "status", feature, false},
      {vyx_filestorage_get_type, "status", feature, false},
      {vyx_filestorage_get_type, "path", G_TYPE_STRING, false},
      {vyx_filestorage_get_type, "phase", G_TYPE_INT, false},
      {vyx_filestorage_item_get_type, "display-name", G_TYPE_STRING, true},
      {vyx_filestorage_item_get_type, "timestamp", G_TYPE_DATE_TIME, true},
      {vyx_filestorage_item_get_type, "size", G_TYPE_UINT64, true},
      {vyx_notification_store_get_type, "num-items", G_TYPE_UINT, false},
      {vyx_notification_store_get_type, "needs-attention", G_TYPE_BOOLEAN, false},
      {vyx_notification_get_type, "heading-text", G_TYPE_STRING, true},
      {vyx_notification_get_type, "text", G_TYPE_STRING, true},
      {vyx_notification_get_type, "level", VYX_TYPE_NOTIFICATION_LEVEL, true},
      {vyx_notification_get_type, "progress", G_TYPE_DOUBLE, true},
      {vyx_notification_get_type, "primary-action-label", G_TYPE_STRING, true},
      {vyx_notification_get_type, "primary-action-name", G_TYPE_STRING, true},
      {vyx_notification_get_type, "primary-action-target", G_TYPE_VARIANT, true},
      {vyx_notification_get_type, "secondary-action-label", G_TYPE_STRING, true},
      {vyx_notification_get_type, "secondary-action-name", G_TYPE_STRING, true},
      {vyx_notification_get_type, "secondary-action-target", G_TYPE_VARIANT, true},
      {vyx_collaboration_get_type, "has-collaborators", G_TYPE_BOOLEAN, false},
      {vyx_collaboration_get_type, "is-owner", G_TYPE_BOOLEAN, false},
      {vyx_collaborator_get_type, "text", G_TYPE_STRING, true},
      {vyx_collaborator_get_type, "primary-action-label", G_TYPE_STRING, true},
      {vyx_collaborator_get_type, "primary-action-name", G_TYPE_STRING, true},
      {vyx_collaborator_get_type, "primary-action-target", G_TYPE_VARIANT, true},
      {vyx_stats_get_type, "fps", G_TYPE_UINT, false},
      {vyx_stats_get_type, "latency", G_TYPE_INT64, false},
      {vyx_stats_get_type, "time-to-first-frame", G_TYPE_INT64, false},
      {vyx_reconnection_token_provider_get_type, "token", G_TYPE_STRING, false},
      {vyx_gateway_token_provider_get_type, "gateway-token", G_TYPE_STRING, false},
      {vyx_probe_endpoint_get_type, "target-host", G_TYPE_STRING, true},
      {vyx_probe_endpoint_get_type, "transport-type", VYX_TYPE_TRANSPORT_TYPE, true},
  };
  for (const auto &c : cases) {
    // Names a failing row by class and property, as in "VyxClient:host".
    SCOPED_TRACE(std::string(g_type_name(c.type())) + ":" + c.name);
    // Referencing the class makes GObject initialise it, and that installs its properties; no
    // instance is needed for the lookup.
    auto *klass = static_cast<GObjectClass *>(g_type_class_ref(c.type()));
    GParamSpec *pspec = g_object_class_find_property(klass, c.name);
    ASSERT_NE(pspec, nullptr);
    EXPECT_EQ(G_PARAM_SPEC_VALUE_TYPE(pspec), c.value_type);
    EXPECT_TRUE(pspec->flags & G_PARAM_READABLE);
    // The mask leaves either zero or the flag's own bit, so it is turned into a bool before it is
    // compared with the row.
    EXPECT_EQ((pspec->flags & G_PARAM_WRITABLE) != 0, c.writable);
    g_type_class_unref(klass);
  }
}

// A signal connected by name has its handler cast to a generic callback, so the compiler cannot
// compare the parameters. This test does it instead, by number, order and type.
TEST_F(ObjectsTest, EverySignalUsedByNameExistsWithItsArguments) {
  const struct {
    GType (*type)();
    const char *name;
    // The argument types in order, without the emitting instance and the user data that a handler
    // also receives. An empty list stands for a signal without arguments.
    std::vector<GType> params;
  } cases[] = {
      {vyx_client_get_type,
       "custom-channel-message-received",
       {VYX_TYPE_CHANNEL_NAME, G_TYPE_BYTES}},
      {vyx_client_get_type, "idle-warning-notification", {G_TYPE_DATE_TIME}},
      {vyx_display_get_type, "layout-received", {VYX_TYPE_DISPLAY_LAYOUT}},
      {vyx_webcam_get_type, "device-list-updated", {}},
      {vyx_printer_get_type, "file-printed", {G_TYPE_STRING}},
      {vyx_webauthn_get_type, "touch-request", {G_TYPE_UINT, G_TYPE_STRING}},
      {vyx_webauthn_get_type, "pin-request", {G_TYPE_BOOLEAN, G_TYPE_UINT64}},
      {vyx_webauthn_get_type, "pin-setup", {}},
      {vyx_webauthn_get_type, "confirm-registration", {G_TYPE_STRING, G_TYPE_STRING}},
      {vyx_webauthn_get_type, "credential-selection", {G_TYPE_STRV, G_TYPE_STRING}},
      {vyx_webauthn_get_type, "complete-request", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Signals are registered when the class is initialised. Without this reference, a lookup on a
    // class that nothing has used yet would find no signal.
    gpointer klass = g_type_class_ref(c.type());
    guint id = g_signal_lookup(c.name, c.type());
    ASSERT_NE(id, 0u);
    GSignalQuery query;
    g_signal_query(id, &query);
    EXPECT_EQ(query.return_type, G_TYPE_NONE);
    // Ends the test on a mismatch, because the loop below indexes the row's list with the signal's
    // own argument count.
    ASSERT_EQ(query.n_params, c.params.size());
    for (guint i = 0; i < query.n_params; ++i) {
      // GLib may mark an argument type with the static-scope bit, which tells that the value need
      // not be copied for the emission. The bit is masked out so that only the type is compared.
      EXPECT_EQ(query.param_types[i] & ~G_SIGNAL_TYPE_STATIC_SCOPE, c.params[i]);
    }
    g_type_class_unref(klass);
  }
}

// The control API can write what g_object_set may not, and it keeps the rule that only a change
// notifies. The counter runs through the whole test, so each expected count includes the
// notifications before it.
TEST_F(ObjectsTest, ControlSetsReadOnlyPropertiesAndNotifiesOnlyChanges) {
  auto *client = VYX_CLIENT(g_object_new(VYX_TYPE_CLIENT, nullptr));
  NotifyCounter status(client, "status");
  vyx_standin_set(client, "status", VYX_CLIENT_STATUS_CONNECTED, nullptr);
  vyx_standin_set(client, "status", VYX_CLIENT_STATUS_CONNECTED, nullptr);
  // The same status set twice gives one notification, for the first call.
  EXPECT_EQ(status.count(), 1u);
  EXPECT_EQ(vyx_client_get_status(client), VYX_CLIENT_STATUS_CONNECTED);

  // A raw value outside the enumeration is kept as it is.
  vyx_standin_set(client, "status", 42, "disconnection-reason", 13, nullptr);
  // Compared as an integer, since 42 is no named status; the getter has to hand it on without
  // mapping it to a known one.
  EXPECT_EQ(static_cast<int>(vyx_client_get_status(client)), 42);
  EXPECT_EQ(static_cast<int>(vyx_client_get_disconnection_reason(client)), 13);
  // The step from CONNECTED to 42 is the second change. The disconnection reason set in the same
  // call is a property of its own and adds nothing here.
  EXPECT_EQ(status.count(), 2u);

  // Values convert to the property's type; notify always fires when asked.
  GValue value = G_VALUE_INIT;
  // An unsigned value for a property listed as a signed integer above: the control call has to
  // convert it, not refuse it.
  g_value_init(&value, G_TYPE_UINT);
  g_value_set_uint(&value, VYX_CLIENT_STATUS_DISCONNECTED);
  vyx_standin_set_property(client, "status", &value);
  g_value_unset(&value);
  EXPECT_EQ(vyx_client_get_status(client), VYX_CLIENT_STATUS_DISCONNECTED);
  vyx_standin_notify(client, "status");
  // Two so far, one for the change to DISCONNECTED, and one for the explicit notify, which fires
  // although the value stayed the same.
  EXPECT_EQ(status.count(), 4u);

  // Construct-only properties change too.
  vyx_standin_set(client, "host", "other.example", "transport-type", VYX_TRANSPORT_TYPE_QUIC,
                  nullptr);
  // The getter hands out a string that belongs to the caller, hence the g_free after each such
  // read.
  char *host = vyx_client_get_host(client);
  EXPECT_STREQ(host, "other.example");
  g_free(host);
  EXPECT_EQ(vyx_client_get_transport(client), VYX_TRANSPORT_TYPE_QUIC);
  g_object_unref(client);
}

// Each public setter is checked against the property of the same state, since callers may use
// either road. The mute property also shows that the notification and the call log count
// differently.
TEST_F(ObjectsTest, SettersKeepTheirValueAsPropertiesAndRecordTheCall) {
  auto *client = VYX_CLIENT(g_object_new(VYX_TYPE_CLIENT, nullptr));
  VyxAudio *audio = vyx_client_get_audio(client);
  NotifyCounter mute(audio, "mute-playback");
  vyx_audio_set_mute_playback(audio, TRUE);
  vyx_audio_set_mute_playback(audio, TRUE);
  EXPECT_EQ(mute.count(), 1u);
  // The log counts calls, not changes: the second call changed nothing and notified nobody, yet it
  // is recorded.
  EXPECT_EQ(vyx_standin_count_calls("vyx_audio_set_mute_playback"), 2u);
  EXPECT_EQ(last_call("vyx_audio_set_mute_playback").arg("mute"), "true");

  const struct {
    gpointer object;
    const char *property;
    // Setters differ in class and argument type; wrapping each call lets one table hold them
    // together with the object and property to read back.
    std::function<void()> set;
    guint expected;
  } numbers[] = {
      {audio, "buffer-time", [&] { vyx_audio_set_buffer_time(audio, 120); }, 120},
      {audio, "avsync-buffer-time", [&] { vyx_audio_set_avsync_buffer_time(audio, 80); }, 80},
      {audio, "frame-length", [&] { vyx_audio_set_frame_length(audio, 20); }, 20},
      {audio, "playback-channels", [&] { vyx_audio_set_playback_channels(audio, 6); }, 6},
      {vyx_client_get_webcam(client), "target-bitrate",
       [&] { vyx_webcam_set_target_bitrate(vyx_client_get_webcam(client), 900); }, 900},
  };
  for (const auto &n : numbers) {
    SCOPED_TRACE(n.property);
    n.set();
    // g_object_get writes through this pointer as the property's type demands, so only guint
    // properties belong in this table. Starting at 0, which no row expects, shows that the value
    // was really written.
    guint value = 0;
    g_object_get(n.object, n.property, &value, nullptr);
    EXPECT_EQ(value, n.expected);
  }

  const struct {
    gpointer object;
    const char *property;
    std::function<void(gboolean)> set;
  } flags[] = {
      {audio, "microphone-enabled",
       [&](gboolean v) { vyx_audio_set_microphone_enabled(audio, v); }},
      {vyx_client_get_keyboard(client), "grab-all-keys",
       [&](gboolean v) { vyx_keyboard_set_grab_all_keys(vyx_client_get_keyboard(client), v); }},
      {vyx_client_get_keyboard(client), "map-control-alt-end-to-sas",
       [&](gboolean v) {
         vyx_keyboard_set_map_control_alt_end_to_sas(vyx_client_get_keyboard(client), v);
       }},
      {vyx_client_get_pointer(client), "uses-relative-position",
       [&](gboolean v) {
         vyx_pointer_set_uses_relative_position(vyx_client_get_pointer(client), v);
       }},
      {vyx_client_get_timezone(client), "enable-timezone-redirection",
       [&](gboolean v) {
         vyx_timezone_set_enable_timezone_redirection(vyx_client_get_timezone(client), v);
       }},
      {vyx_client_get_printer(client), "enable-printer-redirection",
       [&](gboolean v) {
         vyx_printer_set_enable_printer_redirection(vyx_client_get_printer(client), v);
       }},
      {vyx_client_get_display(client), "adaptive-resolution",
       [&](gboolean v) { vyx_display_set_adaptive_resolution(vyx_client_get_display(client), v); }},
      {vyx_client_get_display(client), "enable-qu",
       [&](gboolean v) { vyx_display_set_enable_qu(vyx_client_get_display(client), v); }},
      {vyx_client_get_display(client), "enable-yuv444",
       [&](gboolean v) { vyx_display_set_enable_yuv444(vyx_client_get_display(client), v); }},
      {vyx_client_get_display(client), "enable-hardware-decoder",
       [&](gboolean v) {
         vyx_display_set_enable_hardware_decoder(vyx_client_get_display(client), v);
       }},
      {client, "enable-enhanced-avsync",
       [&](gboolean v) { vyx_client_set_enable_enhanced_avsync(client, v); }},
  };
  for (const auto &f : flags) {
    SCOPED_TRACE(f.property);
    // Setting both values makes at least one of them a real change, whatever the property's
    // default is. Each flag ends as FALSE, which the getter check after the loop relies on.
    for (gboolean wanted : {gboolean{TRUE}, gboolean{FALSE}}) {
      f.set(wanted);
      // Starts as the opposite of the wanted value, so a read that writes nothing fails the check.
      gboolean value = !wanted;
      g_object_get(f.object, f.property, &value, nullptr);
      EXPECT_EQ(value, wanted);
    }
  }
  // The last value written for this flag was FALSE, and the getter has to agree with the property.
  EXPECT_TRUE(vyx_pointer_get_uses_relative_position(vyx_client_get_pointer(client)) == FALSE);
  // The channels in both tables are borrowed from the client, so it is released only after the
  // last use of them.
  g_object_unref(client);
}

// ---- Client ----------------------------------------------------------------------------------

TEST_F(ObjectsTest, AChannelMadeMissingGivesNullUntilItIsBack) {
  auto *client = VYX_CLIENT(g_object_new(VYX_TYPE_CLIENT, nullptr));
  // Channels are named in lower case with underscores here; the spelling with a hyphen is among
  // the names refused below.
  EXPECT_TRUE(vyx_standin_client_set_channel_missing(client, "notification_store", TRUE));
  EXPECT_EQ(vyx_client_get_notification_store(client), nullptr);
  EXPECT_NE(vyx_client_get_display(client), nullptr) << "only the named channel is missing";
  EXPECT_TRUE(vyx_standin_client_set_channel_missing(client, "notification_store", FALSE));
  EXPECT_NE(vyx_client_get_notification_store(client), nullptr);
  // Names that are no channel of the kind: webauthn has a control of its own.
  for (const char *name : {"webauthn", "Display", "notification-store", ""}) {
    EXPECT_FALSE(vyx_standin_client_set_channel_missing(client, name, TRUE)) << name;
  }
  // The refused name "Display" must not have hidden the display channel either.
  EXPECT_NE(vyx_client_get_display(client), nullptr);
  g_object_unref(client);
}

// Channel getters hand out borrowed pointers: the same object on each call, held by the client
// alone. A caller that wants a channel to outlive the client has to take its own reference.
TEST_F(ObjectsTest, AClientOwnsItsChannelsAndGettersTakeNoReference) {
  auto *client = VYX_CLIENT(g_object_new(VYX_TYPE_CLIENT, nullptr));
  const struct {
    // Each getter returns its own pointer type; the casts bring them to one signature so that a
    // single loop can call them.
    gpointer (*get)(VyxClient *);
    const char *type_name;
  } channels[] = {
      {reinterpret_cast<gpointer (*)(VyxClient *)>(vyx_client_get_audio), "VyxAudio"},
      {reinterpret_cast<gpointer (*)(VyxClient *)>(vyx_client_get_collaboration),
       "VyxCollaboration"},
      {reinterpret_cast<gpointer (*)(VyxClient *)>(vyx_client_get_display), "VyxDisplay"},
      {reinterpret_cast<gpointer (*)(VyxClient *)>(vyx_client_get_filestorage), "VyxFilestorage"},
      {reinterpret_cast<gpointer (*)(VyxClient *)>(vyx_client_get_keyboard), "VyxKeyboard"},
      {reinterpret_cast<gpointer (*)(VyxClient *)>(vyx_client_get_notification_store),
       "VyxNotificationStore"},
      {reinterpret_cast<gpointer (*)(VyxClient *)>(vyx_client_get_pointer), "VyxPointer"},
      {reinterpret_cast<gpointer (*)(VyxClient *)>(vyx_client_get_printer), "VyxPrinter"},
      {reinterpret_cast<gpointer (*)(VyxClient *)>(vyx_client_get_smartcard), "VyxSmartcard"},
      {reinterpret_cast<gpointer (*)(VyxClient *)>(vyx_client_get_stats), "VyxStats"},
      {reinterpret_cast<gpointer (*)(VyxClient *)>(vyx_client_get_timezone), "VyxTimezone"},
      {reinterpret_cast<gpointer (*)(VyxClient *)>(vyx_client_get_webauthn), "VyxWebauthn"},
      {reinterpret_cast<gpointer (*)(VyxClient *)>(vyx_client_get_webcam), "VyxWebcam"},
  };
  for (const auto &channel : channels) {
    SCOPED_TRACE(channel.type_name);
    gpointer object = channel.get(client);
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(G_OBJECT_TYPE_NAME(object), channel.type_name);
    // A second call must find the existing channel and not make another one. The live count below
    // would show a duplicate as well.
    EXPECT_EQ(channel.get(client), object);
    // One reference after two getter calls is the client's own.
    EXPECT_EQ(G_OBJECT(object)->ref_count, 1u) << "a getter took a reference";
    EXPECT_EQ(vyx_standin_live_count(channel.type_name), 1u);
  }
  vyx_standin_client_set_webauthn_available(client, FALSE);
  // Webauthn has its own switch, since the general one for missing channels refuses its name. The
  // getter gives null while it is off and a channel again once it is back on.
  EXPECT_EQ(vyx_client_get_webauthn(client), nullptr);
  vyx_standin_client_set_webauthn_available(client, TRUE);
  EXPECT_NE(vyx_client_get_webauthn(client), nullptr);

  // A channel that the caller keeps outlives the client.
  VyxDisplay *display = VYX_DISPLAY(g_object_ref(vyx_client_get_display(client)));
  g_object_unref(client);
  // The client's own channels go with it, while the display stays because of the reference taken
  // above.
  EXPECT_EQ(vyx_standin_live_count("VyxAudio"), 0u);
  EXPECT_EQ(vyx_standin_live_count("VyxDisplay"), 1u);
  // A getter on the kept channel still has to work with its client gone.
  EXPECT_FALSE(vyx_display_get_ready(display));
  g_object_unref(display);
}

TEST_F(ObjectsTest, ClientConstructPropertiesComeBackThroughGetters) {
  VyxProxy *proxy = vyx_proxy_new(VYX_PROXY_TYPE_SOCKSV5, "s.example", 1080, nullptr, nullptr);
  // The arguments are variadic, so each value must have the width its property reads: `u` for the
  // guint ports and a 64-bit constant for the statistics period. A plain int there would be read
  // wrongly on some platforms.
  auto *client = VYX_CLIENT(g_object_new(
      VYX_TYPE_CLIENT, "name", "viewer", "host", "h.example", "port", 4433u, "web-port", 8443u,
      "transport-type", VYX_TRANSPORT_TYPE_QUIC, "proxy", proxy, "extensions-load-policy",
      VYX_EXTENSIONS_MANAGER_LOAD_POLICY_ALL, "log-quic-stats-period-ms", G_GUINT64_CONSTANT(5000),
      "kqt-alpn-versions", "Kqt10", nullptr));
  // The client keeps the proxy for itself, so the caller's reference can go at once; the getter
  // below still gives the SOCKS type.
  vyx_proxy_unref(proxy);
  char *host = vyx_client_get_host(client);
  EXPECT_STREQ(host, "h.example");
  g_free(host);
  EXPECT_EQ(vyx_client_get_port(client), 4433u);
  EXPECT_EQ(vyx_client_get_web_port(client), 8443u);
  EXPECT_EQ(vyx_client_get_transport(client), VYX_TRANSPORT_TYPE_QUIC);
  VyxProxy *got = vyx_client_get_proxy(client);
  EXPECT_EQ(vyx_proxy_get_proxy_type(got), VYX_PROXY_TYPE_SOCKSV5);
  // The proxy getter gives the caller a reference, unlike the channel getters.
  vyx_proxy_unref(got);
  // Without a connection there is no session yet, and the getter says so with null, not with an
  // empty string.
  EXPECT_EQ(vyx_client_get_session_id(client), nullptr);
  EXPECT_EQ(vyx_client_get_server_extension_data(client), nullptr);
  g_object_unref(client);

  auto *plain = VYX_CLIENT(g_object_new(VYX_TYPE_CLIENT, nullptr));
  VyxProxy *none = vyx_client_get_proxy(plain);
  // A client made without a proxy still answers with an object, of type NONE, so callers can ask
  // for its type without a null check.
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(vyx_proxy_get_proxy_type(none), VYX_PROXY_TYPE_NONE);
  vyx_proxy_unref(none);
  g_object_unref(plain);
}

// What a connected server would tell about itself is set by control calls here and read back
// through the public getters: software, extensions, certificate status and session strings.
TEST_F(ObjectsTest, ClientSessionStateComesFromTheControlApi) {
  auto *client = VYX_CLIENT(g_object_new(VYX_TYPE_CLIENT, nullptr));
  EXPECT_EQ(vyx_client_get_server_info(client), nullptr);
  VyxSoftwareInfo *info = vyx_standin_software_info_new("arm64", "desk-1", "Linux", "6");
  vyx_standin_client_set_server_info(client, info);
  // The test gives up its reference before reading, so the value below can only come from what the
  // client kept.
  vyx_software_info_unref(info);
  VyxSoftwareInfo *got = vyx_client_get_server_info(client);
  ASSERT_NE(got, nullptr);
  char *hostname = vyx_software_info_get_hostname(got);
  EXPECT_STREQ(hostname, "desk-1");
  g_free(hostname);
  vyx_software_info_unref(got);

  VyxExtensionInfo *extensions[] = {vyx_standin_extension_info_new("a", "", "/a", nullptr, nullptr),
                                    vyx_standin_extension_info_new("b", "", "/b", "7", "ns")};
  vyx_standin_client_set_extensions_info(client, extensions, 2);
  // The client holds what it was given; the references from the constructors still belong to the
  // test and are dropped here.
  for (auto *e : extensions) vyx_extension_info_unref(e);
  GPtrArray *array = vyx_client_get_extensions_info(client);
  ASSERT_EQ(array->len, 2u);
  // The binding's way: a reference per element, then the array goes.
  auto *second =
      vyx_extension_info_ref(static_cast<VyxExtensionInfo *>(g_ptr_array_index(array, 1)));
  g_ptr_array_unref(array);
  // Clears the client's list after the array is gone. From here on the second extension lives only
  // by the reference taken above, and the first one has no holder left.
  vyx_standin_client_set_extensions_info(client, nullptr, 0);
  EXPECT_STREQ(vyx_extension_info_get_pid(second), "7");
  vyx_extension_info_unref(second);
  // With the last reference released, no extension may remain. A count above zero would mean that
  // the array or the client had kept one.
  EXPECT_EQ(vyx_standin_live_count("VyxExtensionInfo"), 0u);
  GPtrArray *empty = vyx_client_get_extensions_info(client);
  // Having no extensions is an array of length 0, not null, so a caller can always read `len`.
  EXPECT_EQ(empty->len, 0u);
  g_ptr_array_unref(empty);

  // Flags are read as an integer: the server may set bits that GTlsCertificateFlags lacks.
  GTlsCertificate *certificate = nullptr;
  // Starts with a bit set, so that the 0 expected below proves that the call clears the flags even
  // when it reports no status.
  guint flags = G_TLS_CERTIFICATE_GENERIC_ERROR;
  auto *flags_out = reinterpret_cast<GTlsCertificateFlags *>(&flags);
  EXPECT_FALSE(vyx_client_get_https_status(client, &certificate, flags_out));
  EXPECT_EQ(certificate, nullptr);
  EXPECT_EQ(flags, 0u);
  // 0x1ff has nine bits set, two more than the seven flags that GTlsCertificateFlags names
  // together as 0x7f. No certificate goes with them, and the status is reported all the same.
  vyx_standin_set_https_status(client, TRUE, nullptr, 0x1ff);
  EXPECT_TRUE(vyx_client_get_https_status(client, &certificate, flags_out));
  EXPECT_EQ(certificate, nullptr);
  EXPECT_EQ(flags, 0x1ffu) << "the SDK passes every flag; the binding masks them";
  // Both outputs are optional: a caller that only wants the yes or no passes null for each.
  EXPECT_TRUE(vyx_client_get_https_status(client, nullptr, nullptr));
  vyx_standin_set_https_status(client, FALSE, nullptr, 0);
  EXPECT_FALSE(vyx_client_get_https_status(client, nullptr, nullptr));

  vyx_standin_set(client, "session-id", "s-9", "server-extension-data", "{\"reconnectInfo\":{}}",
                  nullptr);
  char *session = vyx_client_get_session_id(client);
  char *data = vyx_client_get_server_extension_data(client);
  EXPECT_STREQ(session, "s-9");
  EXPECT_STREQ(data, "{\"reconnectInfo\":{}}");
  g_free(session);
  g_free(data);
  g_object_unref(client);
}

// The folder getter falls back to the SDK-wide download folder when the client has none of its
// own, and gives null when neither is set. The second half does the same for the SDK's other
// folders.
TEST_F(ObjectsTest, TheDownloadFolderFollowsTheClientThenTheSdkFolder) {
  auto *client = VYX_CLIENT(g_object_new(VYX_TYPE_CLIENT, nullptr));
  vyx_standin_set_dir(VYX_STANDIN_DIR_DOWNLOAD, "/srv/downloads");
  char *folder = vyx_client_get_download_folder(client);
  EXPECT_STREQ(folder, "/srv/downloads");
  g_free(folder);
  // Null removes the SDK-wide folder, so the client has nothing left to fall back to.
  vyx_standin_set_dir(VYX_STANDIN_DIR_DOWNLOAD, nullptr);
  EXPECT_EQ(vyx_client_get_download_folder(client), nullptr);
  // With the SDK-wide folder gone, the path read next can only be the client's own.
  vyx_standin_set(client, "download-folder", "/home/u/Session", nullptr);
  folder = vyx_client_get_download_folder(client);
  EXPECT_STREQ(folder, "/home/u/Session");
  g_free(folder);
  g_object_unref(client);

  vyx_standin_set_dir(VYX_STANDIN_DIR_DATA, nullptr);
  EXPECT_EQ(vyx_dirs_get_data_dir(), nullptr);
  vyx_standin_set_dir(VYX_STANDIN_DIR_SASL_PLUGIN, "/plugins");
  char *plugins = vyx_dirs_get_sasl_plugin_dir();
  EXPECT_STREQ(plugins, "/plugins");
  g_free(plugins);
  // The data folder was set to null above, so a path after this call shows that the reset brought
  // it back.
  vyx_standin_reset();
  char *data = vyx_dirs_get_data_dir();
  EXPECT_NE(data, nullptr) << "reset restores the defaults";
  g_free(data);
}

// Follows a custom channel in both directions. Sending is refused until the name is registered, a
// second registration succeeds as well, and a message from the server arrives as a signal with the
// channel's name and its bytes.
TEST_F(ObjectsTest, CustomChannelsSendOnlyOnceRegistered) {
  auto *client = VYX_CLIENT(g_object_new(VYX_TYPE_CLIENT, nullptr));
  VyxChannelName *name = vyx_channel_name_new_from_string("echo::one");
  GBytes *message = g_bytes_new_static("ping", 4);
  Error error;
  // The refusal is reported through the error as well as the result, with a code callers can tell
  // apart from other protocol errors.
  EXPECT_FALSE(vyx_client_send_custom_channel_message(client, name, message, error.out()));
  EXPECT_TRUE(error.matches(VYX_PROTOCOL_ERROR, VYX_PROTOCOL_ERROR_CHANNEL_REFUSED));
  EXPECT_TRUE(vyx_client_register_custom_channel(client, name, error.out()));
  EXPECT_TRUE(vyx_client_register_custom_channel(client, name, error.out())) << "again";
  EXPECT_TRUE(vyx_standin_client_is_channel_registered(client, "echo::one"));
  EXPECT_TRUE(vyx_client_send_custom_channel_message(client, name, message, error.out()));
  // The log writes the length and then each byte in hexadecimal: p is 70, i is 69, n is 6e and g
  // is 67.
  EXPECT_EQ(last_call("vyx_client_send_custom_channel_message").arg("message"),
            "4 bytes: 70 69 6e 67");

  // The handler is a lambda without captures, turned into a plain function for G_CALLBACK, so what
  // it receives has to travel through the user data pointer. The struct must live as long as the
  // client can emit.
  struct Received {
    std::string channel;
    std::string bytes;
  } received;
  g_signal_connect(client, "custom-channel-message-received",
                   G_CALLBACK(+[](VyxClient *, VyxChannelName *n, GBytes *b, gpointer data) {
                     auto *r = static_cast<Received *>(data);
                     // Copies the name into the test's own string, so the checks after the
                     // emission do not depend on the signal's arguments.
                     r->channel = vyx_channel_name_get_representation(n);
                     gsize size = 0;
                     const char *p = static_cast<const char *>(g_bytes_get_data(b, &size));
                     // Uses the size from the GBytes, since the payload is not null-terminated as
                     // far as the SDK is concerned.
                     r->bytes.assign(p, size);
                   }),
                   &received);
  vyx_standin_emit(client, "custom-channel-message-received", name, message);
  EXPECT_EQ(received.channel, "echo::one");
  EXPECT_EQ(received.bytes, "ping");

  int idle_warnings = 0;
  // A marker that is never dereferenced. It differs from null, so finding null afterwards proves
  // that the handler ran and was given a null deadline.
  GDateTime *seen = reinterpret_cast<GDateTime *>(1);
  struct Idle {
    int *count;
    GDateTime **seen;
  } idle{&idle_warnings, &seen};
  g_signal_connect(client, "idle-warning-notification",
                   G_CALLBACK(+[](VyxClient *, GDateTime *deadline, gpointer data) {
                     auto *i = static_cast<Idle *>(data);
                     ++*i->count;
                     *i->seen = deadline;
                   }),
                   &idle);
  // The cast gives the variadic call a pointer of the signal's argument type. A warning without a
  // deadline must reach the handler as null.
  vyx_standin_emit(client, "idle-warning-notification", static_cast<GDateTime *>(nullptr));
  EXPECT_EQ(idle_warnings, 1);
  EXPECT_EQ(seen, nullptr);

  g_bytes_unref(message);
  vyx_channel_name_unref(name);
  g_object_unref(client);
}

// ---- Authenticator ---------------------------------------------------------------------------

TEST_F(ObjectsTest, AnAuthenticatorOffersItsTargetsByIndexAndById) {
  auto *authenticator = VYX_AUTHENTICATOR(
      g_object_new(VYX_TYPE_AUTHENTICATOR, "host", "h.example", "port", 8443u, nullptr));
  // Before the server has offered anything, the count is 0 and even index 0 gives null.
  EXPECT_EQ(vyx_authenticator_get_n_session_targets(authenticator), 0u);
  EXPECT_EQ(vyx_authenticator_get_session_target(authenticator, 0), nullptr);
  // The second target has an empty session id. It must be kept and stay reachable by its index.
  VyxSessionTarget *targets[] = {vyx_session_target_new("one", "t1"),
                                 vyx_session_target_new("", "t2")};
  vyx_standin_authenticator_set_session_targets(authenticator, targets, 2);
  for (auto *t : targets) vyx_session_target_unref(t);
  ASSERT_EQ(vyx_authenticator_get_n_session_targets(authenticator), 2u);
  VyxSessionTarget *second = vyx_authenticator_get_session_target(authenticator, 1);
  EXPECT_STREQ(vyx_session_target_get_session_id(second), "");
  // Both ways of looking up a target give the caller a reference, so each result is released.
  vyx_session_target_unref(second);
  VyxSessionTarget *found = vyx_authenticator_get_session_target_by_id(authenticator, "one");
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(vyx_session_target_get_session_id(found), "one");
  vyx_session_target_unref(found);
  EXPECT_EQ(vyx_authenticator_get_session_target_by_id(authenticator, "two"), nullptr);
  // With two targets the valid indexes are 0 and 1; an index equal to the count gives null.
  EXPECT_EQ(vyx_authenticator_get_session_target(authenticator, 2), nullptr);

  EXPECT_FALSE(vyx_authenticator_get_completed(authenticator));
  // Completion and the need for interaction are separate states, so both can be true at once.
  vyx_standin_set(authenticator, "completed", TRUE, "requires-interaction", TRUE, nullptr);
  EXPECT_TRUE(vyx_authenticator_get_completed(authenticator));
  EXPECT_TRUE(vyx_authenticator_requires_interaction(authenticator));
  vyx_standin_set_https_status(authenticator, TRUE, nullptr, G_TLS_CERTIFICATE_UNKNOWN_CA);
  GTlsCertificateFlags flags{};
  EXPECT_TRUE(vyx_authenticator_get_https_status(authenticator, nullptr, &flags));
  EXPECT_EQ(flags, G_TLS_CERTIFICATE_UNKNOWN_CA);
  g_object_unref(authenticator);
}

// ---- Notifications -------------------------------------------------------------------------

TEST_F(ObjectsTest, NotificationsHaveDistinctIdsAndParsedActions) {
  VyxNotification *first = vyx_notification_new();
  VyxNotification *second = vyx_notification_new();
  EXPECT_NE(vyx_notification_get_id(first), 0u);
  // Ids grow with each new notification and 0 is not handed out, so an id can stand for one
  // notification in the store.
  EXPECT_GT(vyx_notification_get_id(second), vyx_notification_get_id(first));

  // The action is given in GLib's detailed form, a name with its target in parentheses. It is
  // split up: the name property holds "notification.dismiss" and the target property a uint64
  // variant of 42.
  vyx_notification_set_primary_action(first, "Dismiss", "notification.dismiss(uint64 42)");
  char *label = nullptr;
  char *name = nullptr;
  GVariant *target = nullptr;
  g_object_get(first, "primary-action-label", &label, "primary-action-name", &name,
               "primary-action-target", &target, nullptr);
  EXPECT_STREQ(label, "Dismiss");
  EXPECT_STREQ(name, "notification.dismiss");
  ASSERT_NE(target, nullptr);
  EXPECT_TRUE(g_variant_is_of_type(target, G_VARIANT_TYPE_UINT64));
  EXPECT_EQ(g_variant_get_uint64(target), 42u);
  g_free(label);
  g_free(name);
  g_variant_unref(target);

  // The rows cover an action taken away, one without a target, one that cannot be parsed and one
  // with a string target after "::". For the broken one the label is kept and the name becomes
  // null, so nothing can be activated by it.
  const struct {
    const char *label;
    const char *detailed;
    const char *name;
  } cases[] = {{nullptr, nullptr, nullptr},
               {"Open", "app.open", "app.open"},
               {"Broken", "app.open(", nullptr},
               {nullptr, "notification.open::x", "notification.open"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.detailed ? c.detailed : "(null)");
    // All rows use the same notification, so a null row also has to clear what an earlier row left
    // behind.
    vyx_notification_set_secondary_action(second, c.label, c.detailed);
    g_object_get(second, "secondary-action-label", &label, "secondary-action-name", &name, nullptr);
    EXPECT_STREQ(label, c.label);
    EXPECT_STREQ(name, c.name);
    g_free(label);
    g_free(name);
  }

  // -1 is no progress: a new notification's, and what 0 of 0 and NaN give.
  EXPECT_DOUBLE_EQ(vyx_notification_get_progress(first), -1.0);
  // The declared range has to include -1, or GObject's own range check would not let "no progress"
  // through as a property value.
  auto *pspec =
      G_PARAM_SPEC_DOUBLE(g_object_class_find_property(G_OBJECT_GET_CLASS(first), "progress"));
  EXPECT_DOUBLE_EQ(pspec->minimum, -1.0);
  EXPECT_DOUBLE_EQ(pspec->maximum, 1.0);
  EXPECT_DOUBLE_EQ(pspec->default_value, -1.0);
  // Attached before the first value is set and after the default was read, so it counts the
  // changes made by the loop alone.
  NotifyCounter progress(first, "progress");
  const struct {
    double in;
    double out;
  } progresses[] = {{0.25, 0.25}, {1.5, 1.0},   {1.0, 1.0},           {0.0, 0.0},
                    {-0.5, -0.5}, {-3.0, -1.0}, {std::nan(""), -1.0}, {-1.0, -1.0}};
  // Values are clamped to the range from -1 to 1: 1.5 becomes 1.0 and -3.0 becomes -1.0, while
  // -0.5 is kept as it is. NaN becomes -1. Starting from -1, the stored values that differ from
  // the one before are 0.25, 1.0, 0.0, -0.5 and -1.0, which makes the five notifications expected
  // below.
  for (const auto &p : progresses) {
    SCOPED_TRACE(p.in);
    vyx_notification_set_progress(first, p.in);
    EXPECT_DOUBLE_EQ(vyx_notification_get_progress(first), p.out);
  }
  EXPECT_EQ(progress.count(), 5u) << "1.0 twice and -1.0 three times are one change each";
  g_object_unref(first);
  g_object_unref(second);
}

// Walks one store through adding, looking up, removing, a level change and clearing. Attention is
// derived from the notifications held at the moment, so each way of leaving the store has to
// update it.
TEST_F(ObjectsTest, TheNotificationStoreCountsItemsAndNeedsAttentionForWarnings) {
  auto *store = VYX_NOTIFICATION_STORE(g_object_new(VYX_TYPE_NOTIFICATION_STORE, nullptr));
  GListModel *model = vyx_notification_store_get_model(store);
  NotifyCounter num_items(store, "num-items");
  NotifyCounter attention(store, "needs-attention");
  VyxNotification *info = vyx_notification_new();
  VyxNotification *warning = vyx_notification_new();
  vyx_notification_set_level(warning, VYX_NOTIFICATION_LEVEL_WARNING);

  vyx_notification_store_add_notification(store, info);
  vyx_notification_store_add_notification(store, info);
  // Adding the same notification twice keeps one entry, and the second call announces nothing.
  EXPECT_EQ(g_list_model_get_n_items(model), 1u);
  EXPECT_EQ(num_items.count(), 1u);
  // A notification at its initial level does not ask for attention, so the property did not
  // change.
  EXPECT_EQ(attention.count(), 0u);
  vyx_notification_store_add_notification(store, warning);
  guint n = 0;
  gboolean needs = FALSE;
  g_object_get(store, "num-items", &n, "needs-attention", &needs, nullptr);
  EXPECT_EQ(n, 2u);
  EXPECT_TRUE(needs);

  // The result is only compared and not released. An id that nobody has gives null.
  EXPECT_EQ(vyx_notification_store_lookup(store, vyx_notification_get_id(warning)), warning);
  EXPECT_EQ(vyx_notification_store_lookup(store, G_MAXUINT64), nullptr);
  vyx_notification_store_remove_notification_by_id(store, vyx_notification_get_id(warning));
  g_object_get(store, "needs-attention", &needs, nullptr);
  EXPECT_FALSE(needs);
  // Removing an id that is not in the store has to be harmless.
  vyx_notification_store_remove_notification_by_id(store, G_MAXUINT64);

  // A level that changes while stored changes the attention.
  vyx_notification_set_level(info, VYX_NOTIFICATION_LEVEL_ERROR);
  g_object_get(store, "needs-attention", &needs, nullptr);
  EXPECT_TRUE(needs);
  vyx_notification_store_remove_notification(store, info);
  // The level rises only after the removal. A store still listening to the notification would ask
  // for attention again.
  vyx_notification_set_level(info, VYX_NOTIFICATION_LEVEL_WARNING);
  g_object_get(store, "needs-attention", &needs, nullptr);
  EXPECT_FALSE(needs) << "a removed notification no longer counts";

  // Both notifications are warnings by now, so clearing has to bring down the count and the
  // attention together.
  vyx_notification_store_add_notification(store, info);
  vyx_notification_store_add_notification(store, warning);
  vyx_notification_store_clear_all(store);
  g_object_get(store, "num-items", &n, "needs-attention", &needs, nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(needs);

  vyx_notification_store_add_notification(store, warning);
  g_object_unref(info);
  g_object_unref(warning);
  g_object_unref(store);  // with a notification still in it
}

// ---- Tokens ----------------------------------------------------------------------------------

TEST_F(ObjectsTest, TokenAgesCountWholeSecondsOnTheSdkClock) {
  // With the clock in manual mode, time moves only by the calls to advance below, so the exact
  // ages do not depend on how fast the test runs.
  vyx_standin_clock_set_manual(TRUE);
  VyxReconnectionTokenProvider *reconnection = vyx_reconnection_token_provider_new();
  // -1 means that there is no token, which keeps it apart from age 0, a token that was just set.
  EXPECT_EQ(vyx_reconnection_token_provider_get_token_age(reconnection), -1);
  NotifyCounter token(reconnection, "token");
  auto *client = VYX_CLIENT(g_object_new(VYX_TYPE_CLIENT, nullptr));
  vyx_reconnection_token_provider_set_client(reconnection, "r1", client);
  EXPECT_EQ(token.count(), 1u);
  EXPECT_EQ(vyx_reconnection_token_provider_get_token_age(reconnection), 0);
  // The clock counts in microseconds: 5500 times 1000 is 5.5 seconds, and the age is rounded down
  // to 5.
  vyx_standin_clock_advance(5500 * 1000);
  EXPECT_EQ(vyx_reconnection_token_provider_get_token_age(reconnection), 5);
  // A new token starts again at age 0 without the clock moving, and is announced as a change.
  vyx_standin_set(reconnection, "token", "r2", nullptr);
  EXPECT_EQ(vyx_reconnection_token_provider_get_token_age(reconnection), 0);
  EXPECT_EQ(token.count(), 2u);
  // A null token takes the provider back to having none, so its age is -1 again.
  vyx_reconnection_token_provider_set_client(reconnection, nullptr, nullptr);
  EXPECT_EQ(vyx_reconnection_token_provider_get_token_age(reconnection), -1);
  g_object_unref(client);

  VyxProxy *proxy = vyx_proxy_new(VYX_PROXY_TYPE_HTTP, "p", 3128, nullptr, nullptr);
  VyxGatewayTokenProvider *gateway =
      vyx_gateway_token_provider_new("gw.example", 443, proxy, "s-1", "g1");
  vyx_proxy_unref(proxy);
  char *value = vyx_gateway_token_provider_get_token(gateway);
  EXPECT_STREQ(value, "g1");
  g_free(value);
  // The clock already stood at 5.5 seconds when this provider was made. An age of exactly 61 shows
  // that it counts from its own token and not from the start of the clock. The 64-bit operand
  // keeps the product in gint64.
  vyx_standin_clock_advance(gint64{61} * G_USEC_PER_SEC);
  EXPECT_EQ(vyx_gateway_token_provider_get_token_age(gateway), 61);
  NotifyCounter fresh(gateway, "gateway-token");
  vyx_standin_set(gateway, "gateway-token", "g2", nullptr);
  EXPECT_EQ(fresh.count(), 1u);
  EXPECT_EQ(vyx_gateway_token_provider_get_token_age(gateway), 0);
  // The log holds arguments as text, so the port is compared with a string.
  auto call = last_call("vyx_gateway_token_provider_new");
  EXPECT_EQ(call.arg("host"), "gw.example");
  EXPECT_EQ(call.arg("port"), "443");
  EXPECT_EQ(call.arg("session_id"), "s-1");
  g_object_unref(gateway);
  g_object_unref(reconnection);
}

// ---- Devices, storage, collaboration, metrics --------------------------------------------------

TEST_F(ObjectsTest, ACameraTakenFromTheListOutlivesTheList) {
  auto *webcam = VYX_WEBCAM(g_object_new(VYX_TYPE_WEBCAM, nullptr));
  int updates = 0;
  g_signal_connect(webcam, "device-list-updated",
                   G_CALLBACK(+[](VyxWebcam *, gpointer data) { ++*static_cast<int *>(data); }),
                   &updates);
  // The second camera has the id -1 and no name. Both have to come back unchanged, the missing
  // name as null and not as an empty string.
  const gint32 ids[] = {3, -1};
  const char *names[] = {"Front", nullptr};
  vyx_standin_webcam_set_devices(webcam, ids, names, 2);
  // The signal has already fired when the control call returns; no main loop runs in between.
  EXPECT_EQ(updates, 1);
  ASSERT_EQ(vyx_webcam_get_n_devices(webcam), 2u);
  // The list only lends its devices, so a camera that is to survive the next update needs a
  // reference of its own.
  VyxWebcamDevice *kept = vyx_webcam_device_ref(vyx_webcam_get_device(webcam, 0));
  char *unnamed = vyx_webcam_device_get_name(vyx_webcam_get_device(webcam, 1));
  EXPECT_EQ(unnamed, nullptr);
  EXPECT_EQ(vyx_webcam_device_get_id(vyx_webcam_get_device(webcam, 1)), -1);
  EXPECT_EQ(vyx_webcam_get_device(webcam, 2), nullptr);

  // Emptying the list is an update too and is announced once. The kept camera still answers with
  // its id and name afterwards.
  vyx_standin_webcam_set_devices(webcam, nullptr, nullptr, 0);
  EXPECT_EQ(updates, 2);
  EXPECT_EQ(vyx_webcam_get_n_devices(webcam), 0u);
  EXPECT_EQ(vyx_webcam_device_get_id(kept), 3);
  char *name = vyx_webcam_device_get_name(kept);
  EXPECT_STREQ(name, "Front");
  g_free(name);
  vyx_webcam_device_unref(kept);

  // The list is empty by now, so the chosen id is stored without being looked up among the current
  // devices.
  vyx_webcam_set_device_id(webcam, 3);
  EXPECT_EQ(vyx_webcam_get_device_id(webcam), 3);
  g_object_unref(webcam);
}

TEST_F(ObjectsTest, TheStorageModelHoldsTheItemsItWasGiven) {
  auto *storage = VYX_FILESTORAGE(g_object_new(VYX_TYPE_FILESTORAGE, nullptr));
  GDateTime *when = g_date_time_new_utc(2024, 5, 1, 12, 0, 0);
  VyxFilestorageItem *items[] = {
      vyx_standin_filestorage_item_new("docs", "docs", VYX_FILESTORAGE_ITEM_TYPE_FOLDER, 0,
                                       nullptr),
      vyx_standin_filestorage_item_new("a.txt", "a.txt", VYX_FILESTORAGE_ITEM_TYPE_FILE, 12, when)};
  g_date_time_unref(when);
  NotifyCounter n_items(storage, "n-items");
  vyx_standin_filestorage_set_items(storage, items, 2);
  // Two items arrive in one call, and the count is announced once for the whole batch.
  EXPECT_EQ(n_items.count(), 1u);
  EXPECT_EQ(vyx_filestorage_get_n_items(storage), 2u);
  GListModel *model = vyx_filestorage_get_model(storage);
  EXPECT_EQ(g_list_model_get_item_type(model), VYX_TYPE_FILESTORAGE_ITEM);
  auto *second = static_cast<VyxFilestorageItem *>(g_list_model_get_item(model, 1));
  // The model gives back the very object it was handed, not a copy. The call adds a reference,
  // which is released further down.
  EXPECT_EQ(second, items[1]);
  // The size property is 64 bits wide and g_object_get writes all of them, so the variable must be
  // a guint64.
  guint64 size = 0;
  GDateTime *timestamp = nullptr;
  g_object_get(second, "size", &size, "timestamp", &timestamp, nullptr);
  EXPECT_EQ(size, 12u);
  ASSERT_NE(timestamp, nullptr);
  EXPECT_EQ(g_date_time_get_year(timestamp), 2024);
  g_date_time_unref(timestamp);
  EXPECT_EQ(vyx_filestorage_item_get_item_type(items[0]), VYX_FILESTORAGE_ITEM_TYPE_FOLDER);
  char *display_name = vyx_filestorage_item_get_display_name(second);
  EXPECT_STREQ(display_name, "a.txt");
  g_free(display_name);
  g_object_unref(second);
  for (auto *item : items) g_object_unref(item);

  NotifyCounter path(storage, "path");
  char *current = vyx_filestorage_get_path(storage);
  // Before any listing the path is an empty string, not null.
  EXPECT_STREQ(current, "");
  g_free(current);
  vyx_filestorage_list_folder(storage, "docs");
  vyx_filestorage_list_folder(storage, nullptr);
  // Listing "docs" changes the path, and listing null changes it away from there again, which
  // makes two notifications.
  EXPECT_EQ(path.count(), 2u);
  // The listing is complete as soon as the call returns; the test runs no main loop for it.
  EXPECT_EQ(vyx_filestorage_get_phase(storage), VYX_FILESTORAGE_PHASE_LISTED);
  vyx_standin_set(storage, "phase", VYX_FILESTORAGE_PHASE_FAILED, "status",
                  VYX_FEATURE_STATUS_AVAILABLE, nullptr);
  EXPECT_EQ(vyx_filestorage_get_phase(storage), VYX_FILESTORAGE_PHASE_FAILED);
  EXPECT_EQ(vyx_filestorage_get_status(storage), VYX_FEATURE_STATUS_AVAILABLE);
  // Stopping what is not running does nothing.
  vyx_filestorage_stop_upload(storage, 12345);
  vyx_filestorage_stop_download(storage, nullptr);
  g_object_unref(storage);
}

TEST_F(ObjectsTest, CollaboratorsComeAndGoWithTheirFlag) {
  auto *collaboration = VYX_COLLABORATION(g_object_new(VYX_TYPE_COLLABORATION, nullptr));
  NotifyCounter has(collaboration, "has-collaborators");
  int changes = 0;
  // Counts the model's own signal next to the flag's notification, since a list view follows the
  // first and a binding on the property follows the second.
  g_signal_connect(vyx_collaboration_get_model(collaboration), "items-changed",
                   G_CALLBACK(+[](GListModel *, guint, guint, guint, gpointer data) {
                     ++*static_cast<int *>(data);
                   }),
                   &changes);
  // The variant is floating and is handed over here, so the test never releases it. The target it
  // reads back below is a reference of its own and is released.
  VyxCollaborator *bob = vyx_standin_collaborator_new(
      "c-1", "<b>Bob</b>", "Remove", "win.remove-collaborator", g_variant_new_string("c-1"));
  vyx_standin_collaboration_set_collaborators(collaboration, &bob, 1);
  // The flag turned from false to true. It is announced once more when the list is emptied, which
  // gives the 2 further down.
  EXPECT_EQ(has.count(), 1u);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(g_list_model_get_n_items(vyx_collaboration_get_model(collaboration)), 1u);
  GVariant *target = nullptr;
  char *text = nullptr;
  g_object_get(bob, "primary-action-target", &target, "text", &text, nullptr);
  EXPECT_STREQ(g_variant_get_string(target, nullptr), "c-1");
  EXPECT_STREQ(text, "<b>Bob</b>");
  g_variant_unref(target);
  g_free(text);
  vyx_collaboration_disconnect_collaborator(collaboration, "c-1");
  // Checks only that the request was made with the right id; the collaborator leaves the list
  // through the control call that follows.
  EXPECT_EQ(last_call("vyx_collaboration_disconnect_collaborator").arg("collaborator_id"), "c-1");
  vyx_standin_collaboration_set_collaborators(collaboration, nullptr, 0);
  EXPECT_EQ(has.count(), 2u);
  EXPECT_FALSE(vyx_collaboration_is_owner(collaboration));
  g_object_unref(bob);
  g_object_unref(collaboration);
}

TEST_F(ObjectsTest, TheDefaultRegistryTakesOverItsReporters) {
  // The registry is lent to the caller and stays the same object from call to call, so it is not
  // released here.
  VyxMetricRegistry *registry = vyx_metric_registry_get_default();
  EXPECT_EQ(vyx_metric_registry_get_default(), registry);
  // Registering hands the reporter's reference to the registry. None of the four reporters is
  // released by this test, and doing so would drop a reference that is no longer its own.
  vyx_metric_registry_register_reporter(registry, vyx_metric_console_reporter_new());
  vyx_metric_registry_register_reporter(registry,
                                        vyx_metric_log_reporter_new("viewer-metrics", "/logs"));
  vyx_metric_registry_register_reporter(
      registry, vyx_metric_json_log_reporter_new("viewer-metrics", "/logs", "vyxclient", 5, 5,
                                                 VYX_LOG_ROTATION_SUFFIX_INDEX));
  VyxMetricReporter *carbon = vyx_metric_carbon_reporter_new("viewer", "carbon.example", 2003);
  guint port = 0;
  g_object_get(carbon, "server-port", &port, nullptr);
  EXPECT_EQ(port, 2003u);
  vyx_metric_registry_register_reporter(registry, carbon);
  EXPECT_EQ(vyx_standin_metric_registry_get_n_reporters(registry), 4u);
  EXPECT_EQ(vyx_standin_live_count("VyxMetricCarbonReporter"), 1u);

  // Drops the default registry, and the reporters have to go with it. Zero live objects shows that
  // the registry was their only holder.
  vyx_metric_registry_set_default(nullptr);
  EXPECT_EQ(vyx_standin_live_count("VyxMetricRegistry"), 0u);
  EXPECT_EQ(vyx_standin_live_count("VyxMetricCarbonReporter"), 0u);
  EXPECT_EQ(vyx_standin_live_count("VyxMetricConsoleReporter"), 0u);

  // A registry of one's own becomes the default and is kept by it.
  auto *own = VYX_METRIC_REGISTRY(g_object_new(VYX_TYPE_METRIC_REGISTRY, nullptr));
  vyx_metric_registry_set_default(own);
  // The test's reference goes while the registry is the default, so the SDK's own reference is
  // what keeps it alive for the check below.
  g_object_unref(own);
  EXPECT_EQ(vyx_metric_registry_get_default(), own);
  // Leaves no default behind, so a registry from this test does not stay alive into another one.
  vyx_metric_registry_set_default(nullptr);
  EXPECT_EQ(vyx_standin_live_count("VyxMetricRegistry"), 0u);
}

// ---- Display -------------------------------------------------------------------------------

TEST_F(ObjectsTest, TheDisplayKeepsCopiesOfItsRecordsAndSharesItsMapper) {
  auto *display = VYX_DISPLAY(g_object_new(VYX_TYPE_DISPLAY, nullptr));
  EXPECT_EQ(vyx_display_get_quality(display), nullptr);
  EXPECT_EQ(vyx_display_get_caps(display), nullptr);
  EXPECT_EQ(vyx_display_get_layout(display), nullptr);

  VyxDisplayQuality *quality = vyx_display_quality_new(VYX_DISPLAY_QUALITY_MODE_SHARP, 10, 90);
  vyx_display_set_quality(display, quality);
  // The caller's record goes before the display is asked, so the quality read below comes from
  // what the display kept. That result is the caller's to free again.
  vyx_display_quality_free(quality);
  VyxDisplayQuality *got = vyx_display_get_quality(display);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(vyx_display_quality_get_mode(got), VYX_DISPLAY_QUALITY_MODE_SHARP);
  vyx_display_quality_free(got);
  EXPECT_EQ(last_call("vyx_display_set_quality").arg("quality"), "mode 1 range 10..90");

  VyxRect rect = {0, 0, 800, 600};
  VyxDisplayHead *head = vyx_display_head_new("primary", &rect, TRUE, 96);
  VyxDisplayLayout *layout = vyx_display_layout_new(1, &head);
  // The layout keeps its heads for itself, so the one it was made from can go before the layout is
  // used.
  vyx_display_head_free(head);
  NotifyCounter layout_changes(display, "layout");
  vyx_standin_set(display, "layout", layout, nullptr);
  EXPECT_EQ(layout_changes.count(), 1u);
  VyxDisplayLayout *current = vyx_display_get_layout(display);
  // A layout is counted, so the getter gives back the same object with one more reference.
  EXPECT_EQ(current, layout);
  vyx_display_layout_unref(current);
  int received = 0;
  g_signal_connect(display, "layout-received",
                   G_CALLBACK(+[](VyxDisplay *, VyxDisplayLayout *l, gpointer data) {
                     if (vyx_display_layout_get_n_heads(l) == 1) ++*static_cast<int *>(data);
                   }),
                   &received);
  vyx_standin_emit(display, "layout-received", layout);
  EXPECT_EQ(received, 1);
  vyx_display_request_layout(display, layout);
  // The log gives the geometry as size and then offset: 800 by 600 at 0, 0.
  EXPECT_EQ(last_call("vyx_display_request_layout").arg("layout"), "[primary 800x600+0+0 primary]");
  vyx_display_layout_unref(layout);

  // Two handles to one mapper state: the mappings set through `two` are cleared through `one`
  // further down, and each handle needs its own unref.
  VyxDisplayMapper *one = vyx_display_get_mapper(display);
  VyxDisplayMapper *two = vyx_display_get_mapper(display);
  vyx_display_mapper_set_scaling(one, TRUE);
  EXPECT_TRUE(vyx_standin_display_get_scaling(display));
  // Mappings without a view are accepted; only the head numbers 0 and 1 matter here. The closing
  // null is not part of the count of 2, and the log reports it separately as "terminated".
  VyxDisplayMapping *mappings[] = {vyx_display_mapping_new(nullptr, 0),
                                   vyx_display_mapping_new(nullptr, 1), nullptr};
  Error error;
  ASSERT_TRUE(vyx_display_mapper_map(two, mappings, 2, error.out()));
  EXPECT_EQ(vyx_standin_display_get_n_mappings(display), 2u);
  EXPECT_EQ(last_call("vyx_display_mapper_map").arg("n_mappings"), "2");
  EXPECT_EQ(last_call("vyx_display_mapper_map").arg("terminated"), "true");
  // Starts at 0, so reading 1 shows that the call wrote the second mapping's head. The view is not
  // asked for, hence the null.
  guint32 head_index = 0;
  EXPECT_TRUE(vyx_standin_display_get_mapping(display, 1, nullptr, &head_index));
  EXPECT_EQ(head_index, 1u);
  // Mapping every head needs a view: null is refused here, although single mappings without one
  // were accepted above.
  EXPECT_FALSE(vyx_display_mapper_map_all(one, nullptr, error.out()));
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT));
  EXPECT_TRUE(vyx_display_mapper_map(one, nullptr, 0, error.out()));
  EXPECT_EQ(vyx_standin_display_get_n_mappings(display), 0u);
  // The loop also reaches the array's closing null, so the free function has to accept null.
  for (auto *m : mappings) vyx_display_mapping_free(m);
  vyx_display_mapper_unref(one);

  const char *codecs[] = {"h264", "av1", nullptr};
  vyx_display_set_enabled_codecs(display, codecs);
  char **stored = nullptr;
  g_object_get(display, "enabled-codecs", &stored, nullptr);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(g_strv_length(stored), 2u);
  g_strfreev(stored);
  // Null stands for no codecs. The property then reads as an empty list and not as null, so
  // g_strv_length can be used on it.
  vyx_display_set_enabled_codecs(display, nullptr);
  g_object_get(display, "enabled-codecs", &stored, nullptr);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(g_strv_length(stored), 0u);
  g_strfreev(stored);

  NotifyCounter paused(display, "paused");
  vyx_display_pause(display);
  vyx_display_pause(display);
  vyx_display_resume(display);
  // The second pause changes nothing; the first pause and the resume are the two changes.
  EXPECT_EQ(paused.count(), 2u);

  VyxRenderConfig *config = vyx_render_config_new(nullptr, VYX_RENDERER_TYPE_AUTO, 14, 3);
  vyx_display_set_render_config(display, config);
  vyx_render_config_unref(config);
  EXPECT_EQ(vyx_standin_live_count("VyxRenderConfig"), 1u) << "the display keeps its own reference";

  g_object_unref(display);
  // A mapper handle still works on the mappings of a display that is gone.
  vyx_display_mapper_set_scaling(two, FALSE);
  // This handle is the last holder of the shared mapper state, so it is released after its use
  // without the display.
  vyx_display_mapper_unref(two);
}

}  // namespace
