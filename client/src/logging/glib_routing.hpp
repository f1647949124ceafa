#pragma once

#include <glib.h>

#include "client/src/logging/level.hpp"

// GLib's own logging (its structured writer, its default handler for g_log, and g_printerr)
// routed into the client's logger, so that the messages of GLib, GTK and the other C
// libraries land in the log file beside the client's lines.
namespace corvanes::logging {

// The client level of GLib level flags, by the most severe standard level set: error and
// critical -> Error, warning -> Warn, message and info -> Info, debug -> Debug. Flags that
// carry only application-defined level bits give Info.
Level level_from_glib(GLogLevelFlags flags) noexcept;

// GLib's structured log writer: logs the MESSAGE field at the mapped level with the
// GLIB_DOMAIN field as target ("Corvane" without one). Without a usable MESSAGE it logs
// nothing. Always answers that the message was handled; G_MESSAGES_DEBUG plays no part,
// the logger's level alone decides.
GLogWriterOutput glib_log_writer(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer data);

// GLib's default handler for g_log: the message at the mapped level, the domain as target
// ("CorvanesClient" without one).
void default_log_handler(const gchar* domain, GLogLevelFlags flags, const gchar* message, gpointer data);

// GLib's printerr handler: the text unchanged at Info, target "CorvanesClient:stderr".
void printerr_handler(const gchar* text);

// Installs the three, in the order default handler, writer, printerr handler. GLib accepts a
// writer only once per process: the caller makes sure this runs once.
void install_glib_hooks();

}  // namespace corvanes::logging
