#pragma once

// The main window's private state, shared by the window's source files.

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/src/config/cli_args.hpp"
#include "client/src/config/connection_config.hpp"
#include "client/src/config/object_types.hpp"
#include "client/src/config/settings_schemas.hpp"
#include "client/src/dialogs/cv_display_user_certificates_dialog.hpp"
#include "client/src/launcher/mirel_launcher_channel.hpp"
#include "client/src/smartcard/smart_card_authentication.hpp"
#include "client/src/sso/sso_resume_server.hpp"
#include "client/src/window/mirel_window.hpp"
#include "client/src/window/secure_credentials.hpp"
#include "client/src/window/service_addresses.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/rt/task.hpp"
#include "common/glib/shared.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/weak_ref.hpp"
#include "common/secret/secret_text.hpp"

namespace corvanes::window {

inline constexpr const char* kServiceSchema = "com.ostrel.corvanesclient.service";
inline constexpr const char* kServiceDomainKey = "service-domain";

struct WindowPrivate {
  WindowPrivate();
  WindowPrivate(const WindowPrivate&) = delete;
  WindowPrivate& operator=(const WindowPrivate&) = delete;

  glib::Ref<GSubprocessLauncher> subprocess_launcher;
  glib::Ref<GSettings> proxy_settings;
  glib::Ref<GSettings> registration_settings;
  glib::Ref<GSettings> service_settings;
  // What the streaming child last reported; "200" until it reports.
  std::string streaming_status = "200";
  glib::Ref<GSubprocess> streaming_child;

  // The construct-only properties.
  glib::Shared<config::ConnectionConfig> connection_config;
  glib::Shared<config::CliArgs> cli_args;
  config::WebClientStage web_client_stage = config::WebClientStage::Prod;
  glib::Ref<GMenuModel> main_menu;
  std::optional<std::string> reg_code;
  std::optional<std::string> username;
  std::optional<SecretText> mfa_code;
  glib::Ref<launcher::MirelLauncherChannel> launcher_channel;
  bool is_smartcard_authentication = false;
  bool is_smartcard_manager_initialized = false;
  std::optional<std::string> regionalized_webclient_url;
  glib::Ref<GtkWidget> display_certificate_pin_dialog;

  // Template child.
  GtkMenuButton* main_menu_button = nullptr;

  // The web view and what it was built with.
  glib::Ref<WebKitWebContext> web_context;
  glib::Ref<WebKitUserContentManager> user_content_manager;
  glib::Ref<WebKitWebView> web_view;
  // A built-in page was handed to the web view and its load has not committed yet; whether the
  // page shown is a built-in one, set when a load commits. (A page loaded as text takes the place
  // of the current history entry, so going back never returns to a built-in page.)
  bool builtin_page_pending = false;
  bool builtin_page_shown = false;

  // Captured from the page and its scripts.
  SecureCredentials credentials;
  std::optional<std::string> posted_registration_code;
  std::optional<std::string> forgot_password_link;

  // The sign-in page watch: its fallback address while it watches, and the task that waits for
  // the first of the page's load end and the time-out. Dropping the task cancels its wait.
  std::optional<std::string> page_load_fallback;
  std::optional<rt::Task<>> page_load_watch;
  // The watch's time-out, and its timer (rt::sleep unless a test set its own clock). While a
  // client-certificate request waits in the client's own dialogs the timer waits too: the number
  // of such requests; once none waits, the time-out starts afresh.
  std::chrono::milliseconds page_load_timeout = kSignInPageLoadTimeout;
  MirelWindow::PageLoadTimer page_load_timer = rt::sleep;
  unsigned page_load_watch_holds = 0;
  bool auto_login_done = false;

  // The SSO result wait: the pipe it waits at and the task that reads it (dropping the task
  // stops the read). Each task has its number (the latest one's is sso_wait_number); the task
  // acting on a result notes its own in sso_running_number, so that the wait it ends does not
  // destroy it while it runs.
  bool sso_wait_active = false;
  std::optional<sso::SsoResumeServer> sso_server;
  std::optional<rt::Task<>> sso_wait_task;
  unsigned sso_wait_number = 0;
  unsigned sso_running_number = 0;

  // The connection-settings dialog the window holds.
  glib::Ref<GtkWidget> connection_settings_dialog;

  // Smart-card sign-in: the manager of the PKCS#11 module (none when it did not load), the
  // certificate chooser of the last client-certificate request, and the credential of the last
  // sign-in, which answers later requests at once (freed with the window).
  struct CredentialFree {
    void operator()(WebKitCredential* credential) const noexcept { webkit_credential_free(credential); }
  };
  std::unique_ptr<smartcard::SmartCardManager> smartcard_manager;
  glib::Ref<dialogs::CvDisplayUserCertificatesDialog> certificate_chooser;
  std::unique_ptr<WebKitCredential, CredentialFree> smartcard_credential;
  // The notice that told the user of the card's last failure, while it is shown.
  glib::WeakRef<GtkWidget> smart_card_notice;
  // The load under way answered a certificate request without a certificate, for a card failure:
  // if it fails, the error page says so. Cleared when a load is committed (its main resource
  // answered, past every handshake of that load), when a load starts for another host than the
  // request's, and when a later request of the same load is answered with the card's certificate.
  // A start for the request's own host leaves it: the request comes from the network process and
  // the start from the web process, so the start of the request's own load can come after it.
  bool smart_card_sign_in_incomplete = false;
  // The host of the request that set the mark.
  std::string smart_card_sign_in_host;
  // The host of the load the window last started from the page (load_from_page), until a load
  // commits or the window starts another. Until the page's navigation commits, the view still
  // names the page it shows, not the address being loaded.
  std::optional<std::string> page_started_host;
  // Gives up the client-certificate request waiting in the dialogs, if one still waits: called
  // when the view's load fails.
  std::function<void()> give_up_certificate_request;

  // The allow-list of the service domain, built on first use and again after the domain setting
  // changes; the last page address the bridge check looked at, and its outcome.
  mutable std::optional<NavigationAllowList> allow_list;
  mutable std::optional<std::string> bridge_checked_uri;
  mutable bool bridge_check_result = false;
};

using WindowDef = glib::ClassDef<MirelWindow, MirelWindowClass, WindowPrivate>;

inline WindowPrivate& priv(const MirelWindow* self) { return WindowDef::priv(self); }

// The service's addresses from the window's current service settings.
ServiceAddresses service_addresses(const MirelWindow* self);
// The navigation allow-list of the window's current service domain.
const NavigationAllowList& navigation_allow_list(const MirelWindow* self);
// Forgets the allow-list (and what it decided) whenever the service settings change.
void watch_service_settings(MirelWindow* self);

// The constructed step: builds the web view and everything around it (mirel_window_web_view.cpp).
void build_web_view(MirelWindow* self);
// Adds the unload capture script and the sign-in style script to the user content manager, and
// the style script alone (mirel_window_web_view.cpp).
void add_injected_scripts(MirelWindow* self);
void add_style_script(MirelWindow* self);
// Adds the three window actions with their enabling rules (mirel_window.cpp).
void setup_actions(MirelWindow* self);
// The page flow's own steps (mirel_window_page_flow.cpp).
// Hands an HTML text to the web view as a built-in page.
void load_builtin_page(MirelWindow* self, const char* resource_path);
// Loads an address text into the web view as it is, unparsed and whatever its scheme (unlike
// MirelWindow::load_http_url).
void load_uri_unchecked(MirelWindow* self, const std::string& address);
// Notes a committed load for the built-in page tracking.
void note_load_committed(MirelWindow* self);
// De-iconifies the window, raises it above the others for a moment and presents it
// (mirel_window_streaming.cpp).
void bring_to_front(MirelWindow* self);
// Drops the sign-in page watch without a log line, when a new watch replaces it or the window
// goes.
void drop_page_load_watch(MirelWindow* self);
// A client-certificate request waits in the client's own dialogs (hold) or no longer does
// (release, once per hold): the sign-in page watch's time-out waits meanwhile and starts afresh
// when no request waits any more; the page's load ending or failing still ends the watch.
void hold_page_load_watch(MirelWindow* self);
void release_page_load_watch(MirelWindow* self);

}  // namespace corvanes::window
