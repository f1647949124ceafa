#include "client/src/window/mirel_window_run_script.hpp"

#include <string>

#include "client/src/logging/log.hpp"
#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::window {
namespace {

constexpr auto kRunScriptLog = logging::LogTarget::client("client::window");

// The warning a failed script logs; a static text, so it can travel as the callback's data.
using FailureLine = void (*)(const char* message);

void evaluate(WebKitWebView* view, std::string_view script, FailureLine on_failure) {
  if (!view) return;
  GAsyncReadyCallback done = nullptr;
  if (on_failure) {
    done = [](GObject* source, GAsyncResult* result, gpointer data) {
      glib::Unique<GError> error;
      auto value =
          glib::adopt_ref(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
      if (error) reinterpret_cast<FailureLine>(data)(error->message);
    };
  }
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

void web_view_load_html(WebKitWebView* view, std::string_view html, const char* base_uri) {
  if (!view) return;
  std::string text(html);
  webkit_web_view_load_html(view, text.c_str(), base_uri);
}

}  // namespace corvanes::window
