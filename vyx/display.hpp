#pragma once

// The session display: readiness, layouts and their heads, capabilities, quality, the mapping
// of remote heads onto local display views, the renderer set-up and screenshots.

#include <gio/gio.h>
#include <vyx/vyx.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/glib/unique.hpp"
#include "vyx/async.hpp"
#include "vyx/enums.hpp"
#include "vyx/error.hpp"
#include "vyx/rect.hpp"
#include "vyx/text.hpp"
#include "vyx/wrappers.hpp"

namespace vyx {

// A display view of the SDK, released with vyx_display_view_unref.
class DisplayView : public ReleasedRecord<VyxDisplayView, vyx_display_view_unref> {
 public:
  // Takes over a view from vyx_gtk_display_view_new.
  static DisplayView adopt(VyxDisplayView* owned) noexcept { return DisplayView(owned); }

 private:
  explicit DisplayView(VyxDisplayView* owned) noexcept : UniqueRecord(owned) {}
};

// A render window of the SDK on a caller's widget, released with vyx_render_window_unref.
class RenderWindow : public ReleasedRecord<VyxRenderWindow, vyx_render_window_unref> {
 public:
  // Takes over a window from vyx_gtk_render_window_new.
  static RenderWindow adopt(VyxRenderWindow* owned) noexcept { return RenderWindow(owned); }
  // The SDK takes a render window wherever it takes a display view.
  VyxDisplayView* as_view() const noexcept { return reinterpret_cast<VyxDisplayView*>(raw()); }

 private:
  explicit RenderWindow(VyxRenderWindow* owned) noexcept : UniqueRecord(owned) {}
};

// One monitor of a layout.
class DisplayHead : public BoxedRecord<VyxDisplayHead, vyx_display_head_get_type> {
 public:
  static DisplayHead new_(OptionalText name, const Rect& rect, bool primary, std::uint32_t dpi);
  // A copy of a head the SDK lends.
  static DisplayHead copy_of(const VyxDisplayHead* borrowed) { return DisplayHead(copy(borrowed)); }

  std::optional<std::string> name() const;
  Rect rect() const;
  std::uint32_t dpi() const;
  bool is_primary() const;

 private:
  explicit DisplayHead(VyxDisplayHead* owned) noexcept : BoxedRecord(owned) {}
};

// An ordered list of heads.
class DisplayLayout : public CountedRecord<VyxDisplayLayout, vyx_display_layout_ref, vyx_display_layout_unref> {
 public:
  static DisplayLayout new_(const std::vector<DisplayHead>& heads);
  static DisplayLayout adopt(VyxDisplayLayout* owned) noexcept { return DisplayLayout(owned); }
  static GType static_type() noexcept { return vyx_display_layout_get_type(); }

  std::uint32_t n_heads() const;
  // A copy of the head at `index`; absent past the last head.
  std::optional<DisplayHead> head(std::uint32_t index) const;
  Rect bounding_rect() const;
  // Same head count and each head matching its counterpart under the match flags.
  bool matches(const DisplayLayout& other, std::uint32_t flags) const;
  // On a match, entry i is the index in `reference` of the head that matches head i; absent
  // when the layouts do not match. The order has one entry per head of this layout.
  std::optional<std::vector<std::uint32_t>> reorder(const DisplayLayout& reference, std::uint32_t flags) const;

 private:
  explicit DisplayLayout(VyxDisplayLayout* owned) noexcept : CountedRecord(owned) {}
};

// The largest head the server accepts.
class DisplayCaps : public FreedRecord<VyxDisplayCaps, vyx_display_caps_free> {
 public:
  static DisplayCaps adopt(VyxDisplayCaps* owned) noexcept { return DisplayCaps(owned); }
  std::uint32_t max_head_width() const;
  std::uint32_t max_head_height() const;

 private:
  explicit DisplayCaps(VyxDisplayCaps* owned) noexcept : UniqueRecord(owned) {}
};

// A quality mode and its range.
class DisplayQuality : public FreedRecord<VyxDisplayQuality, vyx_display_quality_free> {
 public:
  // An unknown mode is passed with its raw value.
  static DisplayQuality new_(DisplayQualityMode mode, std::uint32_t range_min, std::uint32_t range_max);
  static DisplayQuality adopt(VyxDisplayQuality* owned) noexcept { return DisplayQuality(owned); }
  DisplayQualityMode mode() const;

 private:
  explicit DisplayQuality(VyxDisplayQuality* owned) noexcept : UniqueRecord(owned) {}
};

// One remote head shown in one display view.
class DisplayMapping : public FreedRecord<VyxDisplayMapping, vyx_display_mapping_free> {
 public:
  static DisplayMapping new_(const DisplayView& view, std::uint32_t head_index);

 private:
  explicit DisplayMapping(VyxDisplayMapping* owned) noexcept : UniqueRecord(owned) {}
};

// The display's assignment of heads to views.
class DisplayMapper : public ReleasedRecord<VyxDisplayMapper, vyx_display_mapper_unref> {
 public:
  static DisplayMapper adopt(VyxDisplayMapper* owned) noexcept { return DisplayMapper(owned); }

  // Replaces the mappings (the records stay the caller's); an SDK refusal is the error.
  Result<void> map(const std::vector<const DisplayMapping*>& mappings) const;
  // Every head in the one view.
  Result<void> map_all(const DisplayView& view) const;
  void set_scaling(bool scaling) const;

 private:
  explicit DisplayMapper(VyxDisplayMapper* owned) noexcept : UniqueRecord(owned) {}
};

// The renderer set-up.
class RenderConfig : public ReleasedRecord<VyxRenderConfig, vyx_render_config_unref> {
 public:
  // `view` is a display view, a render window (as_view) or NULL; the two values go through
  // unchanged.
  static RenderConfig new_(VyxDisplayView* view, RendererType renderer, std::uint32_t flags, std::uint32_t debug);

 private:
  explicit RenderConfig(VyxRenderConfig* owned) noexcept : UniqueRecord(owned) {}
};

class Display : public ObjectWrapper<VyxDisplay> {
 public:
  explicit Display(corvanes::glib::Ref<VyxDisplay> ref) noexcept : ObjectWrapper(std::move(ref)) {}
  static GType static_type() noexcept { return vyx_display_get_type(); }

  bool ready() const;
  // Absent before the server has sent them.
  std::optional<DisplayLayout> layout() const;
  std::optional<DisplayCaps> caps() const;
  std::optional<DisplayQuality> quality() const;
  DisplayMapper mapper() const;
  void set_quality(const DisplayQuality& quality) const;
  bool adaptive_resolution() const;
  void set_adaptive_resolution(bool enabled) const;
  void request_layout(const DisplayLayout& layout) const;
  void request_configuration(bool high_color_accuracy) const;
  bool supports_reconfigure() const;
  bool protect_captures() const;
  void pause() const;
  void resume() const;
  void set_enable_hardware_decoder(bool enable) const;
  void set_enable_qu(bool enable) const;
  void set_enable_yuv444(bool enable) const;
  // Passed as a NULL-terminated array in the given order; an empty list as the NULL alone.
  void set_enabled_codecs(const std::vector<std::string>& codecs) const;
  void set_lossless_colorspace(std::string_view colorspace) const;
  void set_render_config(const RenderConfig* config) const;
  FeatureStatus screenshot_download_status() const;

  // The current screenshot as PNG data.
  void screenshot(GCancellable* cancellable, Callback<corvanes::glib::Unique<GBytes>> callback) const;
  Future<corvanes::glib::Unique<GBytes>> screenshot_future() const;
};

}  // namespace vyx
