/* libvyx: device channels of a session. */
#ifndef VYX_DEVICES_H
#define VYX_DEVICES_H

#include <vyx/vyx-enums.h>

G_BEGIN_DECLS

/* Audio. Read-only properties "playback-status", "recording-status", "avsync-status"
 * (VyxFeatureStatus); read-write "playback-volume" (gdouble 0..1), "buffer-time",
 * "avsync-buffer-time", "frame-length", "playback-channels" (guint), "microphone-enabled",
 * "mute-playback". */
VYX_API GType vyx_audio_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_AUDIO (vyx_audio_get_type())
G_DECLARE_FINAL_TYPE(VyxAudio, vyx_audio, VYX, AUDIO, GObject)

VYX_API gint vyx_audio_get_playback_status(VyxAudio *audio);
VYX_API gint vyx_audio_get_recording_status(VyxAudio *audio);
VYX_API void vyx_audio_set_buffer_time(VyxAudio *audio, guint buffer_time);
VYX_API void vyx_audio_set_avsync_buffer_time(VyxAudio *audio, guint buffer_time);
VYX_API void vyx_audio_set_frame_length(VyxAudio *audio, guint frame_length);
VYX_API void vyx_audio_set_playback_channels(VyxAudio *audio, guint channels);
VYX_API void vyx_audio_set_microphone_enabled(VyxAudio *audio, gboolean enabled);
VYX_API void vyx_audio_set_mute_playback(VyxAudio *audio, gboolean mute);

/* Keyboard. Read-only "keyboard-status", "sas-status"; read-write "grab-all-keys",
 * "map-control-alt-end-to-sas". */
VYX_API GType vyx_keyboard_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_KEYBOARD (vyx_keyboard_get_type())
G_DECLARE_FINAL_TYPE(VyxKeyboard, vyx_keyboard, VYX, KEYBOARD, GObject)

VYX_API gint vyx_keyboard_get_keyboard_status(VyxKeyboard *keyboard);
VYX_API gint vyx_keyboard_get_sas_status(VyxKeyboard *keyboard);
VYX_API void vyx_keyboard_send_sas(VyxKeyboard *keyboard);
VYX_API void vyx_keyboard_set_grab_all_keys(VyxKeyboard *keyboard, gboolean grab);
VYX_API void vyx_keyboard_set_map_control_alt_end_to_sas(VyxKeyboard *keyboard, gboolean map);

/* Pointer. Read-only "supports-relative-mouse"; read-write "uses-relative-position",
 * "control-click-as-right-click". */
VYX_API GType vyx_pointer_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_POINTER (vyx_pointer_get_type())
G_DECLARE_FINAL_TYPE(VyxPointer, vyx_pointer, VYX, POINTER, GObject)

VYX_API gboolean vyx_pointer_get_supports_relative_mouse(VyxPointer *pointer);
VYX_API gboolean vyx_pointer_get_uses_relative_position(VyxPointer *pointer);
VYX_API void vyx_pointer_set_uses_relative_position(VyxPointer *pointer, gboolean relative);

/* Counted record: one local camera. */
VYX_API GType vyx_webcam_device_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_WEBCAM_DEVICE (vyx_webcam_device_get_type())
VYX_API VyxWebcamDevice *vyx_webcam_device_ref(VyxWebcamDevice *device);
VYX_API void vyx_webcam_device_unref(VyxWebcamDevice *device);
VYX_API gint32 vyx_webcam_device_get_id(VyxWebcamDevice *device);
/* Owned text, NULL when the camera has no name. */
VYX_API char *vyx_webcam_device_get_name(VyxWebcamDevice *device);

/* Webcam. Read-only "status"; read-write "device-id" (gint), "target-bitrate" (guint).
 * Signal "device-list-updated". */
VYX_API GType vyx_webcam_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_WEBCAM (vyx_webcam_get_type())
G_DECLARE_FINAL_TYPE(VyxWebcam, vyx_webcam, VYX, WEBCAM, GObject)

VYX_API void vyx_webcam_attach_async(VyxWebcam *webcam, GCancellable *cancellable,
                                     GAsyncReadyCallback callback, gpointer user_data);
VYX_API gboolean vyx_webcam_attach_finish(VyxWebcam *webcam, GAsyncResult *result, GError **error);
VYX_API void vyx_webcam_detach(VyxWebcam *webcam);
VYX_API gint vyx_webcam_get_status(VyxWebcam *webcam);
VYX_API guint vyx_webcam_get_n_devices(VyxWebcam *webcam);
/* Borrowed record, NULL out of range. */
VYX_API VyxWebcamDevice *vyx_webcam_get_device(VyxWebcam *webcam, guint index);
VYX_API gint32 vyx_webcam_get_device_id(VyxWebcam *webcam);
VYX_API void vyx_webcam_set_device_id(VyxWebcam *webcam, gint32 device_id);
VYX_API void vyx_webcam_set_target_bitrate(VyxWebcam *webcam, guint bitrate);

/* Smart-card redirection. Read-only "status". */
VYX_API GType vyx_smartcard_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_SMARTCARD (vyx_smartcard_get_type())
G_DECLARE_FINAL_TYPE(VyxSmartcard, vyx_smartcard, VYX, SMARTCARD, GObject)

VYX_API void vyx_smartcard_attach(VyxSmartcard *smartcard);
VYX_API void vyx_smartcard_detach(VyxSmartcard *smartcard);
VYX_API gint vyx_smartcard_get_status(VyxSmartcard *smartcard);

/* Time-zone redirection. Read-write "enable-timezone-redirection". */
VYX_API GType vyx_timezone_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_TIMEZONE (vyx_timezone_get_type())
G_DECLARE_FINAL_TYPE(VyxTimezone, vyx_timezone, VYX, TIMEZONE, GObject)

VYX_API void vyx_timezone_set_enable_timezone_redirection(VyxTimezone *tz, gboolean enable);

/* Security-key (WebAuthn) redirection. Signals: "touch-request" (guint kind,
 * const char *relying_party), "pin-request" (gboolean retry, guint64 attempts_remaining),
 * "pin-setup", "confirm-registration" (const char *account_name, const char *relying_party),
 * "credential-selection" (GStrv names, const char *relying_party), "complete-request". */
VYX_API GType vyx_webauthn_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_WEBAUTHN (vyx_webauthn_get_type())
G_DECLARE_FINAL_TYPE(VyxWebauthn, vyx_webauthn, VYX, WEBAUTHN, GObject)

VYX_API void vyx_webauthn_set_device_pin(VyxWebauthn *webauthn, const char *pin);
VYX_API void vyx_webauthn_set_selected_credential(VyxWebauthn *webauthn, gint index);
VYX_API void vyx_webauthn_confirm_registration(VyxWebauthn *webauthn);
VYX_API void vyx_webauthn_cancel_operation(VyxWebauthn *webauthn);

G_END_DECLS

#endif /* VYX_DEVICES_H */
