#pragma once

// The per-window preferences dialog (class "VyxPreferencesDialog", a GtkDialog with its composite
// template): the user's connection preferences, kept in the state.connection settings and applied
// to the bound session at once where the SDK offers a way. Its read-only "high-pixel-density"
// publishes the user's choice (notified only when it changes).
//
// The window binds it to its client (set_client) and refreshes the display page
// (update_display_layouts) before presenting it. Any response lets go of the client and hides
// the dialog; what was connected on the client's objects stays until the next set_client.

#include <gtk/gtk.h>

#include <functional>
#include <optional>

#include "common/glib/connection_set.hpp"
#include "common/glib/ref.hpp"
#include "vyx/client.hpp"
#include "vyx/display.hpp"
#include "vyx/enums.hpp"
#include "vyx/error.hpp"
#include "vyx/notification_store.hpp"

namespace viewer::dialogs {

struct VyxPreferencesDialog {
  GtkDialog parent_instance;

  // A new dialog with "use-header-bar" 1; not shown.
  static corvanes::glib::Ref<VyxPreferencesDialog> create();

  // Binds the dialog to `client` (or to none). `disposing` (the dialog's own disposal) leaves the
  // camera list alone.
  void set_client(const std::optional<vyx::Client>& client, bool disposing = false);
  // Refreshes the display page from the session's layout.
  void update_display_layouts(bool fixed_resolutions_allowed, bool adaptive, bool high_pixel_density,
                              const vyx::DisplayLayout& layout);
  // The "high-pixel-density" property.
  bool high_pixel_density() const;
  // Refills the camera list from the bound client's webcam.
  void update_webcam_list();

  std::optional<vyx::Client> client() const;
  // What is connected for the last bound client (handlers and bindings).
  const corvanes::glib::ConnectionSet& client_connections() const;

  // Where a failed camera re-attach is handed (the window raises its in-session notice); without
  // one the failure is only logged.
  using WebcamAttachFailed = std::function<void(const vyx::Error&, const vyx::NotificationStore&)>;
  void set_webcam_attach_failed_handler(WebcamAttachFailed handler);
};

struct VyxPreferencesDialogClass {
  GtkDialogClass parent_class;
};

GType vyx_preferences_dialog_get_type();

// Whether the user may pick a camera in this webcam status: not while it is unavailable, busy
// with another user or streaming (raw 0, 1 and 6); an unknown raw value counts as selectable.
bool feature_status_selectable(vyx::FeatureStatus status) noexcept;

// The text the camera section shows in this status (translated), for NotAvailable (which tells
// "no camera" from "disabled on the server"), Busy and Active; none for the others.
const char* webcam_status_message(vyx::FeatureStatus status, bool has_devices);

}  // namespace viewer::dialogs
