// Internal access to records that other parts of the stand-in read.
#pragma once

#include <memory>
#include <string>

#include <vyx/vyx.h>

namespace vyx::standin {

const std::string &session_target_auth_token(const VyxSessionTarget *target);
std::string describe_proxy(const VyxProxy *proxy);
std::string describe_layout(VyxDisplayLayout *layout);
// The widget of a display view (or of a render window's target), borrowed, may be NULL.
GtkWidget *display_view_widget(VyxDisplayView *view);
VyxDisplayView *display_view_ref(VyxDisplayView *view);
std::string describe_view(VyxDisplayView *view);

// The mappings of a display, shared by the display and every mapper handle on it.
struct MapperState;
std::shared_ptr<MapperState> new_mapper_state();
VyxDisplayMapper *new_mapper(gpointer display, std::shared_ptr<MapperState> state);
guint mapper_state_size(const MapperState &state);
bool mapper_state_get(const MapperState &state, guint index, VyxDisplayView **view,
                      guint32 *head_index);
bool mapper_state_scaling(const MapperState &state);
// Drops every mapping (the views leave their widgets' parents when no longer held).
void mapper_state_clear(MapperState &state);

VyxWebcamDevice *webcam_device_new(gint32 id, const char *name);
VyxSoftwareInfo *software_info_copy(const VyxSoftwareInfo *info);

VyxRenderConfig *render_config_ref(VyxRenderConfig *config);
std::string describe_render_config(const VyxRenderConfig *config);
std::string describe_quality(const VyxDisplayQuality *quality);
VyxDisplayCaps *display_caps_new(guint32 max_head_width, guint32 max_head_height);
VyxDisplayCaps *display_caps_copy(const VyxDisplayCaps *caps);
VyxDisplayQuality *display_quality_copy(const VyxDisplayQuality *quality);

}  // namespace vyx::standin
