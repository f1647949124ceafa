// Internal access to records that other parts of the stand-in read.
#pragma once

#include <vyx/vyx.h>

#include <memory>
#include <string>
#include <vector>

namespace vyx::standin {

const std::string &session_target_auth_token(const VyxSessionTarget *target);
std::string describe_proxy(const VyxProxy *proxy);
std::string describe_layout(VyxDisplayLayout *layout);
// The widget of a display view (or of a render window's target), borrowed, may be NULL.
GtkWidget *display_view_widget(VyxDisplayView *view);
VyxDisplayView *display_view_ref(VyxDisplayView *view);
std::string describe_view(VyxDisplayView *view);

// The mappings of a display, shared by the display and every mapper handle on it.
// The colour of head `index` in the drawn desktop, as red, green and blue in 0..1.
void display_head_colour(guint index, double *r, double *g, double *b);
// The view now shows these heads of `display` (G_MAXUINT32: every head); an empty list: none.
void display_view_show(VyxDisplayView *view, gpointer display, const std::vector<guint32> &heads);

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
// A new layout of the same heads with each head's size held within the caps (a copy when
// `caps` is NULL); with `rotate`, the last head comes first.
VyxDisplayLayout *display_layout_clamped(VyxDisplayLayout *layout, const VyxDisplayCaps *caps,
                                         bool rotate = false);
VyxDisplayCaps *display_caps_copy(const VyxDisplayCaps *caps);
// The client's status reached `status`: connected, the server announces its caps (unless
// scripted) and the display is ready; any other status, it is not.
void display_follow_client_status(VyxDisplay *display, gint status);
// Frames: while the client is connected, the server sends one every kFrameIntervalUs on the
// SDK's clock, the first at the connection. `display_tick` catches up with the clock (in one
// step however far it moved), feeds `stats` and redraws the views.
inline constexpr gint64 kFrameIntervalUs = 40 * 1000;
void display_set_stats(VyxDisplay *display, VyxStats *stats);
void display_tick(VyxDisplay *display);
// The line drawn over every head: time connected, frame counter and the last input event.
std::string display_overlay_text(VyxDisplay *display);
// Notes the last key or pointer event a view of the display received.
void display_note_input(VyxDisplay *display, const std::string &event);
// Redraws the views showing `display`.
void display_views_queue_draw(VyxDisplay *display);
// Statistics the frames feed.
void stats_add_frames(VyxStats *stats, guint fps, guint64 bytes);
// The time to the first frame as the engine measured it at a connection; a value given from
// outside for that connection (set through the property) is kept instead.
void stats_measure_time_to_first_frame(VyxStats *stats, gint64 microseconds);
// A connection that had its first frame ended: the next one is measured again unless a value is
// given for it.
void stats_end_connection(VyxStats *stats);
// A device channel's status once the client's status reaches `client_status`: connected, a
// channel that was not available becomes available; disconnecting, disconnected or closed, every
// channel becomes not available; any other client status leaves it as it is.
inline gint feature_status_following(gint current, gint client_status) {
  switch (client_status) {
    case VYX_CLIENT_STATUS_CONNECTED:
      return current == VYX_FEATURE_STATUS_NOT_AVAILABLE ? VYX_FEATURE_STATUS_AVAILABLE : current;
    case VYX_CLIENT_STATUS_DISCONNECTING:
    case VYX_CLIENT_STATUS_DISCONNECTED:
    case VYX_CLIENT_STATUS_CLOSED:
      return VYX_FEATURE_STATUS_NOT_AVAILABLE;
    default:
      return current;
  }
}
void audio_follow_client_status(VyxAudio *audio, gint status);
void keyboard_follow_client_status(VyxKeyboard *keyboard, gint status);
void smartcard_follow_client_status(VyxSmartcard *smartcard, gint status);
void webcam_follow_client_status(VyxWebcam *webcam, gint status);
// The caps a server announces when none are scripted.
inline constexpr guint32 kDefaultMaxHeadWidth = 8192;
inline constexpr guint32 kDefaultMaxHeadHeight = 8192;
VyxDisplayQuality *display_quality_copy(const VyxDisplayQuality *quality);

}  // namespace vyx::standin
