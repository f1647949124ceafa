/*
 * Holds the expected shape of the viewer's GObject classes as plain data, which the tests compare
 * with what GObject reports. Short names for parameter flags and small functions that return a
 * GType keep the rows compact. Types are stored as function pointers, so building the table calls
 * no getter and registers nothing; a type comes into being when a test calls through its row. The
 * rows are built once, on the first call, and then shared read-only by callers, threads included.
 */
#include "viewer/tests/classes/class_table.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <vyx/vyx.h>

#include <iterator>

#include "protocol/presentation_mode.hpp"
#include "viewer/src/app/vyx_application.hpp"
#include "viewer/src/connection/vyx_connection_form.hpp"
#include "viewer/src/connection/vyx_connection_viewer.hpp"
#include "viewer/src/connection/vyx_history_entry.hpp"
#include "viewer/src/connection/vyx_login_form.hpp"
#include "viewer/src/connection/vyx_pre_session_viewer.hpp"
#include "viewer/src/connection/vyx_session_selector.hpp"
#include "viewer/src/dialogs/vyx_about_dialog.hpp"
#include "viewer/src/dialogs/vyx_chart.hpp"
#include "viewer/src/dialogs/vyx_connection_settings_dialog.hpp"
#include "viewer/src/dialogs/vyx_extensions_list_box_row.hpp"
#include "viewer/src/dialogs/vyx_preferences_dialog.hpp"
#include "viewer/src/dialogs/vyx_streaming_metrics_dialog.hpp"
#include "viewer/src/dialogs/vyx_webauthn_credential_dialog.hpp"
#include "viewer/src/dialogs/vyx_webauthn_credential_list_box_row.hpp"
#include "viewer/src/monitors/vyx_monitor_bin.hpp"
#include "viewer/src/monitors/vyx_secondary_window.hpp"
#include "viewer/src/session/vyx_collaborator_button.hpp"
#include "viewer/src/session/vyx_collaborator_dialog.hpp"
#include "viewer/src/session/vyx_collaborator_list_box_row.hpp"
#include "viewer/src/session/vyx_filestorage_dialog.hpp"
#include "viewer/src/session/vyx_filestorage_list_box_row.hpp"
#include "viewer/src/session/vyx_notification_button.hpp"
#include "viewer/src/session/vyx_notification_dialog.hpp"
#include "viewer/src/session/vyx_notification_list_box_row.hpp"
#include "viewer/src/window/vyx_monitor_selection_dialog.hpp"
#include "viewer/src/window/vyx_window.hpp"
#include "viewer/tests/support/vyx_window_children.hpp"

namespace viewer {
namespace {

// These short names stand for the flag bits that the property test compares. Static-string bits
// have no name here, because the test masks them off before comparing.
constexpr auto RW = G_PARAM_READWRITE;
constexpr auto RO = G_PARAM_READABLE;
// A write-only property can be set but not read back; the secondary window's "client" combines
// this with construct-only, so it is given once and stays out of reach of g_object_get.
constexpr auto WO = G_PARAM_WRITABLE;
// Construct-only properties take a value while the object is being built and refuse later writes.
// A test that needs such a value has to pass it to the constructor call.
constexpr auto CO = G_PARAM_CONSTRUCT_ONLY;
// A construct property is also set during construction, to its default when the caller gives none,
// but it stays writable afterwards. "requests-layout" uses it, with TRUE as its default.
constexpr auto C = G_PARAM_CONSTRUCT;
// With explicit notify, GObject does not emit "notify" by itself after a write; the class has to
// do so. This is what lets a setter stay silent when the value does not change.
constexpr auto N = G_PARAM_EXPLICIT_NOTIFY;
// Combining flags with | gives an integer, which C++ does not convert back to the enum that
// PropertyRow holds, hence the cast. For example, f(RW | CO) is 1 + 2 + 8 = 11.
constexpr GParamFlags f(int flags) { return static_cast<GParamFlags>(flags); }

// The G_TYPE_ and GTK_TYPE_ names are macros for a constant or a call, so their address cannot be
// taken. A row needs a function pointer, and these wrappers provide one for a property type, a
// signal parameter or a parent class.
GType t_bool() { return G_TYPE_BOOLEAN; }
// Signed and unsigned integers both print a zero default as "0", so the default text cannot tell
// them apart. In VyxMonitorBin, "id" is unsigned and "width" is signed, and the comparison of
// value types is what separates them.
GType t_uint() { return G_TYPE_UINT; }
GType t_int() { return G_TYPE_INT; }
GType t_string() { return G_TYPE_STRING; }
// This is the boxed type of a null-terminated string array, which GObject copies and frees as a
// whole.
GType t_strv() { return G_TYPE_STRV; }
GType t_menu_model() { return G_TYPE_MENU_MODEL; }
GType t_tls_certificate() { return G_TYPE_TLS_CERTIFICATE; }
// The certificate flags are a registered flags type of their own, so a signal that declared a
// plain unsigned integer in this place would not match the row.
GType t_tls_flags() { return G_TYPE_TLS_CERTIFICATE_FLAGS; }
// The login form's "response" carries this GTK enum, whereas the session selector's signal of the
// same name carries a string. Handlers for the two are therefore not interchangeable.
GType t_response() { return GTK_TYPE_RESPONSE_TYPE; }
// Each of the four wrappers from here on is used in the parent column. The test compares it with
// the immediate parent, so putting a class in between would fail even though the new class still
// derived from this one.
GType t_bin() { return GTK_TYPE_BIN; }
GType t_dialog() { return GTK_TYPE_DIALOG; }
GType t_row() { return GTK_TYPE_LIST_BOX_ROW; }
GType t_menu_button() { return GTK_TYPE_MENU_BUTTON; }

}  // namespace

// The table is a local static: the first caller builds it, and C++ makes other threads wait until
// it is complete. The concurrent registration test relies on this, since its threads may all
// arrive here first. A new class needs a row here and new totals in the tests that count 27
// classes, 23 templates and 26 widgets.
const std::vector<ClassRow>& class_table() {
  // Columns follow ClassRow: getter, name, parent, template, bound children, properties, signals.
  // A null template goes with an empty child list. The position of a property is its id minus one,
  // so "height", fourth in VyxMonitorBin, must have id 4; swapping two rows fails the test even
  // when both properties exist. Signals follow the order in which the class creates them. Default
  // texts must match GObject's own rendering: "NULL" for an empty string or object, "TRUE" or
  // "FALSE" for a boolean, and type and value name together for an enum.
  static const std::vector<ClassRow> table = {
      {app::vyx_application_get_type, "VyxApplication", gtk_application_get_type, nullptr, {}, {}, {}},
      {window::vyx_window_get_type,
       "VyxWindow",
       gtk_application_window_get_type,
       "window.ui",
       {std::begin(testing::kVyxWindowChildren), std::end(testing::kVyxWindowChildren)},
       {{"main-menu", t_menu_model, f(RW | CO), "NULL"},
        {"presentation-mode", corvanes::protocol::presentation_mode_get_type, f(RW | CO),
         "((PresentationMode) Normal)"}},
       {}},
      {monitors::vyx_secondary_window_get_type,
       "VyxSecondaryWindow",
       gtk_window_get_type,
       nullptr,
       {},
       {{"client", vyx_client_get_type, f(WO | CO), "NULL"}},
       {}},
      {monitors::vyx_monitor_bin_get_type,
       "VyxMonitorBin",
       t_bin,
       "monitor_bin.ui",
       {"button"},
       {{"id", t_uint, f(RW | CO), "0"},
        {"name", t_string, f(RW | CO), "NULL"},
        {"width", t_int, f(RW | CO), "0"},
        {"height", t_int, f(RW | CO), "0"}},
       {}},
      {window::vyx_monitor_selection_dialog_get_type,
       "VyxMonitorSelectionDialog",
       t_dialog,
       "monitor_selection_dialog.ui",
       {"area"},
       {},
       {}},
      {connection::vyx_connection_viewer_get_type,
       "VyxConnectionViewer",
       t_bin,
       "connection_viewer.ui",
       {"stack", "pre_session_viewer", "spinner", "spinner_frame", "disconnecting_spinner_frame",
        "disconnecting_spinner", "reconnecting_spinner_frame", "reconnecting_spinner", "primary_frame"},
       {{"client", vyx_client_get_type, f(RW | N), "NULL"},
        {"requests-layout", t_bool, f(RW | C | N), "TRUE"},
        {"high-pixel-density", t_bool, f(RW | N), "FALSE"}},
       {{"display-config-changed", {}}, {"multi-monitor-lost", {}}, {"reconnection-failed", {}}}},
      {connection::vyx_pre_session_viewer_get_type,
       "VyxPreSessionViewer",
       t_bin,
       "pre_session_viewer.ui",
       {"main_frame", "connect_stack", "connection_form", "connecting_spinner_grid", "connecting_spinner", "login_form",
        "session_selector"},
       {},
       {{"session-target-available", {vyx_session_target_get_type}},
        {"tls-certificate-errors", {t_string, t_uint, t_tls_certificate, t_tls_flags}}}},
      {connection::vyx_connection_form_get_type,
       "VyxConnectionForm",
       t_bin,
       "connection_form.ui",
       {"connection_explanation", "destination_entry", "connect_button", "connection_settings_button"},
       {},
       {{"connect", {t_string}}}},
      {connection::vyx_login_form_get_type,
       "VyxLoginForm",
       t_bin,
       "login_form.ui",
       {"login_explanation", "login_username_entry", "login_password_entry", "login_button", "cancel_login_button"},
       {},
       {{"response", {t_response}}}},
      {connection::vyx_session_selector_get_type,
       "VyxSessionSelector",
       t_bin,
       "session_selector.ui",
       {"sessions_combobox_text", "connect_button", "cancel_button"},
       {},
       {{"response", {t_string}}}},
      {connection::vyx_history_entry_get_type,
       "VyxHistoryEntry",
       gtk_entry_get_type,
       nullptr,
       {},
       {{"history", t_strv, f(RW), "NULL"}, {"history-length", t_uint, f(RW | CO), "10"}},
       {}},
      {dialogs::vyx_about_dialog_get_type,
       "VyxAboutDialog",
       t_dialog,
       "about_dialog.ui",
       {"stack", "main_info_text_view", "connection_info_text_view", "third_party_info_text_view",
        "extensions_info_list_box", "eula_label", "copyright_label"},
       {},
       {}},
      {dialogs::vyx_preferences_dialog_get_type,
       "VyxPreferencesDialog",
       t_dialog,
       "preferences_dialog.ui",
       {"notebook",
        "general_grid",
        "streaming_metrics_checkbox",
        "timezone_redirection_checkbox",
        "redirect_smartcard_checkbox",
        "preserve_audio_video_status_checkbox",
        "webcam_grid",
        "webcam_combo_box",
        "webcam_label",
        "display_grid",
        "streaming_mode_box",
        "quality_radio_button_smooth",
        "quality_radio_button_sharp",
        "high_color_accuracy_button",
        "avsync_button",
        "high_pixel_density_button",
        "resolution_box",
        "adapt_auto_radio_button",
        "current_resolution_radio_button",
        "resolution_separator",
        "keyboard_grid",
        "option_as_alt_radio_button",
        "option_as_local_radio_button",
        "command_as_control_radio_button",
        "command_as_meta_radio_button",
        "mouse_grid",
        "control_click_checkbox"},
       {{"high-pixel-density", t_bool, f(RO | N), "FALSE"}},
       {}},
      {dialogs::vyx_connection_settings_dialog_get_type,
       "VyxConnectionSettingsDialog",
       t_dialog,
       "connection_settings_dialog.ui",
       {"proxy_combo_box_text", "proxy_host_entry", "proxy_port_spin_button", "data_grid",
        "proxy_require_password_check_button", "proxy_username_entry", "proxy_password_entry",
        "transport_combo_box_text", "transport_description_label", "tcp_port_spin_button", "udp_port_label",
        "udp_port_spin_button", "keyring_error_bar", "keyring_error_label"},
       {},
       {}},
      {dialogs::vyx_streaming_metrics_dialog_get_type,
       "VyxStreamingMetricsDialog",
       t_dialog,
       "streaming_metrics_dialog.ui",
       {"protocol_label", "framerate_label", "network_latency_label", "chart", "current_label", "average_label",
        "peak_label"},
       {},
       {}},
      {dialogs::vyx_chart_get_type,
       "VyxChart",
       gtk_widget_get_type,
       nullptr,
       {},
       {{"bandwidth", t_uint, f(RO), "0"}, {"average", t_uint, f(RO), "0"}, {"peak", t_uint, f(RO), "0"}},
       {}},
      {session::vyx_filestorage_dialog_get_type,
       "VyxFilestorageDialog",
       t_dialog,
       "filestorage_dialog.ui",
       {"folder_root_button", "folder_parent3_button", "folder_parent2_button", "folder_parent1_button",
        "folder_current_button", "upload_button", "create_folder_menu_button", "create_folder_menu",
        "create_folder_entry", "create_folder_button", "files_stack", "files_scrolled_window", "files_list_box",
        "files_empty_folder_label", "empty_folder_box", "upload_button_empty_folder", "files_listing_spinner",
        "dropbox_overlay", "drop_box"},
       {},
       {}},
      {session::vyx_filestorage_list_box_row_get_type,
       "VyxFilestorageListBoxRow",
       t_row,
       "filestorage_list_box_row.ui",
       {"icon", "filename_link_button", "filename_entry", "timestamp_label", "size_label"},
       {{"item", vyx_filestorage_item_get_type, f(RW | CO), "NULL"},
        {"filestorage", vyx_filestorage_get_type, f(RW | CO), "NULL"},
        {"notification-store", vyx_notification_store_get_type, f(RW | CO), "NULL"},
        {"download-folder-name", t_string, f(RW | CO), "NULL"}},
       {}},
      {session::vyx_notification_button_get_type,
       "VyxNotificationButton",
       t_menu_button,
       "notification_button.ui",
       {"clear_all_button", "notifications_list_box"},
       {{"num-items", t_uint, f(RW | N), "0"}, {"needs-attention", t_bool, f(RW | N), "FALSE"}},
       {}},
      {session::vyx_notification_dialog_get_type,
       "VyxNotificationDialog",
       t_dialog,
       "notification_dialog.ui",
       {"notifications_list_box"},
       {},
       {}},
      {session::vyx_notification_list_box_row_get_type,
       "VyxNotificationListBoxRow",
       t_row,
       "notification_list_box_row.ui",
       {"image_error", "heading", "label", "progress_bar", "primary_button", "secondary_button"},
       {{"notification", vyx_notification_get_type, f(RW | CO), "NULL"}},
       {}},
      {session::vyx_collaborator_button_get_type,
       "VyxCollaboratorButton",
       t_menu_button,
       "collaborator_button.ui",
       {"disconnect_all_button", "collaborators_list_box"},
       {},
       {}},
      {session::vyx_collaborator_dialog_get_type,
       "VyxCollaboratorDialog",
       t_dialog,
       "collaborator_dialog.ui",
       {"collaborators_list_box", "disconnect_all_button"},
       {},
       {}},
      {session::vyx_collaborator_list_box_row_get_type,
       "VyxCollaboratorListBoxRow",
       t_row,
       "collaborator_list_box_row.ui",
       {"label", "primary_button"},
       {{"collaborator", vyx_collaborator_get_type, f(RW | CO), "NULL"}},
       {}},
      {dialogs::vyx_extensions_list_box_row_get_type,
       "VyxExtensionsListBoxRow",
       t_row,
       "extensions_list_box_row.ui",
       {"rowbox"},
       {{"info", vyx_extension_info_get_type, f(RW | CO), "NULL"}},
       {}},
      {dialogs::vyx_webauthn_credential_dialog_get_type,
       "VyxWebauthnCredentialDialog",
       t_dialog,
       "webauthn_credential_dialog.ui",
       {"webauthn_credentials_list_box", "cancel_button", "secondary_title"},
       {},
       {}},
      {dialogs::vyx_webauthn_credential_list_box_row_get_type,
       "VyxWebauthnCredentialListBoxRow",
       t_row,
       "webauthn_credential_list_box_row.ui",
       {"label"},
       {{"credential", t_string, f(RW | CO), "NULL"}},
       {}},
  };
  // Callers share this one constant vector, so references to rows and the name pointers in them
  // stay valid throughout the tests, and reading from several threads needs no lock.
  return table;
}

}  // namespace viewer
