#pragma once

// The client's main window (class "MirelWindow", a GtkApplicationWindow) with its composite
// template and its twelve construct-only properties. Its constructed step builds the web view
// that shows the service's web client page, connects the page bridge, loads the first page and
// adds the window actions (mirel_window_web_view.cpp); the page flow and the navigation policy
// are in mirel_window_page_flow.cpp, the bridge in mirel_window_bridge.cpp.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "client/src/config/cli_args.hpp"
#include "client/src/config/connection_config.hpp"
#include "client/src/config/launch_uri.hpp"
#include "client/src/config/object_types.hpp"
#include "client/src/launcher/mirel_launcher_channel.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/rt/future.hpp"
#include "common/glib/shared.hpp"
#include "common/result.hpp"
#include "common/secret/secret_text.hpp"
#include "protocol/sso_info.hpp"

namespace corvanes::window {

// The window actions, as "win.<name>".
inline constexpr const char* kConnectionSettingsDialogAction = "connection-settings-dialog";
inline constexpr const char* kResetButtonAction = "reset-button";
inline constexpr const char* kAboutDialogAction = "about-dialog";

// How long the sign-in page watch waits for the page's load before it gives up.
inline constexpr std::chrono::milliseconds kSignInPageLoadTimeout{30000};

struct MirelWindow {
  GtkApplicationWindow parent_instance;

  // Property ids, in installation order.
  enum Property : guint {
    kConnectionConfig = 1,
    kCliArgs,
    kWebClientStage,
    kMainMenu,
    kRegCode,
    kUsername,
    kMfaCode,
    kLauncherChannel,
    kIsSmartcardAuthentication,
    kIsSmartcardManagerInitialized,
    kRegionalizedWebclientUrl,
    kDisplayCertificatePinDialog,
  };

  // What a new window takes over from its application: the application's current state.
  struct Setup {
    GtkApplication* application = nullptr;
    glib::Ref<GMenuModel> main_menu;
    const config::LaunchValues* launch = nullptr;
    glib::Ref<launcher::MirelLauncherChannel> launcher_channel;
    glib::Shared<config::ConnectionConfig> connection_config;
    glib::Shared<config::CliArgs> cli_args;
    config::WebClientStage web_client_stage = config::WebClientStage::Prod;
  };

  // A new window of `setup.application`, carrying the application's current state. Construction
  // builds the web view, starts the first page and presents the window (unless a kiosk
  // launcher is attached); the caller does not present it.
  static glib::Ref<MirelWindow> create(const Setup& setup);
  // Brings the window of a launcher that asks for authentication again forward, as its
  // construction did: presented, unless the launcher is a kiosk one.
  void present_for_launcher();

  // --- properties and shared records ---------------------------------------------------------
  glib::Shared<config::ConnectionConfig> connection_config() const;
  glib::Shared<config::CliArgs> cli_args() const;
  config::WebClientStage web_client_stage() const;
  glib::Ref<launcher::MirelLauncherChannel> launcher_channel() const;
  const std::optional<std::string>& reg_code() const;
  const std::optional<std::string>& username() const;
  GtkMenuButton* main_menu_button() const;
  bool is_smartcard_authentication() const;
  void set_is_smartcard_authentication(bool value);
  // Smart-card sign-in (mirel_window_web_view.cpp): whether the PKCS#11 module loaded, the
  // certificate chooser of the last client-certificate request (none before), the credential
  // that answers requests once the user signed in with the card (none before), and the notice
  // that tells the user why the card did not sign them in, while it is shown.
  bool is_smartcard_manager_initialized() const;
  GtkDialog* certificate_chooser() const;
  WebKitCredential* smartcard_credential() const;
  GtkWidget* smart_card_notice() const;
  std::optional<std::string> regionalized_webclient_url() const;

  // --- web view ------------------------------------------------------------------------------
  // The web view and its web context (the process's default one); none before construction
  // has built them.
  WebKitWebView* web_view() const;
  WebKitWebContext* web_context() const;
  // Sets the web context's network proxy from the connection configuration's resolved proxy;
  // nothing while there is no web context.
  void apply_web_view_proxy();

  // --- window actions and closing ------------------------------------------------------------
  // Enables or disables the named simple action; warns "Unable to find {} to set to {}." when
  // the window has none of that name.
  void set_action_enabled(std::string_view name, bool enabled);
  // The connection-settings dialog the window holds, if any.
  GtkWidget* connection_settings_dialog() const;

  // --- page flow (mirel_window_page_flow.cpp) -----------------------------------------------
  // Loads an address only when it is an absolute http or https URL, unchanged; warns
  // "Invalid url: {}" for a text that is not an absolute URL and ignores other schemes.
  void load_http_url(std::string_view address);
  // Loads one of the service's error pages: the page-supplied fallback address with `word`
  // appended ("AuthPortalLoadTimeOut", ...), checked as load_http_url checks an address; a
  // refused address is logged ("Invalid url: {}", or "Not loading the error page {}: not an
  // http or https address") and not loaded.
  void load_service_error_page(std::string_view fallback, std::string_view word);
  // The web view's current address, or empty.
  std::string current_uri() const;

  struct SavedRegistration {
    std::string registration_code;
    std::string web_client_url;
  };
  SavedRegistration saved_registration() const;
  // The saved web-client address, with "?registrationCode=" and the launch code when the
  // window has one.
  std::string saved_web_client_url() const;
  // The address of the window's stage, or of the stage the region key selects.
  std::string stage_address(config::WebClientStage stage) const;

  void show_web_client_for_registration_code(std::string_view code, bool load_now);
  // The page the sign-in starts from, as the window's first page shows it: the saved web-client
  // address with the saved registration code, or the registration page when no registration is
  // saved.
  void load_sign_in_start_page();
  // A launcher that asks for authentication again with `code`. The window's own code again:
  // the saved web-client address is loaded again. Another code: the window takes it as a
  // window built for it would, its registration step saving the address for it (the
  // no-connection page for a region this client does not serve), then loading that address with
  // the code.
  void show_launcher_registration_code(std::string_view code);
  void load_regional_web_client(std::string_view code, std::optional<std::string_view> region_key, bool load_now);
  void reset_saved_settings();
  void retry_connection();
  // A failed load: while the sign-in page is watched, the service's error page of the watch's
  // fallback address; otherwise the smart-card error page when the load followed a smart-card
  // sign-in that did not complete, and the no-connection page for any other.
  void show_load_error_page();
  // The loaders of the two built-in pages.
  void load_registration_page();
  void load_no_connection_page();
  // The page saying that signing in with the smart card did not complete, with its advice and
  // "Try again" (which retries as the no-connection page's does): a load failed after the client
  // answered a certificate request without a certificate, for a card failure.
  void load_smart_card_error_page();
  // The navigation policy for one "decide-policy" emission; returns the handled flag.
  bool decide_navigation_policy(WebKitPolicyDecision* decision);
  // Whether the page now shown may use the bridge: a built-in page, or an https page whose host
  // is on the navigation allow-list.
  bool page_may_use_bridge() const;

  // The hosted sign-in page: the login-button click (once per window) and the load watch.
  void redirect_to_quen_noch_page();
  // Watches the sign-in page's load until the first of its end and `timeout`: on time-out loads
  // "{fallback}AuthPortalLoadTimeOut"; a load failure meanwhile loads
  // "{fallback}AuthPortalUnavailable". With `remove_scripts` the user scripts are replaced by the
  // style script alone. A watch started again replaces the one before it.
  void monitor_quen_noch_page_load(std::string fallback, bool remove_scripts,
                                   std::chrono::milliseconds timeout = kSignInPageLoadTimeout);
  void stop_page_load_monitoring();
  bool is_page_load_monitoring() const;
  // The watch's timer: a future that completes after the given time (rt::sleep, unless a test
  // runs the watch on a clock of its own).
  using PageLoadTimer = std::function<rt::Future<void>(std::chrono::milliseconds)>;
  void set_page_load_timer(PageLoadTimer timer);
  // Opens an http or https address in the desktop browser; on failure loads the fallback
  // address with "AuthPortalExternalRedirectError" appended and returns the error.
  Result<void> open_external_url(std::string_view address, std::string_view fallback);

  // --- values the page and its scripts leave with the window ---------------------------------
  // Copies of the captured user name and password.
  std::pair<SecretText, SecretText> captured_credentials() const;
  SecretText captured_domain() const;
  void set_captured_user_name(std::string_view value);
  void set_captured_password(std::string_view value);
  void set_captured_domain(std::string_view value);
  std::optional<std::string> forgot_password_link() const;
  void set_forgot_password_link(std::string_view link);
  void set_regionalized_webclient_url(std::string_view address);
  // The registration code the built-in registration page posted last.
  std::optional<std::string> posted_registration_code() const;
  void set_posted_registration_code(std::string_view code);

  // --- SSO result wait (mirel_window_sso_wait.cpp) -------------------------------------------
  // Waits for the result of a sign-in in the desktop browser: makes the pipe that a second
  // client instance hands the result over through (named after `sso_state`) and reads it in a
  // task of the window. A wait already under way is stopped first. When the pipe cannot be made
  // the failure is logged and nothing waits.
  void start_sso_info_wait(std::string_view sso_state, std::string_view fallback);
  // Ends the wait: drops its task (a read under way closes the pipe's reading end) and removes
  // the pipe. Does nothing when no wait is under way.
  void stop_sso_info_wait();
  bool is_waiting_for_sso_info() const;
  // Whether the window waits for the result of the sign-in named by `sso_state`.
  bool is_waiting_for_sso_state(std::string_view sso_state) const;
  // The identity provider answered the sign-in the window waits for without an authorisation
  // code (an error answer): the wait and the sign-in page watch end, and the window comes to the
  // front on the page its sign-in starts from (load_sign_in_start_page), where the service's page
  // can start the sign-in again.
  void on_sso_answer_without_code();
  // Brings the window to the front and loads the saved web-client address at "auth/saml" with
  // the result as its query; an unusable saved address loads "{fallback}AuthPortalUnknownError".
  void on_sso_info_received(const protocol::SsoInfo& info, std::string_view fallback);

  // --- neighbours ----------------------------------------------------------------------------
  // The running streaming child, if any (set by the streaming child's start and exit).
  GSubprocess* streaming_child() const;
  void set_streaming_child(GSubprocess* child);
  // The page's DISCONNECT request: the stream ends only when the child itself ends, so this
  // only warns when no child runs (mirel_window_streaming.cpp).
  void disconnect_streaming();
};

struct MirelWindowClass {
  GtkApplicationWindowClass parent_class;
};

GType mirel_window_get_type();

}  // namespace corvanes::window
