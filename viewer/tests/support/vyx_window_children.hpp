#pragma once

// The template children VyxWindow binds, in the order its class binds them: the class table and
// the window's own tests check the same 28 names.

namespace viewer::testing {

inline constexpr const char* kVyxWindowChildren[] = {
    "header_bar",
    "volume_button",
    "microphone_button",
    "webcam_button",
    "filestorage_button",
    "fullscreen_button",
    "fullscreen_menu_button",
    "fullscreen_selected_monitors_model_button",
    "main_menu_button",
    "notifications_button",
    "collaborator_button",
    "metrics_button",
    "fps_label",
    "latency_label",
    "fullscreen_event_box",
    "fullscreen_header_bar",
    "fullscreen_header_bar_revealer",
    "fullscreen_volume_button",
    "fullscreen_microphone_button",
    "fullscreen_webcam_button",
    "fullscreen_filestorage_button",
    "fullscreen_main_menu_button",
    "fullscreen_notifications_button",
    "fullscreen_collaborator_button",
    "fullscreen_metrics_button",
    "fullscreen_fps_label",
    "fullscreen_latency_label",
    "fullscreen_overlay",
};

}  // namespace viewer::testing
