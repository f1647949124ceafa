#pragma once

// Running scripts in the web view's main frame and loading HTML texts. No script result is
// ever used; only the failures named below are logged.

#include <webkit2/webkit2.h>

#include <string_view>

namespace corvanes::window {

// Runs `script`; its result and any error are discarded.
void run_javascript_ignoring_result(WebKitWebView* view, std::string_view script);
// Runs `script`; a failure logs the warning "Error loading login page: {}".
void run_login_redirect_script(WebKitWebView* view, std::string_view script);
// Runs `script`; a failure logs the warning "Error checking the button availability: {}".
void run_login_probe_script(WebKitWebView* view, std::string_view script);
// Runs `script`; a failure logs the warning "Error loading presentation mode script: {}".
void run_kiosk_script(WebKitWebView* view, std::string_view script);
// Runs `script`; a failure logs the warning "Error loading Username and MFA codes: {}".
void run_autocomplete_script(WebKitWebView* view, std::string_view script);

// Starts the load of `address` from the page the view shows, as a navigation of the page's own
// (run in a script world of the window's, which the page's scripts do not reach). When the page
// cannot run it, loads `address` directly, with the warning "The page could not start the load;
// loading the address directly" (the address may carry a secret: it is never logged).
void load_from_page(WebKitWebView* view, std::string_view address);

// Loads an HTML document given as text, with `base_uri` or none.
void web_view_load_html(WebKitWebView* view, std::string_view html, const char* base_uri);

}  // namespace corvanes::window
