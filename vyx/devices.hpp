/*
 * Handles over the SDK's GObject channels. Each class takes a counted reference, hands it to
 * ObjectWrapper and adds no fields, so the const setters change the SDK object and not the handle.
 * The status getters answer with a FeatureStatus, which keeps a raw value it has no member for.
 */
#pragma once

// The session's device channels: audio, keyboard, pointer, smart card and time zone. The
// webcam and the security key have their own headers.

#include <vyx/vyx.h>

#include <cstdint>

#include "vyx/enums.hpp"
#include "vyx/wrappers.hpp"

namespace vyx {

class Audio : public ObjectWrapper<VyxAudio> {
 public:
  // The reference is taken by value and moved on to the base; explicit keeps a bare Ref from
  // turning into an Audio unasked.
  explicit Audio(corvanes::glib::Ref<VyxAudio> ref) noexcept : ObjectWrapper(std::move(ref)) {}
  static GType static_type() noexcept { return vyx_audio_get_type(); }

  // Compare with the named members, not raw numbers: the known ones run from 0 to 6, so a raw 7
  // would compare equal to Unknown.
  FeatureStatus playback_status() const;
  FeatureStatus recording_status() const;
  FeatureStatus avsync_status() const;
  // The "playback-volume" property, 0 to 1.
  double playback_volume() const;
  // The argument is unsigned, so a negative int would wrap: -1 arrives as 4294967295.
  void set_buffer_time(std::uint32_t buffer_time) const;
  void set_avsync_buffer_time(std::uint32_t buffer_time) const;
  void set_frame_length(std::uint32_t frame_length) const;
  void set_playback_channels(std::uint32_t channels) const;
  void set_microphone_enabled(bool enabled) const;
  void set_mute_playback(bool mute) const;
};

class Keyboard : public ObjectWrapper<VyxKeyboard> {
 public:
  explicit Keyboard(corvanes::glib::Ref<VyxKeyboard> ref) noexcept : ObjectWrapper(std::move(ref)) {}
  static GType static_type() noexcept { return vyx_keyboard_get_type(); }

  FeatureStatus keyboard_status() const;
  // The state of the secure attention sequence.
  FeatureStatus sas_status() const;
  void send_sas() const;
  void set_grab_all_keys(bool grab) const;
  // Ctrl+Alt+End sends the secure attention sequence.
  void set_map_control_alt_end_to_sas(bool map) const;
};

class Pointer : public ObjectWrapper<VyxPointer> {
 public:
  explicit Pointer(corvanes::glib::Ref<VyxPointer> ref) noexcept : ObjectWrapper(std::move(ref)) {}
  static GType static_type() noexcept { return vyx_pointer_get_type(); }

  bool supports_relative_mouse() const;
  bool uses_relative_position() const;
  // Returns no result, so a caller that needs the mode in force has to read
  // uses_relative_position().
  void set_uses_relative_position(bool relative) const;
  // Writes the "control-click-as-right-click" property.
  void set_control_click_as_right_click(bool enabled) const;
};

class Smartcard : public ObjectWrapper<VyxSmartcard> {
 public:
  explicit Smartcard(corvanes::glib::Ref<VyxSmartcard> ref) noexcept : ObjectWrapper(std::move(ref)) {}
  static GType static_type() noexcept { return vyx_smartcard_get_type(); }

  // Gives no outcome; status() is where the state is read, with Attaching and Detaching as the
  // members for a change under way.
  void attach() const;
  void detach() const;
  FeatureStatus status() const;
};

class Timezone : public ObjectWrapper<VyxTimezone> {
 public:
  explicit Timezone(corvanes::glib::Ref<VyxTimezone> ref) noexcept : ObjectWrapper(std::move(ref)) {}
  static GType static_type() noexcept { return vyx_timezone_get_type(); }

  void set_enable_timezone_redirection(bool enable) const;
};

}  // namespace vyx
