/* libvyx: the session display, monitor layouts and the mapping of remote heads onto local
 * display views. */
#ifndef VYX_DISPLAY_H
#define VYX_DISPLAY_H

#include <vyx/vyx-enums.h>

G_BEGIN_DECLS

/* Rectangles. */
VYX_API GType vyx_rect_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_RECT (vyx_rect_get_type())
VYX_API VyxRect *vyx_rect_new(gint32 x, gint32 y, gint32 width, gint32 height);
VYX_API void vyx_rect_free(VyxRect *rect);

/* Boxed record: one monitor of a layout. */
VYX_API GType vyx_display_head_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_DISPLAY_HEAD (vyx_display_head_get_type())
VYX_API VyxDisplayHead *vyx_display_head_new(const char *name, const VyxRect *rect,
                                             gboolean primary, guint32 dpi);
VYX_API VyxDisplayHead *vyx_display_head_copy(const VyxDisplayHead *head);
VYX_API void vyx_display_head_free(VyxDisplayHead *head);
/* Owned text, NULL when the head has no name. */
VYX_API char *vyx_display_head_get_name(const VyxDisplayHead *head);
VYX_API void vyx_display_head_get_rect(const VyxDisplayHead *head, VyxRect *rect);
VYX_API guint32 vyx_display_head_get_dpi(const VyxDisplayHead *head);
VYX_API gboolean vyx_display_head_is_primary(const VyxDisplayHead *head);

/* Counted record: an ordered list of heads. */
VYX_API GType vyx_display_layout_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_DISPLAY_LAYOUT (vyx_display_layout_get_type())
/* Copies the n heads of the array. */
VYX_API VyxDisplayLayout *vyx_display_layout_new(guint n_heads, VyxDisplayHead *const *heads);
VYX_API VyxDisplayLayout *vyx_display_layout_ref(VyxDisplayLayout *layout);
VYX_API void vyx_display_layout_unref(VyxDisplayLayout *layout);
VYX_API guint vyx_display_layout_get_n_heads(VyxDisplayLayout *layout);
/* Borrowed head, NULL out of range. */
VYX_API const VyxDisplayHead *vyx_display_layout_get_head(VyxDisplayLayout *layout, guint index);
/* The rectangle enclosing every head (all zero for a layout without heads). */
VYX_API void vyx_display_layout_get_bounding_rect(VyxDisplayLayout *layout, VyxRect *rect);
/* Whether both layouts have as many heads and each head matches its counterpart under the
 * VyxDisplayLayoutMatchFlags: same size, same position, in any order. */
VYX_API gboolean vyx_display_layout_matches(VyxDisplayLayout *layout, VyxDisplayLayout *other,
                                            guint32 flags);
/* As vyx_display_layout_matches(); on a match, order[i] is the index in `reference` of the
 * head that matches head i of `layout`. n_order must be the head count. */
VYX_API gboolean vyx_display_layout_reorder(VyxDisplayLayout *layout, VyxDisplayLayout *reference,
                                            guint32 flags, guint32 *order, guint n_order);

/* Freed record: the largest head the server accepts. */
VYX_API GType vyx_display_caps_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_DISPLAY_CAPS (vyx_display_caps_get_type())
VYX_API void vyx_display_caps_free(VyxDisplayCaps *caps);
VYX_API guint32 vyx_display_caps_get_max_head_width(VyxDisplayCaps *caps);
VYX_API guint32 vyx_display_caps_get_max_head_height(VyxDisplayCaps *caps);

/* Freed record: a quality mode and its range. */
VYX_API GType vyx_display_quality_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_DISPLAY_QUALITY (vyx_display_quality_get_type())
VYX_API VyxDisplayQuality *vyx_display_quality_new(gint mode, guint32 range_min, guint32 range_max);
VYX_API void vyx_display_quality_free(VyxDisplayQuality *quality);
VYX_API gint vyx_display_quality_get_mode(VyxDisplayQuality *quality);

/* Freed record: one remote head shown in one display view. */
VYX_API GType vyx_display_mapping_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_DISPLAY_MAPPING (vyx_display_mapping_get_type())
VYX_API VyxDisplayMapping *vyx_display_mapping_new(VyxDisplayView *view, guint32 head_index);
VYX_API void vyx_display_mapping_free(VyxDisplayMapping *mapping);

/* Released record: the display's assignment of heads to views. */
VYX_API GType vyx_display_mapper_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_DISPLAY_MAPPER (vyx_display_mapper_get_type())
VYX_API void vyx_display_mapper_unref(VyxDisplayMapper *mapper);
/* Replaces the mappings with the NULL-terminated array of n_mappings entries (copied); an
 * empty array unmaps every view. */
VYX_API gboolean vyx_display_mapper_map(VyxDisplayMapper *mapper,
                                        VyxDisplayMapping *const *mappings, guint32 n_mappings,
                                        GError **error);
/* Shows every head in the one view. */
VYX_API gboolean vyx_display_mapper_map_all(VyxDisplayMapper *mapper, VyxDisplayView *view,
                                            GError **error);
VYX_API void vyx_display_mapper_set_scaling(VyxDisplayMapper *mapper, gboolean scaling);

/* Released record: the renderer set-up. */
VYX_API GType vyx_render_config_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_RENDER_CONFIG (vyx_render_config_get_type())
/* view may be NULL (or a render window). */
VYX_API VyxRenderConfig *vyx_render_config_new(VyxDisplayView *view, gint renderer, guint32 flags,
                                               guint32 debug);
VYX_API void vyx_render_config_unref(VyxRenderConfig *config);

/* The display channel. */
VYX_API GType vyx_display_get_type(void) G_GNUC_CONST;
#define VYX_TYPE_DISPLAY (vyx_display_get_type())
G_DECLARE_FINAL_TYPE(VyxDisplay, vyx_display, VYX, DISPLAY, GObject)

/* Properties: "ready", "layout" (VyxDisplayLayout, may be NULL), "adaptive-resolution",
 * "protect-captures", "screenshot-download-status" (VyxFeatureStatus), "supports-reconfigure",
 * "paused", "enable-hardware-decoder", "enable-qu", "enable-yuv444", "enabled-codecs" (GStrv),
 * "lossless-colorspace". Signal "layout-received" (VyxDisplayLayout *layout). */
VYX_API gboolean vyx_display_get_ready(VyxDisplay *display);
/* New reference, NULL before the server has sent a layout. */
VYX_API VyxDisplayLayout *vyx_display_get_layout(VyxDisplay *display);
/* Owned record, NULL before the server has sent its capabilities. */
VYX_API VyxDisplayCaps *vyx_display_get_caps(VyxDisplay *display);
/* Owned handle on the display's mapper. */
VYX_API VyxDisplayMapper *vyx_display_get_mapper(VyxDisplay *display);
/* Owned copy, NULL before a quality was set. */
VYX_API VyxDisplayQuality *vyx_display_get_quality(VyxDisplay *display);
/* Copies the record. */
VYX_API void vyx_display_set_quality(VyxDisplay *display, VyxDisplayQuality *quality);
VYX_API gboolean vyx_display_get_adaptive_resolution(VyxDisplay *display);
VYX_API void vyx_display_set_adaptive_resolution(VyxDisplay *display, gboolean enabled);
VYX_API void vyx_display_request_layout(VyxDisplay *display, VyxDisplayLayout *layout);
VYX_API void vyx_display_request_configuration(VyxDisplay *display, gboolean high_color_accuracy);
VYX_API gboolean vyx_display_get_supports_reconfigure(VyxDisplay *display);
VYX_API gboolean vyx_display_get_protect_captures(VyxDisplay *display);
VYX_API void vyx_display_pause(VyxDisplay *display);
VYX_API void vyx_display_resume(VyxDisplay *display);
VYX_API void vyx_display_set_enable_hardware_decoder(VyxDisplay *display, gboolean enable);
VYX_API void vyx_display_set_enable_qu(VyxDisplay *display, gboolean enable);
VYX_API void vyx_display_set_enable_yuv444(VyxDisplay *display, gboolean enable);
/* NULL-terminated array of codec names, copied. */
VYX_API void vyx_display_set_enabled_codecs(VyxDisplay *display, const char *const *codecs);
VYX_API void vyx_display_set_lossless_colorspace(VyxDisplay *display, const char *colorspace);
/* config may be NULL; the display takes its own reference. */
VYX_API void vyx_display_set_render_config(VyxDisplay *display, VyxRenderConfig *config);
VYX_API void vyx_display_get_screenshot_async(VyxDisplay *display, GCancellable *cancellable,
                                              GAsyncReadyCallback callback, gpointer user_data);
/* New bytes of a PNG image. */
VYX_API GBytes *vyx_display_get_screenshot_finish(VyxDisplay *display, GAsyncResult *result,
                                                  GError **error);
VYX_API gint vyx_display_get_screenshot_download_status(VyxDisplay *display);

G_END_DECLS

#endif /* VYX_DISPLAY_H */
