/*
 * Turns GLib's three message channels into calls of logging::text, which share kModulePath and
 * differ in their target. install_glib_hooks registers the callbacks, and GLib then calls them in
 * whichever thread logs. The writer has to pick its text out of structured fields, while the other
 * two receive C strings and log a null one as an empty message.
 */
#include "client/src/logging/glib_routing.hpp"

#include <cstring>
#include <optional>
#include <string_view>

#include "client/src/logging/log.hpp"

namespace corvanes::logging {

namespace {

constexpr std::string_view kModulePath = "client::infrastructure::logging::log_manager";
constexpr std::string_view kNoDomainTarget = "Corvane";
constexpr std::string_view kPrinterrTarget = "CorvanesClient:stderr";

// A field value as text: length -1 reads up to the terminating zero; an empty value or one
// that is not valid UTF-8 counts as absent.
std::optional<std::string_view> field_text(const GLogField& field) {
  if (!field.value) return std::nullopt;
  const char* text = static_cast<const char*>(field.value);
  gsize length = field.length < 0 ? std::strlen(text) : static_cast<gsize>(field.length);
  if (length == 0 || !g_utf8_validate_len(text, length, nullptr)) return std::nullopt;
  // The view points into GLib's own field, so it must not be kept beyond the writer call.
  return std::string_view(text, length);
}

}  // namespace

// The flags are a bit mask that can also hold G_LOG_FLAG_FATAL or G_LOG_FLAG_RECURSION, so single
// bits are tested and the first match wins: G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL gives Warn.
Level level_from_glib(GLogLevelFlags flags) noexcept {
  if (flags & G_LOG_LEVEL_ERROR) return Level::Error;
  if (flags & G_LOG_LEVEL_CRITICAL) return Level::Error;
  if (flags & G_LOG_LEVEL_WARNING) return Level::Warn;
  if (flags & G_LOG_LEVEL_MESSAGE) return Level::Info;
  if (flags & G_LOG_LEVEL_INFO) return Level::Info;
  if (flags & G_LOG_LEVEL_DEBUG) return Level::Debug;
  return Level::Info;
}

GLogWriterOutput glib_log_writer(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  std::optional<std::string_view> message;
  std::optional<std::string_view> domain;
  for (gsize i = 0; i < count; ++i) {
    const GLogField& field = fields[i];
    if (!field.key) continue;
    if (std::strcmp(field.key, "MESSAGE") == 0) {
      // When a key comes twice the last one counts, even if its value is unusable and so clears
      // the earlier one.
      message = field_text(field);
    } else if (std::strcmp(field.key, "GLIB_DOMAIN") == 0) {
      domain = field_text(field);
    }
  }
  if (message) {
    logging::text(level_from_glib(flags), {domain.value_or(kNoDomainTarget), kModulePath}, *message);
  }
  return G_LOG_WRITER_HANDLED;
}

void default_log_handler(const gchar* domain, GLogLevelFlags flags, const gchar* message, gpointer) {
  logging::text(level_from_glib(flags), {domain ? std::string_view(domain) : kClientTarget, kModulePath},
                message ? std::string_view(message) : std::string_view());
}

void printerr_handler(const gchar* text) {
  logging::text(Level::Info, {kPrinterrTarget, kModulePath}, text ? std::string_view(text) : std::string_view());
}

void install_glib_hooks() {
  // GLib's stock default handler passes its messages on to the writer; with this one in place they
  // go straight to the logger.
  g_log_set_default_handler(default_log_handler, nullptr);
  g_log_set_writer_func(glib_log_writer, nullptr, nullptr);
  g_set_printerr_handler(printerr_handler);
}

}  // namespace corvanes::logging
