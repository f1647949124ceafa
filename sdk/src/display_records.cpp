// Rectangles, heads, layouts, capabilities, quality, mappings, the mapper and the render
// configuration.
#include <vyx/vyx.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "internal.hpp"
#include "records.hpp"
#include "scheduler.hpp"

using namespace vyx::standin;

// ---- Rectangle ------------------------------------------------------------------------------

namespace {

VyxRect *rect_copy(const VyxRect *rect) {
  auto *copy = g_new(VyxRect, 1);
  *copy = *rect;
  vyx::standin::live_add("VyxRect");
  return copy;
}

}  // namespace

G_DEFINE_BOXED_TYPE(VyxRect, vyx_rect, rect_copy, vyx_rect_free)

VyxRect *vyx_rect_new(gint32 x, gint32 y, gint32 width, gint32 height) {
  VyxRect rect = {x, y, width, height};
  return rect_copy(&rect);
}

void vyx_rect_free(VyxRect *rect) {
  if (!rect) return;
  live_remove("VyxRect");
  g_free(rect);
}

// ---- Head -----------------------------------------------------------------------------------

struct _VyxDisplayHead {
  LiveCount live{"VyxDisplayHead"};
  std::optional<std::string> name;
  VyxRect rect = {0, 0, 0, 0};
  bool primary = false;
  guint32 dpi = 0;
};

G_DEFINE_BOXED_TYPE(VyxDisplayHead, vyx_display_head, vyx_display_head_copy, vyx_display_head_free)

VyxDisplayHead *vyx_display_head_new(const char *name, const VyxRect *rect, gboolean primary,
                                     guint32 dpi) {
  auto *head = new _VyxDisplayHead();
  head->name = opt(name);
  if (rect) head->rect = *rect;
  head->primary = primary;
  head->dpi = dpi;
  return head;
}

VyxDisplayHead *vyx_display_head_copy(const VyxDisplayHead *head) {
  g_return_val_if_fail(head, nullptr);
  return new _VyxDisplayHead(*head);
}

void vyx_display_head_free(VyxDisplayHead *head) { delete head; }

char *vyx_display_head_get_name(const VyxDisplayHead *head) {
  g_return_val_if_fail(head, nullptr);
  return dup(head->name);
}

void vyx_display_head_get_rect(const VyxDisplayHead *head, VyxRect *rect) {
  g_return_if_fail(head && rect);
  *rect = head->rect;
}

guint32 vyx_display_head_get_dpi(const VyxDisplayHead *head) {
  g_return_val_if_fail(head, 0);
  return head->dpi;
}

gboolean vyx_display_head_is_primary(const VyxDisplayHead *head) {
  g_return_val_if_fail(head, FALSE);
  return head->primary;
}

// ---- Layout ---------------------------------------------------------------------------------

struct _VyxDisplayLayout {
  LiveCount live{"VyxDisplayLayout"};
  RefCount refs;
  std::vector<_VyxDisplayHead> heads;
};

G_DEFINE_BOXED_TYPE(VyxDisplayLayout, vyx_display_layout, vyx_display_layout_ref,
                    vyx_display_layout_unref)

VyxDisplayLayout *vyx_display_layout_new(guint n_heads, VyxDisplayHead *const *heads) {
  auto *layout = new _VyxDisplayLayout();
  for (guint i = 0; heads && i < n_heads; ++i) {
    if (heads[i]) layout->heads.push_back(*heads[i]);
  }
  return layout;
}

VyxDisplayLayout *vyx_display_layout_ref(VyxDisplayLayout *layout) {
  g_return_val_if_fail(layout, nullptr);
  layout->refs.ref();
  return layout;
}

void vyx_display_layout_unref(VyxDisplayLayout *layout) {
  if (layout && layout->refs.unref()) delete layout;
}

guint vyx_display_layout_get_n_heads(VyxDisplayLayout *layout) {
  g_return_val_if_fail(layout, 0);
  return static_cast<guint>(layout->heads.size());
}

const VyxDisplayHead *vyx_display_layout_get_head(VyxDisplayLayout *layout, guint index) {
  g_return_val_if_fail(layout, nullptr);
  return index < layout->heads.size() ? &layout->heads[index] : nullptr;
}

void vyx_display_layout_get_bounding_rect(VyxDisplayLayout *layout, VyxRect *rect) {
  g_return_if_fail(layout && rect);
  *rect = {0, 0, 0, 0};
  if (layout->heads.empty()) return;
  gint64 left = G_MAXINT64, top = G_MAXINT64, right = G_MININT64, bottom = G_MININT64;
  for (const auto &head : layout->heads) {
    left = std::min<gint64>(left, head.rect.x);
    top = std::min<gint64>(top, head.rect.y);
    right = std::max<gint64>(right, gint64{head.rect.x} + head.rect.width);
    bottom = std::max<gint64>(bottom, gint64{head.rect.y} + head.rect.height);
  }
  auto clamp = [](gint64 v) {
    return static_cast<gint32>(std::clamp<gint64>(v, G_MININT32, G_MAXINT32));
  };
  *rect = {clamp(left), clamp(top), clamp(right - left), clamp(bottom - top)};
}

namespace {

bool heads_match(const _VyxDisplayHead &a, const _VyxDisplayHead &b, guint32 flags) {
  if ((flags & VYX_DISPLAY_LAYOUT_MATCH_SIZE) &&
      (a.rect.width != b.rect.width || a.rect.height != b.rect.height)) {
    return false;
  }
  if ((flags & VYX_DISPLAY_LAYOUT_MATCH_POSITION) &&
      (a.rect.x != b.rect.x || a.rect.y != b.rect.y)) {
    return false;
  }
  return true;
}

// order[i]: index in `reference` of the head matching head i of `layout`. Matching heads is an
// equivalence, so taking the first free match never misses a complete matching.
bool match_heads(const _VyxDisplayLayout &layout, const _VyxDisplayLayout &reference, guint32 flags,
                 std::vector<guint32> &order) {
  const auto n = layout.heads.size();
  if (n != reference.heads.size()) return false;
  order.assign(n, 0);
  if (!(flags & VYX_DISPLAY_LAYOUT_MATCH_ANY_ORDER)) {
    for (std::size_t i = 0; i < n; ++i) {
      if (!heads_match(layout.heads[i], reference.heads[i], flags)) return false;
      order[i] = static_cast<guint32>(i);
    }
    return true;
  }
  std::vector<bool> taken(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t k = 0;
    while (k < n && (taken[k] || !heads_match(layout.heads[i], reference.heads[k], flags))) ++k;
    if (k == n) return false;
    taken[k] = true;
    order[i] = static_cast<guint32>(k);
  }
  return true;
}

}  // namespace

gboolean vyx_display_layout_matches(VyxDisplayLayout *layout, VyxDisplayLayout *other,
                                    guint32 flags) {
  g_return_val_if_fail(layout && other, FALSE);
  std::vector<guint32> order;
  return match_heads(*layout, *other, flags, order);
}

gboolean vyx_display_layout_reorder(VyxDisplayLayout *layout, VyxDisplayLayout *reference,
                                    guint32 flags, guint32 *order, guint n_order) {
  g_return_val_if_fail(layout && reference, FALSE);
  std::vector<guint32> result;
  if (!match_heads(*layout, *reference, flags, result)) return FALSE;
  if (n_order != result.size() || (n_order > 0 && !order)) return FALSE;
  std::copy(result.begin(), result.end(), order);
  return TRUE;
}

namespace vyx::standin {

std::string describe_layout(VyxDisplayLayout *layout) {
  if (!layout) return "none";
  std::string text = "[";
  for (std::size_t i = 0; i < layout->heads.size(); ++i) {
    const auto &head = layout->heads[i];
    if (i > 0) text += ", ";
    text += (head.name ? *head.name : std::string("?")) + " " + std::to_string(head.rect.width) +
            "x" + std::to_string(head.rect.height) + "+" + std::to_string(head.rect.x) + "+" +
            std::to_string(head.rect.y) + (head.primary ? " primary" : "");
  }
  return text + "]";
}

}  // namespace vyx::standin

// ---- Capabilities and quality ---------------------------------------------------------------

struct _VyxDisplayCaps {
  LiveCount live{"VyxDisplayCaps"};
  guint32 max_head_width = 0;
  guint32 max_head_height = 0;
};

namespace vyx::standin {

VyxDisplayCaps *display_caps_new(guint32 max_head_width, guint32 max_head_height) {
  auto *caps = new _VyxDisplayCaps();
  caps->max_head_width = max_head_width;
  caps->max_head_height = max_head_height;
  return caps;
}

VyxDisplayCaps *display_caps_copy(const VyxDisplayCaps *caps) { return new _VyxDisplayCaps(*caps); }

}  // namespace vyx::standin

G_DEFINE_BOXED_TYPE(VyxDisplayCaps, vyx_display_caps, display_caps_copy, vyx_display_caps_free)

void vyx_display_caps_free(VyxDisplayCaps *caps) { delete caps; }

guint32 vyx_display_caps_get_max_head_width(VyxDisplayCaps *caps) {
  g_return_val_if_fail(caps, 0);
  return caps->max_head_width;
}

guint32 vyx_display_caps_get_max_head_height(VyxDisplayCaps *caps) {
  g_return_val_if_fail(caps, 0);
  return caps->max_head_height;
}

struct _VyxDisplayQuality {
  LiveCount live{"VyxDisplayQuality"};
  gint mode = VYX_DISPLAY_QUALITY_MODE_SMOOTH;
  guint32 range_min = 0;
  guint32 range_max = 0;
};

namespace vyx::standin {

VyxDisplayQuality *display_quality_copy(const VyxDisplayQuality *quality) {
  return new _VyxDisplayQuality(*quality);
}

std::string describe_quality(const VyxDisplayQuality *quality) {
  if (!quality) return "none";
  return "mode " + std::to_string(quality->mode) + " range " + std::to_string(quality->range_min) +
         ".." + std::to_string(quality->range_max);
}

}  // namespace vyx::standin

G_DEFINE_BOXED_TYPE(VyxDisplayQuality, vyx_display_quality, display_quality_copy,
                    vyx_display_quality_free)

VyxDisplayQuality *vyx_display_quality_new(gint mode, guint32 range_min, guint32 range_max) {
  auto *quality = new _VyxDisplayQuality();
  quality->mode = mode;
  quality->range_min = range_min;
  quality->range_max = range_max;
  return quality;
}

void vyx_display_quality_free(VyxDisplayQuality *quality) { delete quality; }

gint vyx_display_quality_get_mode(VyxDisplayQuality *quality) {
  g_return_val_if_fail(quality, VYX_DISPLAY_QUALITY_MODE_SMOOTH);
  return quality->mode;
}

// ---- Mappings and the mapper ----------------------------------------------------------------

namespace {

struct ViewRef {
  VyxDisplayView *view = nullptr;
  explicit ViewRef(VyxDisplayView *v) : view(v ? display_view_ref(v) : nullptr) {}
  ViewRef(const ViewRef &other) : ViewRef(other.view) {}
  ViewRef &operator=(const ViewRef &) = delete;
  ~ViewRef() {
    if (view) vyx_display_view_unref(view);
  }
};

}  // namespace

struct _VyxDisplayMapping {
  LiveCount live{"VyxDisplayMapping"};
  ViewRef view{nullptr};
  guint32 head_index = 0;
};

namespace {

VyxDisplayMapping *mapping_copy(const VyxDisplayMapping *mapping) {
  return new _VyxDisplayMapping(*mapping);
}

}  // namespace

G_DEFINE_BOXED_TYPE(VyxDisplayMapping, vyx_display_mapping, mapping_copy, vyx_display_mapping_free)

VyxDisplayMapping *vyx_display_mapping_new(VyxDisplayView *view, guint32 head_index) {
  auto *mapping = new _VyxDisplayMapping{LiveCount("VyxDisplayMapping"), ViewRef(view), head_index};
  return mapping;
}

void vyx_display_mapping_free(VyxDisplayMapping *mapping) { delete mapping; }

namespace vyx::standin {

struct MapperState {
  std::vector<std::pair<ViewRef, guint32>> mappings;
  bool scaling = false;
};

// Tells every view of the old and the new mappings what it now shows.
void show_mappings(gpointer display, const std::vector<std::pair<ViewRef, guint32>> &before,
                   const std::vector<std::pair<ViewRef, guint32>> &after) {
  for (const auto &entry : before) display_view_show(entry.first.view, display, {});
  std::map<VyxDisplayView *, std::vector<guint32>> shown;
  for (const auto &entry : after) shown[entry.first.view].push_back(entry.second);
  for (const auto &[view, heads] : shown) display_view_show(view, display, heads);
}

std::shared_ptr<MapperState> new_mapper_state() { return std::make_shared<MapperState>(); }

guint mapper_state_size(const MapperState &state) {
  return static_cast<guint>(state.mappings.size());
}

bool mapper_state_get(const MapperState &state, guint index, VyxDisplayView **view,
                      guint32 *head_index) {
  if (index >= state.mappings.size()) return false;
  if (view) *view = state.mappings[index].first.view;
  if (head_index) *head_index = state.mappings[index].second;
  return true;
}

bool mapper_state_scaling(const MapperState &state) { return state.scaling; }

void mapper_state_clear(MapperState &state) {
  std::vector<std::pair<ViewRef, guint32>> old;
  old.swap(state.mappings);
}

}  // namespace vyx::standin

struct _VyxDisplayMapper {
  LiveCount live{"VyxDisplayMapper"};
  RefCount refs;
  gpointer display = nullptr;
  std::shared_ptr<MapperState> state;
};

namespace {

VyxDisplayMapper *mapper_ref(VyxDisplayMapper *mapper) {
  mapper->refs.ref();
  return mapper;
}

}  // namespace

G_DEFINE_BOXED_TYPE(VyxDisplayMapper, vyx_display_mapper, mapper_ref, vyx_display_mapper_unref)

namespace vyx::standin {

VyxDisplayMapper *new_mapper(gpointer display, std::shared_ptr<MapperState> state) {
  auto *mapper = new _VyxDisplayMapper();
  mapper->display = display;
  mapper->state = std::move(state);
  return mapper;
}

}  // namespace vyx::standin

void vyx_display_mapper_unref(VyxDisplayMapper *mapper) {
  if (mapper && mapper->refs.unref()) delete mapper;
}

gboolean vyx_display_mapper_map(VyxDisplayMapper *mapper, VyxDisplayMapping *const *mappings,
                                guint32 n_mappings, GError **error) {
  g_return_val_if_fail(mapper, FALSE);
  // The array holds n_mappings entries and a terminating NULL; a NULL entry ends it early.
  std::vector<std::pair<ViewRef, guint32>> next;
  std::string description = "[";
  guint32 i = 0;
  for (; mappings && i < n_mappings && mappings[i]; ++i) {
    next.emplace_back(mappings[i]->view, mappings[i]->head_index);
    if (i > 0) description += ", ";
    description +=
        std::to_string(mappings[i]->head_index) + "->" + describe_view(mappings[i]->view.view);
  }
  description += "]";
  Args args;
  args.unsigned_number("n_mappings", n_mappings)
      .pointer("mappings", mappings, description)
      .boolean("terminated", !mappings || (i == n_mappings && mappings[n_mappings] == nullptr));
  if (!record_fallible("vyx_display_mapper_map", mapper->display, args, error)) return FALSE;
  next.swap(mapper->state->mappings);
  show_mappings(mapper->display, next, mapper->state->mappings);
  return TRUE;
}

gboolean vyx_display_mapper_map_all(VyxDisplayMapper *mapper, VyxDisplayView *view,
                                    GError **error) {
  g_return_val_if_fail(mapper, FALSE);
  Args args;
  args.pointer("view", view, describe_view(view));
  if (!record_fallible("vyx_display_mapper_map_all", mapper->display, args, error)) return FALSE;
  if (!view) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "No display view");
    return FALSE;
  }
  std::vector<std::pair<ViewRef, guint32>> next;
  next.emplace_back(ViewRef(view), G_MAXUINT32);
  next.swap(mapper->state->mappings);
  show_mappings(mapper->display, next, mapper->state->mappings);
  return TRUE;
}

void vyx_display_mapper_set_scaling(VyxDisplayMapper *mapper, gboolean scaling) {
  g_return_if_fail(mapper);
  Args args;
  args.boolean("scaling", scaling);
  record("vyx_display_mapper_set_scaling", mapper->display, args);
  mapper->state->scaling = scaling;
}

// ---- Render configuration -------------------------------------------------------------------

struct _VyxRenderConfig {
  LiveCount live{"VyxRenderConfig"};
  RefCount refs;
  ViewRef view{nullptr};
  gint renderer = VYX_RENDERER_TYPE_AUTO;
  guint32 flags = 0;
  guint32 debug = 0;
};

namespace vyx::standin {

VyxRenderConfig *render_config_ref(VyxRenderConfig *config) {
  config->refs.ref();
  return config;
}

std::string describe_render_config(const VyxRenderConfig *config) {
  if (!config) return "none";
  return "renderer " + std::to_string(config->renderer) + " flags " +
         std::to_string(config->flags) + " debug " + std::to_string(config->debug) + " view " +
         describe_view(config->view.view);
}

}  // namespace vyx::standin

G_DEFINE_BOXED_TYPE(VyxRenderConfig, vyx_render_config, render_config_ref, vyx_render_config_unref)

VyxRenderConfig *vyx_render_config_new(VyxDisplayView *view, gint renderer, guint32 flags,
                                       guint32 debug) {
  auto *config = new _VyxRenderConfig{
      LiveCount("VyxRenderConfig"), RefCount(), ViewRef(view), renderer, flags, debug};
  return config;
}

void vyx_render_config_unref(VyxRenderConfig *config) {
  if (config && config->refs.unref()) delete config;
}

VyxDisplayLayout *vyx::standin::display_layout_clamped(VyxDisplayLayout *layout,
                                                       const VyxDisplayCaps *caps, bool rotate) {
  auto *clamped = new _VyxDisplayLayout();
  if (!layout) return clamped;
  const std::size_t n = layout->heads.size();
  for (std::size_t i = 0; i < n; ++i)
    clamped->heads.push_back(layout->heads[rotate ? (i + n - 1) % n : i]);
  if (!caps) return clamped;
  for (auto &head : clamped->heads) {
    // A size the server cannot show is cut down to its largest head; a negative one is empty.
    head.rect.width = std::clamp<gint64>(head.rect.width, 0, caps->max_head_width);
    head.rect.height = std::clamp<gint64>(head.rect.height, 0, caps->max_head_height);
  }
  return clamped;
}
