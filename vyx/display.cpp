/*
 * Carries typed display calls over to the SDK's C functions and wraps what comes back. Records the
 * SDK hands over go into an owning wrapper through adopt, while records passed in are lent as raw
 * pointers and stay with the caller's wrappers. A NULL layout, caps or quality becomes an empty
 * optional, and a refused mapping becomes an Error. Screenshots are the one asynchronous path:
 * screenshot() starts the request and finishes it in a callback, and screenshot_future() puts a
 * future on top of it.
 */
#include "vyx/display.hpp"

#include "common/fatal.hpp"

namespace vyx {

using Bytes = corvanes::glib::Unique<GBytes>;

// ---- Heads and layouts ------------------------------------------------------------------------

DisplayHead DisplayHead::new_(OptionalText name, const Rect& rect, bool primary, std::uint32_t dpi) {
  // A named local, so that the C string from get() lasts through the SDK call.
  detail::CText c_name(name);
  return DisplayHead(vyx_display_head_new(c_name.get(), rect.c_rect(), primary, dpi));
}

std::optional<std::string> DisplayHead::name() const { return detail::take_text(vyx_display_head_get_name(raw())); }

Rect DisplayHead::rect() const {
  // The SDK writes straight into this Rect through c_rect(), so no conversion follows.
  Rect rect;
  vyx_display_head_get_rect(raw(), rect.c_rect());
  return rect;
}

std::uint32_t DisplayHead::dpi() const { return vyx_display_head_get_dpi(raw()); }
// A gboolean is an int, so it is compared with FALSE: any non-zero value counts as true, not just
// 1.
bool DisplayHead::is_primary() const { return vyx_display_head_is_primary(raw()) != FALSE; }

DisplayLayout DisplayLayout::new_(const std::vector<DisplayHead>& heads) {
  // Holds borrowed pointers in head order; the records stay with `heads`, and the array itself is
  // gone when this returns. For an empty list the count is 0 and data() may be null.
  std::vector<VyxDisplayHead*> raw_heads;
  raw_heads.reserve(heads.size());
  for (const DisplayHead& head : heads) raw_heads.push_back(head.raw());
  return DisplayLayout(vyx_display_layout_new(static_cast<guint>(raw_heads.size()), raw_heads.data()));
}

std::uint32_t DisplayLayout::n_heads() const { return vyx_display_layout_get_n_heads(raw()); }

std::optional<DisplayHead> DisplayLayout::head(std::uint32_t index) const {
  // The layout keeps the head it returns here, so the caller gets a copy that stays valid after
  // the layout is released.
  const VyxDisplayHead* head = vyx_display_layout_get_head(raw(), index);
  if (!head) return std::nullopt;
  return DisplayHead::copy_of(head);
}

Rect DisplayLayout::bounding_rect() const {
  Rect rect;
  vyx_display_layout_get_bounding_rect(raw(), rect.c_rect());
  return rect;
}

bool DisplayLayout::matches(const DisplayLayout& other, std::uint32_t flags) const {
  return vyx_display_layout_matches(raw(), other.raw(), flags) != FALSE;
}

std::optional<std::vector<std::uint32_t>> DisplayLayout::reorder(const DisplayLayout& reference,
                                                                 std::uint32_t flags) const {
  // Sized from this layout's own head count, so the SDK is never handed a short buffer.
  std::vector<std::uint32_t> order(n_heads());
  // With heads L, R here and R, L in the reference, a match fills the order with 1, 0. On a
  // mismatch the buffer is dropped, so its initial zeros can't be taken for an answer.
  if (!vyx_display_layout_reorder(raw(), reference.raw(), flags, order.data(), static_cast<guint>(order.size()))) {
    return std::nullopt;
  }
  return order;
}

// ---- Capabilities, quality, mapping, rendering ------------------------------------------------

std::uint32_t DisplayCaps::max_head_width() const { return vyx_display_caps_get_max_head_width(raw()); }
std::uint32_t DisplayCaps::max_head_height() const { return vyx_display_caps_get_max_head_height(raw()); }

DisplayQuality DisplayQuality::new_(DisplayQualityMode mode, std::uint32_t range_min, std::uint32_t range_max) {
  return DisplayQuality(vyx_display_quality_new(mode.raw(), range_min, range_max));
}

DisplayQualityMode DisplayQuality::mode() const {
  // A mode without a member becomes Unknown but keeps its raw value, so passing it to new_ sends
  // the same number back.
  return DisplayQualityMode::from_raw(vyx_display_quality_get_mode(raw()));
}

DisplayMapping DisplayMapping::new_(const DisplayView& view, std::uint32_t head_index) {
  return DisplayMapping(vyx_display_mapping_new(view.raw(), head_index));
}

Result<void> DisplayMapper::map(const std::vector<const DisplayMapping*>& mappings) const {
  // The list's records and a terminating NULL; the records stay owned by the caller.
  std::vector<VyxDisplayMapping*> array;
  // One slot more than the mappings, for the terminator. Two mappings make an array of three
  // entries, while the count passed to the SDK stays 2.
  array.reserve(mappings.size() + 1);
  for (const DisplayMapping* mapping : mappings) array.push_back(mapping->raw());
  array.push_back(nullptr);
  // GLib expects an error pointer to be NULL before the call that may set it.
  GError* error = nullptr;
  if (!vyx_display_mapper_map(raw(), array.data(), static_cast<guint32>(mappings.size()), &error)) {
    // A failure that sets no error still has to reach the caller as one, so an Error naming the
    // call is made here.
    if (!error) return Error(G_IO_ERROR, G_IO_ERROR_FAILED, "vyx_display_mapper_map failed without an error");
    return detail::take_error(error);
  }
  return detail::void_result(error);
}

Result<void> DisplayMapper::map_all(const DisplayView& view) const {
  GError* error = nullptr;
  // Handles failure as map() does: the SDK's own error if it set one, otherwise a made-up
  // G_IO_ERROR_FAILED.
  if (!vyx_display_mapper_map_all(raw(), view.raw(), &error)) {
    if (!error) return Error(G_IO_ERROR, G_IO_ERROR_FAILED, "vyx_display_mapper_map_all failed without an error");
    return detail::take_error(error);
  }
  return detail::void_result(error);
}

void DisplayMapper::set_scaling(bool scaling) const { vyx_display_mapper_set_scaling(raw(), scaling); }

RenderConfig RenderConfig::new_(VyxDisplayView* view, RendererType renderer, std::uint32_t flags, std::uint32_t debug) {
  return RenderConfig(vyx_render_config_new(view, renderer.raw(), flags, debug));
}

// ---- Display ----------------------------------------------------------------------------------

bool Display::ready() const { return vyx_display_get_ready(raw()) != FALSE; }

std::optional<DisplayLayout> Display::layout() const {
  // The pointer is treated as owned: adopt takes it over and the wrapper releases it later. NULL
  // is turned away first, so a DisplayLayout from here has a layout behind it.
  VyxDisplayLayout* layout = vyx_display_get_layout(raw());
  if (!layout) return std::nullopt;
  return DisplayLayout::adopt(layout);
}

std::optional<DisplayCaps> Display::caps() const {
  VyxDisplayCaps* caps = vyx_display_get_caps(raw());
  if (!caps) return std::nullopt;
  return DisplayCaps::adopt(caps);
}

std::optional<DisplayQuality> Display::quality() const {
  VyxDisplayQuality* quality = vyx_display_get_quality(raw());
  if (!quality) return std::nullopt;
  return DisplayQuality::adopt(quality);
}

DisplayMapper Display::mapper() const {
  VyxDisplayMapper* mapper = vyx_display_get_mapper(raw());
  // Unlike layout, caps and quality, the mapper is never reported as absent: NULL goes to
  // corvanes::fatal, which is why the return type is not optional.
  if (!mapper) corvanes::fatal("vyx_display_get_mapper returned NULL");
  return DisplayMapper::adopt(mapper);
}

void Display::set_quality(const DisplayQuality& quality) const { vyx_display_set_quality(raw(), quality.raw()); }
bool Display::adaptive_resolution() const { return vyx_display_get_adaptive_resolution(raw()) != FALSE; }
void Display::set_adaptive_resolution(bool enabled) const { vyx_display_set_adaptive_resolution(raw(), enabled); }
void Display::request_layout(const DisplayLayout& layout) const { vyx_display_request_layout(raw(), layout.raw()); }
void Display::request_configuration(bool high_color_accuracy) const {
  vyx_display_request_configuration(raw(), high_color_accuracy);
}
bool Display::supports_reconfigure() const { return vyx_display_get_supports_reconfigure(raw()) != FALSE; }
bool Display::protect_captures() const { return vyx_display_get_protect_captures(raw()) != FALSE; }
void Display::pause() const { vyx_display_pause(raw()); }
void Display::resume() const { vyx_display_resume(raw()); }
void Display::set_enable_hardware_decoder(bool enable) const { vyx_display_set_enable_hardware_decoder(raw(), enable); }
void Display::set_enable_qu(bool enable) const { vyx_display_set_enable_qu(raw(), enable); }
void Display::set_enable_yuv444(bool enable) const { vyx_display_set_enable_yuv444(raw(), enable); }

void Display::set_enabled_codecs(const std::vector<std::string>& codecs) const {
  // The entries point into the strings of `codecs`, so they hold only while that vector is
  // unchanged. Two codecs give two pointers and a NULL, three entries in all; a name with a NUL
  // inside would end there for the SDK.
  std::vector<const char*> array;
  array.reserve(codecs.size() + 1);
  for (const std::string& codec : codecs) array.push_back(codec.c_str());
  array.push_back(nullptr);
  vyx_display_set_enabled_codecs(raw(), array.data());
}

void Display::set_lossless_colorspace(std::string_view colorspace) const {
  // A string_view need not end in a NUL, which a C string must, so the text goes through CText
  // first.
  detail::CText c_colorspace(colorspace);
  vyx_display_set_lossless_colorspace(raw(), c_colorspace.get());
}

void Display::set_render_config(const RenderConfig* config) const {
  // A null config is passed on as NULL instead of being dereferenced; otherwise the caller keeps
  // its RenderConfig and only lends the pointer.
  vyx_display_set_render_config(raw(), config ? config->raw() : nullptr);
}

FeatureStatus Display::screenshot_download_status() const {
  return FeatureStatus::from_raw(vyx_display_get_screenshot_download_status(raw()));
}

void Display::screenshot(GCancellable* cancellable, Callback<Bytes> callback) const {
  // Takes the caller's callback, a function that finishes the request and one that starts it. The
  // finisher captures nothing and gets the display back from the source object.
  detail::start_async<Bytes>(
      std::move(callback),
      [](GObject* source, GAsyncResult* result) -> Result<Bytes> {
        GError* error = nullptr;
        // Owned as soon as it is returned, so the bytes are released on every path that doesn't
        // pass them on.
        Bytes bytes(vyx_display_get_screenshot_finish(VYX_DISPLAY(source), result, &error));
        return detail::value_result(std::move(bytes), error, "vyx_display_get_screenshot_finish");
      },
      [&](GAsyncReadyCallback done, gpointer data) {
        // This starter captures by reference, `cancellable` included, so it may only run while
        // screenshot() is still on the stack.
        vyx_display_get_screenshot_async(raw(), cancellable, done, data);
      });
}

Future<Bytes> Display::screenshot_future() const {
  // Captures a copy of the wrapper and not `this`, so the Display it was called on may go away
  // before the lambda runs.
  return detail::start_future<Bytes>([self = *this](GCancellable* cancellable, Callback<Bytes> done) {
    self.screenshot(cancellable, std::move(done));
  });
}

}  // namespace vyx
