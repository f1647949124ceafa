// The main window's page flow: which page the web view shows, the registration step, the
// built-in pages, the navigation policy, the sign-in page watch and the desktop browser.

#include "client/src/window/mirel_window_page_flow.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <variant>

#include "client/src/dialogs/dialog_texts.hpp"
#include "client/src/logging/log.hpp"
#include "client/src/window/client_certificate_servers.hpp"
#include "client/src/window/desktop_browser.hpp"
#include "client/src/window/mirel_window_private.hpp"
#include "client/src/window/mirel_window_run_script.hpp"
#include "client/src/window/mirel_window_script_texts.hpp"
#include "common/glib/connect.hpp"
#include "common/glib/rt/first_of.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::window {
namespace {

constexpr auto kPageFlowLog = logging::LogTarget::client("client::window");

// Writes a text setting; a failed write is dropped.
void write_setting(GSettings* settings, const char* key, std::string_view value) {
  static_cast<void>(g_settings_set_string(settings, key, std::string(value).c_str()));
}

// Ends the sign-in page watch, with the log lines of a stop, and gives its fallback address
// back. The watch's task stays with the window (it may be the one running this); a finished task
// is dropped with the next watch, a stop or the window.
std::string end_page_load_watch(MirelWindow* self) {
  WindowPrivate& p = priv(self);
  logging::info(kPageFlowLog, "Stopping login page load monitoring");
  if (!p.page_load_fallback) return {};
  // The watch waits on a timer, and on the web view's loads when there is a web view.
  logging::info(kPageFlowLog, "Removing the page load timer");
  if (p.web_view) logging::info(kPageFlowLog, "Removing the page load completed handler");
  return *std::exchange(p.page_load_fallback, std::nullopt);
}

// Until a load of `view` has ended. A load ends with its "finished" event; the view is asked
// whether it is still loading rather than told the event, as the events that follow one
// another before this task resumes are not seen one by one.
rt::Task<Result<void>> load_finished(glib::Ref<WebKitWebView> view) {
  for (;;) {
    auto changed = co_await rt::next_signal(view, "load-changed");
    if (!changed) co_return changed.error();
    if (!webkit_web_view_is_loading(view.get())) co_return Result<void>();
  }
}

// The watch's end after the page's load ended; an error there means the web view went away:
// there is no page left to watch.
void end_page_load_watch_on_load(MirelWindow* self, const Result<void>& loaded) {
  if (loaded) logging::info(kPageFlowLog, "Login page load completed");
  end_page_load_watch(self);
}

// The sign-in page watch: the first of the page's load end and the time-out; without a time-out
// (while the client's own dialogs hold the watch) the load's end alone. The window owns the task,
// so `self` outlives it; the window drops it before its web view goes.
rt::Task<> watch_sign_in_page_load(MirelWindow* self, std::optional<std::chrono::milliseconds> timeout) {
  if (glib::Ref<WebKitWebView> view = priv(self).web_view) {
    if (!timeout) {
      auto loaded = co_await load_finished(std::move(view));
      end_page_load_watch_on_load(self, loaded);
      co_return;
    }
    auto first = co_await rt::first_of(priv(self).page_load_timer(*timeout), load_finished(std::move(view)));
    if (!first) co_return;
    if (first->index() == 1) {
      end_page_load_watch_on_load(self, std::get<1>(*first));
      co_return;
    }
  } else {
    if (!timeout) co_return;
    auto slept = co_await priv(self).page_load_timer(*timeout);
    if (!slept) co_return;
  }
  logging::info(kPageFlowLog, "Quennoch page load timed out");
  std::string fallback = end_page_load_watch(self);
  self->load_service_error_page(fallback, "AuthPortalLoadTimeOut");
}

// Starts the watch's task afresh, with its time-out unless the watch is held.
void restart_page_load_watch(MirelWindow* self) {
  WindowPrivate& p = priv(self);
  std::optional<std::chrono::milliseconds> timeout;
  if (p.page_load_watch_holds == 0) timeout = p.page_load_timeout;
  p.page_load_watch = watch_sign_in_page_load(self, timeout);
  p.page_load_watch->start();
}

}  // namespace

// --- rules without a window ------------------------------------------------------------------

std::string build_registration_url(std::string_view web_client_url, std::string_view code) {
  // The code can come from a launch URI or the page: escaped, it stays one query value. "+"
  // stays as it is, as every valid code (letters, digits and "+") is sent unchanged.
  glib::Unique<gchar> escaped(g_uri_escape_string(std::string(code).c_str(), "+", FALSE));
  return fmt::format("{}?registrationCode={}", web_client_url, escaped.view());
}

std::optional<std::string_view> region_key_of(std::string_view code) {
  std::size_t plus = code.find('+');
  if (plus == std::string_view::npos) return std::nullopt;
  return code.substr(0, plus);
}

bool is_unsupported_region(std::string_view region_key) {
  static GRegex* const pattern =
      g_regex_new("(?i)apa|dca|lck", G_REGEX_OPTIMIZE, static_cast<GRegexMatchFlags>(0), nullptr);
  std::string key(region_key);
  return g_regex_match_full(pattern, key.data(), static_cast<gssize>(key.size()), 0, static_cast<GRegexMatchFlags>(0),
                            nullptr, nullptr);
}

std::optional<config::WebClientStage> stage_of_region_key(std::string_view region_key) {
  if (region_key == "cvpdt" || region_key == "FRpdt") return config::WebClientStage::Pdt;
  if (region_key == "cvosu" || region_key == "FRosu") return config::WebClientStage::Osu;
  return std::nullopt;
}

// --- the window's service addresses ------------------------------------------------------------

ServiceAddresses service_addresses(const MirelWindow* self) {
  std::string domain = glib::string_setting(priv(self).service_settings.get(), kServiceDomainKey);
  return ServiceAddresses{domain};
}

const NavigationAllowList& navigation_allow_list(const MirelWindow* self) {
  const WindowPrivate& p = priv(self);
  if (!p.allow_list) p.allow_list.emplace(glib::string_setting(p.service_settings.get(), kServiceDomainKey));
  return *p.allow_list;
}

void watch_service_settings(MirelWindow* self) {
  glib::connect(priv(self).service_settings, "changed", self, [self](const char*) {
    WindowPrivate& p = priv(self);
    p.allow_list.reset();
    p.bridge_checked_uri.reset();
  });
}

std::string MirelWindow::stage_address(config::WebClientStage stage) const {
  return service_addresses(this).stage_address(stage);
}

// --- loading -----------------------------------------------------------------------------------

void load_uri_unchecked(MirelWindow* self, const std::string& address) {
  WindowPrivate& p = priv(self);
  if (!p.web_view) return;
  p.builtin_page_pending = false;
  // Loaded directly, a server that asks for a client certificate would hold its load back (see
  // client_certificate_servers.hpp).
  p.page_started_host = client_certificate_server_host(address);
  if (p.page_started_host) return load_from_page(p.web_view.get(), address);
  webkit_web_view_load_uri(p.web_view.get(), address.c_str());
}

std::pair<std::string, bool> builtin_page_with_texts(std::string_view html,
                                                     std::initializer_list<PageTextReplacement> replacements) {
  std::string page(html);
  bool all = true;
  for (const PageTextReplacement& r : replacements) {
    glib::Unique<gchar> escaped(g_markup_escape_text(r.replacement.data(), static_cast<gssize>(r.replacement.size())));
    std::string_view with = escaped.get();
    std::size_t at = page.find(r.text);
    if (at == std::string::npos) all = false;
    for (; at != std::string::npos; at = page.find(r.text, at + with.size())) page.replace(at, r.text.size(), with);
  }
  return {std::move(page), all};
}

namespace {

// A built-in page's HTML, or none (with an error line) when the resource is missing.
std::optional<std::string> builtin_page_html(const char* resource_path) {
  glib::Unique<GError> error;
  glib::Unique<GBytes> html(g_resources_lookup_data(resource_path, G_RESOURCE_LOOKUP_FLAGS_NONE, error.out()));
  if (!html) {
    logging::error(kPageFlowLog, "Built-in page {} is missing: {}", resource_path, error ? error->message : "");
    return std::nullopt;
  }
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(html.get(), &size));
  return std::string(data, size);
}

void load_builtin_html(MirelWindow* self, std::string_view html) {
  WindowPrivate& p = priv(self);
  p.builtin_page_pending = true;
  p.page_started_host.reset();
  web_view_load_html(p.web_view.get(), html, nullptr);
}

}  // namespace

void load_builtin_page(MirelWindow* self, const char* resource_path) {
  if (!priv(self).web_view) return;
  if (std::optional<std::string> html = builtin_page_html(resource_path)) load_builtin_html(self, *html);
}

void note_load_committed(MirelWindow* self) {
  WindowPrivate& p = priv(self);
  p.builtin_page_shown = p.builtin_page_pending && self->current_uri() == "about:blank";
  p.builtin_page_pending = false;
}

void MirelWindow::load_registration_page() { load_builtin_page(this, kRegistrationPageResource); }
void MirelWindow::load_no_connection_page() { load_builtin_page(this, kNoConnectionPageResource); }

void MirelWindow::load_smart_card_error_page() {
  if (!web_view()) return;
  std::optional<std::string> html = builtin_page_html(kSmartCardErrorPageResource);
  if (!html) return;
  // The page names the parts that take its texts, in the user's language.
  auto [page, complete] =
      builtin_page_with_texts(*html, {{"{{headline}}", dialogs::tr("Signing in with the smart card did not complete")},
                                      {"{{advice}}", dialogs::tr("Check your smart card and its PIN, then try again.")},
                                      {"{{try-again}}", dialogs::tr("Try again")},
                                      {"{{connecting}}", dialogs::tr("Connecting")}});
  if (!complete) logging::warn(kPageFlowLog, "The smart-card error page does not hold every text it takes");
  load_builtin_html(this, page);
}

namespace {

enum class AddressCheck { Http, NotAUrl, OtherScheme };

// Whether `address` is an absolute URL of http or https.
AddressCheck check_http_address(const std::string& address) {
  glib::Unique<GUri> uri(g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return AddressCheck::NotAUrl;
  std::string_view scheme = g_uri_get_scheme(uri.get());
  return scheme == "http" || scheme == "https" ? AddressCheck::Http : AddressCheck::OtherScheme;
}

}  // namespace

void MirelWindow::load_http_url(std::string_view address) {
  if (!web_view()) return;
  std::string text(address);
  switch (check_http_address(text)) {
    case AddressCheck::Http:
      return load_uri_unchecked(this, text);
    case AddressCheck::NotAUrl:
      return logging::warn(kPageFlowLog, "Invalid url: {}", address);
    case AddressCheck::OtherScheme:
      return;
  }
}

void MirelWindow::load_service_error_page(std::string_view fallback, std::string_view word) {
  if (!web_view()) return;
  // The fallback comes from the page: whatever path leads here, only a web address is loaded.
  std::string address = std::string(fallback) + std::string(word);
  switch (check_http_address(address)) {
    case AddressCheck::Http:
      return load_uri_unchecked(this, address);
    case AddressCheck::NotAUrl:
      return logging::warn(kPageFlowLog, "Invalid url: {}", address);
    case AddressCheck::OtherScheme:
      return logging::warn(kPageFlowLog, "Not loading the error page {}: not an http or https address", address);
  }
}

std::string MirelWindow::current_uri() const {
  WebKitWebView* view = web_view();
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  return uri ? uri : "";
}

MirelWindow::SavedRegistration MirelWindow::saved_registration() const {
  GSettings* settings = priv(this).registration_settings.get();
  return {glib::string_setting(settings, config::settings::kRegistrationCode),
          glib::string_setting(settings, config::settings::kWebClientUrl)};
}

std::string MirelWindow::saved_web_client_url() const {
  std::string saved = glib::string_setting(priv(this).registration_settings.get(), config::settings::kWebClientUrl);
  const auto& code = priv(this).reg_code;
  if (code && !code->empty()) return build_registration_url(saved, *code);
  return saved;
}

// --- registration ------------------------------------------------------------------------------

void MirelWindow::show_web_client_for_registration_code(std::string_view code, bool load_now) {
  std::optional<std::string_view> key = region_key_of(code);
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
  if (p.regionalized_webclient_url && !p.regionalized_webclient_url->empty()) {
    address = *p.regionalized_webclient_url;
  } else {
    std::optional<config::WebClientStage> stage;
    if (region_key && region_key->size() == 5) stage = stage_of_region_key(*region_key);
    address = stage_address(stage.value_or(p.web_client_stage));
  }
  if (!load_now) {
    write_setting(p.registration_settings.get(), config::settings::kWebClientUrl, address);
    write_setting(p.registration_settings.get(), config::settings::kRegistrationCode, code);
    return;
  }
  load_uri_unchecked(this, build_registration_url(address, code));
}

void MirelWindow::load_sign_in_start_page() {
  if (!web_view()) return;
  SavedRegistration saved = saved_registration();
  if (saved.registration_code.empty()) return load_registration_page();
  load_uri_unchecked(this, build_registration_url(saved.web_client_url, saved.registration_code));
}

void MirelWindow::show_launcher_registration_code(std::string_view code) {
  WindowPrivate& p = priv(this);
  if (p.reg_code == code) {
    load_http_url(saved_web_client_url());
    return;
  }
  logging::info(kPageFlowLog, "The launcher asks for authentication with another registration code");
  // From here on the window is the new code's, as one built for it would be: its registration
  // step, its addresses (a regional address the page announced belonged to the code before).
  p.reg_code = std::string(code);
  p.regionalized_webclient_url.reset();
  std::optional<std::string_view> key = region_key_of(code);
  show_web_client_for_registration_code(code, false);
  if (key && is_unsupported_region(*key)) return;  // the no-connection page is shown
  load_http_url(saved_web_client_url());
}

void MirelWindow::reset_saved_settings() {
  WindowPrivate& p = priv(this);
  write_setting(p.registration_settings.get(), config::settings::kWebClientUrl, "");
  write_setting(p.registration_settings.get(), config::settings::kRegistrationCode, "");
  if (web_view()) load_registration_page();
}

namespace {

// The retry while no registration is saved (a first registration that did not reach the service):
// the code the registration page posted last is tried again, still unsaved; without one the user
// starts again on the registration page.
void retry_unsaved_registration(MirelWindow* self) {
  if (std::optional<std::string> code = self->posted_registration_code()) {
    logging::info(kPageFlowLog, "No registration is saved: retrying the code the registration page posted");
    self->show_web_client_for_registration_code(*code, true);
    return;
  }
  logging::info(kPageFlowLog, "No registration is saved: showing the registration page");
  self->load_registration_page();
}

}  // namespace

void MirelWindow::retry_connection() {
  WindowPrivate& p = priv(this);
  SavedRegistration saved = saved_registration();
  if (p.web_client_stage == config::WebClientStage::Dev) {
    logging::warn(kPageFlowLog, "Permanently fallback to prod stage as dev one is not available");
    p.web_client_stage = config::WebClientStage::Prod;
    if (saved.registration_code.empty()) return retry_unsaved_registration(this);
    load_http_url(saved_web_client_url());
    return;
  }
  if (saved.registration_code.empty()) return retry_unsaved_registration(this);
  load_uri_unchecked(this, build_registration_url(saved.web_client_url, saved.registration_code));
}

void MirelWindow::show_load_error_page() {
  WindowPrivate& p = priv(this);
  bool smart_card = std::exchange(p.smart_card_sign_in_incomplete, false);
  if (p.page_load_fallback) {
    std::string fallback = *p.page_load_fallback;
    stop_page_load_monitoring();
    load_service_error_page(fallback, "AuthPortalUnavailable");
    return;
  }
  if (smart_card)
    load_smart_card_error_page();
  else
    load_no_connection_page();
}

// --- navigation --------------------------------------------------------------------------------

bool MirelWindow::decide_navigation_policy(WebKitPolicyDecision* decision) {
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
      if (!shown) logging::warn(kPageFlowLog, "Failed to show uri: '{}'", shown.error().message);
      webkit_policy_decision_ignore(decision);
      return false;
    }
    case WEBKIT_NAVIGATION_TYPE_OTHER: {
      const char* address = request ? webkit_uri_request_get_uri(request) : nullptr;
      if (!address) return true;
      glib::Unique<GUri> uri(g_uri_parse(address, G_URI_FLAGS_NONE, nullptr));
      const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
      if (!host || !*host) return true;
      if (navigation_allow_list(this).allows(host)) {
        webkit_policy_decision_use(decision);
        return false;
      }
      logging::info(kPageFlowLog, "ignoring domain {}", host);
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
  if (address == "about:blank") return p.builtin_page_shown;
  if (p.bridge_checked_uri == address) return p.bridge_check_result;
  glib::Unique<GUri> uri(g_uri_parse(std::string(address).c_str(), G_URI_FLAGS_NONE, nullptr));
  const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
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
  p.auto_login_done = true;
  logging::info(kPageFlowLog, "Redirecting to the QNO page");
  if (p.web_view) run_login_redirect_script(p.web_view.get(), login_redirect_script());
}

void MirelWindow::monitor_quen_noch_page_load(std::string fallback, bool remove_scripts,
                                              std::chrono::milliseconds timeout) {
  WindowPrivate& p = priv(this);
  if (remove_scripts && p.web_view && p.user_content_manager) {
    logging::debug(kPageFlowLog, "Removing all scripts");
    webkit_user_content_manager_remove_all_scripts(p.user_content_manager.get());
    logging::debug(kPageFlowLog, "Adding styles");
    add_style_script(this);
  }
  logging::debug(kPageFlowLog, "Will redirect to {} if there is any error", fallback);
  // A watch started again replaces the one before it.
  drop_page_load_watch(this);
  p.page_load_fallback = std::move(fallback);
  p.page_load_timeout = timeout;
  restart_page_load_watch(this);
}

void MirelWindow::stop_page_load_monitoring() {
  WindowPrivate& p = priv(this);
  bool watching = p.page_load_fallback.has_value();
  end_page_load_watch(this);
  // A watch still waiting is dropped (its task is suspended); one that has ended keeps its
  // finished task until the next watch or the window's end, as that task may be running now.
  if (watching) p.page_load_watch.reset();
}

bool MirelWindow::is_page_load_monitoring() const { return priv(this).page_load_fallback.has_value(); }

void drop_page_load_watch(MirelWindow* self) {
  WindowPrivate& p = priv(self);
  p.page_load_fallback.reset();
  p.page_load_watch.reset();
}

void hold_page_load_watch(MirelWindow* self) {
  WindowPrivate& p = priv(self);
  if (p.page_load_watch_holds++ == 0 && p.page_load_fallback) restart_page_load_watch(self);
}

void release_page_load_watch(MirelWindow* self) {
  WindowPrivate& p = priv(self);
  if (p.page_load_watch_holds == 0) return;
  if (--p.page_load_watch_holds == 0 && p.page_load_fallback) restart_page_load_watch(self);
}

void MirelWindow::set_page_load_timer(PageLoadTimer timer) { priv(this).page_load_timer = std::move(timer); }

Result<void> MirelWindow::open_external_url(std::string_view address, std::string_view fallback) {
  logging::debug(kPageFlowLog, "Will redirect to {} if there is any error", fallback);
  Result<void> opened = open_with_url_openers(address);
  if (opened) {
    logging::info(kPageFlowLog, "Successfully opened external url");
    return opened;
  }
  logging::warn(kPageFlowLog, "Could not launch external url {}", opened.error().message);
  logging::warn(kPageFlowLog, "Redirecting embed browser to error page...");
  load_service_error_page(fallback, "AuthPortalExternalRedirectError");
  return opened;
}

}  // namespace corvanes::window
