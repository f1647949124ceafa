/*
 * Gets a calendar date and then its text from GLib, each held by a unique_ptr whose deleter is
 * GLib's own release function, so the early returns free what exists.
 */
#include "client/src/logging/utc_time_format.hpp"

#include <glib.h>

#include <memory>

namespace corvanes::logging {

std::optional<std::string> format_utc(WallTime time, const char* pattern) {
  std::unique_ptr<GDateTime, decltype(&g_date_time_unref)> date(g_date_time_new_from_unix_utc(time.seconds),
                                                                &g_date_time_unref);
  if (!date) return std::nullopt;
  std::unique_ptr<gchar, decltype(&g_free)> text(g_date_time_format(date.get(), pattern), &g_free);
  if (!text) return std::nullopt;
  return std::string(text.get());
}

}  // namespace corvanes::logging
