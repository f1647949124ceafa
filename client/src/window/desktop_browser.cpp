#include "client/src/window/desktop_browser.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>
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

// The header fields a mail link may carry to the desktop's mail program.
constexpr std::array<std::string_view, 5> kMailFields{"to", "cc", "bcc", "subject", "body"};

Error not_a_mail_link() {
  return Error("Only the to, cc, bcc, subject and body fields of mail links are handed to the desktop");
}

// A mailto address: no authority, no fragment, and only the fields above. The fields are split
// at "&" and also at ";" (some mail programs read either), and their names are compared
// percent-decoded and without regard to letter case, as a mail program would read them.
Result<void> check_mail_link(GUri* uri) {
  const char* host = g_uri_get_host(uri);
  if (host || g_uri_get_fragment(uri))
    return Error("Mail links with a host or a fragment are not handed to the desktop");
  const char* query = g_uri_get_query(uri);
  if (!query) return {};
  glib::Unique<gchar*> fields(g_strsplit_set(query, "&;", -1));
  for (gchar** field = fields.get(); *field; ++field) {
    const char* equals = std::strchr(*field, '=');
    if (!equals) continue;  // no field of its own: an empty piece, or part of a value after ";"
    std::string encoded(*field, static_cast<std::size_t>(equals - *field));
    glib::Unique<gchar> name(g_uri_unescape_string(encoded.c_str(), nullptr));
    if (!name) return not_a_mail_link();
    glib::Unique<gchar> lower(g_ascii_strdown(name.get(), -1));
    bool known = false;
    for (std::string_view allowed : kMailFields) known = known || lower.view() == allowed;
    if (!known) return not_a_mail_link();
  }
  return {};
}

}  // namespace

bool is_web_address(std::string_view address) {
  glib::Unique<GUri> uri(g_uri_parse(std::string(address).c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return false;
  std::string_view scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  return (scheme == "http" || scheme == "https") && host && *host;
}

Result<void> check_desktop_link(std::string_view address) {
  if (is_web_address(address)) return {};
  const std::string text(address);
  // Encoded, so that the fields are split where a mail program splits them.
  glib::Unique<GUri> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (uri && std::string_view(g_uri_get_scheme(uri.get())) == "mailto") return check_mail_link(uri.get());
  glib::Unique<gchar> scheme(g_uri_parse_scheme(text.c_str()));
  if (scheme && g_ascii_strcasecmp(scheme.get(), "mailto") == 0) return Error("Unreadable mail link");
  return Error(fmt::format("Only http, https and mailto addresses are handed to the desktop, not '{}'",
                           scheme ? scheme.get() : "(none)"));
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
  if (auto allowed = check_desktop_link(address); !allowed) return allowed;
  // What GTK's show-URI call does, run to its end here: with a parent window GTK 3 launches
  // asynchronously and drops the launch's error.
  auto context = launch_context(parent);
  glib::Unique<GError> error;
  if (!g_app_info_launch_default_for_uri(std::string(address).c_str(), context.get(), error.out()))
    return error ? Error::from_gerror(error.get()) : Error("unknown error");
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
