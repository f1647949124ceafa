/*
 * Keeps a bounded list of servers as text keys for the whole process; noting and looking up build
 * the key with the same function, so different spellings of one host meet in one entry.
 */
#include "client/src/window/client_certificate_servers.hpp"

#include <algorithm>
#include <deque>
#include <string>

#include "common/glib/unique.hpp"

namespace corvanes::window {
namespace {

constexpr std::size_t kMostServers = 1024;

// "host:port", the host in lower case; newest last. Used on the main thread only.
std::deque<std::string>& servers() {
  static std::deque<std::string> recorded;
  return recorded;
}

// An IPv6 host is compared without its brackets, as an address writes it.
std::string server_key(std::string_view host, guint port) {
  // The host "[::1]" with port 443 gives "::1:443", the same key as "::1" gives.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  glib::Unique<gchar> lower(g_ascii_strdown(host.data(), static_cast<gssize>(host.size())));
  return std::string(lower.get()) + ":" + std::to_string(port);
}

}  // namespace

void note_client_certificate_server(std::string_view host, guint port) {
  if (host.empty() || port == 0) return;
  std::string key = server_key(host, port);
  auto& recorded = servers();
  // A server noted again moves to the newest end, so the entry dropped at the limit is the one
  // noted longest ago.
  if (auto known = std::find(recorded.begin(), recorded.end(), key); known != recorded.end()) recorded.erase(known);
  if (recorded.size() == kMostServers) recorded.pop_front();
  recorded.push_back(std::move(key));
}

std::optional<std::string> client_certificate_server_host(std::string_view address) {
  glib::Unique<GUri> uri(g_uri_parse(std::string(address).c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri || g_ascii_strcasecmp(g_uri_get_scheme(uri.get()), "https") != 0) return std::nullopt;
  const char* host = g_uri_get_host(uri.get());
  if (!host || !*host) return std::nullopt;
  gint port = g_uri_get_port(uri.get());
  // GLib reports port -1 when the address names none, hence the fallback to 443.
  std::string key = server_key(host, port > 0 ? static_cast<guint>(port) : 443u);
  const auto& recorded = servers();
  if (std::find(recorded.begin(), recorded.end(), key) == recorded.end()) return std::nullopt;
  return std::string(host);
}

}  // namespace corvanes::window
