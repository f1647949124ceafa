// The main window's page flow: which page the web view shows, the registration step, the
// built-in pages, the navigation policy, the sign-in page watch and the desktop browser.

#include "client/src/window/page_flow.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "client/src/logging/log.hpp"
#include "client/src/window/desktop_browser.hpp"
#include "client/src/window/injected_scripts.hpp"
#include "client/src/window/web_view_scripts.hpp"
#include "client/src/window/window_private.hpp"
#include "common/glib/connect.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"

namespace corvanes::window {
namespace {

// Turns registration codes, retries and load failures into addresses for the web view, and decides
// which pages may open there or use the bridge. State sits in the window's WindowPrivate: a
// pending flag that becomes a shown flag when a load commits, a cached allow list with the last
// bridge answer, and the timer and handler of one page-load watch. A code is split at its plus
// sign, the part before it picks a stage, and the resulting address is either loaded at once or
// saved for later. A change of service settings drops both caches, so the next check reads the new
// domain.
constexpr auto kLog = logging::LogTarget::client("client::window");

// Upper limit of a sign-in page watch: 30000 ms is 30 seconds, after which the fallback address is
// loaded.
constexpr guint kPageLoadTimeoutMs = 30000;

// Compares plain ranges, so the result does not depend on the locale and bytes above 127 are not
// letters.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string setting_text(GSettings* settings, const char* key) {
  // GSettings hands over a newly allocated string; the wrapper frees it once the copy below is
  // made.
  glib::Unique<gchar> value(g_settings_get_string(settings, key));
  return std::string(value.view());
}

// Writes a text setting; a failed write is dropped.
void write_setting(GSettings* settings, const char* key, std::string_view value) {
  // The value is copied because a string view need not end in a NUL, which the C call requires.
  static_cast<void>(g_settings_set_string(settings, key, std::string(value).c_str()));
}

// What the timeout callback needs, owned by the timer source. The weak reference means a waiting
// timer does not keep a closed window alive.
struct PageLoadTimer {
  glib::WeakRef<MirelWindow> window;
  std::string fallback;
};

gboolean on_quen_noch_page_load_timeout(gpointer data) {
  auto* timer = static_cast<PageLoadTimer*>(data);
  glib::Ref<MirelWindow> window = timer->window.lock();
  if (!window) return G_SOURCE_REMOVE;
  log::info(kLog, "Quennoch page load timed out");
  // This removes the very source that is running. GLib holds a reference to the callback data
  // during the dispatch, so the fallback can still be read on the next line.
  window->stop_page_load_monitoring();
  if (window->web_view()) load_uri_directly(window.get(), timer->fallback + "AuthPortalLoadTimeOut");
  return G_SOURCE_REMOVE;
}

}  // namespace

// --- rules without a window ------------------------------------------------------------------

std::string build_registration_url(std::string_view web_client_url, std::string_view code) {
  // The code is inserted as it stands, so a plus sign stays a plus sign in the query.
  return fmt::format("{}?registrationCode={}", web_client_url, code);
}

// Returns the part before the first plus sign: "cvpdt+ABC123" gives "cvpdt". Without a plus there
// is no key, while a leading plus gives an empty key, which is not the same result. The view
// points into the caller's code and must not outlive it.
std::optional<std::string_view> region_key_of(std::string_view code) {
  std::size_t plus = code.find('+');
  if (plus == std::string_view::npos) return std::nullopt;
  return code.substr(0, plus);
}

// Searches anywhere in the key and ignores case, so "cvAPA" matches through "apa". The pattern is
// compiled on the first call and kept for the life of the process.
bool is_unsupported_region(std::string_view region_key) {
  static GRegex* const pattern =
      g_regex_new("(?i)apa|dca|lck", G_REGEX_OPTIMIZE, static_cast<GRegexMatchFlags>(0), nullptr);
  std::string key(region_key);
  return g_regex_match_full(pattern, key.data(), static_cast<gssize>(key.size()), 0, static_cast<GRegexMatchFlags>(0),
                            nullptr, nullptr);
}

// Exact and case-sensitive: "cvosu" gives Osu, "CVOSU" gives nothing and leaves the choice of
// stage to the caller.
std::optional<app::WebClientStage> stage_of_region_key(std::string_view region_key) {
  if (region_key == "cvpdt" || region_key == "FRpdt") return app::WebClientStage::Pdt;
  if (region_key == "cvosu" || region_key == "FRosu") return app::WebClientStage::Osu;
  return std::nullopt;
}

bool is_valid_registration_entry(std::string_view code, std::string_view description, std::string_view region_key) {
  // The length counts the whole code including the region part: "cvpdt+ABC123" is 5 + 1 + 6 = 12
  // characters and just passes. Sizes here are bytes, which also holds for the description's limit
  // of 20, where a non-ASCII letter takes more than one.
  bool code_ok = code.size() >= 12 && code.size() <= 14 && std::all_of(code.begin(), code.end(), [](char c) {
                   return is_ascii_letter(c) || is_ascii_digit(c) || c == '+';
                 });
  bool region_ok = region_key.size() >= 5 && region_key.size() <= 7 &&
                   std::all_of(region_key.begin(), region_key.end(), is_ascii_letter);
  return code_ok && description.size() <= 20 && region_ok;
}

// --- the window's service addresses ------------------------------------------------------------

ServiceAddresses service_addresses(const MirelWindow* self) {
  // The setting is read on each call, so addresses follow a changed domain without any cache to
  // clear.
  std::string domain = setting_text(priv(self).service_settings.get(), kServiceDomainKey);
  return ServiceAddresses{domain};
}

const NavigationAllowList& navigation_allow_list(const MirelWindow* self) {
  const WindowPrivate& p = priv(self);
  // Built on first use and then reused, which avoids compiling the patterns for each navigation.
  // The returned reference is valid until the settings watch resets the list, so callers should
  // not store it.
  if (!p.allow_list) p.allow_list.emplace(setting_text(p.service_settings.get(), kServiceDomainKey));
  return *p.allow_list;
}

void watch_service_settings(MirelWindow* self) {
  // No key is named in the signal, so a change to any key of these settings drops the caches. The
  // bridge answer must go with the list, since it was worked out from the old domain.
  glib::connect(priv(self).service_settings, "changed", self, [self](const char*) {
    WindowPrivate& p = priv(self);
    p.allow_list.reset();
    p.bridge_checked_uri.reset();
  });
}

std::string MirelWindow::stage_address(app::WebClientStage stage) const {
  return service_addresses(this).stage_address(stage);
}

// --- loading -----------------------------------------------------------------------------------

void load_uri_directly(MirelWindow* self, const std::string& address) {
  WindowPrivate& p = priv(self);
  if (!p.web_view) return;
  // An ordinary load replaces a built-in page that has not committed yet; with the flag left set,
  // a later commit of about:blank could pass for that page.
  p.builtin_page_pending = false;
  webkit_web_view_load_uri(p.web_view.get(), address.c_str());
}

void load_builtin_page(MirelWindow* self, const char* resource_path) {
  WindowPrivate& p = priv(self);
  if (!p.web_view) return;
  glib::Unique<GError> error;
  glib::Unique<GBytes> html(g_resources_lookup_data(resource_path, G_RESOURCE_LOOKUP_FLAGS_NONE, error.out()));
  // On a missing resource the flag and the page shown both stay as they were.
  if (!html) {
    log::error(kLog, "Built-in page {} is missing: {}", resource_path, error ? error->message : "");
    return;
  }
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(html.get(), &size));
  // Set before the load starts so that note_load_committed finds it. With no base address the page
  // reports about:blank, so the address alone cannot tell a built-in page from another blank one.
  p.builtin_page_pending = true;
  web_view_load_html(p.web_view.get(), std::string_view(data, size), nullptr);
}

void note_load_committed(MirelWindow* self) {
  WindowPrivate& p = priv(self);
  // Both conditions are needed: a blank page that was not requested here fails the first, and a
  // different page that commits first fails the second. The pending flag is then used up, so one
  // request vouches for one commit at most.
  p.builtin_page_shown = p.builtin_page_pending && self->current_uri() == "about:blank";
  p.builtin_page_pending = false;
}

void MirelWindow::load_registration_page() { load_builtin_page(this, kRegistrationPageResource); }
void MirelWindow::load_no_connection_page() { load_builtin_page(this, kNoConnectionPageResource); }

void MirelWindow::load_url(std::string_view address) {
  if (!web_view()) return;
  std::string text(address);
  glib::Unique<GUri> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) {
    log::warn(kLog, "Invalid url: {}", address);
    return;
  }
  std::string_view scheme = g_uri_get_scheme(uri.get());
  // Other schemes are dropped without a log line. GLib returns the scheme in lower case, so
  // "HTTPS" passes as well.
  if (scheme != "http" && scheme != "https") return;
  load_uri_directly(this, text);
}

std::string MirelWindow::current_uri() const {
  WebKitWebView* view = web_view();
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  return uri ? uri : "";
}

MirelWindow::SavedRegistration MirelWindow::saved_registration() const {
  GSettings* settings = priv(this).registration_settings.get();
  return {setting_text(settings, app::settings::kRegistrationCode),
          setting_text(settings, app::settings::kWebClientUrl)};
}

std::string MirelWindow::saved_web_client_url() const {
  std::string saved = setting_text(priv(this).registration_settings.get(), app::settings::kWebClientUrl);
  const auto& code = priv(this).reg_code;
  // Uses the code held in memory, not the one in the settings; when it is absent or empty the
  // saved address is returned without a query.
  if (code && !code->empty()) return build_registration_url(saved, *code);
  return saved;
}

// --- registration ------------------------------------------------------------------------------

void MirelWindow::show_web_client_for_registration_code(std::string_view code, bool load_now) {
  std::optional<std::string_view> key = region_key_of(code);
  // An unsupported region ends here whatever load_now says: nothing is saved and no web client is
  // loaded. A code without a region key goes on.
  if (key && is_unsupported_region(*key)) {
    if (web_view()) load_no_connection_page();
    return;
  }
  load_regional_web_client(code, key, load_now);
}

void MirelWindow::load_regional_web_client(std::string_view code, std::optional<std::string_view> region_key,
                                           bool load_now) {
  WindowPrivate& p = priv(this);
  std::string address;
  // Order of choice: a non-empty regional address wins, then a stage known from a five-letter key,
  // then the window's own stage. So "cvpdt" gives Pdt, while "abcde" or a six-letter key falls
  // back to the window's stage.
  if (p.regionalized_webclient_url && !p.regionalized_webclient_url->empty()) {
    address = *p.regionalized_webclient_url;
  } else {
    std::optional<app::WebClientStage> stage;
    if (region_key && region_key->size() == 5) stage = stage_of_region_key(*region_key);
    address = stage_address(stage.value_or(p.web_client_stage));
  }
  // Saving and loading exclude each other: this branch stores address and code separately for a
  // later load, and the load below stores nothing.
  if (!load_now) {
    write_setting(p.registration_settings.get(), app::settings::kWebClientUrl, address);
    write_setting(p.registration_settings.get(), app::settings::kRegistrationCode, code);
    return;
  }
  load_uri_directly(this, build_registration_url(address, code));
}

void MirelWindow::reset_saved_settings() {
  WindowPrivate& p = priv(this);
  write_setting(p.registration_settings.get(), app::settings::kWebClientUrl, "");
  write_setting(p.registration_settings.get(), app::settings::kRegistrationCode, "");
  if (web_view()) load_registration_page();
}

void MirelWindow::retry_connection() {
  WindowPrivate& p = priv(this);
  // The stage changes only in memory. With it at Prod, a later retry takes the path below, which
  // rebuilds the address from the saved settings.
  if (p.web_client_stage == app::WebClientStage::Dev) {
    log::warn(kLog, "Permanently fallback to prod stage as dev one is not available");
    p.web_client_stage = app::WebClientStage::Prod;
    load_url(saved_web_client_url());
    return;
  }
  SavedRegistration saved = saved_registration();
  load_uri_directly(this, build_registration_url(saved.web_client_url, saved.registration_code));
}

void MirelWindow::show_load_error_page() {
  WindowPrivate& p = priv(this);
  if (p.page_load_monitoring) {
    std::string fallback = p.page_load_fallback;
    // The watch ends before the fallback loads. If that page fails too and this method runs again,
    // it shows the built-in page instead of requesting the same fallback over and over.
    stop_page_load_monitoring();
    load_uri_directly(this, fallback + "AuthPortalUnavailable");
    return;
  }
  load_no_connection_page();
}

// --- navigation --------------------------------------------------------------------------------

bool MirelWindow::decide_navigation_policy(WebKitPolicyDecision* decision) {
  // Other kinds of decision, such as those about responses, are left undecided here.
  if (!WEBKIT_IS_NAVIGATION_POLICY_DECISION(decision)) return false;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (!action) return false;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);

  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: {
      if (!request) return false;
      const char* address = webkit_uri_request_get_uri(request);
      Result<void> shown = show_uri_in_desktop_browser(GTK_WINDOW(this), address ? address : "");
      if (!shown) log::warn(kLog, "Failed to show uri: '{}'", shown.error().message);
      // The web view stays on its page even when the desktop browser could not be opened; that
      // failure is only logged.
      webkit_policy_decision_ignore(decision);
      return false;
    }
    case WEBKIT_NAVIGATION_TYPE_OTHER: {
      const char* address = request ? webkit_uri_request_get_uri(request) : nullptr;
      if (!address) return true;
      glib::Unique<GUri> uri(g_uri_parse(address, G_URI_FLAGS_NONE, nullptr));
      const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
      // True is returned just for this navigation type when no address or host can be read, and no
      // decision is made then. An address such as about:blank has no host and comes this way.
      if (!host || !*host) return true;
      if (navigation_allow_list(this).allows(host)) {
        webkit_policy_decision_use(decision);
        return false;
      }
      log::info(kLog, "ignoring domain {}", host);
      webkit_policy_decision_ignore(decision);
      return false;
    }
    default:
      return false;
  }
}

bool MirelWindow::page_may_use_bridge() const {
  const WindowPrivate& p = priv(this);
  const char* shown = p.web_view ? webkit_web_view_get_uri(p.web_view.get()) : nullptr;
  std::string_view address = shown ? shown : "";
  // Handled before the cache because the same address can belong to a built-in page or to another
  // blank one, so its answer may change while the text does not.
  if (address == "about:blank") return p.builtin_page_shown;
  // Remembers one address, so repeated calls from the same page skip parsing and matching.
  if (p.bridge_checked_uri == address) return p.bridge_check_result;
  glib::Unique<GUri> uri(g_uri_parse(std::string(address).c_str(), G_URI_FLAGS_NONE, nullptr));
  const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
  // Needs https as well as an allowed host; an empty or unparsable address gives false, and that
  // answer is cached too.
  bool allowed = uri && std::string_view(g_uri_get_scheme(uri.get())) == "https" && host && *host &&
                 navigation_allow_list(this).allows(host);
  p.bridge_checked_uri = std::string(address);
  p.bridge_check_result = allowed;
  return allowed;
}

// --- the hosted sign-in page -------------------------------------------------------------------

void MirelWindow::redirect_to_quen_noch_page() {
  WindowPrivate& p = priv(this);
  if (p.auto_login_done) return;
  // Set before the script runs, and also when there is no web view, so further calls do nothing
  // while the flag stays set.
  p.auto_login_done = true;
  log::info(kLog, "Redirecting to the QNO page");
  if (p.web_view) run_login_redirect_script(p.web_view.get(), login_redirect_script());
}

void MirelWindow::monitor_quen_noch_page_load(std::string fallback, bool remove_scripts) {
  WindowPrivate& p = priv(this);
  if (remove_scripts && p.web_view && p.user_content_manager) {
    log::debug(kLog, "Removing all scripts");
    webkit_user_content_manager_remove_all_scripts(p.user_content_manager.get());
    log::debug(kLog, "Adding styles");
    // Must follow the removal, which would otherwise take the style script away with the rest.
    add_style_script(this);
  }
  log::debug(kLog, "Will redirect to {} if there is any error", fallback);
  // A watch started again replaces the one before it.
  if (p.page_load_timer) g_source_remove(std::exchange(p.page_load_timer, 0));
  if (p.page_load_handler && p.web_view)
    g_signal_handler_disconnect(p.web_view.get(), std::exchange(p.page_load_handler, 0));
  p.page_load_monitoring = true;
  // Copied here because the original is moved into the timer data below. The error page reads this
  // copy, the timeout its own.
  p.page_load_fallback = fallback;
  p.page_load_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, kPageLoadTimeoutMs, on_quen_noch_page_load_timeout,
                                         new PageLoadTimer{glib::WeakRef<MirelWindow>(this), std::move(fallback)},
                                         [](gpointer data) { delete static_cast<PageLoadTimer*>(data); });
  // Without a web view only the timer can end the watch by itself.
  if (p.web_view) {
    // on_quen_noch_login_page_loaded
    p.page_load_handler = glib::connect(p.web_view, "load-changed", this, [this](WebKitLoadEvent event) {
      if (event != WEBKIT_LOAD_FINISHED) return;
      log::info(kLog, "Login page load completed");
      // Disconnects the handler that is running, so nothing should follow it here.
      stop_page_load_monitoring();
    });
  }
}

// Can be called when no watch is active: zero ids are skipped. Each id is cleared as it is taken,
// so a second call cannot remove a source or handler twice.
void MirelWindow::stop_page_load_monitoring() {
  WindowPrivate& p = priv(this);
  log::info(kLog, "Stopping login page load monitoring");
  if (p.page_load_timer) {
    log::info(kLog, "Removing the page load timer");
    g_source_remove(std::exchange(p.page_load_timer, 0));
  }
  gulong handler = std::exchange(p.page_load_handler, 0);
  if (handler && p.web_view) {
    log::info(kLog, "Removing the page load completed handler");
    g_signal_handler_disconnect(p.web_view.get(), handler);
  }
  p.page_load_monitoring = false;
}

bool MirelWindow::is_page_load_monitoring() const { return priv(this).page_load_monitoring; }

Result<void> MirelWindow::open_external_url(std::string_view address, std::string_view fallback) {
  log::debug(kLog, "Will redirect to {} if there is any error", fallback);
  Result<void> opened = open_with_url_openers(address);
  if (opened) {
    log::info(kLog, "Successfully opened external url");
    return opened;
  }
  log::warn(kLog, "Could not launch external url {}", opened.error().message);
  log::warn(kLog, "Redirecting embed browser to error page...");
  // The error word is appended without a separator, so the fallback must already end where it can
  // follow. Unlike the other fallbacks, this one passes the http and https check of load_url.
  load_url(fmt::format("{}AuthPortalExternalRedirectError", fallback));
  // The error is still returned after the error page was requested, so the caller can tell that
  // the address did not open.
  return opened;
}

}  // namespace corvanes::window
