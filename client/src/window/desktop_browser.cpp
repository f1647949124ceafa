#include "client/src/window/desktop_browser.hpp"

#include <fmt/format.h>

#include <string>

#include "common/glib/ref.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::window {
namespace {

Error not_a_web_address(std::string_view address) {
  glib::Unique<gchar> scheme(g_uri_parse_scheme(std::string(address).c_str()));
  return Error(fmt::format("Only http and https addresses are opened in the desktop browser, not '{}'",
                           scheme ? scheme.get() : "(none)"));
}

}  // namespace

bool is_web_address(std::string_view address) {
  glib::Unique<GUri> uri(g_uri_parse(std::string(address).c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return false;
  std::string_view scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  return (scheme == "http" || scheme == "https") && host && *host;
}

// The launch context of `parent`'s display (or the default one), timestamp 0.
static glib::Ref<GAppLaunchContext> launch_context(GtkWindow* parent) {
  GdkDisplay* display = parent ? gtk_widget_get_display(GTK_WIDGET(parent)) : gdk_display_get_default();
  if (!display) return {};
  auto context = glib::adopt_ref(gdk_display_get_app_launch_context(display));
  gdk_app_launch_context_set_timestamp(context.get(), 0);
  return context.cast<GAppLaunchContext>();
}

Result<void> show_uri_in_desktop_browser(GtkWindow* parent, std::string_view address) {
  if (!is_web_address(address)) return not_a_web_address(address);
  // What GTK's show-URI call does, run to its end here: with a parent window GTK 3 launches
  // asynchronously and drops the launch's error.
  auto context = launch_context(parent);
  glib::Unique<GError> error;
  if (!g_app_info_launch_default_for_uri(std::string(address).c_str(), context.get(), error.out()))
    return Error(error ? error->message : "unknown error");
  return {};
}

Result<void> open_with_url_openers(std::string_view address) {
  if (!is_web_address(address)) return not_a_web_address(address);
  std::string uri(address);

  auto context = launch_context(nullptr);
  glib::Unique<GError> error;
  if (g_app_info_launch_default_for_uri(uri.c_str(), context.get(), error.out())) return {};
  std::string first = error ? error->message : "unknown error";

  // The address is a plain argument of its own: it starts with "http", never with a dash.
  const gchar* argv[] = {"xdg-open", uri.c_str(), nullptr};
  if (g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                    error.out()))
    return {};
  return Error(fmt::format("{}; xdg-open: {}", first, error ? error->message : "unknown error"));
}

}  // namespace corvanes::window
