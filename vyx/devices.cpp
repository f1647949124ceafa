/*
 * Passes settings and status queries to the SDK's audio, keyboard, pointer, smart card and time
 * zone objects. Most methods call a C function on raw(), and the rest use a GObject property by
 * name, which the compiler cannot check. Status numbers become FeatureStatus values. Setters are
 * const because they change the SDK object and not the wrapper.
 */
#include "vyx/devices.hpp"

namespace vyx {

FeatureStatus Audio::playback_status() const { return FeatureStatus::from_raw(vyx_audio_get_playback_status(raw())); }
FeatureStatus Audio::recording_status() const { return FeatureStatus::from_raw(vyx_audio_get_recording_status(raw())); }
// Read by property name, so property<FeatureStatus> does the conversion that from_raw does for the
// playback and recording statuses.
FeatureStatus Audio::avsync_status() const { return property<FeatureStatus>("avsync-status"); }
double Audio::playback_volume() const { return property<double>("playback-volume"); }
// The number reaches the SDK unchanged, so callers must already use the SDK's unit.
void Audio::set_buffer_time(std::uint32_t buffer_time) const { vyx_audio_set_buffer_time(raw(), buffer_time); }
void Audio::set_avsync_buffer_time(std::uint32_t buffer_time) const {
  vyx_audio_set_avsync_buffer_time(raw(), buffer_time);
}
void Audio::set_frame_length(std::uint32_t frame_length) const { vyx_audio_set_frame_length(raw(), frame_length); }
void Audio::set_playback_channels(std::uint32_t channels) const { vyx_audio_set_playback_channels(raw(), channels); }
// A C++ bool converts to 1 or 0, which are exactly TRUE and FALSE.
void Audio::set_microphone_enabled(bool enabled) const { vyx_audio_set_microphone_enabled(raw(), enabled); }
void Audio::set_mute_playback(bool mute) const { vyx_audio_set_mute_playback(raw(), mute); }

FeatureStatus Keyboard::keyboard_status() const {
  return FeatureStatus::from_raw(vyx_keyboard_get_keyboard_status(raw()));
}
FeatureStatus Keyboard::sas_status() const { return FeatureStatus::from_raw(vyx_keyboard_get_sas_status(raw())); }
void Keyboard::send_sas() const { vyx_keyboard_send_sas(raw()); }
void Keyboard::set_grab_all_keys(bool grab) const { vyx_keyboard_set_grab_all_keys(raw(), grab); }
void Keyboard::set_map_control_alt_end_to_sas(bool map) const {
  vyx_keyboard_set_map_control_alt_end_to_sas(raw(), map);
}

bool Pointer::supports_relative_mouse() const { return vyx_pointer_get_supports_relative_mouse(raw()) != FALSE; }
bool Pointer::uses_relative_position() const { return vyx_pointer_get_uses_relative_position(raw()) != FALSE; }
void Pointer::set_uses_relative_position(bool relative) const {
  vyx_pointer_set_uses_relative_position(raw(), relative);
}
void Pointer::set_control_click_as_right_click(bool enabled) const {
  // The template argument has to match the property's own type, here a boolean.
  set_property<bool>("control-click-as-right-click", enabled);
}

void Smartcard::attach() const { vyx_smartcard_attach(raw()); }
void Smartcard::detach() const { vyx_smartcard_detach(raw()); }
FeatureStatus Smartcard::status() const { return FeatureStatus::from_raw(vyx_smartcard_get_status(raw())); }

void Timezone::set_enable_timezone_redirection(bool enable) const {
  vyx_timezone_set_enable_timezone_redirection(raw(), enable);
}

}  // namespace vyx
