/*
 * Runs JavaScript in the window's web view and hands it HTML to show. The named script runners
 * share one asynchronous helper and differ in the warning a failure logs, if any; callers get no
 * outcome back. load_from_page starts a navigation by script and falls back to a direct load if
 * that script fails. With a null view, each of these functions does nothing.
 */
#include "client/src/window/mirel_window_run_script.hpp"

#include <memory>
#include <string>

#include "client/src/logging/log.hpp"
#include "client/src/window/mirel_window_script_texts.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"
#include "common/secret/secret_text.hpp"

namespace corvanes::window {
namespace {

constexpr auto kRunScriptLog = logging::LogTarget::client("client::window");

// The script world of the loads the window starts from the page.
constexpr const char* kWindowLoadsWorld = "corvanes-window-loads";

// The warning a failed script logs; a static text, so it can travel as the callback's data.
using FailureLine = void (*)(const char* message);

// Without on_failure no completion callback is passed, so the result and any error are dropped
// unseen.
void evaluate(WebKitWebView* view, std::string_view script, FailureLine on_failure) {
  if (!view) return;
  GAsyncReadyCallback done = nullptr;
  if (on_failure) {
    // A lambda handed over as a C callback cannot capture, so the failure function comes back
    // through data.
    done = [](GObject* source, GAsyncResult* result, gpointer data) {
      glib::Unique<GError> error;
      // The finish call returns an owned value; adopting it releases it when the callback ends,
      // though nothing reads it.
      auto value =
          glib::adopt_ref(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
      if (error) reinterpret_cast<FailureLine>(data)(error->message);
    };
  }
  // The explicit length means the view needs no closing zero byte. The null world name selects the
  // page's own world, so these scripts share globals with the page's scripts.
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, done, reinterpret_cast<gpointer>(on_failure));
}

}  // namespace

void run_javascript_ignoring_result(WebKitWebView* view, std::string_view script) { evaluate(view, script, nullptr); }

void run_login_redirect_script(WebKitWebView* view, std::string_view script) {
  evaluate(view, script,
           [](const char* message) { logging::warn(kRunScriptLog, "Error loading login page: {}", message); });
}

void run_login_probe_script(WebKitWebView* view, std::string_view script) {
  evaluate(view, script, [](const char* message) {
    logging::warn(kRunScriptLog, "Error checking the button availability: {}", message);
  });
}

void run_kiosk_script(WebKitWebView* view, std::string_view script) {
  evaluate(view, script, [](const char* message) {
    logging::warn(kRunScriptLog, "Error loading presentation mode script: {}", message);
  });
}

void run_autocomplete_script(WebKitWebView* view, std::string_view script) {
  evaluate(view, script, [](const char* message) {
    logging::warn(kRunScriptLog, "Error loading Username and MFA codes: {}", message);
  });
}

void load_from_page(WebKitWebView* view, std::string_view address) {
  if (!view) return;
  SecretText script("location.assign(");
  append_js_string_literal(script, address);
  script.append(");");
  // The view may go before the script's end; the address is a secret, as the script is.
  struct Load {
    glib::WeakRef<WebKitWebView> view;
    SecretText address;
  };
  auto done = [](GObject* source, GAsyncResult* result, gpointer data) {
    // Takes over the Load allocated at the call below, so every return path frees it.
    std::unique_ptr<Load> load(static_cast<Load*>(data));
    glib::Unique<GError> error;
    auto value =
        glib::adopt_ref(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
    // No error means only that the script ran; the navigation it started may still fail later.
    if (!error) return;
    glib::Ref<WebKitWebView> still = load->view.lock();
    if (!still) return;
    logging::warn(kRunScriptLog, "The page could not start the load; loading the address directly");
    SecretText address(load->address);
    // The load call reads a C string, so the copy gets a closing zero byte: a 20-byte address
    // becomes 21 bytes.
    address.push_back('\0');
    webkit_web_view_load_uri(still.get(), address.as_str().data());
  };
  // Unlike the scripts run through evaluate, this one runs in a named world, whose globals are
  // separate from those of the page's scripts.
  webkit_web_view_evaluate_javascript(view, script.as_str().data(), static_cast<gssize>(script.as_str().size()),
                                      kWindowLoadsWorld, nullptr, nullptr, done,
                                      new Load{glib::WeakRef<WebKitWebView>(view), SecretText(address)});
}

void web_view_load_html(WebKitWebView* view, std::string_view html, const char* base_uri) {
  if (!view) return;
  // The view may lack a closing zero byte, which the C call needs, hence the copy; a zero byte
  // inside the HTML would cut the page short there.
  std::string text(html);
  webkit_web_view_load_html(view, text.c_str(), base_uri);
}

}  // namespace corvanes::window
