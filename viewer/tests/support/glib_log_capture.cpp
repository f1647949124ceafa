/*
 * Keeps the records of GLib's structured logging in memory so that a test can read them back. GLib
 * calls the writer, which picks domain, message and module path out of the record's fields and
 * adds them to the one store that both accessor functions return. The store's mutex guards two
 * lists: one that taking empties, and one of messages that only grows.
 */
#include "viewer/tests/support/glib_log_capture.hpp"

#include <cstring>
#include <utility>

#include "viewer/src/logging/log.hpp"

namespace viewer::testing {

namespace {

std::string field_text(const GLogField& field) {
  if (!field.value) return {};
  const char* text = static_cast<const char*>(field.value);
  // GLib gives a negative length for text that ends with a NUL; otherwise the length counts the
  // bytes and no NUL need follow.
  return field.length < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput capture_writer(GLogLevelFlags level, const GLogField* fields, gsize n_fields, gpointer user_data) {
  auto* log = static_cast<CapturedLog*>(user_data);
  LogRecord record;
  // Without the mask, a critical that carries the fatal flag would not equal a plain
  // G_LOG_LEVEL_CRITICAL in a comparison.
  record.level = static_cast<GLogLevelFlags>(level & G_LOG_LEVEL_MASK);
  for (gsize i = 0; i < n_fields; ++i) {
    const GLogField& field = fields[i];
    if (std::strcmp(field.key, "GLIB_DOMAIN") == 0)
      record.domain = field_text(field);
    else if (std::strcmp(field.key, "MESSAGE") == 0)
      record.message = field_text(field);
    else if (std::strcmp(field.key, viewer::logging::kModuleField) == 0)
      record.module_path = field_text(field);
  }
  // Has to be worked out before the record, and its domain with it, is moved into the store.
  const bool viewer_record = record.domain.starts_with("VYX:");
  log->add(std::move(record));
  if (viewer_record) return G_LOG_WRITER_HANDLED;
  return g_log_writer_default(level, fields, n_fields, nullptr);
}

}  // namespace

std::string_view level_name(GLogLevelFlags level) {
  switch (level & G_LOG_LEVEL_MASK) {
    case G_LOG_LEVEL_ERROR:
      return "ERROR";
    case G_LOG_LEVEL_CRITICAL:
      return "CRITICAL";
    case G_LOG_LEVEL_WARNING:
      return "WARNING";
    case G_LOG_LEVEL_MESSAGE:
      return "MESSAGE";
    case G_LOG_LEVEL_INFO:
      return "INFO";
    default:
      return "DEBUG";
  }
}

void PrintTo(const LogRecord& record, std::ostream* out) {
  *out << "{" << record.domain << ", " << level_name(record.level) << ", " << record.module_path << ", \""
       << record.message << "\"}";
}

std::vector<LogRecord> CapturedLog::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(records_, {});
}

std::vector<LogRecord> CapturedLog::take(std::string_view domain) {
  std::vector<LogRecord> taken;
  // This goes through the other take(), so the records of other domains are removed from the store
  // as well and are dropped here. The lock is held only inside that call; the mutex is not
  // recursive.
  for (LogRecord& record : take())
    if (record.domain == domain) taken.push_back(std::move(record));
  return taken;
}

std::optional<LogRecord> CapturedLog::find(std::string_view domain, std::string_view message) {
  std::lock_guard lock(mutex_);
  for (const LogRecord& record : records_)
    if (record.domain == domain && record.message == message) return record;
  return std::nullopt;
}

std::vector<std::string> CapturedLog::everything() {
  std::lock_guard lock(mutex_);
  return everything_;
}

void CapturedLog::add(LogRecord record) {
  std::lock_guard lock(mutex_);
  // The message is copied first, because the next line moves the record away.
  everything_.push_back(record.message);
  records_.push_back(std::move(record));
}

CapturedLog& glib_log_capture() {
  // Never destroyed: records may come from other threads until the very end of the process.
  static CapturedLog* const log = [] {
    auto* created = new CapturedLog();
    g_log_set_writer_func(capture_writer, created, nullptr);
    return created;
  }();
  return *log;
}

CapturedLog& viewer_log() {
  static CapturedLog* const log = [] {
    // The writer goes in before the logger, so nothing the logger sends to GLib can miss the
    // store.
    CapturedLog* capture = &glib_log_capture();
    viewer::logging::install_logger();
    return capture;
  }();
  return *log;
}

}  // namespace viewer::testing
