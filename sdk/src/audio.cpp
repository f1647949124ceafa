// The audio channel: playback and recording.
#include <vyx/vyx.h>

#include "internal.hpp"
#include "records.hpp"
#include "scheduler.hpp"

using namespace vyx::standin;

// Keeps the state of the audio channel as GObject properties: read-only feature statuses next to
// writable playback and recording settings. The values live in the PropertyBag of VyxAudioPrivate,
// which the C functions and the GObject property accessors share. A public setter checks the
// instance, then goes through set_uint() or set_boolean(), which record the call and write the
// property. The playback and recording statuses instead move in audio_follow_client_status(), from
// the status of the client.
struct _VyxAudio {
  GObject parent_instance;
};

namespace {

// The values are both GObject property ids and indexes into audio_pspecs. GObject reserves id 0,
// so the first slot stays unused and real properties start at 1.
enum {
  AUDIO_PROP_0,
  AUDIO_PROP_PLAYBACK_STATUS,
  AUDIO_PROP_RECORDING_STATUS,
  AUDIO_PROP_AVSYNC_STATUS,
  AUDIO_PROP_PLAYBACK_VOLUME,
  AUDIO_PROP_BUFFER_TIME,
  AUDIO_PROP_AVSYNC_BUFFER_TIME,
  AUDIO_PROP_FRAME_LENGTH,
  AUDIO_PROP_PLAYBACK_CHANNELS,
  AUDIO_PROP_MICROPHONE_ENABLED,
  AUDIO_PROP_MUTE_PLAYBACK,
  AUDIO_N_PROPS
};

// Filled once in class_init, which GObject runs before the first instance exists, so every bag
// built on this array finds its specs in place.
GParamSpec *audio_pspecs[AUDIO_N_PROPS];

}  // namespace

struct VyxAudioPrivate {
  PropertyBag props{audio_pspecs, AUDIO_N_PROPS};
};

VYX_STANDIN_DEFINE_FINAL(VyxAudio, vyx_audio, G_TYPE_OBJECT)

static void vyx_audio_class_init(VyxAudioClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_audio_finalize;
  object_class->get_property = bag_get_property<vyx_audio_bag>;
  object_class->set_property = bag_set_property<vyx_audio_bag>;
  // The statuses are read-only to g_object_set(); they start as not available and change only from
  // inside the library.
  audio_pspecs[AUDIO_PROP_PLAYBACK_STATUS] =
      g_param_spec_enum("playback-status", nullptr, nullptr, VYX_TYPE_FEATURE_STATUS,
                        VYX_FEATURE_STATUS_NOT_AVAILABLE, kReadOnly);
  audio_pspecs[AUDIO_PROP_RECORDING_STATUS] =
      g_param_spec_enum("recording-status", nullptr, nullptr, VYX_TYPE_FEATURE_STATUS,
                        VYX_FEATURE_STATUS_NOT_AVAILABLE, kReadOnly);
  audio_pspecs[AUDIO_PROP_AVSYNC_STATUS] =
      g_param_spec_enum("avsync-status", nullptr, nullptr, VYX_TYPE_FEATURE_STATUS,
                        VYX_FEATURE_STATUS_NOT_AVAILABLE, kReadOnly);
  // The one writable property without a setter function below: it is changed through the GObject
  // property calls.
  audio_pspecs[AUDIO_PROP_PLAYBACK_VOLUME] =
      g_param_spec_double("playback-volume", nullptr, nullptr, 0.0, 1.0, 1.0, kReadWrite);
  audio_pspecs[AUDIO_PROP_BUFFER_TIME] =
      g_param_spec_uint("buffer-time", nullptr, nullptr, 0, G_MAXUINT, 0, kReadWrite);
  audio_pspecs[AUDIO_PROP_AVSYNC_BUFFER_TIME] =
      g_param_spec_uint("avsync-buffer-time", nullptr, nullptr, 0, G_MAXUINT, 0, kReadWrite);
  audio_pspecs[AUDIO_PROP_FRAME_LENGTH] =
      g_param_spec_uint("frame-length", nullptr, nullptr, 0, G_MAXUINT, 0, kReadWrite);
  audio_pspecs[AUDIO_PROP_PLAYBACK_CHANNELS] =
      g_param_spec_uint("playback-channels", nullptr, nullptr, 0, G_MAXUINT, 2, kReadWrite);
  audio_pspecs[AUDIO_PROP_MICROPHONE_ENABLED] =
      g_param_spec_boolean("microphone-enabled", nullptr, nullptr, FALSE, kReadWrite);
  audio_pspecs[AUDIO_PROP_MUTE_PLAYBACK] =
      g_param_spec_boolean("mute-playback", nullptr, nullptr, FALSE, kReadWrite);
  g_object_class_install_properties(object_class, AUDIO_N_PROPS, audio_pspecs);
}

namespace {

// Common path of the guint setters. The call is recorded before the property is written, and also
// when the value equals the stored one. The name is that of the C argument, while id selects the
// property. Writes through g_object_set() do not pass through here.
void set_uint(VyxAudio *audio, const char *operation, const char *name, guint id, guint value) {
  Args args;
  args.unsigned_number(name, value);
  record(operation, audio, args);
  vyx_audio_priv(audio)->props.set_uint(G_OBJECT(audio), id, value);
}

void set_boolean(VyxAudio *audio, const char *operation, const char *name, guint id,
                 gboolean value) {
  Args args;
  args.boolean(name, value);
  record(operation, audio, args);
  vyx_audio_priv(audio)->props.set_boolean(G_OBJECT(audio), id, value);
}

}  // namespace

// An invalid instance reads as not available, the same answer as a fresh object gives.
gint vyx_audio_get_playback_status(VyxAudio *audio) {
  g_return_val_if_fail(VYX_IS_AUDIO(audio), VYX_FEATURE_STATUS_NOT_AVAILABLE);
  return static_cast<gint>(vyx_audio_priv(audio)->props.get_enum(AUDIO_PROP_PLAYBACK_STATUS));
}

gint vyx_audio_get_recording_status(VyxAudio *audio) {
  g_return_val_if_fail(VYX_IS_AUDIO(audio), VYX_FEATURE_STATUS_NOT_AVAILABLE);
  return static_cast<gint>(vyx_audio_priv(audio)->props.get_enum(AUDIO_PROP_RECORDING_STATUS));
}

void vyx_audio_set_buffer_time(VyxAudio *audio, guint buffer_time) {
  g_return_if_fail(VYX_IS_AUDIO(audio));
  set_uint(audio, "vyx_audio_set_buffer_time", "buffer_time", AUDIO_PROP_BUFFER_TIME, buffer_time);
}

// Records its argument under the same name as vyx_audio_set_buffer_time(); only the operation name
// and the property id tell the two apart.
void vyx_audio_set_avsync_buffer_time(VyxAudio *audio, guint buffer_time) {
  g_return_if_fail(VYX_IS_AUDIO(audio));
  set_uint(audio, "vyx_audio_set_avsync_buffer_time", "buffer_time", AUDIO_PROP_AVSYNC_BUFFER_TIME,
           buffer_time);
}

void vyx_audio_set_frame_length(VyxAudio *audio, guint frame_length) {
  g_return_if_fail(VYX_IS_AUDIO(audio));
  set_uint(audio, "vyx_audio_set_frame_length", "frame_length", AUDIO_PROP_FRAME_LENGTH,
           frame_length);
}

void vyx_audio_set_playback_channels(VyxAudio *audio, guint channels) {
  g_return_if_fail(VYX_IS_AUDIO(audio));
  set_uint(audio, "vyx_audio_set_playback_channels", "channels", AUDIO_PROP_PLAYBACK_CHANNELS,
           channels);
}

void vyx_audio_set_microphone_enabled(VyxAudio *audio, gboolean enabled) {
  g_return_if_fail(VYX_IS_AUDIO(audio));
  set_boolean(audio, "vyx_audio_set_microphone_enabled", "enabled", AUDIO_PROP_MICROPHONE_ENABLED,
              enabled);
}

void vyx_audio_set_mute_playback(VyxAudio *audio, gboolean mute) {
  g_return_if_fail(VYX_IS_AUDIO(audio));
  set_boolean(audio, "vyx_audio_set_mute_playback", "mute", AUDIO_PROP_MUTE_PLAYBACK, mute);
}

// Derives each new status from the current one and the client's status through
// feature_status_following(), so the previous value matters and the two features may end up
// different. The avsync status is not in the loop and keeps its value.
void vyx::standin::audio_follow_client_status(VyxAudio *audio, gint status) {
  g_return_if_fail(VYX_IS_AUDIO(audio));
  auto &props = vyx_audio_priv(audio)->props;
  for (guint id : {AUDIO_PROP_PLAYBACK_STATUS, AUDIO_PROP_RECORDING_STATUS}) {
    props.set_enum(G_OBJECT(audio), id,
                   feature_status_following(static_cast<gint>(props.get_enum(id)), status));
  }
}
